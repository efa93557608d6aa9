# Installs packages that Quillfen needs and that are missing, from the
# repositories R is configured with, into the first library the user can
# write to. Run as a script, it installs the packages named on its command
# line, or what building and testing need; the other tools source it and call
# install_missing() and install_quillfen(). A package that cannot be installed stops the command with
# its name and a non-zero exit status.

build_and_test_needs <- c("Rcpp", "testthat", "withr", "callr")

# The repositories R is configured with; an error that says how to set one
# when there is none.
configured_repos <- function() {
  repos <- getOption("repos")
  repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
  if (length(repos) == 0L) {
    stop("no package repository is set for R. Set one, for example in ~/.Rprofile:\n",
         "  options(repos = c(CRAN = \"<address of a CRAN mirror>\"))\n",
         "or install the missing packages yourself.", call. = FALSE)
  }
  repos
}

# The first library on the search path that can be written to; else the
# user's own library (R_LIBS_USER), created and put first on the path.
writable_library <- function() {
  for (lib in .libPaths()) if (file.access(lib, 2L) == 0L) return(lib)
  lib <- path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]][[1L]])
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  if (file.access(lib, 2L) != 0L) stop("no library that can be written to: ", lib, call. = FALSE)
  .libPaths(c(lib, .libPaths()))
  lib
}

# Looks for the packages without loading them: a namespace loaded here would
# stay loaded, and a package installed next that needs a newer version of it
# could then not be loaded in this session.
is_installed <- function(packages) {
  vapply(packages, function(p) nzchar(system.file(package = p)), logical(1))
}

install_missing <- function(packages) {
  missing <- packages[!is_installed(packages)]
  if (length(missing) == 0L) return(invisible(character(0)))
  repos <- configured_repos()
  lib <- writable_library()
  message("Installing ", paste(missing, collapse = ", "), " into ", lib)
  utils::install.packages(missing, lib = lib, repos = repos)
  failed <- missing[!is_installed(missing)]
  if (length(failed)) {
    stop("could not install ", paste(failed, collapse = ", "), call. = FALSE)
  }
  invisible(missing)
}

# The files of the package's sources, as R CMD INSTALL and R CMD build read
# them, copied into a folder of their own in the session's temporary
# directory: builds and test runs work there, so a checkout that cannot be
# written to serves as well, and none of its files changes. Returns the folder.
copy_of_sources <- function(parts = c("DESCRIPTION", "NAMESPACE", "LICENSE", "R", "src", "man")) {
  dir <- tempfile("quillfen-src")
  dir.create(dir)
  if (!all(file.copy(parts, dir, recursive = TRUE, copy.mode = FALSE))) {
    stop("could not copy the sources into ", dir, call. = FALSE)
  }
  unlink(file.path(dir, "src", c("*.o", "*.so", "*.dll")))
  dir
}

# Installs Quillfen from a copy of this checkout into a private library (by
# default one in the session's temporary directory, so no library of the
# user's or the site's is touched), puts that library first on the search
# path and returns it. The build's output is shown in a terminal; elsewhere
# it is shown only when the build fails.
install_quillfen <- function(lib = file.path(tempdir(), "quillfen-lib")) {
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  sources <- copy_of_sources()
  on.exit(unlink(sources, recursive = TRUE))
  log <- if (isatty(stdout())) "" else tempfile("install", fileext = ".log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-multiarch",
                      paste0("--library=", shQuote(lib)), shQuote(sources)),
                    stdout = log, stderr = log)
  if (status != 0) {
    if (nzchar(log)) writeLines(readLines(log))
    stop("installing Quillfen into ", lib, " failed", call. = FALSE)
  }
  .libPaths(c(lib, .libPaths()))
  lib
}

if (sys.nframe() == 0L) {
  packages <- commandArgs(trailingOnly = TRUE)
  if (length(packages) == 0L) packages <- build_and_test_needs
  tryCatch(install_missing(packages), error = function(e) {
    message("Error: ", conditionMessage(e))
    quit(status = 1)
  })
}
