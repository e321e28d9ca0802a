// Running out of memory in a reader: every allocation a workload makes is failed in turn
// (the N-th for N = 1, 2, ... until a run meets no failure). No std::bad_alloc may leave the
// library, every injected failure is reported (MAIN_NOMEM) and the reader gives its defined
// failure result; under the asan preset the leak check at exit sees nothing left behind.
//
// The allocation hook is this test program's own replacement of the global operator new.
// ZT_FAIL_ONLY=N in the environment runs only the run that fails the N-th allocation, for
// looking at one failure under a debugger.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "zt/zt.h"

namespace {

// The hook: while failAt is non-zero, the failAt-th allocation from now throws. A workload
// arms it after its own setup and disarms it before its checks and clean-up, so only the
// library's calls meet the failure.
unsigned long allocations = 0;
unsigned long failAt = 0;
unsigned long nextFailure = 0;
bool injected = false;
void arm() {
  allocations = 0;
  failAt = nextFailure;
}
void disarm() { failAt = 0; }

}  // namespace

void* operator new(std::size_t n) {
  if (failAt != 0 && ++allocations == failAt) {
    injected = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Reports counted without allocating (the hook may be armed while a report is made).
unsigned reports = 0;
unsigned noMemoryReports = 0;
void countReport(ZtErrObject err, va_list*) {
  ++reports;
  if (err.code == MAIN_NOMEM || err.code == CORE_NOMEM) ++noMemoryReports;
}

// Runs `workload` with the N-th allocation failing, for N = 1, 2, ..., until a run meets no
// failure. The workload answers whether what it got is the defined result (it checks nothing
// itself: a failed check would allocate while the hook is armed). Answers the number of runs
// with a failure. With `mayGoOn`, a failure need not be reported where the library went on
// without the memory and the workload says (in `whole`) that it got the whole result.
bool whole = false;
unsigned failEachAllocation(const char* what, const std::function<bool()>& workload, bool mayGoOn = false) {
  ZtErrHandler previous = setZtErrHandler(&countReport);
  unsigned failedRuns = 0;
  const char* only = std::getenv("ZT_FAIL_ONLY");
  for (unsigned long n = only ? std::strtoul(only, nullptr, 10) : 1;; ++n) {
    reports = noMemoryReports = 0;
    injected = false;
    whole = false;
    nextFailure = n;
    bool escaped = false;
    bool defined = true;
    try {
      defined = workload();
    } catch (const std::bad_alloc&) {
      escaped = true;
    }
    failAt = 0;
    EXPECT_FALSE(escaped) << what << ": std::bad_alloc left the library at allocation " << n;
    EXPECT_TRUE(defined) << what << ": not the defined failure result at allocation " << n;
    if (!injected || only) break;
    ++failedRuns;
    if (!(mayGoOn && whole)) {
      EXPECT_GE(noMemoryReports, 1u) << what << ": the failure at allocation " << n << " was not reported";
    }
    if (n > 100000) {
      ADD_FAILURE() << what << ": no run without a failure";
      break;
    }
  }
  setZtErrHandler(previous);
  return failedRuns;
}

std::string savedDictionary(int medium) {
  ZtHashDictionary d;
  for (int i = 0; i < 12; ++i)
    d.insertKeyAndValue(new ZtCollectableString(("key-" + std::to_string(i)).c_str()), new ZtCollectableInt(i));
  std::stringstream out;
  if (medium == 0) {
    Ztbostream s(out);
    d.recursiveSaveOn(s);
  } else {
    Ztpostream s(out);
    d.recursiveSaveOn(s);
  }
  d.clearAndDestroy();
  return out.str();
}

// Whether `back` is the whole dictionary savedDictionary() wrote.
bool wholeDictionary(ZtCollectable* back) {
  auto* d = dynamic_cast<ZtHashDictionary*>(back);
  if (d == nullptr || d->entries() != 12) return false;
  for (int i = 0; i < 12; ++i) {
    ZtCollectableString key(("key-" + std::to_string(i)).c_str());
    auto* v = dynamic_cast<ZtCollectableInt*>(d->findValue(&key));
    if (v == nullptr || v->value() != i) return false;
  }
  return true;
}

TEST(AllocationFailure, RestoresFromStreamsReportAndFreeWhatTheyMade) {
  for (int medium : {0, 1}) {
    const std::string bytes = savedDictionary(medium);
    unsigned runs = failEachAllocation(medium == 0 ? "binary restore" : "portable restore", [&] {
      std::istringstream in(bytes);
      ZtCollectable* back = nullptr;
      bool failed = false;
      if (medium == 0) {
        Ztbistream s(in);
        arm();
        back = ZtCollectable::recursiveRestoreFrom(s);
        failed = s.fail();
      } else {
        Ztpistream s(in);
        arm();
        back = ZtCollectable::recursiveRestoreFrom(s);
        failed = s.fail();
      }
      disarm();
      // Out of memory, a restore answers null, or (when a reader inside it gave up on one
      // value) what it read with the stream failed, as on damaged input, or (when the failure
      // was met where the library could go on without it) the whole graph.
      const bool defined = !injected || back == nullptr || failed || wholeDictionary(back);
      ztDestroyGraph(back);
      return defined;
    });
    EXPECT_GT(runs, 10u);
  }
}

TEST(AllocationFailure, RestoresFromAFileReportAndFreeWhatTheyMade) {
  zt::test::TempDir dir;
  const std::string path = dir.path("dict.bin");
  {
    ZtFile f(path.c_str());
    ZtHashDictionary d;
    for (int i = 0; i < 12; ++i)
      d.insertKeyAndValue(new ZtCollectableString(("key-" + std::to_string(i)).c_str()), new ZtCollectableInt(i));

    d.recursiveSaveOn(f);
    d.clearAndDestroy();
  }
  failEachAllocation("file restore", [&] {
    ZtFile f(path.c_str());
    arm();
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(f);
    disarm();
    const bool defined = !injected || back == nullptr || ztRestoreFailed(f) || wholeDictionary(back);
    ztDestroyGraph(back);
    return defined;
  });
}

TEST(AllocationFailure, StringAndBitVectorReadersReport) {
  const std::string line(5000, 'x');
  failEachAllocation("string readers", [&] {
    std::istringstream in(line + "\nword rest");
    std::stringstream bytes;
    {
      Ztbostream out(bytes);
      ZtCString(line.c_str()).saveOn(out);
    }
    Ztbistream back(bytes);
    ZtCString s;
    arm();
    s.readLine(in);
    s.readToken(in);
    s.restoreFrom(back);
    disarm();
    return true;
  });
  failEachAllocation("bit vector reader", [&] {
    std::stringstream bytes;
    {
      Ztbostream out(bytes);
      ZtBitVec(3000, 1).saveOn(out);
    }
    Ztbistream in(bytes);
    ZtBitVec v;
    arm();
    v.restoreFrom(in);
    disarm();
    return true;
  });
}

TEST(AllocationFailure, OpeningFilesAndPageHeapsReports) {
  zt::test::TempDir dir;
  const std::string path = dir.path("data.bin");
  {
    ZtFile f(path.c_str());
    f.Write(1234L);
  }
  failEachAllocation("ZtFile", [&] {
    arm();
    ZtFile f(path.c_str());
    disarm();
    return true;
  });
  failEachAllocation("disk page heap", [&] {
    const std::string pages = dir.path("pages.dat");
    arm();
    ZtDiskPageHeap h(pages.c_str(), 4, 256);
    unsigned a = h.allocate();
    if (a != 0) h.deallocate(a);
    disarm();
    return true;
  });
}

TEST(AllocationFailure, OpeningAFileManagerAndADiskTreeReports) {
  zt::test::TempDir dir;
  const std::string path = dir.path("index.dat");
  {
    ZtFileManager f(path.c_str());
    ZtBTreeOnDisk t(f, 8);
    for (int i = 0; i < 300; ++i) t.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i);
    // Some free space, so that opening has extents to index as well as nodes.
    long v = 0;
    for (int i = 0; i < 300; i += 3) t.removeKeyAndValue(("k" + std::to_string(i)).c_str(), v);
    ASSERT_EQ(t.entries(), 200);
  }
  const unsigned runs = failEachAllocation("file manager and disk tree", [&] {
    arm();
    ZtFileManager f(path.c_str());
    ZtBTreeOnDisk t(f, 8);
    long v = 0;
    const char* found = t.findKeyAndValue("k200", v);
    const bool usable = t.usable();
    disarm();
    // Out of memory, the tree is unusable (finding nothing), or it answers right.
    return usable ? found != nullptr && v == 200 : !injected || found == nullptr;
  });
  EXPECT_GT(runs, 5u);

  // A new heap and tree: a failure rolls the set-up back, so the file opens afterwards as a
  // sound heap with a tree, whatever the failed opening left.
  int fresh = 0;
  failEachAllocation("new file manager and disk tree", [&] {
    const std::string name = dir.path("new-" + std::to_string(++fresh) + ".dat");
    arm();
    bool usable = false;
    {
      ZtFileManager f(name.c_str());
      ZtBTreeOnDisk t(f, 8);
      usable = t.usable();
      disarm();
      if (usable) usable = t.insertKeyAndValue("key", 7) != nullptr;
    }
    ZtFileManager f(name.c_str());
    ZtBTreeOnDisk t(f, 8);
    long v = 0;
    const bool found = t.findKeyAndValue("key", v) != nullptr && v == 7;
    whole = usable && found;
    return t.usable() && (usable ? found : t.entries() <= 1);
  }, true);

  // Changes to an existing tree save what they overwrite in the journal first: a record that
  // cannot be had is reported as a lack of memory, and the change is rolled back whole.
  const std::string existing = zt::test::readFileBytes(path);
  failEachAllocation("changes to an existing tree", [&] {
    zt::test::writeFileBytes(path, existing);
    bool inserted = false, removed = false;
    {
      ZtFileManager f(path.c_str());
      ZtBTreeOnDisk t(f, 8);
      long v = 0;
      arm();
      inserted = t.insertKeyAndValue("new", 1) != nullptr;
      removed = t.removeKeyAndValue("k1", v) != nullptr;
      disarm();
    }
    whole = inserted && removed;
    ZtFileManager f(path.c_str());
    ZtBTreeOnDisk t(f, 8);
    long v = 0;
    return t.entries() == 200 + (inserted ? 1 : 0) - (removed ? 1 : 0) &&
           (t.findKeyAndValue("new", v) != nullptr) == inserted && (t.findKeyAndValue("k1", v) == nullptr) == removed &&
           t.findKeyAndValue("k299", v) != nullptr && v == 299;
  }, true);
}

}  // namespace
