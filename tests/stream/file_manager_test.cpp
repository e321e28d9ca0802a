#include "zt/stream/file_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "stream/heap_layout.h"
#include "zt/frame/collectable.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"

using zt::test::HeapExtent;
using zt::test::hex;
using zt::test::readFileBytes;
using zt::test::readHeapLayout;
using zt::test::unhex;
using zt::test::writeFileBytes;

namespace {

class FileManager : public testing::Test {
 protected:
  zt::test::TempDir dir;
  std::string path = dir.path("heap.bin");

  std::string bytes(ZtFileManager& fm) {
    fm.Flush();
    return readFileBytes(path);
  }
  zt::test::HeapLayout layout(ZtFileManager& fm) { return readHeapLayout(bytes(fm)); }
};

// Allocates blocks with the given usable sizes, in order, and answers their offsets.
std::vector<ZtOffset> allocateAll(ZtFileManager& fm, std::initializer_list<unsigned> sizes) {
  std::vector<ZtOffset> out;
  for (unsigned n : sizes) out.push_back(fm.allocate(n));
  return out;
}

TEST_F(FileManager, NewFileHoldsHeaderAndEmptyRootNode) {
  ZtFileManager fm(path.c_str());
  EXPECT_TRUE(fm.usable());
  EXPECT_EQ(fm.startOffset(), -1);
  EXPECT_EQ(fm.endOffset, 78);
  const std::string b = bytes(fm);
  ASSERT_EQ(b.size(), 78u);
  EXPECT_EQ(hex(b.substr(0, 12)), "ff ff ff ff 4e 00 00 00 44 00 34 12");
  EXPECT_EQ(hex(b.substr(72)), "00 00 0a 00 00 00");
}

TEST_F(FileManager, FirstBlockBecomesTheAnchorAndGrowsTheSpace) {
  ZtFileManager fm(path.c_str());
  EXPECT_EQ(fm.allocate(0), -1);
  EXPECT_EQ(fm.allocate(65534), -1);
  EXPECT_EQ(bytes(fm).size(), 78u);  // nothing changed

  EXPECT_EQ(fm.allocate(4), 80);
  EXPECT_EQ(fm.startOffset(), 80);
  EXPECT_EQ(fm.endOffset, 84);
  const std::string b = bytes(fm);
  EXPECT_EQ(hex(b.substr(0, 8)), "50 00 00 00 54 00 00 00");
  EXPECT_EQ(hex(b.substr(78, 2)), "06 00");

  EXPECT_EQ(fm.allocate(10), 86);  // header 0c 00 at 84
  EXPECT_EQ(hex(bytes(fm).substr(84, 2)), "0c 00");
  EXPECT_EQ(fm.startOffset(), 80);
}

TEST_F(FileManager, AnchorNilAndForeignOffsetsAreNeverFreed) {
  ZtFileManager fm(path.c_str());
  const auto at = allocateAll(fm, {4, 4, 4});
  const std::string before = bytes(fm);
  for (ZtOffset off : {at[0], ZtOffset{-1}, ZtOffset{0}, ZtOffset{79}, ZtOffset{5000}}) fm.deallocate(off);
  EXPECT_EQ(bytes(fm), before);
}

TEST_F(FileManager, FreeingTheLastBlockShortensTheSpace) {
  ZtFileManager fm(path.c_str());
  const auto at = allocateAll(fm, {4, 10, 20, 4});
  fm.deallocate(at[1]);  // entry (84, 12)
  fm.deallocate(at[3]);
  EXPECT_EQ(fm.endOffset, at[3] - 2);
  fm.deallocate(at[2]);
  EXPECT_EQ(fm.endOffset, at[2] - 2);
  // Only the freed block is cut off: the entry that now ends at the end stays listed.
  EXPECT_EQ(layout(fm).extents(), (std::vector<HeapExtent>{{84, 12}}));
  EXPECT_EQ(fm.allocate(10), 86);
}

TEST_F(FileManager, NeighbouringFreeExtentsMerge) {
  struct Case {
    const char* name;
    std::vector<int> frees;  // indexes of blocks 1..5 (block 0 is the anchor, 6 a guard)
    std::vector<HeapExtent> extents;
  };
  // Blocks of 4 usable bytes take 6: block i starts at 78 + 6 i.
  const Case cases[] = {
      {"after an entry", {1, 2}, {{84, 12}}},
      {"before an entry", {2, 1}, {{84, 12}}},
      {"apart", {1, 3}, {{84, 6}, {96, 6}}},
      {"between two entries", {1, 3, 2}, {{84, 18}}},
      {"between two entries, right first", {3, 1, 2}, {{84, 18}}},
      {"three then a bridge", {1, 3, 5, 4}, {{84, 6}, {96, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    ZtFileManager fm(path.c_str());
    const auto at = allocateAll(fm, {4, 4, 4, 4, 4, 4, 4});
    for (int i : c.frees) fm.deallocate(at[i]);
    const auto h = layout(fm);
    EXPECT_EQ(h.nodes.size(), 1u);
    EXPECT_EQ(h.extents(), c.extents);
  }
}

TEST_F(FileManager, AllocationTakesTheFrontOfTheFirstFittingExtent) {
  ZtFileManager fm(path.c_str());
  const auto at = allocateAll(fm, {4, 10, 4, 30, 4});
  fm.deallocate(at[1]);  // extent (84, 12)
  fm.deallocate(at[3]);  // extent (102, 32)
  // 20 bytes do not fit the first extent: the second one gives its front, the rest stays.
  EXPECT_EQ(fm.allocate(20), 104);
  EXPECT_EQ(layout(fm).extents(), (std::vector<HeapExtent>{{84, 12}, {124, 10}}));
  EXPECT_EQ(hex(bytes(fm).substr(102, 2)), "16 00");
  // An exact fit removes the entry.
  EXPECT_EQ(fm.allocate(10), 86);
  EXPECT_EQ(layout(fm).extents(), (std::vector<HeapExtent>{{124, 10}}));
  EXPECT_EQ(fm.endOffset, 140);
  // The last entry used up exactly: its size drops to 0 before the entry is removed, and the
  // stored slot it leaves behind says so.
  EXPECT_EQ(fm.allocate(8), 126);
  const std::string b = bytes(fm);
  EXPECT_EQ(hex(b.substr(10 + 2, 4)), "7c 00 00 00");  // slot 0 offset 124
  EXPECT_EQ(hex(b.substr(10 + 42, 2)), "00 00");       // slot 0 size
  EXPECT_EQ(hex(b.substr(10 + 62, 2)), "00 00");       // no entries
}

TEST_F(FileManager, MergedExtentsNeverPassTheSixteenBitSize) {
  ZtFileManager fm(path.c_str());
  const auto at = allocateAll(fm, {4, 40000, 40000, 4});
  fm.deallocate(at[1]);
  fm.deallocate(at[2]);
  EXPECT_EQ(layout(fm).extents(), (std::vector<HeapExtent>{{84, 40002}, {40086, 40002}}));
  // A third neighbour that fits still merges.
  std::remove(path.c_str());
  ZtFileManager small(path.c_str());
  const auto s = allocateAll(small, {4, 30000, 35000, 4});
  small.deallocate(s[1]);
  small.deallocate(s[2]);
  EXPECT_EQ(layout(small).extents(), (std::vector<HeapExtent>{{84, 65004}}));
}

// A block given back twice, or a block whose header claims bytes that are already free, is
// refused (reported, nothing written), so no offset is ever handed out twice.
TEST_F(FileManager, BlockFreedTwiceIsRefusedAndNeverHandedOutTwice) {
  ZtFileManager fm(path.c_str());
  const std::vector<ZtOffset> b = allocateAll(fm, {4, 10, 10, 10, 10});
  fm.deallocate(b[2]);
  const std::string once = bytes(fm);
  zt::test::ErrorCapture errors;
  fm.deallocate(b[2]);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_READERR);
  EXPECT_EQ(errors.last().classID, ZT_ID_FILE_MANAGER);
  EXPECT_EQ(bytes(fm), once);
  // A header that lies: block 1 claims 24 bytes, reaching into the free block 2.
  fm.SeekTo(b[1] - 2);
  fm.Write(static_cast<unsigned short>(24));
  const std::string lying = bytes(fm);
  fm.deallocate(b[1]);
  EXPECT_EQ(errors.count(), 2u);
  EXPECT_EQ(bytes(fm), lying);
  // The free block is handed out once.
  EXPECT_EQ(fm.allocate(10), b[2]);
  EXPECT_NE(fm.allocate(10), b[2]);
}

// Blocks 0..20 take 6 bytes each (block 0 is the anchor), block 21 takes 3, block 22 is a
// guard. Freeing blocks 1, 3, ..., 19 fills the root; block 21 then needs a second node.
class FullRoot : public FileManager {
 protected:
  void build(ZtFileManager& fm) {
    for (int i = 0; i <= 20; ++i) blocks.push_back(fm.allocate(4));
    blocks.push_back(fm.allocate(1));
    blocks.push_back(fm.allocate(4));
    ASSERT_EQ(blocks[21], 206);
    ASSERT_EQ(fm.endOffset, 213);
    for (int i = 1; i <= 19; i += 2) fm.deallocate(blocks[i]);
    fm.deallocate(blocks[21]);
  }
  std::vector<ZtOffset> blocks;
};

TEST_F(FullRoot, EleventhExtentGetsASecondNodeAfterTheRoot) {
  ZtFileManager fm(path.c_str());
  build(fm);
  EXPECT_EQ(fm.endOffset, 281);  // the node's 68-byte block was taken at the end
  EXPECT_EQ(fm.nodeOffset, 213);
  const auto h = layout(fm);
  ASSERT_TRUE(h.ringClosed);
  EXPECT_EQ(h.nodes, (std::vector<ZtOffset>{10, 213}));
  EXPECT_EQ(h.entries[0].size(), 10u);
  EXPECT_EQ(h.entries[0].front(), (HeapExtent{84, 6}));
  EXPECT_EQ(h.entries[1], (std::vector<HeapExtent>{{204, 3}}));
  const std::string b = bytes(fm);
  EXPECT_EQ(hex(b.substr(213, 6)), "34 12 cc 00 00 00");
  EXPECT_EQ(hex(b.substr(213 + 62)), "01 00 0a 00 00 00");
}

TEST_F(FullRoot, SearchStartsAtTheNodeTheLastOperationLeft) {
  ZtFileManager fm(path.c_str());
  build(fm);
  // The second node is current: its 3-byte extent is the first fit, and emptying it takes
  // the node out of the ring; its block, at the end, shortens the space.
  EXPECT_EQ(fm.allocate(1), 206);
  EXPECT_EQ(fm.endOffset, 213);
  const auto h = layout(fm);
  EXPECT_EQ(h.nodes, (std::vector<ZtOffset>{10}));
  EXPECT_EQ(h.entries[0].size(), 10u);
}

TEST_F(FullRoot, EmptiedRootTakesOverTheNextNode) {
  ZtFileManager fm(path.c_str());
  build(fm);
  std::vector<ZtOffset> got;
  for (int i = 0; i < 10; ++i) got.push_back(fm.allocate(4));  // none fits the 3 bytes
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], blocks[1 + 2 * i]);
  EXPECT_EQ(fm.nodeOffset, 10);
  EXPECT_EQ(fm.endOffset, 213);
  const auto h = layout(fm);
  EXPECT_EQ(h.nodes, (std::vector<ZtOffset>{10}));
  EXPECT_EQ(h.entries[0], (std::vector<HeapExtent>{{204, 3}}));
}

TEST_F(FullRoot, ReopenedFileKeepsItsFreeSpaceAndStartsAtTheRoot) {
  {
    ZtFileManager fm(path.c_str());
    build(fm);
  }
  ZtFileManager fm(path.c_str());
  ASSERT_TRUE(fm.usable());
  EXPECT_EQ(fm.startOffset(), 80);
  EXPECT_EQ(fm.endOffset, 281);
  EXPECT_EQ(fm.nodeOffset, 10);
  EXPECT_EQ(fm.allocate(1), 86);  // the root's first extent, not the second node's
  EXPECT_EQ(layout(fm).entries[0].front(), (HeapExtent{87, 3}));
}

TEST_F(FileManager, RandomAllocationsNeverOverlapAndAccountForEverySpaceByte) {
  std::mt19937 rng(20240611);
  std::map<ZtOffset, unsigned> live;  // usable offset -> requested size
  auto fm = std::make_unique<ZtFileManager>(path.c_str());
  auto fill = [](ZtOffset off, unsigned n) {
    std::string s(n, '\0');
    for (unsigned i = 0; i < n; ++i) s[i] = static_cast<char>((off * 7 + i) & 0xFF);
    return s;
  };
  auto take = [&](unsigned n) {
    const ZtOffset off = fm->allocate(n);
    if (off >= 80 && live.count(off) == 0) {
      live[off] = n;
      fm->SeekTo(off);
      fm->Write(fill(off, n).data(), static_cast<int>(n));
    }
    return off;
  };
  ASSERT_EQ(take(4), 80);  // the anchor
  auto check = [&](ZtFileManager& m) {
    const std::string b = bytes(m);
    const auto h = readHeapLayout(b);
    ASSERT_TRUE(h.ringClosed);
    ASSERT_EQ(h.endOffset, m.endOffset);
    long long used = 0;
    std::vector<std::pair<long long, long long>> spans;  // [first, end) of everything
    for (const auto& [off, n] : live) {
      used += n + 2;
      spans.push_back({off - 2, off + n});
      ASSERT_EQ(b.substr(off, n), fill(off, n)) << "block at " << off;
      ASSERT_EQ(zt::test::heapU(b, off - 2, 2), n + 2);
    }
    for (const auto& e : h.extents()) spans.push_back({e.offset, e.offset + e.size});
    for (std::size_t i = 1; i < h.nodes.size(); ++i) spans.push_back({h.nodes[i], h.nodes[i] + 68});
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      ASSERT_GE(spans[i].first, 78);
      ASSERT_LE(spans[i].second, m.endOffset);
      if (i > 0) {
        ASSERT_LE(spans[i - 1].second, spans[i].first) << "overlap at " << spans[i].first;
      }
    }
    ASSERT_EQ(used + h.freeBytes(), m.endOffset - 78);
  };
  for (int op = 0; op < 3000; ++op) {
    if (live.size() < 2 || rng() % 100 < 55) {
      const unsigned n = rng() % 10 == 0 ? 1 + rng() % 3000 : 1 + rng() % 120;
      const std::size_t had = live.size();
      ASSERT_GE(take(n), 80);
      ASSERT_EQ(live.size(), had + 1);
    } else {
      auto it = live.begin();
      std::advance(it, 1 + rng() % (live.size() - 1));  // never the anchor
      fm->deallocate(it->first);
      live.erase(it);
    }
    if (op % 250 == 0) {
      ASSERT_NO_FATAL_FAILURE(check(*fm));
      fm = std::make_unique<ZtFileManager>(path.c_str());  // reopen: the same heap
      ASSERT_TRUE(fm->usable());
    }
  }
  ASSERT_NO_FATAL_FAILURE(check(*fm));
  // Giving everything back leaves no space unaccounted for.
  while (live.size() > 1) {
    fm->deallocate(std::prev(live.end())->first);
    live.erase(std::prev(live.end()));
  }
  ASSERT_NO_FATAL_FAILURE(check(*fm));
}

