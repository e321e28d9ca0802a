/*
 * Checks the value wrappers for integers, dates, times and strings, and the two association
 * classes, through their common collectable interface: equality, order, hash, copying, stored size
 * and saving. The objects under test live on the stack; only those returned by copy, newSpecies or
 * a restore are released here. Each test stands alone, and the last sends five objects together
 * through a container, so it also covers objects that refer to one another.
 */
#include "zt/frame/simple_collectables.h"

#include <gtest/gtest.h>

#include "frame/persist_media.h"
#include "support/hex.h"
#include "zt/collections/ordered.h"

using zt::test::hex;
using zt::test::Medium;

TEST(SimpleCollectables, IntOrdersOverTheWholeRangeAndEqualsOnlyInts) {
  ZtCollectableInt big(30000), small(-30000), five(5), otherFive(5);
  EXPECT_GT(big.compareTo(&small), 0);
  EXPECT_LT(small.compareTo(&big), 0);
  EXPECT_EQ(five.compareTo(&otherFive), 0);
  EXPECT_TRUE(five.isEqual(&otherFive));
  EXPECT_EQ(five.hash(), 5u);
  // The hash is the value's 16-bit pattern, so -1 gives 0xFFFF and not a wider sign-extended
  // number.
  EXPECT_EQ(ZtCollectableInt(-1).hash(), 0xFFFFu);

  ZtCollectableString text("5");
  ZtCollectableDate date(ZtDate(5, 1, 1991));
  EXPECT_FALSE(five.isEqual(&text));
  EXPECT_FALSE(five.isEqual(&date));
  EXPECT_FALSE(five.isEqual(nullptr));
  // Another class orders by class identifier, consistently both ways.
  EXPECT_LT(five.compareTo(&text), 0);
  // The identifiers are 0x800A for the integer and 0x800B for the string, so the integer sorts
  // first.
  EXPECT_GT(text.compareTo(&five), 0);
}

TEST(SimpleCollectables, WrappersCopyCompareAndSizeByValue) {
  ZtCollectableString abc("abc"), empty;
  // Two bytes of length plus one per character: 2 + 3 = 5, and 2 for the empty string.
  EXPECT_EQ(abc.binaryStoreSize(), 5u);
  EXPECT_EQ(empty.binaryStoreSize(), 2u);
  ZtCollectable* c = abc.copy();
  EXPECT_EQ(c->isA(), ZT_ID_COLLECTABLE_STRING);
  EXPECT_TRUE(c->isEqual(&abc));
  EXPECT_EQ(c->hash(), abc.hash());
  EXPECT_LT(ZtCollectableString("abb").compareTo(&abc), 0);
  delete c;

  ZtCollectableDate d1(ZtDate(5, 1, 1991)), d2(ZtDate(6, 1, 1991));
  EXPECT_LT(d1.compareTo(&d2), 0);
  EXPECT_FALSE(d1.isEqual(&d2));
  ZtCollectableTime t1(ZtTime(ZtDate(5, 1, 1991), 12)), t2(t1.value());
  EXPECT_TRUE(t1.isEqual(&t2));
  EXPECT_EQ(t1.binaryStoreSize(), 4u);
  EXPECT_EQ(d1.binaryStoreSize(), 4u);
  EXPECT_FALSE(t1.isEqual(&d1));

  ZtCollectableInt i(3);
  // The setter answers the value it replaces: 3 comes back here, and the next call reads 9.
  EXPECT_EQ(i.value(9), 3);
  EXPECT_EQ(i.value(), 9);
  struct Case {
    ZtCollectable* obj;
    ZtClassID id;
  } cases[] = {{&i, 0x800A}, {&d1, 0x8009}, {&t1, 0x800C}, {&abc, 0x800B}};
  for (const Case& k : cases) {
    EXPECT_EQ(k.obj->isA(), k.id);
    ZtCollectable* n = k.obj->newSpecies();
    EXPECT_EQ(n->isA(), k.id);
    delete n;
  }
}

