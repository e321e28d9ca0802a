/*
 * Exercises the growable pointer collection, its sorted variant and their iterator through the
 * public interface. Tests build small collections of KeyedItem objects, then compare the stored
 * pointers or their keys, via the two helpers, with a literal sequence. The collections hold plain
 * pointers, so most items live on the stack and must not be deleted through them. Failures are
 * observed in two ways: the returned null or -1, and the errors recorded by an ErrorCapture, which
 * a test creates after its setup and clears between steps so that counts stay exact.
 */
#include "zt/collections/ordered.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "collections/keyed_item.h"
#include "support/error_capture.h"

using zt::test::ErrorCapture;
using zt::test::KeyedItem;

namespace {

// Walks with the iterator until it answers null, so a null stored in the collection could end the
// walk early; use it on collections without null slots.
std::vector<ZtCollectable*> contents(const ZtOrdered& v) {
  std::vector<ZtCollectable*> out;
  ZtOrderedIterator it(v);
  while (ZtCollectable* item = it()) out.push_back(item);
  return out;
}

// The downcast is unchecked: every item in the collection must be a KeyedItem.
std::vector<int> keys(const ZtOrdered& v) {
  std::vector<int> out;
  for (ZtCollectable* item : contents(v)) out.push_back(static_cast<KeyedItem*>(item)->key());
  return out;
}

}  // namespace

TEST(Ordered, GrowsBySixtyFourAndClearShrinksBackToSixtyFour) {
  KeyedItem item(1);
  ZtOrdered v;
  EXPECT_EQ(v.capacity(), 64u);
  // Inserting the same pointer repeatedly is enough, because duplicates are kept as separate
  // entries. The 64th insert fills the array without growing it; the 65th takes it to 128.
  for (int i = 0; i < 64; ++i) v.insert(&item);
  EXPECT_EQ(v.capacity(), 64u);
  v.insert(&item);
  EXPECT_EQ(v.capacity(), 128u);
  // 65 + 64 = 129 entries, one more than 128 slots can hold, hence a second step to 192.
  for (int i = 0; i < 64; ++i) v.insert(&item);
  EXPECT_EQ(v.capacity(), 192u);
  EXPECT_EQ(v.entries(), 129u);
  v.clear();
  EXPECT_EQ(v.capacity(), 64u);
  EXPECT_TRUE(v.isEmpty());

  // Clearing lowers a large capacity to 64 but does not raise a smaller one, so 10 stays 10.
  ZtOrdered small(10);
  small.insert(&item);
  small.clear();
  EXPECT_EQ(small.capacity(), 10u);

  // A zero capacity is valid; the first insert allocates a full step of 64.
  ZtOrdered none(0);
  EXPECT_EQ(none.insert(&item), &item);
  EXPECT_EQ(none.capacity(), 64u);
}

TEST(Ordered, InsertAfterPlacesAtValidPositionsOnly) {
  KeyedItem a(1), b(2), c(3), d(4);
  ZtOrdered v;
  v.insert(&a);
  v.insert(&b);
  // The rows run in order on the same collection, so each expected sequence builds on the rows
  // before it. Valid positions run from -1 to count - 1: with three items, 2 appends and 3 is
  // refused.
  struct Case {
    int position;
    ZtCollectable* item;
    ZtCollectable* expected;
    std::vector<int> after;
  } cases[] = {
      {-1, &c, &c, {3, 1, 2}},      // prepends
      {3, &d, nullptr, {3, 1, 2}},  // count: nothing
      {-2, &d, nullptr, {3, 1, 2}},
      {2, &d, &d, {3, 1, 2, 4}},    // count - 1: appends
      {0, nullptr, nullptr, {3, 1, 2, 4}},
  };
  ErrorCapture errors;
  for (const Case& c : cases) {
    EXPECT_EQ(v.insertAfter(c.position, c.item), c.expected) << c.position;
    EXPECT_EQ(keys(v), c.after) << c.position;
  }
  // Unlike at() and removeAt(), a refused insertAfter() reports nothing; the null result is the
  // only sign.
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(v.prepend(&d), &d);
  EXPECT_EQ(v.append(&a), &a);
  EXPECT_EQ(keys(v), (std::vector<int>{4, 3, 1, 2, 4, 1}));
  EXPECT_EQ(v.first(), &d);
  EXPECT_EQ(v.last(), &a);
}

