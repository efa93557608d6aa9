#' Test single dendrogram nodes
#'
#' `node_is_leaf()` tells whether `x` is a leaf. `node_is_list()` tells
#' whether `x` is a list, as every inner node of a dendrogram is. Use them to
#' tell the two kinds of node apart when you walk a tree yourself.
#'
#' A leaf is an object that carries the attribute `"leaf"` set to `TRUE`,
#' whatever its type. A list here is an object of type `"list"`, as [list()]
#' makes it. A pairlist is not one, although [is.list()] counts it.
#'
#' @param x Any R object.
#' @return `TRUE` or `FALSE`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))
#' node_is_leaf(d[[1]])
#' node_is_leaf(d)
#' node_is_list(d)
node_is_list <- function(x) {
  .Call("Quillfen_is_list", x, PACKAGE = "Quillfen")
}

#' @rdname node_is_list
#' @export
node_is_leaf <- function(x) {
  .Call("Quillfen_is_leaf", x, PACKAGE = "Quillfen")
}
