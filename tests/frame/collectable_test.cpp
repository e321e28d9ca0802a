/*
 * Checks the root class's defaults: equality by identity, order and hash by address, and copies
 * that are new root objects. Tagged overrides class id, copy and equality, so the same free
 * functions can be seen dispatching to a derived class as well as to the root.
 */
#include "zt/frame/collectable.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Collectable, RootEqualityIsIdentityAndOrderIsByAddress) {
  ZtCollectable a, b;
  EXPECT_TRUE(a.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_EQ(a.compareTo(&a), 0);
  int ab = a.compareTo(&b);
  int ba = b.compareTo(&a);
  EXPECT_TRUE((ab == 1 && ba == -1) || (ab == -1 && ba == 1));
}

TEST(Collectable, CopyAndNewSpeciesGiveDistinctRootObjects) {
  ZtCollectable a;
  std::unique_ptr<ZtCollectable> c(a.copy());
  std::unique_ptr<ZtCollectable> n(a.newSpecies());
  EXPECT_EQ(c->isA(), ZT_ID_COLLECTABLE);
  EXPECT_EQ(n->isA(), 0x8007);
  EXPECT_FALSE(c->isEqual(&a));
  EXPECT_EQ(a.binaryStoreSize(), 0u);
}

struct Tagged : ZtCollectable {
  explicit Tagged(int v) : value(v) {}
  ZtClassID isA() const override { return 0x0100; }
  ZtCollectable* copy() const override { return new Tagged(value); }
  bool isEqual(const ZtCollectable* c) const override {
    // The class id is tested before the cast, so value is read only from an object that reports
    // 0x0100. The argument must not be null.
    return c->isA() == 0x0100 && static_cast<const Tagged*>(c)->value == value;
  }
  int value;
};

TEST(Collectable, CopyOfADerivedClassWithoutOverrideIsARootObject) {
  struct Plain : ZtCollectable {};
  Plain p;
  std::unique_ptr<ZtCollectable> c(p.copy());
  EXPECT_EQ(c->isA(), ZT_ID_COLLECTABLE);
}

TEST(Collectable, IsEqualFunFollowsTheFirstArgumentsClass) {
  Tagged t1(1), t2(1);
  ZtCollectable root;
  EXPECT_TRUE(ztIsEqualFun(&t1, &t2));     // Tagged compares values
  EXPECT_FALSE(ztIsEqualFun(&root, &t1));  // the root compares identity
  EXPECT_TRUE(ztIsEqualFun(&root, &root));
}

TEST(Collectable, HashFoldsTheAddressToSixteenBits) {
  ZtCollectable a;
  auto v = reinterpret_cast<std::uintptr_t>(&a);
  unsigned expected = 0;
  // XORs the address in 16-bit pieces, four of them for an 8-byte pointer. For example, 0x12345678
  // folds to 0x1234 ^ 0x5678 = 0x444C.
  for (unsigned i = 0; i < sizeof v / 2; ++i) expected ^= (v >> (16 * i)) & 0xFFFF;
  EXPECT_EQ(a.hash(), expected);
  EXPECT_LT(a.hash(), 0x10000u);
  EXPECT_EQ(ztHashAddress(nullptr), 0u);
}

}  // namespace
