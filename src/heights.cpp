// Node heights, and their collection in walk order.
#include "quillfen.h"

namespace quillfen {

namespace {

// How many heights a tree of `leaves` leaves gives when it is binary, as the
// trees of hclust are: a hint for the size of the result.
size_t expected_heights(size_t leaves, bool include_leaves, bool include_inner_nodes) {
  size_t inner = leaves != 0 ? leaves - 1 : 0;
  return (include_leaves ? leaves : 0) + (include_inner_nodes ? inner : 0);
}

// Pre-order, by the lists-first rule: a list's own height comes before
// everything below it. Walkers take only a height that is one double: any
// other warns or needs a conversion, and the ordered walk reads it.
struct height_collector : query_defaults {
  lists_first rule;
  using part = result_window<REALSXP>;
  collected_vector<REALSXP>& heights;
  bool include_leaves;
  bool include_inner_nodes;

  height_collector(collected_vector<REALSXP>& heights, bool include_leaves,
                   bool include_inner_nodes)
      : heights(heights),
        include_leaves(include_leaves),
        include_inner_nodes(include_inner_nodes) {}

  SEXP leaf_attribute() const { return height_symbol(); }
  SEXP list_attribute() const { return include_inner_nodes ? height_symbol() : nullptr; }

  void list(SEXP node, SEXP height) {
    if (include_inner_nodes) heights.push_back(height_value(node, height));
  }
  bool fast_list(SEXP, SEXP height, part& out, const walker_at&) {
    return !include_inner_nodes || take(height, out);
  }
  void leaf(SEXP element, SEXP height) {
    if (include_leaves) heights.push_back(height_value(element, height));
  }
  bool fast_leaf(SEXP, SEXP height, part& out) {
    return !include_leaves || take(height, out);
  }
  static bool take(SEXP height, part& out) {
    if (height == nullptr || !is_scalar(height, REALSXP)) return false;
    out.push_back(REAL_RO(height)[0]);
    return true;
  }
  void splice(part& window) { heights.take(window); }

  // Each sub-tree's heights go into a window of the result, as many as a
  // binary tree of its members has.
  void prepare(SEXP root, const subtree_plan& plan, std::vector<part>& windows) {
    bool leaves = include_leaves, inner = include_inner_nodes;
    set_aside_windows(root, plan, rule, heights, windows, inner ? 1 : 0, leaves ? 1 : 0,
                      [=](SEXP subtree) {
                        return expected_heights(members_hint(subtree), leaves, inner);
                      });
  }
  void release() { heights.unwatch(); }
  // On a tree laid out in walk order, one walk reads the lists' heights
  // faster than walkers do (0.8 of their time at 10^6 leaves); for the
  // leaves' heights alone, walkers stay ahead.
  bool worth_walking(const subtree_plan& plan) const {
    return !plan.in_walk_order || !include_inner_nodes;
  }
};

}  // namespace

void push_back_heights(SEXP dend, collected_vector<REALSXP>& heights, bool include_leaves,
                       bool include_inner_nodes) {
  height_collector collector(heights, include_leaves, include_inner_nodes);
  run_query(dend, collector);
}

SEXP Rcpp_get_dend_heights(SEXP dend, bool include_leaves, bool include_inner_nodes,
                           object_pool& pool) {
  collected_vector<REALSXP> heights(
      expected_heights(members_hint(dend), include_leaves, include_inner_nodes), pool);
  push_back_heights(dend, heights, include_leaves, include_inner_nodes);
  return heights.finish();
}

}  // namespace quillfen
