// Leaf counts and leaf labels, in tree order.
#include <algorithm>  // for min
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "quillfen.h"

namespace quillfen {

namespace {

// The example of query.h.
struct leaf_counter : counting_steps {
  lists_first rule;
};

// Each sub-tree's labels go into a window of the result, one per member.
void set_aside_label_windows(SEXP root, const subtree_plan& plan,
                             collected_vector<STRSXP>& labels,
                             std::vector<result_window<STRSXP>>& windows) {
  set_aside_windows(root, plan, lists_first(), labels, windows, 0, 1, members_hint);
}

struct label_collector : query_defaults {
  lists_first rule;
  using part = result_window<STRSXP>;
  collected_vector<STRSXP>& labels;

  explicit label_collector(collected_vector<STRSXP>& labels) : labels(labels) {}
  SEXP leaf_attribute() const { return label_symbol(); }
  void leaf(SEXP, SEXP label) { labels.push_back(label_value(label)); }
  bool fast_leaf(SEXP, SEXP label, part& out) {
    if (label == nullptr) {
      out.push_back(empty_label());
    } else if (TYPEOF(label) == CHARSXP) {
      out.push_back(label);
    } else if (is_scalar(label, STRSXP)) {
      out.push_back(STRING_ELT(label, 0));
    } else {
      return false;
    }
    return true;
  }
  void splice(part& window) { labels.take(window); }
  void prepare(SEXP root, const subtree_plan& plan, std::vector<part>& windows) {
    set_aside_label_windows(root, plan, labels, windows);
  }
  void release() { labels.unwatch(); }
};

// For leaf_labels(), the labels as R holds them: while every label is one
// string, the very strings (NA and encodings as they are) go straight into
// the character vector of the result; from the first label that is anything
// else (none, a number, several values), every label is kept as its value,
// for a list that the R code turns into text.
class label_values {
 public:
  label_values(size_t expected, object_pool& pool) : strings_(expected, pool) {}

  // `label` is a leaf's "label" value (nullptr for none), or its string.
  // One string is told by its vector's type, not by the string's own: the
  // strings lie all over memory, and reading one's type waits for it.
  void add(SEXP label) {
    if (label != nullptr && is_scalar(label, STRSXP)) {
      add_string(STRING_ELT(label, 0));
    } else if (label != nullptr && TYPEOF(label) == CHARSXP) {
      add_string(label);
    } else {
      if (strings_only_) keep_values();
      values_.push_back(label);
    }
  }

  // The labels of a walker's window; its spill holds strings and other
  // values alike.
  void take(result_window<STRSXP>& w) {
    store_pending();
    if (strings_only_) {
      strings_.take_window(w);
    } else {
      w.store_held();
      for (size_t i = 0; i < w.size; ++i) values_.push_back(strings_.stored(w.start + i));
    }
    // Storing a string touches it, and the strings lie all over memory:
    // loading ahead overlaps their misses.
    constexpr size_t ahead = 16;
    size_t n = w.spill.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + ahead < n && w.spill[i + ahead] != nullptr) prefetch(w.spill[i + ahead]);
      add(w.spill[i]);
    }
  }
  collected_vector<STRSXP>& strings() {
    store_pending();
    return strings_;
  }

  SEXP finish() {
    store_pending();
    if (strings_only_) return strings_.finish();
    SEXP out = R_NilValue;
    unwind_protect([&] {
      R_xlen_t n = static_cast<R_xlen_t>(values_.size());
      out = PROTECT(Rf_allocVector(VECSXP, n));
      for (R_xlen_t i = 0; i < n; ++i) {
        SEXP label = values_[i];
        if (label == nullptr) continue;
        // A bare string element cannot stand in a list.
        if (TYPEOF(label) == CHARSXP) label = Rf_ScalarString(label);
        SET_VECTOR_ELT(out, i, label);
      }
      UNPROTECT(1);
    });
    return out;
  }

 private:
  void add_string(SEXP string) {
    if (strings_only_) {
      if (pending_count_ == max_pending) store_pending();
      pending_[pending_count_++] = string;
    } else {
      values_.push_back(string);
    }
  }
  // Storing a string in the result reads the string, which lies anywhere in
  // memory: in the walk, each such read held up the reads of the next leaf.
  // Held back and stored a few hundred at a time, loading ahead, the labels
  // of stats' trees of 10^4 leaves took about 0.93 of the time, 0.97 of the
  // API floor where they took 1.05 (bench/api.R).
  static constexpr size_t max_pending = 256;
  void store_pending() {
    constexpr size_t ahead = 16;
    size_t n = pending_count_;
    for (size_t i = 0; i < n; ++i) {
      if (i + ahead < n) prefetch(pending_[i + ahead]);
      strings_.push_back(pending_[i]);
    }
    pending_count_ = 0;
  }
  void keep_values() {
    store_pending();
    strings_only_ = false;
    values_.reserve(strings_.size());
    for (size_t i = 0; i < strings_.size(); ++i) values_.push_back(strings_[i]);
  }

