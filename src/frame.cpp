// What the call frame gives every routine: R calls that cannot jump over C++
// frames, objects kept alive for the length of a call, and the argument
// conversions with the library's own messages.
#include <Rcpp.h>

#include "quillfen.h"

#include <cstring>  // for strcmp
#include <string>

namespace quillfen {

SEXP unwind_token() {
  static SEXP token = [] {
    SEXP t = R_MakeUnwindCont();
    R_PreserveObject(t);
    return t;
  }();
  return token;
}

SEXP alloc_vector(SEXPTYPE type, R_xlen_t length) {
  SEXP out = R_NilValue;
  unwind_protect([&] { out = Rf_allocVector(type, length); });
  return out;
}

namespace {

struct alloc_call {
  SEXPTYPE type;
  R_xlen_t length;
  SEXP result;
};

}  // namespace

// Catching R's error costs R_tryCatchError()'s R code, about 8 us a call:
// nearly 1% of the labels of a tree of 10^4 leaves (bench/api.R). A vector
// that small is allocated as any other: a session without the memory for it
// could not finish the walk either.
constexpr R_xlen_t max_uncaught_length = R_xlen_t(1) << 20;

SEXP try_alloc_vector(SEXPTYPE type, R_xlen_t length) {
  if (length <= max_uncaught_length) return alloc_vector(type, length);
  alloc_call call{type, length, R_NilValue};
  unwind_protect([&] {
    R_tryCatchError(
        [](void* data) -> SEXP {
          auto* c = static_cast<alloc_call*>(data);
          c->result = Rf_allocVector(c->type, c->length);
          return R_NilValue;
        },
        &call, [](SEXP, void*) -> SEXP { return R_NilValue; }, nullptr);
  });
  return call.result;
}

void warn(const char* message) {
  unwind_protect([&] { Rf_warning("%s", message); });
}

void check_interrupt() {
  // R_CheckUserInterrupt() leaves by a jump for an interrupt, and also for the
  // error of a time limit (setTimeLimit()), which it checks too. Each must
  // reach the caller's handlers as what it is, so the jump is taken through the
  // unwind protection and resumed once C++ has cleaned up.
  unwind_protect([] { R_CheckUserInterrupt(); });
}

object_pool::~object_pool() {
  if (store_ == R_NilValue) return;
  // Emptied first, so that the objects no longer count the pool's reference:
  // R would otherwise copy the caller's tree, and the result, the next time
  // they are changed.
  for (R_xlen_t i = 0; i < size_; ++i) SET_VECTOR_ELT(store_, i, R_NilValue);
  R_ReleaseObject(store_);
}

void object_pool::keep(SEXP x) {
  if (store_ != R_NilValue && size_ < XLENGTH(store_)) {
    SET_VECTOR_ELT(store_, size_++, x);
    return;
  }
  unwind_protect([&] {
    PROTECT(x);
    R_xlen_t capacity = store_ == R_NilValue ? 8 : 2 * XLENGTH(store_);
    SEXP grown = PROTECT(Rf_allocVector(VECSXP, capacity));
    for (R_xlen_t i = 0; i < size_; ++i) SET_VECTOR_ELT(grown, i, VECTOR_ELT(store_, i));
    R_PreserveObject(grown);
    UNPROTECT(2);
    if (store_ != R_NilValue) R_ReleaseObject(store_);
    store_ = grown;
  });
  SET_VECTOR_ELT(store_, size_++, x);
}

const char* failure_kind_name(failure_kind kind) {
  switch (kind) {
    case failure_kind::not_single:
      return "not_single";
    case failure_kind::not_number:
      return "not_number";
    case failure_kind::as_list_failed:
      return "as_list_failed";
    case failure_kind::count_overflow:
      return "count_overflow";
    case failure_kind::unwalkable:
      break;
  }
  return "unwalkable";
}

void fail(failure_kind kind, const char* message) { throw failure(kind, message); }

void not_compatible(const char* message) { fail(failure_kind::unwalkable, message); }

void count_too_large() {
  fail(failure_kind::count_overflow,
       "the count exceeds 2147483647, the largest integer R has");
}

namespace {

// The base functions that the library calls, found once, when the package is
// loaded. Each is base's own object: a function of the user's by the same name,
// in the global environment or anywhere else, is never found.
constexpr const char* base_function_names[] = {
    "stop",       "quote",  "as.list", "as.character", "conditionMessage",
    "attributes", "formals"};
constexpr size_t base_function_count =
    sizeof(base_function_names) / sizeof(base_function_names[0]);
SEXP base_functions[base_function_count];

}  // namespace

void load_base_functions() {
  for (size_t i = 0; i < base_function_count; ++i) {
    // A symbol evaluated in the base environment is found there first, and a
    // binding that base lazy-loads is forced.
    SEXP f = Rf_eval(Rf_install(base_function_names[i]), R_BaseEnv);
    R_PreserveObject(f);
    base_functions[i] = f;
  }
}

SEXP base_function(const char* name) {
  for (size_t i = 0; i < base_function_count; ++i) {
    if (std::strcmp(name, base_function_names[i]) == 0) return base_functions[i];
  }
  not_compatible("internal error: a base function that the package does not load");
}

namespace {

// Objects that R shares by reference where it copies others. as.list() of an
// environment forces the promises it holds (delayedAssign()), and so runs code
// stored in the tree; environments that hold one another twice would be
// converted once for every path to them. None is converted.
bool converted_by_reference(SEXP x) {
  switch (TYPEOF(x)) {
    case ENVSXP:
    case PROMSXP:
    case EXTPTRSXP:
    case WEAKREFSXP:
    case BUILTINSXP:
    case SPECIALSXP:
    case BCODESXP:
      return true;
    default:
      return false;
  }
}

struct as_list_call {
  SEXP x;
  SEXP result;
};

SEXP as_list_body(void* data) {
  static SEXP quote = base_function("quote");
  static SEXP as_list_function = base_function("as.list");
  auto* call = static_cast<as_list_call*>(data);
  // The object goes in quoted, so that a symbol or a call stored in a tree is
  // converted as data, never evaluated. Both functions are base's own; the
  // call is made from the global environment, where as.list() finds the
  // methods the user defines.
  SEXP quoted = PROTECT(Rf_lang2(quote, call->x));
  SEXP expr = PROTECT(Rf_lang2(as_list_function, quoted));
  call->result = Rf_eval(expr, R_GlobalEnv);
  UNPROTECT(2);
  return R_NilValue;
}

enum as_list_outcome { converted = 0, failed = 1, interrupted = 2 };

// The condition is handed back as R_tryCatch()'s value, for its message.
SEXP as_list_handler(SEXP condition, void* data) {
  *static_cast<int*>(data) = Rf_inherits(condition, "interrupt") ? interrupted : failed;
  return condition;
}

// The message of an error that as.list() raised, from base's
// conditionMessage().
std::string condition_message(SEXP condition) {
  static SEXP message_of = base_function("conditionMessage");
  std::string message;
  unwind_protect([&] {
    PROTECT(condition);
    SEXP call = PROTECT(Rf_lang2(message_of, condition));
    SEXP text = Rf_eval(call, R_GlobalEnv);
    if (TYPEOF(text) == STRSXP && XLENGTH(text) >= 1 &&
        STRING_ELT(text, 0) != NA_STRING) {
      message = CHAR(STRING_ELT(text, 0));
    }
    UNPROTECT(2);
  });
  return message;
}

}  // namespace

SEXP as_list(SEXP x, object_pool& pool) {
  if (TYPEOF(x) == VECSXP) return x;
  if (converted_by_reference(x)) {
    std::string message = "malformed dendrogram: an element of type ";
    message += Rf_type2char(TYPEOF(x));
    message +=
        ", which R shares by reference, is neither a leaf nor a list, and is not "
        "converted with as.list(): that could run code it holds";
    not_compatible(message.c_str());
  }
  if (SEXP done = pool.converted(x)) return done;
  as_list_call call{x, R_NilValue};
  int outcome = converted;
  SEXP condition = R_NilValue;
  unwind_protect([&] {
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(classes, 0, Rf_mkChar("error"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("interrupt"));
    condition = R_tryCatch(as_list_body, &call, classes, as_list_handler, &outcome,
                           nullptr, nullptr);
    UNPROTECT(1);
  });
  if (outcome == interrupted) throw Rcpp::internal::InterruptedException();
  if (outcome == failed) {
    // The method's own reason goes with the library's message.
    std::string message = "could not convert using R function : as.list";
    std::string reason = condition_message(condition);
    if (reason.empty()) fail(failure_kind::as_list_failed, message.c_str());
    message += " (" + reason + ")";
    not_compatible(message.c_str());
  }
  // A method of as.list() may return something else than a list: walking it as
  // one would read past its end.
  if (TYPEOF(call.result) != VECSXP) {
    fail(failure_kind::as_list_failed, "could not convert using R function : as.list");
  }
  pool.keep(call.result);
  pool.add_converted(x, call.result);
  return call.result;
}

namespace {

// A compact vector (an ALTREP sequence such as 1:n, or what R makes of one
// when it coerces it) holds no data until it is first read, and the read
// allocates the whole vector. That allocation can fail, so it is made here,
// under the unwind protection, rather than wherever a query first reads it.
SEXP expanded(SEXP x) {
  if (ALTREP(x) && DATAPTR_OR_NULL(x) == nullptr) {
    unwind_protect([&] { (void)REAL_RO(x); });
  }
  return x;
}

}  // namespace

SEXP as_double_vector(SEXP x, object_pool& pool) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return expanded(x);
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP: {
      SEXP out = R_NilValue;
      unwind_protect([&] { out = Rf_coerceVector(x, REALSXP); });
      pool.keep(out);
      return expanded(out);
    }
    default:
      fail(failure_kind::not_number, "not compatible with requested type");
  }
}

