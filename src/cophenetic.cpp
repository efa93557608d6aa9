// The cophenetic distances of a tree: for each pair of leaves, the height of
// the smallest node holding both, as an object of class "dist".
//
// The leaves of a node are a run of the leaves in tree order, and the column
// of leaf i in a "dist" (its distances to the leaves after it) is a run of
// the vector. So each child of a node, but its last, gives each of its leaves
// one run to fill with the node's height: the leaves of its later siblings.
// Every element is written once.
#include "transform.h"

#include <algorithm>

namespace quillfen {

SEXP cophenetic_dist(SEXP root, object_pool& pool) {
  const tree_symbols& s = symbols();
  tree_plan plan = plan_tree(root);
  size_t n = plan.size();
  std::vector<R_xlen_t> start(n, 0), count(n, 0);
  std::vector<double> height(n, 0.0);
  R_xlen_t leaves = 0;
  for (size_t i = 0; i < n; ++i) {
    start[i] = leaves;
    if (!plan.opened(i)) {
      count[i] = 1;
      ++leaves;
    } else if (!number_value(Rf_getAttrib(plan.node[i], s.height), &height[i])) {
      tree_error("`dend` has a node whose \"height\" attribute is not a number.");
    }
  }
  for (size_t i = n; i-- > 1;) count[plan.parent[i]] += count[i];
  R_xlen_t size = leaves * (leaves - 1) / 2;
  SEXP out = R_NilValue, labels = R_NilValue;
  bool labelled = true;
  // The result and its labels stay held while the fill looks for interrupts.
  SEXP held = alloc_vector(VECSXP, 3);
  pool.keep(held);
  unwind_protect([&] {
    out = Rf_allocVector(REALSXP, size);
    SET_VECTOR_ELT(held, 0, out);
    labels = Rf_allocVector(STRSXP, leaves);
    SET_VECTOR_ELT(held, 1, labels);
    SEXP names = R_NilValue;
    R_xlen_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      if (plan.opened(i)) continue;
      SEXP label = Rf_getAttrib(plan.node[i], s.label);
      if (label == R_NilValue || !Rf_isVectorAtomic(label) || XLENGTH(label) != 1) {
        labelled = false;
        break;
      }
      SET_STRING_ELT(labels, at, label_text(label));
      // A named label names its place in the labels, as dimnames keep it.
      SEXP name = Rf_getAttrib(label, R_NamesSymbol);
      if (name != R_NilValue && names == R_NilValue) {
        names = Rf_allocVector(STRSXP, leaves);
        SET_VECTOR_ELT(held, 2, names);
      }
      if (name != R_NilValue) SET_STRING_ELT(names, at, STRING_ELT(name, 0));
      ++at;
    }
    if (labelled && names != R_NilValue) Rf_setAttrib(labels, R_NamesSymbol, names);
  });
  if (!labelled) tree_error("`dend` has a leaf whose \"label\" is not a single value.");
  double* d = REAL(out);
  unsigned until_check = interrupt_interval;
  for (size_t c = 1; c < n; ++c) {
    int p = plan.parent[c];
    if (plan.kid(p, plan.n_children[p] - 1) == static_cast<int>(c)) continue;
    R_xlen_t later = start[c] + count[c];  // the first leaf after c's
    R_xlen_t end = start[p] + count[p];    // and after its parent's
    double h = height[p];
    for (R_xlen_t i = start[c]; i < later; ++i) {
      if (--until_check == 0) {
        check_interrupt();
        until_check = interrupt_interval;
      }
      // Column i holds the distances from leaf i to leaves i + 1 onwards.
      R_xlen_t column = i * leaves - i * (i + 1) / 2 - i - 1;
      std::fill(d + column + later, d + column + end, h);
    }
  }
  unwind_protect([&] {
    Rf_setAttrib(out, Rf_install("Labels"), labels);
    Rf_setAttrib(out, Rf_install("Size"), Rf_ScalarInteger(static_cast<int>(leaves)));
    SEXP call = PROTECT(Rf_lang2(Rf_install("as.dist.default"), Rf_install("m")));
    SET_TAG(CDR(call), Rf_install("m"));
    Rf_setAttrib(out, Rf_install("call"), call);
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("dist"));
    Rf_setAttrib(out, Rf_install("Diag"), Rf_ScalarLogical(FALSE));
    Rf_setAttrib(out, Rf_install("Upper"), Rf_ScalarLogical(FALSE));
    UNPROTECT(1);
  });
  return out;
}

}  // namespace quillfen
