// The counted pointer vector under the hash table's bucket array (ZtSlistCollectablesPGVector)
// and the ordered vector's storage (ZtCollectablePGVector): an element count and a heap array
// of that many pointers. The vector owns the array, never what the pointers point to.
//
//     ZtCollectablePGVector v(4, nullptr);   // four nil elements
//     v[2] = item;
//     v.reshape(68);                         // keeps v[0..3], the new elements are nil
//
// The array lives in malloc'd memory and grows with realloc, so a vector that grows step by
// step is extended in place wherever the allocator can do so instead of being copied element
// by element each time.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace zt::detail {

template <class T>
class PointerVector {
 public:
  /// `n` elements, each set to `initial`.
  explicit PointerVector(unsigned n = 0, T* initial = nullptr) : count_(n), array_(allocate(n)) {
    for (unsigned i = 0; i < n; ++i) array_[i] = initial;
  }

  PointerVector(const PointerVector& other) : count_(other.count_), array_(allocate(other.count_)) {
    if (count_ != 0) std::memcpy(array_, other.array_, count_ * sizeof(T*));
  }

  /// Assignment to itself does nothing; otherwise the old array goes and count and contents
  /// are copied.
  PointerVector& operator=(const PointerVector& other) {
    if (this != &other) {
      T** fresh = allocate(other.count_);
      if (other.count_ != 0) std::memcpy(fresh, other.array_, other.count_ * sizeof(T*));
      std::free(array_);
      array_ = fresh;
      count_ = other.count_;
    }
    return *this;
  }

  ~PointerVector() { std::free(array_); }

  /// Changes the element count to `n`, keeping the first min(count, n) elements. Elements
  /// beyond the old count are set to nil.
  void reshape(unsigned n) {
    if (n == count_) return;
    if (n == 0) {
      std::free(array_);
      array_ = nullptr;
    } else {
      void* grown = std::realloc(array_, n * sizeof(T*));
      if (grown == nullptr) throw std::bad_alloc();
      array_ = static_cast<T**>(grown);
      for (unsigned i = count_; i < n; ++i) array_[i] = nullptr;
    }
    count_ = n;
  }

  /// Exchanges the arrays and counts of two vectors.
  void swap(PointerVector& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(array_, other.array_);
  }

  /// Number of elements.
  unsigned length() const noexcept { return count_; }

  /// Element `i`; `i` must be below length().
  T*& operator[](unsigned i) noexcept { return array_[i]; }
  T* operator[](unsigned i) const noexcept { return array_[i]; }

  /// The first element's address (null for an empty vector).
  T** data() noexcept { return array_; }
  T* const* data() const noexcept { return array_; }

 private:
  static T** allocate(unsigned n) {
    if (n == 0) return nullptr;
    void* p = std::malloc(n * sizeof(T*));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T**>(p);
  }

  unsigned count_;
  T** array_;
};

}  // namespace zt::detail
