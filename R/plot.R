#' Line segments of a drawn dendrogram
#'
#' `tree_segments()` gives the line segments that
#' [plot()][stats::plot.dendrogram()] draws for a tree, and the places of its
#' leaves. Use it to draw a tree with ggplot2: the segments come in the form
#' that `geom_segment()` takes. Given a cut, each segment and each leaf also
#' carries its cluster, so one `aes(colour = )` colours the tree by cluster.
#'
#' The segments are computed in one walk, at any depth, with the same `type`,
#' `center` and `horiz` as `plot()`. Leaves sit at 1..n in tree order. A
#' node sits midway between its first and last child, or between its first
#' and last leaf when `center = TRUE`.
#'
#' Each node but the root has the segments that lead to it from its parent.
#' A `"triangle"` gives one segment. A `"rectangle"` gives two: across at the
#' parent's height, then down to the node's own. `node` numbers the nodes in
#' pre-order, the root being node 1. A tree of one leaf has the short root
#' edge that `plot()` draws above it.
#'
#' The cut is given by name, `k = ` or `h = `, as in [plot_cut()]. Clusters
#' are numbered as [leaf_clusters()] numbers them. A node's segments belong to
#' its cluster when the node is at or below the cut. A node is at or below the
#' cut when its own height, or the height of a node above it, is at or below
#' the cut height. A leaf's segments always belong to its cluster. The
#' segments of the nodes above the cut have cluster `NA`.
#'
#' @section Where it differs from `plot()`:
#' Node positions come from the tree's structure, not from its `"midpoint"`
#' and `"members"` attributes. The two agree for trees made by
#' [stats::as.dendrogram()]. Nor is `"x.member"` read.
#' [cut()][stats::cut.dendrogram()] gives that attribute to its `upper` part,
#' so that `plot()` spreads each branch over the places of the leaves below
#' it. Here each branch of that part is one leaf, at 1..n.
#'
#' @inheritParams count_leaves
#' @param type `"rectangle"` or `"triangle"`, as in
#'   [plot()][stats::plot.dendrogram()].
#' @param center Whether a node sits midway between its first and last leaf
#'   rather than between its first and last child.
#' @param horiz Whether the tree lies on its side, heights along x.
#' @param ... Must be empty: the cut is named.
#' @param k,h A cut, given by name: a number of clusters or a height (one
#'   number, one of the two), or neither for no cut. The errors for a `k`
#'   that no cut gives are those of [leaf_clusters()].
#' @return A list of two data frames:
#' * `segments`, with columns `x`, `y`, `xend`, `yend` and `node`;
#' * `leaves`, with columns `x`, `y`, `label` and `node`, one row per leaf in
#'   tree order.
#'
#' Given a cut, both have a column `cluster` too.
#'
#' `label` is the leaf's label as `plot()` draws it, when the label is one
#' string, number (complex included) or logical value. A string comes as it
#' is. A number or logical value comes as its [as.character()] method gives
#' it, so a factor gives its level and a date its text. A label of any other
#' kind gives `NA`, and no label is drawn.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))
#' tree_segments(d)
#'
#' # A tree coloured by cluster with ggplot2: colour i is cluster i of
#' # leaf_clusters(), as in plot_cut().
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   d <- as.dendrogram(hclust(dist(USArrests), "average"))
#'   drawn <- tree_segments(d, k = 4)
#'   colours <- grDevices::hcl.colors(4, "Dark 3")
#'   library(ggplot2)
#'   print(ggplot() +
#'     geom_segment(aes(x, y, xend = xend, yend = yend, colour = factor(cluster)),
#'                  data = drawn$segments) +
#'     geom_text(aes(x, y, label = label, colour = factor(cluster)), data = drawn$leaves,
#'               angle = 90, hjust = 1, nudge_y = -2, size = 2.5) +
#'     scale_colour_manual(values = colours, na.value = "grey30", name = "cluster") +
#'     scale_y_continuous(expand = expansion(mult = c(0.25, 0.05))) +
#'     theme_minimal())
#' }
tree_segments <- function(dend, type = c("rectangle", "triangle"), center = FALSE,
                          horiz = FALSE, ..., k = NULL, h = NULL) {
  call <- sys.call()
  check_cut_named(substitute(list(...)), call, dots_only = TRUE)
  type <- check_type(type, call)
  check_flag(center, "center", call)
  check_flag(horiz, "horiz", call)
  cut <- if (!is.null(k) || !is.null(h)) check_one_cut(h, k, call)
  tree <- as_tree(dend, call)
  if (is.null(cut)) {
    return(tree_layout(tree, type, center, horiz, call)[c("segments", "leaves")])
  }
  layout_of_cut(tree, type, center, horiz, cut, call)[c("segments", "leaves")]
}

