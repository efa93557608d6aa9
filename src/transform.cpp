// New trees made from a tree: reversed, reordered by weights, the part above
// a cut, pruned of leaves; and the smallest sub-tree holding given leaves.
//
// Each routine lays the tree out flat (plan_tree()) and makes the new nodes
// under unwind protection, with no C++ object made inside it. The reversal
// and the reordering copy each node as the plan reaches it, while the
// caller's node is in the cache; the cut and the pruning lay the tree out
// first and copy after. A new node is a shallow copy of the old one (a new
// list whose attributes are new cells holding the old values), changed with
// Rf_setAttrib() as stats changes it, so that its attributes come in stats'
// order. A value known only once every node is laid out (a midpoint, a
// reordered node's value) goes into a new scalar made with the node and
// written in place later. Leaves that stats returns unchanged are shared with
// the caller's tree; nothing of the caller's tree is changed.
#include "transform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>

namespace quillfen {

namespace {

// Drops a node's class, as unclass() does.
void drop_class(SEXP node) {
  if (Rf_getAttrib(node, R_ClassSymbol) != R_NilValue) {
    Rf_setAttrib(node, R_ClassSymbol, R_NilValue);
  }
}

// stats:::.memberDend(): "x.member", else "members", else 1.
bool member_count(SEXP node, double* out) {
  const tree_symbols& s = symbols();
  SEXP members = Rf_getAttrib(node, s.x_member);
  if (members == R_NilValue) members = Rf_getAttrib(node, s.members);
  if (members == R_NilValue) {
    *out = 1;
    return true;
  }
  return number_value(members, out);
}

// stats:::.midDend(): "midpoint", else 0.
bool midpoint_of(SEXP node, double* out) {
  SEXP mid = Rf_getAttrib(node, symbols().midpoint);
  if (mid == R_NilValue) {
    *out = 0;
    return true;
  }
  return number_value(mid, out);
}

const char* bad_midpoint =
    "`dend` has a node whose \"members\", \"x.member\" or \"midpoint\" attribute is not "
    "a "
    "number.";

// What the midpoints and copies read of the caller's nodes, read once for
// each node as plan_tree() lays it out: a later pass over a big tree's
// attributes would fetch them from memory again.
struct node_facts {
  std::vector<double> members;          // stats:::.memberDend()
  std::vector<double> midpoint;         // stats:::.midDend()
  std::vector<unsigned char> readable;  // members_ok | midpoint_ok
  std::vector<unsigned char> has_class;
  std::vector<unsigned char> has_x_member;
  static constexpr unsigned char members_ok = 1, midpoint_ok = 2, deferred = 4;

  // Room for `reserve` nodes, when there is the memory for it.
  explicit node_facts(size_t reserve) {
    try {
      members.reserve(reserve);
      midpoint.reserve(reserve);
      readable.reserve(reserve);
      has_class.reserve(reserve);
      has_x_member.reserve(reserve);
    } catch (const std::bad_alloc&) {
    }
  }

