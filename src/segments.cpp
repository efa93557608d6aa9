// The line segments and leaf positions of a drawn dendrogram, laid out as
// stats' plot() lays it out.
#include "quillfen.h"

#include <algorithm>   // for nth_element, max_element
#include <climits>     // for INT_MAX
#include <cmath>       // for isnan
#include <functional>  // for greater
#include <limits>
#include <new>  // for bad_alloc

namespace quillfen {

namespace {

// Every node in pre-order (the root is node 1), with its parent, its height and
// its place on the leaf axis. Leaves sit at 1..n in tree order; a list sits
// midway between its first and last child, or, centred, midway between its
// first and last leaf. The place of a list is known only when its children are
// done, so segments are drawn from these arrays after the walk.
struct node_layout : query_defaults {
  lists_first rule;
  bool center;
  object_pool& pool;
  std::vector<int> parent;  // 0 for the root
  std::vector<double> height;
  std::vector<double> x;
  std::vector<int> first_leaf, last_leaf;  // 1-based; first > last when none
  growable<SEXP> labels;
  growable<int> leaf_nodes;
  growable<int> observations;  // read only for a cut
  bool numbered = true;        // every leaf holds a whole number
  bool read_observations = false;

  struct open_list {
    int id;
    double first_x, last_x;
  };
  std::vector<open_list> path;
  int leaves = 0;

  node_layout(bool center, object_pool& pool) : center(center), pool(pool) {}

  // The "members" of the root sizes the arrays up front, bounded as every
  // result's hint is; it is only a hint, so memory it cannot have is not an
  // error: the arrays then grow as they fill.
  void reserve_for(SEXP root) {
    size_t nodes = 2 * members_hint(root);
    try {
      parent.reserve(nodes);
      height.reserve(nodes);
      x.reserve(nodes);
      first_leaf.reserve(nodes);
      last_leaf.reserve(nodes);
    } catch (const std::bad_alloc&) {
    }
  }

  int add_node(double node_height) {
    parent.push_back(path.empty() ? 0 : path.back().id + 1);
    height.push_back(node_height);
    x.push_back(NA_REAL);
    first_leaf.push_back(leaves + 1);
    last_leaf.push_back(leaves);
    return static_cast<int>(parent.size()) - 1;
  }
  void placed(double child_x) {
    if (path.empty()) return;
    open_list& top = path.back();
    if (std::isnan(top.first_x)) top.first_x = child_x;
    top.last_x = child_x;
  }

  // The list's height is read with the node's other attributes.
  SEXP list_attribute() const { return height_symbol(); }
  void list(SEXP list, SEXP height) {
    int id = add_node(height_value(list, height));
    path.push_back({id, NA_REAL, NA_REAL});
  }
  void leaf(SEXP leaf, SEXP) { add_leaf(leaf); }
  void leave() {
    open_list top = path.back();
    path.pop_back();
    int id = top.id;
    last_leaf[id] = leaves;
    x[id] =
        center ? (first_leaf[id] + last_leaf[id]) / 2.0 : (top.first_x + top.last_x) / 2;
    placed(x[id]);
  }

  void add_leaf(SEXP leaf) {
    // plot() takes a leaf without a height to be at 0, and draws no text for a
    // leaf without a label.
    double leaf_height = 0;
    SEXP value = find_attrib(leaf, height_symbol());
    if (value != nullptr && !as_plain_double(value, &leaf_height)) leaf_height = NA_REAL;
    int id = add_node(leaf_height);
    ++leaves;
    last_leaf[id] = leaves;
    x[id] = leaves;
    leaf_nodes.push_back(id + 1);
    labels.push_back(leaf_label(leaf));
    if (read_observations) observations.push_back(observation_number(leaf, &numbered));
    placed(x[id]);
  }

