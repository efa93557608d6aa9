#' Count the leaves of a dendrogram
#'
#' Walks the whole tree, however deep, and counts the elements that carry
#' `"leaf" = TRUE`. Lists are always descended into; the root itself is never
#' counted.
#'
#' @param dend A `"dendrogram"`, or an `"hclust"`, which is converted first.
#'   Other objects are converted by [as.list()].
#' @return An integer: the number of leaves.
#' @seealso [leaf_labels()]; `attr(dend, "members")` holds the same number
#'   for trees made by [stats::as.dendrogram()].
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' count_leaves(d)
count_leaves <- function(dend) {
  .Call("Quillfen_Rcpp_count_leaves", as_tree(dend), PACKAGE = "Quillfen")
}

#' Leaf labels in tree order
#'
#' Collects the `"label"` attribute of every leaf, left to right, as
#' [labels()] does for a dendrogram. A leaf without a label gives `"<EMPTY>"`.
#'
#' @inheritParams count_leaves
#' @return A character vector with one label per leaf, in tree order.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' head(leaf_labels(d))
leaf_labels <- function(dend) {
  if (inherits(dend, "hclust") && is.null(dend$labels)) {
    # Without labels, as.dendrogram() labels each leaf with its observation
    # number, an integer.
    return(as.character(dend$order))
  }
  call <- sys.call()
  tryCatch(
    .Call("Quillfen_Rcpp_labels_dendrogram", as_tree(dend), PACKAGE = "Quillfen"),
    "Rcpp::not_compatible" = function(e) stop(bad_label_error(e, call))
  )
}

# Explains the label errors that users meet most: trees made from an hclust
# without labels carry integer labels.
bad_label_error <- function(e, call) {
  if (!conditionMessage(e) %in% c("expecting a string", "expecting a single value")) return(e)
  errorCondition(
    paste0(
      "Every leaf label must be a single string; this tree has a leaf whose ",
      "\"label\" attribute is not (", conditionMessage(e), ").\n",
      "A tree made from an hclust without labels has integer labels: pass the ",
      "hclust itself, or set character labels with `labels(dend) <- ...`."
    ),
    class = c("quillfen_bad_label", "Rcpp::not_compatible", "C++Error"), call = call
  )
}
