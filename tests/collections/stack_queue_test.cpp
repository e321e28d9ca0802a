/*
 * Exercises the list-backed stack and queue through the collection interface they share, then
 * saves and restores both. Contents are compared as plain integers in traversal order, top first
 * for the stack and head first for the queue, so a wrong order shows up as a wrong vector. Items
 * in the direct tests mostly live on the test's own stack and must never be destroyed by a
 * container, while the persistence tests fill containers with heap items that have to be released
 * explicitly.
 */
#include "zt/collections/stack_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/counted_item.h"
#include "support/error_capture.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"

using zt::test::CountedItem;
using zt::test::Medium;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// The lambda captures nothing, so the result vector travels through the void pointer that apply
// hands to each call. An item of neither known type, or a null one, is recorded as -1 and so
// breaks the comparison instead of vanishing.
std::vector<int> values(ZtCollection& c) {
  std::vector<int> v;
  c.apply(
      [](ZtCollectable* item, void* d) {
        auto* out = static_cast<std::vector<int>*>(d);
        if (auto* i = dynamic_cast<ZtCollectableInt*>(item)) {
          out->push_back(i->value());
        } else if (auto* c = dynamic_cast<CountedItem*>(item)) {
          out->push_back(c->value);
        } else {
          out->push_back(-1);
        }
      },
      &v);
  return v;
}

TEST(SlistCollectablesStack, InsertPushesAndRemovePopsWhateverTheArgument) {
  CountedItem x(1), y(2), z(3), other(9);
  ZtSlistCollectablesStack s;
  EXPECT_EQ(s.isA(), 0x8036);
  for (CountedItem* i : {&x, &y, &z}) EXPECT_EQ(s.insert(i), i);
  EXPECT_EQ(s.first(), &z);
  EXPECT_EQ(s.last(), &x);
  EXPECT_EQ(values(s), (std::vector<int>{3, 2, 1}));

  // A copy that pushed the items in traversal order would come out reversed, as 1, 2, 3.
  std::unique_ptr<ZtCollectable> copy(s.copy());
  EXPECT_EQ(copy->isA(), 0x8036);
  EXPECT_EQ(values(*static_cast<ZtSlistCollectablesStack*>(copy.get())), (std::vector<int>{3, 2, 1}));

  // other was never inserted, yet the call yields z, the top: the argument plays no part in the
  // choice.
  EXPECT_EQ(s.remove(&other), &z);
  EXPECT_EQ(s.pop(), &y);
  EXPECT_EQ(s.push(&z), &z);
  EXPECT_EQ(s.top(), &z);
  EXPECT_EQ(s.remove(nullptr), &z);
  EXPECT_EQ(s.remove(nullptr), &x);
  EXPECT_EQ(s.remove(nullptr), nullptr);
  EXPECT_TRUE(s.isEmpty());
}

TEST(SlistCollectablesQueue, InsertJoinsTheTailAndRemoveTakesTheHead) {
  CountedItem x(1), y(2), z(3), w(4);
  ZtSlistCollectablesQueue q;
  EXPECT_EQ(q.isA(), 0x8035);
  for (CountedItem* i : {&x, &y, &z}) EXPECT_EQ(q.insert(i), i);
  EXPECT_EQ(q.first(), &x);
  EXPECT_EQ(q.last(), &z);
  // The refused prepend must leave no trace, which the later 1, 2, 3, 4 confirms: w appears once,
  // at the tail.
  EXPECT_EQ(q.prepend(&w), nullptr);
  EXPECT_EQ(q.append(&w), &w);
  EXPECT_EQ(values(q), (std::vector<int>{1, 2, 3, 4}));

  std::unique_ptr<ZtCollectable> copy(q.copy());
  EXPECT_EQ(copy->isA(), 0x8035);

  EXPECT_EQ(q.remove(nullptr), &x);
  EXPECT_EQ(q.remove(&z), &y);  // the argument is ignored
  EXPECT_EQ(values(q), (std::vector<int>{3, 4}));
}

