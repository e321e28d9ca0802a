/*
 * Runs the same calls against ZtHashTable, ZtSet and ZtIdentitySet and pins where their answers
 * agree and where they part. Many tests loop over the kinds array, whose factories hand out a
 * fresh container through the base pointer and whose flags give the expected answers. The others
 * build one class directly, some with hash values set by hand so that bucket positions are known.
 * Containers hold plain pointers to items that are mostly stack objects, so only clearAndDestroy,
 * tested with items from new, may delete them. The static counters of KeyedItem are set to zero
 * before the calls they measure.
 */
#include "zt/collections/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "collections/keyed_item.h"

using zt::test::KeyedItem;

namespace {

// The three hashed classes side by side: what each does with the same calls.
struct Kind {
  const char* name;
  // The argument is the number of buckets to ask for. The caller owns the result and deletes it
  // through ZtHashTable, which therefore needs a virtual destructor.
  std::function<ZtHashTable*(unsigned)> make;
  ZtClassID id;
  bool keepsSameObjectTwice;   // insert(a); insert(a)
  bool keepsEqualDistinct;     // insert(a); insert(a')
};

const Kind kinds[] = {
    {"ZtHashTable", [](unsigned n) -> ZtHashTable* { return new ZtHashTable(n); }, ZT_ID_HASH_TABLE, true, true},
    {"ZtSet", [](unsigned n) -> ZtHashTable* { return new ZtSet(n); }, ZT_ID_SET, false, false},
    {"ZtIdentitySet", [](unsigned n) -> ZtHashTable* { return new ZtIdentitySet(n); }, ZT_ID_IDENTITY_SET, false,
     true},
};

// Collects the items in iteration order. A null ends the loop, which works because insert refuses
// null, so no stored item can be taken for the end.
std::vector<ZtCollectable*> walk(ZtHashTable& t) {
  std::vector<ZtCollectable*> out;
  ZtHashTableIterator it(t);
  while (ZtCollectable* item = it()) out.push_back(item);
  return out;
}

}  // namespace

TEST(HashFamily, DuplicatesAreKeptOrRefusedByKind) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<ZtHashTable> t(k.make(0));
    EXPECT_EQ(t->isA(), k.id);
    EXPECT_EQ(t->capacity(), 2u);  // 0 buckets asked for: 2
    EXPECT_EQ(t->buckets.length(), 2u);

    KeyedItem a(1), a2(1), b(2);
    EXPECT_EQ(t->insert(&a), &a);
    EXPECT_EQ(t->insert(&a), &a);
    EXPECT_EQ(t->entries(), k.keepsSameObjectTwice ? 2u : 1u);
    EXPECT_EQ(t->occurrencesOf(&a), k.keepsSameObjectTwice ? 2u : 1u);

    // a2 is a separate object with the key of a. ZtSet does not store it and answers the a it
    // already holds, so the returned pointer tells which object stands for that key.
    ZtCollectable* second = t->insert(&a2);
    EXPECT_EQ(second, k.keepsEqualDistinct ? &a2 : &a);
    // After a, a and a2 the table holds 2 + 1 = 3 items, the set 1 + 0 = 1 and the identity set 1
    // + 1 = 2.
    unsigned expected = (k.keepsSameObjectTwice ? 2u : 1u) + (k.keepsEqualDistinct ? 1u : 0u);
    EXPECT_EQ(t->entries(), expected);
    EXPECT_EQ(t->insert(&b), &b);
    EXPECT_EQ(t->find(&b), &b);
    EXPECT_TRUE(t->contains(&a2));
    EXPECT_FALSE(t->isEmpty());

    KeyedItem absent(3);
    EXPECT_EQ(t->find(&absent), nullptr);
    EXPECT_EQ(t->remove(&absent), nullptr);
    EXPECT_EQ(t->occurrencesOf(&absent), 0u);

    // Table and set match by equality, so a2 as the probe takes out a, the equal item that went in
    // first. The identity set takes out a2 itself.
    EXPECT_EQ(t->remove(&a2), k.id == ZT_ID_IDENTITY_SET ? &a2 : &a);
    // The expected count was worked out before b went in. For the table that is 3 + 1 - 1 = 3: a
    // removal takes one occurrence, although three equal items were stored.
    EXPECT_EQ(t->entries(), expected);  // b in, one of the a's out
    t->clear();
    EXPECT_TRUE(t->isEmpty());
    EXPECT_EQ(t->find(&b), nullptr);
  }
}

