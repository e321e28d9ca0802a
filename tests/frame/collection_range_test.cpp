// Range-for and the standard algorithms over collections: the items come in apply() order,
// from a snapshot, for every kind of collection.
#include "zt/frame/collection_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ranges>
#include <vector>

#include "support/counted_item.h"
#include "zt/zt.h"

namespace {

using zt::test::CountedItem;

// Gives the reference order the tests compare with. Taking it from apply() itself means the checks
// hold for hashed kinds too, whose order is not written down here. The lambda captures nothing,
// since it is handed over with a separate data pointer, and the vector travels through that
// pointer.
std::vector<ZtCollectable*> applyOrder(ZtCollection& c) {
  std::vector<ZtCollectable*> out;
  c.apply([](ZtCollectable* item, void* data) { static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item); }, &out);
  return out;
}

// Holds a maker instead of a collection, so each test builds a fresh one of its kind and no items
// carry over.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<ZtCollection>()> make;
};
// googletest finds this by argument-dependent lookup and prints the name when it reports a
// parameter, in place of the object's raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class EveryCollection : public testing::TestWithParam<Kind> {};

TEST_P(EveryCollection, RangeForWalksTheItemsInApplyOrder) {
  // Declared before the collection so that it is destroyed after it: the collection is given bare
  // pointers, and the items must outlive it.
  std::vector<std::unique_ptr<CountedItem>> items;
  std::unique_ptr<ZtCollection> c = GetParam().make();
  // The two 3s are distinct objects with equal values. A kind that refuses equal items ends with
  // fewer than nine, so the checks below compare with the expected sequence and not with a fixed
  // count.
  for (int v : {5, 3, 9, 1, 7, 3, 12, 40, 2}) {
    items.push_back(std::make_unique<CountedItem>(v));
    c->insert(items.back().get());
  }
  const std::vector<ZtCollectable*> expected = applyOrder(*c);
  // Without this, a collection that took nothing would pass every comparison below as empty
  // against empty.
  ASSERT_FALSE(expected.empty());

  std::vector<ZtCollectable*> seen;
  for (ZtCollectable* item : *c) seen.push_back(item);
  EXPECT_EQ(seen, expected);

  // const iteration, <algorithm> and <ranges> see the same sequence.
  const ZtCollection& constRef = *c;
  EXPECT_EQ(std::vector<ZtCollectable*>(constRef.begin(), constRef.end()), expected);
  EXPECT_EQ(std::count_if(constRef.begin(), constRef.end(),
                          [](ZtCollectable* p) { return static_cast<CountedItem*>(p)->value == 3; }),
            std::count_if(expected.begin(), expected.end(),
                          [](ZtCollectable* p) { return static_cast<CountedItem*>(p)->value == 3; }));
  // 40 occurs once in the input, so even a kind that drops equal items must hold it.
  auto found = std::ranges::find_if(constRef, [](ZtCollectable* p) { return static_cast<CountedItem*>(p)->value == 40; });
  ASSERT_NE(found, constRef.end());
  EXPECT_EQ(static_cast<CountedItem*>(*found)->value, 40);
  EXPECT_EQ(static_cast<std::size_t>(std::ranges::distance(constRef)), expected.size());
}

TEST_P(EveryCollection, AnEmptyCollectionIsAnEmptyRange) {
  std::unique_ptr<ZtCollection> c = GetParam().make();
  EXPECT_EQ(c->begin(), c->end());
  for (ZtCollectable* item : *c) ADD_FAILURE() << "visited " << item;
}

