/*
 * Exercises ZtBag, which stores the first of several equal items and keeps a count for it in
 * countTable, so entries() is the total of the counts and countTable.entries() the number of
 * distinct items. The tests insert, remove, copy, compare, iterate, save and restore, then compare
 * the total, the counts and the pointers handed out. Items with equal values at different
 * addresses show whether an answer is the stored object or the one passed in. The Bag fixture
 * wraps each test with a check on the number of live CountedItem objects.
 */
#include "zt/collections/bag.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "frame/persist_media.h"
#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "support/string_settings.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"

using zt::test::CountedItem;
using zt::test::Medium;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// Collects what an iterator hands out until it answers null. An item counted three times appears
// three times, so the size of the result can be checked against entries().
std::vector<ZtCollectable*> walk(const ZtBag& b) {
  std::vector<ZtCollectable*> out;
  ZtBagIterator it(b);
  while (ZtCollectable* item = it()) out.push_back(item);
  return out;
}

// TearDown runs after the locals of the test body are destroyed, so items on the stack are already
// gone and a difference points to a heap item that was not deleted exactly once.
class Bag : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore = CountedItem::live; }
  void TearDown() override { EXPECT_EQ(CountedItem::live, liveBefore); }
  int liveBefore = 0;
};

// Strings that were distinct when counted become equal when the case setting changes; a
// resize then takes back only the first, and the other leaves with its count (which used to
// stay allocated and in the total).
TEST_F(Bag, ResizeAfterACaseChangeKeepsTheTotalTrue) {
  zt::test::StringSettingsGuard keep;
  ZtCString::setCaseSensitive(1);
  ZtCollectableString lower("ab"), upper("AB");
  ZtBag b(1);
  b.insertWithOccurrences(&lower, 2);
  b.insertWithOccurrences(&upper, 3);
  ASSERT_EQ(b.entries(), 5u);
  ZtCString::setCaseSensitive(0);
  b.resize(4);
  EXPECT_EQ(b.countTable.entries(), 1u);
  // The total is 2 or 3, depending on which string the resize meets first, so the answers are
  // compared with each other and not with a fixed number.
  EXPECT_EQ(b.entries(), walk(b).size());
  EXPECT_EQ(b.occurrencesOf(&upper), b.entries());
}

TEST_F(Bag, CountsEqualItemsAgainstTheFirstStored) {
  CountedItem a(1), a2(1), b(2), absent(9);
  ZtBag bag;
  EXPECT_EQ(bag.isA(), 0x801B);
  EXPECT_EQ(bag.capacity(), 64u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bag.insert(&a), &a);
  EXPECT_EQ(bag.entries(), 3u);
  EXPECT_EQ(bag.occurrencesOf(&a2), 3u);
  EXPECT_EQ(bag.countTable.entries(), 1u);
  EXPECT_EQ(walk(bag), (std::vector<ZtCollectable*>{&a, &a, &a}));

  EXPECT_EQ(bag.insertWithOccurrences(&a2, 2), &a);  // a2 is counted, not stored
  EXPECT_EQ(bag.occurrencesOf(&a), 5u);
  EXPECT_EQ(bag.find(&a2), &a);
  EXPECT_EQ(bag.insert(&b), &b);
  // Five occurrences of a plus one of b make 6, held in only two counts.
  EXPECT_EQ(bag.entries(), 6u);
  EXPECT_EQ(bag.countTable.entries(), 2u);
  EXPECT_EQ(bag.find(&absent), nullptr);
  EXPECT_EQ(bag.occurrencesOf(&absent), 0u);
  EXPECT_FALSE(bag.contains(&absent));

  // The items are on the stack, so clear() may drop its pointers but must not delete them.
  bag.clear();
  EXPECT_EQ(bag.entries(), 0u);
  EXPECT_TRUE(bag.isEmpty());
  EXPECT_EQ(walk(bag), std::vector<ZtCollectable*>{});
}

