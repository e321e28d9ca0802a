/*
 * Checks how class identifiers are turned into new objects through registered creator functions. A
 * lookup tries the calling thread's own factory first and then falls back to the built-in table,
 * giving null when neither knows the identifier. Created objects belong to the caller, so the
 * tests hold them in unique_ptr. Registrations are made in short-lived threads or local factories,
 * or removed afterwards, to keep them from other tests.
 */
#include "zt/frame/factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

class Made : public ZtCollectable {
 public:
  explicit Made(int w) : which(w) {}
  int which;
};

ZtCollectable* makeF() { return new Made(1); }
ZtCollectable* makeG() { return new Made(2); }

int madeBy(ZtCollectable* c) {
  // Takes ownership first, so the object is deleted on each return path, after its mark has been
  // read.
  std::unique_ptr<ZtCollectable> owned(c);
  auto* m = dynamic_cast<Made*>(c);
  return m == nullptr ? 0 : m->which;
}

TEST(Factory, TheClientsCreatorComesFirstAndTheBuiltInTableAfterIt) {
  // A new thread starts with a factory of its own, so these registrations do not reach the main
  // thread's.
  std::thread([] {
    ztAddToFactory(&makeF, 0x8028);
    EXPECT_EQ(madeBy(ztCreateFromFactory(0x8028)), 1);
    ztRemoveFromFactory(0x8028);
    std::unique_ptr<ZtCollectable> builtIn(ztCreateFromDLLFactory(0x8028));
    std::unique_ptr<ZtCollectable> made(ztCreateFromFactory(0x8028));
    // The table may have no creator for this identifier, so the two results are compared with each
    // other and null is accepted when both are null.
    ASSERT_EQ(made == nullptr, builtIn == nullptr);
    if (made) {
      EXPECT_EQ(made->isA(), builtIn->isA());
    }

    std::unique_ptr<ZtCollectable> root(ztCreateFromFactory(ZT_ID_COLLECTABLE));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->isA(), ZT_ID_COLLECTABLE);
    EXPECT_EQ(ztCreateFromFactory(0x805E), nullptr);
    EXPECT_EQ(ztCreateFromFactory(0x1234), nullptr);
  }).join();
}

TEST(Factory, TheFirstRegistrationOfAnIdentifierStays) {
  ZtFactory f;
  EXPECT_EQ(f.isA(), ZT_ID_SET);
  EXPECT_EQ(f.getFunction(7), nullptr);
  EXPECT_EQ(f.create(7), nullptr);
  f.addFunction(&makeF, 7);
  f.addFunction(&makeG, 7);
  f.addFunction(&makeG, 8);
  // Three calls leave two entries, because identifier 7 was already taken by makeF.
  EXPECT_EQ(f.entries(), 2u);
  EXPECT_EQ(f.getFunction(7), &makeF);
  EXPECT_EQ(madeBy(f.create(7)), 1);
  f.removeFunction(9);  // nothing registered: nothing happens
  f.removeFunction(7);
  EXPECT_EQ(f.getFunction(7), nullptr);
  EXPECT_EQ(f.getFunction(8), &makeG);
  // Once removed, the identifier is free and can be given another creator.
  f.addFunction(&makeG, 7);
  EXPECT_EQ(f.getFunction(7), &makeG);
}  // the remaining entries are deleted with the factory

TEST(Factory, EachClientHasItsOwnFactory) {
  ZtFactory* mine = getZtFactory();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(getZtFactory(), mine);
  ztAddToFactory(&makeF, 0x0300);
  // The main thread's pointer is passed in for comparison; the registration of 0x0300 must not be
  // visible here.
  std::thread([mine] {
    ZtFactory* theirs = getZtFactory();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->getFunction(0x0300), nullptr);
    EXPECT_EQ(ztCreateFromFactory(0x0300), nullptr);
  }).join();
  EXPECT_EQ(mine->getFunction(0x0300), &makeF);
  ztRemoveFromFactory(0x0300);
}

TEST(Factory, EntriesAreEqualByIdentifier) {
  // The arguments may come in either order. Entries a and b share the identifier but not the
  // creator, while a and c share the creator but not the identifier.
  ZtFactoryEntry a(5, &makeF), b(&makeG, 5), c(6, &makeF);
  ZtCollectable other;
  EXPECT_EQ(b.id, 5);
  EXPECT_EQ(b.creator, &makeG);
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  EXPECT_FALSE(a.isEqual(&other));
  // The hash is the identifier itself, so entries that compare equal also hash alike, as a hashed
  // set needs.
  EXPECT_EQ(a.hash(), 5u);
  EXPECT_EQ(a.isA(), ZT_ID_COLLECTABLE);
}

}  // namespace