#' Plot a dendrogram, fast
#'
#' `plot_tree()` draws the tree as [plot()][stats::plot.dendrogram()] does
#' for the common arguments. Use it in place of `plot()` on big or deep
#' trees: trees of a million leaves, or a million levels deep, are drawn in
#' seconds.
#'
#' The drawing comes from [tree_segments()]. It takes one `segments()` call
#' for the branches and one `text()` call for the labels. `col`, `lty`,
#' `lwd`, `label_cex` and `label_col` colour and size the branches and
#' labels.
#'
#' @section Where it differs from `plot()`:
#' Nodes sit where [tree_segments()] places them, from the tree's structure.
#' For trees that [stats::as.dendrogram()] makes, that is where `plot()`
#' draws them. A tree whose `"midpoint"` attributes say otherwise is drawn
#' from its structure. [merge()][stats::merge.dendrogram()] with more than
#' two branches at a node makes such a tree, for example.
#'
#' `plot()`'s own arguments for dendrograms (`nodePar`, `edgePar`, `leaflab`,
#' `dLeaf`, `edge.root`) are not taken. Nor are the `"nodePar"`, `"edgePar"`
#' and `"edgetext"` attributes of nodes. There is therefore no edge text, nor
#' the root edge that `plot()` adds for it. A leaf has no label when
#' `tree_segments()` gives its label as `NA`. `plot()` draws such labels, a
#' plotmath expression or a list, say.
#'
#' @section Labels:
#' By default (`labels = NA`), the labels are drawn when they can be read.
#' They can be read when neighbouring leaves lie at least two thirds of a
#' label's height apart on the device. That height is the height of "M" at
#' the smallest `label_cex`. Fifty leaves across a 7-inch device are far
#' enough apart. A few thousand leaves on any screen are not: their labels would
#' merge into a bar. Such labels are left out, with a message that says so,
#' and the tree is drawn in the time it takes without them. `labels = TRUE`
#' draws them all the same.
#'
#' Drawn labels fit in the plot region. The height axis reaches below the
#' leaves (beyond them, on its side) by the length of the longest label, up
#' to half the region. A given `ylim` (`xlim` when `horiz`) sets the axis
#' instead. The axis shows the heights from 0 up.
#'
#' @inheritParams tree_segments
#' @param col,lty,lwd Colour, line type and width of the branches, recycled
#'   over the segments of `tree_segments()`; `col` must hold at least one
#'   colour.
#' @param labels Whether to draw the leaf labels: `TRUE` or `FALSE`, or `NA`,
#'   the default, to draw them when they can be read (see "Labels").
#' @param label_cex,label_col Size and colour of the labels, recycled over the
#'   leaves in tree order; `label_cex` must hold at least one number and
#'   `label_col` at least one colour when the labels are drawn.
#' @param main,sub,xlab,ylab Titles, as in [plot()].
#' @param ... Further graphical parameters for the plot frame, such as `xlim`,
#'   `ylim`, `frame.plot` or `cex.main`.
#' @return The result of [tree_segments()], invisibly.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests), "average"))
#' plot_tree(d, main = "USArrests", ylab = "height", label_cex = 0.6)
plot_tree <- function(dend, type = c("rectangle", "triangle"), center = FALSE,
                      horiz = FALSE, col = graphics::par("col"), lty = graphics::par("lty"),
                      lwd = graphics::par("lwd"), labels = NA, label_cex = 1,
                      label_col = graphics::par("col"), main = NULL, sub = NULL,
                      xlab = "", ylab = "", ...) {
  call <- sys.call()
  type <- check_type(type, call)
  check_flag(center, "center", call)
  check_flag(horiz, "horiz", call)
  check_labels_flag(labels, call)
  check_colours(col, "col", call)
  if (!isFALSE(labels)) {
    check_sizes(label_cex, "label_cex", call)
    check_colours(label_col, "label_col", call)
  }
  tree <- as_tree(dend, call)
  layout <- tree_layout(tree, type, center, horiz, call)
  draw_layout(layout, horiz, col, lty, lwd, labels, label_cex, label_col,
              user_call = call, main = main, sub = sub, xlab = xlab, ylab = ylab, ...)
  invisible(layout[c("segments", "leaves")])
}

