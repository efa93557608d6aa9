// How many clusters a cut at a height gives.
#include "quillfen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace quillfen {

namespace {

// A node at or below the cut is one cluster; above it, each leaf child is one
// and every other child is counted in turn. NaN on either side is above.
struct cluster_counter {
  double cut_height;
  object_pool& pool;
  int count = 0;

  bool enter(SEXP node) {
    if (cut_height >= get_height(node)) {
      ++count;
      return false;
    }
    return true;
  }
  SEXP child(SEXP element, const walk_frame& parent) {
    if (is_leaf(element)) {
      ++count;
      return nullptr;
    }
    return child_as_list(element, parent, pool);
  }
  void leave() {}
};

// The height of `node` when reading it can neither warn nor fail.
bool peek_height(SEXP node, double* height) {
  SEXP value = find_attrib(node, height_symbol());
  return value != nullptr && as_plain_double(value, height);
}

// All counts of a well-formed tree in one walk.
//
// A list u is at or below a cut c exactly when c >= m(u), the smallest height
// on the path from the root to u (NaN heights never are, so they are left out
// of the minimum). Summed over the tree, the count at c is the number of leaf
// children of all lists, plus, for each list with m(u) <= c, one for u itself
// less one for each of its children. Each list thus adds its change to the
// bucket of the first cut height at or above m(u), and a running sum over the
// sorted cut heights gives every count.
struct cluster_sweep {
  const std::vector<double>& cuts;  // sorted, distinct, no NaN
  std::vector<int64_t>& change;     // one bucket per cut height, one spare
  int64_t leaves = 0;
  bool well_formed = true;

  struct open_list {
    double min_height;  // NaN while every height on the path is NaN
    size_t bucket;
  };
  std::vector<open_list> path;

  bool enter(SEXP node) {
    double height;
    if (!well_formed || !peek_height(node, &height)) {
      well_formed = false;
      return false;
    }
    double min_height = height;
    if (!path.empty()) {
      double above = path.back().min_height;
      if (std::isnan(height) || (!std::isnan(above) && above < height)) min_height = above;
    }
    size_t bucket = std::isnan(min_height)
                        ? cuts.size()
                        : std::lower_bound(cuts.begin(), cuts.end(), min_height) - cuts.begin();
    ++change[bucket];
    path.push_back({min_height, bucket});
    return true;
  }
  SEXP child(SEXP element, const walk_frame&) {
    if (!well_formed) return nullptr;
    --change[path.back().bucket];
    if (is_leaf(element)) {
      ++leaves;
      return nullptr;
    }
    if (!is_list(element)) {
      well_formed = false;
      return nullptr;
    }
    return element;
  }
  void leave() { path.pop_back(); }
};

bool count_by_sweep(SEXP dend, const double* cut_heights, int n, int* counts) {
  std::vector<double> cuts;
  for (int i = 0; i < n; ++i) {
    if (!std::isnan(cut_heights[i])) cuts.push_back(cut_heights[i]);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<int64_t> change(cuts.size() + 1, 0);
  cluster_sweep sweep{cuts, change};
  walk(dend, sweep);
  if (!sweep.well_formed) return false;

  std::vector<int64_t> at_cut(cuts.size());
  int64_t running = sweep.leaves;
  for (size_t j = 0; j < cuts.size(); ++j) at_cut[j] = running += change[j];
  for (int i = 0; i < n; ++i) {
    double cut = cut_heights[i];
    counts[i] = static_cast<int>(
        std::isnan(cut) ? sweep.leaves
                        : at_cut[std::lower_bound(cuts.begin(), cuts.end(), cut) -
                                 cuts.begin()]);
  }
  return true;
}

// Below this many cut heights, separate walks are cheaper than one full walk:
// a walk stops at the first node at or below its cut.
constexpr int sweep_threshold = 4;

}  // namespace

int find_k_per_height(SEXP dend, double cut_height, object_pool& pool) {
  cluster_counter counter{cut_height, pool};
  walk(dend, counter);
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
  if (n >= sweep_threshold && !is_leaf(dend) && count_by_sweep(dend, cuts, n, counts.data())) {
    return counts;
  }
  // Anything the sweep cannot take (a missing or unreadable height, an element
  // that as.list() must convert) is counted walk by walk, so that warnings and
  // errors come exactly as one walk per height gives them.
  for (int i = 0; i < n; ++i) counts[i] = Rcpp_k_per_height(dend, cuts[i], pool);
  return counts;
}

}  // namespace quillfen
