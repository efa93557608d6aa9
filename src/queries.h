// The queries that the routines call, one source each, and what they share.
#ifndef QUILLFEN_QUERIES_H
#define QUILLFEN_QUERIES_H

#include <climits>  // for INT_MAX
#include <cstdint>
#include <vector>

#include "buffers.h"
#include "convert.h"
#include "nodes.h"
#include "r_calls.h"
#include "walkers.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// The queries, one source each.

// The steps of a query that counts the nodes its rule takes as leaves: the
// leaf count (lists first) and the clusters of a cut (leaves first). A query
// adds its rule to them.
struct counting_steps : query_defaults {
  using part = int64_t;
  int count = 0;
  int64_t taken = 0;  // what the walkers took, against R's bound

  void leaf(SEXP, SEXP) {
    if (count == INT_MAX) count_too_large();
    ++count;
  }
  bool fast_leaf(SEXP, SEXP, part& out) {
    if (!within_count(taken)) return false;
    ++out;
    return true;
  }
  void splice(part& n) {
    if (n > INT_MAX - count) count_too_large();
    count += static_cast<int>(n);
  }
};

// The plan of the interleaved walkers of a lists-first walk on `dend`: how
// many sub-trees they take, and how many walkers take them; none when one
// walk takes the whole tree. For the tests of the walkers.
subtree_plan walker_plan(SEXP dend);

int Rcpp_count_leaves(SEXP dend);
// The labels as the leaves hold them; the routine drops their encoding marks.
SEXP Rcpp_labels_dendrogram(SEXP dend, object_pool& pool);
// The labels as R holds them, for leaf_labels(): a character vector when every
// label is one string, else a list of the "label" values (NULL for none).
SEXP leaf_label_values(SEXP dend, object_pool& pool);
SEXP Rcpp_get_dend_heights(SEXP dend, bool include_leaves, bool include_inner_nodes,
                           object_pool& pool);
int Rcpp_k_per_height(SEXP dend, double cut_height, object_pool& pool);
std::vector<int> Rcpp_k_per_heights(SEXP dend, SEXP cut_heights, object_pool& pool);
growable<SEXP> Rcpp_cut_lower(SEXP dend, double cut_height, object_pool& pool);
SEXP subtree_list(const growable<SEXP>& subtrees, bool set_dendrogram_class);

// ---------------------------------------------------------------------------
// hclust objects: the converter and the answers read from the merge matrix.

// A merge matrix that check_merge() has accepted: n_merges rows, each entry an
// observation (-j) or an earlier row (i), every one merged exactly once.
struct merge_matrix {
  const int* left;
  const int* right;
  int n_merges;
  int n_leaves() const { return n_merges + 1; }
};

merge_matrix check_merge(SEXP merge);
// Whether `merge` is an integer merge matrix that check_merge() accepts.
bool is_merge_matrix(SEXP merge);

// The merge heights of an hclust, checked to be one number per merge, read as
// the walks read a node's height: an integer NA is R's double NA.
class merge_heights {
 public:
  merge_heights(SEXP height, const merge_matrix& m);
  double operator[](int k) const {
    if (real_ != nullptr) return real_[k];
    return integer_[k] == NA_INTEGER ? NA_REAL : integer_[k];
  }

 private:
  const double* real_ = nullptr;
  const int* integer_ = nullptr;
};

SEXP hclust_to_dendrogram(SEXP merge, SEXP height, SEXP labels, double hang,
                          bool double_leaves);
// The observation numbers of the leaves in tree order, into `order`.
void hclust_leaf_order(const merge_matrix& m, int* order);
// The very strings of `labels` in tree order; `plain`, unless nullptr, says
// whether all are strings without an encoding mark, and none is NA.
SEXP hclust_labels(const merge_matrix& m, SEXP labels, bool* plain);
SEXP hclust_heights(const merge_matrix& m, SEXP height, bool include_leaves,
                    bool include_inner_nodes);
SEXP hclust_count_clusters(const merge_matrix& m, SEXP height, SEXP cut_heights);

// ---------------------------------------------------------------------------
// Cluster membership and the drawn tree, one source each.

// The clusters of the leaves for a list of cuts; when `failed`, no cut gives
// `bad_k` clusters (out of 1..leaves when below and above are both 0, else the
// nearest counts that a cut gives on either side, 0 for none).
struct membership {
  SEXP clusters = R_NilValue;
  int leaves = 0;
  bool failed = false;
  int bad_k = 0, below = 0, above = 0;
};

// A tree is a list, or a leaf on its own (a tree of one leaf); anything else
// is an error.
inline void check_tree_root(SEXP dend) {
  if (!is_list(dend) && !is_leaf(dend)) {
    not_compatible("a dendrogram must be a list or a leaf");
  }
}

membership leaf_clusters(SEXP dend, SEXP values, bool by_k, SEXP column_names,
                         bool tree_order, object_pool& pool);
SEXP cut_heights_for(SEXP dend, SEXP ks);
SEXP tree_segments(SEXP dend, bool triangle, bool center, bool horiz, SEXP cut,
                   object_pool& pool);

}  // namespace quillfen

#endif
