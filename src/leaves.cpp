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

// Both walks take the lists-first rule.
struct leaf_counter {
  int count = 0;

  static SEXP leaf_attribute() { return nullptr; }
  bool enter(SEXP) { return true; }
  void leaf(SEXP, SEXP) {
    if (count == INT_MAX) count_too_large();
    ++count;
  }
};

struct label_collector {
  collected_vector<STRSXP>& labels;

  static SEXP leaf_attribute() { return label_symbol(); }
  bool enter(SEXP) { return true; }
  void leaf(SEXP, SEXP label) { labels.push_back(label_value(label)); }
};

}  // namespace

SEXP label_value(SEXP label) {
  if (label == nullptr) return empty_label();
  if (TYPEOF(label) == CHARSXP) return label;
  if (TYPEOF(label) != STRSXP) not_compatible("expecting a string");
  if (XLENGTH(label) != 1) not_compatible("expecting a single value");
  return STRING_ELT(label, 0);
}

int Rcpp_count_leaves(SEXP dend) {
  leaf_counter counter;
  walk_lists_first(dend, counter);
  return counter.count;
}

void push_back_labels(SEXP dend, collected_vector<STRSXP>& labels) {
  label_collector collector{labels};
  walk_lists_first(dend, collector);
}

SEXP Rcpp_labels_dendrogram(SEXP dend, object_pool& pool) {
  collected_vector<STRSXP> labels(members_hint(dend), pool);
  push_back_labels(dend, labels);
  return labels.finish();
}

}  // namespace quillfen