#' Plot a dendrogram cut at a height or into k clusters
#'
#' `plot_cut()` draws the tree with [plot_tree()], the branches and labels of
#' each cluster in its own colour, and the cut as a dashed line on top. Use
#' it to show the clusters of a cut, and to colour other plots the same way.
#' Colour `i` is cluster `i` as [leaf_clusters()] numbers it. A scatter plot
#' coloured by `leaf_clusters(dend, k)` therefore agrees with the tree drawn
#' beside it.
#'
#' A cluster's colour goes to every branch below its top node. It also goes
#' to the branch that leads to that node from its parent. For `"rectangle"`,
#' that branch runs across at the parent's height and then down. The branches
#' above the cut keep the colour `branch_col`.
#'
#' The cut is given by name, `k = ` or `h = `. `plot_cut(d, 4)` is an error:
#' [cut()] reads a bare number as a height, and [stats::cutree()] reads it as
#' a number of clusters.
#'
#' @section Where it differs from `plot()`:
#' `plot_cut()` draws with [plot_tree()], and differs from `plot()` as
#' `plot_tree()` does. `plot()` draws no cut. On a plotted hclust, stats
#' marks the clusters of a cut with [stats::rect.hclust()], as boxes rather
#' than colours.
#'
#' @inheritParams leaf_clusters
#' @inheritParams plot_tree
#' @param k,h The cut, given by name: a number of clusters, or a height (one
#'   number, one of the two).
#' @param col Colours of the clusters: `col[i]` is the colour of cluster `i`
#'   in [leaf_clusters()]'s numbering. The default gives each cluster its own
#'   colour. A `col` shorter than the number of clusters is recycled, with a
#'   warning, since clusters then share colours. The labels take the colour
#'   of their cluster unless `label_col` is given.
#' @param branch_col,lty,lwd Colour of the branches above the cut, and line
#'   type and width of all branches, recycled over the segments of
#'   `tree_segments()`.
#' @param label_cex Size of the labels, recycled over the leaves in tree
#'   order: at least one number.
#' @param label_col Colour of the labels, recycled over the leaves in tree
#'   order; `NULL`, the default, gives each label its cluster's colour.
#' @param legend Whether to draw a legend of the clusters' numbers and
#'   colours. The legend goes in a band that the plot region gains above the
#'   tree, unless `ylim` is given.
#' @param ... Titles and further graphical parameters, as for [plot_tree()],
#'   each by name: a value without a name is an error.
#' @return A list, invisibly, that reproduces the picture's mapping:
#' * `clusters`, the cluster of each leaf as [leaf_clusters()] gives it;
#' * `col`, the colour of each cluster (`col[i]` for cluster `i`);
#' * `h`, the height of the cut line (`NA` where none is drawn);
#' * `trees`, the sub-trees below the cut as [cut_lower()] gives them,
#'   ordered and named by cluster. On a tree from an hclust, `trees[[i]]`
#'   holds the leaves of cluster `i`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests), "average")
#' d <- as.dendrogram(hc)
#' cut <- plot_cut(d, h = 50, legend = TRUE)
#' identical(cut$clusters, leaf_clusters(d, h = 50))
#' cut$col
#' # The same colours in a scatter plot.
#' plot(USArrests$Murder, USArrests$Assault, col = cut$col[cut$clusters], pch = 19)
#' plot_cut(d, k = 3, horiz = TRUE)
plot_cut <- function(dend, ..., k = NULL, h = NULL, col = NULL,
                     type = c("rectangle", "triangle"), center = FALSE, horiz = FALSE,
                     branch_col = graphics::par("col"), lty = graphics::par("lty"),
                     lwd = graphics::par("lwd"), labels = NA, label_cex = 1,
                     label_col = NULL, legend = FALSE) {
  call <- sys.call()
  check_cut_named(substitute(list(...)), call)
  cut <- check_one_cut(h, k, call)
  type <- check_type(type, call)
  check_flag(center, "center", call)
  check_flag(horiz, "horiz", call)
  check_labels_flag(labels, call)
  check_flag(legend, "legend", call)
  if (!is.null(col)) check_colours(col, "col", call)
  check_colours(branch_col, "branch_col", call)
  if (!isFALSE(labels)) check_sizes(label_cex, "label_cex", call)
  if (!isFALSE(labels) && !is.null(label_col)) check_colours(label_col, "label_col", call)
  tree <- as_tree(dend, call)
  walks <- warning_once_per_tree()
  layout <- walks$first(layout_of_cut(tree, type, center, horiz, cut, call))
  clusters <- walks$again(clusters_of(tree, cut, call))
  n_clusters <- if (length(clusters)) max(clusters) else 0L
  col <- cluster_colours(col, n_clusters, call)

  seg_col <- rep_len(branch_col, nrow(layout$segments))
  inside <- which(!is.na(layout$segments$cluster))
  seg_col[inside] <- col[layout$segments$cluster[inside]]
  if (is.null(label_col)) label_col <- col[layout$leaves$cluster]
  key <- if (legend && n_clusters > 0L) list(col = col) else NULL
  draw_layout(layout, horiz, seg_col, lty, lwd, labels, label_cex, label_col,
              user_call = call, cluster_key = key, ...)
  ends <- layout$ends
  leaf_heights <- layout$leaves[[if (horiz) "x" else "y"]]
  height <- if (cut$by_k) line_height_for(leaf_heights, ends[[1L]], ends[[2L]]) else cut$values
  if (is.finite(height)) {
    if (!is.null(key)) {
      # The line stops below the legend's band.
      usr <- graphics::par("usr")
      top <- if (horiz) max(layout$n, 1L) + 0.5 + layout$center * 0.5 else layout$top
      graphics::clip(usr[[1L]], usr[[2L]], usr[[3L]], top)
    }
    if (horiz) {
      graphics::abline(v = height, lty = 2, lwd = 1.5, col = "grey25")
    } else {
      graphics::abline(h = height, lty = 2, lwd = 1.5, col = "grey25")
    }
  }
  parts <- walks$again(lower_parts(tree, ends[[1L]], TRUE, call))
  invisible(list(clusters = clusters, col = col,
                 h = if (is.finite(height)) height else NA_real_,
                 trees = trees_by_cluster(parts, layout$leaves$cluster, call)))
}

