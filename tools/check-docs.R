# Fails when man/ or NAMESPACE differ from what roxygen2 makes of R/: runs
# roxygen2 on a copy of the package's sources and compares. Run by
# `make docs-check`; needs roxygen2 (and no build of the package: the R code
# is sourced, not compiled).
source(file.path("tools", "install-deps.R"))
install_missing("roxygen2")
# Another version of roxygen2 writes the same R/ differently (and records
# itself in DESCRIPTION): the comparison only means something with the one
# that made man/.
made_by <- unname(read.dcf("DESCRIPTION", "Config/roxygen2/version")[1, 1])
running <- as.character(utils::packageVersion("roxygen2"))
if (!is.na(made_by) && made_by != running) {
  cat("man/ was made by roxygen2 ", made_by, "; this is roxygen2 ", running,
      ": not compared (run `make docs` with it to move man/ to it)\n", sep = "")
  quit(status = 0)
}
copy <- file.path(tempfile("docs"), "Quillfen")
dir.create(copy, recursive = TRUE)
invisible(file.copy(c("DESCRIPTION", "NAMESPACE", "R", "man"), copy, recursive = TRUE))
suppressMessages(roxygen2::roxygenise(copy, load_code = "source"))

files <- function(dir) {
  sort(c(file.path("man", list.files(file.path(dir, "man"), "\\.Rd$")), "NAMESPACE"))
}
ours <- files(".")
made <- files(copy)
differ <- union(setdiff(ours, made), setdiff(made, ours))
for (f in intersect(ours, made)) {
  if (!identical(readLines(f), readLines(file.path(copy, f)))) differ <- c(differ, f)
}
if (length(differ)) {
  message("These files differ from what roxygen2 makes of R/ (run `make docs`):\n  ",
          paste(sort(differ), collapse = "\n  "))
  quit(status = 1)
}
cat("man/ and NAMESPACE are what roxygen2 makes of R/\n")
