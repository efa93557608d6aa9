// The one protocol of a query: what a query class says, and the defaults of
// what it may leave out.
#ifndef QUILLFEN_QUERY_H
#define QUILLFEN_QUERY_H

#include <vector>

#include "nodes.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// A query is one class, run by run_query(root, query) (walkers.h). The engine
// alone chooses how the tree is walked: one ordered walk, or interleaved
// walkers over its sub-trees and an ordered walk over the levels above them
// that splices in what the walkers collected. The ordered walk calls the full
// steps. Walkers call the fast steps. A fast step calls no R, and returns
// false at a node it cannot take; the ordered walk then takes that sub-tree
// itself. A fast step must collect exactly what its full step collects at the
// nodes it takes.
//
//   member                               default   what it is
//   rule                                 -         the child rule, a data member:
//                                                  lists_first{}, leaves_first{},
//                                                  leaves_first::cut_at(h)
//   using part = ...                     -         what a walker collects for
//                                                  one sub-tree
//   SEXP leaf_attribute() const          nullptr   read with "leaf" at a leaf
//                                                  (lists first only)
//   SEXP list_attribute() const          nullptr   read at a list (lists first;
//                                                  leaves first reads "height")
//   void list(SEXP list, SEXP value)     nothing   full step: a list the walk
//                                                  goes into, the root first
//   bool fast_list(SEXP list, SEXP value, part& out, const walker_at& at)
//                                        true      fast step at such a list
//   void leaf(SEXP leaf, SEXP value)     -         full step: a leaf, and in
//                                                  leaves first a node at or
//                                                  below the cut
//   bool fast_leaf(SEXP leaf, SEXP value, part& out)
//                                        -         fast step at such a node
//   void leave()                         nothing   the children of a list are
//                                                  done
//   void splice(part& p)                 -         the result takes the part of
//                                                  a sub-tree, in its turn
//   SEXP convert(SEXP element, const walk_position& at)
//                                        -         leaves first: the list to
//                                                  walk for an element that is
//                                                  neither leaf nor list
//   bool worth_walking(const subtree_plan& plan) const
//                                        true      whether walkers pay on the
//                                                  tree; false: one walk
//   void prepare(SEXP root, const subtree_plan& plan, std::vector<part>& parts)
//                                        nothing   before the walkers
//   void release()                       nothing   after the splicing walk
//   void finish(const walker_at& at, bool walked)
//                                        nothing   a walker is done with a
//                                                  sub-tree: all of it walked,
//                                                  or given up
//
// A query that needs every node in tree order, as the cluster membership and
// the drawn tree do, is run by walk_in_order(root, query) (child_rules.h)
// instead. It writes the rule, the attributes and the full steps only.
//
// `value` is the attribute that the rule read at the node: leaf_attribute()
// at a leaf, list_attribute() at a list, nullptr for none. Leaves first reads
// no attribute at a leaf, and "height" at a list; a walker reaches a list's
// fast_list() only when its "height" is one double. A part that a walker
// gives up is reset to part().
//
// The example, the steps of the leaf count (counting_steps, queries.h): the
// leaf count (leaves.cpp) is these steps with the rule lists_first.
//
//   struct leaf_counter : query_defaults {
//     lists_first rule;
//     using part = int64_t;
//     int count = 0;
//     int64_t taken = 0;  // leaves the walkers took, against R's bound
//
//     void leaf(SEXP, SEXP) {
//       if (count == INT_MAX) count_too_large();
//       ++count;
//     }
//     bool fast_leaf(SEXP, SEXP, part& out) {
//       if (!within_count(taken)) return false;
//       ++out;
//       return true;
//     }
//     void splice(part& n) { ... adds n to count, or fails as leaf() does }
//   };
//
//   leaf_counter counter;
//   run_query(dend, counter);

// The sub-trees that walkers take, from plan_subtrees() (walkers.h).
struct subtree_plan {
  std::vector<SEXP> subtrees;  // the lists at `depth`, left to right
  size_t depth = 0;
  int walkers = 0;             // how many walk them at once
  bool in_walk_order = false;  // see laid_out_in_walk_order()
};

// Where a walker's fast step stands: walker number `walker` of the plan's,
// in sub-tree number `subtree`, in a list `depth` frames deep (1 for the
// sub-tree's root).
struct walker_at {
  size_t walker;
  size_t subtree;
  size_t depth;
};

// The defaults of the optional members.
struct query_defaults {
  SEXP leaf_attribute() const { return nullptr; }
  SEXP list_attribute() const { return nullptr; }
  void list(SEXP, SEXP) {}
  template <class Part>
  bool fast_list(SEXP, SEXP, Part&, const walker_at&) {
    return true;
  }
  void leave() {}
  bool worth_walking(const subtree_plan&) const { return true; }
  template <class Parts>
  void prepare(SEXP, const subtree_plan&, Parts&) {}
  void release() {}
  void finish(const walker_at&, bool) {}
};

}  // namespace quillfen

#endif
