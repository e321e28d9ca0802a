#include "zt/vmem/page_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/frame/collectable.h"
#include "support/temp_dir.h"

namespace {

using zt::test::ErrorCapture;
using zt::test::readFileBytes;
using zt::test::TempDir;

// A buffered heap over a map of pages, recording every swap and able to fail them on demand.
class MapHeap : public ZtBufferedPageHeap {
 public:
  MapHeap(unsigned pageSize, unsigned nBuffers) : ZtBufferedPageHeap(pageSize, nBuffers) {}

  unsigned allocate() override { return ++last_; }
  bool swapIn(unsigned h, void* buf) override {
    ins.push_back(h);
    if (failIn) return false;
    const auto it = store.find(h);
    if (it == store.end()) std::memset(buf, 0, pageSize);
    else std::memcpy(buf, it->second.data(), pageSize);
    return true;
  }
  bool swapOut(unsigned h, void* buf) override {
    outs.push_back(h);
    if (failOut) return false;
    store[h].assign(static_cast<char*>(buf), static_cast<char*>(buf) + pageSize);
    return true;
  }

  // Locks h, fills its page with c, marks it dirty and unlocks it.
  void write(unsigned h, char c) {
    char* p = static_cast<char*>(lock(h));
    ASSERT_NE(p, nullptr);
    std::memset(p, c, pageSize);
    dirty(h);
    unlock(h);
  }
  // The first byte of h's page as a lock shows it; '\xff' when the lock fails.
  char read(unsigned h) {
    const char* p = static_cast<const char*>(lock(h));
    if (p == nullptr) return '\xff';
    const char c = p[0];
    unlock(h);
    return c;
  }

  std::map<unsigned, std::vector<char>> store;
  std::vector<unsigned> ins, outs;
  bool failIn = false, failOut = false;