TEST(Ordered, AtOutOfRangeReportsIndexWithTheHighestPosition) {
  KeyedItem a(1), b(2), c(3);
  ZtOrdered v;
  v.insert(&a);
  v.insert(&b);
  v.insert(&c);
  // The const reference selects the read-only overload of at(); the non-const one returns a
  // reference through which a slot can be overwritten.
  const ZtOrdered& cv = v;
  EXPECT_EQ(v.at(1), &b);
  EXPECT_EQ(cv.at(2), &c);
  v.at(1) = &c;
  EXPECT_EQ(cv.at(1), &c);

  ErrorCapture errors;
  EXPECT_EQ(cv.at(3), nullptr);
  ZtCollectable*& slot = v.at(-1);
  EXPECT_EQ(slot, nullptr);
  slot = &a;  // a write to the scratch slot is not seen by the next failed access
  EXPECT_EQ(v.at(7), nullptr);
  // One error for each failed access: 3, -1 and 7.
  ASSERT_EQ(errors.count(), 3u);
  for (const auto& e : errors.errors()) {
    EXPECT_EQ(e.code, MAIN_INDEX);
    EXPECT_EQ(e.severity, sevFatal);
    EXPECT_EQ(e.classID, ZT_ID_ORDERED);
  }
  EXPECT_EQ(errors.errors()[0].text, "[INDEX] Index (3) out of range [0->2]");
  EXPECT_EQ(errors.errors()[1].text, "[INDEX] Index (-1) out of range [0->2]");
  // The middle key is 3 from the valid write through at(1); the write through the failed access
  // did not reach the collection.
  EXPECT_EQ(keys(v), (std::vector<int>{1, 3, 3}));
}

TEST(Ordered, RemoveAtClosesTheGapAndBoundsCheckReportsOutsideTheItems) {
  KeyedItem a(1), b(2), c(3);
  ZtOrdered v;
  v.insert(&a);
  v.insert(&b);
  v.insert(&c);
  EXPECT_EQ(v.removeAt(1), &b);
  EXPECT_EQ(keys(v), (std::vector<int>{1, 3}));

  ErrorCapture errors;
  // The limit is the number of items, not the capacity: after the removal two items remain, so 1
  // passes and 2 fails although the array has more slots.
  EXPECT_TRUE(v.boundsCheck(1));
  EXPECT_FALSE(v.boundsCheck(2));
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().text, "[INDEX] Index (2) out of range [0->1]");

  // Positions past the items (the last one used to wrap the shift count) change nothing.
  errors.clear();
  EXPECT_EQ(v.removeAt(2), nullptr);
  EXPECT_EQ(v.removeAt(0xFFFFFFFFu), nullptr);
  ZtOrdered empty(4);
  EXPECT_EQ(empty.removeAt(3), nullptr);
  EXPECT_EQ(empty.removeAt(0), nullptr);
  // Two failures come from v and two from the empty collection, where even position 0 is out of
  // range.
  ASSERT_EQ(errors.count(), 4u);
  for (const auto& e : errors.errors()) {
    EXPECT_EQ(e.code, MAIN_INDEX);
    EXPECT_EQ(e.classID, ZT_ID_ORDERED);
  }
  EXPECT_EQ(errors.errors()[0].text, "[INDEX] Index (2) out of range [0->1]");
  EXPECT_EQ(keys(v), (std::vector<int>{1, 3}));
  EXPECT_TRUE(empty.isEmpty());
}

TEST(Ordered, SearchesGoByEqualityFromTheFirstMatch) {
  KeyedItem a(1), b(2), b2(2), c(3), b3(2);
  ZtOrdered v;
  for (ZtCollectable* item : {static_cast<ZtCollectable*>(&a), static_cast<ZtCollectable*>(&b),
                              static_cast<ZtCollectable*>(&c), static_cast<ZtCollectable*>(&b2)})
    v.insert(item);
  // b3 was never inserted. It matches b and b2 because they share key 2, and the lower position
  // wins.
  EXPECT_EQ(v.index(&b3), 1);
  EXPECT_EQ(v.find(&b3), &b);
  EXPECT_EQ(v.occurrencesOf(&b3), 2u);
  EXPECT_TRUE(v.contains(&b3));
  KeyedItem absent(9);
  EXPECT_EQ(v.index(&absent), -1);
  EXPECT_EQ(v.find(&absent), nullptr);
  EXPECT_EQ(v.remove(&absent), nullptr);
  EXPECT_EQ(v.occurrencesOf(&absent), 0u);

  // The stored object is returned, not the probe, and just the first match goes: b2 stays in
  // place.
  EXPECT_EQ(v.remove(&b3), &b);
  EXPECT_EQ(contents(v), (std::vector<ZtCollectable*>{&a, &c, &b2}));
  EXPECT_EQ(v.capacity(), 64u);  // removal never shrinks

  // A nil put in through at() is stepped over by the searches.
  v.at(0) = nullptr;
  // The null is skipped in comparisons but still occupies position 0, so c is found at 1.
  EXPECT_EQ(v.index(&c), 1);
  EXPECT_EQ(v.occurrencesOf(&b3), 1u);
}

