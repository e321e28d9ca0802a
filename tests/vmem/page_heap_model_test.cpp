// A second, deliberately plain account of the disk page heap, driven side by side with the
// real one: buffer slots as a vector scanned in order, the handle and page tables as vectors
// that grow 128 at a time, and the backing file as a byte string. After every operation the
// two must agree on what lock() answers and what the page holds, on every buffer's handle,
// lock count, age and dirty flag, on the order of page reads and writes, on the handle and
// page tables, and on the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zt/vmem/page_heap.h"

namespace {

struct SwapCall {
  char kind;  // 'i' swapIn, 'o' swapOut
  unsigned handle;
  bool operator==(const SwapCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SwapCall& c) { return os << c.kind << c.handle; }

// The real heap, with its page transfers recorded (and a switch to make writes fail).
class LoggedHeap : public ZtDiskPageHeap {
 public:
  using ZtDiskPageHeap::ZtDiskPageHeap;
  bool swapIn(unsigned h, void* buf) override {
    log.push_back({'i', h});
    return ZtDiskPageHeap::swapIn(h, buf);
  }
  bool swapOut(unsigned h, void* buf) override {
    log.push_back({'o', h});
    if (failWrites) return false;
    return ZtDiskPageHeap::swapOut(h, buf);
  }
  std::vector<SwapCall> log;
  bool failWrites = false;
};

// The reference: least-recently-used buffers over a file of pages, in the simplest terms.
struct ModelHeap {
  struct Slot {
    unsigned handle = 0, locks = 0, age = 0;
    bool dirty = false;
    std::string bytes;
  };

  ModelHeap(unsigned nBuffers, unsigned pageSize) : pageSize(pageSize), slots(nBuffers) {
    for (Slot& s : slots) s.bytes.assign(pageSize, '\0');
  }

  unsigned allocate() {
    std::size_t i = 0;
    while (i < state.size() && state[i] != 0) ++i;
    if (i == state.size()) {
      state.resize(state.size() + 128, 0);
      pageOf.resize(state.size(), 0);
    }
    state[i] = 1;
    return static_cast<unsigned>(i + 1);
  }

  void deallocate(unsigned h) {
    if (h == 0 || h > state.size() || state[h - 1] == 0) return;
    if (state[h - 1] == 2) pages[pageOf[h - 1]] = false;
    state[h - 1] = 0;
    int s = find(h);
    if (s >= 0) slots[s].handle = 0;
  }

  int find(unsigned h) const {
    for (std::size_t s = 0; s < slots.size(); ++s)
      if (h != 0 && slots[s].handle == h) return static_cast<int>(s);
    return -1;
  }

  // A page never written comes in as zeros; any other is read from its place in the file.
  void swapIn(unsigned h, std::string& buf) {
    log.push_back({'i', h});
    if (state[h - 1] == 1) {
      buf.assign(pageSize, '\0');
      return;
    }
    buf = file.substr(std::size_t{pageOf[h - 1]} * pageSize, pageSize);
  }

  // The first write gives the handle the lowest free disk page.
  void swapOut(unsigned h, const std::string& buf) {
    log.push_back({'o', h});
    if (state[h - 1] == 1) {
      std::size_t p = 0;
      while (p < pages.size() && pages[p]) ++p;
      if (p == pages.size()) pages.resize(pages.size() + 128, false);
      pages[p] = true;
      pageOf[h - 1] = static_cast<unsigned>(p);
      state[h - 1] = 2;
    }
    std::size_t at = std::size_t{pageOf[h - 1]} * pageSize;
    if (file.size() < at + pageSize) file.resize(at + pageSize, '\0');
    file.replace(at, pageSize, buf);
  }

