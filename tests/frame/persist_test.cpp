#include "zt/frame/persist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/factory.h"
#include "zt/frame/simple_collectables.h"

using zt::test::ErrorCapture;
using zt::test::hex;
using zt::test::Medium;
using zt::test::restoreFrom;
using zt::test::saveOn;
using zt::test::unhex;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// A vector nested `depth` levels deep (the outermost is level 1), the innermost holding an int.
ZtOrdered* nestedVectors(unsigned depth) {
  auto* outer = new ZtOrdered;
  ZtOrdered* v = outer;
  for (unsigned level = 2; level <= depth; ++level) {
    auto* inner = new ZtOrdered;
    v->insert(inner);
    v = inner;
  }
  v->insert(new ZtCollectableInt(7));
  return outer;
}

// The number of vectors along the chain of first items, and whether it ends in the int 7.
unsigned chainDepth(ZtCollectable* o, bool& endsInSeven) {
  unsigned depth = 0;
  endsInSeven = false;
  while (auto* v = dynamic_cast<ZtOrdered*>(o)) {
    ++depth;
    o = v->entries() == 0 ? nullptr : v->at(0);
  }
  if (auto* i = dynamic_cast<ZtCollectableInt*>(o)) endsInSeven = i->value() == 7;
  return depth;
}

// Stored input nesting `depth` vectors inside one another, each announcing one item, with
// nothing inside the innermost: the input ends where the innermost item would begin.
std::string nestedInput(Medium m, unsigned depth) {
  std::string one;
  if (m == Medium::file) one = unhex("28 80 01 00");
  if (m == Medium::binary) one = unhex("3a 28 80 7b 01 00");
  if (m == Medium::portable) one = ":32808\n\\[1\n";
  std::string s = m == Medium::file ? unhex("88 88 00 00") : "";
  s.reserve(s.size() + one.size() * depth);
  for (unsigned i = 0; i < depth; ++i) s += one;
  return s;
}

}  // namespace

TEST(Persist, IntFiveStoresExactlyOnEveryMedium) {
  ZtCollectableInt five(5);
  EXPECT_EQ(hex(saveOn(Medium::file, &five).bytes), "88 88 00 00 0a 80 05 00");
  EXPECT_EQ(five.recursiveStoreSize(), 8u);
  EXPECT_EQ(hex(saveOn(Medium::binary, &five).bytes), "3a 0a 80 7b 05 00 7d");
  EXPECT_EQ(saveOn(Medium::portable, &five).bytes, ":32778\n\\[5\n\\]");

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    auto r = restoreFrom(m, saveOn(m, &five).bytes);
    auto* back = dynamic_cast<ZtCollectableInt*>(r.object);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->value(), 5);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(errors.count(), 0u);
    delete back;
  }
}

TEST(Persist, SharedObjectIsStoredOnceAndRestoredAsOneObject) {
  ZtCollectableInt five(5);
  ZtOrdered v;
  v.insert(&five);
  v.insert(&five);
  EXPECT_EQ(hex(saveOn(Medium::file, &v).bytes), "88 88 00 00 28 80 02 00 0a 80 05 00 ff ff 02 00");
  EXPECT_EQ(v.recursiveStoreSize(), 16u);
  EXPECT_EQ(hex(saveOn(Medium::binary, &v).bytes), "3a 28 80 7b 02 00 3a 0a 80 7b 05 00 7d 40 02 00 7d");

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto r = restoreFrom(m, saveOn(m, &v).bytes);
    auto* back = dynamic_cast<ZtOrdered*>(r.object);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->entries(), 2u);
    EXPECT_EQ(back->at(0), back->at(1));
    EXPECT_TRUE(back->at(0)->isEqual(&five));
    ztDestroyGraph(back);
  }
}

