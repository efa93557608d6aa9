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
#include <memory>

namespace quillfen {

namespace {

// Stops at the first entry that names neither an observation nor an earlier
// row, or merges a cluster a second time.
[[noreturn]] void name_merge_fault(const merge_matrix& m) {
  int n = m.n_leaves();
  std::vector<bool> merged(static_cast<size_t>(n) + m.n_merges, false);
  for (int k = 0; k < m.n_merges; ++k) {
    for (int ref : {m.left[k], m.right[k]}) {
      size_t cluster;
      if (ref < 0 && ref >= -n) {
        cluster = static_cast<size_t>(-ref) - 1;
      } else if (ref > 0 && ref <= k) {
        cluster = static_cast<size_t>(n) + ref - 1;
      } else {
        not_compatible(
            "invalid merge matrix: an entry names neither an observation nor an earlier "
            "row");
      }
      if (merged[cluster])
        not_compatible("invalid merge matrix: a cluster is merged twice");
      merged[cluster] = true;
    }
  }
  not_compatible("invalid merge matrix");
}

}  // namespace

namespace {

// Reads `merge` into `m` when it has the shape of a merge matrix; otherwise
// says why not.
const char* read_merge(SEXP merge, merge_matrix* m) {
  if (TYPEOF(merge) != INTSXP || !Rf_isMatrix(merge) || Rf_ncols(merge) != 2) {
    return "the merge matrix must be an integer matrix of two columns";
  }
  R_xlen_t rows = Rf_nrows(merge);
  if (rows < 1 || rows > INT_MAX - 1) {
    return "the merge matrix must have between 1 and 2147483646 rows";
  }
  const int* entries = INTEGER_RO(merge);
  *m = merge_matrix{entries, entries + rows, static_cast<int>(rows)};
  return nullptr;
}

// Marks the cluster that entry `ref` of row `k` (0-based) joins, in one bit
// per cluster: observation j is cluster j - 1, row i cluster n + i - 1.
// Returns non-zero when the entry names neither an observation nor an earlier
// row (it then marks cluster 0, harmlessly) or its cluster was marked before.
// Masks rather than branches or selects, since whether an entry is a leaf is
// random.
inline uint64_t mark_merged(std::vector<uint64_t>& merged, int ref, uint32_t n,
                            uint32_t k) {
  uint32_t entry = static_cast<uint32_t>(ref);
  uint32_t leaf = static_cast<uint32_t>(ref >> 31);  // all ones for a leaf
  // The offset among the observations (-ref - 1) or the earlier rows (ref - 1).
  uint32_t offset = (entry ^ leaf) - (~leaf & 1u);
  uint64_t valid = offset < ((n & leaf) | (k & ~leaf));
  uint64_t cluster = (uint64_t{n & ~leaf} + offset) & (0 - valid);
  uint64_t bit = uint64_t{1} << (cluster % 64);
  uint64_t word = merged[cluster / 64];
  merged[cluster / 64] = word | bit;
  return (word & bit) | (valid ^ 1);
}

// Whether every entry names an observation or an earlier row, and nothing is
// merged twice. With 2 * rows entries and as many observations and non-root
// rows, that also makes every one of them merged exactly once.
bool merges_each_once(const merge_matrix& m) {
  uint32_t n = static_cast<uint32_t>(m.n_leaves());
  std::vector<uint64_t> merged((size_t{n} + m.n_merges + 63) / 64, 0);
  uint64_t bad = 0;
  for (int k = 0; k < m.n_merges; ++k) {
    bad |= mark_merged(merged, m.left[k], n, static_cast<uint32_t>(k));
    bad |= mark_merged(merged, m.right[k], n, static_cast<uint32_t>(k));
  }
  return !bad;
}

}  // namespace

merge_matrix check_merge(SEXP merge) {
  merge_matrix m{};
  if (const char* fault = read_merge(merge, &m)) not_compatible(fault);
  // The first fault is found again, entry by entry, to name it.
  if (!merges_each_once(m)) name_merge_fault(m);
  return m;
}

bool is_merge_matrix(SEXP merge) {
  merge_matrix m{};
  return read_merge(merge, &m) == nullptr && merges_each_once(m);
}

merge_heights::merge_heights(SEXP height, const merge_matrix& m) {
  if ((TYPEOF(height) != REALSXP && TYPEOF(height) != INTSXP) ||
      XLENGTH(height) != m.n_merges) {
    not_compatible("the merge heights must be a double or integer vector, one per merge");
  }
  if (TYPEOF(height) == REALSXP) {
    real_ = REAL_RO(height);
  } else {
    integer_ = INTEGER_RO(height);
  }
}

namespace {

// For each row, how many slots its sub-tree takes when each row takes
// `row_slots` and each leaf `leaf_slots` (0 and 1: its observations); two
// spare elements follow, the first `leaf_slots`.
std::vector<int64_t> subtree_sizes(const merge_matrix& m, int64_t row_slots,
                                   int64_t leaf_slots) {
  // A leaf reads the first spare slot, without a branch.
  std::vector<int64_t> size(static_cast<size_t>(m.n_merges) + 2);
  size[m.n_merges] = leaf_slots;
  for (int k = 0; k < m.n_merges; ++k) {
    int left = m.left[k], right = m.right[k];
    size[k] = row_slots + size[left < 0 ? m.n_merges : left - 1] +
              size[right < 0 ? m.n_merges : right - 1];
  }
  return size;
}

// Lays the tree out in pre-order without walking it. From the root down, a
// row's own slots come first, then its first child's sub-tree, then its
// second child's; `slots` is subtree_sizes(m, row_slots, leaf_slots), and each
// row's size is replaced by its start once its parent has read it, which
// saves a second array of the tree's size (fresh memory costs page faults).
// `place_row(k, slot)` is told where row k (0-based) starts, and
// `place_leaf(leaf, obs, slot)` where each child starts: `leaf` says whether
// the child is observation `obs`, and a call with `leaf` false must write
// nothing that matters (it saves a branch on a random condition).
template <class PlaceRow, class PlaceLeaf>
void lay_out_preorder(const merge_matrix& m, std::vector<int64_t>& slots,
                      int64_t row_slots, PlaceRow place_row, PlaceLeaf place_leaf) {
  // Leaves read their size from the first spare and write their start to the
  // second.
  size_t leaf_size = m.n_merges, leaf_start = leaf_size + 1;
  slots[m.n_merges - 1] = 0;
  for (int k = m.n_merges - 1; k >= 0; --k) {
    place_row(k, slots[k]);
    int64_t next = slots[k] + row_slots;
    for (int ref : {m.left[k], m.right[k]}) {
      bool leaf = ref < 0;
      int64_t size = slots[leaf ? leaf_size : ref - 1];
      slots[leaf ? leaf_start : ref - 1] = next;
      place_leaf(leaf, -ref, next);
      next += size;
    }
  }
}

// Where each leaf stands in tree order: `place_leaf` as lay_out_preorder()
// calls it, with a slot per leaf and none per row.
template <class PlaceLeaf>
void lay_out_leaves(const merge_matrix& m, PlaceLeaf place_leaf) {
  std::vector<int64_t> slots = subtree_sizes(m, 0, 1);
  lay_out_preorder(
      m, slots, 0, [](int, int64_t) {}, place_leaf);
}

}  // namespace

void hclust_leaf_order(const merge_matrix& m, int* order) {
  int spare;
  lay_out_leaves(m, [&](bool leaf, int obs, int64_t slot) {
    *(leaf ? order + slot : &spare) = obs;
  });
}

SEXP hclust_labels(const merge_matrix& m, SEXP labels, bool* plain) {
  // as_dendrogram_fast() gives a leaf an integer label when the hclust has
  // none (or a factor's codes), which the label walk refuses with this message.
  if (TYPEOF(labels) != STRSXP) not_compatible("expecting a string");
  if (XLENGTH(labels) != m.n_leaves()) {
    not_compatible("the labels must be a character vector, one per observation");
  }
  // Each observation's place in tree order.
  std::vector<int> slot_of(static_cast<size_t>(m.n_leaves()));
  int spare;
  lay_out_leaves(m, [&](bool leaf, int obs, int64_t slot) {
    *(leaf ? slot_of.data() + obs - 1 : &spare) = static_cast<int>(slot);
  });
  SEXP out = R_NilValue;
  bool all_plain = true;
  unwind_protect([&] {
    out = PROTECT(Rf_allocVector(STRSXP, m.n_leaves()));
    R_xlen_t n = m.n_leaves();
    // Storing a string writes its reference count. The strings are taken in
    // the labels' own order, in which they were most likely made and so lie
    // in memory, and stored at their places in the result; loading ahead
    // overlaps the misses of those that lie elsewhere. An ALTREP vector may
    // make its strings only as they are asked for.
    constexpr R_xlen_t ahead = 16;
    const SEXP* strings = ALTREP(labels) ? nullptr : STRING_PTR_RO(labels);
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP label;
      if (strings != nullptr) {
        if (i + ahead < n) prefetch(strings[i + ahead]);
        label = strings[i];
      } else {
        label = STRING_ELT(labels, i);
      }
      SET_STRING_ELT(out, slot_of[i], label);
      if (plain != nullptr) {
        all_plain = all_plain && label != NA_STRING && Rf_getCharCE(label) == CE_NATIVE;
      }
    }
    UNPROTECT(1);
  });
  if (plain != nullptr) *plain = all_plain;
  return out;
}