TEST(Ordered, ResizeSetsTheExactCapacityButNeverDropsItems) {
  KeyedItem item(1);
  ZtOrdered v;
  for (int i = 0; i < 5; ++i) v.insert(&item);
  // A request below the five stored items is ignored as a whole; the capacity is not even trimmed
  // to 5.
  v.resize(2);
  EXPECT_EQ(v.capacity(), 64u);
  v.resize(5);
  EXPECT_EQ(v.capacity(), 5u);
  EXPECT_EQ(v.entries(), 5u);
  v.insert(&item);
  // Growth adds 64 to the current capacity rather than rounding up to a multiple: 5 + 64 = 69.
  EXPECT_EQ(v.capacity(), 69u);
  EXPECT_EQ(v.entries(), 6u);
}

TEST(Ordered, CopyAndAssignmentShareItemsAndKeepCapacity) {
  KeyedItem a(1), b(2);
  ZtOrdered v(5);
  v.insert(&a);
  v.insert(&b);

  // The caller owns the returned collection, but not the items in it, which are shared with v.
  std::unique_ptr<ZtCollectable> copied(v.copy());
  ASSERT_EQ(copied->isA(), ZT_ID_ORDERED);
  auto* c = static_cast<ZtOrdered*>(copied.get());
  EXPECT_EQ(c->capacity(), 5u);
  EXPECT_EQ(contents(*c), (std::vector<ZtCollectable*>{&a, &b}));
  EXPECT_TRUE(*c == v);
  c->remove(&a);
  EXPECT_EQ(v.entries(), 2u);  // the copy has its own array
  EXPECT_TRUE(*c != v);
  EXPECT_FALSE(v.isEqual(c));  // the virtual equality stays identity

  ZtOrdered target(200);
  target.insert(&b);
  // Assignment replaces both the items and the capacity, so the target's 200 drops to 5.
  target = v;
  EXPECT_EQ(target.capacity(), 5u);
  EXPECT_EQ(contents(target), contents(v));

  std::unique_ptr<ZtCollectable> species(v.newSpecies());
  EXPECT_EQ(species->isA(), ZT_ID_ORDERED);
  EXPECT_EQ(static_cast<ZtOrdered*>(species.get())->entries(), 0u);
  // A new species takes the default capacity, not the 5 of the collection it came from.
  EXPECT_EQ(static_cast<ZtOrdered*>(species.get())->capacity(), 64u);
}

TEST(Ordered, NullItemsAreRefused) {
  ZtOrdered v;
  ZtSortedVector s;
  EXPECT_EQ(v.insert(nullptr), nullptr);
  EXPECT_EQ(v.append(nullptr), nullptr);
  EXPECT_EQ(v.prepend(nullptr), nullptr);
  EXPECT_EQ(s.insert(nullptr), nullptr);
  EXPECT_TRUE(v.isEmpty());
  EXPECT_TRUE(s.isEmpty());
  KeyedItem a(1);
  // With one item stored, the null probes below meet a vector that has something to compare
  // against.
  s.insert(&a);
  EXPECT_EQ(s.index(nullptr), -1);
  EXPECT_EQ(s.find(nullptr), nullptr);
  EXPECT_EQ(s.occurrencesOf(nullptr), 0u);
}

TEST(Ordered, ClearAndDestroyDeletesAnObjectHeldThreeTimesOnce) {
  // The counter is static and shared between tests, so it must start from zero here.
  KeyedItem::deleted = 0;
  auto* shared = new KeyedItem(7);
  auto* other = new KeyedItem(8);
  ZtOrdered v;
  v.insert(shared);
  v.insert(other);
  v.insert(shared);
  v.insert(shared);
  v.clearAndDestroy();
  // Four entries but two distinct objects; deleting per entry would free the shared one three
  // times.
  EXPECT_EQ(KeyedItem::deleted, 2);
  EXPECT_TRUE(v.isEmpty());
}