TEST_F(Bag, RemoveAnswersTheItemOnlyWithItsLastOccurrence) {
  CountedItem a(1), probe(1), absent(9);
  ZtBag bag;
  bag.insertWithOccurrences(&a, 3);
  // Null here means that occurrences remain (3 becomes 2). An absent item gets the same answer
  // below, so a caller can't tell the two apart by the result.
  EXPECT_EQ(bag.remove(&probe), nullptr);
  EXPECT_EQ(bag.occurrencesOf(&a), 2u);
  EXPECT_EQ(bag.entries(), 2u);
  EXPECT_EQ(bag.remove(&probe), nullptr);
  EXPECT_EQ(bag.remove(&probe), &a);
  EXPECT_EQ(bag.countTable.entries(), 0u);
  EXPECT_TRUE(bag.isEmpty());
  EXPECT_EQ(bag.remove(&absent), nullptr);

  auto* owned = new CountedItem(5);
  bag.insertWithOccurrences(owned, 2);
  bag.removeAndDestroy(owned);  // one occurrence left: nothing deleted
  // Reading owned is valid here because 2 - 1 leaves one occurrence. After the next call the
  // pointer dangles, so only the bag is examined.
  EXPECT_EQ(bag.occurrencesOf(owned), 1u);
  bag.removeAndDestroy(owned);  // the last: deleted (the fixture counts it)
  EXPECT_TRUE(bag.isEmpty());
}

TEST_F(Bag, ClearAndDestroyDeletesEachDistinctItemOnce) {
  auto* a = new CountedItem(1);
  auto* b = new CountedItem(2);
  ZtBag bag;
  bag.insertWithOccurrences(a, 3);
  bag.insert(b);
  // Three occurrences of a share one object, so deletion has to go by distinct item; going by
  // occurrence would delete it three times.
  bag.clearAndDestroy();
  EXPECT_EQ(bag.entries(), 0u);
  EXPECT_TRUE(bag.countTable.isEmpty());
}

TEST_F(Bag, HoldsOnlyWhatItCanCount) {
  CountedItem a(1), b(2), c(3);
  ZtBag bag;
  EXPECT_EQ(bag.insert(nullptr), nullptr);
  EXPECT_EQ(bag.insertWithOccurrences(&a, 0), nullptr);  // absent: nothing stored
  EXPECT_TRUE(bag.isEmpty());
  EXPECT_EQ(bag.insertWithOccurrences(&a, INT_MAX), &a);
  EXPECT_EQ(bag.insertWithOccurrences(&a, 0), &a);  // present: answered, count unchanged
  EXPECT_EQ(bag.insert(&a), nullptr);                // one more would not fit an int count
  EXPECT_EQ(bag.occurrencesOf(&a), static_cast<unsigned>(INT_MAX));
  // The cast comes before the addition because INT_MAX + 1 would overflow as an int.
  EXPECT_EQ(bag.insertWithOccurrences(&b, static_cast<unsigned>(INT_MAX) + 1), nullptr);
  EXPECT_EQ(bag.insertWithOccurrences(&b, INT_MAX), &b);
  // Two counts of INT_MAX add up to UINT_MAX - 1, so one more occurrence fits and two would wrap
  // the total to 0.
  EXPECT_EQ(bag.entries(), UINT_MAX - 1);
  EXPECT_EQ(bag.insertWithOccurrences(&c, 2), nullptr);  // the total would wrap
  EXPECT_EQ(bag.insert(&c), &c);
  EXPECT_EQ(bag.entries(), UINT_MAX);
  EXPECT_EQ(bag.remove(nullptr), nullptr);
  EXPECT_EQ(bag.occurrencesOf(nullptr), 0u);
}

