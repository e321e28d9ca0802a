#include "zt/vmem/virtual_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "zt/frame/collectable.h"

namespace {

using zt::test::ErrorCapture;

// A representation of 4-byte elements that records the element moves asked of it.
struct CountingRef : ZtVirtualArrayRef<std::int32_t> {
  using ZtVirtualArrayRef::ZtVirtualArrayRef;
  struct Copy {
    long d, b, k;
    bool operator==(const Copy&) const = default;
  };
  void copyRange(long d, ZtVirtualRef& src, long b, long k) override {
    copies.push_back({d, b, k});
    ZtVirtualArrayRef::copyRange(d, src, b, k);
  }
  std::vector<Copy> copies;
};

struct Location {
  unsigned page, offset;
  bool operator==(const Location&) const = default;
};

Location where(const ZtVirtualRef& r, long i) {
  Location l{~0u, ~0u};
  EXPECT_TRUE(r.findLocation(i, l.page, l.offset)) << i;
  return l;
}

std::vector<std::int32_t> contents(CountingRef& r) {
  std::vector<std::int32_t> v;
  for (long i = 0; i < r.length(); ++i) v.push_back(r.val(i));
  return v;
}

template <class T>
std::vector<T> contents(const ZtVirtualArray<T>& a) {
  std::vector<T> v;
  for (long i = 0; i < a.length(); ++i) v.push_back(a.val(i));
  return v;
}

TEST(VirtualRef, MapsIndicesToPagesAndGrowsAtEitherEndWithoutMoving) {
  ZtDiskPageHeap heap(nullptr, 4, 512);
  CountingRef r(300, &heap);
  EXPECT_EQ(r.perPage, 128u);
  EXPECT_EQ(r.pageCount(), 3u);
  EXPECT_EQ(r.references(), 1u);
  EXPECT_EQ(where(r, 299), (Location{2, 43}));
  for (long i = 0; i < 300; ++i) r.set(i, static_cast<std::int32_t>(i));

  r.slide(0, 10);  // ten in front: one page more, element 0 just below the old one
  EXPECT_EQ(r.pageCount(), 4u);
  EXPECT_EQ(r.leftOffset, 118);
  EXPECT_EQ(r.length(), 310);
  EXPECT_EQ(where(r, 0), (Location{0, 118}));
  EXPECT_EQ(r.val(10), 0);

  r.slide(10, -10);  // and gone again
  EXPECT_EQ(r.leftOffset, 128);
  EXPECT_EQ(r.length(), 300);
  EXPECT_EQ(r.val(0), 0);
  EXPECT_EQ(r.val(299), 299);

  r.slide(0, -5);  // at the front a removal takes the first elements, also without moving
  EXPECT_EQ(r.leftOffset, 133);
  EXPECT_EQ(r.length(), 295);
  EXPECT_EQ(r.val(0), 5);
  r.slide(0, 5);
  EXPECT_EQ(r.leftOffset, 128);
  EXPECT_EQ(r.pageCount(), 4u);
  for (long i = 0; i < 5; ++i) r.set(i, static_cast<std::int32_t>(i));

  r.reshape(1000);  // at the end: pages until 128 + 1000 positions fit
  EXPECT_EQ(r.pageCount(), 9u);
  EXPECT_EQ(r.val(299), 299);
  r.reshape(250);
  EXPECT_EQ(r.pageCount(), 9u);  // pages stay until the representation goes
  EXPECT_TRUE(r.copies.empty());

  CountingRef fresh(300, &heap);
  fresh.reshape(1000);
  EXPECT_EQ(fresh.pageCount(), 8u);
}

TEST(VirtualRef, ChangesInTheMiddleMoveOnlyTheTail) {
  ZtDiskPageHeap heap(nullptr, 2, 64);  // 16 elements to a page
  CountingRef r(40, &heap);
  std::vector<std::int32_t> want(40);
  for (long i = 0; i < 40; ++i) r.set(i, want[i] = static_cast<std::int32_t>(100 + i));

  r.slide(25, 5);  // a gap of five at 25
  EXPECT_EQ(r.copies, (std::vector<CountingRef::Copy>{{30, 25, 15}}));
  EXPECT_EQ(r.length(), 45);
  for (long i = 25; i < 30; ++i) r.set(i, -1);
  want.insert(want.begin() + 25, 5, -1);
  EXPECT_EQ(contents(r), want);

  r.copies.clear();
  r.slide(20, -12);  // the twelve before 20 go
  EXPECT_EQ(r.copies, (std::vector<CountingRef::Copy>{{8, 20, 25}}));
  want.erase(want.begin() + 8, want.begin() + 20);
  EXPECT_EQ(contents(r), want);
}

TEST(VirtualRef, InsertionsInTheMiddleTakeNoPageWhileTheLastHasRoom) {
  // Insert/remove pairs in the middle keep the length at 10: the pages held stay bounded by
  // the length, however many pairs there are.
  ZtDiskPageHeap heap(nullptr, 2, 64);  // 16 elements to a page
  ZtVirtualArray<std::int32_t> a(10, &heap);
  for (long i = 0; i < 10; ++i) a.set(i, static_cast<std::int32_t>(i));
  for (int n = 0; n < 20000; ++n) {
    a.slide(5, 1);
    a.set(5, -n);
    a.slide(7, -1);  // the element that was at 5 goes
  }
  EXPECT_EQ(a.length(), 10);
  EXPECT_EQ(a.rep().pageCount(), 1u);
  EXPECT_EQ(a.val(4), 4);
  EXPECT_EQ(a.val(5), -19999);
  EXPECT_EQ(a.val(6), 6);
  EXPECT_EQ(a.val(9), 9);

  a.slide(3, 7);  // 17 elements need a second page, and only one
  EXPECT_EQ(a.rep().pageCount(), 2u);
  EXPECT_EQ(a.val(16), 9);
}

TEST(VirtualRef, SetSliceReplacesFromAnotherArrayOrItself) {
  // Replacing m elements at a by k elements from b, where the source is the array itself:
  // the copy must see the elements as they were before the change.
  struct Case {
    long a, m, b, k;
  } cases[] = {
      {0, 5, 2, 3},    // shrinking, source overlapping the replaced part
      {10, 2, 5, 12},  // growing, source straddling the end of the replaced part
      {3, 0, 20, 15},  // growing, source wholly after the gap
      {30, 4, 0, 9},   // growing, source wholly before
      {0, 0, 0, 40},   // doubling in front
      {40, 0, 0, 40},  // doubling at the end
      {5, 30, 7, 30},  // same length, overlapping
      {0, 40, 39, 1},  // down to one element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.a << " m=" << c.m << " b=" << c.b << " k=" << c.k);
    ZtDiskPageHeap heap(nullptr, 3, 64);
    CountingRef r(40, &heap);
    std::vector<std::int32_t> want(40);
    for (long i = 0; i < 40; ++i) r.set(i, want[i] = static_cast<std::int32_t>(i));
    const std::vector<std::int32_t> source(want.begin() + c.b, want.begin() + c.b + c.k);
    want.erase(want.begin() + c.a, want.begin() + c.a + c.m);
    want.insert(want.begin() + c.a, source.begin(), source.end());

    r.setSlice(c.a, c.m, r, c.b, c.k);
    EXPECT_EQ(contents(r), want);

    CountingRef other(40, &heap);
    for (long i = 0; i < 40; ++i) other.set(i, static_cast<std::int32_t>(i));
    CountingRef target(40, &heap);
    for (long i = 0; i < 40; ++i) target.set(i, static_cast<std::int32_t>(i));
    target.setSlice(c.a, c.m, other, c.b, c.k);
    EXPECT_EQ(contents(target), want);
  }
}

TEST(VirtualRef, OutOfRangeIndicesAndCountsAreReportedAndChangeNothing) {
  ZtDiskPageHeap heap(nullptr, 2, 512);
  CountingRef r(300, &heap);
  ErrorCapture errors;
  unsigned page = 7, offset = 7;
  EXPECT_FALSE(r.findLocation(300, page, offset));
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_LONGINDEX);
  EXPECT_EQ(errors.last().severity, sevFatal);
  EXPECT_EQ(errors.last().classID, ZT_ID_VIRTUAL_REF);
  EXPECT_EQ(errors.last().text, "[LONGINDEX] Long index (300) out of range [0->299]");
  EXPECT_EQ(page, 7u);