TEST(SortedVector, KeepsAscendingOrderAndEqualItemsInArrivalOrder) {
  KeyedItem five(5), three(3), p(5), q(5), one(1);
  // Distinct objects P and Q with key 5, P first.
  ZtSortedVector s;
  for (KeyedItem* item : {&p, &three, &q, &one}) EXPECT_EQ(s.insert(item), item);
  EXPECT_EQ(contents(s), (std::vector<ZtCollectable*>{&one, &three, &p, &q}));
  // The search must land on the first of the equal run, position 2 (p), not on q at 3.
  EXPECT_EQ(s.index(&five), 2);
  EXPECT_EQ(s.find(&five), &p);
  EXPECT_EQ(s.occurrencesOf(&five), 2u);
  KeyedItem four(4);
  EXPECT_EQ(s.index(&four), -1);
  EXPECT_EQ(s.occurrencesOf(&four), 0u);
  EXPECT_EQ(s.remove(&five), &p);
  EXPECT_EQ(contents(s), (std::vector<ZtCollectable*>{&one, &three, &q}));
  EXPECT_EQ(s.first(), &one);
  EXPECT_EQ(s.last(), &q);
  // Reading by position goes through a const reference, since the sorted vector refuses the
  // non-const at().
  const ZtSortedVector& cs = s;
  EXPECT_EQ(cs.at(1), &three);
}

TEST(SortedVector, StaysSortedAndStableOverManyInsertions) {
  std::vector<std::unique_ptr<KeyedItem>> items;
  ZtSortedVector s(0);
  unsigned seed = 12345;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Keys fall in 0 to 49, so 500 items give long runs of equal keys, which the stability check
    // needs.
    items.push_back(std::make_unique<KeyedItem>(static_cast<int>((seed >> 16) % 50)));
    s.insert(items.back().get());
  }
  ASSERT_EQ(s.entries(), 500u);
  // From zero in steps of 64, eight steps are needed: 7 * 64 = 448 is too few for 500, 8 * 64 =
  // 512 is enough.
  EXPECT_EQ(s.capacity(), 512u);
  std::vector<ZtCollectable*> order = contents(s);
  for (std::size_t i = 1; i < order.size(); ++i) {
    auto* prev = static_cast<KeyedItem*>(order[i - 1]);
    auto* cur = static_cast<KeyedItem*>(order[i]);
    ASSERT_LE(prev->key(), cur->key());
    if (prev->key() == cur->key()) {  // equal keys keep the order of arrival (by address in `items`)
      auto pos = [&](KeyedItem* k) {
        for (std::size_t j = 0; j < items.size(); ++j)
          if (items[j].get() == k) return j;
        return items.size();
      };
      ASSERT_LT(pos(prev), pos(cur));
    }
  }
  for (int key = 0; key < 50; ++key) {
    KeyedItem probe(key);
    int first = s.index(&probe);
    ASSERT_GE(first, 0);
    // The item before the found position must have a smaller key, which proves that the search
    // returned the start of the run.
    EXPECT_TRUE(first == 0 || static_cast<KeyedItem*>(order[static_cast<unsigned>(first) - 1])->key() < key);
    unsigned expected = 0;
    for (auto& item : items) expected += item->key() == key;
    EXPECT_EQ(s.occurrencesOf(&probe), expected);
  }
}

// A probe whose own comparison says nothing useful: only the stored items' compareTo (with the
// probe as argument, as the items compare keys) can place it.
class OpaqueProbe : public KeyedItem {
 public:
  using KeyedItem::KeyedItem;
  // A search that called this would be told "less" whatever the stored item, and would miss keys
  // that are present.
  int compareTo(const ZtCollectable*) const override { return -1; }
};

TEST(SortedVector, SearchesAskTheStoredItemsToCompare) {
  std::vector<std::unique_ptr<KeyedItem>> items;
  ZtSortedVector s(0);
  for (int k : {1, 3, 3, 3, 7, 9}) {
    items.push_back(std::make_unique<KeyedItem>(k));
    s.insert(items.back().get());
  }
  // Each row gives the key, its first position and its count. The absent keys cover a gap (4),
  // below the smallest (0) and above the largest (10).
  struct Case { int key; int index; unsigned count; } cases[] = {
      {3, 1, 3}, {1, 0, 1}, {9, 5, 1}, {4, -1, 0}, {0, -1, 0}, {10, -1, 0}};
  for (const Case& c : cases) {
    OpaqueProbe probe(c.key);
    EXPECT_EQ(s.index(&probe), c.index) << c.key;
    EXPECT_EQ(s.occurrencesOf(&probe), c.count) << c.key;
  }
  OpaqueProbe five(5);
  // Insertion must also ask the stored items, or 5 would not land between 3 and 7.
  s.insert(&five);
  EXPECT_EQ(keys(s), (std::vector<int>{1, 3, 3, 3, 5, 7, 9}));
}

