// Internal header shared by Quillfen's sources: R-safety helpers, node access,
// argument conversions and the tree walk that every query is built on.
//
// Only the call frame (frame.cpp, routines.cpp) needs Rcpp, for its exception
// classes and their translation into R conditions; the walks see R's own API.
#ifndef QUILLFEN_H
#define QUILLFEN_H

#ifndef R_NO_REMAP
#define R_NO_REMAP  // keep R's short macro names (length, error) out of C++
#endif
#include <Rinternals.h>

#include <algorithm>    // for max, min
#include <climits>      // for INT_MAX
#include <csetjmp>      // for longjmp, setjmp, jmp_buf
#include <cstddef>      // for size_t
#include <cstdint>      // for the fixed-width integers, intptr_t, uintptr_t
#include <cstdlib>      // for realloc, free
#include <new>          // for bad_alloc
#include <type_traits>  // for remove_reference
#include <unordered_map>
#include <utility>      // for move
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

// Asks the processor to start loading `x` into the cache while the walk does
// other work: the walks wait on memory far more than they compute.
inline void prefetch(const void* x) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(x);
#else
  (void)x;
#endif
}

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
  growable(growable&& other) noexcept
      : items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  growable& operator=(growable&& other) noexcept {
    if (this != &other) {
      std::free(items_);
      items_ = other.items_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.items_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  growable(const growable&) = delete;
  growable& operator=(const growable&) = delete;
  ~growable() { std::free(items_); }

  void push_back(T x) {
    if (size_ == capacity_) grow();
    items_[size_++] = x;
  }
  // Room for `count` items in one piece, when the size is known beforehand.
  // Only a hint: if the memory is not there, the array grows as it fills.
  void reserve(size_t count) {
    if (count <= capacity_) return;
    void* grown = std::realloc(items_, count * sizeof(T));
    if (grown == nullptr) return;
    items_ = static_cast<T*>(grown);
    capacity_ = count;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  void truncate(size_t size) { size_ = size; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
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

// An R vector of `length` items when R has the memory for it, R_NilValue when
// it has not: for sizes that are only a guess, where failing is no error.
SEXP try_alloc_vector(SEXPTYPE type, R_xlen_t length);

// The items of a double (REALSXP) or character (STRSXP) result.
template <SEXPTYPE type>
using item_of = typename std::conditional<type == REALSXP, double, SEXP>::type;

inline void set_item(SEXP x, R_xlen_t i, double value) { REAL(x)[i] = value; }
inline void set_item(SEXP x, R_xlen_t i, SEXP value) { SET_STRING_ELT(x, i, value); }
template <SEXPTYPE type>
item_of<type> get_item(SEXP x, R_xlen_t i);
template <>
inline double get_item<REALSXP>(SEXP x, R_xlen_t i) {
  return REAL(x)[i];
}
template <>
inline SEXP get_item<STRSXP>(SEXP x, R_xlen_t i) {
  return STRING_ELT(x, i);
}

inline void prefetch_item(SEXP x) { prefetch(x); }
inline void prefetch_item(double) {}

template <SEXPTYPE type>
class collected_vector;

// What one of the interleaved walkers collects for its sub-tree when the
// result is a collected_vector (see walk_subtrees()): a window of the
// result's own vector, set aside for the sub-tree by its "members", and a
// growable spill for what does not fit, or cannot stand in the vector (a
// label that is not a string), and everything after it. The window's items
// are in place when the ordered walk reaches the sub-tree: they are never
// copied, and the result stays their only copy at the peak.
//
// Storing a string in a character vector reads the string, and the strings
// lie all over memory. Among the walkers' own reads those reads were measured
// to cost nearly a whole miss each, so the strings are held back, and stored
// in passes of their own that load ahead: when the result's vector has held
// back an eighth of its length, and when the ordered walk takes the window.
template <SEXPTYPE type>
struct result_window {
  using item = item_of<type>;

  collected_vector<type>* owner = nullptr;
  size_t start = 0, capacity = 0, size = 0;  // `size` items stored
  growable<item> spill;

  void push_back(item x) {
    if (size + held_.size() == capacity || spill.size() != 0) {
      spill.push_back(x);
    } else if (type == STRSXP) {
      held_.push_back(x);
      owner->hold_back();
    } else {
      set_item(owner->vector(), static_cast<R_xlen_t>(start + size++), x);
    }
  }
  void spill_back(item x) { spill.push_back(x); }

  // Stores the items held back, and lets go of their list.
  void store_held() {
    constexpr size_t ahead = 16;
    size_t n = held_.size();
    if (n == 0) return;
    SEXP vector = owner->vector();
    for (size_t i = 0; i < n && i < ahead; ++i) prefetch_item(held_[i]);
    for (size_t i = 0; i < n; ++i) {
      if (i + ahead < n) prefetch_item(held_[i + ahead]);
      set_item(vector, static_cast<R_xlen_t>(start + size++), held_[i]);
    }
    held_ = growable<item>();
  }

 private:
  growable<item> held_;
};

// The doubles (REALSXP) or strings (STRSXP) that a walk collects in order,
// for a result whose length the tree's root suggests. They go straight into
// the R vector of the result while the guess holds, so that the result is
// their only copy at the peak; past it they spill into a growable array, and
// finish() gives an R vector of exactly what was collected.
//
// Walkers' windows (watch()) lie further along the same vector. Items added
// in order stop short of the first window not yet taken; should they reach
// it (a sub-tree had more items than its "members" said, or a walker gave
// its sub-tree up to the ordered walk), the windows still ahead are moved
// into their spills first.
template <SEXPTYPE type>
class collected_vector {
  using item = item_of<type>;

 public:
  collected_vector(size_t expected, object_pool& pool) {
    if (expected == 0) return;
    vector_ = try_alloc_vector(type, static_cast<R_xlen_t>(expected));
    if (vector_ == R_NilValue) return;
    pool.keep(vector_);
    capacity_ = limit_ = expected;
  }
  collected_vector(const collected_vector&) = delete;
  collected_vector& operator=(const collected_vector&) = delete;

  void push_back(item x) {
    if (size_ < limit_) {
      set_item(vector_, static_cast<R_xlen_t>(size_++), x);
    } else {
      push_past_limit(x);
    }
  }

  size_t size() const { return size_; }
  item operator[](size_t i) const {
    return i < capacity_ ? get_item<type>(vector_, static_cast<R_xlen_t>(i))
                         : spill_[i - capacity_];
  }

  // The vector that windows are set aside in, and its length.
  SEXP vector() const { return vector_; }
  size_t capacity() const { return capacity_; }
  // Item `i` of the vector, in a window or not.
  item stored(size_t i) const {
    return get_item<type>(vector_, static_cast<R_xlen_t>(i));
  }

  // `windows`, left to right, lie in the vector beyond what is added before
  // them, and each is taken (take_window()) or emptied before any item is
  // added past its start. They must outlive the walk that takes them;
  // unwatch() when it is over.
  void watch(std::vector<result_window<type>>& windows) {
    windows_ = &windows;
    ahead_ = 0;
    limit_ = 0;  // the walkers fill the windows first: look at them then
    held_ = 0;
    held_limit_ = capacity_ / 8 > min_held ? capacity_ / 8 : min_held;
  }
  void unwatch() {
    windows_ = nullptr;
    limit_ = capacity_;
  }

  // A window has held back one more string (see result_window).
  void hold_back() {
    if (++held_ >= held_limit_) store_held();
  }
  void store_held() {
    for (result_window<type>& w : *windows_) w.store_held();
    held_ = 0;
  }

  // Adds the items of window `w` (not its spill, which the caller adds).
  void take_window(result_window<type>& w) {
    if (held_ != 0) store_held();
    size_t after = static_cast<size_t>(&w - windows_->data()) + 1;
    if (ahead_ < after) ahead_ = after;
    if (w.size != 0 && w.start != size_) {
      // The ordered walk added less before the window than was set aside:
      // the items move down, never onto ones not yet moved.
      for (size_t i = 0; i < w.size; ++i) {
        set_item(vector_, static_cast<R_xlen_t>(size_ + i), stored(w.start + i));
      }
    }
    size_ += w.size;
    look_ahead();
  }
  void take(result_window<type>& w) {
    take_window(w);
    for (size_t i = 0; i < w.spill.size(); ++i) push_back(w.spill[i]);
  }

  SEXP finish() {
    if (size_ == capacity_)
      return vector_ == R_NilValue ? alloc_vector(type, 0) : vector_;
    SEXP out = R_NilValue;
    unwind_protect([&] {
      out = PROTECT(Rf_allocVector(type, static_cast<R_xlen_t>(size_)));
      size_t kept = size_ < capacity_ ? size_ : capacity_;
      for (size_t i = 0; i < kept; ++i) set_item(out, i, stored(i));
      for (size_t i = kept; i < size_; ++i) set_item(out, i, spill_[i - kept]);
      UNPROTECT(1);
    });
    return out;
  }

 private:
  // Sets the limit at the first window ahead that holds items; those the
  // walkers hold back are stored first, to be seen.
  void look_ahead() {
    limit_ = capacity_;
    if (windows_ == nullptr) return;
    if (held_ != 0) store_held();
    while (ahead_ < windows_->size() && (*windows_)[ahead_].size == 0) ++ahead_;
    if (ahead_ < windows_->size()) limit_ = (*windows_)[ahead_].start;
  }
  void push_past_limit(item x) {
    if (size_ < capacity_) {
      look_ahead();
      if (size_ == limit_) move_windows_ahead();
      set_item(vector_, static_cast<R_xlen_t>(size_++), x);
    } else {
      spill_.push_back(x);
      ++size_;
    }
  }
  void move_windows_ahead() {
    for (size_t k = ahead_; k < windows_->size(); ++k) {
      result_window<type>& w = (*windows_)[k];
      if (w.size == 0) continue;
      growable<item> moved;
      moved.reserve(w.size + w.spill.size());
      for (size_t i = 0; i < w.size; ++i) moved.push_back(stored(w.start + i));
      for (size_t i = 0; i < w.spill.size(); ++i) moved.push_back(w.spill[i]);
      w.spill = std::move(moved);
      w.size = 0;
    }
    limit_ = capacity_;
  }

  SEXP vector_ = R_NilValue;
  size_t capacity_ = 0, size_ = 0;
  size_t limit_ = 0;  // items up to here go into the vector without a look
  growable<item> spill_;
  std::vector<result_window<type>>* windows_ = nullptr;
  size_t ahead_ = 0;  // no window before it, not yet taken, holds items
  static constexpr size_t min_held = 4096;
  size_t held_ = 0, held_limit_ = 0;  // strings the windows hold back
};

// ---------------------------------------------------------------------------
// Node access.

// The value of the attribute `tag` of `node`, or nullptr when it has none.
// Symbols are unique, so comparing tags by address is comparing their names.
// The _in() forms take the node's attribute list, for a walker that has
// read it a step before.
inline SEXP find_attrib_in(SEXP attributes, SEXP tag) {
  for (SEXP a = attributes; a != R_NilValue; a = CDR(a)) {
    if (TAG(a) == tag) return CAR(a);
  }
  return nullptr;
}
inline SEXP find_attrib(SEXP node, SEXP tag) { return find_attrib_in(ATTRIB(node), tag); }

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

// Whether x is a vector of `type` and length one. R marks the one-element
// vectors it makes in their header, so the common case is one call where
// type and length take two. The walks ask this at every node, and on a deep
// chain, where each call delays the reads of the next level, that made them
// about a tenth faster. Vectors R does not mark (ALTREP wrappers) are measured.
inline bool is_scalar(SEXP x, int type) {
  return IS_SCALAR(x, type) || (TYPEOF(x) == type && XLENGTH(x) == 1);
}

// A leaf carries "leaf" = TRUE, a logical of length one.
inline bool is_leaf_value(SEXP leaf) {
  return leaf != nullptr && is_scalar(leaf, LGLSXP) && LOGICAL_RO(leaf)[0] == TRUE;
}
inline bool is_leaf(SEXP node) { return is_leaf_value(find_attrib(node, leaf_symbol())); }

// A node's "leaf" and its attribute `tag` (nullptr for those it has not),
// from one pass over its attributes: the walks need the two at once, and each
// attribute cell read is a likely cache miss. The first entry of each tag
// counts, as find_attrib() reads it. read_leaf() says whether the node is a
// leaf.
inline void find_leaf_attribs_in(SEXP attributes, SEXP leaf_tag, SEXP tag, SEXP* leaf,
                                 SEXP* value) {
  *leaf = *value = nullptr;
  for (SEXP a = attributes; a != R_NilValue; a = CDR(a)) {
    SEXP t = TAG(a);
    if (t == leaf_tag) {
      if (*leaf == nullptr) *leaf = CAR(a);
      if (*value != nullptr || tag == nullptr) break;
    } else if (t == tag) {
      if (*value == nullptr) *value = CAR(a);
      if (*leaf != nullptr) break;
    }
  }
}
inline bool read_leaf(SEXP node, SEXP leaf_tag, SEXP tag, SEXP* value) {
  SEXP leaf;
  find_leaf_attribs_in(ATTRIB(node), leaf_tag, tag, &leaf, value);
  return is_leaf_value(leaf);
}

// A node's "height" as one number, from the attribute value `height` that the
// walk read (nullptr when the node has none): 0, with a warning, when it has
// none. The common case, one double, is inline: the walks read a height at
// every node.
double read_height(SEXP node, SEXP height);
void warn_missing_height();
inline double height_value(SEXP node, SEXP height) {
  if (height != nullptr && is_scalar(height, REALSXP)) {
    return REAL_RO(height)[0];
  }
  return read_height(node, height);
}
inline double get_height(SEXP node) {
  return height_value(node, find_attrib(node, height_symbol()));
}

// The root's "members" when it is a count that a result can be sized by; 0
// when it is not. It is a hint only: a wrong one costs memory, never a
// result, and it is capped so that a wild one cannot ask for much.
size_t members_hint(SEXP root);

// A leaf's label from its "label" attribute value (nullptr when it has none),
// as R's string element, which stays alive with the tree.
SEXP label_value(SEXP label);
inline SEXP get_label(SEXP node) {
  return label_value(find_attrib(node, label_symbol()));
}

// ---------------------------------------------------------------------------
// Argument conversions, with the library's own error messages.

[[noreturn]] void not_compatible(const char* message);

// Base R's own function `name`, kept for the session. A call holds the
// function itself, so that no function of the user's by that name is found.
// load_base_functions(), run when the package is loaded, finds them.
SEXP base_function(const char* name);
void load_base_functions();

SEXP as_list(SEXP x, object_pool& pool);
SEXP as_double_vector(SEXP x, object_pool& pool);
double as_double(SEXP x);
// Reads a double, integer or logical of length one without converting it,
// and so without a warning or an error; false for anything else. One double,
// which the sweep reads at every list, is inline.
bool as_plain_number(SEXP x, double* out);
inline bool as_plain_double(SEXP x, double* out) {
  if (IS_SCALAR(x, REALSXP)) {
    *out = REAL_RO(x)[0];
    return true;
  }
  return as_plain_number(x, out);
}
bool as_bool(SEXP x);

// ---------------------------------------------------------------------------
// The tree walk.
//
// Every query is a depth-first, left-to-right walk. It keeps its own stack of
// positions, so a tree's depth is bounded by memory, not by the C stack.
//
// walk(root, visitor) is the engine. The visitor says what happens at a node:
//   bool enter(SEXP list)          a list is reached (the root first); return
//                                  whether to walk its children
//   SEXP child(SEXP x, const walk_position& at)
//                                  an element of a walked list; return the list
//                                  to walk next (x itself, or what
//                                  child_as_list() made of it), or nullptr to
//                                  go on
//   void leave()                   the children of an entered list are done
// Lists that a visitor makes (by as.list()) must be kept alive by the visitor.
//
// The queries of this package do not write visitors: walk_lists_first() and
// walk_leaves_first(), below, hold the two rules by which walks tell leaves
// from lists, and a query says only what it does with a node. walk() itself
// is for a query that needs a rule of its own.

struct walk_frame {
  SEXP node;
  R_xlen_t next;
};

// A list that as.list() made, with the depth of its frame. Such lists occur
// only in malformed trees, so they are kept beside the path rather than in it.
struct converted_list {
  size_t depth;
  SEXP source;
};

// Where a child() call stands: element `index` of `parent`, whose frame is
// `depth` frames deep.
struct walk_position {
  SEXP parent;
  R_xlen_t index;
  size_t depth;
  const growable<converted_list>& converted;

  // What as.list() made the parent from, or nullptr when it was a list.
  SEXP parent_source() const {
    return converted.size() != 0 && converted.back().depth == depth
               ? converted.back().source
               : nullptr;
  }
  // How many lists on the path down to the parent as.list() made.
  size_t conversions() const { return converted.size(); }
};

// How many nodes a walk visits between two looks at R's interrupt flag.
constexpr unsigned interrupt_interval = 1u << 14;

// The path from the root down to the list being walked, two bytes a level
// for most trees: a chain a million deep needs 2 MB, a quarter of the label
// vector it gives. Each level is a link from a list back to its parent: the
// parent's address less the list's, with the parent's next element (0 to 6)
// in the three low bits that the distance between two 8-byte aligned
// addresses leaves free. A 16-bit link holds a distance within 32 kB, as R's
// allocator mostly leaves between a node and the nodes it holds when they are
// made one after another (a chain's are, for 99% of its levels); a 32-bit one,
// on a side stack, a distance within 2 GB; and a parent that neither reaches
// (further away, or with more elements done) goes whole onto a third stack.
using path_link = uint16_t;

constexpr path_link parent_in_wide_links = 7, parent_in_frames = 15;

struct path_stacks {
  growable<uint32_t> wide;
  growable<walk_frame> frames;
};

// The link from `list` back to `parent`, whose element `next - 1` it is.
inline path_link link_to_parent(SEXP parent, R_xlen_t next, SEXP list,
                                path_stacks& side) {
  intptr_t offset = reinterpret_cast<intptr_t>(parent) - reinterpret_cast<intptr_t>(list);
  if (next < 7 && (offset & 7) == 0) {
    if (offset >= INT16_MIN && offset <= INT16_MAX) {
      return static_cast<path_link>(static_cast<int16_t>(offset)) |
             static_cast<path_link>(next);
    }
    if (offset >= INT32_MIN && offset <= INT32_MAX) {
      side.wide.push_back(static_cast<uint32_t>(static_cast<int32_t>(offset)) |
                          static_cast<uint32_t>(next));
      return parent_in_wide_links;
    }
  }
  side.frames.push_back({parent, next});
  return parent_in_frames;
}

// Follows `link` from `list` back to its parent and the parent's next element.
inline void follow_link(path_link link, SEXP list, path_stacks& side, SEXP* parent,
                        R_xlen_t* next) {
  intptr_t offset;
  if ((link & 7) != 7) {
    offset = static_cast<int16_t>(link & ~path_link(7));
    *next = link & 7;
  } else if (link == parent_in_wide_links) {
    uint32_t wide = side.wide.back();
    side.wide.pop_back();
    offset = static_cast<int32_t>(wide & ~uint32_t(7));
    *next = wide & 7;
  } else {
    *parent = side.frames.back().node;
    *next = side.frames.back().next;
    side.frames.pop_back();
    return;
  }
  *parent = reinterpret_cast<SEXP>(reinterpret_cast<intptr_t>(list) + offset);
}

// The 16-bit links lie in blocks that stay where they are, from 256 links up
// to a megabyte each: growing never copies, so the peak is the path itself,
// where a doubled array needs half as much again while realloc() copies it.
struct path_block {
  path_link* links;
  size_t capacity;
};

class path_blocks {
 public:
  path_blocks() = default;
  path_blocks(const path_blocks&) = delete;
  path_blocks& operator=(const path_blocks&) = delete;
  ~path_blocks() {
    for (size_t i = 0; i < count_; ++i) std::free(blocks_[i].links);
    std::free(blocks_);
  }
  // Block `i`, made when it is the first beyond those there are.
  path_block get(size_t i) {
    if (i == count_) add();
    return blocks_[i];
  }

 private:
  static constexpr size_t first_capacity = 256;
  static constexpr size_t max_capacity = (size_t(1) << 20) / sizeof(path_link);
  void add() {
    size_t capacity = count_ == 0 ? first_capacity : 2 * blocks_[count_ - 1].capacity;
    if (capacity > max_capacity) capacity = max_capacity;
    if (count_ == room_) {
      size_t room = room_ ? 2 * room_ : 16;
      blocks_ = static_cast<path_block*>(grow_buffer(blocks_, room, sizeof(path_block)));
      room_ = room;
    }
    blocks_[count_] = {nullptr, capacity};
    blocks_[count_].links =
        static_cast<path_link*>(grow_buffer(nullptr, capacity, sizeof(path_link)));
    ++count_;
  }
  path_block* blocks_ = nullptr;
  size_t count_ = 0, room_ = 0;
};

// The walk waits on memory far more than it computes, one miss at a time, so
// it asks for what it will read next before it needs it: when a list is
// pushed, the headers of its children after the first (which it takes at
// once); when it takes an element, the attributes of the next sibling, whose
// header has arrived by then. It does so only near the root: deeper down a
// tree is a chain, where a sibling waits for a whole sub-tree and prefetching
// it only crowds the cache (measured slower than no prefetching at all).
// A walk over a tree that lies in walk order, walk<false>(), does not
// prefetch: its reads stream, and reading a sibling's header, a whole
// sub-tree further on, only waits for it early.
constexpr size_t prefetch_depth = 256;
constexpr R_xlen_t prefetched_children = 4;

inline void prefetch_children(SEXP list) {
  R_xlen_t n = XLENGTH(list);
  if (n > prefetched_children) n = prefetched_children;
  for (R_xlen_t i = 1; i < n; ++i) prefetch(VECTOR_ELT(list, i));
}

// The list being walked and the top block of the path stay in locals, in
// registers across the calls into R: measured against a std::vector of
// frames, that keeps the walks about a third faster.
template <bool prefetching = true, class Visitor>
void walk(SEXP root, Visitor& visitor) {
  if (!visitor.enter(root)) return;
  constexpr size_t prefetch_until = prefetching ? prefetch_depth : 0;
  path_blocks blocks;
  size_t block_index = 0;
  path_block block = blocks.get(0);
  size_t used = 0;  // links in `block`; those below it are full
  path_stacks side;
  growable<converted_list> converted;
  SEXP node = root;
  R_xlen_t next = 0, length = XLENGTH(root);
  size_t depth = 1;
  if (prefetching) prefetch_children(root);
  unsigned until_check = interrupt_interval;
  while (true) {
    if (next == length) {
      if (converted.size() != 0 && converted.back().depth == depth) converted.pop_back();
      --depth;
      visitor.leave();
      if (depth == 0) break;
      if (used == 0) {
        block = blocks.get(--block_index);
        used = block.capacity;
      }
      follow_link(block.links[--used], node, side, &node, &next);
      length = XLENGTH(node);
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    SEXP element = VECTOR_ELT(node, next++);
    if (depth < prefetch_until && next < length) prefetch(ATTRIB(VECTOR_ELT(node, next)));
    walk_position at{node, next - 1, depth, converted};
    SEXP list = visitor.child(element, at);
    if (list == nullptr || !visitor.enter(list)) continue;
    if (used == block.capacity) {
      block = blocks.get(++block_index);
      used = 0;
    }
    block.links[used++] = link_to_parent(node, next, list, side);
    if (list != element) converted.push_back({depth + 1, element});
    ++depth;
    node = list;
    next = 0;
    length = XLENGTH(list);
    if (depth < prefetch_until) prefetch_children(list);
  }
}

// "Lists first", the rule of the leaf count, the labels and the heights: every
// list is walked, whatever its attributes; any other element is a leaf when
// is_leaf() says so. The root is never tested. The query says:
//   static SEXP leaf_attribute()   the attribute it reads at a leaf ("label",
//                                  "height"), or nullptr for none
//   bool enter(SEXP list)          a list is reached (the root first); return
//                                  whether to walk its children
//   void leaf(SEXP element, SEXP value)
//                                  a leaf, with its leaf_attribute() (nullptr
//                                  when it has none), read in the same pass
//                                  over its attributes as "leaf"
template <class Query>
class lists_first_visitor {
 public:
  explicit lists_first_visitor(Query& query) : query_(query) {}
  bool enter(SEXP list) { return query_.enter(list); }
  SEXP child(SEXP element, const walk_position&) {
    if (is_list(element)) return element;
    SEXP value;
    if (read_leaf(element, leaf_tag_, value_tag_, &value)) query_.leaf(element, value);
    return nullptr;
  }
  void leave() {}

 private:
  Query& query_;
  SEXP leaf_tag_ = leaf_symbol();
  SEXP value_tag_ = Query::leaf_attribute();
};

template <class Query>
void walk_lists_first(SEXP root, Query& query) {
  lists_first_visitor<Query> visitor(query);
  walk(root, visitor);
}

// ---------------------------------------------------------------------------
// Interleaved walkers, for the lists-first walks of large trees.
//
// A large tree lies all over memory, and a walk spends nearly all its time
// waiting for one node after another. Below the first level of the tree with
// enough lists, the sub-trees are walked by several walkers at once, one step
// each in turn: each step starts loading what that walker's next step reads
// (a node's header, then its attributes, then their values), so the waits
// overlap. Walkers only read: each fills a segment of results for its
// sub-tree, and gives up the sub-tree at the first node whose reading could
// warn or fail. The ordered walk then runs over the top levels and takes each
// sub-tree's segment in its turn, or walks the sub-tree itself where its
// walker gave up, so that results, warnings and errors come exactly as one
// walk gives them. A tree laid out in walk order gets fewer walkers: its
// reads stream, and the hardware follows only so many streams at once. A
// query whose walkers do not pay on a tree (worth_walking()) gets one walk.
//
// The queries that use them say, beside their lists-first query, in a class
// of walker steps:
//   using segment = ...            what a walker collects for one sub-tree
//   SEXP leaf_attribute() const    as the query's
//   SEXP list_attribute() const    the attribute read at a list, or nullptr
//   bool take_list(SEXP list, SEXP value, segment& out)
//   bool take_leaf(SEXP leaf, SEXP value, segment& out)
//                                  what the query does there, if it can
//                                  without a warning or an error; false when
//                                  it cannot
//   void splice(Query& query, segment& s)
//                                  the query takes a sub-tree's segment
//   bool worth_walking(const subtree_plan& plan)
//                                  whether walkers pay for the query on the
//                                  tree of the plan; else one walk takes it
//   void prepare(SEXP root, const subtree_plan& plan, std::vector<segment>& s)
//   void release()                 before the walkers, and after the walk:
//                                  set_aside_windows() and unwatch() for the
//                                  queries that collect into result_windows
// A segment that a walker gives up is reset to segment().

struct subtree_plan {
  std::vector<SEXP> subtrees;  // the lists at `depth`, left to right
  size_t depth = 0;
  int walkers = 0;             // how many walk them at once
  bool in_walk_order = false;  // see laid_out_in_walk_order()
};

// One walk over a whole tree that walkers do not take, without prefetching
// where its plan found it laid out in walk order.
template <class Visitor>
void walk_once(SEXP root, Visitor& visitor, const subtree_plan& plan) {
  if (plan.in_walk_order) {
    walk<false>(root, visitor);
  } else {
    walk(root, visitor);
  }
}

// The defaults of walker steps whose segments need no preparing, and, for
// the walkers of the leaves-first walks (see walk_cut_subtrees()), of steps
// that take only leaves and nodes at or below the cut.
struct plain_steps {
  template <class Segments>
  void prepare(SEXP, const subtree_plan&, Segments&) {}
  void release() {}
  bool worth_walking(const subtree_plan&) const { return true; }
  struct walker_state {};
  bool descend(walker_state&, size_t, size_t, SEXP, double) { return true; }
  void finish(walker_state&, bool) {}
};

constexpr int walker_count = 16;
constexpr int streaming_walker_count = 4;
// Walkers pay when the tree is larger than the cache and has enough sizable
// sub-trees near its root.
constexpr size_t min_subtrees = 64;
// The walkers keep busy to the end when there are many more sub-trees than
// walkers: with a few dozen of uneven size, the last large ones are walked by
// one or two walkers alone. Sub-trees much smaller than this many leaves cost
// more in setting up than they gain.
constexpr size_t balanced_subtrees = 1024;
constexpr size_t leaves_per_balanced_subtree = 1024;
constexpr size_t plan_elements_per_subtree = 8;
constexpr size_t max_plan_levels = 24;
// A root whose members says it has fewer leaves than this gets one walk: such
// a tree fits in the cache, and walkers would only add work.
constexpr size_t min_walked_members = size_t(1) << 14;

// Whether the tree lies in memory in the order a walk reads it, as
// as_dendrogram_fast() allocates a tree in fresh pages. Such a tree is told by
// its lists: nearly every sampled sub-tree has its first list just after it,
// where a tree built in merge order, or copied by R code, has it anywhere.
// Only the first few elements of each are looked at, so that a wide sub-tree
// costs no more than a narrow one.
inline bool laid_out_in_walk_order(const std::vector<SEXP>& subtrees) {
  constexpr size_t sample = 64;
  constexpr R_xlen_t first_elements = 8;
  constexpr uintptr_t nearby = 512;  // bytes: a few nodes apart
  size_t step = subtrees.size() / sample, looked = 0, nearby_lists = 0;
  if (step == 0) step = 1;
  for (size_t i = 0; i < subtrees.size() && looked < sample; i += step) {
    SEXP subtree = subtrees[i];
    R_xlen_t n = XLENGTH(subtree);
    if (n > first_elements) n = first_elements;
    for (R_xlen_t j = 0; j < n; ++j) {
      SEXP element = VECTOR_ELT(subtree, j);
      if (!is_list(element)) continue;
      uintptr_t from = reinterpret_cast<uintptr_t>(subtree);
      uintptr_t to = reinterpret_cast<uintptr_t>(element);
      ++looked;
      if ((to > from ? to - from : from - to) < nearby) ++nearby_lists;
      break;
    }
  }
  return looked >= sample / 2 && nearby_lists * 8 >= looked * 7;
}

// The lists that a walk enters at the first level of the tree with
// balanced_subtrees of them (fewer for a root whose members says it is
// smaller), left to right, or else at the deepest level the plan reached with
// min_subtrees of them. `walked(list)` says whether the walk goes into the
// elements of a list it entered, `entered(element)` whether it enters an
// element as a list; either says `stop` at a node that the plan cannot read
// without a warning, an error or a conversion. A stop ends the plan there:
// below a level already found, the stop lies in one of its sub-trees, where
// the walker gives it up to the ordered walk. False, and one walk for the
// tree, after a stop above such a level, and for a tree that one walk takes
// better: a chain, a tree whose root's members says it is small, or one
// without enough lists near its root.
enum class plan_step { no, yes, stop };

template <class Walked, class Entered>
bool plan_subtrees(SEXP root, Walked walked, Entered entered, subtree_plan& plan) {
  size_t members = members_hint(root);
  if (members != 0 && members < min_walked_members) return false;
  size_t wanted = balanced_subtrees;
  if (members != 0) {
    wanted = std::max(min_subtrees,
                      std::min(balanced_subtrees, members / leaves_per_balanced_subtree));
  }
  std::vector<SEXP> level{root}, below, found;
  size_t found_depth = 0;
  auto use_found = [&]() {
    if (found_depth == 0) return false;
    plan.subtrees.swap(found);
    plan.depth = found_depth;
    plan.in_walk_order = laid_out_in_walk_order(plan.subtrees);
    plan.walkers = plan.in_walk_order ? streaming_walker_count : walker_count;
    return true;
  };
  unsigned until_check = interrupt_interval;
  for (size_t depth = 1; depth <= max_plan_levels && !level.empty(); ++depth) {
    // Below a level already found, the plan goes on only while the next level
    // is quick to read: reading through wide lists, of leaves say, would cost
    // as much as walking them.
    if (found_depth != 0) {
      size_t elements = 0;
      for (SEXP list : level) elements += XLENGTH(list);
      if (elements > plan_elements_per_subtree * wanted) break;
    }
    below.clear();
    for (SEXP list : level) {
      plan_step into = walked(list);
      if (into == plan_step::stop) return use_found();
      if (into == plan_step::no) continue;
      R_xlen_t n = XLENGTH(list);
      for (R_xlen_t i = 0; i < n; ++i) {
        if (--until_check == 0) {
          check_interrupt();
          until_check = interrupt_interval;
        }
        SEXP element = VECTOR_ELT(list, i);
        plan_step enter = entered(element);
        if (enter == plan_step::stop) return use_found();
        if (enter == plan_step::yes) below.push_back(element);
      }
    }
    if (below.size() >= min_subtrees) {
      found = below;
      found_depth = depth;
      if (below.size() >= wanted) break;
    }
    level.swap(below);
  }
  return use_found();
}

// Sets aside a window of `result` for each sub-tree of the plan, at the place
// its items take in the result when everything before it adds as many as it
// can: `list_items` for each list and `leaf_items` for each other element on
// the levels above the sub-trees, and `expected(subtree)` for each sub-tree
// before it (from its "members"). From the first sub-tree with no count or no
// room left, the walkers' items spill.
template <SEXPTYPE type, class Expected>
void set_aside_windows(SEXP root, const subtree_plan& plan,
                       collected_vector<type>& result,
                       std::vector<result_window<type>>& windows, size_t list_items,
                       size_t leaf_items, Expected expected) {
  result.watch(windows);
  size_t room = result.capacity(), at = list_items, next = 0;
  // The levels above the sub-trees, in walk order.
  std::vector<walk_frame> path{{root, 0}};
  unsigned until_check = interrupt_interval;
  while (!path.empty() && next < windows.size()) {
    walk_frame& top = path.back();
    if (top.next == XLENGTH(top.node)) {
      path.pop_back();
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    SEXP element = VECTOR_ELT(top.node, top.next++);
    if (!is_list(element)) {
      at += leaf_items;
    } else if (path.size() < plan.depth) {
      at += list_items;
      path.push_back({element, 0});
    } else {
      size_t count = expected(element);
      if (element != plan.subtrees[next] || count == 0 || at > room ||
          count > room - at) {
        return;
      }
      result_window<type>& w = windows[next++];
      w.owner = &result;
      w.start = at;
      w.capacity = count;
      at += count;
    }
  }
}

// Objects that R shares where it copies others (environments, external
// pointers, primitives): R code run during a walk, an as.list() method or a
// warning handler, can change their attributes in place. Walkers read ahead
// of the ordered walk, so they leave a sub-tree that holds one to the ordered
// walk, which reads it at its turn.
inline bool shared_by_reference(int type) {
  switch (type) {
    case ENVSXP:
    case EXTPTRSXP:
    case WEAKREFSXP:
    case BUILTINSXP:
    case SPECIALSXP:
      return true;
    default:
      return false;
  }
}

// A list that a walker is in, with its length read once, when it goes in:
// each call into R at every element is one more step before the next read.
struct walker_frame {
  SEXP node;
  R_xlen_t next, length;
};

// A walker's place, and the attribute list of its element once it has loaded
// it: a walker reads that list a step after it asks for it.
struct walker_position {
  growable<walker_frame> frames;
  size_t subtree = 0;
  SEXP element = nullptr, attributes = nullptr;
  void enter_element() { frames.push_back({element, 0, XLENGTH(element)}); }
  void load_attributes() {
    attributes = ATTRIB(element);
    prefetch(attributes);
  }
};

// The walkers' common step: a walker moves on to its next element, or to the
// root of the next sub-tree nobody walks yet; false when there is none left.
class subtree_queue {
 public:
  explicit subtree_queue(const std::vector<SEXP>& subtrees) : subtrees_(subtrees) {}
  bool next_element(walker_position& w) {
    while (w.frames.size() != 0 && w.frames.back().next == w.frames.back().length) {
      w.frames.pop_back();
    }
    if (w.frames.size() == 0) {
      if (next_ == subtrees_.size()) return false;
      w.subtree = next_++;
      w.element = subtrees_[w.subtree];
      return true;
    }
    if (--until_check_ == 0) {
      check_interrupt();
      until_check_ = interrupt_interval;
    }
    walker_frame& top = w.frames.back();
    w.element = VECTOR_ELT(top.node, top.next++);
    prefetch(w.element);
    return true;
  }

 private:
  const std::vector<SEXP>& subtrees_;
  size_t next_ = 0;
  unsigned until_check_ = interrupt_interval;
};

template <class Steps>
void walk_subtrees(const subtree_plan& plan, Steps& steps,
                   std::vector<typename Steps::segment>& segments,
                   std::vector<char>& ok) {
  struct walker : walker_position {
    enum { take, look, scan_list, test_list, scan_leaf, test_leaf } stage = take;
    SEXP leaf = nullptr, value = nullptr;
  };
  SEXP leaf_tag = leaf_symbol();
  SEXP leaf_attribute = steps.leaf_attribute();
  SEXP list_attribute = steps.list_attribute();
  std::vector<walker> walkers(plan.walkers);
  subtree_queue queue(plan.subtrees);
  auto give_up = [&](walker& w) {
    ok[w.subtree] = 0;
    segments[w.subtree] = typename Steps::segment();
    w.frames.clear();
    w.stage = walker::take;
  };
  for (bool active = true; active;) {
    active = false;
    for (walker& w : walkers) {
      typename Steps::segment& out = segments[w.subtree];
      switch (w.stage) {
        case walker::take:
          if (!queue.next_element(w)) continue;
          w.stage = walker::look;
          break;
        case walker::look: {
          int type = TYPEOF(w.element);
          if (shared_by_reference(type)) {
            give_up(w);
          } else if (type != VECSXP) {
            w.load_attributes();
            w.stage = walker::scan_leaf;
          } else if (list_attribute != nullptr) {
            w.enter_element();
            w.load_attributes();
            w.stage = walker::scan_list;
          } else {
            w.enter_element();
            if (!steps.take_list(w.element, nullptr, out)) {
              give_up(w);
            } else {
              w.stage = walker::take;
            }
          }
          break;
        }
        case walker::scan_list:
          w.value = find_attrib_in(w.attributes, list_attribute);
          if (w.value != nullptr) prefetch(w.value);
          w.stage = walker::test_list;
          break;
        case walker::test_list:
          if (!steps.take_list(w.element, w.value, out)) {
            give_up(w);
          } else {
            w.stage = walker::take;
          }
          break;
        case walker::scan_leaf:
          find_leaf_attribs_in(w.attributes, leaf_tag, leaf_attribute, &w.leaf, &w.value);
          if (w.leaf != nullptr) prefetch(w.leaf);
          if (w.value != nullptr) prefetch(w.value);
          w.stage = w.leaf != nullptr ? walker::test_leaf : walker::take;
          break;
        case walker::test_leaf:
          if (!is_leaf_value(w.leaf)) {
            w.stage = walker::take;
            break;
          }
          if (!steps.take_leaf(w.element, w.value, out)) {
            give_up(w);
          } else {
            w.stage = walker::take;
          }
          break;
      }
      active = true;
    }
  }
}

// The ordered walk over the top levels (`ordered`, the walk's own visitor),
// taking each sub-tree's segment in its turn.
template <class Ordered, class Query, class Steps>
class splicing_visitor {
 public:
  splicing_visitor(Ordered ordered, Query& query, Steps& steps, const subtree_plan& plan,
                   std::vector<typename Steps::segment>& segments, std::vector<char>& ok)
      : ordered_(ordered),
        query_(query),
        steps_(steps),
        plan_(plan),
        segments_(segments),
        ok_(ok) {}
  bool enter(SEXP list) { return ordered_.enter(list); }
  SEXP child(SEXP element, const walk_position& at) {
    if (at.depth == plan_.depth && next_ < ok_.size() &&
        plan_.subtrees[next_] == element) {
      size_t k = next_++;
      if (ok_[k]) {
        steps_.splice(query_, segments_[k]);
        return nullptr;
      }
    }
    return ordered_.child(element, at);
  }
  void leave() { ordered_.leave(); }

 private:
  Ordered ordered_;
  Query& query_;
  Steps& steps_;
  const subtree_plan& plan_;
  std::vector<typename Steps::segment>& segments_;
  std::vector<char>& ok_;
  size_t next_ = 0;
};

// The sub-trees for the walkers of a lists-first walk, which reads every list.
inline bool plan_lists_first(SEXP root, subtree_plan& plan) {
  auto walked = [](SEXP) { return plan_step::yes; };
  auto entered = [](SEXP x) { return is_list(x) ? plan_step::yes : plan_step::no; };
  return plan_subtrees(root, walked, entered, plan);
}

// walk_lists_first(), with interleaved walkers where the tree is large.
template <class Query, class Steps>
void walk_lists_first(SEXP root, Query& query, Steps& steps) {
  subtree_plan plan;
  if (!plan_lists_first(root, plan) || !steps.worth_walking(plan)) {
    lists_first_visitor<Query> visitor(query);
    walk_once(root, visitor, plan);
    return;
  }
  std::vector<typename Steps::segment> segments(plan.subtrees.size());
  std::vector<char> ok(plan.subtrees.size(), 1);
  steps.prepare(root, plan, segments);
  walk_subtrees(plan, steps, segments, ok);
  splicing_visitor<lists_first_visitor<Query>, Query, Steps> visitor(
      lists_first_visitor<Query>(query), query, steps, plan, segments, ok);
  walk(root, visitor);
  steps.release();
}

// "Leaves first", the rule of the cluster counts and the cuts: an element that
// is_leaf() accepts is a leaf, even a list; any other element is walked as a
// list, made by the query's convert() when it is not one. The root is never
// tested. The query says:
//   bool enter(SEXP list, SEXP height)
//                                  a list is reached (the root first), with its
//                                  "height" (nullptr when it has none), read in
//                                  the same pass as "leaf"; return whether to
//                                  walk its children
//   void leaf(SEXP element)        a leaf
//   void leave()                   the children of an entered list are done
//   SEXP convert(SEXP element, const walk_position& at)
//                                  the list to walk for an element that is
//                                  neither: child_as_list(), for the queries
//                                  that take malformed trees as R would
template <class Query>
class leaves_first_visitor {
 public:
  leaves_first_visitor(Query& query, SEXP root)
      : query_(query), height_(find_attrib(root, height_symbol())) {}
  bool enter(SEXP list) { return query_.enter(list, height_); }
  SEXP child(SEXP element, const walk_position& at) {
    if (read_leaf(element, leaf_tag_, height_tag_, &height_)) {
      query_.leaf(element);
      return nullptr;
    }
    if (is_list(element)) return element;
    SEXP list = query_.convert(element, at);
    height_ = find_attrib(list, height_tag_);
    return list;
  }
  void leave() { query_.leave(); }

 private:
  Query& query_;
  SEXP leaf_tag_ = leaf_symbol();
  SEXP height_tag_ = height_symbol();
  SEXP height_;  // of the list that enter() is called with next
};

template <class Query>
void walk_leaves_first(SEXP root, Query& query) {
  leaves_first_visitor<Query> visitor(query, root);
  walk(root, visitor);
}

// Interleaved walkers for the leaves-first walks at one cut height (cluster
// counts, cuts), in the same way. A walker takes a node at or below the cut
// and a leaf; it gives its sub-tree up at a height that is not one double
// and at an element that as.list() would have to convert. The plan stops at
// any such node above its level (false: one walk takes the tree), so the top
// levels that the ordered walk reads hold none. The walker steps say:
//   using segment = ...
//   bool take(SEXP node, segment& out)  a node at or below the cut, or a leaf;
//                                  false gives the sub-tree up
//   void splice(Query& query, segment& s)
//   bool worth_walking(const subtree_plan& plan)
//                                  false: one walk takes the tree after all
//   void prepare(SEXP root, const subtree_plan& plan, std::vector<segment>& s)
// and, for steps that follow the lists walkers go into (plain_steps has
// defaults that do nothing):
//   struct walker_state            what each walker keeps of its own
//   bool descend(walker_state& w, size_t subtree, size_t depth, SEXP list,
//                double height)    a walker goes into a list above the cut,
//                                  `depth` 1 for its sub-tree's root; false
//                                  gives the sub-tree up
//   void finish(walker_state& w, bool walked)
//                                  the walker is done with its sub-tree: all
//                                  of it walked, or given up

template <class Steps>
void walk_cut_subtrees(const subtree_plan& plan, double cut_height, Steps& steps,
                       std::vector<typename Steps::segment>& segments,
                       std::vector<char>& ok) {
  struct walker : walker_position {
    enum { take, look, scan, test } stage = take;
    SEXP leaf = nullptr, height = nullptr;
    bool in_subtree = false;
    typename Steps::walker_state state;
  };
  SEXP leaf_tag = leaf_symbol(), height_tag = height_symbol();
  std::vector<walker> walkers(plan.walkers);
  subtree_queue queue(plan.subtrees);
  auto give_up = [&](walker& w) {
    ok[w.subtree] = 0;
    w.frames.clear();
    w.stage = walker::take;
    w.in_subtree = false;
    steps.finish(w.state, false);
  };
  for (bool active = true; active;) {
    active = false;
    for (walker& w : walkers) {
      switch (w.stage) {
        case walker::take: {
          bool more = queue.next_element(w);
          // Without frames, a walker has finished its sub-tree: it takes the
          // root of the next one, or stops.
          if (w.in_subtree && (!more || w.frames.size() == 0)) {
            steps.finish(w.state, true);
          }
          w.in_subtree = more;
          if (!more) continue;
          w.stage = walker::look;
          break;
        }
        case walker::look:
          if (shared_by_reference(TYPEOF(w.element))) {
            give_up(w);
            break;
          }
          w.load_attributes();
          w.stage = walker::scan;
          break;
        case walker::scan:
          find_leaf_attribs_in(w.attributes, leaf_tag, height_tag, &w.leaf, &w.height);
          if (w.leaf != nullptr) prefetch(w.leaf);
          if (w.height != nullptr) prefetch(w.height);
          w.stage = walker::test;
          break;
        case walker::test: {
          typename Steps::segment& out = segments[w.subtree];
          w.stage = walker::take;
          if (is_leaf_value(w.leaf)) {
            if (!steps.take(w.element, out)) give_up(w);
          } else if (!is_list(w.element) || w.height == nullptr ||
                     !is_scalar(w.height, REALSXP)) {
            give_up(w);
          } else if (cut_height >= REAL_RO(w.height)[0]) {
            if (!steps.take(w.element, out)) give_up(w);
          } else {
            w.enter_element();
            if (!steps.descend(w.state, w.subtree, w.frames.size(), w.element,
                               REAL_RO(w.height)[0])) {
              give_up(w);
            }
          }
          break;
        }
      }
      active = true;
    }
  }
}

// walk_leaves_first() at one cut height, with interleaved walkers where the
// tree is large.
template <class Query, class Steps>
void walk_leaves_first(SEXP root, Query& query, double cut_height, Steps& steps) {
  subtree_plan plan;
  SEXP height_tag = height_symbol();
  auto walked = [&](SEXP list) {
    SEXP height = find_attrib(list, height_tag);
    if (height == nullptr || !is_scalar(height, REALSXP)) return plan_step::stop;
    return cut_height >= REAL_RO(height)[0] ? plan_step::no : plan_step::yes;
  };
  auto entered = [](SEXP x) {
    if (is_leaf(x)) return plan_step::no;
    return is_list(x) ? plan_step::yes : plan_step::stop;
  };
  if (!plan_subtrees(root, walked, entered, plan) || !steps.worth_walking(plan)) {
    leaves_first_visitor<Query> visitor(query, root);
    walk_once(root, visitor, plan);
    return;
  }
  std::vector<typename Steps::segment> segments(plan.subtrees.size());
  std::vector<char> ok(plan.subtrees.size(), 1);
  steps.prepare(root, plan, segments);
  walk_cut_subtrees(plan, cut_height, steps, segments, ok);
  splicing_visitor<leaves_first_visitor<Query>, Query, Steps> visitor(
      leaves_first_visitor<Query>(query, root), query, steps, plan, segments, ok);
  walk(root, visitor);
}

// The conversion of the leaves-first walk: a list is walked as it is, and
// anything else as what as.list() makes of it. A malformed element that
// as.list() turns into itself (a bare number becomes list(number)) would be
// walked forever, so it ends the call instead.
SEXP child_as_list(SEXP element, const walk_position& at, object_pool& pool);

// ---------------------------------------------------------------------------
// The queries, one source each.

// The plan of the interleaved walkers of a lists-first walk on `dend`: how
// many sub-trees they take, and how many walkers take them; none when one
// walk takes the whole tree. For the tests of the walkers.
subtree_plan walker_plan(SEXP dend);

int Rcpp_count_leaves(SEXP dend);
// The labels as the leaves hold them; the routine drops their encoding marks.
SEXP Rcpp_labels_dendrogram(SEXP dend, object_pool& pool);
// The labels as R holds them, for leaf_labels(): a character vector when every
// label is one string, else a list of the "label" values (NULL for none).
SEXP leaf_label_values(SEXP dend, object_pool& pool);
SEXP Rcpp_get_dend_heights(SEXP dend, bool include_leaves, bool include_inner_nodes,
                           object_pool& pool);
int Rcpp_k_per_height(SEXP dend, double cut_height, object_pool& pool);
std::vector<int> Rcpp_k_per_heights(SEXP dend, SEXP cut_heights, object_pool& pool);
growable<SEXP> Rcpp_cut_lower(SEXP dend, double cut_height, object_pool& pool);
SEXP subtree_list(const growable<SEXP>& subtrees, bool set_dendrogram_class);

// ---------------------------------------------------------------------------
// hclust objects: the converter and the answers read from the merge matrix.

// A merge matrix that check_merge() has accepted: n_merges rows, each entry an
// observation (-j) or an earlier row (i), every one merged exactly once.
struct merge_matrix {
  const int* left;
  const int* right;
  int n_merges;
  int n_leaves() const { return n_merges + 1; }
};

merge_matrix check_merge(SEXP merge);
// Whether `merge` is an integer merge matrix that check_merge() accepts.
bool is_merge_matrix(SEXP merge);

// The merge heights of an hclust, checked to be one number per merge, read as
// the walks read a node's height: an integer NA is R's double NA.
class merge_heights {
 public:
  merge_heights(SEXP height, const merge_matrix& m);
  double operator[](int k) const {
    if (real_ != nullptr) return real_[k];
    return integer_[k] == NA_INTEGER ? NA_REAL : integer_[k];
  }

 private:
  const double* real_ = nullptr;
  const int* integer_ = nullptr;
};

SEXP hclust_to_dendrogram(SEXP merge, SEXP height, SEXP labels, double hang,
                          bool double_leaves);
// The observation numbers of the leaves in tree order, into `order`.
void hclust_leaf_order(const merge_matrix& m, int* order);
// The very strings of `labels` in tree order; `plain`, unless nullptr, says
// whether all are strings without an encoding mark, and none is NA.
SEXP hclust_labels(const merge_matrix& m, SEXP labels, bool* plain);
SEXP hclust_heights(const merge_matrix& m, SEXP height, bool include_leaves,
                    bool include_inner_nodes);
SEXP hclust_count_clusters(const merge_matrix& m, SEXP height, SEXP cut_heights);

// ---------------------------------------------------------------------------
// Cluster membership and the drawn tree, one source each.

// The clusters of the leaves for a list of cuts; when `failed`, no cut gives
// `bad_k` clusters (out of 1..leaves when below and above are both 0, else the
// nearest counts that a cut gives on either side, 0 for none).
struct membership {
  SEXP clusters = R_NilValue;
  int leaves = 0;
  bool failed = false;
  int bad_k = 0, below = 0, above = 0;
};

// A tree is a list, or a leaf on its own (a tree of one leaf); anything else
// is an error.
inline void check_tree_root(SEXP dend) {
  if (!is_list(dend) && !is_leaf(dend)) {
    not_compatible("a dendrogram must be a list or a leaf");
  }
}

// For the walks that collect a result per leaf: once a walk has entered this
// many lists, whether the tree holds more leaves than R's integers count, read
// without walking a shared sub-tree twice. Lists that share sub-trees hold
// exponentially more leaves than they are (32 lists hold 2^31), and the walk
// would otherwise run for minutes before the count, or memory, ran out.
constexpr size_t lists_before_size_check = size_t(1) << 24;
void check_leaf_count(SEXP root);

membership leaf_clusters(SEXP dend, SEXP values, bool by_k, SEXP column_names,
                         bool tree_order, object_pool& pool);
SEXP cut_heights_for(SEXP dend, SEXP ks);
SEXP tree_segments(SEXP dend, bool triangle, bool center, bool horiz, bool leaf_ranges,
                   object_pool& pool);

}  // namespace quillfen

#endif
