// What a node is to the walks: the type and leaf tests, and the reads of
// "height", "label" and "members". The reads that may need R (a warning, a
// conversion) are in nodes.cpp.
#ifndef QUILLFEN_NODES_H
#define QUILLFEN_NODES_H

#include <climits>  // for INT_MAX

#include "r_calls.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// Node access.

// The value of the attribute `tag` of `node`, or nullptr when it has none.
// R's own Rf_getAttrib() finds it: it reads none of a tree's attributes
// specially, so it neither allocates nor fails here. It does fail for a
// string element (CHARSXP), which R code never puts in a list but C code can:
// such a node has no attributes. node_attrib() reads a node that is not one;
// find_attrib() tests the node's type first.
inline SEXP node_attrib(SEXP node, SEXP tag) {
  SEXP value = Rf_getAttrib(node, tag);
  return value == R_NilValue ? nullptr : value;
}
inline SEXP find_attrib(SEXP node, SEXP tag) {
  if (TYPEOF(node) == CHARSXP) return nullptr;
  return node_attrib(node, tag);
}
// The same, for a node whose type the walk has read already. TYPEOF() is a
// call into R: reading each node's type once made the walks of stats' trees of
// 10^4 leaves 2 to 5% faster (bench/api.R).
inline SEXP find_attrib(SEXP node, int type, SEXP tag) {
  return type == CHARSXP ? nullptr : node_attrib(node, tag);
}

inline SEXP height_symbol() {
  static SEXP sym = Rf_install("height");
  return sym;
}
inline SEXP leaf_symbol() {
  static SEXP sym = Rf_install("leaf");
  return sym;
}
inline SEXP label_symbol() {
  static SEXP sym = Rf_install("label");
  return sym;
}

// The two tests that walks ask of every node are inline.
inline bool is_list(SEXP node) { return TYPEOF(node) == VECSXP; }
bool is_string(SEXP node);
bool is_logical(SEXP node);

// Whether x is a vector of `type` and length one. R marks the one-element
// vectors it makes in their header, so the common case is one call where
// type and length take two. The walks ask this at every node, and on a deep
// chain, where each call delays the reads of the next level, that made them
// about a tenth faster. Vectors R does not mark (ALTREP wrappers) are measured.
inline bool is_scalar(SEXP x, int type) {
  return IS_SCALAR(x, type) || (TYPEOF(x) == type && XLENGTH(x) == 1);
}

// A leaf carries "leaf" = TRUE, a logical of length one.
inline bool is_leaf_value(SEXP leaf) {
  return leaf != nullptr && is_scalar(leaf, LGLSXP) && LOGICAL_RO(leaf)[0] == TRUE;
}
inline bool is_leaf(SEXP node) { return is_leaf_value(find_attrib(node, leaf_symbol())); }

// The observation number that as.dendrogram() stores in a leaf: a whole
// number from 1 to INT_MAX. Any other leaf gives 0 and sets *numbered to false.
inline int observation_number(SEXP leaf, bool* numbered) {
  // A leaf can be of any type (an environment, say): only vectors have a length.
  if (is_scalar(leaf, INTSXP)) {
    int value = INTEGER_RO(leaf)[0];
    if (value != NA_INTEGER) return value;
  }
  if (is_scalar(leaf, REALSXP)) {
    double value = REAL_RO(leaf)[0];
    if (value >= 1 && value <= INT_MAX && value == static_cast<int>(value)) {
      return static_cast<int>(value);
    }
  }
  *numbered = false;
  return 0;
}

// A node's "height" as one number, from the attribute value `height` that the
// walk read (nullptr when the node has none): 0, with a warning, when it has
// none. The common case, one double, is inline: the walks read a height at
// every node.
double read_height(SEXP node, SEXP height);
void warn_missing_height();
inline double height_value(SEXP node, SEXP height) {
  if (height != nullptr && is_scalar(height, REALSXP)) {
    return REAL_RO(height)[0];
  }
  return read_height(node, height);
}
inline double get_height(SEXP node) {
  return height_value(node, find_attrib(node, height_symbol()));
}

// The root's "members" when it is a count that a result can be sized by; 0
// when it is not. It is a hint only: a wrong one costs memory, never a
// result, and it is capped so that a wild one cannot ask for much.
size_t members_hint(SEXP root);

// A leaf's label from its "label" attribute value (nullptr when it has none),
// as R's string element, which stays alive with the tree.
SEXP label_value(SEXP label);
// The label of a leaf that has none, "<EMPTY>".
SEXP empty_label();

}  // namespace quillfen

#endif