TEST(SortedVector, RefusesPositionalOperations) {
  KeyedItem a(1), b(2);
  ZtSortedVector s;
  s.insert(&b);
  ErrorCapture errors;
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so one table can hold the
    // different calls.
    ZtCollectable* (*call)(ZtSortedVector&, ZtCollectable*);
  } cases[] = {
      {"append", [](ZtSortedVector& v, ZtCollectable* x) { return v.append(x); }},
      {"prepend", [](ZtSortedVector& v, ZtCollectable* x) { return v.prepend(x); }},
      {"insertAfter", [](ZtSortedVector& v, ZtCollectable* x) { return v.insertAfter(0, x); }},
      // The same refusals through the base interface.
      {"append (base)", [](ZtSortedVector& v, ZtCollectable* x) { return static_cast<ZtOrdered&>(v).append(x); }},
  };
  for (const Case& c : cases) {
    errors.clear();
    EXPECT_EQ(c.call(s, &a), nullptr) << c.name;
    ASSERT_EQ(errors.count(), 1u) << c.name;
    EXPECT_EQ(errors.last().code, MAIN_NOTALLOW) << c.name;
    EXPECT_EQ(errors.last().severity, sevWarning) << c.name;
    EXPECT_EQ(errors.last().classID, ZT_ID_SORTED_VECTOR) << c.name;
    EXPECT_EQ(errors.last().text, "[NOTALLOW] Function not allowed for derived class");
    EXPECT_EQ(contents(s), (std::vector<ZtCollectable*>{&b})) << c.name;
  }

  errors.clear();
  // Position 0 is valid, yet writable access is refused, because a write through it could break
  // the order. The result still refers to a null slot.
  ZtCollectable*& slot = s.at(0);
  EXPECT_EQ(slot, nullptr);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_NOTALLOW);
  EXPECT_EQ(errors.last().severity, sevFatal);
  EXPECT_EQ(errors.last().classID, ZT_ID_SORTED_VECTOR);

  errors.clear();
  // Const access is allowed, so this fails on the range alone: one item is stored. The error
  // carries the base class ID, unlike the refusals above.
  EXPECT_EQ(static_cast<const ZtSortedVector&>(s).at(1), nullptr);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_INDEX);
  EXPECT_EQ(errors.last().classID, ZT_ID_ORDERED);

  std::unique_ptr<ZtCollectable> copied(s.copy());
  EXPECT_EQ(copied->isA(), ZT_ID_SORTED_VECTOR);
  std::unique_ptr<ZtCollectable> species(s.newSpecies());
  EXPECT_EQ(species->isA(), ZT_ID_SORTED_VECTOR);
}

TEST(OrderedIterator, WalksLiveAndAnswersNilOutsideTheItems) {
  ZtOrdered v;
  // Created while the collection is empty; advancing it must yield null rather than leave a
  // current item.
  ZtOrderedIterator empty(v);
  EXPECT_EQ(empty.key(), nullptr);
  EXPECT_EQ(empty(), nullptr);
  EXPECT_EQ(empty.key(), nullptr);

  KeyedItem a(1), b(2), c(3), b2(2);
  v.insert(&a);
  v.insert(&b);
  v.insert(&c);
  ZtOrderedIterator it(v);
  EXPECT_EQ(it.owner, &v);
  EXPECT_EQ(it.position, -1);
  EXPECT_EQ(it.key(), nullptr);
  // A fresh iterator stands before the first item, so each call advances first and then returns
  // the item it reached.
  EXPECT_EQ(it(), &a);
  EXPECT_EQ(it.key(), &a);
  EXPECT_EQ(it.findNext(&b2), &b);
  EXPECT_EQ(it.key(), &b);
  EXPECT_EQ(it(), &c);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), nullptr);  // past the end
  EXPECT_EQ(it(), nullptr);
  it.reset();
  EXPECT_EQ(it.findNext(&b2), &b);
  // The search resumes after the current item, so b is not found again, and no other item has key
  // 2.
  EXPECT_EQ(it.findNext(&b2), nullptr);
  it.reset();
  v.remove(&a);  // the iterator sees the collection as it is now
  EXPECT_EQ(it(), &b);
}