# The layout with the clusters of `cut` (from check_one_cut()), or
# leaf_clusters()'s error for a k that no cut gives.
layout_of_cut <- function(tree, type, center, horiz, cut, call) {
  walks <- warning_once_per_tree()
  layout <- walks$first(tree_layout(tree, type, center, horiz, call, cut = cut$values))
  if (is.na(layout$ends[[1L]])) walks$again(clusters_of(tree, cut, call))
  layout
}

# Colour i for cluster i: the default palette, or the user's colours,
# recycled with a warning when there are fewer than clusters.
cluster_colours <- function(col, n_clusters, call) {
  n <- max(n_clusters, 1L)
  if (is.null(col)) return(grDevices::hcl.colors(n, "Dark 3"))
  if (length(col) < n_clusters) {
    warning(simpleWarning(sprintf(
      "`col` has %d colour%s for %d clusters: recycled, so clusters share colours.",
      length(col), if (length(col) == 1L) "" else "s", n_clusters), call))
  }
  rep_len(col, n)
}

# The sub-trees below a cut, left to right, ordered and named by the cluster
# of their first leaf; `along_tree` is the cluster of each leaf in tree
# order. Sub-trees without leaves (empty lists) are left out.
trees_by_cluster <- function(parts, along_tree, call) {
  runs <- along_tree[c(TRUE, along_tree[-1L] != along_tree[-length(along_tree)])]
  if (length(parts) != length(runs)) {
    sizes <- vapply(parts, tree_leaf_count, 1L, call = call)
    parts <- parts[sizes > 0L]
    sizes <- sizes[sizes > 0L]
    runs <- along_tree[cumsum(sizes) - sizes + 1L]
  }
  names(parts) <- runs
  parts[order(runs)]
}

