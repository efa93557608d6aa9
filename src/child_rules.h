// The two rules by which walks tell leaves from lists, each written once: for
// the ordered walk, the plan, the walkers and the walks over the levels above
// the walkers' sub-trees.
#ifndef QUILLFEN_CHILD_RULES_H
#define QUILLFEN_CHILD_RULES_H

#include <cmath>  // for NAN

#include "buffers.h"
#include "nodes.h"
#include "query.h"
#include "walk.h"

namespace quillfen {

// What the plan does with a node: go on (yes), pass it by (no), or stop at a
// node that it cannot read without a warning, an error or a conversion.
enum class plan_step { no, yes, stop };

// A walker's next stage (walkers.h): take its next element, look at the
// element's type, read its attributes, or test them; or give its sub-tree up.
enum class walker_stage { take, look, scan, test, give_up };

// The attributes that a walk reads: "leaf", a leaf's value, a list's value
// (nullptr for none).
struct node_tags {
  SEXP leaf;
  SEXP leaf_value;
  SEXP list_value;
};

// A node's "leaf" and, when it has one, its attribute `tags.leaf_value`, in
// one pass (nullptr for none). `type` is the node's.
inline void read_leaf_attributes(SEXP node, int type, const node_tags& tags, SEXP* leaf,
                                 SEXP* value) {
  *leaf = find_attrib(node, type, tags.leaf);
  *value = *leaf != nullptr && tags.leaf_value != nullptr
               ? node_attrib(node, tags.leaf_value)
               : nullptr;
}

// Starts loading an attribute value that the next stage reads: its header,
// and the line after, which holds its element when the header ends near the
// end of a line (a one-element double vector spans 56 bytes of a 64-byte
// line pair on 64-bit R). With the line after, walkers took 0.94 of the time
// for the heights of the merge-order tree of 10^6 leaves (bench/api.R).
inline void prefetch_value(SEXP value) {
  prefetch(value);
  prefetch(reinterpret_cast<const char*>(value) + 56);
}

inline walker_stage taken_if(bool taken) {
  return taken ? walker_stage::take : walker_stage::give_up;
}

// ---------------------------------------------------------------------------
// "Lists first", the rule of the leaf count, the labels and the heights: every
// list is walked, whatever its attributes; any other element is a leaf when
// is_leaf() says so. The root is never tested.
struct lists_first {
  template <class Query>
  node_tags tags(const Query& query) const {
    return {leaf_symbol(), query.leaf_attribute(), query.list_attribute()};
  }

  // The ordered walk's visitor (see walk()).
  template <class Query>
  class visitor {
   public:
    visitor(Query& query, SEXP root)
        : query_(query), tags_(query.rule.tags(query)), root_(root) {}
    bool enter(SEXP list) {
      SEXP value =
          tags_.list_value != nullptr ? node_attrib(list, tags_.list_value) : nullptr;
      query_.list(list, value);
      return true;
    }
    SEXP child(SEXP element, const walk_position&) {
      if (++elements_ == nodes_before_size_check) query_.rule.check_size(root_);
      int type = TYPEOF(element);
      if (type == VECSXP) return element;
      SEXP leaf, value;
      read_leaf_attributes(element, type, tags_, &leaf, &value);
      if (is_leaf_value(leaf)) query_.leaf(element, value);
      return nullptr;
    }
    void leave() { query_.leave(); }

   private:
    Query& query_;
    node_tags tags_;
    SEXP root_;
    size_t elements_ = 0;
  };

  // What the walk and its walkers check once they have taken
  // nodes_before_size_check elements.
  void check_size(SEXP root) const { check_leaf_count(root); }

  // The plan: whether it reads the elements of a list, and goes into an
  // element as a list.
  plan_step plan_list(SEXP) const { return plan_step::yes; }
  plan_step plan_element(SEXP x) const {
    return is_list(x) ? plan_step::yes : plan_step::no;
  }

  // A walker's stages. A list is entered when the walker looks at it; its
  // attribute, if the query reads one, is read in the next stage and tested
  // in the one after.
  template <class Walker, class Query, class Part>
  walker_stage look(Walker& w, const node_tags& tags, Query& query, Part& out) const {
    if (w.type != VECSXP) return walker_stage::scan;
    w.enter_element();
    if (tags.list_value != nullptr) return walker_stage::scan;
    return taken_if(query.fast_list(w.element, nullptr, out, w.at()));
  }
  template <class Walker>
  walker_stage scan(Walker& w, const node_tags& tags) const {
    if (w.type == VECSXP) {
      w.value = node_attrib(w.element, tags.list_value);
      if (w.value != nullptr) prefetch_value(w.value);
      return walker_stage::test;
    }
    read_leaf_attributes(w.element, w.type, tags, &w.leaf, &w.value);
    if (w.leaf != nullptr) prefetch(w.leaf);
    if (w.value != nullptr) prefetch_value(w.value);
    return w.leaf != nullptr ? walker_stage::test : walker_stage::take;
  }
  template <class Walker, class Query, class Part>
  walker_stage test(Walker& w, Query& query, Part& out) const {
    if (w.type == VECSXP) {
      return taken_if(query.fast_list(w.element, w.value, out, w.at()));
    }
    if (!is_leaf_value(w.leaf)) return walker_stage::take;
    return taken_if(query.fast_leaf(w.element, w.value, out));
  }
};

// ---------------------------------------------------------------------------
// "Leaves first", the rule of the cluster counts and the cuts: an element that
// is_leaf() accepts is a leaf, even a list; any other element is walked as a
// list, made by the query's convert() when it is not one. The root is never
// tested. With a cut, a node at or below it is taken as a leaf is, and not
// walked into; leaves_first{} walks into every list.
struct leaves_first {
  double cut = NAN;
  bool has_cut = false;

