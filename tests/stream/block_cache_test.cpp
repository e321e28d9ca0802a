#include "zt/stream/block_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

// Blocks of 4 bytes; block k of the file initially holds "k" in all four bytes. Tests change
// the file behind the cache's back to see whether a read went to the file.
class BlockCache : public testing::Test {
 protected:
  void SetUp() override {
    for (char k = 'a'; k <= 'h'; ++k) file.Write(std::string(4, k).c_str(), 4);
    file.Flush();
  }
  void change(ZtOffset off, const char* four) {
    file.SeekTo(off);
    file.Write(four, 4);
  }
  std::string read(ZtCacheManager& cache, ZtOffset off) {
    char buf[5] = "????";
    if (!cache.read(off, buf)) return "failed";
    return buf;
  }

  zt::test::TempDir dir;
  std::string path = dir.path("blocks.bin");
  ZtFile file{path.c_str()};
};

TEST_F(BlockCache, LeastRecentlyUsedBlockMakesRoom) {
  ZtCacheManager cache(&file, 4, 2);
  const ZtOffset P = 0, Q = 4, R = 8;
  EXPECT_EQ(read(cache, P), "aaaa");
  EXPECT_EQ(read(cache, Q), "bbbb");
  EXPECT_EQ(read(cache, P), "aaaa");
  EXPECT_EQ(read(cache, R), "cccc");  // replaces Q, not P
  EXPECT_EQ(cache.slotOffset(0), P);
  EXPECT_EQ(cache.slotOffset(1), R);
  change(P, "PPPP");
  change(Q, "QQQQ");
  change(R, "RRRR");
  EXPECT_EQ(read(cache, P), "aaaa");  // still cached
  EXPECT_EQ(read(cache, R), "cccc");
  EXPECT_EQ(read(cache, Q), "QQQQ");  // went to the file
}

// Ages stop at the top of 16 bits: a block unused for longer than that never looks younger
// than one used since, so it is still the one that makes room.
TEST_F(BlockCache, BlockUnusedPastTheTopAgeStillMakesRoomFirst) {
  ZtCacheManager cache(&file, 4, 3);
  const ZtOffset P = 0, Q = 4, R = 8, S = 12;
  read(cache, P);
  read(cache, Q);
  read(cache, R);
  read(cache, Q);
  // P is now 3 lookups old and R 1; after 65,533 lookups of Q, P has gone 65,536 lookups
  // without use and R 65,534.
  for (int i = 0; i < 65533; ++i) ASSERT_EQ(cache.ageAndFindSlot(Q), 1);
  EXPECT_EQ(cache.LRU(), 0);
  EXPECT_EQ(read(cache, S), "dddd");
  EXPECT_EQ(cache.slotOffset(0), S);
  EXPECT_EQ(cache.slotOffset(2), R);
}

TEST_F(BlockCache, WritesGoThroughAndAreServedFromTheCache) {
  ZtCacheManager cache(&file, 4, 3);
  EXPECT_TRUE(cache.write(12, "wxyz"));
  EXPECT_EQ(cache.slotsInUse(), 1u);
  file.Flush();
  EXPECT_EQ(zt::test::readFileBytes(path).substr(12, 4), "wxyz");
  change(12, "9999");
  EXPECT_EQ(read(cache, 12), "wxyz");  // no file read
  // A write to a cached block replaces it in both places.
  EXPECT_TRUE(cache.write(12, "abcd"));
  EXPECT_EQ(read(cache, 12), "abcd");
  file.Flush();
  EXPECT_EQ(zt::test::readFileBytes(path).substr(12, 4), "abcd");
}

TEST_F(BlockCache, InvalidateForgetsEverySlot) {
  ZtCacheManager cache(&file, 4, 3);
  read(cache, 0);
  read(cache, 4);
  change(0, "0000");
  cache.invalidate();
  EXPECT_EQ(cache.slotsInUse(), 0u);
  EXPECT_EQ(read(cache, 0), "0000");
}

TEST_F(BlockCache, FailedReadLeavesNothingBehind) {
  ZtCacheManager cache(&file, 4, 2);
  EXPECT_EQ(read(cache, 30), "failed");  // only 2 of its bytes exist
  EXPECT_EQ(read(cache, 64), "failed");
  EXPECT_EQ(read(cache, -1), "failed");
  EXPECT_EQ(cache.slotsInUse(), 0u);
  change(30, "late");
  EXPECT_EQ(read(cache, 30), "late");  // the bytes of the failed read were not kept

  // A victim slot whose new read fails is emptied too.
  read(cache, 0);
  EXPECT_EQ(read(cache, 100), "failed");
  EXPECT_EQ(read(cache, 30), "late");
  EXPECT_EQ(read(cache, 0), "aaaa");
}

TEST_F(BlockCache, SlotsTimesBlockSizeBeyondSixteenBitsAndZeroSlots) {
  // 200 blocks of 486 bytes: the buffer is larger than 65,535 bytes.
  ZtCacheManager big(&file, 486, 200);
  std::string block(486, 'z');
  for (int k = 0; k < 200; ++k) ASSERT_TRUE(big.write(k * 486, block.c_str()));
  block.assign(486, '\0');
  ASSERT_TRUE(big.read(199 * 486, block.data()));
  EXPECT_EQ(block, std::string(486, 'z'));
  EXPECT_EQ(big.slotsInUse(), 200u);

  ZtCacheManager none(&file, 4, 0);
  EXPECT_EQ(read(none, 4), "zzzz");
  change(4, "4444");
  EXPECT_EQ(read(none, 4), "4444");  // nothing is kept
  EXPECT_TRUE(none.write(8, "8888"));
  EXPECT_EQ(read(none, 8), "8888");
  EXPECT_EQ(none.getFreeSlot(), -1);
}

}  // namespace
