#' Convert an hclust to a dendrogram, fast
#'
#' Builds the same tree as [stats::as.dendrogram()] — the same nesting, child
#' order and attributes, `identical()` to it — in one pass over the merges,
#' without recursion. `stats::as.dendrogram()` takes time quadratic in the
#' depth of the tree; this takes time linear in the number of leaves.
#'
#' Labels that are not a plain character vector (a factor, or a vector with
#' names) are handed to [stats::as.dendrogram()], which copies their
#' attributes into every leaf.
#'
#' @param hc An object of class `"hclust"`.
#' @param hang As in [stats::as.dendrogram()]: the fraction of the plot
#'   height by which labels hang below the rest of the plot; negative values
#'   put every leaf at height 0.
#' @return An object of class `"dendrogram"`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests))
#' identical(as_dendrogram_fast(hc), as.dendrogram(hc))
as_dendrogram_fast <- function(hc, hang = -1) {
  call <- sys.call()
  check_hclust(hc, "hc", call)
  if (!is.numeric(hang) || length(hang) != 1L || is.na(hang)) {
    abort(sprintf("`hang` must be a single number, not %s.", describe(hang)), call)
  }
  hclust_dendrogram(hc, hang)
}

# The dendrogram of an hclust that check_hclust() has passed.
hclust_dendrogram <- function(hc, hang = -1) {
  merge <- hc$merge
  labels <- hc$labels
  if (is.null(labels)) {
    labels <- seq_len(nrow(merge) + 1L)
  } else if (!is.character(labels) || !is.null(attributes(labels))) {
    # stats copies such labels (factors, named vectors) with their attributes.
    return(stats::as.dendrogram(hc, hang = hang))
  }
  .Call("Quillfen_as_dendrogram", `storage.mode<-`(merge, "integer"), hc$height, labels,
        as.double(hang), is.double(merge), PACKAGE = "Quillfen")
}