// The operations a stack or a queue switches off answer nil, -1 or false and change nothing.
template <class T>
void checkSwitchedOff(T& c, bool stack) {
  // Taken before x, probe and w exist, so before + 3 below proves that removeAndDestroy left x
  // alive.
  const int before = CountedItem::live;
  auto* x = new CountedItem(1);
  CountedItem probe(1), w(4);
  c.insert(x);
  c.insert(&w);
  EXPECT_EQ(c.find(x), nullptr);
  EXPECT_FALSE(c.contains(x));
  // probe itself is not in the collection; it matches x because both hold 1, while w holds 4.
  EXPECT_EQ(c.occurrencesOf(&probe), 1u);  // still counted
  EXPECT_EQ(c.index(x), -1);
  const T& cc = c;
  EXPECT_EQ(cc.at(0), nullptr);
  EXPECT_EQ(stack ? c.append(&w) : c.prepend(&w), nullptr);
  c.removeAndDestroy(x);
  EXPECT_EQ(c.entries(), 2u);
  EXPECT_EQ(CountedItem::live, before + 3);

  zt::test::ErrorCapture errors;
  // Through the base class at() still indexes. After inserting x then w, index 1 is x on the stack
  // (w, x) and w on the queue (x, w); index 5 is past the two entries and reports an error.
  ZtSequenceCollection& seq = c;
  EXPECT_EQ(seq.at(1), stack ? static_cast<ZtCollectable*>(x) : &w);
  EXPECT_EQ(seq.at(5), nullptr);
  EXPECT_TRUE(errors.has(MAIN_INDEX));

  // Empties the collection without destroying its items, since w is a local and x is deleted next.
  c.clear();
  delete x;
}

TEST(SlistCollectablesStack, SearchesAndOtherEndAreSwitchedOff) {
  ZtSlistCollectablesStack s;
  checkSwitchedOff(s, true);
}

TEST(SlistCollectablesQueue, SearchesAndOtherEndAreSwitchedOff) {
  ZtSlistCollectablesQueue q;
  checkSwitchedOff(q, false);
}

template <class T>
std::unique_ptr<T> threeInts() {
  // The items are on the heap and callers release them with clearAndDestroy before the container
  // goes. Inserting 1, 2, 3 reads back as 3, 2, 1 from a stack.
  auto c = std::make_unique<T>();
  for (int v : {1, 2, 3}) c->insert(new ZtCollectableInt(v));
  return c;
}

TEST(StackQueuePersistence, OrderSurvivesASaveAndRestoreOnEveryMedium) {
  auto stack = threeInts<ZtSlistCollectablesStack>();  // 3 on top
  auto queue = threeInts<ZtSlistCollectablesQueue>();  // 1 at the head
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    zt::test::ErrorCapture errors;
    for (ZtCollection* original : {static_cast<ZtCollection*>(stack.get()), static_cast<ZtCollection*>(queue.get())}) {
      zt::test::Saved saved = zt::test::saveOn(m, original);
      ASSERT_FALSE(saved.failed);
      zt::test::Restored back = zt::test::restoreFrom(m, saved.bytes);
      ASSERT_NE(back.object, nullptr);
      EXPECT_EQ(back.object->isA(), original->isA());
      auto* c = static_cast<ZtCollection*>(back.object);
      EXPECT_EQ(values(*c), values(*original));
      zt::detail::destroyGraph(back.object);
    }
    EXPECT_EQ(errors.count(), 0u);
  }
  stack->clearAndDestroy();
  queue->clearAndDestroy();
}

TEST(StackQueuePersistence, StackRestoreAddsBelowWhatItHolds) {
  auto stored = threeInts<ZtSlistCollectablesStack>();
  std::ostringstream out;
  {
    // The inner block ends the binary stream before out.str() is read.
    Ztbostream s(out);
    stored->saveGuts(s);
  }
  ZtCollectableInt top(9);
  ZtSlistCollectablesStack s;
  s.insert(&top);
  std::istringstream in(out.str());
  Ztbistream bin(in);
  s.restoreGuts(bin);
  // Restored items go in at the bottom; pushing them instead would give 1, 2, 3, 9.
  EXPECT_EQ(values(s), (std::vector<int>{9, 3, 2, 1}));
  // Takes off top, a local object, so that clearAndDestroy deletes only the restored heap items.
  s.remove(nullptr);
  s.clearAndDestroy();
  stored->clearAndDestroy();
}

TEST(StackQueuePersistence, TruncatedInputKeepsWhatWasReadAndFails) {
  auto stack = threeInts<ZtSlistCollectablesStack>();
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    zt::test::ErrorCapture errors;
    std::string bytes = zt::test::saveOn(m, stack.get()).bytes;
    // Cut inside the last item, so the count promises one object more than the input holds.
    bytes.resize(bytes.size() - (m == Medium::portable ? 5 : 3));
    zt::test::Restored back = zt::test::restoreFrom(m, bytes);
    // A failed restore still hands back the partly filled stack, which the test must destroy.
    // Items are stored top first, so the damaged last one is 1 and 3, 2 remain.
    ASSERT_NE(back.object, nullptr);
    EXPECT_TRUE(back.failed);
    EXPECT_EQ(values(*static_cast<ZtCollection*>(back.object)), (std::vector<int>{3, 2}));
    zt::detail::destroyGraph(back.object);
  }
  stack->clearAndDestroy();
}

}  // namespace