namespace {

void check_single(SEXP x) {
  if (Rf_xlength(x) != 1) fail(failure_kind::not_single, "expecting a single value");
}

}  // namespace

bool as_plain_number(SEXP x, double* out) {
  switch (TYPEOF(x)) {
    case REALSXP:
      if (XLENGTH(x) != 1) return false;
      *out = REAL_RO(x)[0];
      return true;
    case LGLSXP:
      if (XLENGTH(x) != 1) return false;
      *out = LOGICAL_RO(x)[0] == NA_LOGICAL ? NA_REAL : LOGICAL_RO(x)[0];
      return true;
    case INTSXP:
      if (XLENGTH(x) != 1) return false;
      *out = INTEGER_RO(x)[0] == NA_INTEGER ? NA_REAL : INTEGER_RO(x)[0];
      return true;
    default:
      return false;
  }
}

double as_double(SEXP x) {
  check_single(x);
  double plain;
  if (as_plain_double(x, &plain)) return plain;
  switch (TYPEOF(x)) {
    case RAWSXP:
      return RAW_RO(x)[0];
    case CPLXSXP: {
      // R warns when it drops a non-zero imaginary part.
      double out = 0;
      unwind_protect([&] { out = REAL(Rf_coerceVector(x, REALSXP))[0]; });
      return out;
    }
    default:
      fail(failure_kind::not_number, "not compatible with requested type");
  }
}