  struct Case {
    const char* what;
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {"index -1", [&] { r.val(-1); }, "[LONGINDEX] Long index (-1) out of range [0->299]"},
      {"slide past the end", [&] { r.slide(301, 1); }, "[LONGINDEX] Long index (301) out of range [0->300]"},
      {"remove before the front", [&] { r.slide(5, -6); }, "[LONGINDEX] Long index (-1) out of range [0->300]"},
      {"remove more than the front holds", [&] { r.slide(0, -301); },
       "[LONGINDEX] Long index (301) out of range [0->300]"},
      {"negative length", [&] { r.reshape(-2); }, "[LONGINDEX] Long index (-2) out of range [0->300]"},
      {"beyond 2^31 - 1", [&] { r.reshape(2147483648L); },
       "[LONGINDEX] Long index (2147483348) out of range [0->2147483347]"},
      {"slice past the end", [&] { r.setSlice(290, 20, r, 0, 1); },
       "[LONGINDEX] Long index (20) out of range [0->10]"},
      {"source past its end", [&] { r.setSlice(0, 0, r, 299, 2); },
       "[LONGINDEX] Long index (2) out of range [0->1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    c.call();
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, MAIN_LONGINDEX);
    EXPECT_EQ(errors.last().text, c.text);
    EXPECT_EQ(r.length(), 300);
    EXPECT_EQ(r.pageCount(), 3u);
    EXPECT_EQ(r.leftOffset, 0);
    EXPECT_TRUE(r.copies.empty());
  }
}

