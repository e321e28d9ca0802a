/*
 * Checks that memory blocks are reached through handles with counted locks, that stale or foreign
 * handles and addresses are refused, and that each thread gets its own task serial.
 */
#include "zt/platform/memory_block.h"

#include <gtest/gtest.h>

#include "zt/platform/client_id.h"

#include <set>
#include <thread>
#include <vector>

namespace zp = zt::platform;

namespace {

TEST(MemoryBlock, AllocatesZeroFilledAndLocksToTheSameAddress) {
  ZtMemHandle h = zp::memAlloc(zp::memMoveable | zp::memDdeShare, 100);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(zp::memSize(h), 100u);
  EXPECT_EQ(zp::memFlags(h), 0x2002u);
  auto* p = static_cast<unsigned char*>(zp::memLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  // Locks nest: this second one returns the same address and needs its own unlock.
  EXPECT_EQ(zp::memLock(h), p);
  EXPECT_EQ(zp::memHandle(p), h);
  EXPECT_TRUE(zp::memUnlock(h));   // still locked once
  EXPECT_FALSE(zp::memUnlock(h));  // now unlocked
  EXPECT_FALSE(zp::memUnlock(h));  // not locked at all
  EXPECT_EQ(zp::memFree(h), 0u);
}

TEST(MemoryBlock, UnknownHandlesAreRefused) {
  ZtMemHandle h = zp::memAlloc(zp::memMoveable, 8);
  ASSERT_EQ(zp::memFree(h), 0u);
  EXPECT_EQ(zp::memLock(h), nullptr);
  EXPECT_EQ(zp::memSize(h), 0u);
  // A failed free answers the handle it was given, a successful one 0.
  EXPECT_EQ(zp::memFree(h), h);
  EXPECT_EQ(zp::memLock(0), nullptr);
  int local = 0;
  EXPECT_EQ(zp::memHandle(&local), 0u);
}

TEST(ClientId, EachThreadHasItsOwnNeverReusedSerial) {
  ZtTaskHandle mine = zp::currentTask();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(zp::currentTask(), mine);
  std::set<ZtTaskHandle> seen{mine};
  for (int i = 0; i < 4; ++i) {
    ZtTaskHandle other = 0;
    // Joining before the next thread starts means no two of these threads overlap, so a serial
    // recycled after a thread ends would show up as a duplicate.
    std::thread([&] { other = zp::currentTask(); }).join();
    EXPECT_TRUE(seen.insert(other).second) << "serial reused: " << other;
  }
}

}  // namespace
