// Type tests on single nodes. is_list() and is_leaf(), which every walk asks of
// every node, are inline in the header.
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

}  // namespace quillfen
