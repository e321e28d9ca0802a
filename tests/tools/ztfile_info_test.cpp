// ztfile-info, run as a user runs it: on a file-space manager file holding a disk B-tree and
// two freed blocks, and on damaged copies of it. The file is never changed.
#include <gtest/gtest.h>

#include <cstdio>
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

// 45 keys "key00" to "key44" with values 0, 100, ... (three nodes), then blocks of 30 and 40
// bytes freed next to each other (one extent of 74 bytes) before a block of 50 that is kept.
std::string fixture(const TempDir& dir) {
  const std::string path = dir.path("index.dat");
  ZtFileManager file(path.c_str());
  ZtBTreeOnDisk tree(file, 4);
  char key[16];
  for (int i = 0; i < 45; ++i) {
    std::snprintf(key, sizeof key, "key%02d", i);
    tree.insertKeyAndValue(key, i * 100L);
  }
  const ZtOffset a = file.allocate(30), b = file.allocate(40);
  file.allocate(50);
  file.deallocate(a);
  file.deallocate(b);
  return path;
}

std::int32_t i32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(v);
}

TEST(ZtfileInfo, PrintsHeaderFreeListAndTreeEntriesWithoutChangingTheFile) {
  TempDir dir;
  const std::string path = fixture(dir);
  const std::string before = readFileBytes(path);
  const zt::test::ToolRun r = runTool(dir, {"--btree", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = {
      "  anchor block  80\n",
      "  end of space  " + std::to_string(i32At(before, 4)) + "\n",
      "    node at 10: 1 extent(s)\n",
      ", 74 bytes\n",
      "  1 node(s), 1 free extent(s), 74 free bytes\n",
      "    key00           0\n",
      "    key44           4400\n",
  };
  for (const std::string& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
  EXPECT_LT(r.out.find("key09"), r.out.find("key10"));  // key order
  EXPECT_EQ(readFileBytes(path), before);
}

// Damage in the header, the root free-list node and a tree node: exit 1, one line naming the
// file, and the file as it was. A missing or empty file is refused without being set up.
TEST(ZtfileInfo, DamagedFilesAreReportedAndLeftAsTheyWere) {
  TempDir dir;
  const std::string good = readFileBytes(fixture(dir));
  const std::size_t treeRoot = static_cast<std::size_t>(i32At(good, static_cast<std::size_t>(i32At(good, 0))));
  struct Case {
    const char* name;
    std::size_t at;       // where the bytes are overwritten
    std::string with;
    const char* says;
  };
  const Case cases[] = {
      {"end of space far beyond the file", 4, std::string("\xff\xff\xff\x7f", 4), "damaged file"},
      {"root node without its magic number", 10, std::string("\0\0", 2), "not a file-space manager file"},
      {"node size other than 68", 8, std::string("\x00\x80", 2), "not a file-space manager file"},
      {"root node with 11 entries", 10 + 62, std::string("\x0b\x00", 2), "damaged file"},
      {"tree node with 300 keys", treeRoot, std::string("\x2c\x01", 2), "damaged file"},
      {"empty file", 0, std::string(), "empty file"},
  };
  const std::string path = dir.path("damaged.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.with.empty() ? std::string() : good;
    if (!bytes.empty()) bytes.replace(c.at, c.with.size(), c.with);
    writeFileBytes(path, bytes);
    const zt::test::ToolRun r = runTool(dir, {"--btree", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ztfile-info: " + path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(readFileBytes(path), bytes);
  }
  // A plain ZtFile holding an object graph is no manager file.
  {
    const std::string plain = dir.path("plain.zt");
    {
      ZtFile f(plain.c_str());
      ZtCollectableInt(5).recursiveSaveOn(f);
    }
    const std::string bytes = readFileBytes(plain);
    const zt::test::ToolRun r = runTool(dir, {plain});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztfile-info: " + plain + ": not a file-space manager file\n");
    EXPECT_EQ(readFileBytes(plain), bytes);
  }
  const std::string missing = dir.path("missing.dat");
  EXPECT_EQ(runTool(dir, {missing}).status, 1);
  EXPECT_FALSE(ZtFile::Exists(missing.c_str()));
}

// A key is bytes from the file: control bytes and bytes above 0x7e are shown escaped, never
// sent to the terminal as they are.
TEST(ZtfileInfo, KeysWithControlBytesAreEscaped) {
  TempDir dir;
  const std::string path = dir.path("keys.dat");
  {
    ZtFileManager file(path.c_str());
    ZtBTreeOnDisk tree(file, 4);
    tree.insertKeyAndValue("\x1b[2J\x07\\x\xe9", 7L);
  }
  const zt::test::ToolRun r = runTool(dir, {"--btree", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    \\x1b[2J\\x07\\\\x\\xe9 7\n"), std::string::npos) << r.out;
  for (const char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
}

TEST(ZtfileInfo, ArgumentsHelpAndVersion) {
  TempDir dir;
  zt::test::ToolRun r = runTool(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("ztfile-info (libzt) ") + ZT_VERSION_STRING + "\n");
  r = runTool(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: ztfile-info", 0), 0u) << r.out;
  for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"--btree=yes", "f"}, {"--tree", "f"},
                                               {"a", "b"}}) {
    r = runTool(dir, bad);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("usage: ztfile-info"), std::string::npos) << r.err;
  }
}

}  // namespace
