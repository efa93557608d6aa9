#' Plot a dendrogram cut at a height
#'
#' Draws the tree with base graphics, the cut as a dashed line, and a box in
#' its own colour around each sub-tree that [cut_lower()] returns.
#'
#' @inheritParams cut_lower
#' @param col Colours of the boxes, recycled over the sub-trees.
#' @param ... Passed on to [plot()][stats::plot.dendrogram()].
#' @return The sub-trees, invisibly, as [cut_lower()] gives them.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests), "average"))
#' plot_cut(d, 50)
plot_cut <- function(dend, h, col = NULL, ...) {
  check_heights(h, "h", single = TRUE)
  tree <- as_tree(dend)
  parts <- cut_lower(tree, h)
  sizes <- vapply(parts, function(p) if (node_is_leaf(p)) 1L else count_leaves(p), 1L)
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(parts), 1L), "Dark 3")
  col <- rep_len(col, length(parts))
  plot(tree, ...)
  graphics::abline(h = h, lty = 2, col = "grey40")
  ends <- cumsum(sizes)
  graphics::rect(ends - sizes + 0.6, graphics::par("usr")[3], ends + 0.4, h,
                 border = col, lwd = 2)
  invisible(parts)
}
