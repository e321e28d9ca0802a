#include "zt/collections/dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/persist_media.h"
#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/frame/factory.h"

using zt::test::CountedItem;
using zt::test::hex;
using zt::test::Medium;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

int keepAll(const ZtCollectable*, const void*) { return 1; }

int valueIsOne(const ZtCollectable* a, const void*) {
  static const ZtCollectableInt one(1);
  auto* v = static_cast<const ZtCollectableAssociation*>(a)->value();
  return v != nullptr && v->isEqual(&one);
}

}  // namespace

TEST(HashDictionary, KeysMatchByValueAndTheFirstEntryStays) {
  ZtCollectableString k("k"), k2("k"), absent("z");
  ZtCollectableInt p(1), q(2), r(3);
  ZtHashDictionary d;
  EXPECT_EQ(d.insertKeyAndValue(&k, &p), &k);
  EXPECT_EQ(d.insertKeyAndValue(&k2, &q), nullptr);
  EXPECT_EQ(d.entries(), 1u);
  EXPECT_EQ(d.findValue(&k), &p);
  EXPECT_EQ(d.find(&k2), &k);
  EXPECT_EQ(d.findValue(&k2, &r), &p);
  EXPECT_EQ(d.findValue(&k), &r);
  EXPECT_EQ(d.findValue(&absent, &q), nullptr);
  EXPECT_EQ(d.entries(), 1u);
  ZtCollectable* v = &p;
  EXPECT_EQ(d.findKeyAndValue(&absent, v), nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(d.occurrencesOf(&k2), 1u);
  EXPECT_TRUE(d.contains(&k2));
  EXPECT_EQ(d.insertKeyAndValue(nullptr, &p), nullptr);
  EXPECT_EQ(d.remove(&k2), &k);
  EXPECT_EQ(d.entries(), 0u);
  EXPECT_EQ(d.insert(&p), nullptr);  // only associations go in
}

TEST(HashDictionary, IdentityDictionaryMatchesTheKeyObjectItself) {
  ZtCollectableString k("k"), k2("k");
  ZtCollectableInt p(1), q(2);
  ZtIdentityDictionary d;
  EXPECT_EQ(d.insertKeyAndValue(&k, &p), &k);
  EXPECT_EQ(d.findValue(&k2), nullptr);
  EXPECT_EQ(d.insertKeyAndValue(&k2, &q), &k2);
  EXPECT_EQ(d.entries(), 2u);
  EXPECT_EQ(d.findValue(&k), &p);
  EXPECT_EQ(d.findValue(&k2), &q);
  ZtCollectable* v = nullptr;
  EXPECT_EQ(d.removeKeyAndValue(&k, v), &k);
  EXPECT_EQ(v, &p);
  EXPECT_EQ(d.findValue(&k2), &q);
  ZtCollectableAssociation plain(&k, &p);
  EXPECT_EQ(d.insert(&plain), nullptr);  // an identity dictionary holds identity associations
}

TEST(HashDictionary, CopiesOwnTheirAssociationsAndShareKeysAndValues) {
  ZtCollectableString a("a"), b("b");
  ZtCollectableInt one(1), two(2);
  ZtHashDictionary d;
  d.insertKeyAndValue(&a, &one);
  d.insertKeyAndValue(&b, &two);
  {
    ZtHashDictionary c(d);
    EXPECT_EQ(c.remove(&a), &a);
    EXPECT_EQ(c.entries(), 1u);
  }
  EXPECT_EQ(d.findValue(&a), &one);
  ZtHashDictionary assigned;
  assigned.insertKeyAndValue(&b, &one);
  assigned = d;
  EXPECT_EQ(assigned.findValue(&b), &two);
  ZtCollectable* c = d.copy();
  EXPECT_EQ(c->isA(), ZT_ID_HASH_DICTIONARY);
  delete c;
  EXPECT_EQ(d.findValue(&b), &two);

  ZtHashDictionary* all = d.select(keepAll, nullptr);
  ZtHashDictionary* ones = d.select(valueIsOne, nullptr);
  EXPECT_EQ(all->entries(), 2u);
  EXPECT_EQ(ones->entries(), 1u);
  EXPECT_EQ(ones->findValue(&a), &one);
  delete all;
  delete ones;
  EXPECT_EQ(d.findValue(&a), &one);
}

TEST(HashDictionary, InclusionComparesKeysAndValues) {
  ZtCollectableString a("a"), b("b");
  ZtCollectableInt one(1), two(2), otherOne(1);
  ZtHashDictionary a1, a1b2, a2, nullValue;
  a1.insertKeyAndValue(&a, &one);
  a1b2.insertKeyAndValue(&a, &otherOne);
  a1b2.insertKeyAndValue(&b, &two);
  a2.insertKeyAndValue(&a, &two);
  nullValue.insertKeyAndValue(&a, nullptr);
  EXPECT_TRUE(a1 <= a1b2);
  EXPECT_FALSE(a1 <= a2);
  EXPECT_FALSE(a1b2 <= a1);
  EXPECT_FALSE(nullValue <= a1);
  EXPECT_TRUE(nullValue <= nullValue);
  EXPECT_FALSE(a1.isEqual(&a1b2));
}

TEST(HashDictionary, DestroyingDeletesEachSharedObjectOnce) {
  CountedItem::live = 0;
  {
    ZtHashDictionary d;
    auto* shared = new CountedItem(9);
    d.insertKeyAndValue(new CountedItem(1), shared);
    d.insertKeyAndValue(new CountedItem(2), shared);
    d.clearAndDestroy();
    EXPECT_EQ(CountedItem::live, 0);
    EXPECT_EQ(d.entries(), 0u);

    auto* self = new CountedItem(5);
    d.insertKeyAndValue(self, self);
    d.insertKeyAndValue(new CountedItem(6), new CountedItem(7));
    d.removeAndDestroy(self);
    EXPECT_EQ(CountedItem::live, 2);
    CountedItem six(6);
    d.removeAndDestroy(&six);
    EXPECT_EQ(CountedItem::live, 1);  // only the probe is left
  }
  EXPECT_EQ(CountedItem::live, 0);
}

TEST(HashDictionary, IteratorHandsOutKeysWithTheirValues) {
  ZtCollectableString a("a"), b("b"), a2("a");
  ZtCollectableInt one(1), two(2), three(3);
  ZtHashDictionary d;
  d.insertKeyAndValue(&a, &one);
  d.insertKeyAndValue(&b, &two);
  ZtHashDictionaryIterator it(d);
  int seen = 0;
  while (ZtCollectable* k = it()) {
    EXPECT_EQ(it.key(), k);
    EXPECT_EQ(it.value(), k == &a ? static_cast<ZtCollectable*>(&one) : &two);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it.value(), nullptr);
  it.reset();
  EXPECT_EQ(it.findNext(&a2), &a);
  EXPECT_EQ(it.value(&three), &one);
  EXPECT_EQ(d.findValue(&a), &three);
  EXPECT_EQ(it.remove(), &a);
  EXPECT_EQ(d.entries(), 1u);
  it.reset();
  EXPECT_EQ(it.removeNext(&b), &b);
  EXPECT_TRUE(d.isEmpty());
}

// The road of one typical request: a dictionary of string keys and int values, saved and
// read back on every medium.
TEST(HashDictionary, TypicalRequestRoundTripsOnEveryMedium) {
  ZtHashDictionary d;
  auto* one = new ZtCollectableString("one");
  d.insertKeyAndValue(one, new ZtCollectableInt(1));
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &d).bytes),
            "88 88 00 00 22 80 01 00 08 80 0b 80 03 00 6f 6e 65 0a 80 01 00");
  EXPECT_EQ(zt::test::saveOn(Medium::portable, &d).bytes,
            ":32802\n\\[1\n:32776\n\\[:32779\n\\[3\n\"one\"\\]:32778\n\\[1\n\\]\\]\\]");
  d.insertKeyAndValue(new ZtCollectableString("two"), new ZtCollectableInt(2));
  d.insertKeyAndValue(new ZtCollectableString("also one"), d.findValue(one));  // a shared value

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    zt::test::ErrorCapture errors;
    auto r = zt::test::restoreFrom(m, zt::test::saveOn(m, &d).bytes);
    auto* back = dynamic_cast<ZtHashDictionary*>(r.object);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(errors.count(), 0u);
    EXPECT_EQ(back->entries(), 3u);
    EXPECT_TRUE(*back <= d);
    EXPECT_TRUE(d <= *back);
    ZtCollectableString probe1("one"), probe2("also one");
    EXPECT_EQ(back->findValue(&probe1), back->findValue(&probe2));
    back->clearAndDestroy();
    delete back;
  }
  d.clearAndDestroy();
}

