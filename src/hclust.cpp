// Questions about an hclust answered from its merge matrix, without building
// its dendrogram: each answer is the one the same query gives on the tree that
// as_dendrogram_fast() builds (leaves at height 0). Also the checks of a merge
// matrix that the converter shares.
//
// Row k of the merge matrix (1-based) joins two clusters: -j is observation j,
// a positive i is the cluster that row i made. The last row is the root; its
// children are, left to right, the two entries of the row.
#include "quillfen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace quillfen {

merge_matrix check_merge(SEXP merge) {
  if (TYPEOF(merge) != INTSXP || !Rf_isMatrix(merge) || Rf_ncols(merge) != 2) {
    not_compatible("the merge matrix must be an integer matrix of two columns");
  }
  R_xlen_t rows = Rf_nrows(merge);
  if (rows < 1 || rows > INT_MAX - 1) {
    not_compatible("the merge matrix must have between 1 and 2147483646 rows");
  }
  merge_matrix m{INTEGER(merge), INTEGER(merge) + rows, static_cast<int>(rows)};
  // Every entry names an observation or an earlier row, and nothing is merged
  // twice. With 2 * rows entries and as many observations and non-root rows,
  // that also makes every one of them merged exactly once.
  std::vector<bool> merged(static_cast<size_t>(m.n_leaves()) + m.n_merges, false);
  int n = m.n_leaves();
  for (int k = 0; k < m.n_merges; ++k) {
    for (int ref : {m.left[k], m.right[k]}) {
      size_t slot;
      if (ref < 0 && ref >= -n) {
        slot = static_cast<size_t>(-ref) - 1;
      } else if (ref > 0 && ref <= k) {
        slot = static_cast<size_t>(n) + ref - 1;
      } else {
        not_compatible(
            "invalid merge matrix: an entry names neither an observation nor an earlier "
            "row");
      }
      if (merged[slot]) not_compatible("invalid merge matrix: a cluster is merged twice");
      merged[slot] = true;
    }
  }
  return m;
}

void check_merge_heights(SEXP height, const merge_matrix& m) {
  if ((TYPEOF(height) != REALSXP && TYPEOF(height) != INTSXP) ||
      XLENGTH(height) != m.n_merges) {
    not_compatible("the merge heights must be a double or integer vector, one per merge");
  }
}

// A merge height as the walks read it: an integer NA is R's double NA.
double merge_height(SEXP height, int k) {
  if (TYPEOF(height) == REALSXP) return REAL(height)[k];
  int h = INTEGER(height)[k];
  return h == NA_INTEGER ? NA_REAL : h;
}

std::vector<int> count_members(const merge_matrix& m) {
  std::vector<int> members(m.n_merges);
  for (int k = 0; k < m.n_merges; ++k) {
    int left = m.left[k], right = m.right[k];
    members[k] =
        (left < 0 ? 1 : members[left - 1]) + (right < 0 ? 1 : members[right - 1]);
  }
  return members;
}

namespace {

// Lays the tree out in pre-order without walking it: from the root down, each
// row hands its first child the slot after its own and its second child the
// slot after the first child's sub-tree. `size(ref)` is the number of slots a
// sub-tree takes; `place(slot, k)` and `place_leaf(slot, obs)` fill them (a
// sub-tree of size 0 places nothing).
template <class Size, class Place, class PlaceLeaf>
void lay_out_preorder(const merge_matrix& m, Size size, Place place,
                      PlaceLeaf place_leaf) {
  std::vector<int64_t> start(m.n_merges);
  start[m.n_merges - 1] = 0;
  for (int k = m.n_merges - 1; k >= 0; --k) {
    int64_t next = place(start[k], k);
    for (int ref : {m.left[k], m.right[k]}) {
      if (ref < 0) {
        next = place_leaf(next, -ref);
      } else {
        start[ref - 1] = next;
        next += size(ref - 1);
      }
    }
  }
}

}  // namespace

std::vector<int> hclust_leaf_order(const merge_matrix& m) {
  std::vector<int> members = count_members(m);
  std::vector<int> order(m.n_leaves());
  lay_out_preorder(
      m, [&](int k) { return members[k]; }, [](int64_t slot, int) { return slot; },
      [&](int64_t slot, int obs) {
        order[slot] = obs;
        return slot + 1;
      });
  return order;
}

