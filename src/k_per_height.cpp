// How many clusters a cut at a height gives.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quillfen.h"

namespace quillfen {

namespace {

// By the leaves-first rule: a node at or below the cut is one cluster; above
// it, each leaf child is one and every other child is counted in turn. NaN on
// either side is above.
struct cluster_counter {
  double cut_height;
  object_pool& pool;
  int count = 0;

  bool enter(SEXP node, SEXP height) {
    if (cut_height >= height_value(node, height)) {
      add();
      return false;
    }
    return true;
  }
  void leaf(SEXP) { add(); }
  void leave() {}
  SEXP convert(SEXP element, const walk_position& at) {
    return child_as_list(element, at, pool);
  }
  void add() {
    if (count == INT_MAX) count_too_large();
    ++count;
  }
};

// What walkers do for the count; see walk_cut_subtrees().
struct cluster_steps {
  using segment = int64_t;
  void take(SEXP, segment& out) { ++out; }
  void splice(cluster_counter& counter, segment count) {
    if (count > INT_MAX - counter.count) count_too_large();
    counter.count += static_cast<int>(count);
  }
};

// What the sweep does not take: an element that as.list() must convert (a
// method may do anything, once per walk) and a height that reading may fail or
// warn about in other ways than a missing one.
struct sweep_abandoned {};

// All counts of a tree in one walk.
//
// A list u is at or below a cut c exactly when c >= m(u), the smallest height
// on the path from the root to u (NaN heights never are, so they are left out
// of the minimum). Summed over the tree, the count at c is the number of leaf
// children of all lists, plus, for each list with m(u) <= c, one for u itself
// less one for each of its children. Each list thus adds its change to the
// bucket of the first cut height at or above m(u), and a running sum over the
// sorted cut heights gives every count.
//
// A list without a height reads as 0 and warns once in every walk that
// reaches it: in the walks at the cut heights below m of its parent (all of
// them, for the root or under NaN heights only). The sweep counts those
// warnings by bucket in the same way, so that they can be given as the walks
// would give them.
struct cluster_sweep {
  const std::vector<double>& cuts;  // sorted, distinct, no NaN
  std::vector<int64_t>& change;     // by bucket: one per cut height, one spare
  std::vector<int64_t>& missing;    // by bucket b: warnings of the cuts below b
  int64_t leaves = 0;

  // The bucket of m for the lists on the path where it changes. Buckets only
  // fall on the way down, so there are at most cuts.size() + 1 of them,
  // however deep the tree.
  struct bucket_run {
    size_t depth;
    size_t bucket;
  };
  growable<bucket_run> runs;
  size_t depth = 0;

  bool enter(SEXP, SEXP height) {
    double h = 0;
    if (height != nullptr && !as_plain_double(height, &h)) throw sweep_abandoned();
    size_t above = depth != 0 ? runs.back().bucket : cuts.size();
    if (depth != 0) --change[above];
    if (height == nullptr) ++missing[above];
    // m only falls on the way down: only the buckets below the parent's can
    // hold this list's, and most often the parent's own does (a chain's
    // heights fall by less than the gap between cuts at almost every level).
    size_t bucket = above;
    if (!std::isnan(h) && above > 0 && !(cuts[above - 1] < h)) {
      bucket = std::lower_bound(cuts.begin(), cuts.begin() + above - 1, h) - cuts.begin();
    }
    ++depth;
    if (depth == 1 || bucket < above) runs.push_back({depth, bucket});
    ++change[bucket];
    return true;
  }
  void leaf(SEXP) {
    --change[runs.back().bucket];
    ++leaves;
  }
  void leave() {
    if (runs.back().depth == depth) runs.pop_back();
    --depth;
  }
  SEXP convert(SEXP, const walk_position&) { throw sweep_abandoned(); }
};

bool count_by_sweep(SEXP dend, const double* cut_heights, int n, int* counts) {
  std::vector<double> cuts;
  for (int i = 0; i < n; ++i) {
    if (!std::isnan(cut_heights[i])) cuts.push_back(cut_heights[i]);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<int64_t> change(cuts.size() + 1, 0), missing(cuts.size() + 1, 0);
  cluster_sweep sweep{cuts, change, missing};
  try {
    walk_leaves_first(dend, sweep);
  } catch (const sweep_abandoned&) {
    return false;
  }

  size_t m = cuts.size();
  std::vector<int64_t> at_cut(m), warnings_at(m);
  int64_t running = sweep.leaves;
  for (size_t j = 0; j < m; ++j) at_cut[j] = running += change[j];
  int64_t warnings = 0;
  for (size_t j = m; j-- > 0;) warnings_at[j] = warnings += missing[j + 1];
  int64_t all_warnings = warnings + missing[0];

  std::vector<size_t> index(n);
  for (int i = 0; i < n; ++i) {
    double cut = cut_heights[i];
    index[i] = std::isnan(cut)
                   ? m
                   : std::lower_bound(cuts.begin(), cuts.end(), cut) - cuts.begin();
    int64_t count = index[i] == m ? sweep.leaves : at_cut[index[i]];
    if (count > INT_MAX) {
      // The walk at this height would stop with the error. Without warnings
      // before it, that error is all the walks would show; with them, the
      // walks themselves give both in their order.
      if (all_warnings == 0) count_too_large();
      return false;
    }
    counts[i] = static_cast<int>(count);
  }
  // The warnings, height by height as the walks give them. They all have one
  // text, so their order within a walk does not show.
  unsigned until_check = interrupt_interval;
  for (int i = 0; i < n; ++i) {
    for (int64_t k = index[i] == m ? all_warnings : warnings_at[index[i]]; k > 0; --k) {
      warn_missing_height();
      if (--until_check == 0) {
        check_interrupt();
        until_check = interrupt_interval;
      }
    }
  }
  return true;
}

// Below this many cut heights, separate walks are cheaper than one full walk:
// a walk stops at the first node at or below its cut.
constexpr int sweep_threshold = 4;

}  // namespace

int find_k_per_height(SEXP dend, double cut_height, object_pool& pool) {
  cluster_counter counter{cut_height, pool};
  cluster_steps steps;
  walk_leaves_first(dend, counter, cut_height, steps);
  return counter.count;
}

int Rcpp_k_per_height(SEXP dend, double cut_height, object_pool& pool) {
  if (is_leaf(dend)) return 1;
  return find_k_per_height(dend, cut_height, pool);
}

std::vector<int> Rcpp_k_per_heights(SEXP dend, SEXP cut_heights, object_pool& pool) {
  if (XLENGTH(cut_heights) > INT_MAX) {
    not_compatible("too many cut heights: at most 2147483647 are supported");
  }
  int n = static_cast<int>(XLENGTH(cut_heights));
  const double* cuts = REAL(cut_heights);
  std::vector<int> counts(n, 0);
  if (n >= sweep_threshold && !is_leaf(dend) &&
      count_by_sweep(dend, cuts, n, counts.data())) {
    return counts;
  }
  // Anything the sweep cannot take is counted walk by walk, so that warnings
  // and errors come exactly as one walk per height gives them.
  for (int i = 0; i < n; ++i) counts[i] = Rcpp_k_per_height(dend, cuts[i], pool);
  return counts;
}

}  // namespace quillfen
