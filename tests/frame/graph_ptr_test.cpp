// Owners of restored graphs and of a collection's items free what they hold, once.
#include "zt/frame/graph_ptr.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/temp_dir.h"
#include "zt/zt.h"

namespace {

using zt::test::CountedItem;

// The factory calls this when a restore meets class identifier 0x0100, which is how stored bytes
// become CountedItem objects again.
ZtCollectable* newCounted() { return new CountedItem; }

class GraphOwners : public testing::Test {
 protected:
  void SetUp() override {
    ztAddToFactory(&newCounted, 0x0100);
    // The counter is static and outlives a test, so it restarts at zero to keep the exact counts
    // below independent of test order.
    CountedItem::live = 0;
  }
  void TearDown() override { ztRemoveFromFactory(0x0100); }
};

TEST_F(GraphOwners, ARestoredGraphIsFreedWholeWhenItsOwnerEnds) {
  std::stringstream bytes;
  {
    ZtOrdered list;
    // Declared after the list, so it is destroyed first, while the list it refers to still exists.
    zt::DestroyItemsGuard own(list);
    auto* shared = new CountedItem(1);
    list.insert(shared);
    list.insert(shared);  // the same object twice: stored once, restored shared
    list.insert(new CountedItem(2));
    Ztbostream out(bytes);
    list.recursiveSaveOn(out);
    EXPECT_EQ(CountedItem::live, 2);
  }
  EXPECT_EQ(CountedItem::live, 0);  // the guard destroyed each distinct item once

  Ztbistream in(bytes);
  zt::GraphPtr g = zt::restore(in);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->isA(), ZT_ID_ORDERED);
  // Three entries but two objects: the second entry was stored as a back-reference to the first.
  EXPECT_EQ(CountedItem::live, 2);
  zt::GraphPtr moved = std::move(g);  // ownership moves; nothing freed yet
  EXPECT_FALSE(g);
  EXPECT_EQ(CountedItem::live, 2);
  moved.reset();
  EXPECT_EQ(CountedItem::live, 0);
}

TEST_F(GraphOwners, RestoreAsChecksTheRootsClass) {
  zt::test::TempDir dir;
  {
    ZtFile f(dir.path("g.bin").c_str());
    ZtOrdered list;
    list.insert(new CountedItem(5));
    list.recursiveSaveOn(f);
    // The list does not free its items itself; without this call the later count of zero would
    // fail.
    list.clearAndDestroy();
  }
  {
    ZtFile f(dir.path("g.bin").c_str());
    auto list = zt::restoreAs<ZtOrdered>(f);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->entries(), 1u);
  }
  EXPECT_EQ(CountedItem::live, 0);

  // Starts capturing only after the matching restore, so the single report counted belongs to the
  // mismatch.
  zt::test::ErrorCapture errors;
  ZtFile f(dir.path("g.bin").c_str());
  auto wrong = zt::restoreAs<ZtHashDictionary>(f);
  EXPECT_FALSE(wrong);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_ID);
  EXPECT_EQ(CountedItem::live, 0);  // the graph read was freed
}

TEST_F(GraphOwners, EmptyInputGivesAnEmptyOwner) {
  std::stringstream nothing;
  Ztbistream in(nothing);
  EXPECT_FALSE(zt::restore(in));
}

TEST_F(GraphOwners, AReleasedGuardLeavesTheItems) {
  CountedItem* kept = new CountedItem(1);
  {
    ZtSlistCollectables list;
    zt::DestroyItemsGuard own(list);
    list.insert(kept);
    // Must come before the scope ends, or the guard would destroy the item and the delete below
    // would free it twice.
    own.release();
  }
  EXPECT_EQ(CountedItem::live, 1);
  delete kept;
}

}  // namespace
