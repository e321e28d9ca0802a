/*
 * Checks hash and identity dictionaries: how keys match, who owns what, how iteration, selection
 * and comparison behave, and what comes back after saving and restoring. The rule behind most of
 * the tests is that a dictionary owns its associations but not the keys and values they point to,
 * so stack objects can serve as both, and heap objects need an explicit destroying call. The
 * in-memory tests share a fixture that compares the number of live counted items before and after
 * the test body. The persistence tests save a graph, restore it from the bytes, inspect the result
 * and free it themselves. Contents are mostly compared as pairs of ints, so a restored or copied
 * dictionary can be checked without knowing its iteration order.
 */
#include "zt/collections/dictionary.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/error.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"

using zt::test::CountedItem;
using zt::test::ErrorCapture;
using zt::test::Medium;

namespace {

// The round-trip and failure tests loop over these, so a medium added here also needs its own
// bytes in dictionaryHoldingAnInt and its own cut length in the truncation test.
constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// Reduces either item class used here to an int. A null pointer fails both casts and gives -1, as
// does an object of another class, so -1 should not be used as a real test value.
int valueOf(const ZtCollectable* c) {
  if (auto* i = dynamic_cast<const ZtCollectableInt*>(c)) return i->value();
  if (auto* i = dynamic_cast<const CountedItem*>(c)) return i->value;
  return -1;
}

// The entries as key value -> value value, in iteration order of a sorted copy.
std::set<std::pair<int, int>> entriesOf(ZtHashDictionary& d) {
  // Being a set, this collapses equal pairs: two identity entries with equal keys and equal values
  // would show up as one. Check entries() as well where that matters.
  std::set<std::pair<int, int>> out;
  // The lambda captures nothing and gets the set through the void pointer, so the cast inside must
  // name exactly the type of out.
  d.applyToKeyAndValue(
      [](ZtCollectable* k, ZtCollectable* v, void* data) {
        static_cast<std::set<std::pair<int, int>>*>(data)->insert({valueOf(k), valueOf(v)});
      },
      &out);
  return out;
}

// Locals of a test body are destroyed before TearDown runs, so stack items and dictionaries are
// already gone when the count is compared. What is left over is a heap item that was not deleted.
class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore = CountedItem::live; }
  void TearDown() override { EXPECT_EQ(CountedItem::live, liveBefore); }
  int liveBefore = 0;
};

// k and k2 are different objects with the same value 1, so each lookup through k2 that answers &k
// shows both that equality decides the match and that the stored key, not the probe, is handed
// back.
TEST_F(Dictionary, KeysAreMatchedByValueAndTheStoredKeyIsAnswered) {
  CountedItem k(1), k2(1), absent(7), p(10), q(11), r(12);
  ZtHashDictionary d;
  EXPECT_EQ(d.isA(), 0x8022);
  EXPECT_EQ(d.insertKeyAndValue(&k, &p), &k);
  EXPECT_EQ(d.insertKeyAndValue(&k2, &q), nullptr);  // equal key: refused, old value kept
  EXPECT_EQ(d.insertKeyAndValue(nullptr, &q), nullptr);
  EXPECT_EQ(d.entries(), 1u);
  EXPECT_EQ(d.findValue(&k2), &p);
  EXPECT_EQ(d.find(&k2), &k);
  EXPECT_TRUE(d.contains(&k2));
  EXPECT_EQ(d.occurrencesOf(&k2), 1u);
  EXPECT_EQ(d.occurrencesOf(&absent), 0u);

  // The two-argument form replaces the value and answers the old one: p comes out here and r is
  // found on the next line. For an absent key it answers null and adds nothing, so the count stays
  // 1.
  EXPECT_EQ(d.findValue(&k2, &r), &p);
  EXPECT_EQ(d.findValue(&k), &r);
  EXPECT_EQ(d.findValue(&absent, &r), nullptr);
  EXPECT_EQ(d.entries(), 1u);

  // Starts out non-null so that the later check for null proves a failed lookup overwrites the
  // caller's variable instead of leaving it alone.
  ZtCollectable* value = &q;
  EXPECT_EQ(d.findKeyAndValue(&k2, value), &k);
  EXPECT_EQ(value, &r);
  EXPECT_EQ(d.findKeyAndValue(&absent, value), nullptr);
  EXPECT_EQ(value, nullptr);

  EXPECT_EQ(d.remove(&absent), nullptr);
  EXPECT_EQ(d.remove(&k2), &k);  // key and value stay alive (the fixture counts them)
  EXPECT_TRUE(d.isEmpty());
  // Puts the same two objects back, which works because remove dropped only the association. The
  // second removeKeyAndValue then finds nothing and must clear value, which still holds &p from
  // the first.
  d.insertKeyAndValue(&k, &p);
  EXPECT_EQ(d.removeKeyAndValue(&k2, value), &k);
  EXPECT_EQ(value, &p);
  EXPECT_EQ(d.removeKeyAndValue(&k2, value), nullptr);
  EXPECT_EQ(value, nullptr);
}

