#' Cluster membership of every leaf
#'
#' `leaf_clusters()` gives the cluster of each leaf for a cut at height `h`,
#' or for the cut that gives `k` clusters. Use it as [stats::cutree()] is
#' used. The result has `cutree()`'s shape. On a tree from an hclust, it is
#' `cutree()`'s answer but for a few cases, listed below.
#'
#' A node whose height is at or below the cut is one cluster, as in
#' [count_clusters()]. Clusters are numbered by first appearance in the order
#' of the leaves. The leaves come in observation order when they hold the
#' observation numbers 1..n, as the leaves of [stats::as.dendrogram()] of an
#' hclust do. Leaves that hold any other values come in tree order, without a
#' warning.
#'
#' The arguments come in `cutree()`'s order, `k` second and `h` third. A call
#' that works with `cutree()` therefore gives `cutree()`'s answer:
#' `leaf_clusters(hc, 3)` gives 3 clusters, and `leaf_clusters(hc, h = 3)`
#' cuts at height 3. [cut_lower()] and [plot_cut()] follow no such model, and
#' take the cut only by name.
#'
#' Several heights are answered from one walk. The walk reads the heights
#' that the lowest of them needs, as [count_clusters()] does for one height.
#' Each column is what the call with that height alone gives.
#'
#' @section Where it differs from `cutree()`:
#' For a tree made from an hclust with increasing heights, the result is the
#' one `cutree(hc, h = h)` or `cutree(hc, k = k)` gives, with the exceptions
#' below. In each, `leaf_clusters()` keeps to its rule that a node at or
#' below the cut is one cluster.
#' * Tied heights can make some numbers of clusters impossible for any cut.
#'   `cutree()` then splits the tie by merge order. `leaf_clusters()` stops
#'   with an error that names the nearest possible `k` on each side (see
#'   [cut_heights_for()]).
#' * At `h = Inf`, `leaf_clusters()` gives one cluster, as
#'   [count_clusters()] does. `cutree()` gives every leaf a cluster of its
#'   own.
#' * The centroid and median methods can give heights that fall from a node
#'   to its parent. On such trees, `cutree(hc, k = k)` undoes the last
#'   `k - 1` merges, which may give a partition that no cut height gives.
#'   `leaf_clusters()` gives the clusters of a cut.
#' * Leaves whose labels are not strings leave the result unnamed. Such
#'   labels come from an hclust whose labels are numbers, a factor, dates or
#'   any other kind of value. `cutree()` names the result by these labels.
#'   `leaf_clusters()` does not: a tree's numeric labels may be the
#'   observation numbers that an hclust without labels gives its leaves, and
#'   `cutree()` does not name those.
#'
#' @section Malformed trees:
#' A node without a height warns once in a call with several heights, not
#' once for each height.
#'
#' A list that carries `leaf = TRUE` is walked into, as [leaf_labels()] walks
#' into it. No stats function makes such a list. Each leaf below it has a
#' cluster, and those leaves may fall in several clusters. [count_clusters()]
#' and [cut_lower()] take such a list as one leaf, and so count it as one
#' cluster.
#'
#' @inheritParams count_leaves
#' @param k Numbers of clusters: whole numbers from 1 to the number of leaves.
#'   Give `k` or `h`, not both.
#' @param h Cut heights: a numeric vector without missing values.
#' @return For one value, an integer vector of cluster numbers. It is named by
#'   the leaf labels when every leaf has a single string label. For several
#'   values, an integer matrix with one column per value, named by the values.
#' @seealso [cut_heights_for()] for the heights that give `k` clusters.
#' @export
#' @examples
#' hc <- hclust(dist(USArrests), "average")
#' d <- as.dendrogram(hc)
#' table(leaf_clusters(d, h = 50))
#' identical(leaf_clusters(d, 4), cutree(hc, 4))
leaf_clusters <- function(dend, k = NULL, h = NULL) {
  call <- sys.call()
  cut <- check_cut(h, k, call)
  tree <- as_tree(dend, call)
  clusters_of(tree, cut, call)
}

#' Cut heights that give k clusters
#'
#' `cut_heights_for()` gives, for each `k`, the interval of cut heights at
#' which the tree falls into exactly `k` clusters. Use it to choose a cut
#' height for a number of clusters, or to see which numbers no cut gives.
#'
#' A cut `h` with `lower <= h < upper` gives `k` clusters. For the cuts below
#' every height, `lower` is `-Inf`: there each leaf is a cluster of its own.
#' The fewest clusters are those of the cuts at or above the top. For them,
#' `upper` is `Inf`, and every cut `h >= lower` gives them, `Inf` included.
#' On a tree whose root is at `Inf`, `k = 1` gives `lower = upper = Inf`: only
#' the cut at `Inf` gives one cluster. When no cut gives `k` clusters, both
#' ends are `NA`. Tied heights, or a `k` above the number of leaves, make
#' such a `k`.
#'
#' Clusters are counted as [leaf_clusters()] forms them, by the leaves they
#' hold.
#'
#' @section Malformed trees:
#' An empty list holds no leaf. It is no cluster here, although
#' [count_clusters()] counts it as one. A list that carries `leaf = TRUE` is
#' walked into, so each leaf below it counts. [count_clusters()] takes such a
#' list as one leaf.
#'
#' @inheritParams count_leaves
#' @param k Numbers of clusters: positive whole numbers.
#' @return A data frame with columns `k`, `lower` and `upper`, one row per
#'   element of `k`.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests), "average"))
#' cut_heights_for(d, 1:5)
cut_heights_for <- function(dend, k) {
  call <- sys.call()
  k <- check_k(k, call)
  tree <- as_tree(dend, call)
  ends <- cut_ends(tree, k, call)
  data.frame(k = k, lower = ends[, 1L], upper = ends[, 2L])
}

