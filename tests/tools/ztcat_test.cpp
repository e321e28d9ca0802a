// ztcat, run as a user runs it: on graphs this test stores with the library, and on damaged
// copies of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/temp_dir.h"
#include "tools/run_tool.h"
#include "zt/zt.h"

namespace {

using zt::test::readFileBytes;
using zt::test::unhex;
using zt::test::TempDir;
using zt::test::writeFileBytes;

zt::test::ToolRun ztcat(const TempDir& dir, const std::vector<std::string>& args) {
  return zt::test::runTool(dir, args);
}

// Three graphs saved one after another: a dictionary whose two keys share one value, an
// identity dictionary keyed by that value, and a vector holding the first dictionary, the
// shared value, a date, a set and the identity dictionary. `save` gets each graph in turn.
template <class Save>
void withFixtureGraphs(Save save) {
  auto* stock = new ZtHashDictionary;
  auto* dozen = new ZtCollectableInt(12);
  stock->insertKeyAndValue(new ZtCollectableString("apples"), dozen);
  stock->insertKeyAndValue(new ZtCollectableString("eggs"), dozen);
  stock->insertKeyAndValue(new ZtCollectableString("pears"), new ZtCollectableInt(5));
  auto* names = new ZtIdentityDictionary;
  names->insertKeyAndValue(dozen, new ZtCollectableString("twelve"));
  auto* letters = new ZtSet;
  letters->insert(new ZtCollectableString("x"));
  letters->insert(new ZtCollectableString("y"));
  ZtOrdered all;
  for (ZtCollectable* item : {static_cast<ZtCollectable*>(stock), static_cast<ZtCollectable*>(dozen),
                              static_cast<ZtCollectable*>(new ZtCollectableDate(ZtDate(25, "Dec", 91))),
                              static_cast<ZtCollectable*>(letters), static_cast<ZtCollectable*>(names)})
    all.insert(item);
  save(*stock);
  save(*names);
  save(all);
  ztDestroyGraph(all.copy());  // the items, each once, and the copy
}

template <class Stream>
std::string fixtureStream() {
  std::ostringstream bytes;
  Stream s(bytes);
  withFixtureGraphs([&](const ZtCollectable& g) { g.recursiveSaveOn(s); });
  return bytes.str();
}

std::string fixtureFile(const TempDir& dir) {
  const std::string path = dir.path("graphs.zt");
  {
    ZtFile f(path.c_str());
    withFixtureGraphs([&](const ZtCollectable& g) { g.recursiveSaveOn(f); });
  }
  return path;
}

std::string fixturePortable() { return fixtureStream<Ztpostream>(); }

TEST(Ztcat, WritesTheGraphsOfAFileAsTheLibraryWritesThemOnAPortableStream) {
  TempDir dir;
  const zt::test::ToolRun r = ztcat(dir, {fixtureFile(dir)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // On a terminal the last line is ended; the library's own text ends with the last brace.
  EXPECT_EQ(r.out, fixturePortable() + "\n");
}

TEST(Ztcat, RoundTripThroughEachMediumGivesTheSameFileBytes) {
  TempDir dir;
  const std::string original = fixtureFile(dir);
  for (const char* medium : {"portable", "binary", "file"}) {
    SCOPED_TRACE(medium);
    const std::string middle = dir.path(std::string("graphs.") + medium);
    const std::string back = dir.path("back.zt");
    zt::test::ToolRun r = ztcat(dir, {std::string("--to=") + medium, "-o", middle, original});
    ASSERT_EQ(r.status, 0) << r.err;
    // The medium of the middle file is found from its first bytes.
    r = ztcat(dir, {"--to", "file", "-o", back, middle});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zt::test::hex(readFileBytes(back)), zt::test::hex(readFileBytes(original)));
  }
}

// Each damaged input fails with one line on standard error that says why, and leaves the
// output file that was there before untouched.
TEST(Ztcat, DamagedInputFailsWithOneLineAndKeepsTheOutput) {
  TempDir dir;
  const std::string good = readFileBytes(fixtureFile(dir));
  const std::string portable = fixturePortable();
  struct Case {
    const char* name;
    const char* from;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"file cut inside the first graph", "file", good.substr(0, 30), "graph 1 ends early"},
      {"file with a class id of the library's range no class has", "file", zt::test::unhex("88 88 00 00 99 99"),
       "class 0x9999 is not a library class"},
      {"file with a bad magic number", "file", zt::test::unhex("12 34 00 00 0a 80 05 00"), "Bad magic number"},
      {"file going on after its last graph", "file", good + zt::test::unhex("88 88 00 00 ff ff 00 00"),
       "after graph 3"},
      {"portable text cut inside a graph", "portable", portable.substr(0, 100), "Bad input stream"},
      {"portable text that is no graph", "portable", "hello\n", "Bad input stream"},
      {"a file read as portable text", "portable", good, "Bad input stream"},
      {"binary stream cut inside a graph", "binary", fixtureStream<Ztbostream>().substr(0, 40), "ends early"},
  };
  const std::string output = dir.path("kept.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.path("damaged");
    writeFileBytes(input, c.bytes);
    writeFileBytes(output, "before");
    const zt::test::ToolRun r = ztcat(dir, {"--from", c.from, "-o", output, input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ztcat: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(readFileBytes(output), "before");
  }
}

// A graph holding an object of a program's own class: the tool names the class and stops,
// on every medium, without calling it damage.
TEST(Ztcat, AProgramsOwnClassIsNamedNotCalledDamage) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"file", zt::test::unhex("88 88 00 00 28 80 02 00 0a 80 05 00 00 01 42 41")},
      {"binary", zt::test::unhex("3a 28 80 7b 02 00 3a 0a 80 7b 05 00 7d 3a 00 01 7b 42 41 7d 7d")},
      {"portable", ":32808\n\\[2\n:32778\n\\[5\n\\]:256\n\\[16706\n\\]\\]"},
  };
  const std::string reason = "class 0x0100 is not a library class; its contents cannot be read without its program";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.path(std::string("client.") + c.name);
    writeFileBytes(input, c.bytes);
    const zt::test::ToolRun r = ztcat(dir, {input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcat: " + input + ": " + reason + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A program's collection class that keeps its base's identifier (0x801D) is its own too.
  const std::string derived = dir.path("derived.zt");
  writeFileBytes(derived, zt::test::unhex("88 88 00 00 1d 80 01 00 0a 80 05 00"));
  const zt::test::ToolRun r = ztcat(dir, {derived});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": class 0x801d is the library's abstract collection, so the object is of a program's own class"),
            std::string::npos)
      << r.err;
}