  // The slot now locked for h, or -1 when lock() answers null.
  int lock(unsigned h) {
    for (Slot& s : slots) ++s.age;
    int at = find(h);
    if (at < 0) {
      for (std::size_t s = 0; s < slots.size() && at < 0; ++s)
        if (slots[s].handle == 0) at = static_cast<int>(s);
      if (at < 0) {
        for (std::size_t s = 0; s < slots.size(); ++s)
          if (slots[s].locks == 0 && (at < 0 || slots[s].age >= slots[at].age))
            at = static_cast<int>(s);
        if (at < 0) return -1;
        if (slots[at].dirty) swapOut(slots[at].handle, slots[at].bytes);
      }
      swapIn(h, slots[at].bytes);
      slots[at].handle = h;
      slots[at].dirty = false;
      slots[at].locks = 0;
    }
    ++slots[at].locks;
    slots[at].age = 0;
    return at;
  }

  void unlock(unsigned h) {
    int s = find(h);
    if (s >= 0 && slots[s].locks > 0) --slots[s].locks;
  }

  void dirty(unsigned h) {
    int s = find(h);
    if (s >= 0) slots[s].dirty = true;
  }

  unsigned pageSize;
  std::vector<Slot> slots;
  std::vector<unsigned char> state = std::vector<unsigned char>(128, 0);  // at h - 1
  std::vector<unsigned> pageOf = std::vector<unsigned>(128, 0);
  std::vector<bool> pages = std::vector<bool>(128, false);
  std::string file;
  std::vector<SwapCall> log;
};

enum class Op { allocate, deallocate, lock, lockAndWrite, lockWriteDirty, unlock, dirty };

struct Step {
  Op op;
  unsigned handle;  // ignored by allocate
};

// Drives both heaps through the same steps and compares everything observable after each.
class Twin {
 public:
  // The heap's file already exists with other contents: the heap must start it empty.
  Twin(unsigned nBuffers, unsigned pageSize)
      : path_(dir_.path("pages.bin")),
        heap_((zt::test::writeFileBytes(path_, std::string(5000, 'Z')), path_.c_str()), nBuffers,
              pageSize),
        model_(nBuffers, pageSize) {
    EXPECT_NE(heap_.file(), nullptr);
    EXPECT_EQ(zt::test::readFileBytes(path_), "");
  }

  LoggedHeap& heap() { return heap_; }
  ModelHeap& model() { return model_; }

  // Returns what allocate() answered (0 for the other operations).
  unsigned apply(const Step& st, std::mt19937& rng) {
    SCOPED_TRACE(testing::Message() << "step " << steps_ << " op " << static_cast<int>(st.op)
                                    << " handle " << st.handle);
    ++steps_;
    unsigned answer = 0;
    switch (st.op) {
      case Op::allocate: {
        answer = heap_.allocate();
        EXPECT_EQ(answer, model_.allocate());
        break;
      }
      case Op::deallocate:
        heap_.deallocate(st.handle);
        model_.deallocate(st.handle);
        break;
      case Op::lock:
      case Op::lockAndWrite:
      case Op::lockWriteDirty: {
        auto* page = static_cast<unsigned char*>(heap_.lock(st.handle));
        int slot = model_.lock(st.handle);
        EXPECT_EQ(page == nullptr, slot < 0);
        if (page != nullptr && slot >= 0) {
          std::string& bytes = model_.slots[slot].bytes;
          EXPECT_EQ(std::string(reinterpret_cast<char*>(page), heap_.pageSize), bytes);
          if (st.op != Op::lock) {
            // Change a random stretch of the page, in the buffer and in the model alike.
            std::uniform_int_distribution<unsigned> pos(0, heap_.pageSize - 1);
            unsigned a = pos(rng), b = pos(rng);
            if (a > b) std::swap(a, b);
            for (unsigned i = a; i <= b; ++i) {
              auto v = static_cast<unsigned char>(rng());
              page[i] = v;
              bytes[i] = static_cast<char>(v);
            }
            if (st.op == Op::lockWriteDirty) {
              heap_.dirty(st.handle);
              model_.dirty(st.handle);
            }
          }
        }
        break;
      }
      case Op::unlock:
        heap_.unlock(st.handle);
        model_.unlock(st.handle);
        break;
      case Op::dirty:
        heap_.dirty(st.handle);
        model_.dirty(st.handle);
        break;
    }
    compare();
    return answer;
  }

