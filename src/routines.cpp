// The routines that R calls with .Call, the frame they all run in, and their
// registration.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>
#include <Rinterface.h>  // for Rf_onintr

#include <cstring>
#include <initializer_list>

#include "quillfen.h"
#include "transform.h"

using namespace quillfen;

namespace {

// The R error for `e`: the condition that Rcpp makes of a not_compatible
// exception with the same message (its class, call and stack), with one more
// element, `kind`, the name of the failure's kind. "%s" passes the message to
// Rcpp's formatter as it is.
SEXP failure_condition(const failure& e) {
  SEXP rcpp = PROTECT(::exception_to_r_condition(Rcpp::not_compatible("%s", e.what())));
  R_xlen_t n = XLENGTH(rcpp);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n + 1));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n + 1));
  SEXP rcpp_names = Rf_getAttrib(rcpp, R_NamesSymbol);
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_VECTOR_ELT(out, i, VECTOR_ELT(rcpp, i));
    SET_STRING_ELT(names, i, STRING_ELT(rcpp_names, i));
  }
  SET_VECTOR_ELT(out, n, Rf_mkString(failure_kind_name(e.kind())));
  SET_STRING_ELT(names, n, Rf_mkChar("kind"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_setAttrib(out, R_ClassSymbol, Rf_getAttrib(rcpp, R_ClassSymbol));
  UNPROTECT(3);
  return out;
}

// Runs `work` and hands its result to R. Every failure leaves as an R error
// (or interrupt) only after the C++ objects of the call are gone, because R's
// error exit runs no destructor. No routine draws random numbers, so the frame
// opens no random-number scope (Rcpp::RNGScope): .Random.seed is never read,
// made or changed.
//
// `arguments`, the objects that the work reads as it goes, are held in the
// pool while the call runs. .Call counts no reference to them, so R code that
// a walk runs (an as.list() method, a warning handler) could otherwise change
// the caller's object in place, and free the part of it being walked; held,
// the object is shared, and R changes a copy instead. Flags and single
// numbers are read at once and need no hold.
template <class Work>
SEXP call_frame(std::initializer_list<SEXP> arguments, Work&& work) {
  enum class exit { normal, error, interrupt, jump } how = exit::normal;
  SEXP result = R_NilValue;
  SEXP condition = R_NilValue;
  SEXP token = R_NilValue;
  try {
    object_pool pool;
    for (SEXP x : arguments) pool.keep(x);
    result = work(pool);
    PROTECT(result);
  } catch (const unwind_exception& e) {
    token = e.token;
    how = exit::jump;
  } catch (const Rcpp::internal::InterruptedException&) {
    how = exit::interrupt;
  } catch (const failure& e) {
    condition = PROTECT(failure_condition(e));
    how = exit::error;
  } catch (const std::exception& e) {
    condition = PROTECT(::exception_to_r_condition(e));
    how = exit::error;
  } catch (...) {
    condition = PROTECT(::string_to_try_error("c++ exception (unknown reason)"));
    how = exit::error;
  }
  switch (how) {
    case exit::normal:
      UNPROTECT(1);
      return result;
    case exit::jump:
      R_ContinueUnwind(token);
      break;
    case exit::interrupt:
      Rf_onintr();
      break;
    case exit::error: {
      // base's own stop(): a function of the user's by that name could return.
      static SEXP stop = base_function("stop");
      SEXP call = PROTECT(Rf_lang2(stop, condition));
      Rf_eval(call, R_GlobalEnv);
      UNPROTECT(2);
      break;
    }
  }
  return R_NilValue;
}

SEXP logical_result(bool x) {
  SEXP out = alloc_vector(LGLSXP, 1);
  LOGICAL(out)[0] = x;
  return out;
}

SEXP integer_result(int x) {
  SEXP out = alloc_vector(INTSXP, 1);
  INTEGER(out)[0] = x;
  return out;
}

SEXP integer_result(const std::vector<int>& x) {
  SEXP out = alloc_vector(INTSXP, static_cast<R_xlen_t>(x.size()));
  if (!x.empty()) std::memcpy(INTEGER(out), x.data(), x.size() * sizeof(int));
  return out;
}

// Labels come back as the bytes of each string without an encoding mark, as
// Rf_mkChar() makes them; R's missing string becomes the two letters "NA". A
// string that has no mark already is kept: Rf_mkChar() would find that very
// string in R's cache. `labels` is the routine's own new vector.
constexpr R_xlen_t label_lookahead = 16;

SEXP native_labels(SEXP labels) {
  unwind_protect([&] {
    PROTECT(labels);
    R_xlen_t n = XLENGTH(labels);
    for (R_xlen_t i = 0; i < n; ++i) {
      // The strings lie all over memory; loading ahead overlaps their misses.
      if (i + label_lookahead < n) prefetch(STRING_ELT(labels, i + label_lookahead));
      SEXP label = STRING_ELT(labels, i);
      if (label == NA_STRING || Rf_getCharCE(label) != CE_NATIVE) {
        SET_STRING_ELT(labels, i, Rf_mkChar(CHAR(label)));
      }
    }
    UNPROTECT(1);
  });
  return labels;
}

}  // namespace