TEST_F(Bag, EqualityComparesTotalsAndDistinctItems) {
  CountedItem a(1), b(2), c(3);
  struct Case {
    std::vector<CountedItem*> left, right;
    bool equal;
  };
  // In the first case both totals are 3 and both sides hold a and b. The second differs in total,
  // 2 against 3; the third has equal totals, but b is not on the right.
  const Case cases[] = {
      {{&a, &a, &b}, {&a, &b, &b}, true},  // the counts themselves are not compared
      {{&a, &b}, {&a, &a, &b}, false},
      {{&a, &b}, {&a, &c}, false},
      {{}, {}, true},
  };
  for (const Case& k : cases) {
    ZtBag left, right;
    for (CountedItem* x : k.left) left.insert(x);
    for (CountedItem* x : k.right) right.insert(x);
    EXPECT_EQ(left == right, k.equal);
    EXPECT_EQ(left.isEqual(&right), k.equal);
  }
  ZtBag bag;
  bag.insert(&a);
  // The set holds the very same item, so the unequal answer below comes from the other collection
  // being a set.
  ZtSet set;
  set.insert(&a);
  EXPECT_TRUE(bag.isEqual(&bag));
  EXPECT_FALSE(bag.isEqual(&set));
  EXPECT_FALSE(bag.isEqual(nullptr));
}

TEST_F(Bag, CopiesAndAssignmentsHaveCountsOfTheirOwn) {
  CountedItem a(1), b(2), probe(1);
  auto original = std::make_unique<ZtBag>();
  original->insertWithOccurrences(&a, 2);
  original->insert(&b);
  ZtBag copied(*original);
  std::unique_ptr<ZtCollectable> made(original->copy());
  auto& viaCopy = dynamic_cast<ZtBag&>(*made);
  ZtBag assigned;
  // Starting with b shows that assignment replaces the contents: a merge would leave b with a
  // count of 2, not 1.
  assigned.insert(&b);
  assigned = *original;
  ZtBag& same = assigned;
  assigned = same;  // nothing happens

  // The original now has three of a and none of b. A copy sharing its counts would show that
  // instead of 2 and 1.
  original->insert(&a);
  original->remove(&b);
  original.reset();  // its count objects go with it
  for (ZtBag* bag : {&copied, &viaCopy, &assigned}) {
    EXPECT_EQ(bag->entries(), 3u);
    EXPECT_EQ(bag->occurrencesOf(&probe), 2u);
    EXPECT_EQ(bag->occurrencesOf(&b), 1u);
  }
  std::unique_ptr<ZtCollectable> fresh(copied.newSpecies());
  EXPECT_EQ(fresh->isA(), 0x801B);
  EXPECT_TRUE(dynamic_cast<ZtBag&>(*fresh).isEmpty());
}

TEST_F(Bag, IteratorHandsOutEveryOccurrence) {
  CountedItem a(1), b(2), probe(1), absent(9);
  ZtBag bag;
  bag.insertWithOccurrences(&a, 2);
  bag.insertWithOccurrences(&b, 3);
  ZtBagIterator it(bag);
  EXPECT_EQ(it.key(), nullptr);
  // The two occurrences of a are found one after the other; the third search runs out and leaves
  // the iterator with no current item.
  EXPECT_EQ(it.findNext(&probe), &a);
  EXPECT_EQ(it.key(), &a);
  EXPECT_EQ(it.findNext(&probe), &a);
  EXPECT_EQ(it.findNext(&probe), nullptr);
  EXPECT_EQ(it.key(), nullptr);
  it.reset();
  EXPECT_EQ(it.findNext(&absent), nullptr);
  it.reset();
  // Buckets by hash: a (1) comes before b (2).
  EXPECT_EQ(walk(bag), (std::vector<ZtCollectable*>{&a, &a, &b, &b, &b}));
  std::vector<ZtCollectable*> applied;
  bag.apply([](ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); },
            &applied);
  EXPECT_EQ(applied, walk(bag));
  // walk() and apply() ran in between without moving this iterator, which still starts from its
  // reset.
  EXPECT_EQ(it(), &a);
  EXPECT_EQ(it(), &a);
  EXPECT_EQ(it(), &b);
  EXPECT_EQ(it.key(), &b);
  it.reset();
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it(), &a);
}