# plot_cut() walks a tree up to four times, and a node without a height warns
# in every walk that reads it. The first walk's warnings are given, and
# counted by message; a later walk gives a message only more often than the
# first gave it.
warning_once_per_tree <- function() {
  given <- new.env(parent = emptyenv())
  # An environment takes no empty name; the prefix gives every message one.
  key <- function(w) paste0("#", conditionMessage(w))
  list(
    first = function(code) {
      withCallingHandlers(code, warning = function(w) {
        given[[key(w)]] <- sum(given[[key(w)]], 1L)
      })
    },
    again = function(code) {
      left <- list2env(as.list(given, all.names = TRUE), parent = emptyenv())
      withCallingHandlers(code, warning = function(w) {
        n <- sum(left[[key(w)]])
        if (n > 0L) {
          left[[key(w)]] <- n - 1L
          invokeRestart("muffleWarning")
        }
      })
    }
  )
}

# Where the cut line goes for the cuts from `lower` (inclusive) to `upper`:
# midway between them, at the lower end when there is no upper one, and when
# there is no lower end (every leaf its own cluster), midway between the
# highest leaf and `upper`. NA, and no line, where none of that is a number.
line_height_for <- function(leaf_heights, lower, upper) {
  if (is.na(lower) || is.na(upper)) return(NA_real_)
  if (upper == Inf) return(lower)
  if (lower == -Inf) {
    leaves <- leaf_heights[is.finite(leaf_heights) & leaf_heights < upper]
    if (length(leaves) == 0L) return(NA_real_)
    lower <- max(leaves)
  }
  (lower + upper) / 2
}

# The segments and the leaves, as data frames, and for a cut (a height as a
# double, or a number of clusters as an integer) the cluster of each, with
# `ends`, the cut heights that give those clusters (NA for a k that no cut
# gives).
tree_layout <- function(tree, type, center, horiz, call, cut = NULL) {
  parts <- walk_tree(.Call("Quillfen_tree_segments", tree, type == "triangle", center,
                           horiz, cut, PACKAGE = "Quillfen"), call)
  seg <- parts[[1L]]
  leaves <- parts[[2L]]
  if (!is.list(tree) && isTRUE(attr(tree, "leaf"))) {
    # plot() draws a short edge above a tree of one leaf, a sixteenth of a unit.
    top <- leaves[[if (horiz) 1L else 2L]] + 0.0625
    edge <- list(leaves[[1L]], leaves[[2L]], if (horiz) top else leaves[[1L]],
                 if (horiz) leaves[[2L]] else top, 1L, 1L)
    seg <- edge[seq_along(seg)]
  }
  names(seg) <- c("x", "y", "xend", "yend", "node", "cluster")[seq_along(seg)]
  names(leaves) <- c("x", "y", "label", "node", "cluster")[seq_along(leaves)]
  list(segments = new_data_frame(seg), leaves = new_data_frame(leaves),
       top = top_height(tree), n = length(leaves[[1L]]), center = center,
       ends = parts[[3L]])
}

new_data_frame <- function(columns) {
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1L]])))
}

