// Leaf counts and leaf labels, in tree order.
#include <cstdint>

#include "quillfen.h"

namespace quillfen {

namespace {

SEXP empty_label() {
  static SEXP label = [] {
    SEXP x = Rf_mkChar("<EMPTY>");
    R_PreserveObject(x);
    return x;
  }();
  return label;
}

// Both walks take the lists-first rule.
struct leaf_counter {
  int count = 0;

  static SEXP leaf_attribute() { return nullptr; }
  bool enter(SEXP) { return true; }
  void leaf(SEXP, SEXP) {
    if (count == INT_MAX) count_too_large();
    ++count;
  }
};

struct label_collector {
  collected_vector<STRSXP>& labels;

  static SEXP leaf_attribute() { return label_symbol(); }
  bool enter(SEXP) { return true; }
  void leaf(SEXP, SEXP label) { labels.push_back(label_value(label)); }
};

// Interleaved walkers for the leaf count.
//
// A large tree lies all over memory, and a walk spends nearly all its time
// waiting for one node after another. The count does not depend on the order
// in which leaves are met and has nothing to show on the way (no warning, and
// no error until the total is known), so below its top levels the tree is
// split into sub-trees that several walkers count at once, one step each in
// turn: each step starts loading what that walker's next step reads (a node's
// header, then its attributes, then the "leaf" value), and the waits overlap.
constexpr int walker_count = 16;
constexpr size_t min_subtrees = 64;
constexpr int max_plan_levels = 24;
// A root whose members says it has fewer leaves than this is counted by one
// walk: such a tree fits in the cache, and the walkers would only add work.
constexpr size_t min_walked_members = size_t(1) << 14;

// The lists of the first level of the tree that has min_subtrees of them, left
// to right, and the leaves above that level. False for a tree without such a
// level near its root (a chain, or a small tree): one walk counts it.
bool plan_subtrees(SEXP root, std::vector<SEXP>& subtrees, int64_t& leaves_above) {
  size_t members = members_hint(root);
  if (members != 0 && members < min_walked_members) return false;
  SEXP leaf_tag = leaf_symbol();
  std::vector<SEXP> level{root}, below;
  unsigned until_check = interrupt_interval;
  leaves_above = 0;
  for (int depth = 0; depth < max_plan_levels && !level.empty(); ++depth) {
    below.clear();
    for (SEXP list : level) {
      R_xlen_t n = XLENGTH(list);
      for (R_xlen_t i = 0; i < n; ++i) {
        if (--until_check == 0) {
          check_interrupt();
          until_check = interrupt_interval;
        }
        SEXP element = VECTOR_ELT(list, i);
        if (is_list(element)) {
          below.push_back(element);
        } else if (is_leaf_value(find_attrib(element, leaf_tag))) {
          ++leaves_above;
        }
      }
    }
    if (below.size() >= min_subtrees) {
      subtrees.swap(below);
      return true;
    }
    level.swap(below);
  }
  return false;
}

struct leaf_walker {
  growable<walk_frame> frames;
  enum { take, look, scan, test } stage = take;
  SEXP element = nullptr;
  SEXP leaf = nullptr;
};

// The leaves of `subtrees` (lists), by the lists-first rule.
int64_t count_by_walkers(const std::vector<SEXP>& subtrees) {
  SEXP leaf_tag = leaf_symbol();
  std::vector<leaf_walker> walkers(walker_count);
  size_t next_subtree = 0;
  int64_t count = 0;
  unsigned until_check = interrupt_interval;
  for (bool active = true; active;) {
    active = false;
    for (leaf_walker& w : walkers) {
      switch (w.stage) {
        case leaf_walker::take: {
          while (w.frames.size() != 0 &&
                 w.frames.back().next == XLENGTH(w.frames.back().node)) {
            w.frames.pop_back();
          }
          if (w.frames.size() == 0) {
            if (next_subtree == subtrees.size()) continue;
            w.frames.push_back({subtrees[next_subtree++], 0});
            active = true;
            continue;
          }
          if (--until_check == 0) {
            check_interrupt();
            until_check = interrupt_interval;
          }
          walk_frame& top = w.frames.back();
          w.element = VECTOR_ELT(top.node, top.next++);
          prefetch(w.element);
          w.stage = leaf_walker::look;
          break;
        }
        case leaf_walker::look:
          if (is_list(w.element)) {
            w.frames.push_back({w.element, 0});
            w.stage = leaf_walker::take;
          } else {
            prefetch(ATTRIB(w.element));
            w.stage = leaf_walker::scan;
          }
          break;
        case leaf_walker::scan:
          w.leaf = find_attrib(w.element, leaf_tag);
          if (w.leaf != nullptr) {
            prefetch(w.leaf);
            w.stage = leaf_walker::test;
          } else {
            w.stage = leaf_walker::take;
          }
          break;
        case leaf_walker::test:
          if (is_leaf_value(w.leaf)) ++count;
          w.stage = leaf_walker::take;
          break;
      }
      active = true;
    }
  }
  return count;
}

}  // namespace

SEXP label_value(SEXP label) {
  if (label == nullptr) return empty_label();
  if (TYPEOF(label) == CHARSXP) return label;
  if (TYPEOF(label) != STRSXP) not_compatible("expecting a string");
  if (XLENGTH(label) != 1) not_compatible("expecting a single value");
  return STRING_ELT(label, 0);
}

int Rcpp_count_leaves(SEXP dend) {
  std::vector<SEXP> subtrees;
  int64_t leaves_above;
  if (plan_subtrees(dend, subtrees, leaves_above)) {
    int64_t count = leaves_above + count_by_walkers(subtrees);
    if (count > INT_MAX) count_too_large();
    return static_cast<int>(count);
  }
  leaf_counter counter;
  walk_lists_first(dend, counter);
  return counter.count;
}

void push_back_labels(SEXP dend, collected_vector<STRSXP>& labels) {
  label_collector collector{labels};
  walk_lists_first(dend, collector);
}

SEXP Rcpp_labels_dendrogram(SEXP dend, object_pool& pool) {
  collected_vector<STRSXP> labels(members_hint(dend), pool);
  push_back_labels(dend, labels);
  return labels.finish();
}

}  // namespace quillfen
