# Installs Quillfen from this checkout into a temporary library and runs its
# tests. Ends with a line "N passed, N failed" and a non-zero status on failure.
# With QUILLFEN_LIB set, tests the build in that library instead (the memory
# gates of tools/gates.sh build their own).
source(file.path("tools", "install-deps.R"))

lib <- Sys.getenv("QUILLFEN_LIB")
if (!nzchar(lib)) {
  lib <- file.path(tempdir(), "quillfen-lib")
  dir.create(lib, showWarnings = FALSE)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-multiarch", paste0("--library=", shQuote(lib)), "."))
  if (status != 0) {
    cat("0 passed, 1 failed\n")
    quit(status = 1)
  }
}
.libPaths(c(lib, .libPaths()))

library(testthat)
library(Quillfen)
Sys.setenv(NOT_CRAN = "true")
set_max_fails(Inf)
results <- as.data.frame(test_dir(
  file.path("tests", "testthat"),
  package = "Quillfen", load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE
))
failed <- sum(results$failed > 0 | results$error)
skipped <- sum(results$skipped & !(results$failed > 0 | results$error))
passed <- nrow(results) - failed - skipped
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