TEST(Persist, CollectionHoldingItselfRoundTrips) {
  ZtOrdered v;
  v.insert(&v);
  EXPECT_EQ(hex(saveOn(Medium::file, &v).bytes), "88 88 00 00 28 80 01 00 ff ff 01 00");
  ZtSet s;
  s.insert(&s);
  s.insert(new ZtCollectableString("x"));

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto rv = restoreFrom(m, saveOn(m, &v).bytes);
    auto* backV = dynamic_cast<ZtOrdered*>(rv.object);
    ASSERT_NE(backV, nullptr);
    ASSERT_EQ(backV->entries(), 1u);
    EXPECT_EQ(backV->at(0), backV);
    ztDestroyGraph(backV);

    // A set that holds itself is hashed, searched and compared while it is restored.
    auto rs = restoreFrom(m, saveOn(m, &s).bytes);
    auto* backS = dynamic_cast<ZtSet*>(rs.object);
    ASSERT_NE(backS, nullptr);
    EXPECT_EQ(backS->entries(), 2u);
    EXPECT_TRUE(backS->contains(backS));
    ZtCollectableString x("x");
    EXPECT_TRUE(backS->contains(&x));
    EXPECT_TRUE(backS->isEqual(backS));
    ztDestroyGraph(backS);
  }
  s.remove(&s);
  s.clearAndDestroy();
}

TEST(Persist, SharedObjectsAndCyclesRoundTripOnEveryMedium) {
  // root: [ s, s, a(s -> inner), inner, null-valued association ], inner = { root, 42 }
  auto* root = new ZtOrdered;
  auto* s = new ZtCollectableString("shared text");
  auto* inner = new ZtSet;
  auto* a = new ZtCollectableAssociation(s, inner);
  auto* n = new ZtCollectableAssociation(new ZtCollectableInt(42), nullptr);
  inner->insert(root);
  inner->insert(new ZtCollectableInt(42));
  root->insert(s);
  root->insert(s);
  root->insert(a);
  root->insert(inner);
  root->insert(n);

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto saved = saveOn(m, root);
    ASSERT_FALSE(saved.failed);
    if (m == Medium::file) {
      EXPECT_EQ(saved.bytes.size(), root->recursiveStoreSize());
    }
    ErrorCapture errors;
    auto r = restoreFrom(m, saved.bytes);
    EXPECT_EQ(errors.count(), 0u);
    auto* back = dynamic_cast<ZtOrdered*>(r.object);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->entries(), 5u);
    EXPECT_EQ(back->at(0), back->at(1));
    auto* backA = dynamic_cast<ZtCollectableAssociation*>(back->at(2));
    auto* backInner = dynamic_cast<ZtSet*>(back->at(3));
    auto* backN = dynamic_cast<ZtCollectableAssociation*>(back->at(4));
    ASSERT_NE(backA, nullptr);
    ASSERT_NE(backInner, nullptr);
    ASSERT_NE(backN, nullptr);
    EXPECT_EQ(backA->key(), back->at(0));
    EXPECT_EQ(backA->value(), backInner);
    EXPECT_TRUE(backInner->contains(back));
    ZtCollectableInt probe(42);
    EXPECT_TRUE(backInner->contains(&probe));
    EXPECT_TRUE(backN->key()->isEqual(&probe));
    EXPECT_EQ(backN->value(), nullptr);
    EXPECT_TRUE(back->at(0)->isEqual(s));
    ztDestroyGraph(back);
  }
  ztDestroyGraph(root);
}

TEST(Persist, NullPointerIsAReferenceToNumberZero) {
  ZtCollectableAssociation a(nullptr, nullptr);
  EXPECT_EQ(hex(saveOn(Medium::file, &a).bytes), "88 88 00 00 08 80 ff ff 00 00 ff ff 00 00");
  EXPECT_EQ(a.recursiveStoreSize(), 14u);
  EXPECT_EQ(hex(saveOn(Medium::binary, &a).bytes), "3a 08 80 7b 40 00 00 40 00 00 7d");
  EXPECT_EQ(hex(saveOn(Medium::file, nullptr).bytes), "88 88 00 00 ff ff 00 00");
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    auto r = restoreFrom(m, saveOn(m, &a).bytes);
    auto* back = dynamic_cast<ZtCollectableAssociation*>(r.object);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->key(), nullptr);
    EXPECT_EQ(back->value(), nullptr);
    EXPECT_EQ(errors.count(), 0u);
    delete back;
  }
}

