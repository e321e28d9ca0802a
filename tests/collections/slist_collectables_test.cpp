/*
 * Runs the shared collectable list tests on the singly linked list and adds a case with a nil item
 * in the middle.
 */
#include "zt/collections/slist_collectables.h"

#include <gtest/gtest.h>

#include "collectable_list_behaviour.h"

namespace zt::test {
struct SlistCollectablesKind {
  using List = ZtSlistCollectables;
  using Iter = ZtSlistCollectablesIterator;
  static constexpr ZtClassID id = 0x8033;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Slist, CollectableListBehaviour, SlistCollectablesKind);
}  // namespace zt::test

namespace {

TEST(SlistCollectables, RemoveWalksPastNilItems) {
  zt::test::CountedItem x(1), y(2), probe(2);
  ZtSlistCollectables l;
  l.insert(&x);
  l.insert(nullptr);
  l.insert(&y);
  EXPECT_EQ(l.remove(&probe), &y);
  EXPECT_EQ(l.remove(nullptr), nullptr);  // the nil item itself comes out (as nil)
  // The count proves the nil was unlinked; the null answer alone could also mean not found.
  EXPECT_EQ(l.entries(), 1u);
}

}  // namespace
