// Behaviour shared by the collectable singly and doubly linked lists. Each list's test file
// instantiates the suite with its list, its iterator and its class identifier:
//
//     struct SlistCollectablesKind {
//       using List = ZtSlistCollectables;
//       using Iter = ZtSlistCollectablesIterator;
//       static constexpr ZtClassID id = 0x8033;
//     };
//     INSTANTIATE_TYPED_TEST_SUITE_P(Slist, CollectableListBehaviour, SlistCollectablesKind);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/counted_item.h"
#include "support/error_capture.h"
#include "zt/frame/collection.h"
#include "zt/frame/error.h"

namespace zt::test {

// Holds the list kinds to one contract: insertion order, lookup by equality, nil handling,
// deletion and iteration. Tests fill lists with pointers, mostly to the fixture's own items, act
// on them and read the contents back as ints through values(). Because fixture items are members,
// a list may hold them but must not destroy them; tests of deletion allocate their own items and
// watch CountedItem::live.
template <class Kind>
class CollectableListBehaviour : public ::testing::Test {
 protected:
  using List = typename Kind::List;
  using Iter = typename Kind::Iter;

  // apply() takes a plain callback and a void*, so the lambda captures nothing and reaches the
  // vector through d. A nil item shows as -1, which keeps its position visible in the expected
  // vectors.
  static std::vector<int> values(ZtCollection& c) {
    std::vector<int> v;
    c.apply([](ZtCollectable* item, void* d) {
      static_cast<std::vector<int>*>(d)->push_back(item ? static_cast<CountedItem*>(item)->value : -1);
    }, &v);
    return v;
  }
  void fill(List& l, std::initializer_list<CountedItem*> items) {
    for (auto* i : items) l.insert(i);
  }

  // y2 equals y in value but is another object, so a result of &y for a probe of &y2 proves that
  // the match was by equality and the stored pointer came back.
  CountedItem x{1}, y{2}, z{3}, w{4}, y2{2};
};

TYPED_TEST_SUITE_P(CollectableListBehaviour);

TYPED_TEST_P(CollectableListBehaviour, InsertAppendsAndRemoveFindsByEquality) {
  typename TestFixture::List l;
  EXPECT_EQ(l.isA(), TypeParam::id);
  EXPECT_TRUE(l.isEmpty());
  EXPECT_EQ(l.first(), nullptr);
  EXPECT_EQ(l.last(), nullptr);
  this->fill(l, {&this->x, &this->y, &this->z});
  EXPECT_EQ(l.first(), &this->x);
  EXPECT_EQ(l.last(), &this->z);
  EXPECT_EQ(l.find(&this->y2), &this->y);  // an equal probe finds the stored item
  EXPECT_TRUE(l.contains(&this->y2));
  EXPECT_EQ(l.index(&this->z), 2);
  EXPECT_EQ(l.remove(&this->y2), &this->y);
  EXPECT_EQ(this->values(l), (std::vector<int>{1, 3}));
  EXPECT_EQ(l.remove(&this->w), nullptr);

  EXPECT_EQ(l.prepend(&this->w), &this->w);
  // The prepend left 4, 1, 3; inserting after index 0 gives 4, 2, 1, 3. Index 4 is then one past
  // the last item, so the next call is refused with null and adds nothing.
  EXPECT_EQ(l.insertAfter(0, &this->y), &this->y);
  EXPECT_EQ(l.insertAfter(4, &this->y), nullptr);
  EXPECT_EQ(l.append(&this->y), &this->y);
  EXPECT_EQ(this->values(l), (std::vector<int>{4, 2, 1, 3, 2}));
  EXPECT_EQ(l.occurrencesOf(&this->y2), 2u);
  EXPECT_EQ(l.entries(), 5u);
}

TYPED_TEST_P(CollectableListBehaviour, PositionalAccessAndItsBoundsReport) {
  typename TestFixture::List l;
  this->fill(l, {&this->x, &this->y});
  const auto& cl = l;
  EXPECT_EQ(cl.at(1), &this->y);
  EXPECT_EQ(cl.at(5), nullptr);
  // The non-const at() yields a reference to the slot, so assigning swaps y for z in place.
  l.at(1) = &this->z;
  EXPECT_EQ(this->values(l), (std::vector<int>{1, 3}));

  ErrorCapture errors;
  ZtSequenceCollection& seq = l;
  // Out of range, the call reports one error and still returns a usable reference, to a null
  // pointer outside the list. Writing through it leaves the entry count at 2.
  ZtCollectable*& spare = seq.at(5);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_INDEX);
  // The expected class is ZT_ID_SLIST for every Kind, not TypeParam::id.
  EXPECT_EQ(errors.last().classID, ZT_ID_SLIST);
  EXPECT_EQ(errors.last().text, "[INDEX] Index (5) out of range [0->1]");
  EXPECT_EQ(spare, nullptr);
  spare = &this->w;  // belongs to no list
  EXPECT_EQ(l.entries(), 2u);
}

