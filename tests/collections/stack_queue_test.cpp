#include "zt/collections/stack_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame/persist_media.h"
#include "support/error_capture.h"
#include "zt/frame/simple_collectables.h"

using zt::test::Medium;

namespace {

std::vector<ZtCollectable*> items(ZtCollection& c) {
  std::vector<ZtCollectable*> out;
  c.apply([](ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); },
          &out);
  return out;
}

}  // namespace

TEST(StackQueue, StackPushesAndPopsAtTheTop) {
  ZtCollectableInt x(1), y(2), z(3);
  ZtSlistCollectablesStack s;
  s.insert(&x);
  s.insert(&y);
  s.insert(&z);
  EXPECT_EQ(s.first(), &z);
  EXPECT_EQ(s.last(), &x);
  EXPECT_EQ(items(s), (std::vector<ZtCollectable*>{&z, &y, &x}));
  EXPECT_FALSE(s.contains(&x));
  EXPECT_EQ(s.occurrencesOf(&x), 1u);
  EXPECT_EQ(s.index(&x), -1);
  EXPECT_EQ(s.append(&x), nullptr);
  s.removeAndDestroy(&x);
  EXPECT_EQ(s.entries(), 3u);
  EXPECT_EQ(static_cast<const ZtSlistCollectablesStack&>(s).at(5), nullptr);
  {
    zt::test::ErrorCapture errors;
    (void)s.at(5);
    EXPECT_TRUE(errors.has(MAIN_INDEX));
  }
  EXPECT_EQ(s.remove(&x), &z);
  EXPECT_EQ(s.remove(nullptr), &y);
  ZtCollectable* c = s.copy();
  EXPECT_EQ(c->isA(), ZT_ID_SLIST_COLLECTABLES_STACK);
  delete c;
}

TEST(StackQueue, QueueJoinsAtTheTailAndLeavesAtTheHead) {
  ZtCollectableInt w(0), x(1), y(2), z(3);
  ZtSlistCollectablesQueue q;
  q.insert(&x);
  q.insert(&y);
  q.insert(&z);
  EXPECT_EQ(q.prepend(&w), nullptr);
  EXPECT_EQ(items(q), (std::vector<ZtCollectable*>{&x, &y, &z}));
  EXPECT_EQ(q.find(&x), nullptr);
  EXPECT_EQ(q.remove(nullptr), &x);
  EXPECT_EQ(q.first(), &y);
  EXPECT_EQ(q.last(), &z);
}

TEST(StackQueue, BothKeepTheirOrderThroughARoundTrip) {
  ZtCollectableInt x(1), y(2), z(3);
  ZtSlistCollectablesStack s;
  ZtSlistCollectablesQueue q;
  for (ZtCollectable* o : {&x, &y, &z}) {
    s.insert(o);
    q.insert(o);
  }
  for (Medium m : {Medium::file, Medium::binary, Medium::portable}) {
    SCOPED_TRACE(zt::test::mediumName(m));
    for (ZtSlistCollectables* c : {static_cast<ZtSlistCollectables*>(&s), static_cast<ZtSlistCollectables*>(&q)}) {
      auto r = zt::test::restoreFrom(m, zt::test::saveOn(m, c).bytes);
      auto* back = dynamic_cast<ZtSlistCollectables*>(r.object);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->isA(), c->isA());
      auto want = items(*c);
      auto got = items(*back);
      ASSERT_EQ(got.size(), 3u);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(got[i]->isEqual(want[i])) << i;
      back->clearAndDestroy();
      delete back;
    }
  }
}
