// Internal header shared by Quillfen's sources: R-safety helpers, node access,
// argument conversions and the one tree walk that every query is built on.
#ifndef QUILLFEN_H
#define QUILLFEN_H

#include <Rcpp.h>

#include <csetjmp>      // for longjmp, setjmp, jmp_buf
#include <cstdlib>      // for realloc, free
#include <new>          // for bad_alloc
#include <type_traits>  // for remove_reference
#include <vector>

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

// Keeps R objects that the library makes during a call safe from the garbage
// collector until the call ends, whichever way it ends.
class object_pool {
 public:
  object_pool() = default;
  object_pool(const object_pool&) = delete;
  object_pool& operator=(const object_pool&) = delete;
  ~object_pool();
  void keep(SEXP x);

 private:
  SEXP store_ = R_NilValue;
  R_xlen_t size_ = 0;
};

// Plain memory for `count` items of `size` bytes, grown by realloc(). The
// walk's stack and the arrays of collected results use it: std::vector
// measured slower here.
inline void* grow_buffer(void* items, size_t count, size_t size) {
  void* grown = std::realloc(items, count * size);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

// An array that a walk only appends to, for what a query collects. It holds
// plain values (doubles, SEXPs) only.
template <class T>
class growable {
 public:
  growable() = default;
  growable(growable&& other) noexcept : items_(other.items_), size_(other.size_),
                                        capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  growable(const growable&) = delete;
  growable& operator=(const growable&) = delete;
  ~growable() { std::free(items_); }

  void push_back(T x) {
    if (size_ == capacity_) grow();
    items_[size_++] = x;
  }
  size_t size() const { return size_; }
  const T* data() const { return items_; }
  const T& operator[](size_t i) const { return items_[i]; }

 private:
  void grow() {
    size_t capacity = capacity_ ? 2 * capacity_ : 64;
    items_ = static_cast<T*>(grow_buffer(items_, capacity, sizeof(T)));
    capacity_ = capacity;
  }
  T* items_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// ---------------------------------------------------------------------------
// Node access.

// The value of the attribute `tag` of `node`, or nullptr when it has none.
// Symbols are unique, so comparing tags by address is comparing their names.
inline SEXP find_attrib(SEXP node, SEXP tag) {
  for (SEXP a = ATTRIB(node); a != R_NilValue; a = CDR(a)) {
    if (TAG(a) == tag) return CAR(a);
  }
  return nullptr;
}

inline SEXP height_symbol() {
  static SEXP sym = Rf_install("height");
  return sym;
}
inline SEXP leaf_symbol() {
  static SEXP sym = Rf_install("leaf");
  return sym;
}
inline SEXP label_symbol() {
  static SEXP sym = Rf_install("label");
  return sym;
}

// The two tests that walks ask of every node are inline.
inline bool is_list(SEXP node) { return TYPEOF(node) == VECSXP; }
bool is_string(SEXP node);
bool is_logical(SEXP node);

// A leaf carries "leaf" = TRUE, a logical of length one.
inline bool is_leaf(SEXP node) {
  SEXP leaf = find_attrib(node, leaf_symbol());
  return leaf != nullptr && TYPEOF(leaf) == LGLSXP && XLENGTH(leaf) == 1 &&
         LOGICAL(leaf)[0] == TRUE;
}

// A node's "height" as one number: 0, with a warning, when it has none. The
// common case, one double, is inline: the walks read a height at every node.
double read_height(SEXP node, SEXP height);
inline double get_height(SEXP node) {
  SEXP height = find_attrib(node, height_symbol());
  if (height != nullptr && TYPEOF(height) == REALSXP && XLENGTH(height) == 1) {
    return REAL(height)[0];
  }
  return read_height(node, height);
}

SEXP get_label(SEXP node);

// ---------------------------------------------------------------------------
// Argument conversions, with the library's own error messages.

[[noreturn]] void not_compatible(const char* message);

SEXP as_list(SEXP x, object_pool& pool);
SEXP as_double_vector(SEXP x, object_pool& pool);
double as_double(SEXP x);
// Reads a double, integer or logical of length one without converting it,
// and so without a warning or an error; false for anything else.
bool as_plain_double(SEXP x, double* out);
bool as_bool(SEXP x);

// ---------------------------------------------------------------------------
// The tree walk.
//
// Every query is a depth-first, left-to-right walk. It keeps its own stack of
// positions, so a tree's depth is bounded by memory, not by the C stack. The
// visitor says what a query does:
//   bool enter(SEXP node)          a list is reached (the root first); return
//                                  whether to walk its children
//   SEXP child(SEXP x, const walk_frame& parent)
//                                  an element of a walked list; return the list
//                                  to walk next, or nullptr to go on
//   void leave()                   the children of an entered list are done
// Lists that a visitor makes (by as.list()) must be kept alive by the visitor.

struct walk_frame {
  SEXP node;
  R_xlen_t next;
  R_xlen_t length;
  SEXP source;       // what as.list() made this list from, or nullptr
  int conversions;   // lists on the path down to here that as.list() made
};

// How many nodes a walk visits between two looks at R's interrupt flag.
constexpr unsigned interrupt_interval = 1u << 14;

// The walk's stack is a plain array held in locals: measured against
// std::vector, it keeps the walks about a third faster, the top of the stack
// staying in registers across the calls into R.
inline walk_frame* grow_frames(walk_frame* frames, size_t capacity) {
  return static_cast<walk_frame*>(grow_buffer(frames, capacity, sizeof(walk_frame)));
}

struct frames_owner {
  walk_frame*& frames;
  ~frames_owner() { std::free(frames); }
};

template <class Visitor>
void walk(SEXP root, Visitor& visitor) {
  if (!visitor.enter(root)) return;
  size_t capacity = 64, depth = 0;
  walk_frame* frames = grow_frames(nullptr, capacity);
  frames_owner owner{frames};
  frames[depth++] = {root, 0, XLENGTH(root), nullptr, 0};
  unsigned until_check = interrupt_interval;
  while (depth != 0) {
    walk_frame* top = &frames[depth - 1];
    if (top->next == top->length) {
      --depth;
      visitor.leave();
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    SEXP element = VECTOR_ELT(top->node, top->next++);
    SEXP list = visitor.child(element, *top);
    if (list == nullptr) continue;
    bool converted = list != element;
    SEXP source = converted ? element : nullptr;
    int conversions = top->conversions + converted;
    if (!visitor.enter(list)) continue;
    if (depth == capacity) {
      capacity *= 2;
      frames = grow_frames(frames, capacity);
    }
    frames[depth++] = {list, 0, XLENGTH(list), source, conversions};
  }
}

// The cut queries take an element that is_leaf() accepts as a leaf, whatever its
// type, and walk any other element as a list, made by as.list() when it is not
// one. A malformed element that as.list() turns into itself (a bare number
// becomes list(number)) would be walked forever, so it ends the call instead.
SEXP child_as_list(SEXP element, const walk_frame& parent, object_pool& pool);

// ---------------------------------------------------------------------------
// The queries, one source each.

int Rcpp_count_leaves(SEXP dend);
growable<SEXP> Rcpp_labels_dendrogram(SEXP dend);
growable<double> Rcpp_get_dend_heights(SEXP dend, bool include_leaves,
                                       bool include_inner_nodes);
int Rcpp_k_per_height(SEXP dend, double cut_height, object_pool& pool);
std::vector<int> Rcpp_k_per_heights(SEXP dend, SEXP cut_heights, object_pool& pool);
growable<SEXP> Rcpp_cut_lower(SEXP dend, double cut_height, object_pool& pool);
SEXP subtree_list(const growable<SEXP>& subtrees, bool set_dendrogram_class);
SEXP hclust_to_dendrogram(SEXP merge, SEXP height, SEXP labels, double hang,
                          bool double_leaves);

}  // namespace quillfen

#endif
