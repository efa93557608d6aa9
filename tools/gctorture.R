# Runs the workload once normally and once under gctorture(TRUE), where R
# collects garbage at every allocation: an object the library failed to
# protect is freed and reused at once, and the results differ or R crashes.
source(file.path("tools", "workload.R"))
expected <- workload()
gctorture(TRUE)
got <- workload()
gctorture(FALSE)
if (!identical(got, expected)) stop("results under gctorture differ")
cat("gctorture: the workload gave the same results\n")
