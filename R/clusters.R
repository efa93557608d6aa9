#' Number of clusters at a cut height
#'
#' A node whose height is at or below `h` stays whole and is one cluster; a
#' leaf under a node above the cut is a cluster of its own. A height of `NA`
#' or `NaN` is above every cut, and a cut of `NA` is below every node.
#'
#' @inheritParams count_leaves
#' @param h A numeric vector of cut heights, in any order.
#' @return An integer vector with one count per element of `h`, in the order
#'   of `h`.
#' @seealso [cut_lower()] for the sub-trees themselves; for trees from
#'   [stats::hclust()], the count equals `max(cutree(hc, h = h))`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' count_clusters(d, c(50, 100, 150))
count_clusters <- function(dend, h) {
  check_heights(h, "h")
  tree <- as_tree(dend)
  if (length(h) == 1L) {
    .Call("Quillfen_Rcpp_k_per_height", tree, h, PACKAGE = "Quillfen")
  } else {
    .Call("Quillfen_Rcpp_k_per_heights", tree, h, PACKAGE = "Quillfen")
  }
}
