#' The tree above a cut
#'
#' `cut_upper()` cuts the tree at height `h` and returns the part above the
#' cut. Use it to draw or study the top of a big tree, each cluster shown as
#' one leaf. It gives the `$upper` part of [cut()] for dendrograms, at any
#' depth.
#'
#' With `k` in place of `h`, the cut is the one that gives `k` clusters. Its
#' height is the one [cut_heights_for()] gives.
#'
#' A node at or below the cut becomes a leaf when its parent is above the
#' cut. These leaves are labelled `"Branch 1"`, `"Branch 2"`, ..., left to
#' right. Each holds its number, has `"members"` 1, and keeps its former
#' `"members"` as `"x.member"`. The nodes above the cut keep their former
#' `"members"` as `"x.member"` too. Their `"members"` counts their branches.
#' [plot_tree()] draws the result as `plot()` does.
#'
#' @section Where it differs from `cut()`:
#' The result is `identical()` to `cut(dend, h = h)$upper`. `cut_upper()`
#' differs only in its walk: it keeps its own stack, so it answers at depths
#' where `cut()` runs out of C stack. It also takes `k` in place of `h`.
#'
#' @section Malformed trees:
#' A node below the root without a known `"height"` is an error, as it is
#' for `cut()`.
#'
#' @inheritParams count_leaves
#' @param h A single cut height; not `NA`.
#' @param k In place of `h`, the number of clusters the cut gives.
#' @return A `"dendrogram"`: the tree above the cut.
#' @export
#' @examples
#' d <- as.dendrogram(hclust(dist(USArrests)))
#' top <- cut_upper(d, 100)
#' plot_tree(top)
#' identical(top, cut(d, h = 100)$upper)
cut_upper <- function(dend, h, k) {
  call <- sys.call()
  by_k <- !missing(k)
  if (by_k) {
    if (!missing(h)) abort("Give one of `h` and `k`.", call)
    if (!is.numeric(k) || length(k) != 1L || is.na(k)) {
      abort(sprintf("`k` must be a single number, not %s.", describe(k)), call)
    }
    k <- check_k(k, call)
  } else {
    check_heights(h, "h", call, single = TRUE)
    if (is.na(h)) {
      abort(sprintf("`h` must be a known height, not %s.", if (is.nan(h)) "NaN" else "NA"),
            call)
    }
  }
  tree <- as_tree(dend, call)
  if (by_k) {
    h <- cut_ends(tree, k, call)[[1L]]
    if (is.na(h)) abort(sprintf("No cut of `dend` gives %s clusters.", format(k)), call)
  }
  if (is_leaf_tree(tree)) return(tree)
  run_tree_routine(.Call("Quillfen_cut_upper", tree, as.double(h), PACKAGE = "Quillfen"),
                   call)
}