TYPED_TEST_P(CollectableListBehaviour, NilItemsEndSearchesButNotWalks) {
  typename TestFixture::List l;
  l.insert(&this->x);
  l.insert(nullptr);
  l.insert(&this->y);
  EXPECT_EQ(l.entries(), 3u);
  EXPECT_EQ(this->values(l), (std::vector<int>{1, -1, 2}));
  // index() passes over the nil and finds y at 2, whereas find() and occurrencesOf() stop at the
  // nil and miss it. copy() stops there too, keeping only x.
  EXPECT_EQ(l.index(&this->y2), 2);
  EXPECT_EQ(l.index(nullptr), 1);  // a nil item matches only nil
  EXPECT_EQ(l.find(&this->y2), nullptr);
  EXPECT_EQ(l.occurrencesOf(&this->y2), 0u);
  std::unique_ptr<ZtCollectable> copy(l.copy());
  EXPECT_EQ(copy->isA(), TypeParam::id);
  EXPECT_EQ(this->values(*static_cast<typename TestFixture::List*>(copy.get())), std::vector<int>{1});
}

TYPED_TEST_P(CollectableListBehaviour, RemoveAndDestroyDeletesTheStoredItem) {
  // The fixture's items may already be counted, so the checks are relative to this baseline.
  const int before = CountedItem::live;
  typename TestFixture::List l;
  auto* owned = new CountedItem(9);
  l.insert(&this->x);
  l.insert(owned);
  l.removeAndDestroy(&this->w);  // no match: nothing deleted
  EXPECT_EQ(CountedItem::live, before + 1);
  l.removeAndDestroy(owned);
  EXPECT_EQ(CountedItem::live, before);
  EXPECT_EQ(this->values(l), std::vector<int>{1});

  // Also takes x out of the list, since clearAndDestroy() below would otherwise delete a fixture
  // member.
  l.clear();  // leaves the items
  EXPECT_EQ(CountedItem::live, before);
  auto* shared = new CountedItem(5);
  l.insert(shared);
  l.insert(shared);
  // Equal to shared but a separate object: live returns to the baseline only if both are deleted,
  // so duplicates are judged by address, not value.
  l.insert(new CountedItem(5));
  l.insert(nullptr);
  l.insert(shared);
  l.clearAndDestroy();  // each distinct object once
  EXPECT_TRUE(l.isEmpty());
  EXPECT_EQ(CountedItem::live, before);
}

