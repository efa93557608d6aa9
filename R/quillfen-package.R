#' Quillfen: fast queries on dendrograms of any depth
#'
#' Quillfen answers the common questions about R dendrograms in compiled
#' code. A dendrogram is an object of class `"dendrogram"`, as
#' [stats::as.dendrogram()] makes it.
#'
#' * [node_is_list()] and [node_is_leaf()] test single nodes.
#' * [count_leaves()] counts the leaves. [leaf_labels()] lists their labels
#'   in tree order.
#' * [node_heights()] collects the heights of leaves, inner nodes or both.
#' * [count_clusters()] tells how many clusters a cut at each height gives.
#'   [cut_heights_for()] tells which cut heights give `k` clusters.
#' * [leaf_clusters()] gives the cluster of every leaf, as [stats::cutree()]
#'   does.
#' * [cut_lower()] returns the sub-trees at or below a cut. [cut_upper()]
#'   returns the tree above it.
#' * [tree_segments()] computes the segments of a drawn tree. [plot_tree()]
#'   draws it, and [plot_cut()] draws it with its clusters coloured.
#' * [as_dendrogram_fast()] converts an `"hclust"` to its dendrogram in
#'   linear time. [as_hclust_fast()] converts back.
#' * [reverse_tree()], [reorder_tree()] and [cophenetic_dist()] give what
#'   [rev()], [reorder()] and [cophenetic()] give for a dendrogram.
#' * [subtree_of()] finds the smallest sub-tree holding given leaves.
#'   [prune_leaves()] removes leaves.
#'
#' Every query takes a `"dendrogram"` or an `"hclust"`, or a tree that
#' [stats::as.hclust()] converts to one. It converts an hclust first. It
#' stops with an error on anything else. A tree that is a single leaf, taken
#' out of a larger tree, is a tree with one leaf.
#'
#' The walks keep their own stack instead of recursing. Trees as deep as they
#' are wide, as single linkage gives on ordered data, are therefore answered.
#' Base R's recursive functions, such as [cut()], stop on them with "C stack
#' usage too close to the limit". No function changes the tree it is given.
#' Where an answer differs from base R's, the function's help page says where
#' and why. A page's section "Malformed trees", at its end, gives the
#' function's behaviour on malformed trees.
#'
#' @keywords internal
#' @useDynLib Quillfen
#' @importFrom Rcpp evalCpp
"_PACKAGE"
