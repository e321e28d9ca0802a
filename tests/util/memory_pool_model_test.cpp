// Differential check of ZtFixedMemory against a plain reference model: a byte vector for the
// whole block (bitmap and slots) and the pool's rules written out directly. Seeded random
// sequences of init, allocate (the caller then fills its slot), deallocate of slots, of null
// and of pointers that are no slot of this pool, isEmpty and free drive both; after every step
// the results, the layout figures, the block's size, flags and lock, and every byte of the
// block are compared. Nothing is reported through the error channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "zt/platform/memory_block.h"
#include "zt/util/memory_pool.h"

namespace {

namespace mem = zt::platform;

bool isLocked(ZtMemHandle h) {
  if (mem::memLock(h) == nullptr) return false;
  return mem::memUnlock(h);
}

struct PoolModel {
  bool held = false;
  unsigned slotSize = 0, bitmapSize = 0, slotCount = 0;
  std::vector<unsigned char> block;

  void init(unsigned s, unsigned n) {
    held = false;
    block.clear();
    const unsigned long bitmap = ((n + 7ul) / 8 + 3) / 4 * 4;
    const unsigned long slot = (s + 3ul) / 4 * 4;
    const unsigned long size = slot * n + bitmap;
    // Figures beyond 16 bits, and slots of no size, are refused.
    if (slot == 0 || slot > 0xFFFF || n > 0xFFFF || size > 0xFFFF) return;
    held = true;
    slotSize = static_cast<unsigned>(slot);
    bitmapSize = static_cast<unsigned>(bitmap);
    slotCount = n;
    block.assign(size, 0);
  }
  bool inUse(unsigned i) const { return (block[i / 8] >> (i % 8) & 1) != 0; }
  // Offset of the slot handed out, or -1.
  long allocate() {
    if (!held) return -1;
    for (unsigned i = 0; i < slotCount; ++i) {
      if (!inUse(i)) {
        block[i / 8] = static_cast<unsigned char>(block[i / 8] | 1u << (i % 8));
        return static_cast<long>(bitmapSize + i * slotSize);
      }
    }
    return -1;
  }
  // `off` from the block's start; only the start of a slot is accepted.
  void deallocate(long off) {
    if (!held || off < static_cast<long>(bitmapSize)) return;
    const auto rel = static_cast<unsigned long>(off) - bitmapSize;
    if (rel % slotSize != 0 || rel / slotSize >= slotCount) return;
    const auto i = static_cast<unsigned>(rel / slotSize);
    block[i / 8] = static_cast<unsigned char>(block[i / 8] & ~(1u << (i % 8)));
  }
  bool isEmpty() const {
    if (!held) return true;
    for (unsigned i = 0; i < bitmapSize; ++i) {
      if (block[i] != 0) return false;
    }
    return true;
  }
  void free() {
    held = false;
    block.clear();
  }
};

void compare(const ZtFixedMemory& p, const PoolModel& m, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(p.handle() != 0, m.held);
  EXPECT_EQ(p.isEmpty(), m.isEmpty());
  if (!m.held) {
    EXPECT_EQ(p.block(), nullptr);
    return;
  }
  EXPECT_EQ(p.slotSize(), m.slotSize);
  EXPECT_EQ(p.bitmapSize(), m.bitmapSize);
  EXPECT_EQ(p.slotCount(), m.slotCount);
  EXPECT_EQ(mem::memSize(p.handle()), m.block.size());
  EXPECT_EQ(mem::memFlags(p.handle()), mem::memMoveable | mem::memZeroInit);
  EXPECT_TRUE(isLocked(p.handle()));
  EXPECT_EQ(mem::memLock(p.handle()), p.block());
  mem::memUnlock(p.handle());
  const auto* b = static_cast<const unsigned char*>(p.block());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(b, b + m.block.size()), m.block);
}

class FixedMemoryModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(FixedMemoryModel, AgreesWithTheModel) {
  std::mt19937 rng(GetParam());
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  zt::test::ErrorCapture errors;

