/*
 * Exercises the collection protocol's default operations through small vector-backed collections,
 * then runs bulk deletion and null callbacks over the library's own containers. The vector classes
 * supply only the basic operations such as find, insert and remove, so operators, select and the
 * destroy calls have to work through those. Overriding insert or find alone is enough to turn the
 * bag into a set or an identity lookup. Deletions are checked by comparing the live count of
 * CountedItem before and after, so a test that creates heap items must account for each one.
 */
#include "zt/frame/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/counted_item.h"
#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/dlist.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/collections/stack_queue.h"
#include "zt/util/bsearch.h"

namespace {

using zt::test::CountedItem;

// A minimal collection kept in a vector: enough protocol for the defaults to work through.
class VectorBag : public ZtCollection {
 public:
  // The caller owns the new, empty collection. A derived class that needs its own kind back, for
  // instance from select, must override this again, as VectorSet does; IdentityBag does not and
  // yields a VectorBag.
  ZtCollectable* newSpecies() const override { return new VectorBag; }
  void apply(ApplyFun fn, void* data) override {
    for (ZtCollectable* item : items) fn(item, data);
  }
  void clear() override { items.clear(); }
  unsigned entries() const override { return static_cast<unsigned>(items.size()); }
  ZtCollectable* find(const ZtCollectable* x) const override {
    for (ZtCollectable* item : items)
      if (item->isEqual(x)) return item;
    return nullptr;
  }
  // Takes duplicates and null without any check and does not take ownership. The lookups below and
  // above call isEqual on stored items, so they must not reach a null one.
  ZtCollectable* insert(ZtCollectable* a) override {
    items.push_back(a);
    return a;
  }
  bool isEmpty() const override { return items.empty(); }
  unsigned occurrencesOf(const ZtCollectable* x) const override {
    return static_cast<unsigned>(std::count_if(items.begin(), items.end(),
                                               [x](ZtCollectable* i) { return i->isEqual(x); }));
  }
  ZtCollectable* remove(const ZtCollectable* x) override {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if ((*it)->isEqual(x)) {
        // The pointer is saved first because erase invalidates the iterator. Only the first match
        // leaves the vector, and the item itself stays alive for the caller.
        ZtCollectable* r = *it;
        items.erase(it);
        return r;
      }
    }
    return nullptr;
  }

  std::vector<ZtCollectable*> items;
};

// A set-like collection: refuses an item equal to one already present.
class VectorSet : public VectorBag {
 public:
  ZtCollectable* newSpecies() const override { return new VectorSet; }
  // Null means refused: the stored equal item stays and the argument remains the caller's.
  ZtCollectable* insert(ZtCollectable* a) override { return find(a) ? nullptr : VectorBag::insert(a); }
};

// Finds by identity, as the seen collection of the destroy callback must: its items are
// already deleted when it is asked about them.
class IdentityBag : public VectorBag {
 public:
  ZtCollectable* find(const ZtCollectable* x) const override {
    for (ZtCollectable* item : items)
      if (item == x) return item;
    return nullptr;
  }
};

// The cast is unchecked, so the collection may hold only non-null CountedItem objects.
std::vector<int> values(const VectorBag& c) {
  std::vector<int> v;
  for (auto* item : c.items) v.push_back(static_cast<CountedItem*>(item)->value);
  return v;
}

// Any nonzero result accepts the item: values 1 and 3 give 1, value 2 gives 0.
int isOdd(const ZtCollectable* c, const void*) { return static_cast<const CountedItem*>(c)->value % 2; }
int never(const ZtCollectable*, const void*) { return 0; }

class Collection : public ::testing::Test {
 protected:
  // a and a2 are distinct objects with the same value, which separates equality from identity. All
  // four belong to the fixture, so no test may let a collection destroy them.
  CountedItem a{1}, b{2}, c{3}, a2{1};
};

