// Which cluster each leaf falls in for a cut at a height or into k clusters, and
// the cut heights that give k clusters.
#include "quillfen.h"

#include <algorithm>   // for nth_element, sort, max_element, count_if
#include <climits>     // for INT_MAX
#include <cmath>       // for isnan
#include <cstring>     // for memcpy
#include <functional>  // for greater
#include <limits>
#include <unordered_map>
#include <vector>

namespace quillfen {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A list is whole under a cut c exactly when c >= m(u), the smallest height on
// the path from the root to u (NaN heights never are, so they are left out of
// the minimum; m(u) is NaN when every height on the path is NaN). So are two
// leaves in the same cluster exactly when c >= m of their lowest common
// ancestor, and the clusters of every cut are runs of leaves in tree order: one
// walk that records, between each pair of neighbouring leaves, the m of their
// common ancestor (their "join") answers every cut and every k afterwards.
//
// Between two neighbouring leaves the walk visits only children of their common
// ancestor and of lists below it, whose m is no larger, so the join is the
// largest m among the parents of the children visited since the last leaf.
struct leaf_joins : query_defaults {
  lists_first rule;
  bool collect_leaves;  // labels and observation numbers too
  object_pool& pool;
  // Joins at or below this cut are only needed as "at or below": the heights
  // inside a list that is whole under it are not read. -Inf reads them all.
  double only_cut = -infinity;
  growable<double> joins;  // joins[i]: between leaf i - 1 and leaf i
  // With one cut, the clusters in tree order are numbered as the walk goes
  // instead of keeping the joins.
  bool number_now = false;
  growable<int> runs;
  int cluster = 0;
  growable<SEXP> labels;
  growable<int> observations;
  bool labelled = true;      // every leaf has one string label
  bool numbered = true;      // every leaf holds a whole number
  std::vector<double> path;  // m of each list on the path
  double join = -infinity;   // NaN once a NaN m was met

  leaf_joins(bool collect_leaves, object_pool& pool)
      : collect_leaves(collect_leaves), pool(pool) {}

  // "label" is read only at a leaf, and only when collected.
  SEXP leaf_attribute() const { return collect_leaves ? label_symbol() : nullptr; }

  // The list's own height is read here, and only when the list is not whole
  // under only_cut.
  void list(SEXP list, SEXP) {
    if (path.empty()) {
      path.push_back(get_height(list));
      return;
    }
    double above = path.back();
    meet(above);
    if (above <= only_cut) {
      path.push_back(above);
      return;
    }
    double height = get_height(list);
    path.push_back(std::isnan(height) || (!std::isnan(above) && above < height) ? above
                                                                                : height);
  }
  void leaf(SEXP leaf, SEXP label) {
    meet(path.back());
    add_leaf(leaf, label);
  }
  void leave() { path.pop_back(); }

  // A child of a list of m `parent` is visited.
  void meet(double parent) {
    if (std::isnan(parent) || parent > join) join = parent;
  }

  // `label` is the leaf's "label" (nullptr for none), read when collect_leaves.
  void add_leaf(SEXP leaf, SEXP label) {
    if (number_now) {
      if (cluster == 0 || !(join <= only_cut)) ++cluster;
      runs.push_back(cluster);
    } else {
      joins.push_back(join);
    }
    join = -infinity;
    if (!collect_leaves) return;
    if (label != nullptr && is_scalar(label, STRSXP)) {
      // R code that runs later in the walk (a warning handler) can change the
      // attributes of a leaf that R shares by reference, and so free its
      // label: such a label is kept for the call.
      if (shared_by_reference(TYPEOF(leaf))) pool.keep(label);
      labels.push_back(STRING_ELT(label, 0));
    } else {
      labelled = false;
      labels.push_back(NA_STRING);
    }
    observations.push_back(observation_number(leaf, &numbered));
  }
};

void collect_joins(SEXP dend, leaf_joins& joins) {
  if (is_list(dend)) {
    walk_in_order(dend, joins);
  } else {
    check_tree_root(dend);
    joins.add_leaf(dend, find_attrib(dend, label_symbol()));
  }
}

// Whether the leaves hold 1..n, each once.
bool is_permutation(const growable<int>& x, std::vector<int>& seen) {
  size_t n = x.size();
  seen.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    int v = x[i];
    if (v < 1 || static_cast<size_t>(v) > n || seen[v]) return false;
    seen[v] = 1;
  }
  return true;
}

