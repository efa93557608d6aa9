// Leaf counts and leaf labels, in tree order.
#include <cstdint>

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

// What walkers do for the two queries; see walk_subtrees().
struct count_steps {
  using segment = int64_t;
  SEXP leaf_attribute() const { return nullptr; }
  SEXP list_attribute() const { return nullptr; }
  bool take_list(SEXP, SEXP, segment&) { return true; }
  bool take_leaf(SEXP, SEXP, segment& out) {
    ++out;
    return true;
  }
  void splice(leaf_counter& counter, segment count) {
    if (count > INT_MAX - counter.count) count_too_large();
    counter.count += static_cast<int>(count);
  }
};

struct label_steps {
  using segment = growable<SEXP>;
  SEXP leaf_attribute() const { return label_symbol(); }
  SEXP list_attribute() const { return nullptr; }
  bool take_list(SEXP, SEXP, segment&) { return true; }
  bool take_leaf(SEXP, SEXP label, segment& out) {
    if (label == nullptr) {
      out.push_back(empty_label());
    } else if (TYPEOF(label) == CHARSXP) {
      out.push_back(label);
    } else if (TYPEOF(label) == STRSXP && XLENGTH(label) == 1) {
      out.push_back(STRING_ELT(label, 0));
    } else {
      return false;
    }
    return true;
  }
  void splice(label_collector& collector, segment& labels) {
    for (size_t i = 0; i < labels.size(); ++i) collector.labels.push_back(labels[i]);
  }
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
  count_steps steps;
  walk_lists_first(dend, counter, steps);
  return counter.count;
}

void push_back_labels(SEXP dend, collected_vector<STRSXP>& labels) {
  label_collector collector{labels};
  label_steps steps;
  walk_lists_first(dend, collector, steps);
}

SEXP Rcpp_labels_dendrogram(SEXP dend, object_pool& pool) {
  collected_vector<STRSXP> labels(members_hint(dend), pool);
  push_back_labels(dend, labels);
  return labels.finish();
}

}  // namespace quillfen
