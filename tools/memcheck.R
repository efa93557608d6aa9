# The full workload, its answers checked: the valgrind gate runs it under
# valgrind, the sanitizer gate on the sanitized build (see tools/gates.sh).
# Set QUILLFEN_LIB to test a build in that library.
lib <- Sys.getenv("QUILLFEN_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
source(file.path("tools", "workload.R"))
report_workload(run_workload(workload_fixtures("full")), "memcheck")
