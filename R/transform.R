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

#' Reorder a dendrogram by weights
#'
#' Sorts the children of every node by their values, as [reorder()] does for
#' a dendrogram, at any depth and in linear time. A leaf's value is
#' `wts[leaf]`, the weight of the observation it holds; a node's value is
#' `agglo_fun()` of its children's values, sorted. Each node keeps its value
#' in the attribute `"value"`. The result is `identical()` to
#' `reorder(dend, wts, agglo_fun)`.
#'
#' Base R's `sum`, `mean`, `min` and `max` are computed without calling R at
#' each node, with the same arithmetic. Any other function is called at each
#' node, children before parents, as stats calls it.
#'
#' @section Malformed trees:
#' Every leaf must hold a position in `wts`: a whole number from 1 to
#' `length(wts)`, as the leaves of a tree from an hclust hold their
#' observation numbers. A node that is neither a leaf nor a list is an error.
#'
#' @inheritParams count_leaves
#' @param wts A numeric vector of weights, one per observation.
#' @param agglo_fun A function, or the name of one, that combines the values
#'   of a node's children into one number.
#' @return A `"dendrogram"`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests))
#' d <- as.dendrogram(hc)
#' r <- reorder_tree(d, USArrests$UrbanPop)
#' identical(r, reorder(d, USArrests$UrbanPop))
#' head(leaf_labels(r))
#' reorder_tree(d, USArrests$UrbanPop, mean)
reorder_tree <- function(dend, wts, agglo_fun = sum) {
  call <- sys.call()
  if (missing(wts)) abort("`wts` is missing, with no default.", call)
  if (!(is.double(wts) || is.integer(wts)) || is.object(wts) || length(wts) == 0L) {
    abort(sprintf("`wts` must be a numeric vector, not %s.", describe(wts)), call)
  }
  if (is.character(agglo_fun) && length(agglo_fun) == 1L && !is.na(agglo_fun)) {
    agglo_fun <- tryCatch(match.fun(agglo_fun), error = function(e) {
      abort(sprintf("`agglo_fun` names no function: \"%s\".", agglo_fun), call)
    })
  }
  if (!is.function(agglo_fun)) {
    abort(sprintf("`agglo_fun` must be a function, not %s.", describe(agglo_fun)), call)
  }
  # Base R's own functions are computed natively (1 to 4); any other is called (0).
  natives <- list(base::sum, base::mean, base::min, base::max)
  kind <- Position(function(f) identical(agglo_fun, f), natives, nomatch = 0L)
  tree <- as_tree(dend, call)
  if (is_leaf_tree(tree)) {
    at <- tree[1L]
    if (!is.numeric(at) || is.na(at) || at < 1 || at > length(wts) || at != trunc(at)) {
      abort(sprintf(paste0("`dend` has a leaf that does not hold a position in `wts`, ",
                           "a whole number from 1 to %d."), length(wts)), call)
    }
    attr(tree, "value") <- wts[at]
    return(tree)
  }
  run_tree_routine(.Call("Quillfen_reorder_tree", tree, wts, kind, agglo_fun,
                         PACKAGE = "Quillfen"), call)
}

# Runs `code`, a routine that builds a tree or reads it whole, and reports
# the tree it refuses (its std::runtime_error) as an error of the user's call.
run_tree_routine <- function(code, call) {
  walk_tree(tryCatch(code, "std::runtime_error" = function(e) {
    abort(conditionMessage(e), call)
  }), call)
}
