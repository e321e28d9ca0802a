/*
 * Checks how a class identifier is turned into a new object through registered creator functions.
 * A lookup tries the calling thread's own factory first, then the table shared by all clients,
 * then the built-in one, and answers null when none knows the identifier. Registrations last until
 * they are removed or their factory goes away, so tests that touch the main thread's factory or
 * the shared table undo their changes, and others work in a short-lived thread.
 */
#include "zt/frame/factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "zt/zt.h"

namespace {

// The number tells which creator ran: 1 for makeF, 2 for makeG.
class Made : public ZtCollectable {
 public:
  explicit Made(int w) : which(w) {}
  int which;
};

ZtCollectable* makeF() { return new Made(1); }
ZtCollectable* makeG() { return new Made(2); }

// Takes ownership and deletes the object after reading its number. Null, or an object of another
// class, gives 0, which neither creator uses.
int madeBy(ZtCollectable* c) {
  std::unique_ptr<ZtCollectable> owned(c);
  auto* m = dynamic_cast<Made*>(c);
  return m == nullptr ? 0 : m->which;
}

TEST(Factory, TheClientsCreatorComesFirstAndTheBuiltInTableAfterIt) {
  std::thread([] {
    ztAddToFactory(&makeF, 0x8028);
    EXPECT_EQ(madeBy(ztCreateFromFactory(0x8028)), 1);
    ztRemoveFromFactory(0x8028);
    // Serves as the reference for the next lookup: with the client's creator removed, both must
    // give null or both an object of the same class.
    std::unique_ptr<ZtCollectable> builtIn(ztCreateFromDLLFactory(0x8028));
    std::unique_ptr<ZtCollectable> made(ztCreateFromFactory(0x8028));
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

// Three registrations under two identifiers leave two entries, because the second one for 7 is
// ignored. Once 7 is removed it is free again, and makeG can take it.
TEST(Factory, TheFirstRegistrationOfAnIdentifierStays) {
  ZtFactory f;
  EXPECT_EQ(f.isA(), ZT_ID_SET);
  EXPECT_EQ(f.getFunction(7), nullptr);
  EXPECT_EQ(f.create(7), nullptr);
  f.addFunction(&makeF, 7);
  f.addFunction(&makeG, 7);
  f.addFunction(&makeG, 8);
  EXPECT_EQ(f.entries(), 2u);
  EXPECT_EQ(f.getFunction(7), &makeF);
  EXPECT_EQ(madeBy(f.create(7)), 1);
  f.removeFunction(9);  // nothing registered: nothing happens
  f.removeFunction(7);
  EXPECT_EQ(f.getFunction(7), nullptr);
  EXPECT_EQ(f.getFunction(8), &makeG);
  f.addFunction(&makeG, 7);
  EXPECT_EQ(f.getFunction(7), &makeG);
}  // the remaining entries are deleted with the factory

TEST(Factory, EachClientHasItsOwnFactory) {
  ZtFactory* mine = getZtFactory();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(getZtFactory(), mine);
  ztAddToFactory(&makeF, 0x0300);
  std::thread([mine] {
    ZtFactory* theirs = getZtFactory();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->getFunction(0x0300), nullptr);
    EXPECT_EQ(ztCreateFromFactory(0x0300), nullptr);
  }).join();
  EXPECT_EQ(mine->getFunction(0x0300), &makeF);
  // The main thread's factory outlives this test, so the entry is taken out again.
  ztRemoveFromFactory(0x0300);
}

// Equality ignores the creator, and the constructor takes its two arguments in either order.
TEST(Factory, EntriesAreEqualByIdentifier) {
  ZtFactoryEntry a(5, &makeF), b(&makeG, 5), c(6, &makeF);
  ZtCollectable other;
  EXPECT_EQ(b.id, 5);
  EXPECT_EQ(b.creator, &makeG);
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  // An entry reports the same isA() as a plain collectable, so the identifier alone cannot tell
  // the two apart.
  EXPECT_FALSE(a.isEqual(&other));
  EXPECT_EQ(a.hash(), 5u);
  EXPECT_EQ(a.isA(), ZT_ID_COLLECTABLE);
}

}  // namespace

namespace {

// A class registered once for every client is restored by a thread that registered nothing.
class Shared : public ZtCollectable {
 public:
  // Must be the identifier the creator is registered under, since restoring finds the creator by
  // it.
  ZtClassID isA() const override { return 0x0321; }
  ZtCollectable* newSpecies() const override { return new Shared; }
};
ZtCollectable* makeShared() { return new Shared; }

TEST(FactoryForAllClients, AWorkerThreadRestoresAClassRegisteredOnceForAll) {
  ztAddToFactoryForAllClients(&makeShared, 0x0321);
  std::stringstream bytes;
  {
    // The writer, the list and the item are gone before the worker reads, so what it restores
    // comes from the bytes alone.
    Ztbostream out(bytes);
    ZtOrdered list;
    Shared s;
    list.insert(&s);
    list.recursiveSaveOn(out);
  }
  // Stays 0 if the restore gives no list of exactly one item, which fails the check after the
  // join.
  ZtClassID restoredClass = 0;
  std::thread([&] {
    Ztbistream in(bytes);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(in);
    auto* list = dynamic_cast<ZtOrdered*>(back);
    if (list != nullptr && list->entries() == 1) restoredClass = list->at(0)->isA();
    // Deletes the list together with its restored item, so the class is copied out beforehand.
    ztDestroyGraph(back);
  }).join();
  EXPECT_EQ(restoredClass, 0x0321);
  ztRemoveFromFactoryForAllClients(0x0321);
  EXPECT_EQ(ztGetFactoryFunctionForAllClients(0x0321), nullptr);
}

TEST(FactoryForAllClients, TheClientsOwnCreatorComesFirstAndTheTableAfter) {
  std::thread([] {
    ztAddToFactoryForAllClients(&makeG, 0x0322);
    ztAddToFactoryForAllClients(&makeF, 0x0322);  // the first registration stays
    EXPECT_EQ(ztGetFactoryFunctionForAllClients(0x0322), &makeG);
    EXPECT_EQ(madeBy(ztCreateFromFactory(0x0322)), 2);
    ztAddToFactory(&makeF, 0x0322);
    EXPECT_EQ(madeBy(ztCreateFromFactory(0x0322)), 1);  // the client's own wins
    ztRemoveFromFactory(0x0322);
    // The thread's end does not clear the shared table, so this removal is needed even here.
    ztRemoveFromFactoryForAllClients(0x0322);
    EXPECT_EQ(ztCreateFromFactory(0x0322), nullptr);

    // A process-wide creator also stands before the built-in table.
    ztAddToFactoryForAllClients(&makeF, 0x8028);
    EXPECT_EQ(madeBy(ztCreateFromFactory(0x8028)), 1);
    ztRemoveFromFactoryForAllClients(0x8028);
    std::unique_ptr<ZtCollectable> builtIn(ztCreateFromFactory(0x8028));
    // Holds whether the built-in table gives null or an object, as long as makeF no longer runs.
    EXPECT_EQ(dynamic_cast<Made*>(builtIn.get()), nullptr);
  }).join();
}

}  // namespace
