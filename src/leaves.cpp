// Leaf counts and leaf labels, in tree order.
#include "quillfen.h"

namespace quillfen {

namespace {

SEXP empty_label() {
  static SEXP label = [] {
    SEXP x = Rf_mkChar("<EMPTY>");
    R_PreserveObject(x);
    return x;
  }();
  return label;
}

// Both walks descend into every list and take a non-list element as a leaf when
// is_leaf() says so; the root itself is never tested.
struct leaf_counter {
  int count = 0;

  bool enter(SEXP) { return true; }
  SEXP child(SEXP element, const walk_frame&) {
    if (is_list(element)) return element;
    if (is_leaf(element)) ++count;
    return nullptr;
  }
  void leave() {}
};

struct label_collector {
  growable<SEXP>& labels;

  bool enter(SEXP) { return true; }
  SEXP child(SEXP element, const walk_frame&) {
    if (is_list(element)) return element;
    if (is_leaf(element)) labels.push_back(get_label(element));
    return nullptr;
  }
  void leave() {}
};

}  // namespace

// The label of a leaf as R's string element, which stays alive with the tree.
SEXP get_label(SEXP node) {
  SEXP label = find_attrib(node, label_symbol());
  if (label == nullptr) return empty_label();
  if (TYPEOF(label) == CHARSXP) return label;
  if (TYPEOF(label) != STRSXP) not_compatible("expecting a string");
  if (XLENGTH(label) != 1) not_compatible("expecting a single value");
  return STRING_ELT(label, 0);
}

int Rcpp_count_leaves(SEXP dend) {
  leaf_counter counter;
  walk(dend, counter);
  return counter.count;
}

void push_back_labels(SEXP dend, growable<SEXP>& labels) {
  label_collector collector{labels};
  walk(dend, collector);
}

growable<SEXP> Rcpp_labels_dendrogram(SEXP dend) {
  growable<SEXP> labels;
  push_back_labels(dend, labels);
  return labels;
}

}  // namespace quillfen
