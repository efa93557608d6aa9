// Plain memory for the walks: prefetching, and the growable arrays that
// stacks and collected results live in.
#ifndef QUILLFEN_BUFFERS_H
#define QUILLFEN_BUFFERS_H

#include <cstddef>  // for size_t
#include <cstdlib>  // for realloc, free
#include <new>      // for bad_alloc

namespace quillfen {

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

}  // namespace quillfen

#endif
