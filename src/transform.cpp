// New trees made from a tree: reversed, reordered by weights, the part above
// a cut, pruned of leaves; and the smallest sub-tree holding given leaves.
//
// Each routine lays the tree out flat first (plan_tree(), plain C++), then
// makes the new nodes under one unwind protection, with no C++ object made
// inside it. A new node is a shallow copy of the old one (a new list whose
// attributes are new cells holding the old values), changed with
// Rf_setAttrib() as stats changes it, so that its attributes come in stats'
// order. Leaves that stats returns unchanged are shared with the caller's
// tree; nothing of the caller's tree is changed.
#include "transform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quillfen {

namespace {

// Drops a node's class, as unclass() does.
void drop_class(SEXP node) {
  if (Rf_getAttrib(node, R_ClassSymbol) != R_NilValue) {
    Rf_setAttrib(node, R_ClassSymbol, R_NilValue);
  }
}

// stats:::.memberDend(): "x.member", else "members", else 1.
bool member_count(SEXP node, double* out) {
  const tree_symbols& s = symbols();
  SEXP members = Rf_getAttrib(node, s.x_member);
  if (members == R_NilValue) members = Rf_getAttrib(node, s.members);
  if (members == R_NilValue) {
    *out = 1;
    return true;
  }
  return number_value(members, out);
}

// stats:::.midDend(): "midpoint", else 0.
bool midpoint_of(SEXP node, double* out) {
  SEXP mid = Rf_getAttrib(node, symbols().midpoint);
  if (mid == R_NilValue) {
    *out = 0;
    return true;
  }
  return number_value(mid, out);
}

const char* bad_midpoint =
    "`dend` has a node whose \"members\", \"x.member\" or \"midpoint\" attribute is not a "
    "number.";

// Sets the "midpoint" of every opened node of `plan`, made anew as `made`,
// as stats:::midcache.dendrogram() computes it: half the first child's
// member count plus the children's midpoints, summed as sum() does. `order`
// gives each node's children in their new order (plan.kids when nullptr).
// Runs under unwind protection; returns false when an attribute is not a
// number. Counts the nodes that have other than two children.
bool set_midpoints(const tree_plan& plan, std::vector<SEXP>& made, const int* order,
                   bool reversed, std::vector<double>& mid, size_t* non_binary) {
  const tree_symbols& s = symbols();
  if (order == nullptr) order = plan.kids.data();
  unsigned until_check = interrupt_interval;
  for (size_t i = plan.size(); i-- > 0;) {
    if (!plan.opened(i)) continue;
    if (--until_check == 0) {
      R_CheckUserInterrupt();
      until_check = interrupt_interval;
    }
    int k = plan.n_children[i];
    const int* kids = order + plan.first_kid[i];
    long double sum = 0;
    for (int j = 0; j < k; ++j) {
      int c = kids[reversed ? k - 1 - j : j];
      double m;
      if (plan.opened(c)) {
        m = mid[c];
      } else if (!midpoint_of(made[c], &m)) {
        return false;
      }
      sum += m;
    }
    double first;
    if (!member_count(made[kids[reversed ? k - 1 : 0]], &first)) return false;
    mid[i] = (first + static_cast<double>(sum)) / 2;
    Rf_setAttrib(made[i], s.midpoint, Rf_ScalarReal(mid[i]));
    if (k != 2) ++*non_binary;
  }
  return true;
}

void warn_non_binary(size_t non_binary) {
  if (non_binary > 0) warn("midcache() of non-binary dendrograms only partly implemented");
}

}  // namespace

SEXP reverse_tree(SEXP root) {
  tree_plan plan = plan_tree(root);
  size_t n = plan.size();
  std::vector<SEXP> made(n, R_NilValue);
  std::vector<double> mid(n, 0.0);
  size_t non_binary = 0;
  bool ok = true;
  SEXP out = R_NilValue;
  unwind_protect([&] {
    out = PROTECT(Rf_shallow_duplicate(root));
    made[0] = out;
    unsigned until_check = interrupt_interval;
    for (size_t i = 0; i < n; ++i) {
      if (!plan.opened(i)) continue;
      if (--until_check == 0) {
        R_CheckUserInterrupt();
        until_check = interrupt_interval;
      }
      int k = plan.n_children[i];
      for (int j = 0; j < k; ++j) {
        int c = plan.kid(i, j);
        SEXP x = plan.node[c];
        SEXP y = x;
        // rev() unclasses every node below the root.
        if (plan.opened(c) || Rf_getAttrib(x, R_ClassSymbol) != R_NilValue) {
          y = Rf_shallow_duplicate(x);
        }
        SET_VECTOR_ELT(made[i], k - 1 - j, y);
        if (y != x) drop_class(y);
        made[c] = y;
      }
    }
    ok = set_midpoints(plan, made, nullptr, true, mid, &non_binary);
    UNPROTECT(1);
  });
  if (!ok) tree_error(bad_midpoint);
  // A warning's handlers run R code: the new tree stays protected.
  PROTECT(out);
  warn_non_binary(non_binary);
  UNPROTECT(1);
  return out;
}

}  // namespace quillfen
