// Node heights, and their collection in walk order.
#include "quillfen.h"

namespace quillfen {

// The heights that get_height() does not read inline: missing ones, and those
// that need a conversion or fail it.
double read_height(SEXP, SEXP height) {
  if (height == nullptr) {
    warn("'height' attr is missing from node, 0 is returned, please check your tree.");
    return 0;
  }
  return as_double(height);
}

namespace {

// Pre-order: a list's own height comes before everything below it. Lists are
// always walked, whatever their attributes; other elements count as leaves
// when is_leaf() says so.
struct height_collector {
  growable<double>& heights;
  bool include_leaves;
  bool include_inner_nodes;

  bool enter(SEXP node) {
    if (include_inner_nodes) heights.push_back(get_height(node));
    return true;
  }
  SEXP child(SEXP element, const walk_frame&) {
    if (is_list(element)) return element;
    if (include_leaves && is_leaf(element)) heights.push_back(get_height(element));
    return nullptr;
  }
  void leave() {}
};

}  // namespace

void push_back_heights(SEXP dend, growable<double>& heights, bool include_leaves,
                       bool include_inner_nodes) {
  height_collector collector{heights, include_leaves, include_inner_nodes};
  walk(dend, collector);
}

growable<double> Rcpp_get_dend_heights(SEXP dend, bool include_leaves,
                                          bool include_inner_nodes) {
  growable<double> heights;
  push_back_heights(dend, heights, include_leaves, include_inner_nodes);
  return heights;
}

}  // namespace quillfen