TEST_F(Bag, StoresEveryOccurrenceAndReadsTheCountsBack) {
  ZtCollectableInt a(1), b(2);
  ZtBag bag;
  bag.insertWithOccurrences(&a, 3);
  bag.insert(&b);
  // The total, then a once and as a reference twice, then b.
  EXPECT_EQ(zt::test::hex(zt::test::saveOn(Medium::file, &bag).bytes),
            "88 88 00 00 1b 80 04 00 0a 80 01 00 ff ff 02 00 ff ff 02 00 0a 80 02 00");
  // Equals the length of the file form above, 24 bytes.
  EXPECT_EQ(bag.recursiveStoreSize(), 24u);
  zt::test::ErrorCapture errors;
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    zt::test::Restored back = zt::test::restoreFrom(m, zt::test::saveOn(m, &bag).bytes);
    ASSERT_NE(back.object, nullptr);
    // The static_cast below checks nothing, so the class identifier is confirmed first.
    ASSERT_EQ(back.object->isA(), 0x801B);
    auto* r = static_cast<ZtBag*>(back.object);
    EXPECT_EQ(r->entries(), 4u);
    // The restored ints are new objects, so a and b find them by value.
    EXPECT_EQ(r->occurrencesOf(&a), 3u);
    EXPECT_EQ(r->occurrencesOf(&b), 1u);
    EXPECT_TRUE(r->isEqual(&bag));
    zt::detail::destroyGraph(r);
  }
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(Bag, RestoredEqualObjectsAreCountedAgainstTheFirst) {
  // A list holding three distinct but equal ints, stored with the bag's identifier: the bag
  // keeps the first and counts the others, which the restore then frees (no leak).
  ZtCollectableInt x1(7), x2(7), x3(7);
  ZtOrdered source(0);
  for (ZtCollectable* x : {&x1, &x2, &x3}) source.insert(x);
  zt::test::ErrorCapture errors;
  for (Medium m : {Medium::file, Medium::binary}) {
    SCOPED_TRACE(zt::test::mediumName(m));
    std::string bytes = zt::test::saveOn(m, &source).bytes;
    const std::size_t at = m == Medium::file ? 4 : 1;
    // Confirms that the offset points at the list's identifier before its low byte is overwritten;
    // 28 80 then becomes 1b 80, which is 0x801B.
    ASSERT_EQ(zt::test::hex(bytes.substr(at, 2)), "28 80");
    bytes[at] = '\x1b';
    zt::test::Restored back = zt::test::restoreFrom(m, bytes);
    ASSERT_NE(back.object, nullptr);
    auto* r = static_cast<ZtBag*>(back.object);
    EXPECT_EQ(r->entries(), 3u);
    EXPECT_EQ(r->countTable.entries(), 1u);
    EXPECT_EQ(r->occurrencesOf(&x1), 3u);
    zt::detail::destroyGraph(r);
  }
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(Bag, RestoredItemWithoutCreatorAbandonsTheBag) {
  // The second item's class has no creator: reported, and the input is out of step after it,
  // so the restore answers null and frees the bag and the item it had already read.
  CountedItem unknown(3);
  ZtCollectableInt a(1);
  ZtOrdered source(0);
  // The known item goes first, so the bag already holds something when the second item fails.
  source.insert(&a);
  source.insert(&unknown);
  std::string bytes = zt::test::saveOn(Medium::file, &source).bytes;
  bytes[4] = '\x1b';
  zt::test::ErrorCapture errors;
  zt::test::Restored back = zt::test::restoreFrom(Medium::file, bytes);
  EXPECT_TRUE(errors.has(MAIN_NOCREATE));
  EXPECT_TRUE(back.failed);
  EXPECT_EQ(back.object, nullptr);
}

}  // namespace