TEST(Ztcat, MissingInputIsReportedAndNotCreated) {
  TempDir dir;
  const std::string missing = dir.path("missing.zt");
  const zt::test::ToolRun r = ztcat(dir, {missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.zt"), std::string::npos) << r.err;
  EXPECT_FALSE(ZtFile::Exists(missing.c_str()));
}

TEST(Ztcat, UsageErrorsExitWithTwo) {
  TempDir dir;
  const std::string input = fixtureFile(dir);
  const std::vector<std::vector<std::string>> calls = {
      {},                                // no input
      {"--from", "tape", input},         // unknown medium
      {"--to", "file", input},           // a ZtFile needs a path
      {"--from", "file", "-"},           // and cannot be standard input
      {"--to=", input},                  // an empty medium
      {"--colour", input},               // an unknown option
      {input, input},                    // two inputs
  };
  for (const auto& args : calls) {
    const zt::test::ToolRun r = ztcat(dir, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
}

// A string too long for the defined form is stored in a wide graph; with --wide it converts
// through every medium and comes back as the same bytes.
TEST(Ztcat, WideStringsConvertThroughEveryMediumWithWide) {
  TempDir dir;
  const std::string original = dir.path("wide.zt");
  {
    const int previous = ztSetWideGraphs(1);
    ZtCollectableString big(ZtCString(70000u, 'w'));
    ZtFile f(original.c_str());
    big.recursiveSaveOn(f);
    ztSetWideGraphs(previous);
  }
  ASSERT_EQ(readFileBytes(original).substr(4, 2), zt::test::unhex("ff 80"));
  for (const char* medium : {"portable", "binary"}) {
    SCOPED_TRACE(medium);
    const std::string middle = dir.path(std::string("wide.") + medium), back = dir.path("back.zt");
    zt::test::ToolRun r = ztcat(dir, {"--wide", std::string("--to=") + medium, "-o", middle, original});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ztcat(dir, {"--wide", "--to=file", "-o", back, middle});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(back), readFileBytes(original));
  }
}

TEST(Ztcat, StandardInputAndVersion) {
  TempDir dir;
  const zt::test::ToolRun v = ztcat(dir, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("ztcat (libzt) ") + ZT_VERSION_STRING + "\n");
  // A binary stream on standard input is found to be one.
  const std::string bin = dir.path("in.bst"), out = dir.path("out.txt");
  writeFileBytes(bin, fixtureStream<Ztbostream>());
  const std::string cmd = std::string(ZT_TOOL_PATH) + " -o " + out + " - < " + bin;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(readFileBytes(out), fixturePortable());
}

}  // namespace

// Wide graphs convert like any other; one that does not fit the 16-bit forms converts only
// with --wide, and without it the conversion fails visibly.
TEST(Ztcat, WideGraphsConvertOnlyWithWideWhenTheyDoNotFit) {
  TempDir dir;
  const std::string small = dir.path("small.zt");
  writeFileBytes(small, unhex("88 88 00 00 ff 80 28 80 02 00 00 00 0a 80 05 00 ff ff 02 00 00 00"));
  zt::test::ToolRun r = ztcat(dir, {"--to=file", "-o", dir.path("small.out"), small});
  ASSERT_EQ(r.status, 0) << r.err;
  // It fits: written in the defined form.
  EXPECT_EQ(zt::test::hex(readFileBytes(dir.path("small.out"))), "88 88 00 00 28 80 02 00 0a 80 05 00 ff ff 02 00");

  const std::string big = dir.path("big.zt");
  {
    const int old = ztSetWideGraphs(1);
    ZtOrdered v(70000);
    std::vector<ZtCollectableInt> ints(70000);
    for (auto& x : ints) v.insert(&x);
    ZtFile f(big.c_str());
    v.recursiveSaveOn(f);
    ztSetWideGraphs(old);
  }
  for (const char* medium : {"file", "binary", "portable"}) {
    SCOPED_TRACE(medium);
    const std::string out = dir.path(std::string("big.") + medium);
    r = ztcat(dir, {std::string("--to=") + medium, "-o", out, big});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err, "");
    r = ztcat(dir, {"--wide", std::string("--to=") + medium, "-o", out, big});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string back = dir.path("big.back");
    r = ztcat(dir, {"--wide", "--to=file", "-o", back, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFileBytes(back) == readFileBytes(big));
  }
}