bool as_bool(SEXP x) {
  check_single(x);
  // R's coercion to logical maps NaN to NA, and NA counts as true.
  switch (TYPEOF(x)) {
    case LGLSXP:
      return LOGICAL_RO(x)[0] != 0;
    case INTSXP:
      return INTEGER_RO(x)[0] != 0;
    case REALSXP:
      return REAL_RO(x)[0] != 0;  // NaN != 0 holds
    case RAWSXP:
      return RAW_RO(x)[0] != 0;
    case CPLXSXP: {
      Rcomplex z = COMPLEX_RO(x)[0];
      return z.r != 0 || z.i != 0;
    }
    default:
      fail(failure_kind::not_number, "not compatible with requested type");
  }
}

// Deeper chains of elements that as.list() turns into lists again occur only
// in malformed trees; the bound keeps a cycle that the check below cannot see
// (an as.list() method that gives a new object of a new class each time, for
// instance) from running forever.
constexpr size_t max_conversions = 10000;

namespace {

// The values of the attributes of `x` (a list, or NULL for none), from base's
// attributes(): R's API before 4.6 has no way to read them all in C. The list
// is kept in `kept`, since it can hold values made for it (the names of a
// pairlist).
SEXP attribute_values(SEXP x, object_pool& kept) {
  static SEXP attributes = base_function("attributes");
  static SEXP quote = base_function("quote");
  SEXP values = R_NilValue;
  unwind_protect([&] {
    SEXP quoted = PROTECT(Rf_lang2(quote, x));
    SEXP call = PROTECT(Rf_lang2(attributes, quoted));
    values = Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
  });
  if (values != R_NilValue) kept.keep(values);
  return values;
}

// The formals of a closure, from base's formals().
SEXP closure_formals(SEXP f, object_pool& kept) {
  static SEXP formals = base_function("formals");
  SEXP values = R_NilValue;
  unwind_protect([&] {
    SEXP call = PROTECT(Rf_lang2(formals, f));
    values = Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
  });
  kept.keep(values);
  return values;
}

// R's identical() recurses on the C stack into the elements of lists,
// expressions, pairlists and calls, into attributes and into closures'
// formals and bodies, so an object nested deeply enough overflows the stack
// and takes R down with it. Its recursion goes no deeper than the object; this
// finds, without recursing, whether the object nests within
// `max_compared_depth` levels and has at most `max_compared_parts` parts,
// counted as often as they are referred to. The second bound keeps the check
// cheap: an element it refuses may be converted up to max_conversions times,
// and checked each time.
constexpr size_t max_compared_depth = 1000;
constexpr size_t max_compared_parts = 2000;

bool safe_to_compare(SEXP x) {
  object_pool kept;
  std::vector<std::pair<SEXP, size_t>> todo{{x, 0}};
  size_t parts = 1;
  auto add = [&](SEXP part, size_t depth) {
    if (++parts > max_compared_parts || depth > max_compared_depth) return false;
    todo.emplace_back(part, depth);
    return true;
  };
  while (!todo.empty()) {
    SEXP node = todo.back().first;
    size_t depth = todo.back().second + 1;
    todo.pop_back();
    int type = TYPEOF(node);
    if (type == SYMSXP || type == NILSXP) continue;
    SEXP attributes = attribute_values(node, kept);
    for (R_xlen_t i = 0, n = Rf_xlength(attributes); i < n; ++i) {
      if (!add(VECTOR_ELT(attributes, i), depth)) return false;
    }
    switch (type) {
      case VECSXP:
      case EXPRSXP:
        for (R_xlen_t i = 0, n = XLENGTH(node); i < n; ++i) {
          if (!add(VECTOR_ELT(node, i), depth)) return false;
        }
        break;
      case LISTSXP:
      case LANGSXP:
        for (SEXP p = node; p != R_NilValue; p = CDR(p)) {
          if (!add(CAR(p), depth)) return false;
        }
        break;
      case CLOSXP:
        // identical() reads the body's source, also from byte code.
        if (!add(closure_formals(node, kept), depth) ||
            !add(R_ClosureExpr(node), depth)) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// Whether as.list() of `element` gives what as.list() of `source` gave, so
// that the walk would turn it into a list again and again. An element that
// is not safe to compare is taken as itself only when it is the same object;
// the bound on conversions ends the walk otherwise.
bool same_as_source(SEXP element, SEXP source) {
  if (element == source) return true;
  if (TYPEOF(element) != TYPEOF(source) || !safe_to_compare(element)) return false;
  return R_compute_identical(element, source, 0);
}

}  // namespace

SEXP child_as_list(SEXP element, const walk_position& at, object_pool& pool) {
  if (TYPEOF(element) == VECSXP) return element;
  SEXP parent_source = at.parent_source();
  if (parent_source != nullptr && same_as_source(element, parent_source)) {
    not_compatible(
        "malformed dendrogram: an element that is neither a leaf nor a list turns into "
        "itself under as.list(), so the walk would never end");
  }
  if (at.conversions() >= max_conversions) {
    not_compatible(
        "malformed dendrogram: elements that are neither leaves nor lists nest more than "
        "10000 deep");
  }
  return as_list(element, pool);
}

}  // namespace quillfen
