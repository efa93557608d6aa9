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
#' @inheritParams count_leaves
#' @param h A single cut height.
#' @param set_class Give every sub-tree the class `"dendrogram"`?
#' @return A list of sub-trees, as long as `count_clusters(dend, h)`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' parts <- cut_lower(d, 100)
#' length(parts)
#' sapply(parts, count_leaves)
cut_lower <- function(dend, h, set_class = TRUE) {
  check_heights(h, "h", single = TRUE)
  check_flag(set_class, "set_class")
  .Call("Quillfen_Rcpp_cut_lower", as_tree(dend), h, set_class, PACKAGE = "Quillfen")
}
