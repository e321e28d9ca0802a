// A disk page heap driven through every allocation failure its making and its use can meet:
// the n-th allocation fails for n = 1, 2, ... until a run meets none. Each run must end
// without a crash or a leak, report the failure as MAIN_NOMEM, and never hand back a page
// holding other bytes than were written to it.
#include <gtest/gtest.h>

#include <cstring>

#include "support/error_capture.h"
#include "support/failing_allocation.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/vmem/page_heap.h"

namespace {

constexpr unsigned kPageSize = 32;
constexpr unsigned kHandles = 200;  // more than the first handle table and page map hold

struct Outcome {
  unsigned written = 0;     // pages whose bytes were set
  unsigned wrongBytes = 0;  // pages read back holding other bytes
};

unsigned char tag(unsigned h) { return static_cast<unsigned char>(h * 7 + 1); }

// Every page is written once through three buffers (so most go out to the file and the page
// map grows), then each is read back.
Outcome workload() {
  Outcome out;
  ZtDiskPageHeap heap(nullptr, 3, kPageSize);
  unsigned handles[kHandles] = {};
  bool written[kHandles] = {};
  for (unsigned i = 0; i < kHandles; ++i) handles[i] = heap.allocate();
  for (unsigned i = 0; i < kHandles; ++i) {
    auto* p = static_cast<unsigned char*>(heap.lock(handles[i]));
    if (p == nullptr) continue;
    std::memset(p, tag(handles[i]), kPageSize);
    heap.dirty(handles[i]);
    heap.unlock(handles[i]);
    written[i] = true;
    ++out.written;
  }
  for (unsigned i = 0; i < kHandles; ++i) {
    const auto* p = static_cast<const unsigned char*>(heap.lock(handles[i]));
    if (p == nullptr || !written[i]) continue;
    for (unsigned k = 0; k < kPageSize; ++k) {
      if (p[k] != tag(handles[i])) {
        ++out.wrongBytes;
        break;
      }
    }
    heap.unlock(handles[i]);
  }
  for (unsigned i = 0; i < kHandles; ++i) heap.deallocate(handles[i]);
  return out;
}

TEST(DiskPageHeapNoMemory, EveryAllocationFailureIsReportedAndLosesNoWrittenPage) {
  unsigned failures = 0;
  for (unsigned long n = 1;; ++n) {
    zt::test::ErrorCapture errors;
    zt::test::failAllocation(n);
    const Outcome out = workload();
    const bool failed = zt::test::allocationFailed();
    zt::test::failAllocation(0);

    SCOPED_TRACE(n);
    EXPECT_EQ(out.wrongBytes, 0u);
    if (!failed) {
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_EQ(out.written, kHandles);
      break;
    }
    ++failures;
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, MAIN_NOMEM);
    const auto id = errors.last().classID;
    EXPECT_TRUE(id == ZT_ID_DISK_PAGE_HEAP || id == ZT_ID_BITVEC) << id;
  }
  // The tables, the buffers, the page map and their growth: each is one allocation at least.
  EXPECT_GE(failures, 10u);
}

}  // namespace
