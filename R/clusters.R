#' Number of clusters at a cut height
#'
#' `count_clusters()` gives the number of clusters that a cut at each height
#' in `h` makes. Use it to compare many cut heights in one call.
#'
#' A cut at height `h` keeps whole every node at or below `h`: each such node
#' is one cluster. A leaf under a node above the cut is a cluster of its own.
#' A leaf's height is never read. A tree that is a single leaf is one cluster
#' at every height.
#'
#' @section Where it differs from `cutree()`:
#' For a tree from [stats::hclust()], the count is `max(cutree(hc, h = h))`
#' wherever `cutree()` answers, with one difference. At or above the root's
#' height, `cutree()` gives one cluster, except at `h = Inf`. At `h = Inf` it
#' gives one cluster per leaf. `count_clusters()` keeps to its rule, a node
#' at or below the cut is one cluster. It therefore gives one cluster at every
#' height at or above the root, `Inf` included.
#'
#' @section Malformed trees:
#' A node whose height is `NA` or `NaN` is above every cut.
#'
#' A list without a `"height"` is taken to be at height 0, with a warning.
#' The warning comes each time a cut reads that height. It therefore comes
#' once for each element of `h` whose cut reaches the list.
#'
#' An element that is neither a leaf nor a list is walked as what
#' [as.list()] makes of it. An environment is not converted, nor is another
#' object that R shares by reference. `as.list()` of an environment forces
#' the promises it holds (`delayedAssign()`), and so would run code stored in
#' the tree. Such an element stops the call with an error that names its
#' type. An object that the tree holds more than once is converted once.
#'
#' @inheritParams count_leaves
#' @param h A numeric vector of cut heights, in any order. A missing height
#'   (`NA` or `NaN`) gives `NA`.
#' @return An integer vector with one count per element of `h`, in the order
#'   of `h`, with the names of `h`.
#' @seealso [cut_lower()] for the sub-trees themselves.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' count_clusters(d, c(low = 50, mid = 100, high = 150, none = NA))
count_clusters <- function(dend, h) {
  call <- sys.call()
  check_heights(h, "h", call)
  k <- rep(NA_integer_, length(h))
  known <- which(!is.na(h))
  if (!is.null(hc <- checked_hclust(dend, call, rows = FALSE))) {
    # The merge heights answer without building the tree.
    k[known] <- hclust_answer(hclust_count_clusters(hc, h[known]), hc, call)
    names(k) <- names(h)
    return(k)
  }
  tree <- as_tree(dend, call)
  if (is_leaf_tree(tree)) {
    # The routines would walk the list that as.list() makes of a leaf.
    k[known] <- 1L
  } else if (length(known) == 1L) {
    k[known] <- walk_tree(
      .Call("Quillfen_Rcpp_k_per_height", tree, h[known], PACKAGE = "Quillfen"), call
    )
  } else if (length(known) > 1L) {
    k[known] <- walk_tree(
      .Call("Quillfen_Rcpp_k_per_heights", tree, h[known], PACKAGE = "Quillfen"), call
    )
  }
  names(k) <- names(h)
  k
}