  // With `inner_numbers` false, the member count and midpoint of a node
  // that is not a leaf are left to be read when needed (`deferred`): most
  // are never needed, and each is a read from memory.
  void read(SEXP node, bool leaf, bool inner_numbers) {
    const tree_symbols& s = symbols();
    SEXP x_member = Rf_getAttrib(node, s.x_member);
    double m = 0, mid = 0;
    unsigned char ok = 0;
    if (leaf || inner_numbers) {
      // stats:::.memberDend(): "x.member", else "members", else 1.
      SEXP count = x_member != R_NilValue ? x_member : Rf_getAttrib(node, s.members);
      if (count == R_NilValue) {
        m = 1;
        ok |= members_ok;
      } else if (number_value(count, &m)) {
        ok |= members_ok;
      }
      if (midpoint_of(node, &mid)) ok |= midpoint_ok;
    } else {
      ok = deferred;
    }
    members.push_back(m);
    midpoint.push_back(mid);
    readable.push_back(ok);
    has_class.push_back(Rf_getAttrib(node, R_ClassSymbol) != R_NilValue);
    has_x_member.push_back(x_member != R_NilValue);
  }
};

// A copy of the list `x` as Rf_shallow_duplicate() makes it, with its
// elements left to the caller, who sets every one: a list without "names",
// "dim" or "dimnames" (which Rf_copyMostAttrib() leaves out) is copied
// without reading its elements, and so without fetching its children.
SEXP copy_list(SEXP x) {
  if (Rf_getAttrib(x, R_NamesSymbol) != R_NilValue ||
      Rf_getAttrib(x, R_DimSymbol) != R_NilValue ||
      Rf_getAttrib(x, R_DimNamesSymbol) != R_NilValue) {
    return Rf_shallow_duplicate(x);
  }
  SEXP y = PROTECT(Rf_allocVector(VECSXP, XLENGTH(x)));
  Rf_copyMostAttrib(x, y);
  UNPROTECT(1);
  return y;
}

// The "midpoint" of every opened node of `plan` in the new tree, as
// stats:::midcache.dendrogram() computes it: half the first child's member
// count plus the children's midpoints, summed as sum() does. `order` gives
// each node's children in their new order (plan.kids when nullptr), read
// backwards when `reversed`. A node that is not opened keeps its own
// midpoint; an opened one's own is never read. Returns false when an attribute it reads
// is not a number. Counts the nodes that have other than two children.
bool compute_midpoints(const tree_plan& plan, const node_facts& facts, const int* order,
                       bool reversed, std::vector<double>& mid, size_t* non_binary) {
  if (order == nullptr) order = plan.kids.data();
  for (size_t i = plan.size(); i-- > 0;) {
    if (!plan.opened(i)) continue;
    int k = plan.n_children[i];
    const int* kids = order + plan.first_kid[i];
    long double sum = 0;
    for (int j = 0; j < k; ++j) {
      int c = kids[reversed ? k - 1 - j : j];
      if (plan.opened(c)) {
        sum += mid[c];
      } else {
        if (!(facts.readable[c] & node_facts::midpoint_ok)) return false;
        sum += facts.midpoint[c];
      }
    }
    int first = kids[reversed ? k - 1 : 0];
    double first_members = facts.members[first];
    if (facts.readable[first] & node_facts::deferred) {
      if (!member_count(plan.node[first], &first_members)) return false;
    } else if (!(facts.readable[first] & node_facts::members_ok)) {
      return false;
    }
    mid[i] = (first_members + static_cast<double>(sum)) / 2;
    if (k != 2) ++*non_binary;
  }
  return true;
}

void warn_non_binary(size_t non_binary) {
  if (non_binary > 0)
    warn("midcache() of non-binary dendrograms only partly implemented");
}

}  // namespace

namespace {

// Runs plan_tree_into() under unwind protection, with a visitor that makes
// the new nodes as it goes: each copy is made while the caller's node is in
// the cache, and put in its parent's copy at once. The errors of the plan
// are caught inside and thrown again outside. `plan` and `stack` belong to
// the caller; the visitor's R objects are protected by the caller.
template <class Visit>
void plan_and_copy(tree_plan& plan, SEXP root, Visit&& visit) {
  std::vector<plan_frame> stack;
  std::exception_ptr failure;
  unwind_protect([&] {
    try {
      plan_tree_into(
          plan, stack, root, [](SEXP) { return true; }, visit);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

// plan_and_copy() for a caller that has one object protected, which it
// unprotects when the plan fails.
template <class Visit>
void protected_plan_and_copy(tree_plan& plan, SEXP root, Visit&& visit) {
  try {
    plan_and_copy(plan, root, visit);
  } catch (...) {
    UNPROTECT(1);
    throw;
  }
}

}  // namespace

SEXP reverse_tree(SEXP root) {
  size_t size = planned_size(root);
  node_facts facts(size);
  tree_plan plan;
  plan.reserve(size);
  // The copies of the opened nodes, each with its new "midpoint", whose
  // value is written once all are known.
  std::vector<SEXP> made;
  std::vector<SEXP> mid_value;
  made.reserve(size);
  mid_value.reserve(size);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 1));  // holds the new root
  protected_plan_and_copy(plan, root, [&](int index, SEXP x, bool leaf, int slot) {
    facts.read(x, leaf, false);
    const tree_symbols& s = symbols();
    bool opened = plan.opened(index);
    SEXP y = x;
    // rev() unclasses every node below the root.
    if (index == 0) {
      y = Rf_shallow_duplicate(x);
      SET_VECTOR_ELT(out, 0, y);
    } else {
      if (opened) {
        y = copy_list(x);
      } else if (facts.has_class[index]) {
        y = Rf_shallow_duplicate(x);
      }
      int p = plan.parent[index];
      SET_VECTOR_ELT(made[p], plan.n_children[p] - 1 - slot, y);
      if (facts.has_class[index]) Rf_setAttrib(y, R_ClassSymbol, R_NilValue);
    }
    SEXP mid = R_NilValue;
    if (opened) {
      mid = Rf_ScalarReal(0);
      Rf_setAttrib(y, s.midpoint, mid);
    }
    made.push_back(y);
    mid_value.push_back(mid);
  });
  size_t n = plan.size();
  std::vector<double> mid(n, 0.0);
  size_t non_binary = 0;
  if (!compute_midpoints(plan, facts, nullptr, true, mid, &non_binary)) {
    UNPROTECT(1);
    tree_error(bad_midpoint);
  }
  for (size_t i = 0; i < n; ++i) {
    if (plan.opened(i)) REAL(mid_value[i])[0] = mid[i];
  }
  out = VECTOR_ELT(out, 0);
  UNPROTECT(1);
  // A warning's handlers run R code: the new tree stays protected.
  PROTECT(out);
  warn_non_binary(non_binary);
  UNPROTECT(1);
  return out;
}

namespace {

// The order in which sort.list() puts numbers: increasing, ties in their
// order, NA and NaN last.
bool sorts_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Base R's sum(), mean(), min() and max() of doubles, as summary.c computes
// them.
double sum_of(const double* x, int n) {
  long double s = 0;
  for (int i = 0; i < n; ++i) s += x[i];
  if (s > DBL_MAX) return R_PosInf;
  if (s < -DBL_MAX) return R_NegInf;
  return static_cast<double>(s);
}

double mean_of(const double* x, int n) {
  long double s = 0;
  for (int i = 0; i < n; ++i) s += x[i];
  s /= n;
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0;
    for (int i = 0; i < n; ++i) t += (x[i] - s);
    s += t / n;
  }
  return static_cast<double>(s);
}

double extreme_of(const double* x, int n, bool want_max) {
  double s = 0;
  bool updated = false;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(x[i])) {
      // Any NA wins over NaN.
      if (!R_IsNA(s)) s = x[i];
      updated = true;
    } else if ((want_max ? x[i] > s : x[i] < s) || !updated) {
      s = x[i];
      updated = true;
    }
  }
  return s;
}

// The children of every node ordered by their values, and each node's value.
struct reorder_state {
  const tree_plan& plan;
  std::vector<int> order;     // plan.kids, each node's children sorted
  std::vector<double> value;  // as the parent reads it
  std::vector<double> buffer;
  std::vector<int> index;
};

// Sorts the children of node i by value, as sort.list() does, into
// state.order, and puts their sorted values in state.buffer.
void sort_children(reorder_state& state, size_t i) {
  const tree_plan& plan = state.plan;
  int k = plan.n_children[i];
  int* kids = state.order.data() + plan.first_kid[i];
  if (k == 2) {
    if (sorts_before(state.value[kids[1]], state.value[kids[0]]))
      std::swap(kids[0], kids[1]);
  } else {
    std::stable_sort(kids, kids + k, [&](int a, int b) {
      return sorts_before(state.value[a], state.value[b]);
    });
  }
  state.buffer.resize(k);
  for (int j = 0; j < k; ++j) state.buffer[j] = state.value[kids[j]];
}

// The position that a leaf holds, as `wts[leaf[1]]` reads it: a whole
// number from 1 to the length of the weights; 0 when it holds none.
int leaf_position(SEXP leaf, R_xlen_t n_weights) {
  double at;
  if ((TYPEOF(leaf) == INTSXP || TYPEOF(leaf) == REALSXP) && number_value(leaf, &at) &&
      !std::isnan(at) && at >= 1 && at <= static_cast<double>(n_weights) &&
      at == std::floor(at)) {
    return static_cast<int>(at);
  }
  return 0;
}

[[noreturn]] void bad_position(R_xlen_t n_weights) {
  tree_error(
      "`dend` has a leaf that does not hold a position in `wts`, a whole number "
      "from 1 to " +
      std::to_string(n_weights) + ".");
}

// The nodes in post-order, as stats computes their values.
std::vector<int> post_order(const tree_plan& plan) {
  std::vector<int> out;
  out.reserve(plan.size());
  std::vector<std::pair<int, int>> stack{{0, 0}};
  while (!stack.empty()) {
    auto& top = stack.back();
    int i = top.first;
    if (!plan.opened(i) || top.second == plan.n_children[i]) {
      out.push_back(i);
      stack.pop_back();
      continue;
    }
    int c = plan.kid(i, top.second++);
    stack.push_back({c, 0});
  }
  return out;
}

}  // namespace

