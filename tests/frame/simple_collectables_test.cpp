/*
 * Checks hand-picked values of the int, date, time, string and association collectables: order,
 * equality, hash, size, copying and storage, then the strong hashes. The originals are stack
 * objects that associations and the collection point to without owning, so the tests delete just
 * what copy(), newSpecies() and a restore create. Two rules run through the tests: objects that
 * compare equal must hash alike, and an identity association looks at its key's address where a
 * plain one looks at the key's value.
 */
#include "zt/frame/simple_collectables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/hex.h"
#include "zt/collections/ordered.h"

using zt::test::hex;
using zt::test::Medium;

// The two ends are chosen for their distance: 30000 minus -30000 is 60000, which a signed 16-bit
// difference would turn into -5536 and so reverse the order.
TEST(SimpleCollectables, IntOrdersOverTheWholeRangeAndEqualsOnlyInts) {
  ZtCollectableInt big(30000), small(-30000), five(5), otherFive(5);
  EXPECT_GT(big.compareTo(&small), 0);
  EXPECT_LT(small.compareTo(&big), 0);
  EXPECT_EQ(five.compareTo(&otherFive), 0);
  EXPECT_TRUE(five.isEqual(&otherFive));
  EXPECT_EQ(five.hash(), 5u);
  // Sign extension must not leak into the hash: -1 gives 0xFFFF, not 0xFFFFFFFF.
  EXPECT_EQ(ZtCollectableInt(-1).hash(), 0xFFFFu);

  // The text has the same digit and the date the same day number as the int, so only the class can
  // make them unequal. The int's identifier 0x800A is below the string's 0x800B, hence int before
  // string.
  ZtCollectableString text("5");
  ZtCollectableDate date(ZtDate(5, 1, 1991));
  EXPECT_FALSE(five.isEqual(&text));
  EXPECT_FALSE(five.isEqual(&date));
  EXPECT_FALSE(five.isEqual(nullptr));
  // Another class orders by class identifier, consistently both ways.
  EXPECT_LT(five.compareTo(&text), 0);
  EXPECT_GT(text.compareTo(&five), 0);
}

TEST(SimpleCollectables, WrappersCopyCompareAndSizeByValue) {
  ZtCollectableString abc("abc"), empty;
  // Three characters plus the two-byte length make 5; an empty string still stores its length.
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
  // The setter returns the value it replaces, so this line yields 3 and the next one sees 9.
  EXPECT_EQ(i.value(9), 3);
  EXPECT_EQ(i.value(), 9);
  struct Case {
    ZtCollectable* obj;
    ZtClassID id;
  } cases[] = {{&i, 0x800A}, {&d1, 0x8009}, {&t1, 0x800C}, {&abc, 0x800B}};
  // Everything goes through the base pointer, so newSpecies() has to pick the class by virtual
  // dispatch.
  for (const Case& k : cases) {
    EXPECT_EQ(k.obj->isA(), k.id);
    ZtCollectable* n = k.obj->newSpecies();
    EXPECT_EQ(n->isA(), k.id);
    delete n;
  }
}

// k and k2 hold the same text in two objects, which is what separates the two kinds of
// association: the plain one matches both, the identity one only k.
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
  // The values v and w differ here, yet the associations are equal, because the value takes no
  // part in the comparison.
  EXPECT_TRUE(byIdentity.isEqual(&sameKey));
  EXPECT_FALSE(byIdentity.isEqual(&otherKey));

  ZtCollectableAssociation fresh;
  // As with the int, the setter hands back the old pointer: null first, then &v.
  EXPECT_EQ(fresh.value(&v), nullptr);
  EXPECT_EQ(fresh.value(&w), &v);
  ZtCollectable* c = byIdentity.copy();
  EXPECT_EQ(c->isA(), ZT_ID_COLLECTABLE_ID_ASSOCIATION);
  EXPECT_EQ(static_cast<ZtCollectableAssociation*>(c)->key(), &k);
  delete c;  // the key and value are not owned
}

TEST(SimpleCollectables, AssociationKeyChainLeadingBackIsBounded) {
  // Associations keyed by themselves: hashing, equality and order must still end.
  ZtCollectableAssociation loop(&loop, nullptr), other(&other, nullptr);
  // The key chain never reaches an object with a value, so the hash ends at 0. Such an association
  // still equals itself and differs from another one built the same way.
  EXPECT_EQ(loop.hash(), 0u);
  EXPECT_TRUE(loop.isEqual(&loop));
  EXPECT_FALSE(loop.isEqual(&other));
  EXPECT_NE(loop.compareTo(&other), 0);
}

