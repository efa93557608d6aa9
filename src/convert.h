// Conversions of R objects, with the library's own error messages.
#ifndef QUILLFEN_CONVERT_H
#define QUILLFEN_CONVERT_H

#include "r_calls.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// Argument conversions, with the library's own error messages.

// Base R's own function `name`, kept for the session. A call holds the
// function itself, so that no function of the user's by that name is found.
// load_base_functions(), run when the package is loaded, finds them.
SEXP base_function(const char* name);
void load_base_functions();

SEXP as_list(SEXP x, object_pool& pool);
SEXP as_double_vector(SEXP x, object_pool& pool);
double as_double(SEXP x);
// Reads a double, integer or logical of length one without converting it,
// and so without a warning or an error; false for anything else. One double,
// which the sweep reads at every list, is inline.
bool as_plain_number(SEXP x, double* out);
inline bool as_plain_double(SEXP x, double* out) {
  if (IS_SCALAR(x, REALSXP)) {
    *out = REAL_RO(x)[0];
    return true;
  }
  return as_plain_number(x, out);
}
bool as_bool(SEXP x);

}  // namespace quillfen

#endif