SEXP hclust_heights(const merge_matrix& m, SEXP height, bool include_leaves,
                    bool include_inner_nodes) {
  merge_heights h(height, m);
  int64_t total = (include_leaves ? m.n_leaves() : 0) +
                  (include_inner_nodes ? static_cast<int64_t>(m.n_merges) : 0);
  SEXP out = alloc_vector(REALSXP, static_cast<R_xlen_t>(total));
  double* heights = REAL(out);
  // Leaves sit at height 0, as as_dendrogram_fast() puts them by default.
  if (!include_inner_nodes) {
    std::fill(heights, heights + total, 0.0);
    return out;
  }
  int64_t leaf_slots = include_leaves;
  double spare;
  std::vector<int64_t> slots = subtree_sizes(m, 1, leaf_slots);
  lay_out_preorder(
      m, slots, 1, [&](int k, int64_t slot) { heights[slot] = h[k]; },
      [&](bool leaf, int, int64_t slot) {
        *(leaf && include_leaves ? heights + slot : &spare) = 0;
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
  merge_heights heights(height, m);
  if (TYPEOF(cut_heights) != REALSXP) not_compatible("the cut heights must be doubles");
  if (XLENGTH(cut_heights) > INT_MAX) {
    not_compatible("too many cut heights: at most 2147483647 are supported");
  }
  int n_cuts = static_cast<int>(XLENGTH(cut_heights));
  const double* cut = REAL_RO(cut_heights);

  // Heights that rise with the rows, as every method but centroid and median
  // gives them (NaN aside), put every row at or below its parent. The rows at
  // or below a cut are then closed under descent, and each joins two of the
  // nodes below it into one: the count is the leaves less those rows, which a
  // binary search over the heights finds (none for a NaN cut).
  bool rising = !std::isnan(heights[0]);
  for (int k = 1; k < m.n_merges && rising; ++k) rising = heights[k - 1] <= heights[k];
  if (rising) {
    SEXP out = alloc_vector(INTSXP, n_cuts);
    int* counts = INTEGER(out);
    for (int i = 0; i < n_cuts; ++i) {
      // Rows before `at_or_below` are at or below the cut, rows from `above` on not.
      int at_or_below = 0, above = m.n_merges;
      while (at_or_below < above) {
        int mid = at_or_below + (above - at_or_below) / 2;
        if (heights[mid] <= cut[i]) {
          at_or_below = mid + 1;
        } else {
          above = mid;
        }
      }
      counts[i] = m.n_leaves() - at_or_below;
    }
    return out;
  }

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

  // Each row carries the bucket of the smallest height above it: bucket() is
  // monotone and NaN takes the last bucket, so the bucket of a minimum is the
  // minimum of the buckets. Branch-free: which entries are leaves is random.
  // Every row but the last is joined by exactly one later row (check_merge()
  // made sure of it), which sets its entry before the row is reached, so
  // `above` needs no clearing.
  std::unique_ptr<uint32_t[]> above(new uint32_t[static_cast<size_t>(m.n_merges) + 1]);
  above[m.n_merges - 1] = static_cast<uint32_t>(none);  // the root; one spare after it
  std::vector<int64_t> change(none + 1, 0);
  int64_t leaves_at_first = 0;
  for (int k = m.n_merges - 1; k >= 0; --k) {
    size_t lower = bucket(heights[k]), upper = above[k];
    size_t below = std::min(lower, upper);
    int64_t leaves = 0;
    for (int ref : {m.left[k], m.right[k]}) {
      bool leaf = ref < 0;
      above[leaf ? m.n_merges : ref - 1] = static_cast<uint32_t>(below);
      leaves += leaf;
    }
    leaves_at_first += leaves;
    // The row counts in [lower, upper); its leaves stop counting at `below`,
    // which is `lower` when the row counts and `upper` when it does not.
    // Two additions rather than four: each waits for the one before when
    // neighbouring rows share a bucket, as they do with few cuts.
    int64_t counted = lower < upper;
    change[lower] += counted * (1 - leaves);
    change[upper] -= counted + (1 - counted) * leaves;
  }
  change[0] += leaves_at_first;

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
