#' Convert an hclust to a dendrogram, fast
#'
#' `as_dendrogram_fast()` builds the dendrogram of an hclust, the same tree
#' that [stats::as.dendrogram()] builds. Use it in place of `as.dendrogram()`
#' on large or deep trees. It takes one pass over the merges, without
#' recursion, in time linear in the number of leaves.
#'
#' The result is `identical()` to `as.dendrogram(hc)`: the same nesting,
#' child order and attributes. Each leaf's label is `hc$labels[j]`, as stats
#' gives it. A factor's leaves therefore carry factors of one level, and a
#' named vector's leaves carry their names.
#'
#' Some hclust objects are handed to [stats::as.dendrogram()]:
#' * labels of a class other than factor (dates, say), since their `[`
#'   method may do more;
#' * heights that have names, since stats copies the names into the tree;
#' * a merge matrix with column names, for the same reason;
#' * an integer `hang` of 0 or more with integer heights, since stats hangs
#'   the leaves by it in integer arithmetic.
#'
#' Those conversions take the time of stats, quadratic in the depth of the
#' tree. So does every function here that converts such an hclust to walk it:
#' [leaf_clusters()], [cut_lower()], [tree_segments()] and the drawing. The
#' leaf count, labels, heights and cluster count are answered from the merge
#' matrix without the conversion.
#'
#' @section Where it differs from `as.dendrogram()`:
#' `stats::as.dendrogram()` takes time quadratic in the depth of the tree.
#' `as_dendrogram_fast()` takes time linear in the number of leaves.
#'
#' `stats::as.dendrogram()` also takes more. `hang` must be a number here,
#' where stats also takes `TRUE`. `hc` must pass the checks that every
#' function here makes of an hclust: numeric heights, one per merge, and
#' labels, if any, one per observation. Stats builds a tree from some hclust
#' objects that fail them, such as logical heights or too few labels.
#'
#' @param hc An object of class `"hclust"`.
#' @param hang As in [stats::as.dendrogram()]: the fraction of the plot
#'   height by which labels hang below the rest of the plot. Negative values
#'   put every leaf at height 0.
#' @return An object of class `"dendrogram"`.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests))
#' d <- as_dendrogram_fast(hc)
#' identical(d, as.dendrogram(hc))
as_dendrogram_fast <- function(hc, hang = -1) {
  call <- sys.call()
  if (!missing(hc)) hc <- converted_hclust(hc)
  check_hclust(hc, "hc", call)
  if (!is.numeric(hang) || length(hang) != 1L || is.na(hang)) {
    abort(sprintf("`hang` must be a single number, not %s.", describe(hang)), call)
  }
  hclust_dendrogram(hc, hang, call)
}

# The dendrogram of an hclust that check_hclust() has passed, for the user's
# `call`.
hclust_dendrogram <- function(hc, hang = -1, call) {
  merge <- hc$merge
  labels <- hc$labels
  # stats copies into the tree what `[` keeps of labels of a class other than
  # factor, which may be more than an element; it keeps the names of the
  # heights in the nodes', names the leaves and children by the merge's column
  # names, and hangs the leaves of integer heights by an integer `hang` in R's
  # integer arithmetic (NA on overflow). Those trees are left to stats.
  if ((is.object(labels) && !is.factor(labels)) || !is.null(names(hc$height)) ||
      !is.null(colnames(merge)) ||
      (is.integer(hang) && hang >= 0L && is.integer(hc$height))) {
    return(stats::as.dendrogram(hc, hang = hang))
  }
  if (is.null(labels)) {
    labels <- seq_len(nrow(merge) + 1L)
  } else if (!is.character(labels) || !is.null(attributes(labels))) {
    labels <- if (is.atomic(labels) && is.null(attributes(labels))) {
      as.list(labels)
    } else {
      leaf_label_values(labels, seq_along(labels))
    }
  }
  with_user_call(.Call("Quillfen_as_dendrogram", `storage.mode<-`(merge, "integer"),
                       hc$height, labels, as.double(hang), is.double(merge),
                       PACKAGE = "Quillfen"), call)
}

# The labels that stats gives the leaves of observations `obs`: labels[j] for
# each, with what `[` keeps of the labels' attributes (a factor's levels and
# class, a name).
leaf_label_values <- function(labels, obs) lapply(obs, function(j) labels[j])

# Answers for an hclust read from its merge matrix, without building its
# dendrogram. Each is identical() to the same query on as_dendrogram_fast(hc)
# (leaves at height 0). `hc` must already have been checked as a valid hclust;
# the compiled code checks again only what it indexes with.

hclust_merge <- function(hc) {
  merge <- hc$merge
  if (!is.integer(merge)) storage.mode(merge) <- "integer"
  merge
}

hclust_count_leaves <- function(hc) nrow(hc$merge) + 1L

# The observation numbers of the leaves, in tree order.
hclust_leaf_order <- function(hc) {
  .Call("Quillfen_hclust_leaf_order", hclust_merge(hc), PACKAGE = "Quillfen")
}

# As the label query gives them on the dendrogram: an error when the hclust
# has no character labels, whose leaves then carry integer labels.
hclust_labels <- function(hc) {
  .Call("Quillfen_hclust_labels", hclust_merge(hc), hc$labels, PACKAGE = "Quillfen")
}

# The labels as strings, in tree order, as labels() gives them on the
# dendrogram: observation numbers when the hclust has none.
hclust_label_strings <- function(hc, call = sys.call(-1)) {
  if (is.character(hc$labels)) {
    return(.Call("Quillfen_hclust_label_strings", hclust_merge(hc), hc$labels,
                 PACKAGE = "Quillfen"))
  }
  order <- hclust_leaf_order(hc)
  labels <- hc$labels
  if (is.null(labels)) return(as.character(order))
  if (is.list(labels) || (is.object(labels) && !is.factor(labels))) {
    # The dendrogram's leaves hold labels[j], whose text is that of its value
    # (a Date's day number), not of its class's as.character() method, and a
    # list's element must hold one value. Atomic labels give their values
    # with one subset.
    in_order <- labels[order]
    if (is.atomic(in_order) && !is.factor(in_order) && length(in_order) == length(order)) {
      return(as.character(unclass(in_order)))
    }
    return(label_text(leaf_label_values(labels, order), call))
  }
  as.character(labels)[order]
}

hclust_heights <- function(hc, leaves = TRUE, inner = TRUE) {
  .Call("Quillfen_hclust_heights", hclust_merge(hc), hc$height, leaves, inner,
        PACKAGE = "Quillfen")
}

hclust_count_clusters <- function(hc, h) {
  .Call("Quillfen_hclust_count_clusters", hclust_merge(hc), hc$height, as.double(h),
        PACKAGE = "Quillfen")
}
