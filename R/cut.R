#' The sub-trees below a cut
#'
#' Cuts the tree at height `h` and returns, left to right, the highest nodes
#' at or below the cut and every leaf that hangs directly under a node above
#' it: the `$lower` part of [cut()] for dendrograms, at any depth.
#'
#' The sub-trees share their nodes with `dend` the way R shares any element
#' it hands out: changing one of them leaves `dend` as it was, and the other
#' way round.
#'
#' @section Where it differs from `cut()`:
#' `cut_lower(dend, h)` is `cut(dend, h = h)$lower` for a cut between the
#' lowest leaf and the root, when no leaf hangs above the cut. Elsewhere
#' `cut_lower()` keeps to its rule, one sub-tree per cluster, so that its
#' length is always `count_clusters(dend, h)`:
#' * a cut at or above the root's height gives the whole tree, `list(dend)`,
#'   where `cut()` gives the root's children;
#' * a cut below every leaf (`h < 0` on a tree from an hclust) gives every
#'   leaf, where `cut()` gives an empty list;
#' * a tree that is a single leaf gives `list(dend)`, where `cut()` gives an
#'   empty list;
#' * on a tree whose leaves hang above the cut (`as.dendrogram(hc, hang = )`
#'   with `hang >= 0`), such a leaf is a sub-tree of its own, as it is a
#'   cluster in [count_clusters()] and [stats::cutree()], where `cut()`
#'   leaves it out.
#'
#' @section Malformed trees:
#' An element that is neither a leaf nor a list is walked as what
#' [as.list()] makes of it. An environment, or another object that R shares
#' by reference, is not converted: `as.list()` of an environment forces the
#' promises it holds (`delayedAssign()`), which would run code stored in the
#' tree. Such an element stops the call with an error that names its type.
#' An object that the tree holds more than once is converted once.
#'
#' @inheritParams count_leaves
#' @param h A single cut height; not `NA`.
#' @param set_class Give every sub-tree the class `"dendrogram"`?
#' @return A list of sub-trees, as long as `count_clusters(dend, h)`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' parts <- cut_lower(d, 100)
#' length(parts)
#' sapply(parts, count_leaves)
cut_lower <- function(dend, h, set_class = TRUE) {
  call <- sys.call()
  check_heights(h, "h", call, single = TRUE)
  if (is.na(h)) {
    abort(sprintf("`h` must be a known height, not %s.", if (is.nan(h)) "NaN" else "NA"), call)
  }
  check_flag(set_class, "set_class", call)
  lower_parts(as_tree(dend, call), h, set_class, call)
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
