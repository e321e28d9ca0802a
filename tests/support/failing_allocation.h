// Test support: replaces the global operator new and delete of a test program with versions
// that can make one chosen allocation fail, to drive a workload through every allocation
// failure it can meet:
//
//     for (unsigned n = 1;; ++n) {
//       zt::test::failAllocation(n);      // the n-th allocation from now on fails
//       workload();
//       const bool failed = zt::test::allocationFailed();
//       zt::test::failAllocation(0);      // allocations succeed again
//       ...check what the workload did...
//       if (!failed) break;               // a run that met no failure ends the loop
//     }
//
// A failing throwing allocation throws std::bad_alloc; a failing nothrow one answers null.
// Include this header in exactly one source file of a test program: it defines the
// replacement functions.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace zt::test {

namespace detail {
inline unsigned long failAt = 0;   // 0: no allocation fails
inline unsigned long counted = 0;  // allocations since failAllocation()
inline bool failed = false;

// True when this allocation is the one chosen to fail.
inline bool failThisAllocation() noexcept {
  if (failAt == 0 || failed) return false;
  if (++counted != failAt) return false;
  failed = true;
  return true;
}

inline void* allocate(std::size_t n) noexcept {
  if (failThisAllocation()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace detail

/// From now on the n-th allocation fails (one only); 0 lets every allocation succeed.
inline void failAllocation(unsigned long n) noexcept {
  detail::failAt = n;
  detail::counted = 0;
  detail::failed = false;
}

/// Whether the allocation chosen by failAllocation() has been made (and failed).
inline bool allocationFailed() noexcept { return detail::failed; }

}  // namespace zt::test

void* operator new(std::size_t n) {
  void* p = zt::test::detail::allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = zt::test::detail::allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return zt::test::detail::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return zt::test::detail::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