TEST(HashFamily, IdentitySetFindsByPointerOnly) {
  KeyedItem a(1), a2(1);
  ZtIdentitySet s;
  s.insert(&a);
  EXPECT_EQ(s.find(&a2), nullptr);
  EXPECT_EQ(s.occurrencesOf(&a2), 0u);
  EXPECT_EQ(s.remove(&a2), nullptr);
  EXPECT_EQ(s.find(&a), &a);
  EXPECT_EQ(s.entries(), 1u);
}

TEST(HashFamily, NullItemsAreRefused) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<ZtHashTable> t(k.make(8));
    EXPECT_EQ(t->insert(nullptr), nullptr);
    EXPECT_EQ(t->entries(), 0u);
    EXPECT_EQ(t->find(nullptr), nullptr);
    EXPECT_EQ(t->remove(nullptr), nullptr);
    EXPECT_EQ(t->occurrencesOf(nullptr), 0u);
  }
}

TEST(HashFamily, ResizeZeroPicksBucketsFromCountAndKeepsItems) {
  struct Case {
    // The expected bucket counts fit items * 3 / 2 in whole numbers, with 16 as the least: 5 gives
    // 7 and so 16, 11 gives 16, 12 gives 18 and 100 gives 150.
    int items;
    unsigned buckets;
  } cases[] = {{5, 16}, {11, 16}, {12, 18}, {100, 150}};
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(c.items));
      std::vector<std::unique_ptr<KeyedItem>> items;
      // Starting from 7 buckets, a count that none of the cases expects, the capacity check cannot
      // pass unless resize really changed the table.
      std::unique_ptr<ZtHashTable> t(k.make(7));
      for (int i = 0; i < c.items; ++i) {
        items.push_back(std::make_unique<KeyedItem>(i));
        t->insert(items.back().get());
      }
      t->resize(0);
      EXPECT_EQ(t->capacity(), c.buckets);
      EXPECT_EQ(t->entries(), static_cast<unsigned>(c.items));
      // The keys are all different, so the kinds that match by equality must also answer the very
      // object that was inserted.
      for (auto& item : items) EXPECT_EQ(t->find(item.get()), item.get());
    }
  }
}

TEST(HashFamily, ResizeReinsertsThroughInsertSoSetsStayDuplicateFree) {
  // Equal keys with different hashes land in different buckets of a 2-bucket set; after
  // rehashing into one bucket the set meets both and keeps one.
  KeyedItem a(1, 0), a2(1, 1);
  ZtSet s(2);
  s.insert(&a);
  s.insert(&a2);
  // Both items have to be in before the resize; with one item at the start, the final count of 1
  // would prove nothing.
  ASSERT_EQ(s.entries(), 2u);
  s.resize(1);
  EXPECT_EQ(s.capacity(), 1u);
  EXPECT_EQ(s.entries(), 1u);
}

TEST(HashFamily, LookupsTouchOneBucket) {
  // 64 buckets, one item each: a lookup compares with the one item of its bucket only.
  std::vector<std::unique_ptr<KeyedItem>> items;
  for (int i = 0; i < 64; ++i) items.push_back(std::make_unique<KeyedItem>(i));
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<ZtHashTable> t(k.make(64));
    for (auto& item : items) t->insert(item.get());
    KeyedItem probe(40);
    // Filling a container may call isEqual too, so the count starts after the inserts.
    KeyedItem::isEqualCalls = 0;
    t->find(&probe);
    t->occurrencesOf(&probe);
    t->remove(&probe);
    // Three calls with at most one comparison each. It is an upper bound because the identity set
    // can decide by pointer without calling isEqual.
    EXPECT_LE(KeyedItem::isEqualCalls, 3);
    // The probe equals item 40 but is another object, so it removes that item from the table and
    // the set and nothing from the identity set.
    EXPECT_EQ(t->entries(), k.id == ZT_ID_IDENTITY_SET ? 64u : 63u);
  }
}