SEXP reorder_tree(SEXP root, SEXP wts, int agglo, SEXP agglo_fun) {
  const tree_symbols& s = symbols();
  R_xlen_t n_weights = XLENGTH(wts);
  SEXP names = Rf_getAttrib(wts, R_NamesSymbol);
  size_t size = planned_size(root);
  node_facts facts(size);
  tree_plan plan;
  plan.reserve(size);
  // 0 for a node that is not a leaf or holds no position.
  std::vector<int> position;
  // The copies, and the "value" and "midpoint" of each opened one, whose
  // values are written once all are known.
  std::vector<SEXP> made, value_of, mid_of;
  position.reserve(size);
  made.reserve(size);
  value_of.reserve(size);
  mid_of.reserve(size);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 1));  // holds the new root
  protected_plan_and_copy(plan, root, [&](int index, SEXP x, bool leaf, int slot) {
    facts.read(x, leaf, false);
    int at = leaf ? leaf_position(x, n_weights) : 0;
    position.push_back(at);
    SEXP y = plan.opened(index) && index != 0 ? copy_list(x) : Rf_shallow_duplicate(x);
    if (index == 0) {
      SET_VECTOR_ELT(out, 0, y);
    } else {
      // The children in their old order, until their values are known.
      SET_VECTOR_ELT(made[plan.parent[index]], slot, y);
      if (facts.has_class[index]) Rf_setAttrib(y, R_ClassSymbol, R_NilValue);
    }
    SEXP value = R_NilValue, mid = R_NilValue;
    if (plan.opened(index)) {
      value = Rf_ScalarReal(0);
      Rf_setAttrib(y, s.value, value);
      mid = Rf_ScalarReal(0);
      Rf_setAttrib(y, s.midpoint, mid);
    } else if (at != 0) {
      SEXP v = PROTECT(TYPEOF(wts) == REALSXP ? Rf_ScalarReal(REAL(wts)[at - 1])
                                              : Rf_ScalarInteger(INTEGER(wts)[at - 1]));
      if (names != R_NilValue) {
        Rf_setAttrib(v, R_NamesSymbol, Rf_ScalarString(STRING_ELT(names, at - 1)));
      }
      Rf_setAttrib(y, s.value, v);
      UNPROTECT(1);
    }
    made.push_back(y);
    value_of.push_back(value);
    mid_of.push_back(mid);
  });
  size_t n = plan.size();
  reorder_state state{plan, plan.kids, std::vector<double>(n, 0.0), {}, {}};
  for (size_t i = 0; i < n; ++i) {
    if (plan.opened(i)) continue;
    if (position[i] == 0) {
      UNPROTECT(1);
      bad_position(n_weights);
    }
    state.value[i] = TYPEOF(wts) == REALSXP ? REAL(wts)[position[i] - 1]
                     : INTEGER(wts)[position[i] - 1] == NA_INTEGER
                         ? NA_REAL
                         : INTEGER(wts)[position[i] - 1];
  }
  if (agglo != agglo_call) {
    // The values need no R: the children are sorted and combined bottom-up.
    for (size_t i = n; i-- > 0;) {
      if (!plan.opened(i)) continue;
      sort_children(state, i);
      const double* x = state.buffer.data();
      int k = plan.n_children[i];
      state.value[i] = agglo == agglo_sum    ? sum_of(x, k)
                       : agglo == agglo_mean ? mean_of(x, k)
                                             : extreme_of(x, k, agglo == agglo_max);
    }
  }
  std::vector<double> mid(n, 0.0);
  size_t non_binary = 0;
  bool ok = true;
  int failure = 0;  // 2: agglo_fun's value
  std::vector<int> post = agglo == agglo_call ? post_order(plan) : std::vector<int>();
  unwind_protect([&] {
    // What agglo_fun gave each node, kept for the "value" attributes.
    SEXP values = PROTECT(agglo == agglo_call ? Rf_allocVector(VECSXP, n) : R_NilValue);
    if (agglo == agglo_call) {
      for (int i : post) {
        if (!plan.opened(i)) continue;
        sort_children(state, i);
        int k = plan.n_children[i];
        SEXP x = PROTECT(Rf_allocVector(REALSXP, k));
        std::copy(state.buffer.begin(), state.buffer.end(), REAL(x));
        // vapply() names the values after the node's names.
        SEXP node_names = Rf_getAttrib(plan.node[i], R_NamesSymbol);
        if (node_names != R_NilValue) {
          SEXP sorted = PROTECT(Rf_allocVector(STRSXP, k));
          const int* kids = state.order.data() + plan.first_kid[i];
          for (int j = 0; j < k; ++j) {
            // The child's own position among its siblings.
            int from = 0;
            while (plan.kid(i, from) != kids[j]) ++from;
            SET_STRING_ELT(sorted, j, STRING_ELT(node_names, from));
          }
          Rf_setAttrib(x, R_NamesSymbol, sorted);
          UNPROTECT(1);
        }
        SEXP call = PROTECT(Rf_lang2(agglo_fun, x));
        SEXP v = Rf_eval(call, R_GlobalEnv);
        SET_VECTOR_ELT(values, i, v);
        UNPROTECT(2);
        SEXPTYPE type = TYPEOF(v);
        if ((type != REALSXP && type != INTSXP && type != LGLSXP) || XLENGTH(v) != 1) {
          failure = 2;
          UNPROTECT(1);
          return;
        }
        number_value(v, &state.value[i]);
      }
    }
    ok = compute_midpoints(plan, facts, state.order.data(), false, mid, &non_binary);
    if (!ok) {
      UNPROTECT(1);
      return;
    }
    // The values, the midpoints and the children in their new order.
    unsigned until_check = interrupt_interval;
    for (size_t i = 0; i < n; ++i) {
      if (!plan.opened(i)) continue;
      if (--until_check == 0) {
        R_CheckUserInterrupt();
        until_check = interrupt_interval;
      }
      if (agglo == agglo_call) {
        Rf_setAttrib(made[i], s.value, VECTOR_ELT(values, i));
      } else {
        REAL(value_of[i])[0] = state.value[i];
      }
      REAL(mid_of[i])[0] = mid[i];
      int k = plan.n_children[i];
      const int* kids = state.order.data() + plan.first_kid[i];
      const int* before = plan.kids.data() + plan.first_kid[i];
      if (!std::equal(kids, kids + k, before)) {
        for (int j = 0; j < k; ++j) SET_VECTOR_ELT(made[i], j, made[kids[j]]);
      }
    }
    UNPROTECT(1);
  });
  if (failure == 2) {
    UNPROTECT(1);
    tree_error("`agglo_fun` must return a single number for each node.");
  }
  if (!ok) {
    UNPROTECT(1);
    tree_error(bad_midpoint);
  }
  out = VECTOR_ELT(out, 0);
  UNPROTECT(1);
  // A warning's handlers run R code: the new tree stays protected.
  PROTECT(out);
  warn_non_binary(non_binary);
  UNPROTECT(1);
  return out;
}