  collected_vector<STRSXP> strings_;
  growable<SEXP> values_;
  bool strings_only_ = true;
  SEXP pending_[max_pending];
  size_t pending_count_ = 0;
};

// Walkers take every label: reading one can neither warn nor fail. Labels
// that are not one string go to the spill.
struct label_value_collector : query_defaults {
  lists_first rule;
  using part = result_window<STRSXP>;
  label_values& labels;

  explicit label_value_collector(label_values& labels) : labels(labels) {}
  SEXP leaf_attribute() const { return label_symbol(); }
  void leaf(SEXP, SEXP label) { labels.add(label); }
  bool fast_leaf(SEXP, SEXP label, part& out) {
    // Tested by the label's type, which the walker has loaded, not by its
    // string's, which it has not.
    if (label == nullptr) {
      out.spill_back(label);
    } else if (is_scalar(label, STRSXP)) {
      out.push_back(STRING_ELT(label, 0));
    } else if (TYPEOF(label) == CHARSXP) {
      out.push_back(label);
    } else {
      out.spill_back(label);
    }
    return true;
  }
  void splice(part& window) { labels.take(window); }
  void prepare(SEXP root, const subtree_plan& plan, std::vector<part>& windows) {
    set_aside_label_windows(root, plan, labels.strings(), windows);
  }
  void release() { labels.strings().unwatch(); }
};

}  // namespace

int Rcpp_count_leaves(SEXP dend) {
  leaf_counter counter;
  run_query(dend, counter);
  return counter.count;
}

void push_back_labels(SEXP dend, collected_vector<STRSXP>& labels) {
  label_collector collector(labels);
  run_query(dend, collector);
}

SEXP Rcpp_labels_dendrogram(SEXP dend, object_pool& pool) {
  collected_vector<STRSXP> labels(members_hint(dend), pool);
  push_back_labels(dend, labels);
  return labels.finish();
}

subtree_plan walker_plan(SEXP dend) {
  subtree_plan plan;
  if (!plan_subtrees(dend, lists_first(), plan)) return subtree_plan();
  return plan;
}

SEXP leaf_label_values(SEXP dend, object_pool& pool) {
  label_values labels(members_hint(dend), pool);
  label_value_collector collector(labels);
  run_query(dend, collector);
  return labels.finish();
}

// The counts below keep the count of each list that holds at least this many
// leaves (or clusters) by its address, so that a shared sub-tree is read once.
// Smaller lists are read again at each reference, at most a few hundred
// elements each time: the work stays linear in what the tree stores, and the
// memory a small part of the tree's (a balanced tree of 10^7 leaves keeps
// about 3 x 10^5 counts, where keeping every list would take 10^7).
constexpr int64_t min_counted = 64;

namespace {

constexpr int64_t too_many = int64_t(INT_MAX) + 1;

// What the tree below `root` (a list) holds of what a walk gives one item for,
// up to too_many, with a stack of its own. `items(element)` says what an
// element of a list adds: 0 or 1, or -1 for a list to count in turn.
template <class Items>
int64_t count_items(SEXP root, Items items) {
  struct open_list {
    SEXP list;
    R_xlen_t next;
    int64_t items;
  };
  std::unordered_map<SEXP, int64_t> counted;
  std::vector<open_list> stack{{root, 0, 0}};
  unsigned until_check = interrupt_interval;
  while (true) {
    open_list& top = stack.back();
    if (top.next == XLENGTH(top.list)) {
      int64_t n = top.items;
      if (n >= min_counted) counted.emplace(top.list, n);
      stack.pop_back();
      if (stack.empty()) return n;
      stack.back().items = std::min(too_many, stack.back().items + n);
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    SEXP element = VECTOR_ELT(top.list, top.next++);
    int item = items(element);
    if (item >= 0) {
      top.items = std::min(too_many, top.items + item);
      continue;
    }
    auto found = counted.find(element);
    if (found != counted.end()) {
      top.items = std::min(too_many, top.items + found->second);
    } else {
      stack.push_back({element, 0, 0});
    }
  }
}

}  // namespace

// The leaves, by the lists-first rule: every list is counted in turn.
void check_leaf_count(SEXP root) {
  auto items = [](SEXP x) { return is_list(x) ? -1 : is_leaf(x) ? 1 : 0; };
  if (count_items(root, items) >= too_many) count_too_large();
}

// The clusters of a cut at `cut`, by the leaves-first rule. A list whose
// height is not one plain number counts as one cluster, and so does an
// element that is neither leaf nor list, which the walk would convert: the
// count is then a lower bound, and the check fails only where the walk would.
void check_cluster_count(SEXP root, double cut) {
  auto whole = [cut](SEXP list) {
    SEXP height = find_attrib(list, height_symbol());
    double h;
    return height == nullptr || !as_plain_number(height, &h) || cut >= h;
  };
  if (whole(root)) return;
  auto items = [&](SEXP x) { return is_leaf(x) || !is_list(x) || whole(x) ? 1 : -1; };
  if (count_items(root, items) >= too_many) count_too_large();
}

}  // namespace quillfen
