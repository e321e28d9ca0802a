#include "zt/collections/dlist.h"

#include <gtest/gtest.h>

#include <vector>

#include "collectable_list_behaviour.h"
#include "list_behaviour.h"

namespace zt::test {
struct DlistKind {
  using List = ZtDlist;
  using Iter = ZtDlistIterator;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Dlist, ListBehaviour, DlistKind);

struct DlistCollectablesKind {
  using List = ZtDlistCollectables;
  using Iter = ZtDlistCollectablesIterator;
  static constexpr ZtClassID id = 0x8010;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Dlist, CollectableListBehaviour, DlistCollectablesKind);
}  // namespace zt::test

namespace {

using zt::test::sameItem;

class Dlist : public ::testing::Test {
 protected:
  // The items met walking backwards from the last link, reversed: equals the forward order
  // exactly when every backward pointer is right.
  static std::vector<void*> backwards(ZtDlist& l) {
    std::vector<void*> v;
    ZtDlistIterator it(l);  // on the last link
    for (unsigned n = l.entries(); n > 0; --n) {
      v.insert(v.begin(), it.key());
      --it;
    }
    return v;
  }
  static std::vector<void*> forwards(ZtDlist& l) {
    std::vector<void*> v;
    l.apply(zt::test::collectItem, &v);
    return v;
  }
  ZtDlist xyz() {
    ZtDlist l;
    l.append(X);
    l.append(Y);
    l.append(Z);
    return l;
  }

  int x = 0, y = 0, z = 0, w = 0;
  void* X = &x;
  void* Y = &y;
  void* Z = &z;
  void* W = &w;
};

TEST_F(Dlist, StepsBackwardsRoundTheRing) {
  ZtDlist l = xyz();
  ZtDlistIterator it(l);
  it();
  it();
  --it;
  EXPECT_EQ(it.key(), X);
  --it;  // no end test: from the first on to the last
  EXPECT_EQ(it.key(), Z);

  struct Case {
    int n;
    void* expected;
  } cases[] = {{0, X}, {1, Z}, {2, Y}, {3, X}, {-1, Y}, {-2, Z}, {-4, Y}, {-2147483647 - 1, Z}};
  for (const auto& c : cases) {
    it.toFirst();
    it -= c.n;
    EXPECT_EQ(it.key(), c.expected) << c.n;
  }

  while (it()) {
  }
  --it;  // past the end: nothing moves
  EXPECT_EQ(it(), nullptr);
}

TEST_F(Dlist, EveryEditKeepsTheBackwardLinks) {
  ZtDlist l = xyz();
  l.prepend(W);             // W X Y Z
  l.insertAfter(1, W);      // W X W Y Z
  EXPECT_EQ(l.get(), W);    // X W Y Z
  l.removeReference(Y);     // X W Z
  ZtDlistIterator it(l);
  it();
  it.insertAfterPoint(Y);   // X Y W Z
  it.toFirst();
  ++it;
  EXPECT_EQ(it.remove(), Y);  // X W Z
  l.append(X);              // X W Z X
  EXPECT_EQ(forwards(l), (std::vector<void*>{X, W, Z, X}));
  EXPECT_EQ(backwards(l), forwards(l));

  ZtDlist copy(l);
  ZtDlist assigned;
  assigned = copy;
  EXPECT_EQ(backwards(assigned), (std::vector<void*>{X, W, Z, X}));
}

TEST_F(Dlist, GetLeavesAOneLinkRingPointingAtItself) {
  ZtDlist l;
  l.append(X);
  l.append(Y);
  EXPECT_EQ(l.get(), X);
  ZtDlistIterator it(l);
  it.toFirst();
  EXPECT_EQ(it.key(), Y);
  --it;
  EXPECT_EQ(it.key(), Y);
  ++it;
  EXPECT_EQ(it.key(), Y);
  EXPECT_EQ(l.get(), Y);
  EXPECT_TRUE(l.isEmpty());
}

TEST_F(Dlist, RemoveSearchesWithAnIteratorAndStopsAtNil) {
  ZtDlist d;
  ZtSlist s;
  for (void* item : {X, static_cast<void*>(nullptr), Y}) {
    d.append(item);
    s.append(item);
  }
  EXPECT_EQ(d.remove(sameItem, Y), nullptr);
  EXPECT_EQ(s.remove(sameItem, Y), Y);
  EXPECT_EQ(d.entries(), 3u);

  zt::test::CountedItem cx(1), cy(2), probe(2);
  ZtDlistCollectables c;
  c.insert(&cx);
  c.insert(nullptr);
  c.insert(&cy);
  EXPECT_EQ(c.remove(&probe), nullptr);
  EXPECT_EQ(c.entries(), 3u);
}

TEST_F(Dlist, CollectablesPrependAndCopyAreDoublyLinked) {
  zt::test::CountedItem cx(1), cw(4);
  ZtDlistCollectables c;
  c.insert(&cx);
  c.prepend(&cw);
  EXPECT_EQ(c.first(), &cw);
  EXPECT_EQ(c.last(), &cx);
  EXPECT_EQ(backwards(c), (std::vector<void*>{&cw, &cx}));
  ZtCollectable* copied = c.copy();
  auto* copy = dynamic_cast<ZtDlistCollectables*>(copied);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(backwards(*copy), (std::vector<void*>{&cw, &cx}));
  delete copied;
}

}  // namespace