TEST(HashDictionary, IdentityDictionaryRestoresWithARegisteredCreator) {
  ztAddToFactory([]() -> ZtCollectable* { return new ZtCollectableIDAssociation; },
                 ZT_ID_COLLECTABLE_ID_ASSOCIATION);
  ZtIdentityDictionary d;
  ZtCollectableString k("k"), k2("k");
  ZtCollectableInt one(1), two(2);
  d.insertKeyAndValue(&k, &one);
  d.insertKeyAndValue(&k2, &two);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto r = zt::test::restoreFrom(m, zt::test::saveOn(m, &d).bytes);
    auto* back = dynamic_cast<ZtIdentityDictionary*>(r.object);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->entries(), 2u);
    back->clearAndDestroy();
    delete back;
  }
  ztRemoveFromFactory(ZT_ID_COLLECTABLE_ID_ASSOCIATION);
}

TEST(HashDictionary, RestoreAcceptsOnlyAssociationsItMade) {
  // A dictionary of three items: an int (refused), an association, and the same association
  // again; then a vector holding that association and a second dictionary naming it too.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"not an association", "22 80 01 00 0a 80 05 00"},
      {"association named twice", "22 80 02 00 08 80 0a 80 01 00 0a 80 02 00 ff ff 02 00"},
      {"association of another dictionary",
       "28 80 02 00 22 80 01 00 08 80 0a 80 01 00 0a 80 02 00 22 80 01 00 ff ff 03 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = zt::test::restoreFrom(Medium::file, zt::test::unhex("88 88 00 00 " + c.file));
    ASSERT_NE(r.object, nullptr);
    EXPECT_FALSE(r.failed);
    if (auto* d = dynamic_cast<ZtHashDictionary*>(r.object)) {
      EXPECT_LE(d->entries(), 1u);
    } else {
      auto* v = dynamic_cast<ZtOrdered*>(r.object);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(v->entries(), 2u);
      EXPECT_EQ(static_cast<ZtCollection*>(v->at(0))->entries(), 1u);
      EXPECT_EQ(static_cast<ZtCollection*>(v->at(1))->entries(), 0u);
    }
    zt::detail::destroyGraph(r.object);  // each association is deleted by its one owner
  }
}
