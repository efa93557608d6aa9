// The node tests and reads that are not inline in nodes.h: those that may warn,
// convert or fail, and those that no walk asks at every node.
#include "quillfen.h"

namespace quillfen {

bool is_string(SEXP node) { return TYPEOF(node) == STRSXP && Rf_xlength(node) == 1; }

bool is_logical(SEXP node) { return TYPEOF(node) == LGLSXP && Rf_xlength(node) == 1; }

// A result sized by a hint larger than this grows as it fills instead: 2^25
// items are 256 MB, and a wrong hint must not ask for more memory than that.
constexpr size_t max_members_hint = size_t(1) << 25;

size_t members_hint(SEXP root) {
  static SEXP members_symbol = Rf_install("members");
  SEXP members = find_attrib(root, members_symbol);
  if (members == nullptr || !is_scalar(members, INTSXP)) return 0;
  int count = INTEGER_RO(members)[0];
  if (count == NA_INTEGER || count < 0) return 0;
  size_t hint = static_cast<size_t>(count);
  return hint < max_members_hint ? hint : max_members_hint;
}

void warn_missing_height() {
  warn("'height' attr is missing from node, 0 is returned, please check your tree.");
}

// The heights that height_value() does not read inline: missing ones, and
// those that need a conversion or fail it.
double read_height(SEXP, SEXP height) {
  if (height == nullptr) {
    warn_missing_height();
    return 0;
  }
  return as_double(height);
}

SEXP empty_label() {
  static SEXP label = [] {
    SEXP x = Rf_mkChar("<EMPTY>");
    R_PreserveObject(x);
    return x;
  }();
  return label;
}

SEXP label_value(SEXP label) {
  if (label == nullptr) return empty_label();
  if (TYPEOF(label) == CHARSXP) return label;
  if (TYPEOF(label) != STRSXP) not_compatible("expecting a string");
  if (XLENGTH(label) != 1) fail(failure_kind::not_single, "expecting a single value");
  return STRING_ELT(label, 0);
}

}  // namespace quillfen