// Each association is offered first to the wrong kind of dictionary and then to the right one. A
// refusal leaves ownership with the caller, so the heap associations can be offered again, and the
// keyless one can live on the stack.
TEST_F(Dictionary, InsertTakesOnlyAssociationsOfItsKind) {
  CountedItem k(1), v(2);
  ZtHashDictionary d;
  ZtIdentityDictionary id;
  auto* plain = new ZtCollectableAssociation(&k, &v);
  auto* byIdentity = new ZtCollectableIDAssociation(&k, &v);
  ZtCollectableAssociation keyless(nullptr, &v);
  EXPECT_EQ(d.insert(&k), nullptr);
  EXPECT_EQ(d.insert(nullptr), nullptr);
  EXPECT_EQ(d.insert(&keyless), nullptr);
  EXPECT_EQ(d.insert(byIdentity), nullptr);
  EXPECT_EQ(id.insert(plain), nullptr);
  EXPECT_EQ(d.insert(plain), plain);  // now the dictionary's own
  EXPECT_EQ(id.insert(byIdentity), byIdentity);
  EXPECT_EQ(d.findValue(&k), &v);
  EXPECT_EQ(id.findValue(&k), &v);
}

// Here k and k2 are equal but distinct, so both get an entry; only a second insert of k itself is
// refused.
TEST_F(Dictionary, IdentityDictionaryMatchesOnlyTheSameKeyObject) {
  CountedItem k(1), k2(1), p(10), q(11);
  ZtIdentityDictionary d;
  EXPECT_EQ(d.isA(), 0x8024);
  EXPECT_EQ(d.insertKeyAndValue(&k, &p), &k);
  EXPECT_EQ(d.find(&k2), nullptr);
  EXPECT_EQ(d.insertKeyAndValue(&k2, &q), &k2);
  EXPECT_EQ(d.insertKeyAndValue(&k, &q), nullptr);
  EXPECT_EQ(d.entries(), 2u);
  EXPECT_EQ(d.findValue(&k), &p);
  EXPECT_EQ(d.findValue(&k2), &q);
  d.resize(0);  // the associations are hashed again by address
  EXPECT_EQ(d.findValue(&k2), &q);
  EXPECT_EQ(d.remove(&k), &k);
  EXPECT_EQ(d.find(&k), nullptr);
  EXPECT_EQ(d.find(&k2), &k2);

  // The iterator of the hash dictionary also serves the identity one. By now k has been removed,
  // so k2 is the only entry left to find.
  ZtHashDictionaryIterator it(d);
  EXPECT_EQ(it.findNext(&k2), &k2);
  EXPECT_EQ(it.value(), &q);
}

// Covers the ways one object can be reached more than once, plus a null value, which must simply
// be skipped.
TEST_F(Dictionary, ClearAndDestroyDeletesASharedValueOnce) {
  ZtHashDictionary d;
  auto* shared = new CountedItem(100);
  d.insertKeyAndValue(new CountedItem(1), shared);
  d.insertKeyAndValue(new CountedItem(2), shared);
  auto* self = new CountedItem(3);
  d.insertKeyAndValue(self, self);  // key and value one object
  d.insertKeyAndValue(new CountedItem(4), nullptr);
  // Five objects, not eight: the keys 1, 2 and 4, the shared value 100, and item 3, which is its
  // own value.
  EXPECT_EQ(CountedItem::live, liveBefore + 5);
  d.clearAndDestroy();
  EXPECT_TRUE(d.isEmpty());
  // the fixture checks that every item is gone; the sanitizer build that none went twice
}

