#' Cophenetic distances of a dendrogram
#'
#' Gives, for every pair of leaves, the height of the smallest node that
#' holds both: the distances that [cophenetic()] gives for a dendrogram, in
#' time proportional to their number and at any depth. The result is an
#' object of class `"dist"`, labelled with the leaves' labels in tree order,
#' and `identical()` to `cophenetic(dend)`.
#'
#' @section Malformed trees:
#' Every leaf needs a `"label"` of one value, and every other node a numeric
#' `"height"`; a node that is neither a leaf nor a list is an error.
#'
#' @inheritParams count_leaves
#' @return An object of class `"dist"`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests), "average")
#' d <- as.dendrogram(hc)
#' cd <- cophenetic_dist(d)
#' identical(cd, cophenetic(d))
#' # The farthest leaves meet at the root:
#' max(cd) == attr(d, "height")
cophenetic_dist <- function(dend) {
  call <- sys.call()
  tree <- as_tree(dend, call)
  run_tree_routine(.Call("Quillfen_cophenetic_dist", tree, PACKAGE = "Quillfen"), call)
}