 private:
  unsigned last_ = 0;
};

TEST(BufferedPageHeap, EvictsTheLeastRecentlyLockedAndWritesBackOnlyDirtyPages) {
  for (const bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty" : "clean");
    MapHeap heap(16, 2);
    for (unsigned h : {1u, 2u}) {
      char* p = static_cast<char*>(heap.lock(h));
      ASSERT_NE(p, nullptr);
      p[0] = static_cast<char>('a' + h);
      if (dirty) heap.dirty(h);
      heap.unlock(h);
    }
    EXPECT_EQ(heap.findHandle(1), 0);
    EXPECT_EQ(heap.findHandle(2), 1);
    EXPECT_EQ(heap.slotAge(0), 1u);  // locked one call before handle 2
    EXPECT_NE(heap.lock(3), nullptr);
    EXPECT_EQ(heap.findHandle(1), -1);  // the older page made room
    EXPECT_EQ(heap.findHandle(3), 0);
    EXPECT_EQ(heap.findHandle(2), 1);
    EXPECT_EQ(heap.outs, dirty ? std::vector<unsigned>{1} : std::vector<unsigned>{});
    EXPECT_EQ(heap.ins, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_FALSE(heap.slotDirty(0));  // the new page is clean
  }
}

TEST(BufferedPageHeap, LockedPagesStayAndAFullHeapAnswersNull) {
  MapHeap heap(16, 2);
  void* first = heap.lock(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(heap.lock(1), first);  // a second lock of a resident page: the same buffer
  heap.unlock(1);
  EXPECT_EQ(heap.slotLockCount(0), 1u);
  heap.write(2, 'x');
  heap.write(3, 'y');  // handle 2 is evicted although handle 1 was locked earlier
  EXPECT_EQ(heap.findHandle(1), 0);
  EXPECT_EQ(heap.outs, std::vector<unsigned>{2});

  ASSERT_NE(heap.lock(3), nullptr);
  heap.ins.clear();
  EXPECT_EQ(heap.lock(4), nullptr);  // both buffers locked
  EXPECT_TRUE(heap.ins.empty());
  EXPECT_EQ(heap.findHandle(4), -1);

  MapHeap none(16, 0);
  EXPECT_EQ(none.lock(1), nullptr);
}

TEST(BufferedPageHeap, StrayUnlocksDirtiesAndHandleZeroChangeNothing) {
  MapHeap heap(16, 2);
  EXPECT_EQ(heap.lock(0), nullptr);
  heap.unlock(0);
  heap.dirty(0);
  heap.unlock(7);  // not resident
  heap.dirty(7);
  heap.deallocate(0);
  heap.write(1, 'a');
  heap.unlock(1);  // one unlock too many must not leave the buffer locked for good
  EXPECT_EQ(heap.slotLockCount(0), 0u);
  heap.write(2, 'b');
  heap.write(3, 'c');
  EXPECT_EQ(heap.findHandle(1), -1);
  EXPECT_EQ(heap.read(1), 'a');
  EXPECT_EQ(heap.ins, (std::vector<unsigned>{1, 2, 3, 1}));
}

TEST(BufferedPageHeap, DeallocateDropsTheBufferWithoutWritingIt) {
  MapHeap heap(16, 2);
  heap.write(1, 'a');
  heap.deallocate(1);
  EXPECT_EQ(heap.findHandle(1), -1);
  EXPECT_EQ(heap.findUnusedSlot(), 0);
  heap.write(2, 'b');
  heap.write(3, 'c');
  heap.write(4, 'd');
  EXPECT_EQ(heap.outs, std::vector<unsigned>{2});  // never handle 1
}

TEST(BufferedPageHeap, AFailedSwapLosesNoPage) {
  MapHeap heap(16, 1);
  heap.write(1, 'a');
  heap.failOut = true;
  EXPECT_EQ(heap.lock(2), nullptr);  // the dirty page could not be written back
  EXPECT_EQ(heap.findHandle(1), 0);
  EXPECT_TRUE(heap.slotDirty(0));
  heap.failOut = false;
  EXPECT_EQ(heap.read(1), 'a');

  heap.failIn = true;
  EXPECT_EQ(heap.lock(2), nullptr);  // handle 1 went out, but 2 could not come in
  EXPECT_EQ(heap.findHandle(2), -1);
  EXPECT_EQ(heap.findUnusedSlot(), 0);
  heap.failIn = false;
  EXPECT_EQ(heap.read(1), 'a');
}

// ---------------------------------------------------------------------------------------------

// Writes c over h's page through a lock.
void fill(ZtVirtualPageHeap& heap, unsigned h, char c) {
  char* p = static_cast<char*>(heap.lock(h));
  ASSERT_NE(p, nullptr);
  std::memset(p, c, heap.pageSize);
  heap.dirty(h);
  heap.unlock(h);
}

// h's page as a string; empty when it cannot be locked.
std::string page(ZtVirtualPageHeap& heap, unsigned h) {
  const char* p = static_cast<const char*>(heap.lock(h));
  if (p == nullptr) return {};
  std::string s(p, heap.pageSize);
  heap.unlock(h);
  return s;
}

// A heap of a derived class may ask for a victim itself, also while some buffers are unused.
struct VictimHeap : ZtDiskPageHeap {
  using ZtDiskPageHeap::ZtDiskPageHeap;
  using ZtBufferedPageHeap::swapOutLRUSlot;
};

TEST(BufferedPageHeap, TheVictimIsTheOldestUnlockedBufferTiesToTheHigherIndex) {
  // The rule, read off the inspection calls: among the unlocked buffers (unused ones too),
  // the greatest age; on equal ages the higher index. Checked after random locks, unlocks
  // and deallocations that leave buffers unused now and then.
  for (unsigned buffers : {1u, 2u, 5u}) {
    SCOPED_TRACE(buffers);
    VictimHeap heap(nullptr, buffers, 8);
    std::mt19937 rng(buffers);
    std::vector<unsigned> handles;
    for (int i = 0; i < 12; ++i) handles.push_back(heap.allocate());
    for (int step = 0; step < 2000; ++step) {
      const std::size_t pick = rng() % handles.size();
      const unsigned h = handles[pick];
      switch (rng() % 6) {
        case 0:
        case 1:
        case 2:
          heap.lock(h);
          break;
        case 3:
        case 4:
          heap.unlock(h);
          break;
        default:  // its buffer becomes unused; the handle is given out again
          heap.deallocate(h);
          handles[pick] = heap.allocate();
          break;
      }
      int want = -1;
      for (unsigned i = 0; i < heap.nBuffers; ++i) {
        const int k = static_cast<int>(i);
        if (heap.slotLockCount(k) == 0 && (want < 0 || heap.slotAge(k) >= heap.slotAge(want))) want = k;
      }
      ASSERT_EQ(heap.swapOutLRUSlot(), want) << step;
    }
  }
}

TEST(DiskPageHeap, HandlesAreReusedLowestFirstAndTheTablesGrowBy128) {
  EXPECT_EQ(ZtDiskPageHeap::_initialHandles, 128);
  ZtDiskPageHeap heap(nullptr, 4, 64);
  EXPECT_EQ(heap.handleCount(), 128u);
  EXPECT_EQ(heap.allocatedPages().length(), 128u);
  for (unsigned h = 1; h <= 128; ++h) ASSERT_EQ(heap.allocate(), h);
  EXPECT_EQ(heap.allocate(), 129u);
  EXPECT_EQ(heap.handleCount(), 256u);

  // One buffer: writing a page pushes the previous one out to disk.
  ZtDiskPageHeap one(nullptr, 1, 16);
  for (unsigned h = 1; h <= 7; ++h) ASSERT_EQ(one.allocate(), h);
  fill(one, 5, 'e');
  fill(one, 6, 'f');  // 5 goes out to disk page 0
  fill(one, 7, 'g');  // 6 to page 1
  ASSERT_EQ(one.handleState(5), 2u);
  EXPECT_EQ(one.pageOfHandle(5), 0u);
  one.deallocate(5);
  EXPECT_EQ(one.handleState(5), 0u);
  EXPECT_FALSE(one.handleValid(5));
  EXPECT_FALSE(one.allocatedPages().testBit(0));
  EXPECT_EQ(one.allocate(), 5u);
  EXPECT_EQ(one.handleState(5), 1u);  // no disk page until written out
  EXPECT_EQ(page(one, 5), std::string(16, '\0'));  // nothing of the old page shows
  EXPECT_EQ(one.pageOfHandle(7), 0u);  // 7 went out to make room: the freed page, lowest first
  EXPECT_EQ(page(one, 6), std::string(16, 'f'));
  EXPECT_EQ(page(one, 7), std::string(16, 'g'));
}

TEST(DiskPageHeap, HandleValidity) {
  ZtDiskPageHeap heap(nullptr, 2, 32);
  const unsigned h = heap.allocate();
  struct Case {
    unsigned h;
    bool valid;
  } cases[] = {{0, true}, {h, true}, {2, false}, {128, false}, {129, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) EXPECT_EQ(heap.handleValid(c.h), c.valid) << c.h;
}

TEST(DiskPageHeap, PagesSurviveEvictionAtTheirFileOffsets) {
  TempDir dir;
  const std::string name = dir.path("pages.bin");
  ZtDiskPageHeap heap(name.c_str(), 2, 64);
  ASSERT_NE(heap.file(), nullptr);
  std::vector<unsigned> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(heap.allocate());
  heap.deallocate(handles[3]);  // a free handle in the middle
  for (int i = 0; i < 10; ++i) {
    if (i != 3) fill(heap, handles[i], static_cast<char>('A' + i));
  }

  std::fflush(heap.file());
  const std::string bytes = readFileBytes(name);
  for (int i = 0; i < 10; ++i) {
    if (i == 3) continue;
    const unsigned h = handles[i];
    if (heap.findHandle(h) >= 0) continue;  // still in a buffer, not yet written
    SCOPED_TRACE(i);
    ASSERT_EQ(heap.handleState(h), 2u);
    EXPECT_EQ(heap.offsetOfHandle(h), static_cast<long>(heap.pageOfHandle(h)) * 64);
    ASSERT_GE(bytes.size(), static_cast<std::size_t>(heap.offsetOfHandle(h) + 64));
    EXPECT_EQ(bytes.substr(heap.offsetOfHandle(h), 64), std::string(64, static_cast<char>('A' + i)));
  }
  for (int i = 9; i >= 0; --i) {
    if (i == 3) continue;
    EXPECT_EQ(page(heap, handles[i]), std::string(64, static_cast<char>('A' + i))) << i;
  }
}

TEST(DiskPageHeap, PageFileHoldsPagesAtPageTimesPageSize) {
  TempDir dir;
  const std::string name = dir.path("layout.bin");
  ZtDiskPageHeap heap(name.c_str(), 1, 16);
  const unsigned a = heap.allocate(), b = heap.allocate();
  fill(heap, a, '\xaa');
  fill(heap, b, '\xbb');
  page(heap, a);
  std::fflush(heap.file());
  EXPECT_EQ(zt::test::hex(readFileBytes(name)),
            "aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa "
            "bb bb bb bb bb bb bb bb bb bb bb bb bb bb bb bb");
}

TEST(DiskPageHeap, ANewPageReadsAsZerosWithoutTouchingTheFile) {
  TempDir dir;
  const std::string name = dir.path("fresh.bin");
  ZtDiskPageHeap heap(name.c_str(), 1, 32);
  const unsigned a = heap.allocate(), b = heap.allocate();
  EXPECT_EQ(page(heap, a), std::string(32, '\0'));
  std::fflush(heap.file());
  EXPECT_EQ(readFileBytes(name).size(), 0u);  // a clean page is never written
  fill(heap, a, 'z');
  EXPECT_EQ(page(heap, b), std::string(32, '\0'));  // the buffer held 'z' bytes before
  EXPECT_EQ(page(heap, a), std::string(32, 'z'));
}

TEST(DiskPageHeap, DiskPageMapGrowsBy128) {
  ZtDiskPageHeap heap(nullptr, 1, 8);
  for (unsigned i = 0; i < 130; ++i) fill(heap, heap.allocate(), static_cast<char>(i));
  EXPECT_EQ(heap.allocatedPages().length(), 256u);
  EXPECT_EQ(sum(heap.allocatedPages()), 129u);  // the last page is still in its buffer
  for (unsigned h = 1; h <= 130; ++h) ASSERT_EQ(page(heap, h), std::string(8, static_cast<char>(h - 1)));
}

TEST(DiskPageHeap, FreeAndUnknownHandlesAreRefused) {
  ZtDiskPageHeap heap(nullptr, 2, 16);
  const unsigned a = heap.allocate(), b = heap.allocate();
  fill(heap, a, 'a');
  fill(heap, b, 'b');
  fill(heap, heap.allocate(), 'c');  // a goes to disk page 0
  heap.deallocate(a);
  heap.deallocate(a);       // twice: nothing more is freed
  heap.deallocate(1000);    // beyond the tables
  EXPECT_EQ(heap.lock(a), nullptr);  // a free handle has no page to show
  EXPECT_EQ(heap.lock(1000), nullptr);
  char buf[16];
  EXPECT_FALSE(heap.swapIn(a, buf));
  EXPECT_FALSE(heap.swapOut(1000, buf));
  EXPECT_FALSE(heap.allocateDiskPage(a));
  EXPECT_EQ(page(heap, b), std::string(16, 'b'));
  EXPECT_FALSE(heap.resize(1));  // would drop handles in use
  EXPECT_EQ(heap.handleCount(), 128u);
  EXPECT_TRUE(heap.resize(300));
  EXPECT_EQ(heap.handleCount(), 300u);
}

TEST(DiskPageHeap, AFileThatCannotBeOpenedIsReportedAndNoPageIsLost) {
  TempDir dir;
  const std::string name = dir.path("missing/dir/pages.bin");
  ErrorCapture errors;
  ZtDiskPageHeap heap(name.c_str(), 1, 16);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, CORE_OPERR);
  EXPECT_EQ(errors.last().classID, ZT_ID_DISK_PAGE_HEAP);  // the heap names itself, as every raiser does
  EXPECT_EQ(errors.last().text, ("[OPERR] Could not open file " + name).substr(0, 79));
  EXPECT_EQ(heap.file(), nullptr);
  const unsigned a = heap.allocate(), b = heap.allocate();
  fill(heap, a, 'a');
  EXPECT_EQ(heap.lock(b), nullptr);  // a cannot go out to make room
  EXPECT_EQ(page(heap, a), std::string(16, 'a'));
}

TEST(DiskPageHeap, ATruncatedPageFileFailsTheLockInsteadOfShowingOtherBytes) {
  ZtDiskPageHeap heap(nullptr, 1, 16);
  const unsigned a = heap.allocate(), b = heap.allocate();
  fill(heap, a, 'a');
  fill(heap, b, 'b');                        // a goes to disk page 0
  EXPECT_EQ(page(heap, a), std::string(16, 'a'));  // b goes to disk page 1; a is clean
  std::fflush(heap.file());
  ASSERT_EQ(::ftruncate(::fileno(heap.file()), 20), 0);  // b's page is cut short
  EXPECT_EQ(heap.lock(b), nullptr);
  EXPECT_EQ(heap.findHandle(b), -1);
  EXPECT_EQ(page(heap, a), std::string(16, 'a'));  // whole on disk
}

// Many handles through few buffers, against a model of every page.
TEST(DiskPageHeap, RandomUseUnderMemoryPressureKeepsEveryPage) {
  std::mt19937 rng(20240611);
  ZtDiskPageHeap heap(nullptr, 3, 24);
  std::map<unsigned, std::string> model;  // live handle -> its bytes
  std::vector<unsigned> live;
  for (int step = 0; step < 6000; ++step) {
    const unsigned op = rng() % 10;
    if (live.empty() || op == 0) {
      const unsigned h = heap.allocate();
      ASSERT_NE(h, 0u);
      ASSERT_EQ(model.count(h), 0u);
      model[h] = std::string(24, '\0');
      live.push_back(h);
    } else if (op == 1 && live.size() > 1) {
      const std::size_t i = rng() % live.size();
      heap.deallocate(live[i]);
      model.erase(live[i]);
      live.erase(live.begin() + static_cast<long>(i));
    } else {
      const unsigned h = live[rng() % live.size()];
      char* p = static_cast<char*>(heap.lock(h));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(std::string(p, 24), model[h]) << "step " << step << " handle " << h;
      if (op < 6) {
        const unsigned at = rng() % 24;
        p[at] = static_cast<char>(rng());
        model[h][at] = p[at];
        heap.dirty(h);
      }
      heap.unlock(h);
    }
  }
  for (unsigned h : live) ASSERT_EQ(page(heap, h), model[h]);
}

}  // namespace