TEST_F(Dictionary, RemoveAndDestroyDeletesKeyAndValue) {
  ZtHashDictionary d;
  auto* self = new CountedItem(3);
  d.insertKeyAndValue(new CountedItem(1), new CountedItem(10));
  d.insertKeyAndValue(self, self);
  // The probes match by value, so the stored heap objects are deleted while the probes themselves
  // live on until the end of the scope. Removing the absent key must change nothing.
  CountedItem probe1(1), probe3(3), absent(9);
  d.removeAndDestroy(&absent);
  d.removeAndDestroy(&probe1);
  d.removeAndDestroy(&probe3);  // the same object as key and value goes once
  EXPECT_TRUE(d.isEmpty());
}

TEST_F(Dictionary, CopiesAndAssignmentsOwnTheirAssociations) {
  CountedItem a(1), b(2), c(3), one(10), two(20);
  ZtHashDictionary d;
  d.insertKeyAndValue(&a, &one);
  d.insertKeyAndValue(&b, &two);
  {
    // The inner scope destroys the copy before d is checked again. Had the two shared
    // associations, removing a, replacing the value of b or destroying the copy would show in d.
    ZtHashDictionary copy(d);
    EXPECT_EQ(copy.remove(&a), &a);
    EXPECT_EQ(copy.findValue(&b, &one), &two);  // changes the copy's association only
    EXPECT_EQ(entriesOf(copy), (std::set<std::pair<int, int>>{{2, 10}}));
  }
  EXPECT_EQ(entriesOf(d), (std::set<std::pair<int, int>>{{1, 10}, {2, 20}}));

  std::unique_ptr<ZtCollectable> viaCopy(d.copy());
  EXPECT_EQ(viaCopy->isA(), 0x8022);

  // Begins with an entry for c that the assignment has to discard; the later find for c answers
  // null to prove it.
  ZtHashDictionary target(4);
  target.insertKeyAndValue(&c, &one);
  target = d;
  const ZtHashDictionary& same = target;
  target = same;  // self-assignment through a reference
  EXPECT_EQ(entriesOf(target), entriesOf(d));
  EXPECT_EQ(target.find(&c), nullptr);
  // Changes the value in the target's association. The source still answers one, so assignment
  // made new associations just as copying does.
  target.findValue(&a, &two);
  EXPECT_EQ(d.findValue(&a), &one);

  ZtIdentityDictionary id;
  id.insertKeyAndValue(&a, &one);
  std::unique_ptr<ZtCollectable> idCopy(id.copy());
  EXPECT_EQ(idCopy->isA(), 0x8024);
  // Equal to a but another object. The copy must not find it, which shows that copy() keeps
  // matching by identity even when called through a ZtHashDictionary pointer.
  CountedItem a2(1);
  EXPECT_EQ(static_cast<ZtHashDictionary*>(idCopy.get())->find(&a2), nullptr);
  EXPECT_EQ(static_cast<ZtHashDictionary*>(idCopy.get())->find(&a), &a);
}

