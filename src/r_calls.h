// Calling R from C++ safely: R calls whose jumps become C++ exceptions,
// warnings, interrupts, allocation, and the pool that keeps R objects alive
// for the length of a call.
#ifndef QUILLFEN_R_CALLS_H
#define QUILLFEN_R_CALLS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP  // keep R's short macro names (length, error) out of C++
#endif
#include <Rinternals.h>

#include <climits>      // for INT_MAX
#include <csetjmp>      // for longjmp, setjmp, jmp_buf
#include <cstdint>      // for int64_t
#include <type_traits>  // for remove_reference
#include <unordered_map>

// for failure
#include <exception>
#include <string>
#include <utility>  // for move

namespace quillfen {

// ---------------------------------------------------------------------------
// Running R code from C++.
//
// An R error, a warning turned into an error or an interrupt leaves by longjmp,
// which would skip every C++ destructor between it and its target. Each R call
// that can jump runs under R_UnwindProtect instead: the jump is caught, turned
// into `unwind_exception`, and resumed by the call frame once C++ has cleaned up.

struct unwind_exception {
  SEXP token;
};

SEXP unwind_token();

template <class Code>
void unwind_protect(Code&& code) {
  SEXP token = unwind_token();
  std::jmp_buf jmpbuf;
  if (setjmp(jmpbuf)) {
    throw unwind_exception{token};
  }
  // Neither callback may throw: they run inside R's own C frames.
  R_UnwindProtect(
      [](void* data) -> SEXP {
        (*static_cast<typename std::remove_reference<Code>::type*>(data))();
        return R_NilValue;
      },
      &code,
      [](void* buf, Rboolean jump) {
        if (jump == TRUE) std::longjmp(*static_cast<std::jmp_buf*>(buf), 1);
      },
      &jmpbuf, token);
  SETCAR(token, R_NilValue);
}

// Allocations go through here: running out of memory is an R error.
SEXP alloc_vector(SEXPTYPE type, R_xlen_t length);

// Issues an R warning; under options(warn = 2) it becomes an unwind_exception.
void warn(const char* message);

// Looks at R's interrupt flag (and at time limits). An interrupt or the error
// of a time limit leaves as unwind_exception, to reach R as what it is.
void check_interrupt();

// ---------------------------------------------------------------------------
// Failures.
//
// A routine fails by throwing `failure`, which carries a kind beside its
// message. The call frame turns it into an R error of class
// "Rcpp::not_compatible" with the kind's name as its element `kind`. The R
// side words the failure for the user by that name, never by the message.

enum class failure_kind {
  unwalkable,      // "unwalkable": any other fault; the R side keeps the message
  not_single,      // "not_single": a value read as one holds several values, or none
  not_number,      // "not_number": a value read as a number is of another type
  as_list_failed,  // "as_list_failed": as.list() fails on an element, for no reason given
  count_overflow,  // "count_overflow": a count exceeds R's integers
};

// The name of `kind` that the R side reads, as in the table above.
const char* failure_kind_name(failure_kind kind);

class failure : public std::exception {
 public:
  failure(failure_kind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}
  failure_kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  failure_kind kind_;
  std::string message_;
};

[[noreturn]] void fail(failure_kind kind, const char* message);

// Fails with `message`, of kind unwalkable.
[[noreturn]] void not_compatible(const char* message);

// Ends the call with an R error: a count does not fit R's integers.
[[noreturn]] void count_too_large();

// For the walkers of a count: whether one more node, counted in `taken` by all
// of them, keeps the count within R's integers. Past that the count fails, and
// the walkers leave the rest to the ordered walk, which stops where one walk
// stops, rather than count a tree of shared sub-trees to its end.
inline bool within_count(int64_t& taken) { return ++taken <= INT_MAX; }

// Keeps R objects that the library makes during a call, and the arguments it
// reads as it goes, safe from the garbage collector and from changes in place
// until the call ends, whichever way it ends.
class object_pool {
 public:
  object_pool() = default;
  object_pool(const object_pool&) = delete;
  object_pool& operator=(const object_pool&) = delete;
  ~object_pool();
  void keep(SEXP x);
  // The list that as.list() made of `source` in this call (nullptr for none),
  // so that an object the tree holds twice is converted once.
  SEXP converted(SEXP source) const {
    auto found = converted_.find(source);
    return found == converted_.end() ? nullptr : found->second;
  }
  void add_converted(SEXP source, SEXP list) { converted_.emplace(source, list); }

 private:
  SEXP store_ = R_NilValue;
  R_xlen_t size_ = 0;
  std::unordered_map<SEXP, SEXP> converted_;
};

// An R vector of `length` items when R has the memory for it, R_NilValue when
// it has not: for sizes that are only a guess, where failing is no error. Up
// to 2^20 items, a failure is R's error, as for any other allocation.
SEXP try_alloc_vector(SEXPTYPE type, R_xlen_t length);

}  // namespace quillfen

#endif