extern "C" {

SEXP Quillfen_is_list(SEXP node) {
  return call_frame({}, [&](object_pool&) { return logical_result(is_list(node)); });
}

SEXP Quillfen_is_leaf(SEXP node) {
  return call_frame({}, [&](object_pool&) { return logical_result(is_leaf(node)); });
}

// Not one of the queries: how many sub-trees the interleaved walkers would
// take, and how many walkers (0 and 0: one walk takes the tree), so that
// tests can tell they ran.
SEXP Quillfen_walker_subtrees(SEXP dend) {
  return call_frame({dend}, [&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    subtree_plan plan = walker_plan(tree);
    size_t subtrees = plan.subtrees.size();
    return integer_result(std::vector<int>{
        subtrees < INT_MAX ? static_cast<int>(subtrees) : INT_MAX, plan.walkers});
  });
}

SEXP Quillfen_Rcpp_count_leaves(SEXP dend) {
  return call_frame({dend}, [&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    return integer_result(Rcpp_count_leaves(tree));
  });
}

SEXP Quillfen_Rcpp_labels_dendrogram(SEXP dend) {
  return call_frame({dend}, [&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    return native_labels(Rcpp_labels_dendrogram(tree, pool));
  });
}

// Not one of the queries: the leaves' labels as R holds them, for
// leaf_labels().
SEXP Quillfen_leaf_labels(SEXP dend) {
  return call_frame({dend}, [&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    return leaf_label_values(tree, pool);
  });
}

SEXP Quillfen_Rcpp_get_dend_heights(SEXP dend, SEXP include_leaves,
                                    SEXP include_inner_nodes) {
  return call_frame({dend}, [&](object_pool& pool) {
    bool inner = as_bool(include_inner_nodes);
    bool leaves = as_bool(include_leaves);
    SEXP tree = as_list(dend, pool);
    return Rcpp_get_dend_heights(tree, leaves, inner, pool);
  });
}

SEXP Quillfen_Rcpp_k_per_height(SEXP dend, SEXP cut_height) {
  return call_frame({dend}, [&](object_pool& pool) {
    double cut = as_double(cut_height);
    SEXP tree = as_list(dend, pool);
    return integer_result(Rcpp_k_per_height(tree, cut, pool));
  });
}

SEXP Quillfen_Rcpp_k_per_heights(SEXP dend, SEXP cut_heights) {
  return call_frame({dend, cut_heights}, [&](object_pool& pool) {
    SEXP cuts = as_double_vector(cut_heights, pool);
    SEXP tree = as_list(dend, pool);
    return integer_result(Rcpp_k_per_heights(tree, cuts, pool));
  });
}

SEXP Quillfen_Rcpp_cut_lower(SEXP dend, SEXP cut_height, SEXP set_dendrogram_class) {
  return call_frame({dend}, [&](object_pool& pool) {
    bool set_class = as_bool(set_dendrogram_class);
    double cut = as_double(cut_height);
    SEXP tree = as_list(dend, pool);
    return subtree_list(Rcpp_cut_lower(tree, cut, pool), set_class);
  });
}

// Not one of the queries: builds the dendrogram of an hclust. The R caller
// checks its parts and says what is wrong in the user's terms; the converter
// checks again what it indexes with, since anything can reach it by .Call.
SEXP Quillfen_as_dendrogram(SEXP merge, SEXP height, SEXP labels, SEXP hang,
                            SEXP double_leaves) {
  return call_frame({merge, height, labels}, [&](object_pool&) {
    bool leaves_double = as_bool(double_leaves);
    double hang_by = as_double(hang);
    return hclust_to_dendrogram(merge, height, labels, hang_by, leaves_double);
  });
}

// Answers for an hclust read from its merge matrix, without building the
// dendrogram; the R callers pass an hclust already checked, and the merge
// matrix is checked again before anything indexes with it.
SEXP Quillfen_hclust_leaf_order(SEXP merge) {
  return call_frame({merge}, [&](object_pool&) {
    merge_matrix m = check_merge(merge);
    SEXP out = alloc_vector(INTSXP, m.n_leaves());
    hclust_leaf_order(m, INTEGER(out));
    return out;
  });
}

SEXP Quillfen_hclust_labels(SEXP merge, SEXP labels) {
  return call_frame({merge, labels}, [&](object_pool&) {
    bool plain;
    SEXP out = hclust_labels(check_merge(merge), labels, &plain);
    return plain ? out : native_labels(out);
  });
}

// The labels of an hclust with character labels as leaf_labels() gives them:
// the very strings, in tree order.
SEXP Quillfen_hclust_label_strings(SEXP merge, SEXP labels) {
  return call_frame({merge, labels}, [&](object_pool&) {
    return hclust_labels(check_merge(merge), labels, nullptr);
  });
}

SEXP Quillfen_hclust_is_merge_matrix(SEXP merge) {
  return call_frame({},
                    [&](object_pool&) { return logical_result(is_merge_matrix(merge)); });
}

SEXP Quillfen_hclust_heights(SEXP merge, SEXP height, SEXP include_leaves,
                             SEXP include_inner_nodes) {
  return call_frame({merge, height}, [&](object_pool&) {
    bool inner = as_bool(include_inner_nodes);
    bool leaves = as_bool(include_leaves);
    return hclust_heights(check_merge(merge), height, leaves, inner);
  });
}

SEXP Quillfen_hclust_count_clusters(SEXP merge, SEXP height, SEXP cut_heights) {
  return call_frame({merge, height, cut_heights}, [&](object_pool&) {
    return hclust_count_clusters(check_merge(merge), height, cut_heights);
  });
}

// Cluster membership for cuts that the R caller has checked: `values` a double
// vector of heights, or an integer vector of counts when `by_k`.
SEXP Quillfen_leaf_clusters(SEXP dend, SEXP values, SEXP by_k, SEXP column_names,
                            SEXP tree_order) {
  return call_frame({dend, values, column_names}, [&](object_pool& pool) {
    bool counts = as_bool(by_k);
    bool in_tree_order = as_bool(tree_order);
    membership m = leaf_clusters(dend, values, counts, column_names, in_tree_order, pool);
    SEXP out = alloc_vector(VECSXP, 2);
    pool.keep(out);
    SET_VECTOR_ELT(out, 0, m.clusters);
    SEXP impossible_k = R_NilValue;
    if (m.failed) {
      impossible_k = alloc_vector(INTSXP, 4);
      INTEGER(impossible_k)[0] = m.bad_k;
      INTEGER(impossible_k)[1] = m.below;
      INTEGER(impossible_k)[2] = m.above;
      INTEGER(impossible_k)[3] = m.leaves;
    }
    SET_VECTOR_ELT(out, 1, impossible_k);
    return out;
  });
}

SEXP Quillfen_cut_heights_for(SEXP dend, SEXP ks) {
  return call_frame({dend, ks}, [&](object_pool&) { return cut_heights_for(dend, ks); });
}

SEXP Quillfen_tree_segments(SEXP dend, SEXP triangle, SEXP center, SEXP horiz, SEXP cut) {
  return call_frame({dend}, [&](object_pool& pool) {
    return tree_segments(dend, as_bool(triangle), as_bool(center), as_bool(horiz), cut,
                         pool);
  });
}

// New trees made from a tree, and the answers read from the whole tree at
// once (transform.cpp, cophenetic.cpp, as_hclust.cpp). The R callers check
// the arguments and hand over a tree whose root is a list.
SEXP Quillfen_reverse_tree(SEXP dend) {
  return call_frame({dend}, [&](object_pool&) { return reverse_tree(dend); });
}

SEXP Quillfen_reorder_tree(SEXP dend, SEXP wts, SEXP agglo, SEXP agglo_fun) {
  return call_frame({dend, wts, agglo_fun}, [&](object_pool&) {
    return reorder_tree(dend, wts, Rf_asInteger(agglo), agglo_fun);
  });
}

SEXP Quillfen_cut_upper(SEXP dend, SEXP cut_height) {
  return call_frame({dend},
                    [&](object_pool&) { return cut_upper(dend, as_double(cut_height)); });
}

SEXP Quillfen_prune_leaves(SEXP dend, SEXP drop) {
  return call_frame({dend, drop}, [&](object_pool&) { return prune_leaves(dend, drop); });
}

SEXP Quillfen_subtree_of(SEXP dend, SEXP first, SEXP last, SEXP n_leaves) {
  return call_frame({dend}, [&](object_pool&) {
    return subtree_of(dend, static_cast<R_xlen_t>(as_double(first)) - 1,
                      static_cast<R_xlen_t>(as_double(last)) - 1,
                      static_cast<R_xlen_t>(as_double(n_leaves)));
  });
}

SEXP Quillfen_cophenetic_dist(SEXP dend) {
  return call_frame({dend},
                    [&](object_pool& pool) { return cophenetic_dist(dend, pool); });
}

SEXP Quillfen_as_hclust_parts(SEXP dend) {
  return call_frame({dend}, [&](object_pool&) { return as_hclust_parts(dend); });
}

// Each routine is registered with its number of arguments, so that R refuses
// a .Call with any other number instead of running the routine on whatever
// the missing arguments would be. R code calls them by these names.
#define QUILLFEN_ROUTINE(name, n) \
  { #name, reinterpret_cast < DL_FUNC>(&name), n }

static const R_CallMethodDef routines[] = {
    QUILLFEN_ROUTINE(Quillfen_is_list, 1),
    QUILLFEN_ROUTINE(Quillfen_is_leaf, 1),
    QUILLFEN_ROUTINE(Quillfen_walker_subtrees, 1),
    QUILLFEN_ROUTINE(Quillfen_Rcpp_count_leaves, 1),
    QUILLFEN_ROUTINE(Quillfen_Rcpp_labels_dendrogram, 1),
    QUILLFEN_ROUTINE(Quillfen_leaf_labels, 1),
    QUILLFEN_ROUTINE(Quillfen_Rcpp_get_dend_heights, 3),
    QUILLFEN_ROUTINE(Quillfen_Rcpp_k_per_height, 2),
    QUILLFEN_ROUTINE(Quillfen_Rcpp_k_per_heights, 2),
    QUILLFEN_ROUTINE(Quillfen_Rcpp_cut_lower, 3),
    QUILLFEN_ROUTINE(Quillfen_as_dendrogram, 5),
    QUILLFEN_ROUTINE(Quillfen_hclust_leaf_order, 1),
    QUILLFEN_ROUTINE(Quillfen_hclust_labels, 2),
    QUILLFEN_ROUTINE(Quillfen_hclust_label_strings, 2),
    QUILLFEN_ROUTINE(Quillfen_hclust_is_merge_matrix, 1),
    QUILLFEN_ROUTINE(Quillfen_hclust_heights, 4),
    QUILLFEN_ROUTINE(Quillfen_hclust_count_clusters, 3),
    QUILLFEN_ROUTINE(Quillfen_leaf_clusters, 5),
    QUILLFEN_ROUTINE(Quillfen_cut_heights_for, 2),
    QUILLFEN_ROUTINE(Quillfen_tree_segments, 5),
    QUILLFEN_ROUTINE(Quillfen_reverse_tree, 1),
    QUILLFEN_ROUTINE(Quillfen_reorder_tree, 4),
    QUILLFEN_ROUTINE(Quillfen_cut_upper, 2),
    QUILLFEN_ROUTINE(Quillfen_prune_leaves, 2),
    QUILLFEN_ROUTINE(Quillfen_subtree_of, 4),
    QUILLFEN_ROUTINE(Quillfen_cophenetic_dist, 1),
    QUILLFEN_ROUTINE(Quillfen_as_hclust_parts, 1),
    {nullptr, nullptr, 0}};

#undef QUILLFEN_ROUTINE

// Only registered routines can be called, and by their names as strings.
void R_init_Quillfen(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
  load_base_functions();
}

}  // extern "C"