  void compare() {
    ASSERT_EQ(heap_.nBuffers, model_.slots.size());
    for (unsigned s = 0; s < heap_.nBuffers; ++s) {
      const ModelHeap::Slot& m = model_.slots[s];
      EXPECT_EQ(heap_.slotHandle(static_cast<int>(s)), m.handle) << "slot " << s;
      EXPECT_EQ(heap_.slotAge(static_cast<int>(s)), m.age) << "slot " << s;
      if (m.handle != 0) {
        EXPECT_EQ(heap_.slotLockCount(static_cast<int>(s)), m.locks) << "slot " << s;
        EXPECT_EQ(heap_.slotDirty(static_cast<int>(s)), m.dirty) << "slot " << s;
      }
    }
    bool wrote = heap_.log.size() != seenLog_ &&
                 std::any_of(heap_.log.begin() + static_cast<long>(seenLog_), heap_.log.end(),
                             [](const SwapCall& c) { return c.kind == 'o'; });
    EXPECT_EQ(heap_.log, model_.log);
    seenLog_ = heap_.log.size();

    ASSERT_EQ(heap_.handleCount(), model_.state.size());
    for (unsigned h = 1; h <= heap_.handleCount(); ++h) {
      EXPECT_EQ(heap_.handleState(h), model_.state[h - 1]) << "handle " << h;
      EXPECT_EQ(heap_.handleValid(h), model_.state[h - 1] != 0) << "handle " << h;
      if (model_.state[h - 1] == 2) {
        EXPECT_EQ(heap_.pageOfHandle(h), model_.pageOf[h - 1]) << "handle " << h;
        EXPECT_EQ(heap_.offsetOfHandle(h), long{model_.pageOf[h - 1]} * heap_.pageSize);
      }
    }
    const ZtBitVec& pages = heap_.allocatedPages();
    ASSERT_EQ(pages.length(), model_.pages.size());
    for (unsigned p = 0; p < pages.length(); ++p)
      EXPECT_EQ(pages.testBit(static_cast<int>(p)), model_.pages[p]) << "page " << p;

    if (wrote) {
      ASSERT_EQ(std::fflush(heap_.file()), 0);
      EXPECT_EQ(zt::test::readFileBytes(path_), model_.file);
    }
  }