TEST(HashFamily, IsEqualNeedsTheSameClassAndContents) {
  KeyedItem a(1), b(2);
  ZtSet set;
  ZtIdentitySet ids;
  ZtHashTable table;
  // All three get the same two objects, so a false answer below comes from the class and not from
  // the contents.
  for (ZtHashTable* t : {static_cast<ZtHashTable*>(&set), static_cast<ZtHashTable*>(&ids),
                         static_cast<ZtHashTable*>(&table)}) {
    t->insert(&a);
    t->insert(&b);
  }
  EXPECT_FALSE(set.isEqual(&ids));  // an identity set is not a plain set
  EXPECT_TRUE(ids.isEqual(&set));   // but compares its contents with one
  EXPECT_FALSE(set.isEqual(&table));
  EXPECT_FALSE(table.isEqual(&set));
  // Filled in the opposite order to table: the two differ while a is missing and are equal once it
  // is in, whatever the order of insertion.
  ZtHashTable table2(3);
  table2.insert(&b);
  EXPECT_FALSE(table.isEqual(&table2));
  table2.insert(&a);
  EXPECT_TRUE(table.isEqual(&table2));
  EXPECT_TRUE(ids.isEqual(&ids));
  EXPECT_FALSE(table.isEqual(nullptr));
}

TEST(HashFamily, InclusionCountsOccurrences) {
  KeyedItem a(1), b(2);
  // aab and abb both have 3 entries and the same distinct items, yet neither includes the other:
  // aab has a twice against once, abb has b twice against once. A test by contains alone would
  // accept both.
  ZtHashTable aab, abb, ab;
  aab.insert(&a);
  aab.insert(&a);
  aab.insert(&b);
  abb.insert(&a);
  abb.insert(&b);
  abb.insert(&b);
  ab.insert(&a);
  ab.insert(&b);
  EXPECT_FALSE(aab <= abb);
  EXPECT_FALSE(abb <= aab);
  EXPECT_TRUE(ab <= aab);
  EXPECT_FALSE(aab <= ab);
  EXPECT_FALSE(ab == aab);
  EXPECT_TRUE(ab != aab);
  EXPECT_TRUE(ZtHashTable() <= ab);

  KeyedItem c(3);
  ZtSet small, big;
  small.insert(&a);
  big.insert(&a);
  big.insert(&c);
  EXPECT_TRUE(small <= big);
  EXPECT_FALSE(big <= small);
}

TEST(HashFamily, CopiesShareItemsButNotBuckets) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    KeyedItem a(1), b(2), c(3);
    std::unique_ptr<ZtHashTable> t(k.make(5));
    t->insert(&a);
    t->insert(&b);
    // The caller owns the copy. Its items are stack objects that t holds too, so destroying the
    // copy must leave them alone.
    std::unique_ptr<ZtCollectable> copied(t->copy());
    ASSERT_EQ(copied->isA(), k.id);
    auto* copy = static_cast<ZtHashTable*>(copied.get());
    EXPECT_EQ(copy->capacity(), 5u);
    EXPECT_EQ(walk(*copy), walk(*t));
    copy->insert(&c);
    copy->remove(&a);
    EXPECT_EQ(t->entries(), 2u);
    EXPECT_EQ(t->find(&a), &a);
    EXPECT_EQ(t->find(&c), nullptr);

    // newSpecies carries over the class but neither the items nor the 5 buckets: the result is
    // empty and has 64.
    std::unique_ptr<ZtCollectable> species(t->newSpecies());
    EXPECT_EQ(species->isA(), k.id);
    EXPECT_EQ(static_cast<ZtHashTable*>(species.get())->capacity(), 64u);
    EXPECT_TRUE(static_cast<ZtHashTable*>(species.get())->isEmpty());
  }

  KeyedItem a(1), b(2);
  // Assignment replaces the bucket count as well as the contents, so target goes from 40 buckets
  // to 3 and loses b.
  ZtSet source(3), target(40);
  source.insert(&a);
  target.insert(&b);
  target = source;
  EXPECT_EQ(target.capacity(), 3u);
  EXPECT_EQ(target.entries(), 1u);
  EXPECT_EQ(target.find(&b), nullptr);
  EXPECT_EQ(target.find(&a), &a);
  // Assigning through the alias is a self-assignment; clearing the target before reading the
  // source would lose a.
  ZtSet& alias = target;
  target = alias;
  EXPECT_EQ(target.entries(), 1u);
}