TEST(Persist, BadInputReportsItsError) {
  struct Case {
    const char* name;
    Medium medium;
    std::string input;
    std::uint16_t code;
    ZtSeverity severity;
    std::uint16_t classID;
    const char* text;
  };
  const Case cases[] = {
      {"bad magic number", Medium::file, unhex("88 88 01 00 0a 80 05 00"), MAIN_MAGIC, sevFatal, 0x8007,
       "[MAGIC] Bad magic number: 100488 (should be 34952)"},
      {"back-reference out of range", Medium::portable, ":32808\n\\[3\n:32778\n\\[1\n\\]:32778\n\\[2\n\\]@7\n\\]",
       MAIN_INDEX, sevFatal, 0x8028, "[INDEX] Index (7) out of range [0->3]"},
      {"negative back-reference", Medium::binary, unhex("40 ff ff"), MAIN_INDEX, sevFatal, 0x8028,
       "[INDEX] Index (-1) out of range [0->0]"},
      {"file back-reference out of range", Medium::file, unhex("88 88 00 00 ff ff 01 00"), MAIN_INDEX, sevFatal,
       0x8028, "[INDEX] Index (1) out of range [0->0]"},
      {"identifier without creator", Medium::file, unhex("88 88 00 00 5e 80"), MAIN_NOCREATE, sevWarning, 0x8007,
       "[NOCREATE] ZtFactory: no create function for class with ID 32862 (0x805e)"},
      {"identifier without creator on a stream", Medium::portable, ":32862\n\\[\\]", MAIN_NOCREATE, sevWarning,
       0x8007, "[NOCREATE] ZtFactory: no create function for class with ID 32862 (0x805e)"},
      {"letter where ':' was expected", Medium::portable, "x32778\n\\[5\n\\]", MAIN_STREAM, sevWarning, 0x8007,
       "[STREAM] Bad input stream"},
      {"letter on a binary stream", Medium::binary, "x", MAIN_STREAM, sevWarning, 0x8007,
       "[STREAM] Bad input stream"},
      {"missing brace", Medium::binary, unhex("3a 0a 80 05 00 7d"), MAIN_STREAM, sevWarning, 0x8007,
       "[STREAM] Bad input stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorCapture errors;
    auto r = restoreFrom(c.medium, c.input);
    ASSERT_TRUE(errors.has(c.code));
    auto e = errors.errors().front();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.severity, c.severity);
    EXPECT_EQ(e.classID, c.classID);
    EXPECT_EQ(e.text, c.text);
    if (c.code == MAIN_STREAM) {
      EXPECT_EQ(r.object, nullptr);
      EXPECT_TRUE(r.failed);
    }
    if (c.code == MAIN_NOCREATE) {
      EXPECT_EQ(r.object, nullptr);
      EXPECT_TRUE(r.failed);
    }
    ztDestroyGraph(r.object);
  }
}

// The contents of an object without creator cannot be skipped, so the medium fails there and
// the restore answers null, freeing what it read before and around it (the leak checker sees
// any object left behind): a vector of two items, the first of class 0x1234, and a vector
// whose second item is a vector holding such an object.
TEST(Persist, UnknownClassFailsTheMediumAndAnswersNull) {
  const std::pair<Medium, std::string> cases[] = {
      {Medium::file, unhex("88 88 00 00 28 80 02 00 34 12 0A 80 05 00")},
      {Medium::binary, unhex("3a 28 80 7b 02 00 3a 34 12 7b 7d 3a 0a 80 7b 05 00 7d 7d")},
      {Medium::portable, ":32808\n\\[2\n:4660\n\\[\\]:32778\n\\[5\n\\]\\]"},
      {Medium::file, unhex("88 88 00 00 28 80 02 00 0a 80 05 00 28 80 01 00 34 12")},
      {Medium::binary, unhex("3a 28 80 7b 02 00 3a 0a 80 7b 05 00 7d 3a 28 80 7b 01 00 3a 34 12 7b 7d 7d 7d")},
  };
  for (const auto& [m, bytes] : cases) {
    SCOPED_TRACE(zt::test::mediumName(m) + (" " + hex(bytes)));
    ErrorCapture errors;
    auto r = restoreFrom(m, bytes);
    EXPECT_TRUE(r.failed);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.errors().front().code, MAIN_NOCREATE);
    EXPECT_EQ(r.object, nullptr);
    ztDestroyGraph(r.object);
  }
}

