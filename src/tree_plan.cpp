// The attributes that the tree-building routines read, and the tree laid out
// flat in pre-order.
#include "tree_plan.h"

namespace quillfen {

tree_symbols::tree_symbols()
    : leaf(Rf_install("leaf")),
      height(Rf_install("height")),
      members(Rf_install("members")),
      midpoint(Rf_install("midpoint")),
      x_member(Rf_install("x.member")),
      label(Rf_install("label")),
      value(Rf_install("value")) {}

const tree_symbols& symbols() {
  // Built on the first call, once R can install symbols; R never collects them, so they need no
  // protection.
  static const tree_symbols s;
  return s;
}

bool node_is_leaf(SEXP node) {
  SEXP leaf = Rf_getAttrib(node, symbols().leaf);
  return TYPEOF(leaf) == LGLSXP && XLENGTH(leaf) >= 1 && LOGICAL(leaf)[0] == TRUE;
}

void tree_error(const std::string& message) { throw std::runtime_error(message); }

bool number_value(SEXP x, double* out) {
  SEXPTYPE type = TYPEOF(x);
  if ((type != REALSXP && type != INTSXP && type != LGLSXP) || XLENGTH(x) < 1)
    return false;
  switch (type) {
    case REALSXP:
      *out = REAL(x)[0];
      return true;
    case INTSXP:
    case LGLSXP: {
      // R stores a logical NA as the same int as NA_INTEGER, so one test serves both types.
      int v = TYPEOF(x) == INTSXP ? INTEGER(x)[0] : LOGICAL(x)[0];
      *out = v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
      return true;
    }
    default:
      return false;
  }
}

tree_plan plan_tree(SEXP root) {
  return plan_tree(root, [](SEXP) { return true; });
}

size_t planned_size(SEXP root) {
  const size_t small = 1024, large = size_t(1) << 23;
  double members;
  // The negated test also sends NA and NaN, for which `>=` is false, to the small size.
  if (!number_value(Rf_getAttrib(root, symbols().members), &members) || !(members >= 1)) {
    return small;
  }
  // Tested before the cast, so a huge or infinite count never reaches it: 100 members give 200,
  // 4194304 or more give 8388608.
  return members >= large / 2 ? large : static_cast<size_t>(2 * members);
}

SEXP label_text(SEXP label) {
  if (TYPEOF(label) == STRSXP) {
    return XLENGTH(label) >= 1 ? STRING_ELT(label, 0) : NA_STRING;
  }
  if (!Rf_isVectorAtomic(label) || XLENGTH(label) < 1) return NA_STRING;
  // A factor is an integer vector: the coercion below would give its code, not its level.
  if (Rf_isFactor(label)) {
    SEXP text = PROTECT(Rf_asCharacterFactor(label));
    SEXP out = STRING_ELT(text, 0);
    UNPROTECT(1);
    return out;
  }
  SEXP text = PROTECT(Rf_coerceVector(label, STRSXP));
  SEXP out = STRING_ELT(text, 0);
  // Nothing here protects `out` after this, so the caller must store or protect it before
  // allocating again.
  UNPROTECT(1);
  return out;
}

}  // namespace quillfen
