// ztcheck, run as a user runs it: on a file that the library built through inserts, removals
// and frees (sound), and on damaged copies of it, each fault found and named. The file is
// never changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/run_tool.h"
#include "zt/zt.h"

namespace {

using zt::test::readFileBytes;
using zt::test::runTool;
using zt::test::TempDir;
using zt::test::writeFileBytes;

// Puts four bytes together with the lowest first, so 14 00 00 00 reads as 20. The cast to unsigned
// char keeps a byte of 0x80 or more from being sign-extended over the others. The length is not
// checked: b must hold at least at + 4 bytes.
std::int32_t i32At(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return static_cast<std::int32_t>(v);
}

// The reverse of i32At. It overwrites in place, so the string keeps its length and all other
// offsets stay valid.
void put32(std::string& b, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
}

// A tree of height 3 after random inserts and removals, and freed blocks in the free list.
std::string fixture(const TempDir& dir) {
  const std::string path = dir.path("index.dat");
  ZtFileManager file(path.c_str());
  ZtBTreeOnDisk tree(file, 16);
  // The fixed seed repeats the same inserts and removals on every call.
  std::mt19937 rng(7);
  char key[16];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(key, sizeof key, "key%05u", static_cast<unsigned>(rng() % 5000));
    if (rng() % 3 == 0) {
      long v;
      tree.removeKeyAndValue(key, v);
    } else {
      tree.insertKeyAndValue(key, i);
    }
  }
  const ZtOffset a = file.allocate(30), b = file.allocate(40);
  file.allocate(50);
  file.deallocate(a);
  file.deallocate(b);
  return path;
}

struct Tree {
  std::int32_t root;
  std::vector<std::int32_t> rootChildren;
};

// Reaches the root in two steps: the number at offset 0 says where the root's own offset is kept.
// The root starts with a two-byte count, low byte first, and one more child offset than that
// follows; a count of 2 gives children at root + 2, + 6 and + 10. Pass it undamaged bytes, since
// it checks nothing.
Tree treeOf(const std::string& b) {
  Tree t{i32At(b, static_cast<std::size_t>(i32At(b, 0))), {}};
  const unsigned count = static_cast<unsigned char>(b[t.root]) | static_cast<unsigned char>(b[t.root + 1]) << 8;
  for (unsigned i = 0; i <= count; ++i) t.rootChildren.push_back(i32At(b, t.root + 2 + 4 * i));
  return t;
}

