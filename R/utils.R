# The tree a query walks: an hclust is converted to its dendrogram first; any
# other object goes to the routines as it is.
as_tree <- function(dend) {
  if (inherits(dend, "hclust")) as_dendrogram_fast(dend) else dend
}

# What `x` is, in words, for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1L && is.na(x)) return("NA")
  what <- if (is.atomic(x)) paste(typeof(x), "vector") else class(x)[[1L]]
  if (is.atomic(x) && length(x) != 1L) what <- paste(what, "of length", length(x))
  paste0(if (grepl("^[aeiou]", what)) "an " else "a ", what)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x)), call. = FALSE)
  }
}

check_heights <- function(h, arg, single = FALSE) {
  if (!(is.numeric(h) || (is.logical(h) && all(is.na(h)))) || is.object(h)) {
    stop(sprintf("`%s` must be a numeric vector, not %s.", arg, describe(h)), call. = FALSE)
  }
  if (single && length(h) != 1L) {
    stop(sprintf("`%s` must be a single number, not %s.", arg, describe(h)), call. = FALSE)
  }
}