TEST_F(Collection, ProtocolConstants) {
  EXPECT_EQ(ZtCollection::DEFAULT_CAPACITY, 64u);
  EXPECT_EQ(ZtCollection::DEFAULT_RESIZE, 64u);
  VectorBag bag;
  // VectorBag does not override isA, so this id comes from the base class.
  EXPECT_EQ(bag.isA(), 0x801D);
}

TEST_F(Collection, ContainsAndRemoveAndDestroyGoThroughFindAndRemove) {
  VectorBag bag;
  // On the heap because removeAndDestroy will delete it; the fixture's a, in the same bag, must
  // survive.
  auto* owned = new CountedItem(7);
  bag.insert(&a);
  bag.insert(owned);
  EXPECT_TRUE(bag.contains(&a2));  // by isEqual, not identity
  EXPECT_FALSE(bag.contains(&b));

  int before = CountedItem::live;
  bag.removeAndDestroy(&b);  // nothing matches: nothing deleted
  EXPECT_EQ(CountedItem::live, before);
  CountedItem probe(7);
  bag.removeAndDestroy(&probe);  // deletes the stored item, not the probe
  EXPECT_EQ(CountedItem::live, before);  // owned gone, probe counted instead
  EXPECT_EQ(values(bag), std::vector<int>{1});
}

TEST_F(Collection, PlusAndMinusFollowTheOtherCollectionsOrder) {
  VectorBag bag, other;
  bag.insert(&a);
  other.insert(&b);
  other.insert(&c);
  other.insert(&b);
  bag += other;
  EXPECT_EQ(values(bag), (std::vector<int>{1, 2, 3, 2}));

  // One removal per occurrence in the other collection.
  VectorBag twice;
  twice.insert(&b);
  twice.insert(&b);
  // Each of the two items in twice takes out the first match: 1, 2, 3, 2 becomes 1, 3, 2 and then
  // 1, 3.
  bag -= twice;
  EXPECT_EQ(values(bag), (std::vector<int>{1, 3}));
  bag -= twice;  // fewer matches than occurrences: removes what there is
  EXPECT_EQ(values(bag), (std::vector<int>{1, 3}));

  VectorBag target;
  bag.addContentsTo(&target);
  // A null target is accepted and nothing happens.
  bag.addContentsTo(nullptr);
  EXPECT_EQ(values(target), (std::vector<int>{1, 3}));
}

TEST_F(Collection, UsedAsItsOwnSourceWorksOnASnapshot) {
  VectorBag bag;  // a vector reallocates as it grows: walking it while inserting would break
  for (int i = 0; i < 5; ++i) bag.insert(&a);
  bag.insert(&b);
  ZtCollection& self = bag;  // the same collection as source and target
  // Five times a plus b makes 6 items. Each self-addition doubles them, to 12 and then 24, and the
  // subtraction makes one removal for each of the 24 items held at its start.
  bag += self;
  EXPECT_EQ(bag.entries(), 12u);
  bag.addContentsTo(&bag);
  EXPECT_EQ(bag.entries(), 24u);
  bag -= self;
  EXPECT_TRUE(bag.isEmpty());

  VectorSet set;
  set.insert(&a);
  set.insert(&b);
  ZtCollection& sameSet = set;
  // Every item offered already has an equal in the set, so each insert is refused and the contents
  // stay 1, 2.
  set += sameSet;
  EXPECT_EQ(values(set), (std::vector<int>{1, 2}));
}

TEST_F(Collection, SelectReturnsANewCollectionOfTheSameClass) {
  VectorSet set;
  set.insert(&a);
  set.insert(&b);
  set.insert(&c);
  // The caller owns the returned collection but not its items: deleting it below leaves a, b and c
  // alone.
  ZtCollection* odd = set.select(isOdd, nullptr);
  ASSERT_NE(dynamic_cast<VectorSet*>(odd), nullptr);
  EXPECT_EQ(values(*static_cast<VectorSet*>(odd)), (std::vector<int>{1, 3}));
  delete odd;

  ZtCollection* none = set.select(never, nullptr);
  ASSERT_NE(dynamic_cast<VectorSet*>(none), nullptr);
  EXPECT_TRUE(none->isEmpty());
  delete none;
  EXPECT_EQ(set.entries(), 3u);  // the source is unchanged
}

