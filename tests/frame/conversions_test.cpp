/*
 * Converts collections of one kind into another and checks what arrives: which items, in what
 * order and with what capacity. The results hold pointers to the source's own items, so
 * comparisons here are by address and the items are declared before the collections that refer to
 * them. Each test fills a source, converts it, and reads the result through its lookups, its tree
 * nodes, or a walk over the items.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/counted_item.h"
#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/collection.h"
#include "zt/frame/simple_collectables.h"

using zt::test::CountedItem;

namespace {

// The cast is there because apply is called on a non-const collection. The callback captures
// nothing, so the vector reaches it through the void pointer, and items come out in visiting
// order.
std::vector<ZtCollectable*> itemsOf(const ZtCollection& c) {
  std::vector<ZtCollectable*> out;
  const_cast<ZtCollection&>(c).apply(
      [](ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); }, &out);
  return out;
}

TEST(Conversions, EachResultKeepsTheItemsItsOwnInsertAccepts) {
  const int before = CountedItem::live;
  {
    CountedItem a(1), b(2), a2(1);
    ZtSlistCollectables list;
    for (CountedItem* x : {&a, &b, &a2}) list.insert(x);
    const std::vector<ZtCollectable*> source = itemsOf(list);

    ZtSet set = list.asSet();
    EXPECT_EQ(set.isA(), 0x802B);
    EXPECT_EQ(set.capacity(), 1u);  // entries() / 2
    EXPECT_EQ(set.entries(), 2u);
    EXPECT_EQ(set.find(&a2), &a);  // the first one met

    ZtBag bag = list.asBag();
    EXPECT_EQ(bag.capacity(), 1u);
    EXPECT_EQ(bag.entries(), 3u);
    EXPECT_EQ(bag.occurrencesOf(&a2), 2u);
    EXPECT_EQ(bag.find(&a2), &a);

    ZtOrdered ordered = list.asOrderedCollection();
    EXPECT_EQ(ordered.capacity(), 3u);
    EXPECT_EQ(itemsOf(ordered), source);

    ZtBinaryTree tree = list.asSortedCollection();
    // The equal items a and a2 both stay, in their list order, ahead of b.
    EXPECT_EQ(itemsOf(tree), (std::vector<ZtCollectable*>{&a, &a2, &b}));

    EXPECT_EQ(itemsOf(list), source);  // the source is unchanged
  }
  EXPECT_EQ(CountedItem::live, before);  // nothing copied, nothing deleted
}

TEST(Conversions, EmptySourcesGiveEmptyResultsThatStillGrow) {
  ZtOrdered empty(5);
  ZtOrdered ordered = empty.asOrderedCollection();
  // Capacity follows the 0 entries of the source, not its capacity of 5, so the insert below has
  // to grow from nothing.
  EXPECT_EQ(ordered.capacity(), 0u);
  ZtCollectable x;
  EXPECT_EQ(ordered.insert(&x), &x);
  EXPECT_EQ(ordered.entries(), 1u);
  EXPECT_TRUE(empty.asBag().isEmpty());
  EXPECT_TRUE(empty.asSet().isEmpty());
  EXPECT_TRUE(empty.asSortedCollection().isEmpty());
}

TEST(Conversions, SortedCollectionOrdersByCompareToAndIsBalanced) {
  ZtCollectableInt three(3), one(1), two(2);
  ZtSet set;
  for (ZtCollectableInt* x : {&three, &one, &two}) set.insert(x);
  ZtBinaryTree tree = set.asSortedCollection();
  ZtBinaryTreeIterator it(tree);
  EXPECT_EQ(it(), &one);
  EXPECT_EQ(it(), &two);
  EXPECT_EQ(it(), &three);
  EXPECT_EQ(it(), nullptr);

  // An ascending source would make a chain item by item; the result comes back balanced.
  std::vector<ZtCollectableInt> items(7);
  ZtOrdered sorted;
  for (int i = 0; i < 7; ++i) {
    items[static_cast<std::size_t>(i)].value(i + 1);
    sorted.insert(&items[static_cast<std::size_t>(i)]);
  }
  ZtBinaryTree balanced = sorted.asSortedCollection();
  ASSERT_NE(balanced.rootNode, nullptr);
  // For values 1 to 7 the middle one, 4 at index 3, is the root; the halves 1 to 3 and 5 to 7 give
  // 2 and 6 as its children.
  EXPECT_EQ(balanced.rootNode->item, &items[3]);
  EXPECT_EQ(balanced.rootNode->leftChild->item, &items[1]);
  EXPECT_EQ(balanced.rootNode->rightChild->item, &items[5]);
}

}  // namespace
