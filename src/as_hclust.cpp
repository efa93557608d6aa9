// A tree of two-way merges turned back into the parts of an hclust, as
// stats:::as.hclust.dendrogram() makes them: the nodes are merged in
// increasing height, nodes of equal height later in pre-order first.
#include "transform.h"

#include <algorithm>
#include <cmath>

namespace quillfen {

namespace {

// A leaf's label as `labsu[i] <- label` stores it in a character vector: a
// string's first element, the text of a number (a factor's code).
SEXP stored_label(SEXP label) {
  if (TYPEOF(label) == STRSXP) return STRING_ELT(label, 0);
  SEXP bare = PROTECT(TYPEOF(label) == REALSXP  ? Rf_ScalarReal(REAL(label)[0])
                      : TYPEOF(label) == INTSXP ? Rf_ScalarInteger(INTEGER(label)[0])
                                                : Rf_ScalarLogical(LOGICAL(label)[0]));
  SEXP text = PROTECT(Rf_coerceVector(bare, STRSXP));
  SEXP out = STRING_ELT(text, 0);
  UNPROTECT(2);
  return out;
}

bool storable_label(SEXP label) {
  SEXPTYPE type = TYPEOF(label);
  return (type == STRSXP || type == REALSXP || type == INTSXP || type == LGLSXP) &&
         XLENGTH(label) >= 1;
}

}  // namespace

SEXP as_hclust_parts(SEXP root) {
  const tree_symbols& s = symbols();
  tree_plan plan = plan_tree(root);
  size_t n = plan.size();
  std::vector<int> inner;  // the inner nodes in pre-order
  std::vector<int> rank(n, 0);
  std::vector<double> height;
  std::vector<int> order;
  std::vector<SEXP> label;  // each leaf's "label", in tree order
  for (size_t i = 0; i < n; ++i) {
    SEXP node = plan.node[i];
    if (!plan.opened(i)) {
      double value;
      if ((TYPEOF(node) != INTSXP && TYPEOF(node) != REALSXP) ||
          !number_value(node, &value) || std::isnan(value) ||
          value != std::floor(value) || std::fabs(value) > INT_MAX) {
        order.push_back(0);
      } else {
        order.push_back(static_cast<int>(value));
      }
      label.push_back(Rf_getAttrib(node, s.label));
      if (!storable_label(label.back())) {
        tree_error("`dend` has a leaf whose \"label\" is not a string or a number.");
      }
      continue;
    }
    if (plan.n_children[i] != 2) {
      tree_error("`dend` has a node with " + std::to_string(plan.n_children[i]) +
                 " branches; an hclust merges two at a time.");
    }
    double h;
    if (!number_value(Rf_getAttrib(node, s.height), &h)) {
      tree_error("`dend` has a node whose \"height\" attribute is not a number.");
    }
    rank[i] = static_cast<int>(inner.size());
    inner.push_back(static_cast<int>(i));
    height.push_back(h);
  }
  int leaves = static_cast<int>(order.size());
  SEXP members = Rf_getAttrib(root, s.members);
  double m;
  if (members != R_NilValue && (!number_value(members, &m) || m != leaves)) {
    tree_error("`dend` has " + std::to_string(leaves) +
               " leaves, where its root's \"members\" attribute says otherwise.");
  }
  // The leaves must hold 1..n, each once.
  std::vector<int> leaf_at(leaves, -1);
  for (int i = 0; i < leaves; ++i) {
    int obs = order[i];
    if (obs < 1 || obs > leaves || leaf_at[obs - 1] >= 0) {
      tree_error("`dend`'s leaves must hold the numbers 1 to " + std::to_string(leaves) +
                 ", each once, to make an hclust.");
    }
    leaf_at[obs - 1] = i;
  }
  // Merge order: by height, NA first; ties later in pre-order first.
  int merges = static_cast<int>(inner.size());
  if (merges == 0) tree_error("`dend` must be a list of two branches to make an hclust.");
  std::vector<int> by_height(merges);
  for (int k = 0; k < merges; ++k) by_height[k] = merges - 1 - k;
  std::stable_sort(by_height.begin(), by_height.end(), [&](int a, int b) {
    bool na = std::isnan(height[a]), nb = std::isnan(height[b]);
    if (na || nb) return na && !nb;
    return height[a] < height[b];
  });
  if (by_height[merges - 1] != 0) {
    tree_error("`dend`'s root must be its highest node to make an hclust.");
  }
  std::vector<int> row_of(merges);
  for (int k = 0; k < merges; ++k) row_of[by_height[k]] = k + 1;
  // Leaf ranks, for the merge entries: the j-th leaf in pre-order.
  std::vector<int> leaf_rank(n, -1);
  for (size_t i = 0, j = 0; i < n; ++i) {
    if (!plan.opened(i)) leaf_rank[i] = static_cast<int>(j++);
  }
  SEXP out = R_NilValue;
  unwind_protect([&] {
    out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP merge = Rf_allocMatrix(INTSXP, merges, 2);
    SET_VECTOR_ELT(out, 0, merge);
    SEXP heights = Rf_allocVector(REALSXP, merges);
    SET_VECTOR_ELT(out, 1, heights);
    SEXP ord = Rf_allocVector(INTSXP, leaves);
    SET_VECTOR_ELT(out, 2, ord);
    SEXP labels = Rf_allocVector(STRSXP, leaves);
    SET_VECTOR_ELT(out, 3, labels);
    int* mg = INTEGER(merge);
    for (int k = 0; k < merges; ++k) {
      int i = inner[by_height[k]];
      REAL(heights)[k] = height[by_height[k]];
      for (int j = 0; j < 2; ++j) {
        int c = plan.kid(i, j);
        mg[k + j * merges] = plan.opened(c) ? row_of[rank[c]] : -order[leaf_rank[c]];
      }
    }
    std::copy(order.begin(), order.end(), INTEGER(ord));
    // By observation, so that the labels are written in order.
    for (int obs = 0; obs < leaves; ++obs) {
      SET_STRING_ELT(labels, obs, stored_label(label[leaf_at[obs]]));
    }
    UNPROTECT(1);
  });
  return out;
}

}  // namespace quillfen
