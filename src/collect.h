// Collecting a walk's doubles or strings straight into the R vector of its
// result, and the windows of that vector that walkers fill ahead of it.
#ifndef QUILLFEN_COLLECT_H
#define QUILLFEN_COLLECT_H

#include <type_traits>  // for conditional
#include <utility>      // for move
#include <vector>

#include "buffers.h"
#include "r_calls.h"

namespace quillfen {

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
      owner->store(start + size++, x);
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
    if (type == REALSXP) real_ = REAL(vector_);
  }
  collected_vector(const collected_vector&) = delete;
  collected_vector& operator=(const collected_vector&) = delete;

  void push_back(item x) {
    if (size_ < limit_) {
      store(size_++, x);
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
  // Sets item `i` of the vector, in a window or not. A double vector's data
  // is found once: REAL() is a call into R, and the heights store an item at
  // every node.
  void store(size_t i, item x) { store_item(i, x); }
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
        store(size_ + i, stored(w.start + i));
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
  void store_item(size_t i, double x) { real_[i] = x; }
  void store_item(size_t i, SEXP x) {
    SET_STRING_ELT(vector_, static_cast<R_xlen_t>(i), x);
  }
  void push_past_limit(item x) {
    if (size_ < capacity_) {
      look_ahead();
      if (size_ == limit_) move_windows_ahead();
      store(size_++, x);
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
  double* real_ = nullptr;  // a double vector's data
  size_t capacity_ = 0, size_ = 0;
  size_t limit_ = 0;  // items up to here go into the vector without a look
  growable<item> spill_;
  std::vector<result_window<type>>* windows_ = nullptr;
  size_t ahead_ = 0;  // no window before it, not yet taken, holds items
  static constexpr size_t min_held = 4096;
  size_t held_ = 0, held_limit_ = 0;  // strings the windows hold back
};

}  // namespace quillfen

#endif
