#' Cophenetic distances of a dendrogram
#'
#' `cophenetic_dist()` gives, for every pair of leaves, the height of the
#' smallest node that holds both. Use it for the height at which any two
#' leaves join.
#'
#' The result is an object of class `"dist"`. It is labelled with the
#' leaves' labels in tree order. Its time is proportional to the number of
#' pairs, at any depth.
#'
#' @section Where it differs from `cophenetic()`:
#' The result is `identical()` to `cophenetic(dend)`. `cophenetic_dist()`
#' differs only in its walk: it keeps its own stack, so it answers at any
#' depth.
#'
#' @section Malformed trees:
#' Every leaf needs a `"label"` of one value. Every other node needs a
#' numeric `"height"`. A node that is neither a leaf nor a list is an error.
#'
#' @inheritParams count_leaves
#' @return An object of class `"dist"`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests), "average")
#' d <- as.dendrogram(hc)
#' cd <- cophenetic_dist(d)
#' as.matrix(cd)["Ohio", "Utah"]
#' identical(cd, cophenetic(d))
#' # The farthest leaves meet at the root:
#' max(cd) == attr(d, "height")
cophenetic_dist <- function(dend) {
  call <- sys.call()
  tree <- as_tree(dend, call)
  run_tree_routine(.Call("Quillfen_cophenetic_dist", tree, PACKAGE = "Quillfen"), call)
}
