// The routines that make new trees from a tree (transform.cpp), the
// cophenetic distances (cophenetic.cpp) and the conversion to an hclust
// (as_hclust.cpp). The R callers check the arguments; the routines check the
// tree as they lay it out, and end the call with tree_error() for a tree
// they cannot take.
#ifndef QUILLFEN_TRANSFORM_H
#define QUILLFEN_TRANSFORM_H

#include "tree_plan.h"

namespace quillfen {

// rev(): every node's children in the opposite order, midpoints recomputed.
SEXP reverse_tree(SEXP root);

// How reorder_tree() combines the children's values: base R's own sum(),
// mean(), min() or max(), computed here, or any other function, called.
enum agglo_kind { agglo_call = 0, agglo_sum, agglo_mean, agglo_min, agglo_max };

// reorder(): the children of every node sorted by their values, each node's
// "value" set. `wts` is a double or integer vector.
SEXP reorder_tree(SEXP root, SEXP wts, int agglo, SEXP agglo_fun);

// cut(root, h)$upper.
SEXP cut_upper(SEXP root, double h);

// The tree without the leaves that `drop` (a logical, one per leaf in tree
// order, as leaf_labels() reads them) marks; at least one leaf is kept.
SEXP prune_leaves(SEXP root, SEXP drop);

// The smallest sub-tree holding leaves `first` to `last` (0-based, in tree
// order, of `n_leaves` that leaf_labels() read), a "dendrogram"; the root
// itself when it is that sub-tree.
SEXP subtree_of(SEXP root, R_xlen_t first, R_xlen_t last, R_xlen_t n_leaves);

// cophenetic(): the "dist" of the heights at which each pair of leaves meets.
SEXP cophenetic_dist(SEXP root, object_pool& pool);

// as.hclust(): the list of the hclust's parts merge, height, order and
// labels.
SEXP as_hclust_parts(SEXP root);

}  // namespace quillfen

#endif  // QUILLFEN_TRANSFORM_H
