#' The sub-trees below a cut
#'
#' `cut_lower()` cuts the tree at height `h`, or where it falls into `k`
#' clusters, and returns one sub-tree per cluster, left to right. Use it to
#' take the clusters of a cut as trees of their own. It gives the `$lower`
#' part of [cut()] for dendrograms, at any depth.
#'
#' Each sub-tree is either a highest node at or below the cut, or a leaf that
#' hangs directly under a node above the cut.
#'
#' The cut is given by name, `h = ` or `k = `. A bare number could mean
#' either: [cut()][stats::cut.dendrogram()] takes a height second, and
#' [stats::cutree()] takes a number of clusters. `cut_lower(d, 4)` is
#' therefore an error that says so.
#'
#' For `k`, the cut is the lowest height that gives `k` clusters, as
#' [cut_heights_for()] gives it. The errors for a `k` that no cut gives are
#' those of [leaf_clusters()].
#'
#' The sub-trees share their nodes with `dend`, the way R shares any element
#' it hands out. Changing a sub-tree leaves `dend` as it was, and the other
#' way round.
#'
#' @section Where it differs from `cut()`:
#' `cut_lower(dend, h)` is `cut(dend, h = h)$lower` for a cut between the
#' lowest leaf and the root, when no leaf hangs above the cut. Elsewhere,
#' `cut_lower()` keeps to its rule of one sub-tree per cluster. Its length is
#' therefore always `count_clusters(dend, h)`.
#' * A cut at or above the root's height gives the whole tree, `list(dend)`.
#'   `cut()` gives the root's children.
#' * A cut below every leaf (`h < 0` on a tree from an hclust) gives every
#'   leaf. `cut()` gives an empty list.
#' * A tree that is a single leaf gives `list(dend)`. `cut()` gives an empty
#'   list.
#' * A tree can have leaves that hang above the cut, as
#'   `as.dendrogram(hc, hang = )` with `hang >= 0` makes. Such a leaf is a
#'   sub-tree of its own, as it is a cluster in [count_clusters()] and
#'   [stats::cutree()]. `cut()` leaves it out.
#'
#' @section Malformed trees:
#' An element that is neither a leaf nor a list is walked as what
#' [as.list()] makes of it. An environment is not converted, nor is another
#' object that R shares by reference. `as.list()` of an environment forces
#' the promises it holds (`delayedAssign()`), and so would run code stored in
#' the tree. Such an element stops the call with an error that names its
#' type. An object that the tree holds more than once is converted once.
#'
#' @inheritParams count_leaves
#' @param ... Must be empty: the cut is named, `h = ` or `k = `.
#' @param k A number of clusters, from 1 to the number of leaves.
#' @param h A single cut height; not `NA`. Give `h` or `k`, not both.
#' @param set_class Give every sub-tree the class `"dendrogram"`?
#' @return A list of sub-trees, as long as `count_clusters(dend, h)`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' parts <- cut_lower(d, h = 100)
#' length(parts)
#' sapply(parts, count_leaves)
#' lengths(lapply(cut_lower(d, k = 3), labels))
cut_lower <- function(dend, ..., k = NULL, h = NULL, set_class = TRUE) {
  call <- sys.call()
  check_cut_named(substitute(list(...)), call, dots_only = TRUE)
  cut <- check_one_cut(h, k, call)
  check_flag(set_class, "set_class", call)
  tree <- as_tree(dend, call)
  if (!cut$by_k) return(lower_parts(tree, cut$values, set_class, call))
  walks <- warning_once_per_tree()
  at <- walks$first(lower_cut_for(tree, cut, call))
  walks$again(lower_parts(tree, at, set_class, call))
}

# The lowest cut height that gives the clusters of `cut`, a count from
# check_one_cut(); for a k that no cut gives, leaf_clusters()'s error.
lower_cut_for <- function(tree, cut, call) {
  at <- cut_ends(tree, cut$values, call)[[1L]]
  if (is.na(at)) clusters_of(tree, cut, call)
  at
}

# One cut, a height or a number of clusters, for the functions that take a
# single cut by name.
check_one_cut <- function(h, k, call) {
  if (is.null(h) == is.null(k)) abort("Give either `h` or `k`, not both or neither.", call)
  if (!is.null(h)) {
    check_heights(h, "h", call, single = TRUE)
    if (is.na(h)) {
      abort(sprintf("`h` must be a known height, not %s.", if (is.nan(h)) "NaN" else "NA"),
            call)
    }
    return(list(values = as.double(h), by_k = FALSE, names = as.character(h)))
  }
  k <- check_k(k, call)
  if (length(k) != 1L) abort(sprintf("`k` must be a single number, not %s.", describe(k)), call)
  list(values = k, by_k = TRUE, names = as.character(k))
}

# The arguments in `...` (as `substitute(list(...))` gives them) of a function
# that takes its cut by name: a value without a name is refused, since a bare
# number could be read as a height or as a count. With `dots_only`, named
# values are refused too, as arguments the function does not have.
check_cut_named <- function(dots, call, dots_only = FALSE) {
  args <- as.list(dots)[-1L]
  if (length(args) == 0L) return(invisible())
  given <- names(args)
  if (is.null(given)) given <- character(length(args))
  unnamed <- which(!nzchar(given))
  if (length(unnamed)) {
    value <- paste(deparse(args[[unnamed[[1L]]]], width.cutoff = 40L), collapse = " ")
    abort(sprintf(paste0("The cut must be given by name: `h = %s` cuts at height %s, ",
                         "`k = %s` into %s clusters."), value, value, value, value), call)
  }
  if (dots_only) {
    abort(sprintf("`%s` is not an argument of %s().", given[[1L]], deparse(call[[1L]])), call)
  }
}

# The sub-trees of a checked tree, a leaf giving itself.
lower_parts <- function(tree, h, set_class, call) {
  if (is_leaf_tree(tree)) {
    # Environments and other objects that R does not copy stay unmarked, as
    # the routine leaves them: marking one would change the caller's object.
    if (set_class && !is_reference(tree)) class(tree) <- "dendrogram"
    return(list(tree))
  }
  walk_tree(.Call("Quillfen_Rcpp_cut_lower", tree, h, set_class, PACKAGE = "Quillfen"), call)
}

is_reference <- function(x) {
  typeof(x) %in% c("environment", "externalptr", "weakref", "symbol", "builtin", "special")
}
