// ztdump, run as a user runs it: one graph holding an object of every library class, saved on
// each medium and compared with the checked-in tree (tools/ztdump_every_class.txt); offsets;
// a graph with an object of a program's own class; damaged inputs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/temp_dir.h"
#include "tools/run_tool.h"
#include "zt/zt.h"

namespace {

using zt::test::readFileBytes;
using zt::test::runTool;
using zt::test::TempDir;
using zt::test::unhex;
using zt::test::writeFileBytes;

// A program's own class: an int under the identifier 0x0100.
class Reading : public ZtCollectable {
 public:
  ZtClassID isA() const override { return 0x0100; }
  unsigned binaryStoreSize() const override { return 2; }
  void saveGuts(ZtFile& f) const override { f.Write(static_cast<int>(0x4142)); }
  void saveGuts(Ztvostream& s) const override { s << static_cast<int>(0x4142); }
};

// One ZtOrdered holding an object of each class of the library, a shared value met again
// (@n), and a null item inside a list. Only one item in each identity collection, so the
// order is the same on every run.
template <class Save>
void withEveryClass(Save save) {
  ZtOrdered all;
  auto* twelve = new ZtCollectableInt(12);
  auto* name = new ZtCollectableString("say \"hi\"\n\x01");
  ZtTime noon;
  noon.seconds = 2871072000u + 12 * 3600;  // 25 December 1991, 12:00 UTC
  auto* when = new ZtCollectableTime(noon);
  auto* day = new ZtCollectableDate(ZtDate(25, "Dec", 91));

  auto* dict = new ZtHashDictionary;
  dict->insertKeyAndValue(name, twelve);
  auto* ids = new ZtIdentityDictionary;
  ids->insertKeyAndValue(twelve, day);
  auto* btreeDict = new ZtBTreeDictionary;
  btreeDict->insertKeyAndValue(new ZtCollectableString("k"), new ZtCollectableInt(-7));
  auto* bag = new ZtBag;
  bag->insert(twelve);
  bag->insert(twelve);
  auto* set = new ZtSet;
  set->insert(new ZtCollectableInt(3));
  auto* idSet = new ZtIdentitySet;
  idSet->insert(twelve);
  auto* table = new ZtHashTable;
  table->insert(new ZtCollectableInt(4));
  auto* tree = new ZtBinaryTree;
  tree->insert(new ZtCollectableInt(2));
  tree->insert(new ZtCollectableInt(1));
  auto* btree = new ZtBTree;
  btree->insert(new ZtCollectableInt(9));
  auto* slist = new ZtSlistCollectables;
  slist->append(nullptr);
  slist->append(when);
  auto* queue = new ZtSlistCollectablesQueue;
  queue->append(new ZtCollectableInt(5));
  auto* stack = new ZtSlistCollectablesStack;
  stack->push(new ZtCollectableInt(6));
  auto* dlist = new ZtDlistCollectables;
  dlist->append(new ZtCollectable);
  auto* sorted = new ZtSortedVector;
  sorted->insert(new ZtCollectableInt(8));
  ZtDate invalid;
  invalid.julian = 0;
  auto* inner = new ZtOrdered;
  inner->insert(new ZtCollectableAssociation(new ZtCollectableString(""), new ZtCollectableDate(invalid)));
  inner->insert(new ZtCollectableIDAssociation(twelve, twelve));

  for (ZtCollectable* item : std::vector<ZtCollectable*>{twelve, name, when, day, dict, ids, btreeDict, bag, set, idSet,
                                                         table, tree, btree, slist, queue, stack, dlist, sorted, inner})
    all.insert(item);
  save(all);
  ztDestroyGraph(all.copy());
}

std::string savedOn(const TempDir& dir, const std::string& medium) {
  const std::string path = dir.path("every." + medium);
  if (medium == "file") {
    ZtFile f(path.c_str());
    withEveryClass([&](const ZtCollectable& g) { g.recursiveSaveOn(f); });
  } else {
    std::ostringstream bytes;
    if (medium == "binary") {
      Ztbostream s(bytes);
      withEveryClass([&](const ZtCollectable& g) { g.recursiveSaveOn(s); });
    } else {
      Ztpostream s(bytes);
      withEveryClass([&](const ZtCollectable& g) { g.recursiveSaveOn(s); });
    }
    writeFileBytes(path, bytes.str());
  }
  return path;
}

// The output after its first line, which names the input and its medium.
std::string tree(const std::string& out) { return out.substr(out.find('\n') + 1); }

TEST(Ztdump, EveryLibraryClassOnEveryMediumGivesTheSameTree) {
  TempDir dir;
  const std::string expected = readFileBytes(ZT_TOOL_TESTS_DIR "/ztdump_every_class.txt");
  ASSERT_FALSE(expected.empty());
  const std::vector<std::pair<std::string, std::string>> media = {
      {"file", "ZtFile"}, {"binary", "binary stream"}, {"portable", "portable text"}};
  for (const auto& [medium, shown] : media) {
    SCOPED_TRACE(medium);
    const std::string path = savedOn(dir, medium);
    const zt::test::ToolRun r = runTool(dir, {path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), path + ": " + shown);
    EXPECT_EQ(tree(r.out), expected);
  }
}

// Offsets are where each object's marker starts; graphs follow one another, each numbered from 1.
TEST(Ztdump, OffsetsAndSeveralGraphs) {
  TempDir dir;
  const std::string path = dir.path("two.zt");
  // magic, ZtOrdered of 2 items: the int 5 and a reference to it; then a second graph: the int 7
  writeFileBytes(path, unhex("88 88 00 00 28 80 02 00 0a 80 05 00 ff ff 02 00 88 88 00 00 0a 80 07 00"));
  const zt::test::ToolRun r = runTool(dir, {"--offsets", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(r.out),
            "graph 1\n"
            "       4    #1 ZtOrdered, 2 item(s)\n"
            "       8      #2 ZtCollectableInt 5\n"
            "      12      @2 (ZtCollectableInt)\n"
            "graph 2\n"
            "      20    #1 ZtCollectableInt 7\n");
}

// An object of a program's own class stops the dump there, on every medium, with its
// identifier and offset and the reason: never called damage.
TEST(Ztdump, AProgramsOwnClassStopsTheDumpWithItsReason) {
  TempDir dir;
  ZtOrdered graph;
  ZtCollectableInt five(5);
  Reading reading;
  graph.insert(&five);
  graph.insert(&reading);
  std::ostringstream binary, portable;
  {
    Ztbostream b(binary);
    graph.recursiveSaveOn(b);
    Ztpostream p(portable);
    graph.recursiveSaveOn(p);
  }
  const std::string file = dir.path("client.zt");
  {
    ZtFile f(file.c_str());
    graph.recursiveSaveOn(f);
  }
  const std::string bin = dir.path("client.bst"), txt = dir.path("client.txt");
  writeFileBytes(bin, binary.str());
  writeFileBytes(txt, portable.str());
  const std::string reason = "class 0x0100 is not a library class; its contents cannot be read without its program";
  const std::vector<std::pair<std::string, std::string>> cases = {{file, "12"}, {bin, "13"}, {txt, "24"}};
  for (const auto& [path, offset] : cases) {
    SCOPED_TRACE(path);
    const zt::test::ToolRun r = runTool(dir, {path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztdump: " + path + ": " + reason + "\n");
    EXPECT_NE(r.out.find("  #2 ZtCollectableInt 5\n    #3 class 0x0100 at offset " + offset + "\n"), std::string::npos)
        << r.out;
  }
  // A program's collection class that keeps its base's identifier (0x801D) is its own too.
  const std::string derived = dir.path("derived.zt");
  writeFileBytes(derived, unhex("88 88 00 00 1d 80 01 00 0a 80 05 00"));
  const zt::test::ToolRun r = runTool(dir, {derived});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ztdump: " + derived +
                       ": class 0x801d is the library's abstract collection, so the object is of a program's own "
                       "class; its contents cannot be read without its program\n");
}

// Damaged input: status 1, one line naming the file, the offset and what is wrong.
TEST(Ztdump, DamagedInputNamesTheOffsetAndTheReason) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"file cut inside a count", unhex("88 88 00 00 28 80 02"), "damaged at offset 6: the input ends inside a count"},
      {"file with a reference to an object not read", unhex("88 88 00 00 28 80 01 00 ff ff 05 00"),
       "damaged at offset 8: a back-reference to object 5, of 1 read"},
      {"file whose second graph has no magic number", unhex("88 88 00 00 0a 80 05 00 0a 80 05 00"),
       "damaged at offset 8: the magic number is not 88 88 00 00"},
      {"binary stream without a closing brace", unhex("3a 0a 80 7b 05 00 7e"),
       "damaged at offset 6: '}' is missing"},
      {"portable text with a bad escape", ":32779\n\\[3\n\"a\\qb\"\\]", "damaged at offset 13: an unknown escape"},
      {"portable text with a class number beyond 16 bits", ":99999\n\\[\\]", "damaged at offset 1: an object's class identifier out of range"},
      {"no graph at all", "hello", "not a stored object graph"},
  };
  const std::string path = dir.path("damaged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, c.bytes);
    const zt::test::ToolRun r = runTool(dir, {path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ztdump: " + path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Nesting is bounded as the library bounds it.
  std::string deep = unhex("88 88 00 00");
  for (int i = 0; i < 600; ++i) deep += unhex("28 80 01 00");
  writeFileBytes(path, deep);
  const zt::test::ToolRun r = runTool(dir, {path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nest deeper than 512"), std::string::npos) << r.err;
}

// A wide graph (32-bit numbers, counts and lengths inside the marker class 0x80FF) reads on
// every medium; the marker is allowed only where a graph's outermost object begins.
TEST(Ztdump, WideGraphsOnEveryMediumAndTheMarkerOnlyAtTheTop) {
  TempDir dir;
  const std::string vector =
      "graph 1 (wide form)\n"
      "  #1 ZtOrdered, 2 item(s)\n"
      "    #2 ZtCollectableInt 5\n"
      "    @2 (ZtCollectableInt)\n";
  const std::string text = "graph 1 (wide form)\n  #1 ZtCollectableString \"ab\\x00c\"\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string tree;
  };
  const Case cases[] = {
      {"file", unhex("88 88 00 00 ff 80 28 80 02 00 00 00 0a 80 05 00 ff ff 02 00 00 00"), vector},
      {"binary", unhex("3a ff 80 7b 3a 28 80 7b 02 00 00 00 3a 0a 80 7b 05 00 7d 40 02 00 00 00 7d 7d"), vector},
      {"portable", ":33023\n\\[:32808\n\\[2\n:32778\n\\[5\n\\]@2\n\\]\\]", vector},
      {"file string", unhex("88 88 00 00 ff 80 0b 80 04 00 00 00 61 62 00 63"), text},
      {"binary string", unhex("3a ff 80 7b 3a 0b 80 7b 04 00 00 00 61 62 00 63 7d 7d"), text},
      {"portable string", ":33023\n\\[:32779\n\\[4\n97\n98\n0\n99\n\\]\\]", text},
  };
  const std::string path = dir.path("wide");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, c.bytes);
    const zt::test::ToolRun r = runTool(dir, {path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(r.out), c.tree);
  }
  writeFileBytes(path, unhex("88 88 00 00 28 80 01 00 ff 80 0a 80 05 00"));
  const zt::test::ToolRun r = runTool(dir, {path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("damaged at offset 8: the wide-graph marker"), std::string::npos) << r.err;
}

TEST(Ztdump, ArgumentsInBothFormsAndMediumOverride) {
  TempDir dir;
  const std::string path = dir.path("five.txt");
  writeFileBytes(path, ":32778\n\\[5\n\\]");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--from=portable", path},
                                               {"--from", "portable", path}, {path}}) {
    const zt::test::ToolRun r = runTool(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(r.out), "graph 1\n  #1 ZtCollectableInt 5\n");
  }
  // Read as a ZtFile, the same text has no magic number.
  EXPECT_EQ(runTool(dir, {"--from=file", path}).status, 1);
  EXPECT_EQ(runTool(dir, {"--from=tape", path}).status, 2);
  EXPECT_EQ(runTool(dir, {"--offsets=yes", path}).status, 2);
  const zt::test::ToolRun v = runTool(dir, {"--version"});
  EXPECT_EQ(v.out, std::string("ztdump (libzt) ") + ZT_VERSION_STRING + "\n");
}

}  // namespace

// A wide graph (32-bit back-references, counts and string lengths behind the 0x80FF marker)
// gives the same tree as its defined form, on every medium.
TEST(Ztdump, WideGraphsGiveTheTreeOfTheirDefinedForm) {
  TempDir dir;
  const std::string path = dir.path("wide.zt");
  const std::vector<std::string> inputs = {
      unhex("88 88 00 00 ff 80 28 80 03 00 00 00 0a 80 05 00 ff ff 02 00 00 00 0b 80 02 00 00 00 68 69"),
      unhex("3a ff 80 7b 3a 28 80 7b 03 00 00 00 3a 0a 80 7b 05 00 7d 40 02 00 00 00 3a 0b 80 7b 02 00 00 00 68 69 7d 7d 7d"),
      ":33023\n\\[:32808\n\\[3\n:32778\n\\[5\n\\]@2\n:32779\n\\[2\n104\n105\n\\]\\]\\]",
  };
  for (const std::string& input : inputs) {
    writeFileBytes(path, input);
    const zt::test::ToolRun r = runTool(dir, {path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(r.out),
              "graph 1 (wide form)\n"
              "  #1 ZtOrdered, 3 item(s)\n"
              "    #2 ZtCollectableInt 5\n"
              "    @2 (ZtCollectableInt)\n"
              "    #3 ZtCollectableString \"hi\"\n")
        << zt::test::hex(input);
  }
}
