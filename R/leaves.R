#' Count the leaves of a dendrogram
#'
#' Walks the whole tree, however deep, and counts its leaves: the elements
#' that carry `"leaf" = TRUE`. Lists are always descended into. A tree that is
#' a single leaf, taken out of a larger tree, has one leaf.
#'
#' @param dend A `"dendrogram"` (a single leaf included), or an `"hclust"`,
#'   which is converted first, or a tree that [stats::as.hclust()] converts
#'   to one (an `"agnes"` or `"diana"` of the cluster package, say).
#' @return An integer: the number of leaves.
#' @seealso [leaf_labels()]; `attr(dend, "members")` holds the same number
#'   for trees made by [stats::as.dendrogram()].
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' count_leaves(d)
#' count_leaves(d[[1]][[1]])       # a node of two leaves
#' count_leaves(d[[1]][[1]][[1]])  # a single leaf
count_leaves <- function(dend) {
  call <- sys.call()
  if (!is.null(hc <- checked_hclust(dend, call))) return(hclust_count_leaves(hc))
  tree_leaf_count(as_tree(dend, call), call)
}

# The number of leaves of `tree`, a tree from as_tree().
tree_leaf_count <- function(tree, call) {
  if (is_single_leaf(tree)) return(1L)
  walk_tree(.Call("Quillfen_Rcpp_count_leaves", tree, PACKAGE = "Quillfen"), call)
}

#' Leaf labels in tree order
#'
#' Collects the `"label"` attribute of every leaf, left to right, as
#' [labels()] does for a dendrogram.
#'
#' Character labels come back as the very strings of the tree, as `labels()`
#' gives them: `NA` stays `NA`, and every string keeps its encoding. Labels of
#' other types, such as the observation numbers that [stats::as.dendrogram()]
#' gives the leaves of an hclust without labels, are turned into text with
#' [as.character()], as `as.character(labels(dend))` does.
#'
#' Where `labels()` differs: it drops a leaf that has no label, and it reads
#' the label of every element of the tree that is not a list, leaf or not.
#' `leaf_labels()` gives one label per leaf, `NA` for a leaf without one (or
#' with a label of no elements, such as `character(0)`), so that the result is
#' always as long as [count_leaves()]; and it stops with an error at a label
#' that is not a single value (one that has several elements, a list that does
#' not hold exactly one value, such as `list()` or `list(character(0))`, or an
#' environment). A list that holds one value, such as `list("a")`, stands for
#' that value, as it does in `labels()`.
#'
#' @inheritParams count_leaves
#' @return A character vector with one label per leaf, in tree order.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' head(leaf_labels(d))
#' # Unlabelled data: the leaves are labelled with observation numbers.
#' head(leaf_labels(hclust(dist(iris[, 1:4]))))
leaf_labels <- function(dend) {
  call <- sys.call()
  if (!is.null(hc <- checked_hclust(dend, call, rows = FALSE))) {
    return(hclust_answer(hclust_label_strings(hc, call), hc, call))
  }
  tree_labels(as_tree(dend, call), call)
}

# The labels of `tree`, a tree from as_tree(), as leaf_labels() gives them.
tree_labels <- function(tree, call) {
  labels <- if (is_single_leaf(tree)) {
    label <- attr(tree, "label")
    # labels() of a single leaf is its label as it is, class and all.
    if (is.atomic(label) && length(label) == 1L) return(as.character(label))
    list(label)
  } else {
    walk_tree(.Call("Quillfen_leaf_labels", tree, PACKAGE = "Quillfen"), call)
  }
  if (is.character(labels)) labels else label_text(labels, call)
}

# The text of a list of "label" values, one per leaf (NULL where a leaf has
# none), as as.character(labels()) gives it.
label_text <- function(labels, call) {
  # One level only, so that a label that is itself a list (or an environment,
  # which lengths() measures by its objects) is not flattened into its parts.
  values <- unlist(labels, recursive = FALSE, use.names = FALSE)
  if (is.list(values)) {
    # A list label stands for the one value it holds, as labels() reads it.
    for (i in which(!vapply(labels, function(x) is.null(x) || is.atomic(x), NA))) {
      value <- if (is.list(labels[[i]])) unlist(labels[[i]], use.names = FALSE)
      if (!is.atomic(value) || length(value) != 1L) {
        abort(sprintf("`dend` has a leaf whose \"label\" attribute is %s, not a single value.",
                      describe(labels[[i]])), call)
      }
      labels[[i]] <- value
    }
    values <- unlist(labels, recursive = FALSE, use.names = FALSE)
  }
  n <- lengths(labels)
  if (any(n > 1L)) {
    abort(sprintf(paste0("`dend` has a leaf whose \"label\" attribute has %d elements; ",
                         "a label is a single value."), n[n > 1L][[1L]]), call)
  }
  if (any(n == 0L)) {
    labels[n == 0L] <- list(NA_character_)
    values <- unlist(labels, use.names = FALSE)
  }
  as.character(values)
}
