// ZtFile's constructor when memory runs out: the N-th allocation it makes fails, for N = 1,
// 2, ... until one run meets no failure. Each failure is reported as the library's
// out-of-memory error, the object answers as a file that could not be opened, and nothing
// leaks. This program replaces the global allocation functions to count them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "support/error_capture.h"
#include "support/temp_dir.h"
#include "zt/stream/file.h"

namespace {
long failAt = 0;  // the allocation to fail, counted from 1; 0 fails none
long seen = 0;

void* allocate(std::size_t n) {
  if (failAt != 0 && ++seen == failAt) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(FileAllocation, EveryFailedAllocationIsReportedAndLeavesNoFile) {
  zt::test::TempDir dir;
  const std::string path = dir.path("data.bin");
  bool metNoFailure = false;
  for (long n = 1; n < 50 && !metNoFailure; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    zt::test::ErrorCapture errors;
    errors.clear();
    seen = 0;
    failAt = n;
    ZtFile f(path.c_str());
    const bool failed = seen >= n;
    failAt = 0;
    if (!failed) {
      metNoFailure = true;
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_EQ(f.Write(1), 1);
      break;
    }
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, MAIN_NOMEM);
    EXPECT_EQ(f.Write(1), 0);
    EXPECT_NE(f.Error(), 0);
    EXPECT_EQ(f.CurOffset(), -1);
  }
  EXPECT_TRUE(metNoFailure);
}

}  // namespace