TEST(SimpleCollectables, EveryClassRoundTripsOnEveryMedium) {
  ZtCollectableInt i(-2);
  ZtCollectableDate d(ZtDate(5, 1, 1991));
  ZtCollectableTime t(ZtTime(ZtDate(5, 1, 1991), 12, 30, 15));
  // Spaces, braces, quotes and a backslash test that the portable text keeps string contents apart
  // from its own syntax.
  ZtCollectableString s("a b {\"}\\");
  ZtCollectableAssociation same(&s, &s);  // stores the string once and a reference to it
  ZtOrdered v;
  for (ZtCollectable* o : {static_cast<ZtCollectable*>(&i), static_cast<ZtCollectable*>(&d),
                           static_cast<ZtCollectable*>(&t), static_cast<ZtCollectable*>(&s),
                           static_cast<ZtCollectable*>(&same)})
    v.insert(o);
  // Low bytes come first: the four-byte magic number, class 0x800A, then -2 as fe ff. In the date
  // below, 86 5b 25 00 is 0x00255B86, or 2448262, the Julian day of 5 January 1991.
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &i).bytes), "88 88 00 00 0a 80 fe ff");
  EXPECT_EQ(hex(zt::test::saveOn(Medium::file, &d).bytes), "88 88 00 00 09 80 86 5b 25 00");

  for (Medium m : {Medium::file, Medium::binary, Medium::portable}) {
    SCOPED_TRACE(zt::test::mediumName(m));
    // The whole collection goes through one save, so sharing between its elements is kept as well
    // as sharing inside the association.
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
    // The string was element 3 as well as key and value, and must come back as one object in all
    // three places.
    EXPECT_EQ(a->key(), a->value());
    EXPECT_EQ(a->key(), back->at(3));
    // Because that string is reachable three times, deleting the parts one by one would free it
    // more than once.
    zt::detail::destroyGraph(back);
  }
}

// The strong hash of a string must agree with equality under either case setting: two strings
// equal without case have one hash. Every pair of bytes is tried at a place in the first
// eight-byte word and in the tail, with bytes above 0x7F and the neighbours of the letters.
TEST(SimpleCollectables, StringStrongHashIsOneForStringsEqualWithoutCase) {
  // Only ASCII letters fold: 'A' (65) becomes 97, while '@', '[' and bytes above 0x7F stay as they
  // are.
  auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  auto hashOf = [](const std::string& s) {
    // The length is passed explicitly because byte 0 is among those tried, and a plain C string
    // would end there.
    ZtCollectableString c(ZtCString(s.data(), static_cast<unsigned>(s.size())));
    std::uint64_t h = 0;
    EXPECT_EQ(zt::strongHashOf(&c, h), ZtHashKind::value);
    return h;
  };
  for (std::size_t at : {std::size_t{3}, std::size_t{9}}) {
    std::vector<std::uint64_t> hashes(256);
    for (unsigned c = 0; c < 256; ++c) {
      std::string s = "Key-Of-Ten";
      s[at] = static_cast<char>(c);
      hashes[c] = hashOf(s);
    }
    // The comparison works both ways: 'A' and 'a' must share a hash, and 'A' and '@' must not.
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned b = 0; b < 256; ++b)
        ASSERT_EQ(hashes[a] == hashes[b], lower(a) == lower(b)) << "bytes " << a << " and " << b << " at " << at;
  }
  // Length has to count too, both within the tail and where a ninth character follows a full
  // eight-byte word.
  EXPECT_NE(hashOf("a"), hashOf("aa"));
  EXPECT_NE(hashOf("12345678"), hashOf("12345678a"));
}

// Only objects of exactly a library class answer its strong hash; a derived class, which may
// compare otherwise, opts in only through zt::StrongHashed.
TEST(SimpleCollectables, StrongHashesBelongToExactClassesAndFollowEquality) {
  // Nothing is overridden, so the dynamic type is the only difference from a ZtCollectableInt.
  struct DerivedInt : ZtCollectableInt {
    using ZtCollectableInt::ZtCollectableInt;
  };
  std::uint64_t h1 = 0, h2 = 0;
  ZtCollectableInt five(5), otherFive(5), six(6);
  DerivedInt derived(5);
  EXPECT_EQ(zt::strongHashOf(&five, h1), ZtHashKind::value);
  EXPECT_EQ(zt::strongHashOf(&otherFive, h2), ZtHashKind::value);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(zt::strongHashOf(&six, h2), ZtHashKind::value);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(zt::strongHashOf(&derived, h2), ZtHashKind::none);
  EXPECT_EQ(zt::strongHashOf(nullptr, h2), ZtHashKind::none);

  ZtCollectableString key("pear");
  ZtCollectableAssociation byKey(&key, &five);
  ZtCollectableAssociation nested(&byKey, &five);
  EXPECT_EQ(zt::strongHashOf(&key, h1), ZtHashKind::value);
  EXPECT_EQ(zt::strongHashOf(&byKey, h2), ZtHashKind::value);
  EXPECT_EQ(h1, h2);  // an association is equal to what its key is equal to
  // The key's strong hash is passed on for one level only; an association keyed by another
  // association has none.
  EXPECT_EQ(zt::strongHashOf(&nested, h2), ZtHashKind::none);

  // One key object with different values, null and six, must give one identity hash.
  ZtCollectableIDAssociation a(&key, nullptr), b(&key, &six);
  EXPECT_EQ(zt::strongHashOf(&a, h1), ZtHashKind::identity);
  EXPECT_EQ(zt::strongHashOf(&b, h2), ZtHashKind::identity);
  EXPECT_EQ(h1, h2);

  ZtCollectableDate d1(ZtDate(1, 2, 2000)), d2(ZtDate(1, 2, 2000));
  ZtCollectableTime t1, t2;
  EXPECT_EQ(zt::strongHashOf(&d1, h1), ZtHashKind::value);
  EXPECT_EQ(zt::strongHashOf(&d2, h2), ZtHashKind::value);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(zt::strongHashOf(&t1, h1), ZtHashKind::value);
  EXPECT_EQ(zt::strongHashOf(&t2, h2), ZtHashKind::value);
  EXPECT_EQ(h1, h2);
}