growable<SEXP> hclust_labels(const merge_matrix& m, SEXP labels) {
  // as_dendrogram_fast() gives a leaf an integer label when the hclust has
  // none (or a factor's codes), which the label walk refuses with this message.
  if (TYPEOF(labels) != STRSXP) not_compatible("expecting a string");
  if (XLENGTH(labels) != m.n_leaves()) {
    not_compatible("the labels must be a character vector, one per observation");
  }
  growable<SEXP> out;
  for (int obs : hclust_leaf_order(m)) out.push_back(STRING_ELT(labels, obs - 1));
  return out;
}

SEXP hclust_heights(const merge_matrix& m, SEXP height, bool include_leaves,
                    bool include_inner_nodes) {
  check_merge_heights(height, m);
  std::vector<int> members = count_members(m);
  int64_t total = (include_leaves ? m.n_leaves() : 0) +
                  (include_inner_nodes ? static_cast<int64_t>(m.n_merges) : 0);
  SEXP out = alloc_vector(REALSXP, static_cast<R_xlen_t>(total));
  double* heights = REAL(out);
  // Leaves sit at height 0, as as_dendrogram_fast() puts them by default.
  if (!include_inner_nodes) {
    std::fill(heights, heights + total, 0.0);
    return out;
  }
  lay_out_preorder(
      m,
      [&](int k) {
        return include_leaves ? 2 * static_cast<int64_t>(members[k]) - 1 : members[k] - 1;
      },
      [&](int64_t slot, int k) {
        heights[slot] = merge_height(height, k);
        return slot + 1;
      },
      [&](int64_t slot, int) {
        if (!include_leaves) return slot;
        heights[slot] = 0;
        return slot + 1;
      });
  return out;
}

// The count at a cut c is the number of nodes that are at or below it while
// none of their ancestors is. A row is at or below c when c >= its height (a
// NaN on either side never is); a leaf always is. So a row k counts for the
// cuts in [h(k), a(k)) and a leaf for those below a(leaf), where a() is the
// smallest height among a node's ancestors (NaN heights left out; none means
// no upper bound). With the distinct cut heights sorted, each node adds one to
// the bucket of the first cut at or above its lower bound and takes one from
// that of its upper bound; running sums over the buckets give every count.
// Non-monotone heights (centroid, median) give empty intervals, which add
// nothing.
SEXP hclust_count_clusters(const merge_matrix& m, SEXP height, SEXP cut_heights) {
  check_merge_heights(height, m);
  if (TYPEOF(cut_heights) != REALSXP) not_compatible("the cut heights must be doubles");
  if (XLENGTH(cut_heights) > INT_MAX) {
    not_compatible("too many cut heights: at most 2147483647 are supported");
  }
  int n_cuts = static_cast<int>(XLENGTH(cut_heights));
  const double* cut = REAL(cut_heights);
  std::vector<double> cuts;
  cuts.reserve(n_cuts);
  for (int i = 0; i < n_cuts; ++i) {
    if (!std::isnan(cut[i])) cuts.push_back(cut[i]);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  size_t none = cuts.size();
  auto bucket = [&](double h) -> size_t {
    if (std::isnan(h)) return none;
    return std::lower_bound(cuts.begin(), cuts.end(), h) - cuts.begin();
  };

  std::vector<int64_t> change(cuts.size() + 1, 0);
  std::vector<double> above(m.n_merges);  // a(k): NaN for the root
  above[m.n_merges - 1] = NAN;
  for (int k = m.n_merges - 1; k >= 0; --k) {
    double h = merge_height(height, k);
    size_t lower = bucket(h), upper = bucket(above[k]);
    if (lower < upper) {
      ++change[lower];
      --change[upper];
    }
    double below = std::isnan(above[k]) || above[k] > h ? h : above[k];
    for (int ref : {m.left[k], m.right[k]}) {
      if (ref > 0) {
        above[ref - 1] = below;
      } else {
        ++change[0];
        --change[bucket(below)];
      }
    }
  }

  SEXP out = alloc_vector(INTSXP, n_cuts);
  int* counts = INTEGER(out);
  std::vector<int64_t> at_cut(cuts.size());
  int64_t running = 0;
  for (size_t j = 0; j < cuts.size(); ++j) at_cut[j] = running += change[j];
  for (int i = 0; i < n_cuts; ++i) {
    counts[i] =
        std::isnan(cut[i]) ? m.n_leaves() : static_cast<int>(at_cut[bucket(cut[i])]);
  }
  return out;
}

}  // namespace quillfen