// The joins that a cut can undo, largest first on demand, and the joins that
// no cut undoes (NaN).
struct join_heights {
  std::vector<double> values;  // the joins that are not NaN
  int never = 0;               // the NaN joins

  explicit join_heights(const growable<double>& joins) {
    values.reserve(joins.size());
    for (size_t i = 1; i < joins.size(); ++i) {
      if (std::isnan(joins[i])) {
        ++never;
      } else {
        values.push_back(joins[i]);
      }
    }
  }
};

// A cut c splits the leaves at every join above it: 1 + (joins above c)
// clusters. For k clusters, the t = k - 1 - never largest joins must be above
// the cut and the rest at or below it, so the cut is the (t + 1)-th largest
// join, provided the t-th is strictly larger. Otherwise ties at the t-th join
// make k impossible, and `below` and `above` are the nearest counts on either
// side (0 when there is none). Linear on average (nth_element).
struct k_cut {
  bool possible;
  double height;
  int below, above;
};

k_cut cut_for_k(join_heights& joins, int k) {
  std::vector<double>& g = joins.values;
  long m = static_cast<long>(g.size());
  long t = static_cast<long>(k) - 1 - joins.never;
  int base = 1 + joins.never;
  if (t < 0) return {false, 0, 0, base};
  if (t == 0)
    return {true, m == 0 ? infinity : *std::max_element(g.begin(), g.end()), 0, 0};
  if (t > m) return {false, 0, static_cast<int>(base + m), 0};
  std::nth_element(g.begin(), g.begin() + (t - 1), g.end(), std::greater<double>());
  double at_t = g[t - 1];
  double next = t == m ? -infinity : *std::max_element(g.begin() + t, g.end());
  if (at_t > next) return {true, next, 0, 0};
  long over = std::count_if(g.begin(), g.end(), [&](double x) { return x > at_t; });
  long at_least = std::count_if(g.begin(), g.end(), [&](double x) { return x >= at_t; });
  return {false, 0, static_cast<int>(base + over),
          t == m ? 0 : static_cast<int>(base + at_least)};
}

// Cluster numbers in tree order for a cut at `height`, written to `out`.
void number_runs(const growable<double>& joins, double height, int* out) {
  size_t n = joins.size();
  int cluster = 1;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0 && !(joins[i] <= height)) ++cluster;
    out[i] = cluster;
  }
}

// The R callers pass heights as doubles and counts as integers. Anything else
// comes from a direct call and is refused before the walk. R's accessors
// would raise an R error, and an R error skips the destructors of what the
// walk holds.
void check_cut_values(SEXP values, bool by_k) {
  if (by_k && TYPEOF(values) != INTSXP) {
    not_compatible("the numbers of clusters must be integers");
  }
  if (!by_k && TYPEOF(values) != REALSXP) {
    not_compatible("the cut heights must be doubles");
  }
}

}  // namespace