  static leaves_first cut_at(double height) { return {height, true}; }

  // What the walk and its walkers check once they have taken
  // nodes_before_size_check elements: the clusters of the cut. The clusters
  // can fit R's integers when the leaves do not. Without a cut, nothing.
  void check_size(SEXP root) const {
    if (has_cut) check_cluster_count(root, cut);
  }

  // Whether a node of height h is at or below the cut: NaN on either side is
  // above. The full form reads the node's "height" attribute value as the
  // ordered walk does, with a warning where it is missing.
  bool below(double h) const { return has_cut && cut >= h; }
  bool at_or_below(SEXP node, SEXP height) const {
    return has_cut && below(height_value(node, height));
  }

  template <class Query>
  node_tags tags(const Query&) const {
    return {leaf_symbol(), nullptr, height_symbol()};
  }

  template <class Query>
  class visitor {
   public:
    visitor(Query& query, SEXP root)
        : query_(query),
          tags_(query.rule.tags(query)),
          root_(root),
          height_(find_attrib(root, tags_.list_value)) {}
    bool enter(SEXP list) {
      if (query_.rule.at_or_below(list, height_)) {
        query_.leaf(list, nullptr);
        return false;
      }
      query_.list(list, height_);
      return true;
    }
    SEXP child(SEXP element, const walk_position& at) {
      if (++elements_ == nodes_before_size_check) query_.rule.check_size(root_);
      int type = TYPEOF(element);
      if (is_leaf_value(find_attrib(element, type, tags_.leaf))) {
        query_.leaf(element, nullptr);
        return nullptr;
      }
      SEXP list = type == VECSXP ? element : query_.convert(element, at);
      height_ = node_attrib(list, tags_.list_value);
      return list;
    }
    void leave() { query_.leave(); }

   private:
    Query& query_;
    node_tags tags_;
    SEXP root_;
    SEXP height_;  // of the list that enter() is called with next
    size_t elements_ = 0;
  };

  // The plan stops at a height that is not one double, and at an element that
  // as.list() would have to convert, so the top levels that the ordered walk
  // reads hold none.
  plan_step plan_list(SEXP list) const {
    SEXP height = find_attrib(list, height_symbol());
    if (height == nullptr || !is_scalar(height, REALSXP)) return plan_step::stop;
    return below(REAL_RO(height)[0]) ? plan_step::no : plan_step::yes;
  }
  plan_step plan_element(SEXP x) const {
    if (is_leaf(x)) return plan_step::no;
    return is_list(x) ? plan_step::yes : plan_step::stop;
  }

  // A walker's stages: "leaf" and "height" are read together at every node. A
  // walker gives its sub-tree up at a height that is not one double and at an
  // element that as.list() would have to convert.
  template <class Walker, class Query, class Part>
  walker_stage look(Walker&, const node_tags&, Query&, Part&) const {
    return walker_stage::scan;
  }
  template <class Walker>
  walker_stage scan(Walker& w, const node_tags& tags) const {
    w.leaf = find_attrib(w.element, w.type, tags.leaf);
    w.value = find_attrib(w.element, w.type, tags.list_value);
    if (w.leaf != nullptr) prefetch(w.leaf);
    if (w.value != nullptr) prefetch_value(w.value);
    return walker_stage::test;
  }
  template <class Walker, class Query, class Part>
  walker_stage test(Walker& w, Query& query, Part& out) const {
    if (is_leaf_value(w.leaf)) return taken_if(query.fast_leaf(w.element, nullptr, out));
    if (w.type != VECSXP || w.value == nullptr || !is_scalar(w.value, REALSXP)) {
      return walker_stage::give_up;
    }
    if (below(REAL_RO(w.value)[0])) {
      return taken_if(query.fast_leaf(w.element, nullptr, out));
    }
    w.enter_element();
    return taken_if(query.fast_list(w.element, w.value, out, w.at()));
  }
};

// One ordered walk of the tree at `root` by the query's rule: the full steps
// at every node, in tree order. run_query() (walkers.h) takes this walk where
// walkers do not pay. The cluster membership and the drawn tree need every
// node in order, so they call it directly and write only the full steps.
template <class Query>
void walk_in_order(SEXP root, Query& query) {
  typename decltype(Query::rule)::template visitor<Query> visitor(query, root);
  walk(root, visitor);
}

}  // namespace quillfen

#endif
