// Internal header for the routines that build new trees or answer from the
// whole tree at once (transform.cpp, cophenetic.cpp, as_hclust.cpp): the
// attributes they read, read with Rf_getAttrib(), and the tree laid out flat
// in pre-order by one walk with its own stack.
#ifndef QUILLFEN_TREE_PLAN_H
#define QUILLFEN_TREE_PLAN_H

#include "quillfen.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen {

// The attribute names, installed once.
struct tree_symbols {
  SEXP leaf, height, members, midpoint, x_member, label, value;
  tree_symbols();
};
const tree_symbols& symbols();

// A node is a leaf when its "leaf" attribute is a logical whose first
// element is TRUE, as stats::is.leaf() reads it.
bool node_is_leaf(SEXP node);

// Ends the call with an error whose message the R caller gives the user.
[[noreturn]] void tree_error(const std::string& message);

// An attribute value read as one number, as R's arithmetic reads it: an
// integer or logical NA is NA_real_. False for anything else (NULL, a
// string, no elements).
bool number_value(SEXP x, double* out);

// The tree in pre-order. Entry 0 is the root. `n_children[i]` is the number
// of children of an entry that was opened, -1 for a leaf or for a node the
// walk was told not to open; the children of opened entry i are the entries
// `kids[first_kid[i]]` to `kids[first_kid[i] + n_children[i] - 1]`, in the
// tree's order.
struct tree_plan {
  std::vector<SEXP> node;
  std::vector<int> parent;
  std::vector<int> n_children;
  std::vector<int> first_kid;
  std::vector<int> kids;
  std::vector<unsigned char> leaf;

  size_t size() const { return node.size(); }
  // Room for `nodes` nodes, so that the plan need not grow as it is laid
  // out; without the memory for it, the plan grows as it goes.
  void reserve(size_t nodes) {
    try {
      node.reserve(nodes);
      parent.reserve(nodes);
      n_children.reserve(nodes);
      first_kid.reserve(nodes);
      kids.reserve(nodes);
      leaf.reserve(nodes);
    } catch (const std::bad_alloc&) {
    }
  }
  bool opened(size_t i) const { return n_children[i] >= 0; }
  int kid(size_t i, int j) const { return kids[first_kid[i] + j]; }
};

// Lays out the tree below `root` (a list) in pre-order. `open(node)` says
// whether a node that is not a leaf is opened: its children are laid out.
// A node that is neither a leaf nor a list, or a list of no elements, is an
// error when it would be opened. `visit(index, node, leaf, slot)` sees each
// node as it is laid out, after its parent, while its attributes are in the
// cache: a routine reads there what it needs of the caller's nodes, and
// reads none of them again. `slot` is the node's place among its siblings,
// -1 for the root.
template <class Open, class Visit>
tree_plan plan_tree(SEXP root, Open&& open, Visit&& visit);

template <class Open>
tree_plan plan_tree(SEXP root, Open&& open) {
  return plan_tree(root, open, [](int, SEXP, bool, int) {});
}

// The stack of plan_tree_into(), kept by its caller.
struct plan_frame {
  int index;
  R_xlen_t next;
  R_xlen_t length;
};

// plan_tree() into `plan` and `stack`, which the caller owns and passes
// empty: it makes no C++ object of its own, so that it may run under
// unwind_protect() with a visitor that allocates, inside a try block that
// catches what it throws (its errors, std::bad_alloc, an interrupt).
template <class Open, class Visit>
void plan_tree_into(tree_plan& plan, std::vector<plan_frame>& stack, SEXP root,
                    Open&& open, Visit&& visit);

tree_plan plan_tree(SEXP root);

// How many nodes a tree below `root` has, as its "members" attribute tells
// it of a binary tree (two per leaf, less one); a small number when the
// attribute says nothing. Only a guess for reserving room: a malformed
// attribute costs memory or growth, not a wrong answer.
size_t planned_size(SEXP root);

// The text of a leaf's "label" as a CHARSXP, NA_STRING when it has none: a
// string's first element, a factor's level, a number as as.character()
// writes it. Allocates for labels that are not strings: run it under
// unwind_protect().
SEXP label_text(SEXP label);

// --- Implementation of plan_tree() ------------------------------------------

template <class Open, class Visit>
tree_plan plan_tree(SEXP root, Open&& open, Visit&& visit) {
  tree_plan plan;
  plan.reserve(planned_size(root));
  std::vector<plan_frame> stack;
  plan_tree_into(plan, stack, root, open, visit);
  return plan;
}

template <class Open, class Visit>
void plan_tree_into(tree_plan& plan, std::vector<plan_frame>& stack, SEXP root,
                    Open&& open, Visit&& visit) {
  auto add = [&](SEXP node, int parent, int slot) {
    int index = static_cast<int>(plan.node.size());
    if (plan.node.size() >= static_cast<size_t>(INT_MAX)) {
      tree_error("`dend` has more nodes than this function can count.");
    }
    plan.node.push_back(node);
    plan.parent.push_back(parent);
    plan.n_children.push_back(-1);
    plan.first_kid.push_back(-1);
    bool leaf = node_is_leaf(node);
    plan.leaf.push_back(leaf);
    bool opens = !leaf && (index == 0 || open(node));
    if (opens) {
      if (TYPEOF(node) != VECSXP) {
        tree_error("`dend` has a node that is neither a leaf nor a list.");
      }
      R_xlen_t length = XLENGTH(node);
      if (length == 0) tree_error("`dend` has a node that is a list of no elements.");
      if (length > INT_MAX) tree_error("`dend` has a node with too many elements.");
      plan.n_children[index] = static_cast<int>(length);
      plan.first_kid[index] = static_cast<int>(plan.kids.size());
      plan.kids.resize(plan.kids.size() + length, -1);
      stack.push_back({index, 0, length});
    }
    visit(index, node, leaf, slot);
    return index;
  };
  add(root, -1, -1);
  unsigned until_check = interrupt_interval;
  while (!stack.empty()) {
    plan_frame& top = stack.back();
    if (top.next == top.length) {
      stack.pop_back();
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    int parent = top.index;
    R_xlen_t j = top.next++;
    SEXP child = VECTOR_ELT(plan.node[parent], j);
    // `top` may move when add() pushes.
    int slot = plan.first_kid[parent] + static_cast<int>(j);
    int index = add(child, parent, static_cast<int>(j));
    plan.kids[slot] = index;
  }
}

}  // namespace quillfen

#endif  // QUILLFEN_TREE_PLAN_H