# For each count in `k` (checked), the cut heights that give it, a row each:
# from the first column (included) up to the second.
cut_ends <- function(tree, k, call) {
  walk_tree(.Call("Quillfen_cut_heights_for", tree, k, PACKAGE = "Quillfen"), call)
}

# The clusters of the cut `cut` (from check_cut()), with the error that a k no
# cut gives calls for.
clusters_of <- function(tree, cut, call, tree_order = FALSE) {
  out <- walk_tree(.Call("Quillfen_leaf_clusters", tree, cut$values, cut$by_k, cut$names,
                         tree_order, PACKAGE = "Quillfen"), call)
  if (!is.null(out[[2L]])) abort_impossible_k(out[[2L]], call)
  out[[1L]]
}

# The error for a k that no cut gives. `failure` is that k, the nearest
# possible counts below and above it (0 for none), and the number of leaves
# the walk found.
abort_impossible_k <- function(failure, call) {
  k <- failure[[1L]]
  below <- failure[[2L]]
  above <- failure[[3L]]
  n <- failure[[4L]]
  if (below == 0L && above == 0L) {
    msg <- if (n == 0L) {
      "`k` must be between 1 and the number of leaves, and `dend` has no leaves."
    } else {
      sprintf("`k` must be between 1 and %d, the number of leaves, not %d.", n, k)
    }
    abort(msg, call)
  }
  sides <- c(if (below != 0L) sprintf("%d below", below),
             if (above != 0L) sprintf("%d above", above))
  msg <- sprintf(
    paste0("No cut height gives %d clusters: one height joins more than one pair of clusters ",
           "at once (tied heights, or heights that fall, or are missing, from a node to its ",
           "parent).\nThe nearest possible `k`: %s."),
    k, paste(sides, collapse = " and ")
  )
  abort(msg, call, class = "quillfen_impossible_k")
}

# Exactly one of `h` and `k`, checked, as what the membership routine takes.
check_cut <- function(h, k, call) {
  if (is.null(h) == is.null(k)) {
    abort("Give either `h` or `k`, not both or neither.", call)
  }
  if (!is.null(h)) {
    check_heights(h, "h", call)
    if (length(h) == 0L) {
      abort("`h` must hold at least one height.", call)
    }
    if (anyNA(h)) abort("`h` must not contain missing values.", call)
    return(list(values = as.double(h), by_k = FALSE, names = as.character(h)))
  }
  k <- check_k(k, call)
  list(values = k, by_k = TRUE, names = as.character(k))
}

check_k <- function(k, call) {
  if (missing(k)) abort("`k` is missing, with no default.", call)
  if (is.numeric(k) && !is.object(k) && length(k) == 0L) {
    abort("`k` must hold at least one number of clusters.", call)
  }
  if (!is.numeric(k) || is.object(k)) {
    if (is.logical(k) && length(k) != 0L && all(is.na(k))) {
      abort("`k` must not contain missing values.", call)
    }
    abort(sprintf("`k` must be a numeric vector of whole numbers, not %s.", describe(k)), call)
  }
  if (anyNA(k)) {
    abort("`k` must not contain missing values.", call)
  }
  if (any(k != trunc(k)) || any(k < 1) || any(k > .Machine$integer.max)) {
    bad <- k[k != trunc(k) | k < 1 | k > .Machine$integer.max][[1L]]
    msg <- if (bad > .Machine$integer.max) {
      sprintf("`k` must be at most %d, the largest integer R has, not %s.",
              .Machine$integer.max, format(bad))
    } else {
      sprintf("`k` must hold whole numbers of at least 1, not %s.", format(bad))
    }
    abort(msg, call)
  }
  as.integer(k)
}

check_type <- function(type, call) {
  types <- c("rectangle", "triangle")
  if (identical(type, types)) return(types[[1L]])
  if (!is.character(type) || length(type) != 1L || is.na(type)) {
    abort(sprintf("`type` must be \"rectangle\" or \"triangle\", not %s.", describe(type)),
          call)
  }
  match <- pmatch(type, types)
  if (is.na(match)) {
    abort(sprintf("`type` must be \"rectangle\" or \"triangle\", not \"%s\".", type), call)
  }
  types[[match]]
}