TEST_F(Dictionary, SelectGivesADictionaryOfTheSameClassWithItsOwnAssociations) {
  CountedItem k1(1), k2(2), k3(3), v1(10), v2(20), v3(30);
  ZtIdentityDictionary d;
  d.insertKeyAndValue(&k1, &v1);
  d.insertKeyAndValue(&k2, &v2);
  d.insertKeyAndValue(&k3, &v3);
  // The predicate is given the association, not the key, hence the cast. With keys 1, 2 and 3 the
  // remainders are 1, 0 and 1, so the first and third entries are picked.
  auto odd = [](const ZtCollectable* item, const void*) -> int {
    return valueOf(static_cast<const ZtCollectableAssociation*>(item)->key()) % 2;
  };
  // The caller owns the selection, and deleting it must leave the keys and values alone, since
  // these are stack objects.
  std::unique_ptr<ZtCollection> picked(d.select(odd, nullptr));
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->isA(), 0x8024);
  auto* pd = static_cast<ZtHashDictionary*>(picked.get());
  EXPECT_EQ(entriesOf(*pd), (std::set<std::pair<int, int>>{{1, 10}, {3, 30}}));
  // Replacing a value in the selection while d keeps v1 shows that the selected associations are
  // copies.
  pd->findValue(&k1, &v2);
  EXPECT_EQ(d.findValue(&k1), &v1);
  picked.reset();  // deletes only its own associations
  EXPECT_EQ(d.entries(), 3u);

  std::unique_ptr<ZtCollection> none(d.select([](const ZtCollectable*, const void*) { return 0; }, nullptr));
  EXPECT_TRUE(none->isEmpty());
  EXPECT_EQ(entriesOf(d), (std::set<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}}));

  // Reached through the collection interface, the selection still owns copies only.
  const ZtCollection& asCollection = d;
  std::unique_ptr<ZtCollection> viaBase(asCollection.select(odd, nullptr));
  ASSERT_NE(viaBase, nullptr);
  static_cast<ZtHashDictionary*>(viaBase.get())->findValue(&k3, &v1);
  EXPECT_EQ(d.findValue(&k3), &v3);
  viaBase.reset();  // under the sanitizer a shared association would be freed twice here
  EXPECT_EQ(entriesOf(d), (std::set<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}}));
}

// The left side is included when each of its keys is on the right with an equal value; extra keys
// on the right do no harm.
TEST_F(Dictionary, InclusionComparesKeysAndValues) {
  CountedItem a(1), b(2), one(10), one2(10), two(20);
  struct Case {
    std::vector<std::pair<CountedItem*, CountedItem*>> left, right;
    bool included;
  };
  // The first row uses one and one2, distinct objects both worth 10, so values are compared by
  // equality and not by address. In the last three rows, a null value matches only another null.
  const Case cases[] = {
      {{{&a, &one}}, {{&a, &one2}, {&b, &two}}, true},
      {{{&a, &one}}, {{&a, &two}}, false},
      {{{&a, &one}, {&b, &two}}, {{&a, &one}}, false},
      {{}, {}, true},
      {{{&a, nullptr}}, {{&a, nullptr}}, true},
      {{{&a, nullptr}}, {{&a, &one}}, false},
      {{{&a, &one}}, {{&a, nullptr}}, false},
  };
  for (const Case& c : cases) {
    ZtHashDictionary left, right;
    for (auto [k, v] : c.left) left.insertKeyAndValue(k, v);
    for (auto [k, v] : c.right) right.insertKeyAndValue(k, v);
    EXPECT_EQ(left <= right, c.included) << c.left.size() << " <= " << c.right.size();
  }
  ZtHashDictionary x, y;
  x.insertKeyAndValue(&a, &one);
  y.insertKeyAndValue(&a, &one);
  EXPECT_FALSE(x.isEqual(&y));  // dictionaries are not sets
}

// Values are ten times their keys, so a wrongly paired key and value is noticed whatever order the
// iterator takes.
TEST_F(Dictionary, IteratorHandsOutKeysWithTheirValues) {
  CountedItem k1(1), k2(2), k3(3), probe(2), v1(10), v2(20), v3(30), v4(40);
  ZtHashDictionary d(2);
  d.insertKeyAndValue(&k1, &v1);
  d.insertKeyAndValue(&k2, &v2);
  d.insertKeyAndValue(&k3, &v3);

  ZtHashDictionaryIterator it(d);
  std::set<int> keys;
  // A null answer ends the walk. It cannot be mistaken for an entry, because the dictionary
  // refuses null keys.
  while (ZtCollectable* k = it()) {
    keys.insert(valueOf(k));
    EXPECT_EQ(it.key(), k);
    EXPECT_EQ(valueOf(it.value()), valueOf(k) * 10);
  }
  EXPECT_EQ(keys, (std::set<int>{1, 2, 3}));
  // After the end there is no current entry, so reading, replacing and removing all answer null
  // and must leave the dictionary as it was.
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it.value(), nullptr);
  EXPECT_EQ(it.value(&v4), nullptr);
  EXPECT_EQ(it.remove(), nullptr);

  // Without the reset the iterator would still stand past the end, and the search, which goes
  // forward from the current position, would have nothing to look through.
  it.reset();
  EXPECT_EQ(it.findNext(&probe), &k2);
  // Replaces the value in the dictionary's own association and answers the old one, so the lookup
  // through d sees v4 at once.
  EXPECT_EQ(it.value(&v4), &v2);
  EXPECT_EQ(d.findValue(&k2), &v4);
  EXPECT_EQ(it.remove(), &k2);
  EXPECT_EQ(d.entries(), 2u);
  EXPECT_EQ(d.find(&probe), nullptr);

  it.reset();
  CountedItem probe3(3);
  // Finds, removes and answers the stored key in one step. The repeat answers null, and with keys
  // 2 and 3 gone only the pair 1 and 10 remains.
  EXPECT_EQ(it.removeNext(&probe3), &k3);
  EXPECT_EQ(it.removeNext(&probe3), nullptr);
  EXPECT_EQ(entriesOf(d), (std::set<std::pair<int, int>>{{1, 10}}));
}

