// Test support: a collectable that counts its live instances, for checking that collections
// delete exactly the items they should (and each distinct one once).
//
//     zt::test::CountedItem::live = 0;
//     auto* a = new zt::test::CountedItem(1);
//     list.insert(a);
//     list.removeAndDestroy(a);
//     EXPECT_EQ(zt::test::CountedItem::live, 0);
//
// Two CountedItems are isEqual when their values are equal; compareTo orders by value.
#pragma once

#include "zt/frame/collectable.h"

namespace zt::test {

class CountedItem : public ZtCollectable {
 public:
  static inline int live = 0;

  explicit CountedItem(int v = 0) : value(v) { ++live; }
  CountedItem(const CountedItem& o) : ZtCollectable(o), value(o.value) { ++live; }
  ~CountedItem() override { --live; }

  ZtClassID isA() const override { return 0x0100; }
  ZtCollectable* newSpecies() const override { return new CountedItem; }
  ZtCollectable* copy() const override { return new CountedItem(*this); }
  unsigned hash() const override { return static_cast<unsigned>(value); }
  bool isEqual(const ZtCollectable* c) const override {
    return c != nullptr && c->isA() == isA() && static_cast<const CountedItem*>(c)->value == value;
  }
  int compareTo(const ZtCollectable* c) const override {
    int other = static_cast<const CountedItem*>(c)->value;
    return value < other ? -1 : value > other ? 1 : 0;
  }

  int value;
};

}  // namespace zt::test