TEST(SimpleCollectables, AssociationEqualsByKeyValueIdentityAssociationByKeyObject) {
  ZtCollectableString k("key"), k2("key");
  ZtCollectableInt v(1), w(2);
  ZtCollectableAssociation byValue(&k, &v);
  ZtCollectableIDAssociation byIdentity(&k, &v);
  EXPECT_TRUE(byValue.isEqual(&k));
  EXPECT_TRUE(byValue.isEqual(&k2));
  EXPECT_EQ(byValue.hash(), k.hash());
  EXPECT_EQ(byValue.compareTo(&k2), 0);
  EXPECT_TRUE(byIdentity.isEqual(&k));
  EXPECT_FALSE(byIdentity.isEqual(&k2));
  EXPECT_EQ(byIdentity.hash(), ztHashAddress(&k));
  EXPECT_EQ(byIdentity.compareTo(&k), 0);
  ZtCollectableIDAssociation sameKey(&k, &w), otherKey(&k2, &v);
  // Only the key's address counts: sameKey holds another value and still matches, while otherKey
  // shares the value but has its key elsewhere.
  EXPECT_TRUE(byIdentity.isEqual(&sameKey));
  EXPECT_FALSE(byIdentity.isEqual(&otherKey));

  ZtCollectableAssociation fresh;
  EXPECT_EQ(fresh.value(&v), nullptr);
  EXPECT_EQ(fresh.value(&w), &v);
  ZtCollectable* c = byIdentity.copy();
  EXPECT_EQ(c->isA(), ZT_ID_COLLECTABLE_ID_ASSOCIATION);
  // The copy is shallow: it points at the same key object.
  EXPECT_EQ(static_cast<ZtCollectableAssociation*>(c)->key(), &k);
  delete c;  // the key and value are not owned
}

TEST(SimpleCollectables, AssociationKeyChainLeadingBackIsBounded) {
  // Associations keyed by themselves: hashing, equality and order must still end.
  ZtCollectableAssociation loop(&loop, nullptr), other(&other, nullptr);
  EXPECT_EQ(loop.hash(), 0u);
  EXPECT_TRUE(loop.isEqual(&loop));
  EXPECT_FALSE(loop.isEqual(&other));
  EXPECT_NE(loop.compareTo(&other), 0);
}

TEST(SimpleCollectables, EveryClassRoundTripsOnEveryMedium) {
  ZtCollectableInt i(-2);
  ZtCollectableDate d(ZtDate(5, 1, 1991));
  ZtCollectableTime t(ZtTime(ZtDate(5, 1, 1991), 12, 30, 15));
  ZtCollectableString s("a b {\"}\\");
  ZtCollectableAssociation same(&s, &s);  // stores the string once and a reference to it
  ZtOrdered v;
  for (ZtCollectable* o : {static_cast<ZtCollectable*>(&i), static_cast<ZtCollectable*>(&d),
                           static_cast<ZtCollectable*>(&t), static_cast<ZtCollectable*>(&s),
                           static_cast<ZtCollectable*>(&same)})
    v.insert(o);
  // After the first four bytes come the class identifier 0x800A and then -2 as 16 bits (0xFFFE),
  // both low byte first.
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &i).bytes), "88 88 00 00 0a 80 fe ff");
  // The date is stored as 0x00255B86 = 2448262, the Julian day number of 5 January 1991.
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &d).bytes), "88 88 00 00 09 80 86 5b 25 00");

  for (Medium m : {Medium::file, Medium::binary, Medium::portable}) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto r = zt::test::restoreFrom(m, zt::test::saveOn(m, &v).bytes);
    auto* back = dynamic_cast<ZtOrdered*>(r.object);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->entries(), 5u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(back->at(k)->isEqual(v.at(k))) << k;
      EXPECT_NE(back->at(k), v.at(k));
    }
    auto* a = dynamic_cast<ZtCollectableAssociation*>(back->at(4));
    ASSERT_NE(a, nullptr);
    // Identity must survive, not just equal text: key, value and element 3 are one restored
    // string. Deleting each pointer separately would free it more than once, so the whole graph is
    // destroyed in one call.
    EXPECT_EQ(a->key(), a->value());
    EXPECT_EQ(a->key(), back->at(3));
    zt::detail::destroyGraph(back);
  }
}
