#' Reverse a dendrogram
#'
#' `reverse_tree()` puts the children of every node in the opposite order.
#' Use it to flip a tree before drawing it, as [rev()] does for a
#' dendrogram. It takes time linear in the size of the tree, at any depth.
#'
#' Every node below the root loses its class. Every node's `"midpoint"` is
#' recomputed as stats recomputes it.
#'
#' The result shares its leaves with `dend` where they stay the same.
#' Changing one leaves the other as it was, as R copies an object before it
#' changes it.
#'
#' @section Where it differs from `rev()`:
#' The result is `identical()` to `rev(dend)`. `reverse_tree()` differs only
#' in its walk: it keeps its own stack, so it answers at any depth.
#'
#' @section Malformed trees:
#' A node that is neither a leaf nor a list is an error. So is a list of no
#' elements. A node with other than two children gets a warning, once. Stats'
#' midpoint computation warns for each such node.
#'
#' @inheritParams count_leaves
#' @return A `"dendrogram"`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' r <- reverse_tree(d)
#' head(leaf_labels(r))
#' identical(r, rev(d))
reverse_tree <- function(dend) {
  call <- sys.call()
  tree <- as_tree(dend, call)
  if (is_leaf_tree(tree)) return(tree)
  run_tree_routine(.Call("Quillfen_reverse_tree", tree, PACKAGE = "Quillfen"), call)
}

#' Reorder a dendrogram by weights
#'
#' `reorder_tree()` sorts the children of every node by their values, as
#' [reorder()] does for a dendrogram. Use it to put the rows of a heatmap,
#' or the leaves of a drawn tree, in the order of a score. It takes linear
#' time, at any depth.
#'
#' A leaf's value is `wts[leaf]`, the weight of the observation it holds. A
#' node's value is `agglo_fun()` of its children's values, sorted. Each node
#' keeps its value in the attribute `"value"`.
#'
#' Base R's `sum`, `mean`, `min` and `max` are computed without calling R at
#' each node, with the same arithmetic. Any other function is called at each
#' node, children before parents, as stats calls it.
#'
#' @section Where it differs from `reorder()`:
#' The result is `identical()` to `reorder(dend, wts, agglo_fun)`.
#' `reorder_tree()` differs only in its walk: it keeps its own stack, so it
#' answers at any depth.
#'
#' @section Malformed trees:
#' Every leaf must hold a position in `wts`: a whole number from 1 to
#' `length(wts)`. The leaves of a tree from an hclust hold such positions,
#' their observation numbers. A node that is neither a leaf nor a list is an
#' error.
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
#' head(leaf_labels(r))
#' identical(r, reorder(d, USArrests$UrbanPop))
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

#' The smallest sub-tree holding given leaves
#'
#' `subtree_of()` finds the smallest node that holds every given leaf, and
#' returns the sub-tree below it. Use it to pull out the cluster around a few
#' leaves of interest.
#'
#' The sub-tree is marked as a `"dendrogram"`. Its `"height"` is the height at
#' which the given leaves all meet. Leaves are given by label. When several
#' leaves share a label, give them by their positions in tree order instead,
#' as in [leaf_labels()].
#'
#' @section Malformed trees:
#' A node that is neither a leaf nor a list is an error.
#'
#' @inheritParams count_leaves
#' @param labels Labels of leaves, compared with the text of the leaves'
#'   labels as [leaf_labels()] gives it. Each must be the label of exactly
#'   one leaf.
#' @param leaves Positions of leaves in tree order, in place of `labels`.
#' @return A `"dendrogram"`: the sub-tree, sharing its nodes with `dend`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' s <- subtree_of(d, c("Ohio", "Utah"))
#' leaf_labels(s)
#' attr(s, "height")
#' subtree_of(d, leaves = 1:3)
subtree_of <- function(dend, labels = NULL, leaves = NULL) {
  call <- sys.call()
  if (is.null(labels) == is.null(leaves)) {
    abort("Give one of `labels` and `leaves`.", call)
  }
  if (!is.null(labels)) check_leaf_labels(labels, call)
  tree <- as_tree(dend, call)
  text <- tree_labels(tree, call)
  if (!is.null(labels)) {
    hits <- label_hits(text, labels, call)
    positions <- which(hits > 0L)
    shared <- tabulate(hits, length(labels)) > 1L
    if (any(shared)) {
      label <- as.character(labels)[shared][[1L]]
      abort(sprintf(paste0("`labels` holds \"%s\", the label of %d leaves (at %s); ",
                           "give their positions as `leaves` to say which."), label,
                    sum(text == label), paste(which(text == label), collapse = ", ")),
            call)
    }
  } else {
    if (!is.numeric(leaves) || is.object(leaves) || length(leaves) == 0L ||
        anyNA(leaves) || any(leaves != trunc(leaves)) || any(leaves < 1) ||
        any(leaves > length(text))) {
      abort(sprintf("`leaves` must be positions of leaves, whole numbers from 1 to %d.",
                    length(text)), call)
    }
    positions <- leaves
  }
  if (is_leaf_tree(tree)) return(tree)
  run_tree_routine(.Call("Quillfen_subtree_of", tree, as.double(min(positions)),
                         as.double(max(positions)), length(text), PACKAGE = "Quillfen"),
                   call)
}

