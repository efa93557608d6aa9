#' Count the leaves of a dendrogram
#'
#' `count_leaves()` gives the number of leaves of a tree, however deep. Use it
#' for the size of a whole tree or of one of its sub-trees.
#'
#' A leaf is an element that carries `"leaf" = TRUE`. A tree that is a single
#' leaf, taken out of a larger tree, has one leaf.
#'
#' @section Malformed trees:
#' `count_leaves()` walks into every list, even one that carries
#' `"leaf" = TRUE`. Such a list counts the leaves below it, not itself.
#'
#' @param dend A `"dendrogram"`, a single leaf included. An `"hclust"` is
#'   taken too, and converted first. So is a tree that [stats::as.hclust()]
#'   converts to one, such as an `"agnes"` or `"diana"` of the cluster
#'   package.
#' @return An integer: the number of leaves.
#' @seealso [leaf_labels()]. On trees made by [stats::as.dendrogram()],
#'   `attr(dend, "members")` holds the same number.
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
#' `leaf_labels()` gives the label of every leaf, left to right, as text. Use
#' it to name the leaves of a tree, or to line other data up with them. On a
#' tree made by [stats::as.dendrogram()], it gives what
#' `as.character(labels(dend))` gives.
#'
#' Character labels come back as the very strings of the tree. `NA` stays
#' `NA`, and every string keeps its encoding. Labels of other types are turned
#' into text with [as.character()]. The leaves of an hclust without labels,
#' for example, carry observation numbers, and come back as their text.
#'
#' @section Where it differs from `labels()`:
#' `labels()` returns the labels as they are, so a tree from an unlabelled
#' hclust gives integers. `leaf_labels()` always returns text, so that the
#' result has one type. On malformed trees the two differ further (see
#' "Malformed trees").
#'
#' @section Malformed trees:
#' `leaf_labels()` gives one label per leaf. Its result is always as long as
#' [count_leaves()]. A leaf without a label gives `NA`. A leaf whose label has
#' no elements, such as `character(0)`, gives `NA` too. `labels()` instead
#' drops a leaf that has no label. `labels()` also reads the label of every
#' element of the tree that is not a list, leaf or not.
#'
#' A list label that holds one value, such as `list("a")`, stands for that
#' value, as it does in `labels()`. A label that is not a single value stops
#' `leaf_labels()` with an error. Such labels are:
#' * a label of several elements;
#' * a list that does not hold exactly one value, such as `list()` or
#'   `list(character(0))`;
#' * an environment.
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