TYPED_TEST_P(CollectableListBehaviour, EqualityComparesItemByItem) {
  using List = typename TestFixture::List;
  List xy, xyz, xy2, e1, e2, xnil;
  this->fill(xy, {&this->x, &this->y});
  this->fill(xyz, {&this->x, &this->y, &this->z});
  this->fill(xy2, {&this->x, &this->y2});
  xnil.insert(&this->x);
  xnil.insert(nullptr);
  xnil.insert(&this->z);
  List xOnly;
  xOnly.insert(&this->x);
  // Prefix pairs run in both directions, so a shorter list on either side must compare unequal.
  // xnil equals xOnly despite three entries against one, because comparison ends at the nil and
  // never reaches z.
  struct Case {
    const List* a;
    const List* b;
    bool equal;
  } cases[] = {{&xy, &xyz, false}, {&xyz, &xy, false}, {&e1, &e2, true}, {&xy, &xy2, true},
               {&xy, &e1, false},  {&e1, &xy, false},  {&xnil, &xOnly, true}};
  for (const auto& c : cases) EXPECT_EQ(*c.a == *c.b, c.equal);
  EXPECT_FALSE(xy.isEqual(&xy2));  // isEqual stays identity
}

TYPED_TEST_P(CollectableListBehaviour, CollectionDefaultsOnTheListItself) {
  typename TestFixture::List l;
  this->fill(l, {&this->x, &this->y});
  // The source grows while it is being appended, so only the items present at the start may be
  // added: 2 entries become 4, then 8.
  ZtCollection& self = l;  // the same collection as source and target
  l += self;
  EXPECT_EQ(this->values(l), (std::vector<int>{1, 2, 1, 2}));
  l.addContentsTo(&l);
  EXPECT_EQ(l.entries(), 8u);

  // The predicate's nonzero result keeps an item: 1 % 2 is 1, 2 % 2 is 0. The caller owns the
  // returned collection.
  std::unique_ptr<ZtCollection> odd(l.select(
      [](const ZtCollectable* c, const void*) { return static_cast<const CountedItem*>(c)->value % 2; },
      nullptr));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->isA(), TypeParam::id);
  EXPECT_EQ(this->values(*odd), (std::vector<int>{1, 1, 1, 1}));

  typename TestFixture::List twoYs;
  this->fill(twoYs, {&this->y2, &this->y2, &this->y2, &this->y2, &this->y2});
  // Each item of twoYs removes one equal entry; the fifth finds none and changes nothing.
  l -= twoYs;  // four ys to remove, five occurrences asked for
  EXPECT_EQ(this->values(l), (std::vector<int>{1, 1, 1, 1}));
  // Here the source shrinks as its own items are removed, and the list must still end empty.
  l -= self;
  EXPECT_TRUE(l.isEmpty());

  std::unique_ptr<ZtCollectable> fresh(l.newSpecies());
  EXPECT_EQ(fresh->isA(), TypeParam::id);
}

TYPED_TEST_P(CollectableListBehaviour, IteratorThroughTheCommonInterface) {
  typename TestFixture::List l;
  this->fill(l, {&this->x, &this->y, &this->z, &this->y});
  typename TestFixture::Iter iter(l);
  // Walks go through the base interface; iter stays at hand because remove() is called on the
  // concrete type.
  ZtCollectionIterator& it = iter;
  EXPECT_EQ(it.findNext(&this->y2), &this->y);
  EXPECT_EQ(it.key(), &this->y);
  EXPECT_EQ(it(), &this->z);
  EXPECT_EQ(it.findNext(&this->y2), &this->y);
  EXPECT_EQ(it(), nullptr);
  // Running off the end does not clear the position: key() still answers the last item until
  // reset().
  EXPECT_EQ(it.key(), &this->y);
  it.reset();
  EXPECT_EQ(it(), &this->x);
  EXPECT_EQ(iter.remove(), &this->x);  // the list iterator's editing operations stay available
  EXPECT_EQ(this->values(l), (std::vector<int>{2, 3, 2}));
}

// GoogleTest needs each TYPED_TEST_P of the suite named here, so a new test must be added to this
// list as well.
REGISTER_TYPED_TEST_SUITE_P(CollectableListBehaviour, InsertAppendsAndRemoveFindsByEquality,
                            PositionalAccessAndItsBoundsReport, NilItemsEndSearchesButNotWalks,
                            RemoveAndDestroyDeletesTheStoredItem, EqualityComparesItemByItem,
                            CollectionDefaultsOnTheListItself, IteratorThroughTheCommonInterface);

}  // namespace zt::test