namespace {

// paste("Branch", x) for the double x: below 10^5 as.character() writes its
// digits, which are written here without printf()'s parsing; from there it
// may choose "1e+05", as R writes the number.
SEXP branch_label(int x) {
  char label[64] = "Branch ";
  const size_t prefix = 7;
  if (x < 100000) {
    // The digits of x, written backwards and then turned round.
    size_t end = prefix;
    do {
      label[end++] = static_cast<char>('0' + x % 10);
      x /= 10;
    } while (x > 0);
    std::reverse(label + prefix, label + end);
    SEXP text = PROTECT(Rf_mkCharLenCE(label, static_cast<int>(end), CE_NATIVE));
    SEXP out = Rf_ScalarString(text);
    UNPROTECT(1);
    return out;
  }
  SEXP value = PROTECT(Rf_ScalarReal(x));
  SEXP number = PROTECT(Rf_coerceVector(value, STRSXP));
  std::snprintf(label + prefix, sizeof label - prefix, "%s", CHAR(STRING_ELT(number, 0)));
  UNPROTECT(2);
  return Rf_mkString(label);
}

}  // namespace

SEXP cut_upper(SEXP root, double h) {
  const tree_symbols& s = symbols();
  auto above = [&](SEXP node) {
    double height;
    if (!number_value(Rf_getAttrib(node, s.height), &height) || std::isnan(height)) {
      tree_error("`dend` has a node whose \"height\" attribute is not a known number.");
    }
    return height > h;
  };
  tree_plan plan = plan_tree(root, above);
  size_t n = plan.size();
  // The branches, numbered in pre-order as stats numbers them.
  std::vector<int> branch(n, 0);
  int branches = 0;
  for (size_t i = 1; i < n; ++i) {
    if (plan.opened(i)) continue;
    if (!plan.leaf[i] || !above(plan.node[i])) branch[i] = ++branches;
  }
  // The member counts, bottom-up: 1 for a branch, a leaf's own "members".
  std::vector<double> members(n, 0.0);
  std::vector<unsigned char> members_double(n, 0);
  for (size_t i = n; i-- > 1;) {
    if (!plan.opened(i)) {
      if (branch[i] != 0) {
        members[i] = 1;
      } else {
        SEXP m = Rf_getAttrib(plan.node[i], s.members);
        if (!number_value(m, &members[i])) {
          tree_error("`dend` has a leaf whose \"members\" attribute is not a number.");
        }
        members_double[i] = TYPEOF(m) == REALSXP;
      }
    }
    members[plan.parent[i]] += members[i];
    members_double[plan.parent[i]] |= members_double[i];
  }
  std::vector<SEXP> made(n, R_NilValue);
  SEXP out = R_NilValue;
  unwind_protect([&] {
    SEXP dendrogram = PROTECT(Rf_mkString("dendrogram"));
    SEXP yes = PROTECT(Rf_ScalarLogical(TRUE));
    SEXP one = PROTECT(Rf_ScalarInteger(1));
    MARK_NOT_MUTABLE(yes);
    MARK_NOT_MUTABLE(one);
    // The nodes above the cut keep their "members" as "x.member" and count
    // their branches.
    auto count_members = [&](SEXP y, size_t i) {
      Rf_setAttrib(y, s.x_member, Rf_getAttrib(plan.node[i], s.members));
      Rf_setAttrib(y, s.members,
                   members_double[i] ? Rf_ScalarReal(members[i])
                                     : Rf_ScalarInteger(static_cast<int>(members[i])));
    };
    out = PROTECT(Rf_shallow_duplicate(root));
    made[0] = out;
    count_members(out, 0);
    unsigned until_check = interrupt_interval;
    for (size_t i = 0; i < n; ++i) {
      if (!plan.opened(i)) continue;
      if (--until_check == 0) {
        R_CheckUserInterrupt();
        until_check = interrupt_interval;
      }
      int k = plan.n_children[i];
      for (int j = 0; j < k; ++j) {
        int c = plan.kid(i, j);
        SEXP x = plan.node[c];
        SEXP y;
        if (branch[c] != 0) {
          // The branch becomes a leaf holding its number, with its own
          // attributes changed as stats changes them.
          y = Rf_ScalarReal(branch[c]);
          SET_VECTOR_ELT(made[i], j, y);
          Rf_copyMostAttrib(x, y);
          Rf_setAttrib(y, s.leaf, yes);
          drop_class(y);
          Rf_setAttrib(y, s.x_member, Rf_getAttrib(x, s.members));
          Rf_setAttrib(y, s.members, one);
          Rf_setAttrib(y, s.label, branch_label(branch[c]));
        } else {
          // `[[` classes every node that stats walks into.
          y = Rf_shallow_duplicate(x);
          SET_VECTOR_ELT(made[i], j, y);
          Rf_setAttrib(y, R_ClassSymbol, dendrogram);
          if (plan.opened(c)) count_members(y, c);
        }
        made[c] = y;
      }
    }
    UNPROTECT(4);
  });
  return out;
}