// Each case edits a sound file with a second free-list node (see FullRoot) before opening.
TEST_F(FullRoot, CorruptFilesAreRefusedWithoutBeingWritten) {
  {
    ZtFileManager fm(path.c_str());
    build(fm);
  }
  const std::string sound = readFileBytes(path);
  auto put = [](std::string b, std::size_t at, const char* hexBytes) {
    const std::string v = unhex(hexBytes);
    if (b.size() < at + v.size()) b.resize(at + v.size());
    b.replace(at, v.size(), v);
    return b;
  };
  struct Case {
    const char* name;
    std::string file;
    // Reports of the open, in order: a root node that cannot be taken makes its own report
    // and the open adds MAIN_READERR; a node size other than 68 is reported last.
    std::vector<std::uint16_t> codes;
  };
  const Case cases[] = {
      {"node size 70", put(sound, 8, "46 00"), {MAIN_FLIST}},
      {"root without magic", put(sound, 10, "00 00"), {MAIN_MAGIC, MAIN_READERR}},
      {"eleven entries", put(sound, 72, "0b 00"), {MAIN_READERR, MAIN_READERR}},
      {"extent past the end", put(sound, 12, "14 01 00 00"), {MAIN_READERR, MAIN_READERR}},
      {"extent in the header", put(sound, 12, "04 00 00 00"), {MAIN_READERR, MAIN_READERR}},
      {"empty extent", put(sound, 52, "00 00"), {MAIN_READERR, MAIN_READERR}},
      {"next node outside", put(sound, 74, "00 10 00 00"), {MAIN_READERR, MAIN_READERR}},
      {"end below the space", put(sound, 4, "20 00 00 00"), {MAIN_READERR}},
      {"end below the space, node size 70", put(put(sound, 4, "20 00 00 00"), 8, "46 00"),
       {MAIN_READERR, MAIN_FLIST}},
      {"root without magic, node size 70", put(put(sound, 10, "00 00"), 8, "46 00"),
       {MAIN_MAGIC, MAIN_READERR, MAIN_FLIST}},
      {"end far past the file", put(sound, 4, "00 00 00 70"), {MAIN_READERR}},
      {"anchor outside", put(sound, 0, "00 00 01 00"), {MAIN_READERR}},
      {"ten entries at one offset",
       put(sound, 12, "54 00 00 00 54 00 00 00 54 00 00 00 54 00 00 00 54 00 00 00 54 00 00 00 54 00 00 00 "
                      "54 00 00 00 54 00 00 00 54 00 00 00"),
       {MAIN_READERR, MAIN_READERR}},
      {"entries out of order", put(sound, 12, "c8 00 00 00"), {MAIN_READERR, MAIN_READERR}},
      {"entry overlapping the next", put(sound, 52, "0d 00"), {MAIN_READERR, MAIN_READERR}},
      {"extent listed in two nodes", put(sound, 215, "54 00 00 00"), {MAIN_READERR}},
      {"extent over a node's block", put(sound, 70, "1e 00"), {MAIN_READERR}},
      {"short file", sound.substr(0, 40), {MAIN_READERR, MAIN_READERR}},
      {"header only", sound.substr(0, 9), {MAIN_READERR}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, c.file);
    zt::test::ErrorCapture errors;
    {
      ZtFileManager fm(path.c_str());
      EXPECT_FALSE(fm.usable());
      std::vector<std::uint16_t> codes;
      for (const auto& e : errors.errors()) {
        codes.push_back(e.code);
        EXPECT_EQ(e.classID, ZT_ID_FILE_MANAGER);
      }
      EXPECT_EQ(codes, c.codes);
      EXPECT_EQ(fm.allocate(4), -1);
      fm.deallocate(92);
    }
    EXPECT_EQ(readFileBytes(path), c.file);
  }
}