TEST(HashTableIterator, WalksBucketsInIndexOrderAndEndsForGood) {
  // Hash values pick the buckets: 3 -> bucket 3, 9 -> bucket 1, 17 -> bucket 1, 0 -> bucket 0.
  KeyedItem x(1, 3), y(2, 9), z(3, 17), w(4, 0);
  ZtHashTable t(8);
  t.insert(&x);
  t.insert(&y);
  t.insert(&z);
  t.insert(&w);
  ZtHashTableIterator it(t);
  EXPECT_EQ(it(), &w);
  EXPECT_EQ(it(), &y);
  // y and z share bucket 1 and come out in the order they were inserted.
  EXPECT_EQ(it(), &z);
  EXPECT_EQ(it(), &x);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it.remove(), nullptr);

  std::vector<ZtCollectable*> applied;
  t.apply([](ZtCollectable* item, void* out) { static_cast<std::vector<ZtCollectable*>*>(out)->push_back(item); },
          &applied);
  EXPECT_EQ(applied, (std::vector<ZtCollectable*>{&w, &y, &z, &x}));

  it.reset();
  KeyedItem z2(3);
  // z2 matches z by key and is not in the table. The search leaves the iterator on the match, so
  // the next findNext looks only at what follows and finds nothing.
  EXPECT_EQ(it.findNext(&z2), &z);
  EXPECT_EQ(it.key(), &z);
  EXPECT_EQ(it.findNext(&z2), nullptr);
}

TEST(HashTableIterator, RemovingThroughTheIteratorLowersEntries) {
  KeyedItem x(1, 3), y(2, 9), z(3, 17), w(4, 0);
  ZtHashTable t(8);
  for (KeyedItem* item : {&x, &y, &z, &w}) t.insert(item);
  ZtHashTableIterator it(t);
  EXPECT_EQ(it(), &w);
  EXPECT_EQ(it(), &y);
  EXPECT_EQ(it.remove(), &y);
  EXPECT_EQ(t.entries(), 3u);
  EXPECT_EQ(it(), &z);  // the walk goes on after the removed item

  KeyedItem x2(1);
  // The iterator stands on z in bucket 1, so x in bucket 3 is still ahead of it. The answer is the
  // stored x, not the probe x2.
  EXPECT_EQ(it.removeNext(&x2), &x);
  EXPECT_EQ(t.entries(), 2u);
  EXPECT_EQ(it.removeNext(&x2), nullptr);
  EXPECT_EQ(walk(t), (std::vector<ZtCollectable*>{&w, &z}));

  // An emptied bucket still exists; the walk passes over it.
  t.remove(&w);
  EXPECT_EQ(walk(t), (std::vector<ZtCollectable*>{&z}));
}

TEST(HashFamily, ClearAndDestroyDeletesEachObjectOnce) {
  KeyedItem::deleted = 0;
  auto* shared = new KeyedItem(7);
  auto* other = new KeyedItem(8);
  // Four entries but two objects: deleting once per entry would delete shared three times.
  ZtHashTable t;
  t.insert(shared);
  t.insert(other);
  t.insert(shared);
  t.insert(shared);
  t.clearAndDestroy();
  EXPECT_EQ(KeyedItem::deleted, 2);
  EXPECT_TRUE(t.isEmpty());

  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    KeyedItem::deleted = 0;
    std::unique_ptr<ZtHashTable> s(k.make(4));
    // Ten items in 4 buckets force some buckets to hold several, so the deletion has to go through
    // whole chains.
    for (int i = 0; i < 10; ++i) s->insert(new KeyedItem(i));
    s->clearAndDestroy();
    EXPECT_EQ(KeyedItem::deleted, 10);
    EXPECT_EQ(s->entries(), 0u);
  }
}

TEST(HashTableIterator, ACopyWalksOnIndependently) {
  KeyedItem x(1, 3), y(2, 9), z(3, 17);
  ZtHashTable t(8);
  for (KeyedItem* item : {&x, &y, &z}) t.insert(item);
  ZtHashTableIterator it(t);
  EXPECT_EQ(it(), &y);
  // The copy takes over the position on y. Later steps of the first iterator do not move it, so it
  // still has z and x ahead.
  ZtHashTableIterator copy(it);
  EXPECT_EQ(it(), &z);
  EXPECT_EQ(it(), &x);
  EXPECT_EQ(copy(), &z);
  ZtHashTableIterator assigned(t);
  assigned = it;
  EXPECT_EQ(assigned(), nullptr);
  EXPECT_EQ(copy(), &x);
}
