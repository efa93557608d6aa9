# Installs Quillfen from this checkout into a temporary library and runs its
# tests. Ends with the line "N passed, N failed" (after one "N skipped") and a
# non-zero status on failure, also when a dependency or the package cannot be
# installed. In a terminal it shows testthat's progress; elsewhere (CI, a
# pipe) a short summary. With QUILLFEN_LIB set, it tests the build in that
# library instead (the memory gates of tools/gates.sh make their own).
#
# The tests run in a temporary copy of tests/testthat, so a run writes
# nothing into the checkout. With --update-snapshots, the snapshots that the
# run wrote are copied back into tests/testthat/_snaps.
source(file.path("tools", "install-deps.R"))

give_up <- function(what) {
  message(what)
  cat("0 skipped\n0 passed, 1 failed\n")
  quit(status = 1)
}
tryCatch({
  install_missing(build_and_test_needs)
  lib <- Sys.getenv("QUILLFEN_LIB")
  if (nzchar(lib)) .libPaths(c(lib, .libPaths())) else invisible(install_quillfen())
}, error = function(e) give_up(paste("Error:", conditionMessage(e))))

library(testthat)
library(Quillfen)
Sys.setenv(NOT_CRAN = "true")
set_max_fails(Inf)
reporter <- if (isatty(stdout())) {
  ProgressReporter$new(show_praise = FALSE)
} else {
  SummaryReporter$new(show_praise = FALSE, omit_dots = TRUE)
}
tests <- tempfile("quillfen-tests")
dir.create(tests)
invisible(file.copy(file.path("tests", "testthat"), tests, recursive = TRUE,
                    copy.mode = FALSE))
tests <- file.path(tests, "testthat")
results <- as.data.frame(test_dir(
  tests,
  package = "Quillfen", load_package = "installed",
  reporter = reporter, stop_on_failure = FALSE
))
failed <- sum(results$failed > 0 | results$error)
skipped <- sum(results$skipped & !(results$failed > 0 | results$error))
passed <- nrow(results) - failed - skipped
if ("--update-snapshots" %in% commandArgs(trailingOnly = TRUE)) {
  snaps <- file.path(tests, "_snaps")
  changed <- list.files(snaps, pattern = "\\.new\\.md$", full.names = TRUE)
  file.rename(changed, sub("\\.new\\.md$", ".md", changed))
  unlink(file.path("tests", "testthat", "_snaps"), recursive = TRUE)
  invisible(file.copy(snaps, file.path("tests", "testthat"), recursive = TRUE))
}
cat(sprintf("%d skipped\n%d passed, %d failed\n", skipped, passed, failed))
quit(status = if (failed > 0) 1 else 0)
