#' Reverse a dendrogram
#'
#' Puts the children of every node in the opposite order, as [rev()] does for
#' a dendrogram, at any depth and in time linear in the size of the tree. The
#' result is `identical()` to `rev(dend)`: every node below the root loses
#' its class, and every node's `"midpoint"` is recomputed as stats recomputes
#' it.
#'
#' The result shares its leaves with `dend` where they stay the same; changing
#' one leaves the other as it was, as R copies an object before it changes it.
#'
#' @section Malformed trees:
#' A node that is neither a leaf nor a list, or a list of no elements, is an
#' error. A node with other than two children gets a warning, once, as
#' stats' midpoint computation warns for each.
#'
#' @inheritParams count_leaves
#' @return A `"dendrogram"`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' r <- reverse_tree(d)
#' identical(r, rev(d))
#' head(leaf_labels(r))
reverse_tree <- function(dend) {
  call <- sys.call()
  tree <- as_tree(dend, call)
  if (is_leaf_tree(tree)) return(tree)
  run_tree_routine(.Call("Quillfen_reverse_tree", tree, PACKAGE = "Quillfen"), call)
}

# Runs `code`, a routine that builds a tree or reads it whole, and reports
# the tree it refuses (its std::runtime_error) as an error of the user's call.
run_tree_routine <- function(code, call) {
  walk_tree(tryCatch(code, "std::runtime_error" = function(e) {
    abort(conditionMessage(e), call)
  }), call)
}