#' Prune leaves from a dendrogram
#'
#' `prune_leaves()` removes the leaves with the given labels. Use it to drop
#' outliers or a group of observations from a tree without clustering again.
#'
#' A node left with one child is replaced by that child. A node left with no
#' child is removed. The nodes above a removed leaf get their `"members"` and
#' `"midpoint"` made right, as [stats::as.dendrogram()] and
#' `midcache.dendrogram()` set them. Heights and the kept leaves are
#' unchanged. So is every sub-tree from which no leaf was removed, and the
#' result shares those sub-trees with `dend`.
#'
#' @section Malformed trees:
#' A node that is neither a leaf nor a list is an error.
#'
#' @inheritParams subtree_of
#' @param labels Labels of the leaves to remove, compared with the text of
#'   the leaves' labels as [leaf_labels()] gives it. Every leaf with one of
#'   them is removed.
#' @return A `"dendrogram"` without those leaves.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' p <- prune_leaves(d, c("Ohio", "Utah"))
#' count_leaves(p)
#' plot(prune_leaves(d, leaf_labels(d)[11:50]))
prune_leaves <- function(dend, labels) {
  call <- sys.call()
  if (missing(labels)) abort("`labels` is missing, with no default.", call)
  check_leaf_labels(labels, call)
  tree <- as_tree(dend, call)
  drop <- label_hits(tree_labels(tree, call), labels, call) > 0L
  if (all(drop)) abort("`labels` holds the label of every leaf; a tree keeps one.", call)
  if (!any(drop) || is_leaf_tree(tree)) return(tree)
  run_tree_routine(.Call("Quillfen_prune_leaves", tree, drop, PACKAGE = "Quillfen"), call)
}

# Checks leaf labels to look for: strings, or numbers that read as labels.
check_leaf_labels <- function(labels, call) {
  if (!(is.character(labels) || is.numeric(labels)) || is.object(labels) ||
      length(labels) == 0L || anyNA(labels)) {
    abort(sprintf("`labels` must be a character vector of leaf labels, not %s.",
                  describe(labels)), call)
  }
}

# For each leaf, the position in `labels` (checked by check_leaf_labels()) of
# its label, as tree_labels() gives it, 0 for none, after checking that every
# label is one of theirs.
label_hits <- function(text, labels, call) {
  labels <- as.character(labels)
  hits <- match(text, labels, nomatch = 0L)
  found <- logical(length(labels))
  found[hits] <- TRUE
  # When every place in `labels` is hit, every label is found; otherwise a
  # label is unknown, or repeated and found as its first.
  if (sum(found) < length(labels)) {
    found <- found[match(labels, labels)]
    if (!all(found)) {
      unknown <- labels[!found]
      shown <- unknown[seq_len(min(3L, length(unknown)))]
      abort(sprintf("`labels` holds %s, which no leaf of `dend` has.",
                    paste0("\"", shown, "\"", collapse = ", ")), call)
    }
  }
  hits
}

# Runs `code`, a routine that builds a tree or reads it whole, and reports
# the tree it refuses (its std::runtime_error) as an error of the user's call.
run_tree_routine <- function(code, call) {
  walk_tree(tryCatch(code, "std::runtime_error" = function(e) {
    abort(conditionMessage(e), call)
  }), call)
}
