// Type tests on single nodes. is_list() and is_leaf(), which every walk asks of
// every node, are inline in the header.
#include "quillfen.h"

namespace quillfen {

bool is_string(SEXP node) { return TYPEOF(node) == STRSXP && Rf_xlength(node) == 1; }

bool is_logical(SEXP node) { return TYPEOF(node) == LGLSXP && Rf_xlength(node) == 1; }

}  // namespace quillfen