TEST(VirtualRef, AnElementLargerThanAPageIsReportedAndHoldsNothing) {
  ZtDiskPageHeap heap(nullptr, 2, 16);
  ErrorCapture errors;
  struct Big {
    char bytes[17];
  };
  ZtVirtualArray<Big> a(10, &heap);
  ASSERT_TRUE(errors.has(MAIN_GENERIC));
  EXPECT_EQ(errors.last().classID, ZT_ID_VIRTUAL_REF);
  EXPECT_EQ(a.length(), 0);
  EXPECT_EQ(a.rep().perPage, 0u);
  errors.clear();
  a.reshape(5);
  EXPECT_TRUE(errors.has(MAIN_GENERIC));
  EXPECT_EQ(a.length(), 0);
}

TEST(VirtualRef, PagesGoBackToTheHeap) {
  ZtDiskPageHeap heap(nullptr, 2, 64);
  {
    ZtVirtualArray<std::int32_t> a(100, &heap);  // 7 pages
    a.slide(0, 20);                              // 2 more in front
    EXPECT_EQ(heap.allocate(), 10u);
    heap.deallocate(10);
  }
  EXPECT_EQ(heap.allocate(), 1u);
  EXPECT_EQ(heap.allocate(), 2u);
}

TEST(VirtualArray, PagesThatCannotBeLockedAreReported) {
  ZtDiskPageHeap heap(nullptr, 0, 64);  // no buffers at all
  ErrorCapture errors;
  ZtVirtualArray<std::int32_t> a(10, &heap);
  EXPECT_TRUE(errors.has(CORE_LOCK));
  errors.clear();
  a[3] = 5;
  EXPECT_EQ(a.val(3), 0);
  ASSERT_EQ(errors.count(), 2u);
  EXPECT_EQ(errors.last().code, CORE_LOCK);
  EXPECT_EQ(errors.last().classID, ZT_ID_VIRTUAL_REF);
}