  ZtFixedMemory other;  // a second pool, whose slots are foreign to the first
  other.init(8, 4);
  void* foreign = other.allocate();
  ASSERT_NE(foreign, nullptr);
  long outside = 0;  // a heap object that is no block at all

  auto owned = std::make_unique<ZtFixedMemory>();
  ZtFixedMemory& pool = *owned;
  PoolModel m;
  compare(pool, m, "fresh");
  std::vector<ZtMemHandle> released;
  std::vector<long> live;  // offsets of the slots handed out
  unsigned char fill = 1;
  for (int step = 0; step < 400 && !::testing::Test::HasFailure(); ++step) {
    std::ostringstream what;
    what << "seed " << GetParam() << " step " << step << ": ";
    const unsigned op = pick(100);
    if (op < 6 || !m.held) {
      unsigned s = pick(40);
      unsigned n = pick(70);
      if (pick(10) == 0) s = std::vector<unsigned>{0, 65533, 65532, 20000}[pick(4)];
      if (pick(10) == 0) n = std::vector<unsigned>{0, 1, 8, 9, 65535, 65536}[pick(6)];
      what << "init " << s << " " << n;
      if (pool.handle() != 0) released.push_back(pool.handle());
      pool.init(s, n);
      m.init(s, n);
      live.clear();
    } else if (op < 50) {
      what << "allocate";
      void* got = pool.allocate();
      const long want = m.allocate();
      const auto* base = static_cast<unsigned char*>(pool.block());
      EXPECT_EQ(got == nullptr ? -1 : static_cast<unsigned char*>(got) - base, want) << what.str();
      if (got != nullptr && want >= 0) {
        // The caller fills its slot; the pool must never touch that again.
        std::memset(got, fill, m.slotSize);
        std::memset(m.block.data() + want, fill, m.slotSize);
        ++fill;
        live.push_back(want);
      }
    } else if (op < 80) {
      auto* base = static_cast<unsigned char*>(pool.block());
      const unsigned kind = live.empty() ? 1 + pick(5) : pick(6);
      if (kind == 0 || kind == 1) {
        // A slot in use, or one already returned (a second return changes nothing).
        long off = kind == 0 ? live[pick(static_cast<unsigned>(live.size()))]
                             : static_cast<long>(m.bitmapSize + pick(m.slotCount + 1) * m.slotSize);
        what << "deallocate slot at " << off;
        pool.deallocate(base + off);
        m.deallocate(off);
      } else if (kind == 2) {
        what << "deallocate null";
        pool.deallocate(nullptr);
      } else if (kind == 3) {
        // Inside the block but not the start of a slot: the bitmap, or inside a slot.
        const long off = static_cast<long>(pick(static_cast<unsigned>(m.block.size()) + 1));
        what << "deallocate inside at " << off;
        pool.deallocate(base + off);
        m.deallocate(off);
      } else if (kind == 4) {
        what << "deallocate a slot of another pool";
        pool.deallocate(foreign);
      } else {
        what << "deallocate a pointer outside every pool";
        pool.deallocate(&outside);
      }
    } else if (op < 95) {
      what << "isEmpty";  // compared below
    } else {
      what << "free";
      if (pool.handle() != 0) released.push_back(pool.handle());
      pool.free();
      m.free();
      live.clear();
    }
    std::erase_if(live, [&](long off) { return !m.held || !m.inUse(static_cast<unsigned>((off - m.bitmapSize) / m.slotSize)); });
    compare(pool, m, what.str());
    for (ZtMemHandle h : released) {
      EXPECT_EQ(mem::memSize(h), 0u) << "a released block is still allocated";
    }
  }
  EXPECT_EQ(errors.count(), 0u);
  const ZtMemHandle last = pool.handle();
  owned.reset();
  if (last != 0) {
    EXPECT_EQ(mem::memSize(last), 0u) << "the destructor frees the block";
  }
}

INSTANTIATE_TEST_SUITE_P(Random, FixedMemoryModel, ::testing::Range(0u, 30u));

}  // namespace
