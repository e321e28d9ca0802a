#include "zt/util/memory_pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zt/platform/memory_block.h"

namespace {

char* addr(void* p) { return static_cast<char*>(p); }

TEST(MemoryPool, SmallObjectsAllocateThroughTheGeneralAllocator) {
  struct Small : ZtMemoryPool {
    long a = 1, b = 2;
  };
  Small* s = new Small;
  EXPECT_EQ(s->a + s->b, 3);
  delete s;
}

TEST(FixedMemory, LayoutFiguresFollowTheRoundingRules) {
  struct Case {
    unsigned slotBytes, count;
    unsigned slotSize, bitmapSize, blockSize;
  } cases[] = {
      {10, 5, 12, 4, 64},    // the figures of a small pool
      {4, 32, 4, 4, 132},    // 32 slots still fit one 4-byte bitmap
      {1, 33, 4, 8, 140},    // 33 slots need 5 bitmap bytes, rounded to 8
      {13, 1, 16, 4, 20},
  };
  for (const auto& c : cases) {
    ZtFixedMemory pool;
    pool.init(c.slotBytes, c.count);
    ASSERT_NE(pool.handle(), 0u) << c.slotBytes << "x" << c.count;
    EXPECT_EQ(pool.slotSize(), c.slotSize);
    EXPECT_EQ(pool.bitmapSize(), c.bitmapSize);
    EXPECT_EQ(pool.slotCount(), c.count);
    EXPECT_EQ(zt::platform::memSize(pool.handle()), c.blockSize);
    EXPECT_EQ(zt::platform::memFlags(pool.handle()), zt::platform::memMoveable | zt::platform::memZeroInit);
  }
}

TEST(FixedMemory, SlotsFollowTheBitmapAndAreReusedLowestFirst) {
  ZtFixedMemory pool;
  pool.init(10, 5);
  EXPECT_TRUE(pool.isEmpty());
  char* block = addr(pool.block());
  void* a = pool.allocate();
  void* b = pool.allocate();
  void* c = pool.allocate();
  EXPECT_EQ(addr(a), block + 4);
  EXPECT_EQ(addr(b), block + 16);
  EXPECT_EQ(addr(c), block + 28);
  EXPECT_EQ(block[0], 0x07);  // bits 0..2 in use
  std::memset(a, 0xAB, 12);   // a whole slot is usable and leaves its neighbour alone
  EXPECT_EQ(static_cast<unsigned char>(addr(b)[0]), 0);

  pool.deallocate(a);
  EXPECT_EQ(block[0], 0x06);
  EXPECT_EQ(pool.allocate(), a);

  pool.deallocate(a);
  pool.deallocate(b);
  pool.deallocate(c);
  EXPECT_TRUE(pool.isEmpty());
}

TEST(FixedMemory, FullPoolAnswersNull) {
  ZtFixedMemory pool;
  pool.init(8, 3);
  EXPECT_NE(pool.allocate(), nullptr);
  EXPECT_NE(pool.allocate(), nullptr);
  EXPECT_NE(pool.allocate(), nullptr);
  EXPECT_EQ(pool.allocate(), nullptr);
  EXPECT_FALSE(pool.isEmpty());
}

TEST(FixedMemory, ForeignPointersAreRefusedWithoutTouchingMemory) {
  ZtFixedMemory pool;
  pool.init(10, 5);
  char* block = addr(pool.block());
  void* a = pool.allocate();
  void* b = pool.allocate();
  char outside[16] = {};

  pool.deallocate(block);        // the bitmap itself
  pool.deallocate(block + 5);    // inside slot 0, not its start
  pool.deallocate(block + 64);   // one past the last slot
  pool.deallocate(outside);      // another object altogether
  pool.deallocate(nullptr);
  EXPECT_EQ(block[0], 0x03);     // both slots still in use
  EXPECT_EQ(pool.allocate(), block + 28);

  ZtFixedMemory empty;           // a pool without a block refuses everything
  empty.deallocate(a);
  EXPECT_EQ(empty.allocate(), nullptr);
  EXPECT_TRUE(empty.isEmpty());
  (void)b;
}

TEST(FixedMemory, RequestsBeyondSixteenBitFiguresAreRefused) {
  struct Case {
    unsigned slotBytes, count;
  } cases[] = {{0, 4}, {1000, 100}, {4, 70000}, {0xFFFFFFFFu, 1}};
  for (const auto& c : cases) {
    ZtFixedMemory pool;
    pool.init(c.slotBytes, c.count);
    EXPECT_EQ(pool.handle(), 0u) << c.slotBytes << "x" << c.count;
    EXPECT_EQ(pool.allocate(), nullptr);
  }
}

TEST(FixedMemory, FreeReleasesTheBlockAndReinitReplacesIt) {
  ZtFixedMemory pool;
  pool.init(4, 4);
  ZtMemHandle first = pool.handle();
  pool.allocate();
  pool.init(8, 2);  // the first block is given back, the new one starts empty
  EXPECT_EQ(zt::platform::memSize(first), 0u);
  EXPECT_TRUE(pool.isEmpty());
  ZtMemHandle second = pool.handle();
  pool.free();
  EXPECT_EQ(pool.handle(), 0u);
  EXPECT_EQ(zt::platform::memSize(second), 0u);
  EXPECT_EQ(pool.allocate(), nullptr);  // no block: nothing to hand out
}

}  // namespace