// A client's class that took part keeps the restore from freeing anything (the library cannot
// see what its objects hold); the answer is still null.
struct ClientVector : ZtOrdered {
  static inline int live = 0;
  static inline ClientVector* last = nullptr;
  ClientVector() { ++live, last = this; }
  ~ClientVector() override { --live; }
  ZtClassID isA() const override { return 0x0400; }
  static ZtCollectable* make() { return new ClientVector; }
};

TEST(Persist, UnknownClassBesideAClientClassFreesNothing) {
  ztAddToFactory(&ClientVector::make, 0x0400);
  ErrorCapture errors;
  auto r = restoreFrom(Medium::file, unhex("88 88 00 00 00 04 02 00 0a 80 05 00 34 12"));
  ztRemoveFromFactory(0x0400);
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(errors.has(MAIN_NOCREATE));
  EXPECT_EQ(r.object, nullptr);
  ASSERT_EQ(ClientVector::live, 1);
  ClientVector::last->clearAndDestroy();
  delete ClientVector::last;
}

// The library reads back everything it writes: an identity dictionary's associations are made
// by the engine without any registration, while the built-in table itself still has no
// creator for them.
ZtCollectable* newPlainAssociation() { return new ZtCollectableAssociation; }

// Whether an association was handed out before and which dictionary holds it are kept by its
// object number; the restore finds that number alike whether the built-in table or a client's
// creator made the objects. A list holds an association of `first`, then `first` (which takes
// it back shared) and `second` (holding one of its own and, with `twoOwners`, claiming the
// first's too, which is refused so that no association has two owners).
TEST(Persist, DictionaryOwnershipIsReadAlikeWhoeverMadeTheAssociations) {
  ZtCollectableString k1("k1"), k2("k2");
  ZtCollectableInt v1(1), v2(2);
  for (const bool clientCreator : {false, true}) {
    for (const bool twoOwners : {false, true}) {
      ZtHashDictionary first, second;
      first.insertKeyAndValue(&k1, &v1);
      second.insertKeyAndValue(&k2, &v2);
      ZtCollectableAssociation* shared = first.findAssociation(&k1);
      if (twoOwners) second.ZtSet::insert(shared);  // a graph the dictionaries never make
      ZtSlistCollectables list;
      list.insert(shared);
      list.insert(&first);
      list.insert(&second);
      for (Medium m : kMedia) {
        SCOPED_TRACE(std::string(zt::test::mediumName(m)) + (clientCreator ? ", client's creator" : "") +
                     (twoOwners ? ", two owners" : ""));
        const std::string bytes = saveOn(m, &list).bytes;
        if (clientCreator) ztAddToFactory(&newPlainAssociation, ZT_ID_COLLECTABLE_ASSOCIATION);
        ErrorCapture errors;
        zt::test::Restored back = restoreFrom(m, bytes);
        if (clientCreator) ztRemoveFromFactory(ZT_ID_COLLECTABLE_ASSOCIATION);
        if (twoOwners) {
          EXPECT_TRUE(back.failed);
          EXPECT_TRUE(errors.has(MAIN_STREAM));
        } else {
          ASSERT_NE(back.object, nullptr);
          EXPECT_EQ(errors.count(), 0u);
          auto* l = static_cast<ZtSlistCollectables*>(back.object);
          ASSERT_EQ(l->entries(), 3u);
          auto* a = static_cast<ZtCollectableAssociation*>(l->at(0));
          auto* d1 = static_cast<ZtHashDictionary*>(l->at(1));
          auto* d2 = static_cast<ZtHashDictionary*>(l->at(2));
          EXPECT_EQ(d1->findAssociation(a->key()), a);
          ZtCollectableString key("k2");
          ASSERT_NE(d2->findAssociation(&key), nullptr);
          EXPECT_EQ(d2->entries(), 1u);
        }
        zt::detail::destroyGraph(back.object);  // the sanitizer build checks nothing is freed twice
      }
      if (twoOwners) second.removeAssociation(&k1);
    }
  }
}

