# The gctorture gate: the small workload under gctorture(TRUE), where R
# collects garbage at every allocation, so that an object the library left
# unprotected is freed and reused at once. Every answer is checked against
# one known without Quillfen. Set QUILLFEN_LIB to test a build in that library.
lib <- Sys.getenv("QUILLFEN_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
source(file.path("tools", "workload.R"))
# The byte-code compiler, compiling a function under gctorture, takes a
# minute where running it takes a second.
invisible(compiler::enableJIT(0))
fx <- workload_fixtures("small")
report_workload(run_workload(fx), "gctorture, plain run")
report_workload(run_workload(fx, torture = TRUE), "gctorture")
