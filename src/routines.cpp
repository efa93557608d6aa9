// The routines that R calls with .Call, and the frame they all run in.
#include "quillfen.h"

#include <Rinterface.h>  // for Rf_onintr

#include <cstring>

using namespace quillfen;

namespace {

// Runs `work` and hands its result to R. Every failure leaves as an R error
// (or interrupt) only after the C++ objects of the call are gone, because R's
// error exit runs no destructor.
template <class Work>
SEXP call_frame(Work&& work) {
  enum class exit { normal, error, interrupt, jump } how = exit::normal;
  SEXP result = R_NilValue;
  SEXP failure = R_NilValue;
  SEXP token = R_NilValue;
  try {
    Rcpp::RNGScope rng_scope;
    object_pool pool;
    result = work(pool);
    PROTECT(result);
  } catch (const unwind_exception& e) {
    token = e.token;
    how = exit::jump;
  } catch (const Rcpp::internal::InterruptedException&) {
    how = exit::interrupt;
  } catch (const std::exception& e) {
    failure = PROTECT(::exception_to_r_condition(e));
    how = exit::error;
  } catch (...) {
    failure = PROTECT(::string_to_try_error("c++ exception (unknown reason)"));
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
      SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), failure));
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

SEXP double_result(const growable<double>& x) {
  SEXP out = alloc_vector(REALSXP, static_cast<R_xlen_t>(x.size()));
  if (x.size() != 0) std::memcpy(REAL(out), x.data(), x.size() * sizeof(double));
  return out;
}

SEXP integer_result(const std::vector<int>& x) {
  SEXP out = alloc_vector(INTSXP, static_cast<R_xlen_t>(x.size()));
  if (!x.empty()) std::memcpy(INTEGER(out), x.data(), x.size() * sizeof(int));
  return out;
}

// Labels come back as the bytes of each string without an encoding mark, as
// Rf_mkChar() makes them; R's missing string becomes the two letters "NA". A
// string that has no mark already is reused: Rf_mkChar() would find that very
// string in R's cache.
SEXP character_result(const growable<SEXP>& labels) {
  SEXP out = R_NilValue;
  unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(labels.size());
    out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP label = labels[i];
      if (label == NA_STRING || Rf_getCharCE(label) != CE_NATIVE) {
        label = Rf_mkChar(CHAR(label));
      }
      SET_STRING_ELT(out, i, label);
    }
    UNPROTECT(1);
  });
  return out;
}

// For leaf_labels(), which gives the labels as labels() does: collects the
// "label" attribute of every leaf as R holds it (nullptr where a leaf has
// none), in the order and by the child rule of the label walk.
struct label_value_collector {
  growable<SEXP>& values;
  bool all_strings = true;

  bool enter(SEXP) { return true; }
  SEXP child(SEXP element, const walk_frame&) {
    if (is_list(element)) return element;
    if (is_leaf(element)) {
      SEXP label = find_attrib(element, label_symbol());
      if (label == nullptr || (TYPEOF(label) != CHARSXP &&
                               (TYPEOF(label) != STRSXP || XLENGTH(label) != 1))) {
        all_strings = false;
      }
      values.push_back(label);
    }
    return nullptr;
  }
  void leave() {}
};

SEXP string_of(SEXP label) {
  return TYPEOF(label) == CHARSXP ? label : STRING_ELT(label, 0);
}

// When every label is one string, a character vector of those very strings:
// NA and encodings stay as they are, and nothing is made anew. Otherwise a
// list of the values, NULL for a missing label, which the R code turns into
// text.
SEXP label_values_result(const growable<SEXP>& values, bool all_strings) {
  SEXP out = R_NilValue;
  unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(values.size());
    if (all_strings) {
      out = PROTECT(Rf_allocVector(STRSXP, n));
      for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(out, i, string_of(values[i]));
    } else {
      out = PROTECT(Rf_allocVector(VECSXP, n));
      for (R_xlen_t i = 0; i < n; ++i) {
        SEXP label = values[i];
        if (label == nullptr) continue;
        // A bare string element cannot stand in a list.
        if (TYPEOF(label) == CHARSXP) label = Rf_ScalarString(label);
        SET_VECTOR_ELT(out, i, label);
      }
    }
    UNPROTECT(1);
  });
  return out;
}

}  // namespace

extern "C" {

SEXP Quillfen_is_list(SEXP node) {
  return call_frame([&](object_pool&) { return logical_result(is_list(node)); });
}

SEXP Quillfen_is_leaf(SEXP node) {
  return call_frame([&](object_pool&) { return logical_result(is_leaf(node)); });
}

SEXP Quillfen_Rcpp_count_leaves(SEXP dend) {
  return call_frame([&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    return integer_result(Rcpp_count_leaves(tree));
  });
}

SEXP Quillfen_Rcpp_labels_dendrogram(SEXP dend) {
  return call_frame([&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    return character_result(Rcpp_labels_dendrogram(tree));
  });
}

// Not one of the queries: the leaves' labels as R holds them, for
// leaf_labels().
SEXP Quillfen_leaf_labels(SEXP dend) {
  return call_frame([&](object_pool& pool) {
    SEXP tree = as_list(dend, pool);
    growable<SEXP> values;
    label_value_collector collector{values};
    walk(tree, collector);
    return label_values_result(values, collector.all_strings);
  });
}

SEXP Quillfen_Rcpp_get_dend_heights(SEXP dend, SEXP include_leaves,
                                    SEXP include_inner_nodes) {
  return call_frame([&](object_pool& pool) {
    bool inner = as_bool(include_inner_nodes);
    bool leaves = as_bool(include_leaves);
    SEXP tree = as_list(dend, pool);
    return double_result(Rcpp_get_dend_heights(tree, leaves, inner));
  });
}

SEXP Quillfen_Rcpp_k_per_height(SEXP dend, SEXP cut_height) {
  return call_frame([&](object_pool& pool) {
    double cut = as_double(cut_height);
    SEXP tree = as_list(dend, pool);
    return integer_result(Rcpp_k_per_height(tree, cut, pool));
  });
}

SEXP Quillfen_Rcpp_k_per_heights(SEXP dend, SEXP cut_heights) {
  return call_frame([&](object_pool& pool) {
    SEXP cuts = as_double_vector(cut_heights, pool);
    SEXP tree = as_list(dend, pool);
    return integer_result(Rcpp_k_per_heights(tree, cuts, pool));
  });
}

SEXP Quillfen_Rcpp_cut_lower(SEXP dend, SEXP cut_height, SEXP set_dendrogram_class) {
  return call_frame([&](object_pool& pool) {
    bool set_class = as_bool(set_dendrogram_class);
    double cut = as_double(cut_height);
    SEXP tree = as_list(dend, pool);
    return subtree_list(Rcpp_cut_lower(tree, cut, pool), set_class);
  });
}

// Not one of the queries: builds the dendrogram of an hclust whose parts the R
// caller has checked (merge an integer matrix, height and labels of the right
// lengths and types).
SEXP Quillfen_as_dendrogram(SEXP merge, SEXP height, SEXP labels, SEXP hang,
                            SEXP double_leaves) {
  return call_frame([&](object_pool&) {
    bool leaves_double = as_bool(double_leaves);
    double hang_by = as_double(hang);
    return hclust_to_dendrogram(merge, height, labels, hang_by, leaves_double);
  });
}

}  // extern "C"