 private:
  zt::test::TempDir dir_;
  std::string path_;
  LoggedHeap heap_;
  ModelHeap model_;
  std::size_t seenLog_ = 0;
  unsigned steps_ = 0;
};

struct RandomCase {
  unsigned nBuffers, pageSize, maxLive, steps, seed;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
  *os << c.nBuffers << " buffers, pages of " << c.pageSize << " bytes, up to " << c.maxLive
      << " live pages, " << c.steps << " steps, seed " << c.seed;
}

class PageHeapModel : public testing::TestWithParam<RandomCase> {};

// Random mixes of every operation, with enough live handles in the larger cases that both the
// handle tables and the page map grow past 128 and 256.
TEST_P(PageHeapModel, RandomOperationsAgreeWithTheModel) {
  const RandomCase c = GetParam();
  Twin twin(c.nBuffers, c.pageSize);
  std::mt19937 rng(c.seed);
  std::vector<unsigned> live;
  std::vector<unsigned> locked;  // one entry per lock() that answered a page
  auto any = [&](const std::vector<unsigned>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  for (unsigned i = 0; i < c.steps && !testing::Test::HasFailure(); ++i) {
    unsigned r = std::uniform_int_distribution<unsigned>(0, 99)(rng);
    // Keep most buffers unlocked, so that locks mostly succeed and pages keep moving.
    if (!locked.empty() && locked.size() >= c.nBuffers && r % 3 != 0) r = 70;
    if (live.empty() || (r < 22 && live.size() < c.maxLive)) {
      live.push_back(twin.apply({Op::allocate, 0}, rng));
    } else if (r < 28) {
      // Mostly live handles (locked ones included), sometimes 0, a free one or one beyond
      // the tables.
      unsigned h = (r % 3 == 0) ? std::uniform_int_distribution<unsigned>(0, 400)(rng) : any(live);
      twin.apply({Op::deallocate, h}, rng);
      std::erase(live, h);
      std::erase(locked, h);
    } else if (r < 65) {
      Op op = r < 45 ? Op::lock : r < 55 ? Op::lockWriteDirty : Op::lockAndWrite;
      unsigned h = any(live);
      twin.apply({op, h}, rng);
      if (twin.heap().findHandle(h) >= 0) locked.push_back(h);
    } else if (r < 93) {
      // Usually the end of an outstanding lock, sometimes a page that is not locked.
      unsigned h = (!locked.empty() && r % 5 != 0) ? any(locked) : any(live);
      twin.apply({Op::unlock, h}, rng);
      if (auto at = std::find(locked.begin(), locked.end(), h); at != locked.end())
        locked.erase(at);
    } else {
      twin.apply({Op::dirty, any(live)}, rng);
    }
  }
  // Release every lock, write every live page once more and read them all back.
  for (unsigned h : live) {
    while (twin.heap().findHandle(h) >= 0 &&
           twin.heap().slotLockCount(twin.heap().findHandle(h)) > 0)
      twin.apply({Op::unlock, h}, rng);
  }
  for (Op op : {Op::lockWriteDirty, Op::lock}) {
    for (unsigned h : live) {
      twin.apply({op, h}, rng);
      twin.apply({Op::unlock, h}, rng);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, PageHeapModel,
                         testing::Values(RandomCase{0, 8, 6, 150, 9}, RandomCase{1, 8, 20, 1500, 1},
                                         RandomCase{2, 16, 40, 2000, 2},
                                         RandomCase{3, 4, 12, 2000, 3},
                                         RandomCase{4, 32, 8, 1500, 4},
                                         RandomCase{2, 8, 320, 4000, 5},
                                         RandomCase{5, 8, 300, 4000, 6}),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           const RandomCase& c = info.param;
                           return std::to_string(c.nBuffers) + "buffers_page" +
                                  std::to_string(c.pageSize) + "_live" +
                                  std::to_string(c.maxLive) + "_seed" + std::to_string(c.seed);
                         });

// Fixed sequences for the situations that matter most, checked against the model step by step
// and, where it says more than the model, against the expected answer itself.
TEST(PageHeapModelFixed, LeastRecentlyLockedUnlockedSlotIsReplaced) {
  std::mt19937 rng(7);
  {
    // 1, 2, 3 in turn on two slots: 3 replaces 1, which is written back only when dirty.
    Twin twin(2, 16);
    for (int i = 0; i < 3; ++i) twin.apply({Op::allocate, 0}, rng);
    twin.apply({Op::lockWriteDirty, 1}, rng);
    twin.apply({Op::unlock, 1}, rng);
    twin.apply({Op::lockAndWrite, 2}, rng);
    twin.apply({Op::unlock, 2}, rng);
    twin.apply({Op::lock, 3}, rng);
    EXPECT_EQ(twin.heap().slotHandle(0), 3u);
    twin.apply({Op::unlock, 3}, rng);
    twin.apply({Op::lock, 1}, rng);  // replaces 2, which was changed but not marked dirty
    twin.apply({Op::unlock, 1}, rng);
    EXPECT_EQ(twin.heap().log,
              (std::vector<SwapCall>{{'i', 1}, {'i', 2}, {'o', 1}, {'i', 3}, {'i', 1}}));
  }
  {
    // Locked twice, unlocked once: still locked, so the other slot goes; then all locked.
    Twin twin(2, 8);
    for (int i = 0; i < 4; ++i) twin.apply({Op::allocate, 0}, rng);
    twin.apply({Op::lock, 1}, rng);
    twin.apply({Op::lock, 1}, rng);
    twin.apply({Op::unlock, 1}, rng);
    twin.apply({Op::lock, 2}, rng);
    twin.apply({Op::unlock, 2}, rng);
    twin.apply({Op::lock, 3}, rng);
    EXPECT_EQ(twin.heap().findHandle(1), 0);
    EXPECT_EQ(twin.heap().findHandle(3), 1);
    twin.apply({Op::lock, 4}, rng);  // every slot locked: null, but the slots still age
    EXPECT_EQ(twin.heap().findHandle(4), -1);
  }
  {
    // Only an unlocked slot can be the victim, however recently it was locked; unlocking a
    // page that is not locked (or not in memory) changes nothing.
    Twin twin(3, 8);
    for (int i = 0; i < 4; ++i) twin.apply({Op::allocate, 0}, rng);
    twin.apply({Op::unlock, 1}, rng);
    twin.apply({Op::dirty, 2}, rng);
    twin.apply({Op::lock, 1}, rng);
    twin.apply({Op::lock, 2}, rng);
    twin.apply({Op::lock, 3}, rng);
    twin.apply({Op::unlock, 3}, rng);
    twin.apply({Op::unlock, 3}, rng);
    twin.apply({Op::lock, 4}, rng);
    EXPECT_EQ(twin.heap().findHandle(4), 2);
  }
}

TEST(PageHeapModelFixed, HandlesAndDiskPagesAreReusedLowestFirst) {
  std::mt19937 rng(8);
  Twin twin(1, 4);
  for (unsigned i = 1; i <= 129; ++i) EXPECT_EQ(twin.apply({Op::allocate, 0}, rng), i);
  EXPECT_EQ(twin.heap().handleCount(), 256u);
  // Give handles 2..6 disk pages 0..4 by writing each out in turn.
  for (unsigned h = 2; h <= 7; ++h) {
    twin.apply({Op::lockWriteDirty, h}, rng);
    twin.apply({Op::unlock, h}, rng);
  }
  EXPECT_EQ(twin.heap().pageOfHandle(5), 3u);
  twin.apply({Op::lock, 129}, rng);  // writes 7 out to disk page 5
  twin.apply({Op::unlock, 129}, rng);
  twin.apply({Op::deallocate, 5}, rng);
  EXPECT_EQ(twin.apply({Op::allocate, 0}, rng), 5u);
  // The new 5 starts as zeros, not as the old 5's page, and takes the lowest free disk page
  // (the old one) when it is first written.
  twin.apply({Op::lockWriteDirty, 5}, rng);
  twin.apply({Op::unlock, 5}, rng);
  twin.apply({Op::lock, 129}, rng);
  twin.apply({Op::unlock, 129}, rng);
  EXPECT_EQ(twin.heap().pageOfHandle(5), 3u);
  twin.apply({Op::lock, 5}, rng);  // read back from offset 3 * pageSize
  twin.apply({Op::unlock, 5}, rng);
}

// A write-back that fails must not lose the page: lock() answers null, the victim keeps its
// buffer and stays dirty, and once writes work again the page reaches the disk intact.
TEST(PageHeapModelFixed, FailedWriteBackKeepsTheDirtyPage) {
  zt::test::TempDir dir;
  std::string path = dir.path("pages.bin");
  LoggedHeap heap(path.c_str(), 1, 8);
  unsigned a = heap.allocate(), b = heap.allocate();
  auto* p = static_cast<unsigned char*>(heap.lock(a));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcdefgh", 8);
  heap.dirty(a);
  heap.unlock(a);

  heap.failWrites = true;
  EXPECT_EQ(heap.lock(b), nullptr);
  EXPECT_EQ(heap.slotHandle(0), a);
  EXPECT_TRUE(heap.slotDirty(0));

  heap.failWrites = false;
  ASSERT_NE(heap.lock(b), nullptr);
  heap.unlock(b);
  auto* back = static_cast<char*>(heap.lock(a));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back, 8), "abcdefgh");
  heap.unlock(a);
}

}  // namespace