// The generator's names become part of the test names, so each must be unique and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryCollection,
    testing::Values(Kind{"Slist", [] { return std::make_unique<ZtSlistCollectables>(); }},
                    Kind{"Dlist", [] { return std::make_unique<ZtDlistCollectables>(); }},
                    Kind{"Stack", [] { return std::make_unique<ZtSlistCollectablesStack>(); }},
                    Kind{"Queue", [] { return std::make_unique<ZtSlistCollectablesQueue>(); }},
                    Kind{"Ordered", [] { return std::make_unique<ZtOrdered>(); }},
                    Kind{"SortedVector", [] { return std::make_unique<ZtSortedVector>(); }},
                    Kind{"HashTable", [] { return std::make_unique<ZtHashTable>(4); }},
                    Kind{"Set", [] { return std::make_unique<ZtSet>(4); }},
                    Kind{"IdentitySet", [] { return std::make_unique<ZtIdentitySet>(4); }},
                    Kind{"Bag", [] { return std::make_unique<ZtBag>(4); }},
                    Kind{"BinaryTree", [] { return std::make_unique<ZtBinaryTree>(); }},
                    Kind{"BTree", [] { return std::make_unique<ZtBTree>(); }}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(CollectionRange, ChangingTheCollectionInsideTheLoopDoesNotChangeWhatItVisits) {
  CountedItem a(1), b(2), c(3), d(4);
  ZtOrdered list;
  list.insert(&a);
  list.insert(&b);
  list.insert(&c);
  std::vector<int> seen;
  // The list goes from {1,2,3} to {2,3,4}, {3,4,4} and {4,4,4}, one removal and one insertion per
  // pass, while the loop still visits 1, 2 and 3.
  for (ZtCollectable* item : list) {
    seen.push_back(static_cast<CountedItem*>(item)->value);
    list.remove(item);  // the snapshot keeps walking
    list.insert(&d);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.entries(), 3u);
}

TEST(CollectionRange, CopiesOfAnIteratorShareTheirSnapshot) {
  CountedItem a(1), b(2);
  ZtOrdered list;
  list.insert(&a);
  list.insert(&b);
  zt::ItemIterator first = list.begin();
  zt::ItemIterator second = first;
  // Only the position of the copy moves; first stays on the first item.
  ++second;
  EXPECT_NE(first, second);
  EXPECT_EQ(*first, &a);
  EXPECT_EQ(*second, &b);
  EXPECT_EQ(++first, second);  // multi-pass: the copy walks the same snapshot
  // end() matches an iterator that has run out, whichever begin() call it came from.
  EXPECT_EQ(++second, list.end());
  EXPECT_NE(list.begin(), list.begin());  // two snapshots are two ranges
  static_assert(std::forward_iterator<zt::ItemIterator>);
  static_assert(std::ranges::forward_range<ZtOrdered>);
}

TEST(CollectionRange, ADictionaryYieldsItsKeysAndAssociationsThroughTheBase) {
  ZtCollectableString k1("one"), k2("two");
  ZtCollectableInt v1(1), v2(2);
  ZtHashDictionary d;
  d.insertKeyAndValue(&k1, &v1);
  d.insertKeyAndValue(&k2, &v2);
  std::vector<ZtCollectable*> keys;
  // The static type decides what is visited: begin() on the dictionary itself yields keys, while
  // the same object through a base reference, further down, yields associations.
  for (ZtCollectable* k : d) keys.push_back(k);
  std::vector<ZtCollectable*> expected;
  d.applyToKeyAndValue([](ZtCollectable* k, ZtCollectable*, void* data) { static_cast<std::vector<ZtCollectable*>*>(data)->push_back(k); },
                       &expected);
  EXPECT_EQ(keys, expected);

  const ZtCollection& base = d;
  for (ZtCollectable* item : base) EXPECT_NE(dynamic_cast<ZtCollectableAssociation*>(item), nullptr);

  ZtBTreeDictionary sorted;
  // Inserted in descending key order, so the ascending result cannot be mere insertion order.
  sorted.insertKeyAndValue(&k2, &v2);
  sorted.insertKeyAndValue(&k1, &v1);
  std::vector<ZtCollectable*> inOrder(sorted.begin(), sorted.end());
  EXPECT_EQ(inOrder, (std::vector<ZtCollectable*>{&k1, &k2}));  // ascending keys
}

}  // namespace