TEST(VirtualArray, CopiesSharePagesUntilOneChanges) {
  ZtDiskPageHeap heap(nullptr, 4, 64);
  ZtVirtualArray<std::int32_t> a(50, &heap);
  for (long i = 0; i < 50; ++i) a[i] = static_cast<std::int32_t>(i * i);
  ZtVirtualArray<std::int32_t> b = a;
  EXPECT_EQ(&a.rep(), &b.rep());
  EXPECT_EQ(a.rep().references(), 2u);
  b[7] = -7;
  EXPECT_NE(&a.rep(), &b.rep());
  EXPECT_EQ(a.rep().references(), 1u);
  EXPECT_EQ(a.val(7), 49);
  EXPECT_EQ(b.val(7), -7);
  EXPECT_EQ(b.val(49), 49 * 49);

  ZtVirtualArray<std::int32_t> c(0, &heap);
  c = a;
  c.slide(0, 3);  // a shared array changed in shape also gets its own pages
  EXPECT_EQ(a.length(), 50);
  EXPECT_EQ(c.length(), 53);
  EXPECT_EQ(c.val(3), 0);
  EXPECT_EQ(c.val(4), 1);
  const ZtVirtualArray<std::int32_t> part = a.slice(45, 5);
  EXPECT_EQ(contents(part), (std::vector<std::int32_t>{2025, 2116, 2209, 2304, 2401}));
}

// Random resizing, shifting and slicing of arrays spanning many pages, checked against
// std::vector, on heaps with one buffer and with a few.
TEST(VirtualArray, RandomShiftsAndResizesMatchAVector) {
  for (const unsigned buffers : {1u, 3u}) {
    SCOPED_TRACE(buffers);
    std::mt19937 rng(buffers * 7919);
    ZtDiskPageHeap heap(nullptr, buffers, 64);  // 16 elements to a page
    ZtVirtualArray<std::int32_t> a(100, &heap);
    std::vector<std::int32_t> want(100);
    std::int32_t next = 1;
    auto pick = [&](long upTo) { return upTo <= 0 ? 0L : static_cast<long>(rng() % (upTo + 1)); };
    for (int step = 0; step < 1500; ++step) {
      const long n = static_cast<long>(want.size());
      switch (rng() % 7) {
        case 0: {  // set some elements
          for (int j = 0; j < 5 && n > 0; ++j) {
            const long i = pick(n - 1);
            a[i] = next;
            want[i] = next++;
          }
          break;
        }
        case 1: {  // insert a gap anywhere, ends included
          const long at = pick(n), count = 1 + pick(40);
          a.slide(at, count);
          want.insert(want.begin() + at, count, 0);
          break;
        }
        case 2: {  // remove a run ending anywhere
          const long at = pick(n), count = pick(std::min(at, 40L));
          a.slide(at, -count);
          want.erase(want.begin() + (at - count), want.begin() + at);
          break;
        }
        case 3: {  // resize at the end
          const long to = pick(std::min(n + 60, 600L));
          a.reshape(to);
          want.resize(to);
          break;
        }
        case 4: {  // replace a run by a run of itself
          const long at = pick(n), m = pick(n - at), b = pick(n), k = pick(std::min(n - b, 50L));
          a.setSlice(at, m, a, b, k);
          const std::vector<std::int32_t> src(want.begin() + b, want.begin() + b + k);
          want.erase(want.begin() + at, want.begin() + at + m);
          want.insert(want.begin() + at, src.begin(), src.end());
          break;
        }
        case 5: {  // replace a run by a slice of a copy, then change the copy
          ZtVirtualArray<std::int32_t> copy = a;
          const long b = pick(n), k = pick(n - b), at = pick(n);
          const ZtVirtualArray<std::int32_t> part = copy.slice(b, k);
          a.setSlice(at, 0, part, 0, k);
          if (n > 0) copy[0] = -1;
          const std::vector<std::int32_t> src(want.begin() + b, want.begin() + b + k);
          want.insert(want.begin() + at, src.begin(), src.end());
          break;
        }
        default: {  // check a few elements
          for (int j = 0; j < 5 && n > 0; ++j) {
            const long i = pick(n - 1);
            ASSERT_EQ(a.val(i), want[i]) << "step " << step << " index " << i;
          }
        }
      }
      ASSERT_EQ(a.length(), static_cast<long>(want.size())) << "step " << step;
      if (step % 100 == 99) {
        ASSERT_EQ(contents(a), want) << "step " << step;
      }
    }
    ASSERT_EQ(contents(a), want);
  }
}

}  // namespace