// The clusters of each cut in `values` (heights, or counts when `by_k`): an
// integer vector for one value, a matrix of one column per value otherwise,
// rows in observation order when the leaves hold 1..n and in tree order
// otherwise (or when `tree_order`), clusters numbered by first appearance down
// the rows. A k that no cut gives stops the work and is reported instead.
membership leaf_clusters(SEXP dend, SEXP values, bool by_k, SEXP column_names,
                         bool tree_order, object_pool& pool) {
  check_cut_values(values, by_k);
  leaf_joins joins(true, pool);
  R_xlen_t m = XLENGTH(values);
  // Cuts need the heights above the lowest of them only, as count_clusters()
  // reads them for that cut: a list whole under it is whole under every cut,
  // so a call with several heights reads no height that the call with the
  // lowest alone would not. A NaN cut reads every height, as it does alone.
  if (!by_k && m > 0) {
    const double* heights = REAL_RO(values);
    double lowest = heights[0];
    for (R_xlen_t j = 1; j < m && !std::isnan(lowest); ++j) {
      if (std::isnan(heights[j]) || heights[j] < lowest) lowest = heights[j];
    }
    joins.only_cut = lowest;
    joins.number_now = m == 1;
  }
  collect_joins(dend, joins);
  membership result;
  size_t n = joins.number_now ? joins.runs.size() : joins.joins.size();
  result.leaves = static_cast<int>(n);

  std::vector<double> cuts(m);
  if (by_k) {
    join_heights heights(joins.joins);
    for (R_xlen_t j = 0; j < m; ++j) {
      int k = INTEGER_RO(values)[j];
      if (k < 1 || static_cast<size_t>(k) > n) {
        result.failed = true;
        result.bad_k = k;
        return result;
      }
      k_cut cut = cut_for_k(heights, k);
      if (!cut.possible) {
        result.failed = true;
        result.bad_k = k;
        result.below = cut.below;
        result.above = cut.above;
        return result;
      }
      cuts[j] = cut.height;
    }
  } else {
    for (R_xlen_t j = 0; j < m; ++j) cuts[j] = REAL_RO(values)[j];
  }

  std::vector<int> rows;  // row of each leaf, by tree position
  bool reorder =
      !tree_order && joins.numbered && is_permutation(joins.observations, rows);
  if (reorder) {
    for (size_t i = 0; i < n; ++i) rows[i] = joins.observations[i] - 1;
  }

  SEXP out = alloc_vector(INTSXP, static_cast<R_xlen_t>(n) * m);
  pool.keep(out);
  result.clusters = out;
  int* column = INTEGER(out);
  std::vector<int> by_position(reorder && !joins.number_now ? n : 0);
  std::vector<int> renumber(reorder ? n + 1 : 0);
  for (R_xlen_t j = 0; j < m; ++j, column += n) {
    if (joins.number_now && !reorder) {
      if (n != 0) std::memcpy(column, joins.runs.data(), n * sizeof(int));
      continue;
    }
    if (!reorder) {
      number_runs(joins.joins, cuts[j], column);
      continue;
    }
    const int* runs = joins.runs.data();
    if (!joins.number_now) {
      number_runs(joins.joins, cuts[j], by_position.data());
      runs = by_position.data();
    }
    for (size_t i = 0; i < n; ++i) column[rows[i]] = runs[i];
    std::fill(renumber.begin(), renumber.end(), 0);
    int next = 0;
    for (size_t r = 0; r < n; ++r) {
      int& to = renumber[column[r]];
      if (to == 0) to = ++next;
      column[r] = to;
    }
  }

  unwind_protect([&] {
    PROTECT(out);
    SEXP names = R_NilValue;
    if (joins.labelled) {
      names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(n)));
      for (size_t i = 0; i < n; ++i) {
        SET_STRING_ELT(names, reorder ? rows[i] : static_cast<R_xlen_t>(i),
                       joins.labels[i]);
      }
    } else {
      PROTECT(names);
    }
    if (m == 1) {
      Rf_setAttrib(out, R_NamesSymbol, names);
    } else {
      SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
      INTEGER(dim)[0] = static_cast<int>(n);
      INTEGER(dim)[1] = static_cast<int>(m);
      Rf_setAttrib(out, R_DimSymbol, dim);
      SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(dimnames, 0, names);
      SET_VECTOR_ELT(dimnames, 1, column_names);
      Rf_setAttrib(out, R_DimNamesSymbol, dimnames);
      UNPROTECT(2);
    }
    UNPROTECT(2);
  });
  return result;
}

// For each k, the cut heights [lower, upper) that give k clusters, NaN for both
// when none does: a matrix of two columns.
SEXP cut_heights_for(SEXP dend, SEXP ks) {
  check_cut_values(ks, true);
  object_pool labels_unread;  // the walk collects no labels
  leaf_joins joins(false, labels_unread);
  collect_joins(dend, joins);
  join_heights heights(joins.joins);
  std::vector<double>& g = heights.values;
  std::sort(g.begin(), g.end(), std::greater<double>());
  long m = static_cast<long>(g.size());
  size_t leaves = joins.joins.size();
  R_xlen_t count = XLENGTH(ks);
  SEXP out = alloc_vector(REALSXP, 2 * count);
  double* lower = REAL(out);
  double* upper = lower + count;
  for (R_xlen_t j = 0; j < count; ++j) {
    int k = INTEGER_RO(ks)[j];
    lower[j] = upper[j] = NA_REAL;
    // No cut gives a k that leaf_clusters() refuses: outside 1..leaves (NA too).
    if (k < 1 || static_cast<size_t>(k) > leaves) continue;
    long t = static_cast<long>(k) - 1 - heights.never;
    if (t < 0 || t > m) continue;
    double above = t == 0 ? infinity : g[t - 1];
    double at = t == m ? -infinity : g[t];
    if (t == 0 || above > at) {
      lower[j] = at;
      upper[j] = above;
    }
  }
  unwind_protect([&] {
    PROTECT(out);
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = static_cast<int>(count);
    INTEGER(dim)[1] = 2;
    Rf_setAttrib(out, R_DimSymbol, dim);
    UNPROTECT(2);
  });
  return out;
}

}  // namespace quillfen