# The height of the plot: the root's, plus the root edge that plot() draws for
# a tree of one leaf.
top_height <- function(tree) {
  h <- attr(tree, "height")
  if (!is.numeric(h) || length(h) != 1L) h <- 0
  if (!is.list(tree)) h <- h + 0.0625
  h
}

# The frame that plot() of a dendrogram sets up, then one segments() call and
# one text() call. Errors and warnings that base graphics raises (a colour R
# does not know, a line width that is not a number) are given with the user's
# call; others, from evaluating the caller's own arguments, keep theirs.
draw_layout <- function(layout, horiz, col, lty, lwd, labels, label_cex, label_col,
                        user_call, ...) {
  withCallingHandlers(
    draw_frame(layout, horiz, col, lty, lwd, labels, label_cex, label_col, ...),
    error = function(e) {
      if (is_graphics_call(conditionCall(e))) {
        rethrow(e, user_call)
      }
    },
    warning = function(w) {
      if (is_graphics_call(conditionCall(w))) {
        w$call <- user_call
        warning(w)
        invokeRestart("muffleWarning")
      }
    }
  )
}

# Recycled, no colours would draw nothing at all.
# TRUE, FALSE, or NA for "when they can be read".
check_labels_flag <- function(labels, call) {
  if (!is.logical(labels) || length(labels) != 1L) {
    abort(sprintf("`labels` must be TRUE, FALSE or NA, not %s.", describe(labels)), call)
  }
}

check_colours <- function(x, arg, call) {
  if (length(x) == 0L) {
    abort(sprintf("`%s` must hold at least one colour.", arg), call)
  }
}

# Label sizes scale the labels' offset from the leaves before text() sees them,
# so they are checked here rather than left to base graphics. The sizes text()
# takes are taken, numbers and logical values of any class but a factor
# (draw_frame() reads them without their class), but for none at all. The
# length is the data's own, which draw_frame() recycles, not a method's.
check_sizes <- function(x, arg, call) {
  if (!typeof(x) %in% c("double", "integer", "logical") || is.factor(x)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, describe(x)), call)
  }
  if (length(unclass(x)) == 0L) {
    abort(sprintf("`%s` must hold at least one size.", arg), call)
  }
}

# Whether `call` calls a function of base graphics, by name or as
# graphics::name.
is_graphics_call <- function(call) {
  if (!is.call(call)) return(FALSE)
  fun <- call[[1L]]
  if (is.call(fun) && length(fun) == 3L &&
      (identical(fun[[1L]], quote(`::`)) || identical(fun[[1L]], quote(`:::`)))) {
    return(identical(as.character(fun[[2L]]), "graphics"))
  }
  is.symbol(fun) && exists(as.character(fun), envir = asNamespace("graphics"),
                           inherits = FALSE)
}

# The legend of `n` clusters in rows across the plot region: how many columns
# fit its width, and the share of its height that the rows take, at most half.
key_band <- function(n) {
  region <- graphics::par("pin")
  char <- graphics::par("cin") * graphics::par("cex")
  columns <- max(1L, min(n, floor(region[[1L]] / ((4 + nchar(n)) * char[[1L]]))))
  rows <- ceiling(n / columns) + 1.5  # the title, and room below
  list(columns = columns, fraction = min(rows * char[[2L]] / region[[2L]], 0.5))
}

