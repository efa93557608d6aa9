// The sub-trees at or below a cut height.
#include "quillfen.h"

namespace quillfen {

namespace {

// Collects, by the leaves-first rule, the highest nodes at or below the cut
// and every leaf whose parent is above it, left to right. A collected node is
// not entered.
struct subtree_collector : query_defaults {
  leaves_first rule;
  using part = growable<SEXP>;
  object_pool& pool;
  growable<SEXP>& subtrees;

  subtree_collector(double cut_height, object_pool& pool, growable<SEXP>& subtrees)
      : rule(leaves_first::cut_at(cut_height)), pool(pool), subtrees(subtrees) {}

  void leaf(SEXP node, SEXP) { subtrees.push_back(node); }
  bool fast_leaf(SEXP node, SEXP, part& out) {
    out.push_back(node);
    return true;
  }
  void splice(part& found) {
    for (size_t i = 0; i < found.size(); ++i) subtrees.push_back(found[i]);
  }
  SEXP convert(SEXP element, const walk_position& at) {
    return child_as_list(element, at, pool);
  }
};

}  // namespace

void find_dend_for_height(SEXP dend, growable<SEXP>& subtrees, double cut_height,
                          object_pool& pool) {
  subtree_collector collector(cut_height, pool, subtrees);
  run_query(dend, collector);
}

// The sub-trees are the tree's own nodes, shared with the caller's object as R
// shares any element it hands out. The result marks copies of them.
growable<SEXP> Rcpp_cut_lower(SEXP dend, double cut_height, object_pool& pool) {
  growable<SEXP> subtrees;
  if (is_leaf(dend)) {
    if (XLENGTH(dend) == 0) {
      not_compatible("malformed dendrogram: the root is a leaf without elements");
    }
    subtrees.push_back(VECTOR_ELT(dend, 0));
  } else {
    find_dend_for_height(dend, subtrees, cut_height, pool);
  }
  return subtrees;
}

namespace {

// Objects that R never copies: setting an attribute on them would change the
// caller's own object (or, for NULL, fail).
bool is_reference(SEXP x) {
  switch (TYPEOF(x)) {
    case NILSXP:
    case SYMSXP:
    case ENVSXP:
    case PROMSXP:
    case SPECIALSXP:
    case BUILTINSXP:
    case EXTPTRSXP:
    case BCODESXP:
    case WEAKREFSXP:
      return true;
    default:
      return false;
  }
}

constexpr R_xlen_t subtree_lookahead = 8;

}  // namespace

SEXP subtree_list(const growable<SEXP>& subtrees, bool set_dendrogram_class) {
  SEXP out = R_NilValue;
  unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(subtrees.size());
    out = PROTECT(Rf_allocVector(VECSXP, n));
    if (!set_dendrogram_class) {
      for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(out, i, subtrees[i]);
      UNPROTECT(1);
      return;
    }
    // Each marked sub-tree is a shallow copy: its children stay shared, and R
    // copies them before anything changes them, in the result or in the tree.
    SEXP dendrogram = PROTECT(Rf_mkString("dendrogram"));
    unsigned until_check = interrupt_interval;
    for (R_xlen_t i = 0; i < n; ++i) {
      // Copying takes about as long as the walk did, so it answers to an
      // interrupt as the walk does. The jump leaves through this protection.
      if (--until_check == 0) {
        R_CheckUserInterrupt();
        until_check = interrupt_interval;
      }
      // The sub-trees lie anywhere in memory, but their addresses are known:
      // loading ahead overlaps the misses that copying them one by one would
      // wait for in turn.
      if (i + subtree_lookahead < n) prefetch(subtrees[i + subtree_lookahead]);
      SEXP subtree = subtrees[i];
      if (!is_reference(subtree)) {
        subtree = Rf_shallow_duplicate(subtree);
        SET_VECTOR_ELT(out, i, subtree);
        Rf_setAttrib(subtree, R_ClassSymbol, dendrogram);
      } else {
        SET_VECTOR_ELT(out, i, subtree);
      }
    }
    UNPROTECT(2);
  });
  return out;
}

}  // namespace quillfen