// ---------------------------------------------------------------------------------------------
// Stored and restored

// The typical request: string keys, int values, saved to a file and read back; the same graph
// on either stream. One value object is shared by two keys and stays shared.
TEST(DictionaryPersistence, StringToIntDictionaryRoundTripsOnEveryMedium) {
  ZtHashDictionary d;
  auto* shared = new ZtCollectableInt(7);
  d.insertKeyAndValue(new ZtCollectableString("apple"), new ZtCollectableInt(3));
  d.insertKeyAndValue(new ZtCollectableString("pear"), shared);
  d.insertKeyAndValue(new ZtCollectableString("plum"), shared);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    zt::test::Saved saved = zt::test::saveOn(m, &d);
    ASSERT_FALSE(saved.failed);
    zt::test::Restored back = zt::test::restoreFrom(m, saved.bytes);
    ASSERT_NE(back.object, nullptr);
    EXPECT_FALSE(back.failed);
    EXPECT_EQ(errors.count(), 0u);
    ASSERT_EQ(back.object->isA(), 0x8022);
    auto* r = static_cast<ZtHashDictionary*>(back.object);
    EXPECT_EQ(r->capacity(), 64u);
    ASSERT_EQ(r->entries(), 3u);
    ZtCollectableString apple("apple"), pear("pear"), plum("plum");
    EXPECT_EQ(valueOf(r->findValue(&apple)), 3);
    EXPECT_EQ(valueOf(r->findValue(&pear)), 7);
    // Compares addresses: two separate ints of value 7 would pass the check above but fail this
    // one.
    EXPECT_EQ(r->findValue(&pear), r->findValue(&plum));
    // Nothing else owns the restored keys and values, so they have to go before the dictionary;
    // deleting r alone would free its associations and leak the rest.
    r->clearAndDestroy();
    delete r;
  }
  d.clearAndDestroy();
}

TEST(DictionaryPersistence, OneEntryIsExactlyTheDocumentedForm) {
  ZtCollectableString key("ab");
  ZtCollectableInt value(5);
  ZtHashDictionary d;
  d.insertKeyAndValue(&key, &value);
  // Fixes the stored bytes exactly, so a change to the format shows up here even when saving and
  // restoring still agree with each other. The string has 20 bytes, the same number
  // recursiveStoreSize gives below.
  EXPECT_EQ(zt::test::hex(zt::test::saveOn(Medium::file, &d).bytes),
            "88 88 00 00 22 80 01 00 08 80 0b 80 02 00 61 62 0a 80 05 00");
  EXPECT_EQ(d.recursiveStoreSize(), 20u);

  ZtCollectableString one("one");
  ZtCollectableInt first(1);
  ZtHashDictionary text;
  text.insertKeyAndValue(&one, &first);
  EXPECT_EQ(zt::test::saveOn(Medium::portable, &text).bytes,
            ":32802\n\\[1\n:32776\n\\[:32779\n\\[3\n\"one\"\\]:32778\n\\[1\n\\]\\]\\]");

  // A repeat is the reference mark and the number: the dictionary is 1, the association 2,
  // the string 3.
  ZtHashDictionary self;
  self.insertKeyAndValue(&key, &key);
  EXPECT_EQ(zt::test::hex(zt::test::saveOn(Medium::file, &self).bytes),
            "88 88 00 00 22 80 01 00 08 80 0b 80 02 00 61 62 ff ff 03 00");
}

