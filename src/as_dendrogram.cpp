// An hclust's merge matrix turned into the nested lists of a "dendrogram",
// node for node as stats::as.dendrogram() builds it, in linear time instead of
// its quadratic bookkeeping.
//
// The nodes are allocated in pre-order, the order in which every query walks
// them, not in merge order as stats makes them: R hands out consecutive memory
// to consecutive allocations of a kind, so a later walk then reads its nodes
// and their attributes in address order instead of jumping across the heap.
#include "quillfen.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace quillfen {

namespace {

// Gives `node` the attributes `values`, named by `tags`, in that order:
// Rf_setAttrib() adds each after those already there, and identical()
// compares attributes in order.
void set_attributes(SEXP node, std::initializer_list<SEXP> values,
                    std::initializer_list<SEXP> tags) {
  const SEXP* tag = tags.begin();
  for (SEXP value : values) Rf_setAttrib(node, *tag++, value);
}

// A child still to be made, and where it goes: element `slot` of `parent`,
// which row `row` of the merge matrix made.
struct pending_child {
  SEXP parent;
  int ref;  // -j for observation j, i for the cluster of row i
  int row;
  int slot;
};

// What the build reads of a row, side by side. The build visits the rows in
// pre-order, at random in the merge matrix, so it pays one cache miss a row
// instead of one for each of these.
struct merge_row {
  int left, right;
  int members;
  double midpoint;
  double height;  // as a node's height reads: an integer NA is R's double NA
};

struct dendrogram_builder {
  const std::vector<merge_row>& rows;
  SEXP height;  // double or integer, one per merge
  SEXP labels;  // character, integer or a list of label values, one per observation
  double hang;
  bool double_leaves;  // a double merge matrix gives double leaf values
  // Room for every child pending at once: at most one per row, plus one.
  std::vector<pending_child>& pending;

  SEXP label_sym = Rf_install("label"), members_sym = Rf_install("members"),
       height_sym = Rf_install("height"), leaf_sym = Rf_install("leaf"),
       midpoint_sym = Rf_install("midpoint");

  // Attribute values that every leaf carries alike are one object each,
  // marked so that R copies it before any change.
  SEXP constant(SEXP x) {
    MARK_NOT_MUTABLE(x);
    return x;
  }

  // What stats computes for the leaves of row k when hang >= 0:
  // max(0, height[k] - hang * the last merge's height), which stats takes for
  // the largest (it need not be, for centroid and median), and R's max()
  // keeps an NA or NaN.
  double hanging_height(int k) const {
    double h = rows[k].height - hang * rows.back().height;
    return std::isnan(h) ? h : std::max(0.0, h);
  }

  // Leaves get their attributes in the order stats gives them: a pair of
  // leaves "label" first, a leaf beside a sub-tree "label" third.
  SEXP leaf(int obs, SEXP h0, SEXP one, SEXP yes, bool label_first) {
    SEXP value = PROTECT(double_leaves ? Rf_ScalarReal(obs) : Rf_ScalarInteger(obs));
    SEXP label;
    if (TYPEOF(labels) == STRSXP) {
      label = PROTECT(Rf_ScalarString(STRING_ELT(labels, obs - 1)));
    } else if (TYPEOF(labels) == INTSXP) {
      label = PROTECT(Rf_ScalarInteger(INTEGER_RO(labels)[obs - 1]));
    } else {
      label = PROTECT(VECTOR_ELT(labels, obs - 1));
    }
    if (label_first) {
      set_attributes(value, {label, one, h0, yes},
                     {label_sym, members_sym, height_sym, leaf_sym});
    } else {
      set_attributes(value, {one, h0, label, yes},
                     {members_sym, height_sym, label_sym, leaf_sym});
    }
    UNPROTECT(2);
    return value;
  }

  // The list of row k with its attributes; its children come later.
  SEXP inner(int k) {
    SEXP node = PROTECT(Rf_allocVector(VECSXP, 2));
    const merge_row& row = rows[k];
    SEXP n = PROTECT(Rf_ScalarInteger(row.members));
    SEXP mid = PROTECT(Rf_ScalarReal(row.midpoint));
    SEXP h = PROTECT(TYPEOF(height) == REALSXP ? Rf_ScalarReal(row.height)
                                               : Rf_ScalarInteger(INTEGER_RO(height)[k]));
    set_attributes(node, {n, mid, h}, {members_sym, midpoint_sym, height_sym});
    UNPROTECT(4);
    return node;
  }

