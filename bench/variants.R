# Builds of the package under names of their own, so that several run side by
# side in one process. Source it after setting `work`, the folder that holds
# the builds' sources and their library:
#
#   work <- file.path(tempdir(), "my-bench")
#   source(file.path("bench", "variants.R"))
#   now <- install_variant("QuillfenNow")                   # this checkout
#   then <- install_variant("QuillfenThen", from = "HEAD~3") # a git revision
#   now$count_leaves(d)
stopifnot(exists("work"))
lib <- file.path(work, "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)

# Copies the package's sources from `from` (a folder, or a git revision of
# this checkout) into a folder of its own, renames the package to `name` and
# applies `edits`, a list of c(pattern, replacement) each of which must match
# in one of the sources (its first match is replaced); then installs it into
# `lib`.
install_variant <- function(name, from = ".", edits = list()) {
  dir <- file.path(work, name)
  unlink(dir, recursive = TRUE)
  dir.create(dir)
  if (from == ".") {
    parts <- c("DESCRIPTION", "NAMESPACE", "LICENSE", "R", "src")
    file.copy(parts, dir, recursive = TRUE)
  } else {
    archive <- file.path(work, paste0(name, ".tar"))
    if (system2("git", c("archive", "-o", archive, from)) != 0) {
      stop("git archive of ", from, " failed", call. = FALSE)
    }
    utils::untar(archive, exdir = dir)
  }
  unlink(file.path(dir, c("src/*.o", "src/*.so", "vignettes", "tests")), recursive = TRUE)
  rename <- function(file, pattern, replacement) {
    text <- readLines(file)
    writeLines(gsub(pattern, replacement, text, perl = TRUE), file)
  }
  rename(file.path(dir, "DESCRIPTION"), "^Package: Quillfen$", paste0("Package: ", name))
  description <- readLines(file.path(dir, "DESCRIPTION"))
  writeLines(description[!grepl("^VignetteBuilder:", description)], file.path(dir, "DESCRIPTION"))
  rename(file.path(dir, "NAMESPACE"), "useDynLib\\(Quillfen", paste0("useDynLib(", name))
  for (file in list.files(file.path(dir, "R"), full.names = TRUE)) {
    rename(file, '"Quillfen"', paste0('"', name, '"'))
  }
  for (file in list.files(file.path(dir, "src"), full.names = TRUE)) {
    rename(file, "R_init_Quillfen\\b", paste0("R_init_", name))
  }
  sources <- list.files(file.path(dir, "src"), pattern = "\\.(h|cpp)$", full.names = TRUE)
  for (edit in edits) {
    texts <- lapply(sources, readLines)
    found <- which(vapply(texts, function(text) any(grepl(edit[[1]], text, perl = TRUE)), NA))
    if (length(found) == 0L) {
      stop("the edit of ", name, " finds no \"", edit[[1]], "\" in src/", call. = FALSE)
    }
    writeLines(sub(edit[[1]], edit[[2]], texts[[found[[1]]]], perl = TRUE), sources[[found[[1]]]])
  }
  log <- file.path(work, paste0(name, ".log"))
  r_cmd <- file.path(R.home("bin"), "R")
  if (system2(r_cmd, c("CMD", "INSTALL", "--no-multiarch", "--no-test-load",
                       paste0("--library=", shQuote(lib)), shQuote(dir)),
              stdout = log, stderr = log) != 0) {
    writeLines(tail(readLines(log), 30))
    stop("installing ", name, " failed", call. = FALSE)
  }
  loadNamespace(name, lib.loc = lib)
}
