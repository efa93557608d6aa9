#' Node heights in walk order
#'
#' Collects the `"height"` of the leaves, of the inner nodes (the root
#' included), or of both, in depth-first pre-order: a node's own height comes
#' before the heights below it.
#'
#' @inheritParams count_leaves
#' @param leaves Collect the heights of the leaves?
#' @param inner Collect the heights of the inner nodes?
#' @return A double vector of heights, in walk order. A node without a
#'   `"height"` attribute gives 0, with a warning.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests[1:6, ])))
#' node_heights(d)
#' node_heights(d, leaves = FALSE)
node_heights <- function(dend, leaves = TRUE, inner = TRUE) {
  check_flag(leaves, "leaves")
  check_flag(inner, "inner")
  .Call("Quillfen_Rcpp_get_dend_heights", as_tree(dend), leaves, inner, PACKAGE = "Quillfen")
}