draw_frame <- function(layout, horiz, col, lty, lwd, labels, label_cex, label_col,
                       cluster_key = NULL, xlab = "", ylab = "", xlim = NULL, ylim = NULL,
                       frame.plot = FALSE, axes = TRUE, ...) {
  leaf_axis <- c(0.5, max(layout$n, 1L) + 0.5) + if (layout$center) c(-0.5, 0.5) else 0
  height_axis <- c(0, layout$top)
  user_ylim <- !is.null(ylim)
  user_heights <- !is.null(if (horiz) xlim else ylim)
  user_leaves <- if (horiz) ylim else xlim
  if (is.null(user_leaves)) user_leaves <- leaf_axis
  labels <- labels && layout$n != 0L
  if (is.na(labels)) labels <- labels_readable(layout$n, user_leaves, horiz, label_cex)
  if (labels && !user_heights) {
    height_axis[[1L]] <- -label_room(layout$leaves$label, horiz, label_cex, layout$top)
  }
  if (horiz) {
    if (is.null(xlim)) xlim <- rev(height_axis)
    if (is.null(ylim)) ylim <- leaf_axis
  } else {
    if (is.null(xlim)) xlim <- leaf_axis
    if (is.null(ylim)) ylim <- height_axis
  }
  if (!is.null(cluster_key)) {
    key <- key_band(length(cluster_key$col))
    # The band above the tree, where nothing else is drawn.
    if (!user_ylim) ylim[[2L]] <- ylim[[1L]] + diff(ylim) / (1 - key$fraction)
  }
  grDevices::dev.hold()
  on.exit(grDevices::dev.flush())
  graphics::plot(0, xlim = xlim, ylim = ylim, type = "n", xlab = xlab, ylab = ylab,
                 xaxt = "n", yaxt = "n", frame.plot = frame.plot, axes = axes, ...)
  if (axes) {
    # The heights from 0 up: the room below 0 is the labels'.
    side <- if (horiz) 1L else 2L
    ticks <- graphics::axTicks(side)
    graphics::axis(side, at = ticks[ticks >= 0 | user_heights])
  }
  seg <- layout$segments
  graphics::segments(seg$x, seg$y, seg$xend, seg$yend, col = col, lty = lty, lwd = lwd)
  if (labels) draw_labels(layout$leaves, horiz, label_cex, label_col)
  if (!is.null(cluster_key)) {
    graphics::legend("top", legend = seq_along(cluster_key$col), fill = cluster_key$col,
                     ncol = key$columns, bty = "n", title = "cluster", xpd = TRUE)
  }
  invisible()
}

# Whether labels of size `label_cex` can be read at `n` leaves over the leaf
# axis `leaf_range` (user units) of the device's plot region: neighbours at
# least two thirds of a label's height apart. A message says when they are
# left out.
labels_readable <- function(n, leaf_range, horiz, label_cex) {
  region <- graphics::par("pin")[[if (horiz) 2L else 1L]]
  apart <- region / abs(diff(leaf_range))
  tall <- graphics::strheight("M", units = "inches") * min(unclass(label_cex))
  if (apart >= 2 / 3 * tall) return(TRUE)
  message(sprintf(paste0("The %d labels are not drawn: %.2g in. apart, they could not be ",
                         "read, which needs %.2g in. here. `labels = TRUE` draws them."),
                  n, apart, 2 / 3 * tall))
  FALSE
}

# How far the height axis reaches past the leaves, in heights, for the
# longest label and its offset: at most half of the plot region.
label_room <- function(labels, horiz, label_cex, top) {
  cex <- rep_len(unclass(label_cex), length(labels))
  labels[is.na(labels)] <- ""
  long <- max(graphics::strwidth(labels, units = "inches") * cex) +
    0.75 * graphics::strheight("x", units = "inches") * max(cex)
  region <- graphics::par("pin")[[if (horiz) 1L else 2L]]
  share <- min(long / region, 0.5)
  (if (top > 0) top else 1) * share / (1 - share)
}

draw_labels <- function(leaves, horiz, label_cex, label_col) {
  # Recycled over the leaves here, as text() would, for the labels' offsets
  # too, and read as the plain numbers text() reads.
  label_cex <- rep_len(unclass(label_cex), nrow(leaves))
  if (horiz) {
    shift <- 0.75 * graphics::strwidth("w") * label_cex
    graphics::text(leaves$x + shift, leaves$y, leaves$label, xpd = TRUE, srt = 0,
                   adj = c(0, 0.5), cex = label_cex, col = label_col)
  } else {
    shift <- 0.75 * graphics::strheight("x") * label_cex
    graphics::text(leaves$x, leaves$y - shift, leaves$label, xpd = TRUE, srt = 90,
                   adj = 1, cex = label_cex, col = label_col)
  }
}
