#' Convert a dendrogram to an hclust, fast
#'
#' `as_hclust_fast()` builds the hclust of a tree of two-way merges, in time
#' linear in the size of the tree. Use it to get back the merge, heights,
#' order and labels of the hclust that a dendrogram was made from.
#'
#' Nodes are merged in increasing height. Of nodes of equal height, the one
#' later in the tree is merged first. This is the order that
#' [stats::as.hclust()] uses for a dendrogram.
#'
#' @section Where it differs from `as.hclust()`:
#' The result is `identical()` to `as.hclust(dend)`, its `$call` included.
#' That `$call` is the call that `as.hclust()` records. `as_hclust_fast()`
#' differs only in its time, linear in the size of the tree.
#'
#' @section Malformed trees:
#' A tree is refused where stats refuses it. The refused trees have:
#' * a node with other than two children;
#' * leaves that do not hold the numbers 1 to n, each once;
#' * a root whose `"members"` is not the number of leaves;
#' * a root lower than another node.
#'
#' Each leaf needs a `"label"` that is a string or a number.
#'
#' @inheritParams count_leaves
#' @return An object of class `"hclust"`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests), "average")
#' back <- as_hclust_fast(as.dendrogram(hc))
#' identical(back$merge, hc$merge)
#' identical(back$labels, hc$labels)
as_hclust_fast <- function(dend) {
  call <- sys.call()
  record <- bquote(as.hclust.dendrogram(x = .(substitute(dend))))
  tree <- as_tree(dend, call)
  if (!is.list(tree) || length(tree) != 2L) {
    abort("`dend` must be a list of two branches to make an hclust.", call)
  }
  parts <- run_tree_routine(.Call("Quillfen_as_hclust_parts", tree, PACKAGE = "Quillfen"),
                            call)
  structure(list(merge = parts[[1L]], height = parts[[2L]], order = parts[[3L]],
                 labels = parts[[4L]], call = record, method = NA_character_,
                 dist.method = NA_character_), class = "hclust")
}