TEST(Ztcheck, SoundFileIsSoundAndStaysUnchanged) {
  TempDir dir;
  const std::string path = fixture(dir);
  const std::string before = readFileBytes(path);
  for (const bool btree : {false, true}) {
    const zt::test::ToolRun r = btree ? runTool(dir, {"--btree", path}) : runTool(dir, {path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(path + ": sound\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  free list: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("disk B-tree: ") != std::string::npos, btree) << r.out;
    EXPECT_EQ(r.out.find("journal: "), std::string::npos) << r.out;
  }
  const zt::test::ToolRun r = runTool(dir, {"--btree", path});
  EXPECT_NE(r.out.find("height 3"), std::string::npos) << r.out;
  EXPECT_EQ(readFileBytes(path), before);
}

TEST(Ztcheck, EachDamageIsNamedAndFails) {
  TempDir dir;
  const std::string path = fixture(dir);
  const std::string sound = readFileBytes(path);
  const Tree t = treeOf(sound);
  // The tree has height 3, so a child of the root is an inner node, and its own first child
  // offset, two bytes in, leads to a leaf.
  const std::int32_t leaf = i32At(sound, t.rootChildren[0] + 2);  // the first leaf
  struct Case {
    const char* name;
    std::string file;
    const char* found;
  };
  std::vector<Case> cases;
  // Each edit works on a fresh copy of the sound bytes, so a case carries just its own damage.
  auto edited = [&](auto edit) {
    std::string b = sound;
    edit(b);
    return b;
  };
  cases.push_back({"node size", edited([](std::string& b) { b[8] = 70; }), "node size of 70"});
  cases.push_back({"end of space", edited([](std::string& b) { put32(b, 4, 20); }), "end of space 20"});
  cases.push_back({"root magic", edited([](std::string& b) { b[10] = 0; }), "magic number"});
  cases.push_back({"link outside", edited([](std::string& b) { put32(b, 10 + 64, 0x7fff0000); }),
                   "outside the managed space"});
  cases.push_back({"entries overlap", edited([&](std::string& b) {
                     // Root entry 0 grows over entry 1 (the fixture frees two neighbours).
                     b[10 + 62] = 2;
                     // Entry 0 now runs from 100 for 50 bytes, up to 150, and entry 1 starts
                     // inside it at 120. Offsets are four bytes apart from 10 + 2, sizes two bytes
                     // apart from 10 + 42.
                     put32(b, 10 + 2, 100);
                     b[10 + 42] = 50;
                     b[10 + 43] = 0;
                     put32(b, 10 + 6, 120);
                     b[10 + 44] = 10;
                     b[10 + 45] = 0;
                   }),
                   "out of order or overlaps"});
  cases.push_back({"free and in use", edited([&](std::string& b) {
                     b[10 + 62] = 1;
                     b[10 + 63] = 0;
                     // The one free entry starts two bytes before the leaf and is 488 long, stored
                     // as E8 01, so it covers a node the tree still reaches.
                     put32(b, 10 + 2, leaf - 2);
                     b[10 + 42] = static_cast<char>(488 & 0xFF);
                     b[10 + 43] = static_cast<char>(488 >> 8);
                   }),
                   "both free and in use"});
  cases.push_back({"shared child", edited([&](std::string& b) { put32(b, t.root + 2 + 4, t.rootChildren[0]); }),
                   "reached twice"});
  // The fixture's keys begin with 'k', so one that begins with 'z' sorts after its neighbours.
  cases.push_back({"key order", edited([&](std::string& b) { b[leaf + 166] = 'z'; }), "out of order"});
  cases.push_back({"underfull leaf", edited([&](std::string& b) { b[leaf] = 3; }), "fewer than 10"});
  // Byte 15 is the last of a 16-byte key; the eight characters of the fixture's key text are left
  // alone.
  cases.push_back({"key without NUL", edited([&](std::string& b) { b[leaf + 166 + 15] = 'x'; }), "no NUL"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, c.file);
    const zt::test::ToolRun r = runTool(dir, {"--btree", path});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("  fault: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.found), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" fault(s)\n"), std::string::npos) << r.out;
    // The tool reports without repairing, so the damaged bytes must still be there as written.
    EXPECT_EQ(readFileBytes(path), c.file);
  }
}

TEST(Ztcheck, SaysWhenAJournalIsPresentAndRefusesWhatItCannotRead) {
  TempDir dir;
  const std::string path = fixture(dir);
  writeFileBytes(path + "-journal", "x");
  zt::test::ToolRun r = runTool(dir, {path});
  // A journal beside the file is mentioned but is no fault, so the status stays 0.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("journal: " + path + "-journal is present"), std::string::npos) << r.out;
  EXPECT_EQ(readFileBytes(path + "-journal"), "x");
  writeFileBytes(path + "-journal", "");  // kept open, empty, between changes: nothing to undo
  r = runTool(dir, {path});
  EXPECT_EQ(r.out.find("journal: "), std::string::npos) << r.out;

  r = runTool(dir, {dir.path("missing.dat")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;

  // Five bytes can be read but are too few, so this is a fault with status 1, where the missing
  // file gave 2. The link edited at 10 + 64 in the test above ends at 78.
  writeFileBytes(path, "short");
  r = runTool(dir, {path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("fewer than the 78"), std::string::npos) << r.out;

  r = runTool(dir, {});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