TEST(Persist, IdentityDictionaryRestoresWithoutRegistration) {
  ZtCollectableString k1("a"), k2("b");
  ZtCollectableInt v1(1), v2(2);
  ZtIdentityDictionary d;
  d.insertKeyAndValue(&k1, &v1);
  d.insertKeyAndValue(&k2, &v2);
  EXPECT_EQ(ztCreateFromDLLFactory(ZT_ID_COLLECTABLE_ID_ASSOCIATION), nullptr);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    auto r = restoreFrom(m, saveOn(m, &d).bytes);
    EXPECT_EQ(errors.count(), 0u);
    EXPECT_FALSE(r.failed);
    ASSERT_NE(r.object, nullptr);
    ASSERT_EQ(r.object->isA(), ZT_ID_IDENTITY_DICTIONARY);
    auto* back = static_cast<ZtHashDictionary*>(r.object);
    EXPECT_EQ(back->entries(), 2u);
    std::vector<std::string> pairs;
    back->apply(
        [](ZtCollectable* a, void* out) {
          auto* assoc = static_cast<ZtCollectableAssociation*>(a);
          EXPECT_EQ(assoc->isA(), ZT_ID_COLLECTABLE_ID_ASSOCIATION);
          static_cast<std::vector<std::string>*>(out)->push_back(
              std::string(static_cast<ZtCollectableString*>(assoc->key())->value().data()) + "=" +
              std::to_string(static_cast<ZtCollectableInt*>(assoc->value())->value()));
        },
        &pairs);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"a=1", "b=2"}));
    ztDestroyGraph(r.object);
  }
}

TEST(Persist, BadMagicIsReportedBeforeAnythingElseIsRead) {
  ErrorCapture errors;
  auto r = restoreFrom(Medium::file, unhex("00 00 00 00 0a 80 05 00"));
  ASSERT_GE(errors.count(), 1u);
  EXPECT_EQ(errors.errors().front().code, MAIN_MAGIC);
  delete r.object;  // the handler returned: reading went on
}

