// The line segments and leaf positions of a drawn dendrogram, laid out as
// stats' plot() lays it out.
#include "quillfen.h"

#include <cmath>  // for isnan
#include <new>    // for bad_alloc

namespace quillfen {

namespace {

// Every node in pre-order (the root is node 1), with its parent, its height and
// its place on the leaf axis. Leaves sit at 1..n in tree order; a list sits
// midway between its first and last child, or, centred, midway between its
// first and last leaf. The place of a list is known only when its children are
// done, so segments are drawn from these arrays after the walk.
struct node_layout {
  bool center;
  object_pool& pool;
  std::vector<int> parent;     // 0 for the root
  std::vector<double> height;
  std::vector<double> x;
  std::vector<int> first_leaf, last_leaf;  // 1-based; first > last when none
  growable<SEXP> labels;
  growable<int> leaf_nodes;

  struct open_list {
    int id;
    double first_x, last_x;
  };
  std::vector<open_list> path;
  int leaves = 0;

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

  SEXP root = R_NilValue;
  size_t lists = 0;  // entered so far

  bool enter(SEXP node) {
    if (++lists == lists_before_size_check) check_leaf_count(root);
    int id = add_node(get_height(node));
    path.push_back({id, NA_REAL, NA_REAL});
    return true;
  }
  SEXP child(SEXP element, const walk_position&) {
    if (is_list(element)) return element;
    if (is_leaf(element)) add_leaf(element);
    return nullptr;
  }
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

// A list of two lists of columns: the segments (x, y, xend, yend, node, and,
// when `leaf_ranges`, the first and last leaf below the node), and the leaves
// (x, y, label, node).
// Rectangles draw, for each node but the root, the step from its parent's
// place at the parent's height across to its own place, then down to its own
// height; triangles draw one line from the parent to the node. Horizontal
// trees swap the two axes.
SEXP tree_segments(SEXP dend, bool triangle, bool center, bool horiz, bool leaf_ranges,
                   object_pool& pool) {
  node_layout layout{center, pool};
  layout.root = dend;
  layout.reserve_for(dend);
  if (is_list(dend)) {
    walk(dend, layout);
  } else {
    check_tree_root(dend);
    layout.add_leaf(dend);
  }
  R_xlen_t nodes = static_cast<R_xlen_t>(layout.parent.size());
  R_xlen_t per_node = triangle ? 1 : 2;
  R_xlen_t count = nodes == 0 ? 0 : (nodes - 1) * per_node;

  SEXP out = alloc_vector(VECSXP, 2);
  pool.keep(out);
  SEXP segments = alloc_vector(VECSXP, leaf_ranges ? 7 : 5);
  SET_VECTOR_ELT(out, 0, segments);
  double* x0 = REAL(real_column(segments, 0, count));
  double* y0 = REAL(real_column(segments, 1, count));
  double* x1 = REAL(real_column(segments, 2, count));
  double* y1 = REAL(real_column(segments, 3, count));
  int* node = INTEGER(integer_column(segments, 4, count));
  // Only plot_cut() needs the leaves below each node: a million-leaf tree has
  // four million segments.
  int* first = leaf_ranges ? INTEGER(integer_column(segments, 5, count)) : nullptr;
  int* last = leaf_ranges ? INTEGER(integer_column(segments, 6, count)) : nullptr;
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
      if (leaf_ranges) {
        first[s] = layout.first_leaf[v];
        last[s] = layout.last_leaf[v];
      }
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
    if (leaf_ranges) {
      first[s] = first[s + 1] = layout.first_leaf[v];
      last[s] = last[s + 1] = layout.last_leaf[v];
    }
    s += 2;
  }

  R_xlen_t n = static_cast<R_xlen_t>(layout.leaf_nodes.size());
  SEXP leaves = alloc_vector(VECSXP, 4);
  SET_VECTOR_ELT(out, 1, leaves);
  double* leaf_x = REAL(real_column(leaves, 0, n));
  double* leaf_y = REAL(real_column(leaves, 1, n));
  if (horiz) std::swap(leaf_x, leaf_y);
  SEXP labels = alloc_vector(STRSXP, n);
  SET_VECTOR_ELT(leaves, 2, labels);
  int* leaf_node = INTEGER(integer_column(leaves, 3, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    int id = layout.leaf_nodes[i] - 1;
    leaf_x[i] = x[id];
    leaf_y[i] = height[id];
    SET_STRING_ELT(labels, i, layout.labels[i]);
    leaf_node[i] = id + 1;
  }
  return out;
}

}  // namespace quillfen
