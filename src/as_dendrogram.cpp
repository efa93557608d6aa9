// An hclust's merge matrix turned into the nested lists of a "dendrogram",
// node for node as stats::as.dendrogram() builds it, in one pass over the
// merges instead of its quadratic bookkeeping.
#include "quillfen.h"

#include <algorithm>

namespace quillfen {

namespace {

// Tags a pairlist of attributes, first to last.
SEXP tagged(SEXP attrs, std::initializer_list<SEXP> tags) {
  SEXP cell = attrs;
  for (SEXP tag : tags) {
    SET_TAG(cell, tag);
    cell = CDR(cell);
  }
  return attrs;
}

struct dendrogram_builder {
  const int* merge;  // column-major, n_merges x 2, checked by the R caller
  R_xlen_t n_merges;
  SEXP height;  // double or integer, one per merge
  SEXP labels;  // character or integer, one per observation
  double hang;
  bool double_leaves;  // a double merge matrix gives double leaf values
  std::vector<int>& members;
  std::vector<double>& midpoint;

  SEXP label_sym = Rf_install("label"), members_sym = Rf_install("members"),
       height_sym = Rf_install("height"), leaf_sym = Rf_install("leaf"),
       midpoint_sym = Rf_install("midpoint");

  double height_value(R_xlen_t k) const {
    return TYPEOF(height) == REALSXP ? REAL(height)[k] : INTEGER(height)[k];
  }

  // Attribute values that every leaf carries alike are one object each,
  // marked so that R copies it before any change.
  SEXP constant(SEXP x) {
    MARK_NOT_MUTABLE(x);
    return x;
  }

  // Leaves get their attributes in the order stats gives them: a pair of
  // leaves "label" first, a leaf beside a sub-tree "label" third.
  SEXP leaf(int obs, SEXP h0, SEXP one, SEXP yes, bool label_first) {
    SEXP value = PROTECT(double_leaves ? Rf_ScalarReal(obs) : Rf_ScalarInteger(obs));
    SEXP label = PROTECT(TYPEOF(labels) == STRSXP
                             ? Rf_ScalarString(STRING_ELT(labels, obs - 1))
                             : Rf_ScalarInteger(INTEGER(labels)[obs - 1]));
    SEXP attrs =
        label_first
            ? tagged(Rf_list4(label, one, h0, yes), {label_sym, members_sym, height_sym, leaf_sym})
            : tagged(Rf_list4(one, h0, label, yes), {members_sym, height_sym, label_sym, leaf_sym});
    SET_ATTRIB(value, attrs);
    UNPROTECT(2);
    return value;
  }

  SEXP build() {
    SEXP one = PROTECT(constant(Rf_ScalarInteger(1)));
    SEXP yes = PROTECT(constant(Rf_ScalarLogical(TRUE)));
    SEXP zero = PROTECT(constant(Rf_ScalarReal(0)));
    // Each merged node, found by its merge number until its parent takes it.
    SEXP nodes = PROTECT(Rf_allocVector(VECSXP, n_merges));
    double h_max = height_value(n_merges - 1);

    for (R_xlen_t k = 0; k < n_merges; ++k) {
      if (k % interrupt_interval == 0) R_CheckUserInterrupt();
      int left = merge[k], right = merge[k + n_merges];
      SEXP h0 = hang < 0 ? zero : Rf_ScalarReal(std::max(0.0, height_value(k) - hang * h_max));
      PROTECT(h0);
      SEXP node = PROTECT(Rf_allocVector(VECSXP, 2));
      if (left < 0 && right < 0) {
        SET_VECTOR_ELT(node, 0, leaf(-left, h0, one, yes, true));
        SET_VECTOR_ELT(node, 1, leaf(-right, h0, one, yes, true));
        members[k] = 2;
        midpoint[k] = 0.5;
      } else if (left < 0) {
        int sub = right - 1;
        SET_VECTOR_ELT(node, 0, leaf(-left, h0, one, yes, false));
        SET_VECTOR_ELT(node, 1, VECTOR_ELT(nodes, sub));
        members[k] = members[sub] + 1;
        midpoint[k] = (1 + midpoint[sub]) / 2;
      } else if (right < 0) {
        int sub = left - 1;
        SET_VECTOR_ELT(node, 0, VECTOR_ELT(nodes, sub));
        SET_VECTOR_ELT(node, 1, leaf(-right, h0, one, yes, false));
        members[k] = members[sub] + 1;
        midpoint[k] = (members[sub] + midpoint[sub]) / 2;
      } else {
        int a = left - 1, b = right - 1;
        SET_VECTOR_ELT(node, 0, VECTOR_ELT(nodes, a));
        SET_VECTOR_ELT(node, 1, VECTOR_ELT(nodes, b));
        members[k] = members[a] + members[b];
        midpoint[k] = (members[a] + midpoint[a] + midpoint[b]) / 2;
      }
      // A merged sub-tree belongs to its parent alone from here on.
      if (left > 0) SET_VECTOR_ELT(nodes, left - 1, R_NilValue);
      if (right > 0) SET_VECTOR_ELT(nodes, right - 1, R_NilValue);
      SET_VECTOR_ELT(nodes, k, node);

      SEXP h = PROTECT(TYPEOF(height) == REALSXP ? Rf_ScalarReal(REAL(height)[k])
                                                 : Rf_ScalarInteger(INTEGER(height)[k]));
      SEXP mid = PROTECT(Rf_ScalarReal(midpoint[k]));
      SEXP n = PROTECT(Rf_ScalarInteger(members[k]));
      SET_ATTRIB(node, tagged(Rf_list3(n, mid, h), {members_sym, midpoint_sym, height_sym}));
      UNPROTECT(5);
    }
    SEXP root = PROTECT(VECTOR_ELT(nodes, n_merges - 1));
    Rf_setAttrib(root, R_ClassSymbol, Rf_mkString("dendrogram"));
    UNPROTECT(5);
    return root;
  }
};

}  // namespace

SEXP hclust_to_dendrogram(SEXP merge, SEXP height, SEXP labels, double hang,
                          bool double_leaves) {
  R_xlen_t n_merges = Rf_nrows(merge);
  std::vector<int> members(n_merges);
  std::vector<double> midpoint(n_merges);
  dendrogram_builder builder{INTEGER(merge), n_merges, height, labels,
                             hang,           double_leaves, members, midpoint};
  SEXP root = R_NilValue;
  // The build is R API work from end to end, run under one unwind protection;
  // the only C++ objects it uses are the two vectors above.
  unwind_protect([&] { root = builder.build(); });
  return root;
}

}  // namespace quillfen