namespace {

TEST(VirtualArray, RangeReadsAndWritesCrossPagesAndRefuseRangesOutside) {
  // 12-byte pages hold three elements (no power of two) and 16-byte pages four; a front
  // insertion makes the ranges start inside a page.
  for (unsigned pageSize : {12u, 16u}) {
    SCOPED_TRACE(pageSize);
    ZtDiskPageHeap heap(nullptr, 2, pageSize);
    ZtVirtualArray<std::int32_t> a(20, &heap);
    a.slide(0, 1);
    std::vector<std::int32_t> want(21);
    for (long i = 0; i < 21; ++i) want[i] = static_cast<std::int32_t>(i * 3 + 1);
    ASSERT_TRUE(a.write(0, 21, want.data()));
    EXPECT_EQ(contents(a), want);

    const ZtVirtualArray<std::int32_t> shared = a;
    const std::int32_t patch[] = {-1, -2, -3, -4, -5};
    ASSERT_TRUE(a.write(5, 5, patch));
    std::vector<std::int32_t> patched = want;
    std::copy(std::begin(patch), std::end(patch), patched.begin() + 5);
    EXPECT_EQ(contents(a), patched);
    EXPECT_EQ(contents(shared), want);  // the copy keeps the old elements

    std::vector<std::int32_t> out(9, 0);
    ASSERT_TRUE(a.read(4, 9, out.data()));
    EXPECT_EQ(out, std::vector<std::int32_t>(patched.begin() + 4, patched.begin() + 13));
    EXPECT_TRUE(a.read(21, 0, out.data()));

    ErrorCapture errors;
    struct Bad {
      long first, count;
    } bad[] = {{-1, 1}, {22, 0}, {20, 2}, {0, 22}, {3, -1}};
    for (const Bad& b : bad) {
      errors.clear();
      std::vector<std::int32_t> untouched(30, 7);
      EXPECT_FALSE(a.read(b.first, b.count, untouched.data())) << b.first << " " << b.count;
      EXPECT_EQ(untouched, std::vector<std::int32_t>(30, 7));
      EXPECT_FALSE(a.write(b.first, b.count, untouched.data()));
      EXPECT_EQ(errors.count(), 2u);
      EXPECT_EQ(errors.last().code, MAIN_LONGINDEX);
    }
    EXPECT_EQ(contents(a), patched);
  }
}

}  // namespace

