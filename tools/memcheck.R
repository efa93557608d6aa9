# Run as: R -d "valgrind --error-exitcode=1" --vanilla -f tools/memcheck.R
source(file.path("tools", "workload.R"))
for (i in 1:3) res <- workload()
cat("memcheck: workload done\n")