TEST_F(FullRoot, NodeSizeReportNamesBothSizes) {
  {
    ZtFileManager fm(path.c_str());
    build(fm);
  }
  std::string b = readFileBytes(path);
  b[8] = 0x46;
  writeFileBytes(path, b);
  zt::test::ErrorCapture errors;
  ZtFileManager fm(path.c_str());
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().severity, sevFatal);
  EXPECT_EQ(errors.last().text, "[FLIST] Free list size error: expected 68, got 70");
}

// Opening reads the whole ring: a corrupt node anywhere on it refuses the file before any
// operation can write.
TEST_F(FullRoot, CorruptSecondNodeRefusesTheFileAndChangesNothing) {
  {
    ZtFileManager fm(path.c_str());
    build(fm);
  }
  const std::string sound = readFileBytes(path);
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"no magic", 213, unhex("00 00"), MAIN_MAGIC},
      {"loops to itself", 213 + 64, unhex("d5 00 00 00"), MAIN_READERR},
      {"twelve entries", 213 + 62, unhex("0c 00"), MAIN_READERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = sound;
    file.replace(c.at, c.bytes.size(), c.bytes);
    writeFileBytes(path, file);
    zt::test::ErrorCapture errors;
    {
      ZtFileManager fm(path.c_str());
      EXPECT_FALSE(fm.usable());
      EXPECT_TRUE(errors.has(c.code));
      EXPECT_TRUE(errors.has(MAIN_READERR));
      EXPECT_EQ(fm.allocate(100), -1);
    }
    EXPECT_EQ(readFileBytes(path), file);
  }
}

}  // namespace