// A dictionary whose stored item is not an association: on each medium, a dictionary
// announcing one item followed by the int 5.
std::string dictionaryHoldingAnInt(Medium m) {
  if (m == Medium::file) return zt::test::unhex("88 88 00 00 22 80 01 00 0a 80 05 00");
  if (m == Medium::binary) return zt::test::unhex("3a 22 80 7b 01 00 3a 0a 80 7b 05 00 7d 7d");
  // 32802 is 0x8022 in decimal, the class a restored dictionary reports, and 32778 is the class ID
  // that the expected error text calls unexpected.
  return ":32802\n\\[1\n:32778\n\\[5\n\\]\\]";
}

TEST(DictionaryPersistence, AnythingButAnAssociationFailsTheRestore) {
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, dictionaryHoldingAnInt(m));
    EXPECT_TRUE(back.failed);
    // Has to be an ASSERT: the lines below index the first captured error and would read an empty
    // list without it.
    ASSERT_TRUE(errors.has(MAIN_ID));
    EXPECT_EQ(errors.errors()[0].text, "[ID] Unexpected class ID 32778; should be 32776");
    EXPECT_EQ(errors.errors()[0].severity, sevWarning);
    EXPECT_EQ(errors.errors()[0].classID, 0x8022);
    // Either outcome is accepted, no object at all or an empty dictionary, but a dictionary that
    // is returned belongs to the test and is deleted here.
    if (back.object != nullptr) {
      EXPECT_EQ(back.object->isA(), 0x8022);
      EXPECT_TRUE(static_cast<ZtCollection*>(back.object)->isEmpty());
      delete back.object;  // the int was not kept; the restore reclaimed it
    }
  }
}

// A list holding one of a dictionary's associations and then the dictionary: the dictionary's
// only item is a reference back to that association, and both come back sharing it.
TEST(DictionaryPersistence, AnAssociationHeldElsewhereComesBackShared) {
  ZtCollectableString key("k");
  ZtCollectableInt value(1);
  ZtHashDictionary d;
  d.insertKeyAndValue(&key, &value);
  // Still owned by d; the list merely refers to it. It goes into the list ahead of d so that it is
  // written first and d's item becomes the reference back.
  ZtCollectableAssociation* association = d.findAssociation(&key);
  ZtSlistCollectables list;
  list.insert(association);
  list.insert(&d);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, zt::test::saveOn(m, &list).bytes);
    ASSERT_NE(back.object, nullptr);
    EXPECT_EQ(errors.count(), 0u);
    auto* l = static_cast<ZtSlistCollectables*>(back.object);
    ASSERT_EQ(l->entries(), 2u);
    auto* a = static_cast<ZtCollectableAssociation*>(l->at(0));
    auto* rd = static_cast<ZtHashDictionary*>(l->at(1));
    // The restored dictionary must hold the very object the list holds, not an equal copy.
    EXPECT_EQ(rd->findAssociation(a->key()), a);
    zt::detail::destroyGraph(back.object);
  }
}

// A dictionary that a failing restore leaves out of the result, while the result still
// holds one of its associations through a list: the dictionary goes, the association stays.
TEST(DictionaryPersistence, ADictionaryLeftOutByAFailureLetsGoOfWhatTheResultKeeps) {
  ZtCollectableString key("k");
  ZtCollectableInt value(1), last(5);
  ZtHashDictionary d;
  d.insertKeyAndValue(&key, &value);
  ZtSlistCollectables inner, outer;
  inner.insert(&d);
  inner.insert(&last);
  // The association comes first in the outer list, so it is complete before the inner list, which
  // holds d and the int, runs into the cut.
  outer.insert(d.findAssociation(&key));
  outer.insert(&inner);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    std::string bytes = zt::test::saveOn(m, &outer).bytes;
    // The int is the last item written. On the file medium, dropping one byte halves its two-byte
    // value. The other two also end with closing marks for the int and both lists: three single
    // bytes plus one byte of the value make 4 for binary, and three two-character marks plus the
    // newline make 7 for portable.
    bytes.resize(bytes.size() - (m == Medium::file ? 1 : m == Medium::binary ? 4 : 7));  // inside the int
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, bytes);
    ASSERT_NE(back.object, nullptr);
    EXPECT_TRUE(back.failed);
    auto* l = static_cast<ZtSlistCollectables*>(back.object);
    ASSERT_EQ(l->entries(), 1u);  // the inner list failed and is left out
    auto* a = static_cast<ZtCollectableAssociation*>(l->at(0));
    EXPECT_EQ(valueOf(a->value()), 1);
    zt::detail::destroyGraph(back.object);  // the sanitizer build checks nothing leaks
  }
}