TEST(Persist, EndOfInputWhereAnObjectBeginsIsSilent) {
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    auto r = restoreFrom(m, "");
    EXPECT_EQ(r.object, nullptr);
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST(Persist, StreamOfSeveralObjectsReadsUntilNull) {
  ZtCollectableInt a(1), b(2);
  for (Medium m : {Medium::binary, Medium::portable}) {
    SCOPED_TRACE(zt::test::mediumName(m));
    std::string bytes = saveOn(m, &a).bytes + saveOn(m, &b).bytes;
    std::istringstream in(bytes);
    Ztbistream bs(in);
    Ztpistream ps(in);
    Ztvistream& s = m == Medium::binary ? static_cast<Ztvistream&>(bs) : ps;
    ErrorCapture errors;
    std::vector<int> values;
    while (ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(s)) {
      values.push_back(static_cast<ZtCollectableInt*>(o)->value());
      delete o;
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST(Persist, NestingIsBoundedOnEveryMedium) {
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    // At the limit: saves and restores whole.
    ZtOrdered* deepest = nestedVectors(ZT_MAX_RESTORE_DEPTH - 1);  // plus the int: the limit
    auto saved = saveOn(m, deepest);
    EXPECT_FALSE(saved.failed);
    {
      ErrorCapture errors;
      auto r = restoreFrom(m, saved.bytes);
      bool seven;
      EXPECT_EQ(chainDepth(r.object, seven), ZT_MAX_RESTORE_DEPTH - 1);
      EXPECT_TRUE(seven);
      EXPECT_EQ(errors.count(), 0u);
      ztDestroyGraph(r.object);
    }
    ztDestroyGraph(deepest);

    // One level more: the save fails visibly.
    ZtOrdered* tooDeep = nestedVectors(ZT_MAX_RESTORE_DEPTH);
    EXPECT_TRUE(saveOn(m, tooDeep).failed);
    ztDestroyGraph(tooDeep);

    // Input one level past the limit, and input 100,000 levels deep, fail cleanly.
    for (unsigned depth : {ZT_MAX_RESTORE_DEPTH + 1, 100000u}) {
      ErrorCapture errors;
      auto r = restoreFrom(m, nestedInput(m, depth));
      EXPECT_TRUE(errors.has(MAIN_STREAM));
      EXPECT_TRUE(r.failed);
      bool seven;
      // Each vector stops at the failure without inserting the item it was reading.
      EXPECT_EQ(chainDepth(r.object, seven), 1u);
      ztDestroyGraph(r.object);
    }
  }
}

TEST(Persist, CountOrIndexBeyondSixteenBitsFailsTheSave) {
  ZtCollectableInt one(1);
  ZtOrdered many(70000);
  for (int i = 0; i < 70000; ++i) many.insert(&one);
  // 32768 distinct objects and one more reference: the number 32769 does not fit.
  ZtOrdered distinct(32770);
  for (int i = 0; i < 32768; ++i) distinct.insert(new ZtCollectableInt(i));
  distinct.insert(distinct.last());
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto saved = saveOn(m, &many);
    EXPECT_TRUE(saved.failed);
    EXPECT_LT(saved.bytes.size(), 20u);  // no item was written after the refused count
    EXPECT_TRUE(saveOn(m, &distinct).failed);
  }
  distinct.clearAndDestroy();

  // On a file 0xFFFF announces a back-reference, so a class answering it cannot be written
  // there; the streams write its number as any other.
  struct AllOnes : ZtCollectable {
    ZtClassID isA() const override { return 0xFFFF; }
  } odd;
  EXPECT_TRUE(saveOn(Medium::file, &odd).failed);
  EXPECT_FALSE(saveOn(Medium::binary, &odd).failed);
}

TEST(Persist, TablesExistOnlyDuringTheOutermostCall) {
  struct Probe : ZtCollectable {
    mutable bool sawStoreTable = false;
    void saveGuts(ZtFile&) const override { sawStoreTable = ztStoreTableManager()->instance() != nullptr; }
  };
  Probe p;
  EXPECT_EQ(ztStoreTableManager()->instance(), nullptr);
  saveOn(Medium::file, &p);
  EXPECT_TRUE(p.sawStoreTable);
  EXPECT_EQ(ztStoreTableManager()->instance(), nullptr);
  EXPECT_EQ(ztReadTableManager()->instance(), nullptr);

  // Two outermost saves number their objects separately.
  ZtCollectableInt five(5);
  EXPECT_EQ(saveOn(Medium::binary, &five).bytes, saveOn(Medium::binary, &five).bytes);
}

TEST(Persist, StoreTableNumbersObjectsByIdentity) {
  ZtStoreTable t;
  ZtCollectableInt a(1), equalToA(1);
  int index = -1;
  EXPECT_TRUE(t.add(&a, index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(t.add(&equalToA, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(t.add(&a, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(t.add(ZtClientSettings::current().nilObject, index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(t.isA(), ZT_ID_SET);
}

TEST(Persist, ClientClassesRestoreThroughTheClientsFactory) {
  struct Point : ZtCollectable {
    int x = 0;
    ZtClassID isA() const override { return 0x0123; }
    unsigned binaryStoreSize() const override { return 2; }
    void saveGuts(ZtFile& f) const override { f.Write(x); }
    void restoreGuts(ZtFile& f) override { f.Read(x); }
    void saveGuts(Ztvostream& s) const override { s << x; }
    void restoreGuts(Ztvistream& s) override { s >> x; }
  };
  ztAddToFactory([]() -> ZtCollectable* { return new Point; }, 0x0123);
  Point p;
  p.x = -3;
  ZtOrdered v;
  v.insert(&p);
  v.insert(&p);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto r = restoreFrom(m, saveOn(m, &v).bytes);
    auto* back = dynamic_cast<ZtOrdered*>(r.object);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->entries(), 2u);
    auto* bp = dynamic_cast<Point*>(back->at(0));
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->x, -3);
    EXPECT_EQ(back->at(1), bp);
    delete bp;
    delete back;
  }
  ztRemoveFromFactory(0x0123);
}

TEST(Persist, ClientsOnSeveralThreadsSaveAndRestoreAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      ZtCollectableInt mine(t);
      ZtOrdered v;
      v.insert(&mine);
      v.insert(&v);
      v.insert(&mine);
      for (int round = 0; round < 200; ++round) {
        auto r = restoreFrom(Medium::binary, saveOn(Medium::binary, &v).bytes);
        auto* back = dynamic_cast<ZtOrdered*>(r.object);
        if (back != nullptr && back->entries() == 3 && back->at(1) == back && back->at(0) == back->at(2) &&
            static_cast<ZtCollectableInt*>(back->at(0))->value() == t)
          ++good;
        ztDestroyGraph(back);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 4 * 200);
}

TEST(Persist, SetsHoldingThemselvesCompareAndRestoreWithoutEndlessRecursion) {
  // Sets that hold themselves, two of them landing in one bucket of the outer set: inserting
  // the second compares it with the first, which compares their items, which are themselves.
  std::vector<ZtSet*> selves;
  ZtSet* a = nullptr;
  ZtSet* b = nullptr;
  while (b == nullptr && selves.size() < 4096) {
    auto* s = new ZtSet;
    s->insert(s);
    for (ZtSet* t : selves)
      if (t->hash() % 64 == s->hash() % 64) a = t, b = s;
    selves.push_back(s);
  }
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(a->isEqual(b));  // nothing tells them apart
  ZtCollectableInt one(1);
  a->insert(&one);
  EXPECT_FALSE(a->isEqual(b));
  a->remove(&one);

  // Restored, they land at new addresses: those that share a bucket are compared again.
  ZtSet outer;
  for (ZtSet* s : selves) outer.insert(s);
  EXPECT_LT(outer.entries(), selves.size());  // a and b share a bucket: b was refused
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    auto r = restoreFrom(m, saveOn(m, &outer).bytes);
    auto* back = dynamic_cast<ZtSet*>(r.object);
    ASSERT_NE(back, nullptr);
    EXPECT_GE(back->entries(), 1u);
    EXPECT_LE(back->entries(), outer.entries());
    ztDestroyGraph(back);
  }
  for (ZtSet* s : selves) delete s;
}

namespace {

// Uses an object read from hostile input the way a caller would (sizing, hashing, comparing,
// saving again) and then frees everything it reaches.
void useAndFree(ZtCollectable* o) {
  (void)o->recursiveStoreSize();
  (void)o->hash();
  (void)o->isEqual(o);
  std::ostringstream bytes, text;
  Ztbostream b(bytes);
  o->recursiveSaveOn(b);
  Ztpostream p(text);
  o->recursiveSaveOn(p);
  ztDestroyGraph(o);
}

// Reads up to four objects from `bytes` as a reader of several objects does, using and freeing
// each; answers how many were read.
int restoreSeveral(Medium m, const std::string& bytes) {
  int read = 0;
  auto one = [&](auto& medium, auto stop) {
    for (int i = 0; i < 4; ++i) {
      ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(medium);
      if (o == nullptr) break;
      ++read;
      useAndFree(o);
      if (stop()) break;
    }
  };
  if (m == Medium::file) {
    zt::test::TempDir dir;
    const std::string path = dir.path("hostile.bin");
    zt::test::writeFileBytes(path, bytes);
    ZtFile f(path.c_str());
    one(f, [&] { return ztRestoreFailed(f); });
  } else if (m == Medium::binary) {
    std::istringstream in(bytes);
    Ztbistream s(in);
    one(s, [] { return false; });
  } else {
    std::istringstream in(bytes);
    Ztpistream s(in);
    one(s, [] { return false; });
  }
  return read;
}

}  // namespace

TEST(Persist, HostileGraphsRestoreAndFreeWithoutHarm) {
  struct Case {
    const char* name;
    Medium medium;
    std::string input;
    int objects;  // how many objects come back before the reader stops
  };
  const Case cases[] = {
      // After a bad magic number the restore goes on. The second object is a dictionary
      // handed one association three times by back-references, whose key is an association
      // with a null key (so no key lookup ever finds it): the dictionary keeps it once.
      {"association offered to one dictionary three times", Medium::file,
       unhex("88 88 00 10 0a 80 05 00"
             "88 88 00 00 22 80 03 00 08 80 08 80 ff ff 00 00 0a 80 01 00 0a 80 02 00 ff ff 02 00"
             "ff ff 02 00"),
       2},
      // Each dictionary class handed its one association three times (twice by back-reference
      // to object 2), the association's key being an association with a null key.
      {"hash dictionary holding one association thrice", Medium::portable,
       ":32802\n\\[3\n:32776\n\\[:32776\n\\[@0\n:32778\n\\[1\n\\]\\]:32778\n\\[2\n\\]\\]@2\n@2\n\\]", 1},
      // An association whose value refers back to itself, offered to a dictionary that
      // refuses it (no key): nothing but itself holds it, so the restore frees it.
      {"refused association holding itself, identity dictionary", Medium::binary,
       unhex("3a 24 80 7b 01 00 3a 5f 80 7b 40 00 00 40 02 00 7d 7d"), 1},
      {"refused association holding itself, hash dictionary", Medium::binary,
       unhex("3a 22 80 7b 01 00 3a 08 80 7b 40 00 00 40 02 00 7d 7d"), 1},
      {"B-tree dictionary holding one association thrice", Medium::portable,
       ":32772\n\\[3\n:32776\n\\[:32776\n\\[@0\n:32778\n\\[1\n\\]\\]:32778\n\\[2\n\\]\\]@2\n@2\n\\]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorCapture errors;
    EXPECT_EQ(restoreSeveral(c.medium, c.input), c.objects);
  }
}

// One rule for all three media: once a value is refused, nothing more is written, so a failed
// save ends where the failure began.
TEST(Persist, NothingIsWrittenAfterARefusedValueOnEveryMedium) {
  struct Writer : ZtCollectable {
    ZtClassID isA() const override { return 0x0101; }
    void saveGuts(ZtFile& f) const override {
      f.Write(1);
      f.Write(70000);
      f.Write(2);
      f.Write("tail");
    }
    void saveGuts(Ztvostream& s) const override { s << 1 << 70000 << 2 << "tail"; }
  };
  Writer w;
  const std::pair<Medium, std::string> cases[] = {
      {Medium::file, "88 88 00 00 01 01 01 00"},
      {Medium::binary, "3a 01 01 7b 01 00"},
      {Medium::portable, hex(":257\n\\[1\n")},
  };
  for (const auto& [m, bytes] : cases) {
    SCOPED_TRACE(zt::test::mediumName(m));
    const zt::test::Saved saved = saveOn(m, &w);
    EXPECT_TRUE(saved.failed);
    EXPECT_EQ(hex(saved.bytes), bytes);
  }
}