  SEXP build() {
    SEXP one = PROTECT(constant(Rf_ScalarInteger(1)));
    SEXP yes = PROTECT(constant(Rf_ScalarLogical(TRUE)));
    SEXP zero = PROTECT(constant(Rf_ScalarReal(0)));
    int root_row = static_cast<int>(rows.size()) - 1;
    SEXP root = PROTECT(inner(root_row));

    // Every node is put in its parent as soon as it is made, so the root keeps
    // them all alive; the second child is pushed first to be made last.
    size_t top = 0;
    auto push_children = [&](SEXP node, int k) {
      pending[top++] = {node, rows[k].right, k, 1};
      pending[top++] = {node, rows[k].left, k, 0};
    };
    push_children(root, root_row);
    unsigned until_check = interrupt_interval;
    while (top != 0) {
      pending_child child = pending[--top];
      if (--until_check == 0) {
        R_CheckUserInterrupt();
        until_check = interrupt_interval;
      }
      if (child.ref > 0) {
        SEXP node = inner(child.ref - 1);
        SET_VECTOR_ELT(child.parent, child.slot, node);
        push_children(node, child.ref - 1);
        continue;
      }
      int k = child.row;
      SEXP h0 = PROTECT(hang < 0 ? zero : Rf_ScalarReal(hanging_height(k)));
      bool pair = rows[k].left < 0 && rows[k].right < 0;
      SET_VECTOR_ELT(child.parent, child.slot, leaf(-child.ref, h0, one, yes, pair));
      UNPROTECT(1);
    }
    Rf_setAttrib(root, R_ClassSymbol, Rf_mkString("dendrogram"));
    UNPROTECT(4);
    return root;
  }
};

// A list's labels are stored as they are, so none may be NULL: R itself never
// keeps a NULL attribute.
bool one_label_each(SEXP labels, R_xlen_t n) {
  SEXPTYPE type = TYPEOF(labels);
  if ((type != STRSXP && type != INTSXP && type != VECSXP) || XLENGTH(labels) != n) {
    return false;
  }
  if (type == VECSXP) {
    for (R_xlen_t i = 0; i < n; ++i) {
      if (VECTOR_ELT(labels, i) == R_NilValue) return false;
    }
  }
  return true;
}

}  // namespace

SEXP hclust_to_dendrogram(SEXP merge, SEXP height, SEXP labels, double hang,
                          bool double_leaves) {
  merge_matrix m = check_merge(merge);
  merge_heights heights(height, m);
  if (!one_label_each(labels, m.n_leaves())) {
    not_compatible(
        "the labels must be a character or integer vector or a list, "
        "one per observation");
  }
  // Members and midpoints follow the merges, each row's from its children's.
  std::vector<merge_row> rows(m.n_merges);
  for (int k = 0; k < m.n_merges; ++k) {
    int left = m.left[k], right = m.right[k];
    merge_row& row = rows[k];
    row.left = left;
    row.right = right;
    row.height = heights[k];
    if (left < 0 && right < 0) {
      row.members = 2;
      row.midpoint = 0.5;
    } else if (left < 0) {
      const merge_row& sub = rows[right - 1];
      row.members = sub.members + 1;
      row.midpoint = (1 + sub.midpoint) / 2;
    } else if (right < 0) {
      const merge_row& sub = rows[left - 1];
      row.members = sub.members + 1;
      row.midpoint = (sub.members + sub.midpoint) / 2;
    } else {
      const merge_row &a = rows[left - 1], &b = rows[right - 1];
      row.members = a.members + b.members;
      row.midpoint = (a.members + a.midpoint + b.midpoint) / 2;
    }
  }
  std::vector<pending_child> pending(static_cast<size_t>(m.n_merges) + 1);
  dendrogram_builder builder{rows, height, labels, hang, double_leaves, pending};
  SEXP root = R_NilValue;
  // The build is R API work from end to end, run under one unwind protection.
  // The only C++ objects it uses are the vectors above, and they outlive it.
  unwind_protect([&] { root = builder.build(); });
  return root;
}

}  // namespace quillfen