TEST_F(Collection, SelectOnAClassWithoutItsOwnSpeciesAnswersNull) {
  class NoSpecies : public VectorBag {
   public:
    // The root's version makes a plain root object, which is no collection, so select has nothing
    // to put the accepted items in.
    ZtCollectable* newSpecies() const override { return ZtCollectable::newSpecies(); }
  } c;
  // c is the local collection here and hides the fixture's item of that name.
  c.insert(&a);
  EXPECT_EQ(c.select(isOdd, nullptr), nullptr);
}

TEST_F(Collection, ClearAndDestroyDeletesEachDistinctItemOnce) {
  const int before = CountedItem::live;
  VectorBag bag;
  auto* x = new CountedItem(1);
  auto* y = new CountedItem(1);  // equal to x, yet a distinct object
  bag.insert(x);
  bag.insert(x);
  bag.insert(y);
  bag.insert(x);
  bag.insert(nullptr);
  // Two objects were created, so the live count must drop by exactly two. Tracking deleted items
  // by equality would leave y behind, and no tracking would delete x three times.
  bag.clearAndDestroy();
  EXPECT_EQ(CountedItem::live, before);
  EXPECT_TRUE(bag.isEmpty());
}

// A collection may hold itself (such graphs also come back from a restore): bulk deletion
// then deletes the other items and leaves the collection itself empty and alive.
TEST_F(Collection, ClearAndDestroyOfACollectionHoldingItselfEmptiesIt) {
  const int before = CountedItem::live;
  struct Case {
    const char* name;
    ZtCollection* (*make)();
    void (*fill)(ZtCollection* self);  // self among the items, beside two counted items
  };
  // Nothing else points to the two counted items, so the live count returns to its start only if
  // the collection deletes both.
  auto plain = [](ZtCollection* c) {
    c->insert(c);
    c->insert(new CountedItem(1));
    c->insert(new CountedItem(2));
  };
  const Case cases[] = {
      {"ordered", []() -> ZtCollection* { return new ZtOrdered; }, plain},
      {"list", []() -> ZtCollection* { return new ZtSlistCollectables; }, plain},
      {"stack", []() -> ZtCollection* { return new ZtSlistCollectablesStack; }, plain},
      {"hash table", []() -> ZtCollection* { return new ZtHashTable; }, plain},
      {"set", []() -> ZtCollection* { return new ZtSet; }, plain},
      {"identity set", []() -> ZtCollection* { return new ZtIdentitySet; }, plain},
      {"bag", []() -> ZtCollection* { return new ZtBag; }, plain},
      {"dictionary", []() -> ZtCollection* { return new ZtHashDictionary; },
       [](ZtCollection* c) {
         // The collection appears once as a value and once as a key, so both sides of a pair must
         // recognise it.
         auto* d = static_cast<ZtHashDictionary*>(c);
         d->insertKeyAndValue(new CountedItem(1), d);
         d->insertKeyAndValue(d, new CountedItem(2));
       }},
      {"B-tree dictionary", []() -> ZtCollection* { return new ZtBTreeDictionary; },
       [](ZtCollection* c) {
         // Here the collection is only a value. Three counted items are created, two as keys and
         // one as a value.
         auto* d = static_cast<ZtBTreeDictionary*>(c);
         d->insertKeyAndValue(new CountedItem(1), d);
         d->insertKeyAndValue(new CountedItem(2), new CountedItem(3));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtCollection* self = c.make();
    c.fill(self);
    // This must not delete self, which is still queried and then deleted by the loop.
    self->clearAndDestroy();
    EXPECT_EQ(CountedItem::live, before);
    EXPECT_TRUE(self->isEmpty());
    delete self;
  }
}

TEST_F(Collection, DestroyCallbackSkipsWhatItHasSeen) {
  const int before = CountedItem::live;
  IdentityBag seen;
  auto* x = new CountedItem(5);
  ztDestroy(x, &seen);
  // x now points to a deleted object, so the callback has to consult seen before it touches the
  // item.
  ztDestroy(x, &seen);  // already in seen: not deleted again
  EXPECT_EQ(CountedItem::live, before);
  EXPECT_EQ(seen.entries(), 1u);
  // Null is neither deleted nor recorded, so the count stays at 1.
  ztDestroy(nullptr, &seen);
  EXPECT_EQ(seen.entries(), 1u);

  IdentityBag seen2;
  // Key and value are recorded separately, which gives two entries for one pair.
  ztDestroyKeyAndValue(new CountedItem(1), new CountedItem(2), &seen2);
  EXPECT_EQ(CountedItem::live, before);
  EXPECT_EQ(seen2.entries(), 2u);
  ztDestroy(new CountedItem(3), nullptr);  // no seen collection: just deletes
  EXPECT_EQ(CountedItem::live, before);
}

}  // namespace

// A null apply function is never called and a null test matches nothing, in every collection.
TEST(CollectionCallbacks, NullFunctionsAreHarmless) {
  CountedItem a(1), b(2);
  ZtSlistCollectables slist;
  ZtDlistCollectables dlist;
  ZtOrdered ordered;
  ZtSortedVector sorted;
  ZtSet set;
  ZtBag bag;
  ZtBTree btree;
  ZtBinaryTree tree;
  for (ZtCollection* c : std::initializer_list<ZtCollection*>{&slist, &dlist, &ordered, &sorted, &set,
                                                             &bag, &btree, &tree}) {
    c->insert(&a);
    c->insert(&b);
    c->apply(nullptr, nullptr);
    // A null test still yields a new collection, empty rather than null, and the caller must
    // delete it.
    ZtCollection* none = c->select(nullptr, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->entries(), 0u);
    delete none;
    EXPECT_EQ(c->entries(), 2u);
  }

  ZtHashDictionary dict;
  ZtBTreeDictionary bdict;
  dict.insertKeyAndValue(&a, &b);
  bdict.insertKeyAndValue(&a, &b);
  dict.applyToKeyAndValue(nullptr, nullptr);
  bdict.applyToKeyAndValue(nullptr, nullptr);
  // A pair counts as one entry, so the two dictionaries hold one each.
  EXPECT_EQ(dict.entries() + bdict.entries(), 2u);

  int x = 1;
  ZtSlist raw;
  raw.append(&x);
  // The list holds this very pointer, so a fallback to comparing addresses would find it. With no
  // test function, each call reports no match in its own way: null, -1 or 0.
  EXPECT_EQ(raw.find(nullptr, &x), nullptr);
  EXPECT_EQ(raw.index(nullptr, &x), -1);
  EXPECT_EQ(raw.occurrencesOf(nullptr, &x), 0u);
  EXPECT_EQ(raw.remove(nullptr, &x), nullptr);
  raw.apply(nullptr, nullptr);
  raw.applyReference(nullptr, nullptr);
  ZtSlistIterator it(raw);
  // The iterator's removal follows the same rule, and the list keeps its one entry.
  EXPECT_EQ(it.removeNext(nullptr, &x), nullptr);
  EXPECT_EQ(raw.entries(), 1u);

  const int sortedInts[] = {1, 3};
  // The key 1 is present in the array, so the null result is due to the missing comparison
  // function alone.
  EXPECT_EQ(_Ztbsearch(&x, sortedInts, 2, sizeof(int), nullptr), nullptr);
}