namespace {

// A disk heap of a derived class: arrays on it go through lock() and unlock() for every
// element, as they do for any heap that is not a ZtDiskPageHeap itself.
struct LockingHeap : ZtDiskPageHeap {
  using ZtDiskPageHeap::ZtDiskPageHeap;
};

// A derived heap that declares it keeps the buffered locking: arrays reach its pages as they
// reach those of a ZtDiskPageHeap.
// The locks it counts are those of pages that had to come in.
struct DeclaredHeap : ZtDiskPageHeap {
  DeclaredHeap(unsigned buffers, unsigned pageSize) : ZtDiskPageHeap(nullptr, buffers, pageSize) {
    setDirectAccess(true);
  }
  void* lock(unsigned h) override {
    ++locks;
    return ZtDiskPageHeap::lock(h);
  }
  unsigned locks = 0;
};

std::string heapState(const ZtBufferedPageHeap& h) {
  std::string s;
  for (unsigned i = 0; i < h.nBuffers; ++i) {
    const int k = static_cast<int>(i);
    s += std::to_string(h.slotHandle(k)) + "/" + std::to_string(h.slotLockCount(k)) + "/" +
         std::to_string(h.slotAge(k)) + (h.slotDirty(k) ? "d " : " ");
  }
  return s;
}

TEST(VirtualArray, ElementAccessLeavesTheHeapAsLockAndUnlockWould) {
  // The same operations on two arrays, one on a ZtDiskPageHeap or a heap that declared
  // setDirectAccess(true) (whose resident pages are reached without lock() and unlock()) and
  // one on a derived heap (always through them): the elements and every buffer's handle,
  // lock count, age and dirty flag must agree after each step.
  for (unsigned buffers : {1u, 3u, 101u}) {
    for (bool declared : {false, true}) {
      SCOPED_TRACE(testing::Message() << buffers << (declared ? " declared" : ""));
      ZtDiskPageHeap plain(nullptr, buffers, 16);
      DeclaredHeap declaredHeap(buffers, 16);
      ZtBufferedPageHeap& direct = declared ? static_cast<ZtBufferedPageHeap&>(declaredHeap) : plain;
      LockingHeap locking(nullptr, buffers, 16);
      ZtVirtualArray<std::int32_t> a(40, &direct), b(40, &locking);
      // A second array on each heap and a page of the caller's own, so that other arrays and
      // other callers move pages in and out and lock buffers between two accesses of a.
      ZtVirtualArray<std::int32_t> a2(12, &direct), b2(12, &locking);
      const unsigned spareA = direct.allocate(), spareB = locking.allocate();
      unsigned callerLocks = 0;  // the caller's own, to be let go at the end
      unsigned otherLocks = 0;   // of the declared heap, other than by element access
      std::mt19937 rng(buffers);
      for (int step = 0; step < 4000; ++step) {
        const long i = static_cast<long>(rng() % 44) - 2;  // now and then outside the array
        ErrorCapture errors;
        const unsigned op = rng() % 11, locksBefore = declaredHeap.locks;
        switch (op) {
          case 0:
          case 1:
            ASSERT_EQ(a.val(i), b.val(i)) << step;
            break;
          case 2:
            a.set(i, step);
            b.set(i, step);
            break;
          case 3:
            a[i] = static_cast<std::int32_t>(a[(i + 7) % 40]) + 1;
            b[i] = static_cast<std::int32_t>(b[(i + 7) % 40]) + 1;
            break;
          case 4:
            a2.set(i % 12, step);
            b2.set(i % 12, step);
            ASSERT_EQ(a2.val((i + 5) % 12), b2.val((i + 5) % 12)) << step;
            break;
          case 5: {
            // The caller's page locked (and sometimes kept locked over the next steps).
            void* pa = direct.lock(spareA);
            void* pb = locking.lock(spareB);
            ++callerLocks;
            ASSERT_EQ(pa == nullptr, pb == nullptr) << step;
            if (pa != nullptr && rng() % 2 == 0) {
              direct.unlock(spareA);
              locking.unlock(spareB);
            }
            break;
          }
          case 6:
            // Unlocking a page not locked is reported by neither heap; both ignore it.
            direct.unlock(spareA);
            locking.unlock(spareB);
            break;
          case 7: {
            // A run of reads and writes along the array, across pages and past its end, so
            // that many accesses of one page follow each other.
            const long from = i < 0 ? 0 : i, n = static_cast<long>(rng() % 14);
            for (long k = from; k < from + n; ++k) {
              if (rng() % 4 == 0) {
                a.set(k, static_cast<std::int32_t>(k + step));
                b.set(k, static_cast<std::int32_t>(k + step));
              } else {
                ASSERT_EQ(a.val(k), b.val(k)) << step << " " << k;
              }
            }
            break;
          }
          case 8: {
            // An array that comes, is used and goes between two accesses of a (its pages are
            // given back, and a copy of a is made and changed).
            ZtVirtualArray<std::int32_t> t(6, &direct), u(6, &locking);
            t.set(i % 6, step);
            u.set(i % 6, step);
            ASSERT_EQ(t.val((i + 1) % 6), u.val((i + 1) % 6)) << step;
            if (rng() % 2 == 0) {
              ZtVirtualArray<std::int32_t> ca = a, cb = b;
              ca.set(i, -step);
              cb.set(i, -step);
              ASSERT_EQ(ca.val(i), cb.val(i)) << step;
            }
            break;
          }
          case 9:
            // The caller's page marked dirty (ignored by both unless it is in a buffer).
            direct.dirty(spareA);
            locking.dirty(spareB);
            break;
          default:
            // Insert in front and drop again: pages added in front renumber the others.
            a.slide(0, 3);
            b.slide(0, 3);
            a.slide(3, -3);
            b.slide(3, -3);
            break;
        }
        if (op == 5 || op == 8 || op == 10) otherLocks += declaredHeap.locks - locksBefore;
        // Now and then several steps go by unseen: the heaps must agree whenever they are
        // looked at, and the next call on them must find them as the locks left them.
        if (rng() % 3 != 0) {
          ASSERT_EQ(heapState(direct), heapState(locking)) << step;
        }
      }
      for (unsigned k = 0; k < callerLocks; ++k) {  // the caller's page let go
        direct.unlock(spareA);
        locking.unlock(spareB);
      }
      EXPECT_EQ(contents(a), contents(b));
      EXPECT_EQ(contents(a2), contents(b2));
      if (declared && buffers > 20) {
        // Element access locked each of the 14 pages (a's 10, one added in front by the
        // slides, a2's 3) at most once, when it came in.
        EXPECT_LE(declaredHeap.locks - otherLocks, 14u);
        EXPECT_EQ(heapState(direct), heapState(locking));
      }
    }
  }
}

TEST(VirtualArray, ElementAccessFollowsEverySlideOfTheRepresentation) {
  // The elements of the page reached last are found again without asking the heap; a slide
  // that changes the length, the left offset or the pages (without an element access of its
  // own after it, as a representation's slide is) must be seen by the next access. Before
  // each slide the element probed first after it is accessed, so that its page is the hot one.
  ZtDiskPageHeap heap(nullptr, 64, 16);  // 4 elements a page, every page in a buffer
  CountingRef r(10, &heap);
  std::vector<std::optional<std::int32_t>> model;  // nullopt: a gap, contents not set
  for (long i = 0; i < 10; ++i) {
    r.set(i, static_cast<std::int32_t>(i + 1));
    model.emplace_back(static_cast<std::int32_t>(i + 1));
  }
  struct Step {
    long start, delta;  // start -1: the length
  };
  const Step steps[] = {{3, -3},  {0, -2}, {0, 6},  {-1, -4}, {-1, 5}, {2, 3}, {6, -2},
                        {-1, -11}, {0, 5},  {0, 1},  {-1, 2},  {4, -4}, {1, 9}};
  for (const Step& st : steps) {
    const long n = r.length(), start = st.start < 0 ? n : st.start;
    SCOPED_TRACE(testing::Message() << "slide(" << start << ", " << st.delta << ") of " << n);
    const long probe = st.delta < 0 && start == n ? n - 1 : 0;
    ErrorCapture errors;
    if (probe >= 0 && probe < n) r.val(probe);
    r.slide(start, st.delta);
    ASSERT_EQ(errors.count(), 0u);
    const auto at = model.begin() + start;
    if (st.delta > 0)
      model.insert(at, static_cast<std::size_t>(st.delta), std::nullopt);
    else if (start == 0)
      model.erase(model.begin(), model.begin() - st.delta);
    else
      model.erase(at + st.delta, at);
    ASSERT_EQ(r.length(), static_cast<long>(model.size()));
    if (probe >= r.length()) {
      EXPECT_EQ(r.val(probe), 0);  // now outside: reported
      ASSERT_EQ(errors.count(), 1u);
      EXPECT_EQ(errors.last().code, MAIN_LONGINDEX);
    }
    for (long i = 0; i < r.length(); ++i) {
      const auto& want = model[static_cast<std::size_t>(i)];
      if (want) {
        EXPECT_EQ(r.val(i), *want) << i;
      }
    }
    for (std::size_t i = 0; i < model.size(); ++i) {  // the gaps filled for the next steps
      if (!model[i]) {
        model[i] = static_cast<std::int32_t>(100 + i);
        r.set(static_cast<long>(i), *model[i]);
      }
    }
  }
}

}  // namespace
