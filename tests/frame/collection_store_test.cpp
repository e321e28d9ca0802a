// The stored form of collections' contents (count, then each item as an object of the graph).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frame/persist_media.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/simple_collectables.h"

using zt::test::hex;
using zt::test::Medium;
using zt::test::unhex;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// The same stored graph written out for each medium: `file` without the magic number.
std::string input(Medium m, const char* file, const char* binary, const char* portable) {
  if (m == Medium::file) return unhex(std::string("88 88 00 00 ") + file);
  if (m == Medium::binary) return unhex(binary);
  return portable;
}

}  // namespace

TEST(CollectionStore, ContentsAreTheCountThenEachItem) {
  ZtOrdered empty;
  EXPECT_EQ(empty.binaryStoreSize(), 2u);
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &empty).bytes), "88 88 00 00 28 80 00 00");

  ZtCollectableInt one(1), two(2);
  ZtOrdered v;
  v.insert(&one);
  v.insert(&two);
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &v).bytes), "88 88 00 00 28 80 02 00 0a 80 01 00 0a 80 02 00");
  EXPECT_EQ(v.recursiveStoreSize(), 16u);
  // Outside a save each item is an outermost object of its own, with its own magic number,
  // just as saveGuts alone would write it.
  EXPECT_EQ(v.binaryStoreSize(), 2u + 8u + 8u);
  EXPECT_EQ(zt::test::saveOn(Medium::portable, &v).bytes, ":32808\n\\[2\n:32778\n\\[1\n\\]:32778\n\\[2\n\\]\\]");

  // A list keeps a null item through the round trip.
  ZtSlistCollectables list;
  list.insert(&one);
  list.insert(nullptr);
  list.insert(&two);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto r = zt::test::restoreFrom(m, zt::test::saveOn(m, &list).bytes);
    auto* back = dynamic_cast<ZtSlistCollectables*>(r.object);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->entries(), 3u);
    EXPECT_TRUE(back->at(0)->isEqual(&one));
    EXPECT_EQ(back->at(1), nullptr);
    EXPECT_TRUE(back->at(2)->isEqual(&two));
    zt::detail::destroyGraph(back);
  }
}

TEST(CollectionStore, CountBeyondTheInputEndsAtTheEndWithTheFailureInTheState) {
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    // The count says 3 (or 65535), the input holds two items.
    for (const char* count : {"03 00", "ff ff"}) {
      std::string file = std::string("28 80 ") + count + " 0a 80 01 00 0a 80 02 00";
      std::string binary = std::string("3a 28 80 7b ") + count + " 3a 0a 80 7b 01 00 7d 3a 0a 80 7b 02 00 7d";
      std::string portable = std::string(":32808\n\\[") + (count[0] == '0' ? "3" : "65535") +
                             "\n:32778\n\\[1\n\\]:32778\n\\[2\n\\]";
      zt::test::ErrorCapture errors;
      auto r = zt::test::restoreFrom(m, input(m, file.c_str(), binary.c_str(), portable.c_str()));
      auto* back = dynamic_cast<ZtOrdered*>(r.object);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->entries(), 2u);
      EXPECT_TRUE(r.failed);  // on a stream: the fail bit, as the end of input leaves it
      EXPECT_TRUE(r.atEnd);
      zt::detail::destroyGraph(back);
    }
  }
}

TEST(CollectionStore, ItemsThatFailOrAreRefusedAreNotKept) {
  struct Case {
    const char* name;
    const char* file;
    const char* binary;
    const char* portable;
    unsigned entries;
    bool fails;
  };
  const Case cases[] = {
      // A set of two items, the second cut short in its contents.
      {"item cut short", "2b 80 02 00 0a 80 01 00 0a 80 01", "3a 2b 80 7b 02 00 3a 0a 80 7b 01 00 7d 3a 0a 80 7b 01",
       ":32811\n\\[2\n:32778\n\\[1\n\\]:32778\n\\[", 1, true},
      // A set of two equal items: the second is refused.
      {"equal item refused", "2b 80 02 00 0a 80 01 00 0a 80 01 00",
       "3a 2b 80 7b 02 00 3a 0a 80 7b 01 00 7d 3a 0a 80 7b 01 00 7d 7d",
       ":32811\n\\[2\n:32778\n\\[1\n\\]:32778\n\\[1\n\\]\\]", 1, false},
      // A vector whose second item is a vector that fails inside: neither is kept.
      {"nested failure", "28 80 02 00 0a 80 01 00 28 80 02 00 0a 80 02 00 0a 80",
       "3a 28 80 7b 02 00 3a 0a 80 7b 01 00 7d 3a 28 80 7b 02 00 3a 0a 80 7b 02 00 7d 3a 0a",
       ":32808\n\\[2\n:32778\n\\[1\n\\]:32808\n\\[2\n:32778\n\\[2\n\\]:32778\n\\[x", 1, true},
  };
  for (const Case& c : cases) {
    for (Medium m : kMedia) {
      SCOPED_TRACE(std::string(c.name) + " on " + zt::test::mediumName(m));
      zt::test::ErrorCapture errors;
      auto r = zt::test::restoreFrom(m, input(m, c.file, c.binary, c.portable));
      auto* back = dynamic_cast<ZtCollection*>(r.object);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->entries(), c.entries);
      EXPECT_EQ(r.failed || r.atEnd, c.fails);
      // What was not kept is already gone: the sanitizer build checks that nothing leaks.
      zt::detail::destroyGraph(back);
    }
  }
}

TEST(CollectionStore, RestoringContentsDirectlyKeepsWhatWasRead) {
  std::istringstream in(unhex("02 00 3a 0a 80 7b 01 00 7d 3a 28 80 7b 01 00 3a 0a 80 7b 02"));
  Ztbistream s(in);
  ZtOrdered v;
  v.insert(&v);  // replaced: restoring clears first
  v.restoreGuts(s);
  ASSERT_EQ(v.entries(), 1u);
  EXPECT_EQ(static_cast<ZtCollectableInt*>(v.at(0))->value(), 1);
  EXPECT_FALSE(s.good());
  v.clearAndDestroy();
}
