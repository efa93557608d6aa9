#' Node heights in walk order
#'
#' `node_heights()` gives the `"height"` of the leaves, of the inner nodes, or
#' of both. Use it for the merge heights of a tree, with `leaves = FALSE`.
#'
#' The heights come in depth-first pre-order: a node's own height comes before
#' the heights below it. The root counts as an inner node. A tree that is a
#' single leaf has its own height as a leaf, and no inner node.
#'
#' @section Malformed trees:
#' A node without a `"height"` attribute gives 0, with a warning.
#'
#' @inheritParams count_leaves
#' @param leaves Collect the heights of the leaves?
#' @param inner Collect the heights of the inner nodes?
#' @return A double vector of heights, in walk order.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests[1:6, ])))
#' node_heights(d, leaves = FALSE)
#' node_heights(d)
node_heights <- function(dend, leaves = TRUE, inner = TRUE) {
  call <- sys.call()
  check_flag(leaves, "leaves", call)
  check_flag(inner, "inner", call)
  if (!is.null(hc <- checked_hclust(dend, call, rows = FALSE))) {
    return(hclust_answer(hclust_heights(hc, leaves, inner), hc, call))
  }
  tree <- as_tree(dend, call)
  if (is_single_leaf(tree)) {
    # The routine reads the height of a root as an inner node's: an empty node
    # with the leaf's height has that height read the same way.
    tree <- structure(list(), height = attr(tree, "height"))
    inner <- leaves
    leaves <- FALSE
  }
  walk_tree(.Call("Quillfen_Rcpp_get_dend_heights", tree, leaves, inner, PACKAGE = "Quillfen"),
            call)
}