  // The label as plot() prints it: strings as they are, other values as
  // as.character() makes them (a factor's level, a date as text), NA (nothing
  // printed) for anything else. Only a classed label calls R code: its
  // as.character() method, as plot() does, called from the global environment,
  // where the user's S3 methods and S4 dispatch are seen.
  SEXP leaf_label(SEXP leaf) {
    static SEXP as_character = base_function("as.character");
    SEXP label = find_attrib(leaf, label_symbol());
    if (label == nullptr) return NA_STRING;
    int type = TYPEOF(label);
    if (type != STRSXP && type != INTSXP && type != REALSXP && type != LGLSXP &&
        type != CPLXSXP) {
      return NA_STRING;
    }
    if (XLENGTH(label) != 1) return NA_STRING;
    // R code that runs later in the walk (a warning handler, a label's
    // as.character() method) can change the attributes of a leaf that R shares
    // by reference, and so free its label: such a label is kept for the call.
    if (shared_by_reference(TYPEOF(leaf))) pool.keep(label);
    if (type == STRSXP) return STRING_ELT(label, 0);
    SEXP out = R_NilValue;
    unwind_protect([&] {
      if (Rf_isObject(label)) {
        SEXP call = PROTECT(Rf_lang2(as_character, label));
        out = Rf_eval(call, R_GlobalEnv);
        UNPROTECT(1);
      } else {
        out = Rf_coerceVector(label, STRSXP);
      }
    });
    pool.keep(out);
    if (!is_scalar(out, STRSXP)) return NA_STRING;
    return STRING_ELT(out, 0);
  }
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// The clusters of a cut, numbered as leaf_clusters() numbers them, for every
// node of a layout: a list whose height, or the height of a list above it, is
// at or below the cut is whole, and the highest whole node holds one cluster.
// A leaf is always whole. A count `k` is turned into the cut that gives it
// first, from the heights at which neighbouring leaves join, as
// leaf_clusters() does; a k that no cut gives leaves `possible` false.
struct layout_clusters {
  bool possible = true;
  double lower = NA_REAL, upper = NA_REAL;  // the cuts that give the same clusters
  std::vector<int> top;      // the highest whole node at or above each node, or -1
  std::vector<int> of_leaf;  // by tree position