namespace {

// leaf_labels() walks into a list marked as a leaf, where stats (and the
// routines here) take it for a leaf: in such a tree the leaves it labelled
// are not these.
const char* const uncounted_leaves =
    "`dend` has a list marked as a leaf, whose leaves cannot be matched with their "
    "labels.";

}  // namespace

SEXP prune_leaves(SEXP root, SEXP drop) {
  node_facts facts(planned_size(root));
  tree_plan plan = plan_tree(
      root, [](SEXP) { return true; },
      [&](int, SEXP node, bool leaf, int) { facts.read(node, leaf, true); });
  size_t n = plan.size();
  const int* dropped = LOGICAL(drop);
  R_xlen_t n_drop = XLENGTH(drop);
  std::vector<int> kept(n, 0), kept_children(n, 0);
  std::vector<unsigned char> changed(n, 0);
  R_xlen_t leaves = 0;
  for (size_t i = 0; i < n; ++i) {
    if (plan.opened(i)) continue;
    if (leaves >= n_drop) tree_error(uncounted_leaves);
    bool gone = dropped[leaves++] == TRUE;
    kept[i] = !gone;
    changed[i] = gone;
  }
  if (leaves != n_drop) tree_error(uncounted_leaves);
  for (size_t i = n; i-- > 1;) {
    int p = plan.parent[i];
    kept[p] += kept[i];
    kept_children[p] += kept[i] > 0;
    changed[p] |= changed[i];
  }
  // Each node's stand-in (itself, its copy, or the one child it keeps) and
  // what its parent's midpoint reads of the stand-in.
  std::vector<int> stand_in(n, -1);
  std::vector<double> members(n, 0.0), mid(n, 0.0);
  std::vector<unsigned char> readable(n, 0);
  for (size_t i = n; i-- > 0;) {
    if (kept[i] == 0) continue;
    if (!changed[i]) {
      members[i] = facts.members[i];
      mid[i] = facts.midpoint[i];
      readable[i] = facts.readable[i];
      continue;
    }
    int k = plan.n_children[i];
    if (kept_children[i] == 1) {
      for (int j = 0; j < k; ++j) {
        int c = plan.kid(i, j);
        if (kept[c] > 0) stand_in[i] = c;
      }
      int c = stand_in[i];
      members[i] = members[c];
      mid[i] = mid[c];
      readable[i] = readable[c];
      continue;
    }
    long double sum = 0;
    bool first = true;
    for (int j = 0; j < k; ++j) {
      int c = plan.kid(i, j);
      if (kept[c] == 0) continue;
      if (!(readable[c] & node_facts::midpoint_ok) ||
          (first && !(readable[c] & node_facts::members_ok))) {
        tree_error(bad_midpoint);
      }
      if (first) members[i] = members[c];
      first = false;
      sum += mid[c];
    }
    mid[i] = (members[i] + static_cast<double>(sum)) / 2;
    // The copy keeps an "x.member", which member counts read first.
    members[i] = facts.has_x_member[i] ? facts.members[i] : kept[i];
    readable[i] = facts.has_x_member[i]
                      ? facts.readable[i] | node_facts::midpoint_ok
                      : node_facts::members_ok | node_facts::midpoint_ok;
  }
  // The nodes made anew: changed, with more than one child kept.
  R_xlen_t n_new = 0;
  for (size_t i = 0; i < n; ++i) n_new += changed[i] && kept_children[i] > 1;
  // The root's stand-in: a node made anew, or one of the caller's.
  size_t top = 0;
  while (changed[top] && kept_children[top] == 1) top = stand_in[top];
  bool top_is_new = changed[top];
  std::vector<SEXP> made(n, R_NilValue);
  SEXP out = R_NilValue;
  unwind_protect([&] {
    const tree_symbols& s = symbols();
    // Keeps each new node until its parent holds it.
    SEXP held = PROTECT(Rf_allocVector(VECSXP, n_new));
    R_xlen_t n_held = 0;
    unsigned until_check = interrupt_interval;
    for (size_t i = n; i-- > 0;) {
      if (--until_check == 0) {
        R_CheckUserInterrupt();
        until_check = interrupt_interval;
      }
      if (kept[i] == 0) continue;
      if (!changed[i]) {
        made[i] = plan.node[i];
        continue;
      }
      int k = plan.n_children[i];
      if (kept_children[i] == 1) {
        // A node left with one child is that child.
        made[i] = made[stand_in[i]];
        continue;
      }
      SEXP x = plan.node[i];
      SEXP y = Rf_allocVector(VECSXP, kept_children[i]);
      SET_VECTOR_ELT(held, n_held++, y);
      SEXP names = Rf_getAttrib(x, R_NamesSymbol);
      SEXP new_names = PROTECT(
          names == R_NilValue ? R_NilValue : Rf_allocVector(STRSXP, kept_children[i]));
      int to = 0;
      for (int j = 0; j < k; ++j) {
        int c = plan.kid(i, j);
        if (kept[c] == 0) continue;
        SET_VECTOR_ELT(y, to, made[c]);
        if (names != R_NilValue) SET_STRING_ELT(new_names, to, STRING_ELT(names, j));
        ++to;
      }
      Rf_copyMostAttrib(x, y);
      if (names != R_NilValue) Rf_setAttrib(y, R_NamesSymbol, new_names);
      UNPROTECT(1);
      Rf_setAttrib(y, s.members, Rf_ScalarInteger(kept[i]));
      Rf_setAttrib(y, s.midpoint, Rf_ScalarReal(mid[i]));
      made[i] = y;
    }
    out = made[0];
    if (out != plan.node[0] && Rf_getAttrib(out, R_ClassSymbol) == R_NilValue) {
      // A node below the root became the root: it takes the root's class.
      if (!top_is_new) out = Rf_shallow_duplicate(out);
      PROTECT(out);
      Rf_setAttrib(out, R_ClassSymbol, Rf_getAttrib(root, R_ClassSymbol));
      UNPROTECT(1);
    }
    UNPROTECT(1);
  });
  return out;
}

SEXP subtree_of(SEXP root, R_xlen_t first, R_xlen_t last, R_xlen_t n_leaves) {
  tree_plan plan = plan_tree(root);
  size_t n = plan.size();
  std::vector<R_xlen_t> start(n, 0), count(n, 0);
  R_xlen_t leaves = 0;
  for (size_t i = 0; i < n; ++i) {
    start[i] = leaves;
    if (!plan.opened(i)) {
      count[i] = 1;
      ++leaves;
    }
  }
  if (leaves != n_leaves) tree_error(uncounted_leaves);
  for (size_t i = n; i-- > 1;) count[plan.parent[i]] += count[i];
  // The nodes holding both leaves are the ancestors of the smallest: in
  // pre-order it comes last of them.
  size_t found = 0;
  for (size_t i = 0; i < n; ++i) {
    if (start[i] <= first && start[i] + count[i] > last) found = i;
  }
  if (found == 0) return root;
  SEXP out = R_NilValue;
  unwind_protect([&] {
    out = PROTECT(Rf_shallow_duplicate(plan.node[found]));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("dendrogram"));
    UNPROTECT(1);
  });
  return out;
}

}  // namespace quillfen