// Input in which two dictionaries hold one association: the second is refused, so that no
// association has two owners; the input fails, and nothing is deleted twice or leaked.
TEST(DictionaryPersistence, TwoDictionariesCannotShareAnAssociation) {
  ZtCollectableString key("k");
  ZtCollectableInt value(1);
  ZtHashDictionary first, second;
  first.insertKeyAndValue(&key, &value);
  ZtCollectableAssociation* shared = first.findAssociation(&key);
  // The qualified call goes straight to the set's insert and so passes by the dictionary's own,
  // which is how two dictionaries come to hold one association.
  second.ZtSet::insert(shared);  // a graph the dictionaries' own operations never make
  ZtSlistCollectables list;
  list.insert(&first);
  list.insert(&second);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    const std::string bytes = zt::test::saveOn(m, &list).bytes;
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, bytes);
    EXPECT_TRUE(back.failed);
    EXPECT_TRUE(errors.has(MAIN_STREAM));
    zt::detail::destroyGraph(back.object);
  }
  // Takes the association out of second without deleting it, leaving first as the only owner.
  // Without this, both destructors would delete it at the end of the test.
  second.removeAssociation(&key);
}

ZtCollectable* newIDAssociation() { return new ZtCollectableIDAssociation; }

// The engine makes identity associations itself; a client's own creator for them, asked
// first, serves as well.
TEST(DictionaryPersistence, IdentityDictionaryRestoresWithOrWithoutARegistration) {
  // Same text in two objects: a dictionary restored with matching by value would refuse the second
  // key and end up with one entry.
  ZtCollectableString k1("same"), k2("same");
  ZtCollectableInt v1(1), v2(2);
  ZtIdentityDictionary d;
  d.insertKeyAndValue(&k1, &v1);
  d.insertKeyAndValue(&k2, &v2);
  for (bool registered : {false, true}) {
    for (Medium m : kMedia) {
      SCOPED_TRACE(zt::test::mediumName(m));
      SCOPED_TRACE(registered ? "registered" : "not registered");
      const std::string bytes = zt::test::saveOn(m, &d).bytes;
      ErrorCapture errors;
      if (registered) ztAddToFactory(&newIDAssociation, ZT_ID_COLLECTABLE_ID_ASSOCIATION);
      zt::test::Restored back = zt::test::restoreFrom(m, bytes);
      // Removed right after the restore and before any ASSERT can leave the test, so the
      // registration cannot linger into later tests.
      if (registered) ztRemoveFromFactory(ZT_ID_COLLECTABLE_ID_ASSOCIATION);
      EXPECT_EQ(errors.count(), 0u);
      ASSERT_NE(back.object, nullptr);
      ASSERT_EQ(back.object->isA(), 0x8024);
      auto* r = static_cast<ZtHashDictionary*>(back.object);
      EXPECT_EQ(r->entries(), 2u);  // two equal keys, two entries
      std::set<int> values;
      ZtHashDictionaryIterator it(*r);
      while (ZtCollectable* k = it()) {
        // Looks up with the restored key object itself, since an equal string made here would not
        // match by identity.
        EXPECT_EQ(r->findValue(k), it.value());
        values.insert(valueOf(it.value()));
      }
      EXPECT_EQ(values, (std::set<int>{1, 2}));
      r->clearAndDestroy();
      delete r;
    }
  }
}

}  // namespace