  // The cluster of node `v`'s segments: NA above the cut or without leaves.
  int of_node(const node_layout& layout, size_t v) const {
    if (top[v] < 0 || layout.first_leaf[v] > layout.last_leaf[v]) return NA_INTEGER;
    return of_leaf[layout.first_leaf[v] - 1];
  }
};

// The cuts [lower, upper) that give k clusters. Neighbouring leaves join at
// the lowest list above both: a list with c children that hold leaves joins
// c - 1 pairs, at its `lowest`; NaN joins are never undone.
bool cut_for_k(const node_layout& layout, const std::vector<char>& leaf,
               const std::vector<double>& lowest, int k, double* lower, double* upper) {
  size_t nodes = layout.parent.size();
  long n = static_cast<long>(layout.leaf_nodes.size());
  if (k < 1 || k > n) return false;
  std::vector<int> holding(nodes, 0);
  for (size_t v = 1; v < nodes; ++v) {
    if (layout.first_leaf[v] <= layout.last_leaf[v]) ++holding[layout.parent[v] - 1];
  }
  std::vector<double> joins;
  joins.reserve(n);
  long never = 0;
  for (size_t v = 0; v < nodes; ++v) {
    if (leaf[v] || holding[v] < 2) continue;
    if (std::isnan(lowest[v])) {
      never += holding[v] - 1;
    } else {
      joins.insert(joins.end(), holding[v] - 1, lowest[v]);
    }
  }
  long m = static_cast<long>(joins.size());
  long t = static_cast<long>(k) - 1 - never;
  if (t < 0 || t > m) return false;
  if (t > 0) {
    std::nth_element(joins.begin(), joins.begin() + (t - 1), joins.end(),
                     std::greater<double>());
  }
  double above = t == 0 ? infinity : joins[t - 1];
  double at = t == m ? -infinity : *std::max_element(joins.begin() + t, joins.end());
  if (t != 0 && !(above > at)) return false;
  *lower = at;
  *upper = above;
  return true;
}

// Leaves that hold 1..n number the clusters by first appearance in
// observation order, as leaf_clusters() does; others keep tree order.
void number_by_observation(const node_layout& layout, int runs,
                           std::vector<int>& of_leaf) {
  if (!layout.numbered) return;
  size_t n = of_leaf.size();
  std::vector<int> run_of(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    int o = layout.observations[i];
    if (o < 1 || static_cast<size_t>(o) > n || run_of[o] != 0) return;
    run_of[o] = of_leaf[i];
  }
  std::vector<int> number(runs + 1, 0);
  int next = 0;
  for (size_t o = 1; o <= n; ++o) {
    if (number[run_of[o]] == 0) number[run_of[o]] = ++next;
  }
  for (size_t i = 0; i < n; ++i) of_leaf[i] = number[of_leaf[i]];
}

layout_clusters cluster_layout(const node_layout& layout, double cut, int k) {
  layout_clusters out;
  size_t nodes = layout.parent.size();
  size_t n = layout.leaf_nodes.size();
  std::vector<char> leaf(nodes, 0);
  for (size_t i = 0; i < n; ++i) leaf[layout.leaf_nodes[i] - 1] = 1;
  // The smallest height on the path from the root to each list, NaN heights
  // left out (NaN when all are): a list is whole under a cut at or above it.
  std::vector<double> lowest(nodes, -infinity);
  for (size_t v = 0; v < nodes; ++v) {
    if (leaf[v]) continue;
    double height = layout.height[v];
    int p = layout.parent[v] - 1;
    if (p >= 0) {
      double above = lowest[p];
      if (std::isnan(height) || (!std::isnan(above) && above < height)) height = above;
    }
    lowest[v] = height;
  }
  if (k > 0) {
    out.possible = cut_for_k(layout, leaf, lowest, k, &out.lower, &out.upper);
    if (!out.possible) return out;
    cut = out.lower;
  }
  // Pre-order meets the leaves in tree order, and the clusters are runs of
  // them: numbered left to right first.
  out.top.assign(nodes, -1);
  out.of_leaf.resize(n);
  int runs = 0, last_top = -1;
  size_t leaves = 0;
  for (size_t v = 0; v < nodes; ++v) {
    if (!leaf[v] && !(lowest[v] <= cut)) continue;
    int p = layout.parent[v] - 1;
    int top = p >= 0 && out.top[p] >= 0 ? out.top[p] : static_cast<int>(v);
    out.top[v] = top;
    if (!leaf[v]) continue;
    if (top != last_top) ++runs;
    last_top = top;
    out.of_leaf[leaves++] = runs;
  }
  number_by_observation(layout, runs, out.of_leaf);
  return out;
}

SEXP real_column(SEXP columns, int i, R_xlen_t n) {
  SEXP column = alloc_vector(REALSXP, n);
  SET_VECTOR_ELT(columns, i, column);
  return column;
}

SEXP integer_column(SEXP columns, int i, R_xlen_t n) {
  SEXP column = alloc_vector(INTSXP, n);
  SET_VECTOR_ELT(columns, i, column);
  return column;
}

}  // namespace

// A list of three: the segments (x, y, xend, yend, node, and, for a cut, the
// cluster of each node), the leaves (x, y, label, node, and for a cut their
// cluster) and, for a cut, the cut heights [lower, upper) that give those
// clusters (NA for a k that no cut gives, and then no clusters).
// `cut` is R_NilValue for none, a double for a cut height, or an integer k.
// Rectangles draw, for each node but the root, the step from its parent's
// place at the parent's height across to its own place, then down to its own
// height; triangles draw one line from the parent to the node. Horizontal
// trees swap the two axes.
SEXP tree_segments(SEXP dend, bool triangle, bool center, bool horiz, SEXP cut,
                   object_pool& pool) {
  bool by_k = TYPEOF(cut) == INTSXP;
  bool has_cut = cut != R_NilValue;
  if (has_cut && !is_scalar(cut, by_k ? INTSXP : REALSXP)) {
    not_compatible("the cut must be one double height or one integer count");
  }
  double cut_height = has_cut && !by_k ? REAL_RO(cut)[0] : 0;
  int cut_k = by_k ? INTEGER_RO(cut)[0] : 0;
  node_layout layout(center, pool);
  layout.read_observations = has_cut;
  layout.reserve_for(dend);
  if (is_list(dend)) {
    walk_in_order(dend, layout);
  } else {
    check_tree_root(dend);
    layout.add_leaf(dend);
  }
  R_xlen_t nodes = static_cast<R_xlen_t>(layout.parent.size());
  R_xlen_t per_node = triangle ? 1 : 2;
  R_xlen_t count = nodes == 0 ? 0 : (nodes - 1) * per_node;
  layout_clusters clusters;
  if (has_cut) {
    clusters = cluster_layout(layout, cut_height, cut_k);
    if (!by_k) clusters.lower = cut_height;
  }
  bool numbered = has_cut && clusters.possible;

  SEXP out = alloc_vector(VECSXP, 3);
  pool.keep(out);
  SEXP segments = alloc_vector(VECSXP, numbered ? 6 : 5);
  SET_VECTOR_ELT(out, 0, segments);
  double* x0 = REAL(real_column(segments, 0, count));
  double* y0 = REAL(real_column(segments, 1, count));
  double* x1 = REAL(real_column(segments, 2, count));
  double* y1 = REAL(real_column(segments, 3, count));
  int* node = INTEGER(integer_column(segments, 4, count));
  int* cluster = numbered ? INTEGER(integer_column(segments, 5, count)) : nullptr;
  if (horiz) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  const int* parent = layout.parent.data();
  const double* height = layout.height.data();
  const double* x = layout.x.data();
  R_xlen_t s = 0;
  for (R_xlen_t v = 1; v < nodes; ++v) {
    int p = parent[v] - 1;
    if (triangle) {
      x0[s] = x[p];
      y0[s] = height[p];
      x1[s] = x[v];
      y1[s] = height[v];
      node[s] = static_cast<int>(v + 1);
      if (numbered) cluster[s] = clusters.of_node(layout, v);
      ++s;
      continue;
    }
    x0[s] = x[p];
    y0[s] = height[p];
    x1[s] = x[v];
    y1[s] = height[p];
    x0[s + 1] = x[v];
    y0[s + 1] = height[p];
    x1[s + 1] = x[v];
    y1[s + 1] = height[v];
    node[s] = node[s + 1] = static_cast<int>(v + 1);
    if (numbered) cluster[s] = cluster[s + 1] = clusters.of_node(layout, v);
    s += 2;
  }

  R_xlen_t n = static_cast<R_xlen_t>(layout.leaf_nodes.size());
  SEXP leaves = alloc_vector(VECSXP, numbered ? 5 : 4);
  SET_VECTOR_ELT(out, 1, leaves);
  double* leaf_x = REAL(real_column(leaves, 0, n));
  double* leaf_y = REAL(real_column(leaves, 1, n));
  if (horiz) std::swap(leaf_x, leaf_y);
  SEXP labels = alloc_vector(STRSXP, n);
  SET_VECTOR_ELT(leaves, 2, labels);
  int* leaf_node = INTEGER(integer_column(leaves, 3, n));
  int* leaf_cluster = numbered ? INTEGER(integer_column(leaves, 4, n)) : nullptr;
  for (R_xlen_t i = 0; i < n; ++i) {
    int id = layout.leaf_nodes[i] - 1;
    leaf_x[i] = x[id];
    leaf_y[i] = height[id];
    SET_STRING_ELT(labels, i, layout.labels[i]);
    leaf_node[i] = id + 1;
    if (numbered) leaf_cluster[i] = clusters.of_leaf[i];
  }
  if (has_cut) {
    double* ends = REAL(real_column(out, 2, 2));
    ends[0] = clusters.possible ? clusters.lower : NA_REAL;
    ends[1] = clusters.possible ? clusters.upper : NA_REAL;
  }
  return out;
}

}  // namespace quillfen
