/*
 * Checks the intrusive lists ZtIsvSlist and ZtIsvDlist and their iterators, where the links live
 * inside the items and the lists own nothing. The typed tests run once for each list class, while
 * the plain tests cover behaviour checked on one class. After changing a list, tests call
 * contents, which returns the order as a string and checks count, tail and back links on the way.
 * An iterator's position is the head before the first link, a link, or null past the end.
 */
#include "zt/collections/intrusive_list.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// Derives from the doubly linked link so that the same nodes can go into both kinds of list.
struct Node : ZtIsvDlink {
  explicit Node(char n) : name(n) {}
  char name;
};

// The links of `l` in order, as their names, after checking the list's invariants: the chain
// from the head has exactly linkCount links, tail is the last one (the head when empty), and
// for a doubly linked list every prev is the left neighbour.
template <class List>
std::string contents(const List& l) {
  std::string out;
  // Starting at the head makes an empty list expect its tail to be the head itself, and the first
  // link's prev to be the head.
  const ZtIsvSlink* left = &l.head;
  for (const ZtIsvSlink* p = l.head.next; p != nullptr; left = p, p = p->next) {
    // Ends the walk on a chain that is too long or circular: with linkCount 2 it stops after 3
    // names, and the size check below then fails.
    if (out.size() > l.linkCount) break;
    out += static_cast<const Node*>(p)->name;
    if constexpr (std::is_same_v<List, ZtIsvDlist>) {
      EXPECT_EQ(static_cast<const ZtIsvDlink*>(p)->prev, left) << "prev of " << out.back();
    }
  }
  EXPECT_EQ(out.size(), l.linkCount);
  EXPECT_EQ(l.tail, left);
  return out;
}

template <class List>
class IntrusiveList : public ::testing::Test {};
using ListKinds = ::testing::Types<ZtIsvSlist, ZtIsvDlist>;
// Inside each TYPED_TEST, TypeParam is the list class under test.
TYPED_TEST_SUITE(IntrusiveList, ListKinds);

TYPED_TEST(IntrusiveList, EmptyListAnswersNilEverywhere) {
  TypeParam l;
  Node a('a');
  EXPECT_EQ(l.last(), nullptr);
  EXPECT_EQ(l.at(0), nullptr);
  EXPECT_EQ(l.removeLast(), nullptr);
  EXPECT_EQ(l.removeFirst(), nullptr);
  EXPECT_EQ(l.removeAt(0), nullptr);
  EXPECT_FALSE(l.containsReference(&a));
  EXPECT_EQ(contents(l), "");
}

TYPED_TEST(IntrusiveList, InsertAtPlacesLinksByIndex) {
  TypeParam l;
  Node a('a'), b('b'), c('c'), d('d');
  l.insertAt(0, &b);
  EXPECT_EQ(l.at(0), &b);
  EXPECT_EQ(l.last(), &b);
  // The order grows from b to bd, then abd, then abcd.
  l.insertAt(1, &d);   // index linkCount appends
  l.insertAt(0, &a);
  l.insertAt(2, &c);
  // c is already linked in, so acting on either bad index would overwrite its next and damage the
  // chain.
  l.insertAt(9, &c);   // out of range: ignored
  l.insertAt(-1, &c);
  EXPECT_EQ(contents(l), "abcd");
  EXPECT_EQ(l.at(3), &d);
  EXPECT_TRUE(l.containsReference(&c));
}

TYPED_TEST(IntrusiveList, RemovalsTakeTheRightLinkAndKeepTheInvariants) {
  TypeParam l;
  Node a('a'), b('b'), c('c'), d('d'), e('e');
  for (Node* n : {&a, &b, &c, &d, &e}) l.insertAt(static_cast<int>(l.entries()), n);
  // abcde shrinks to abde, abd, bd and then b. The last two removals by reference take the tail,
  // so the tail has to move back to b and then to the head.
  EXPECT_EQ(l.removeAt(2), &c);
  EXPECT_EQ(c.next, nullptr);
  EXPECT_EQ(l.removeLast(), &e);
  EXPECT_EQ(l.last(), &d);
  EXPECT_EQ(l.removeFirst(), &a);
  EXPECT_EQ(l.removeReference(&d), &d);
  EXPECT_EQ(contents(l), "b");
  EXPECT_EQ(l.removeReference(&b), &b);
  EXPECT_EQ(contents(l), "");
}

TYPED_TEST(IntrusiveList, NothingToRemoveAnswersNilAndChangesNothing) {
  TypeParam l;
  Node a('a'), b('b');
  l.insertAt(0, &a);
  l.insertAt(1, &b);
  EXPECT_EQ(l.at(-1), nullptr);
  // Index 2 equals linkCount, which insertAt accepts as an append but at and removeAt refuse.
  EXPECT_EQ(l.at(2), nullptr);
  EXPECT_EQ(l.removeAt(2), nullptr);
  EXPECT_EQ(l.removeAt(-1), nullptr);
  EXPECT_EQ(l.removeRight(&b), nullptr);      // b is the last link
  EXPECT_EQ(l.removeRight(nullptr), nullptr);
  EXPECT_EQ(l.removeReference(nullptr), nullptr);
  EXPECT_EQ(contents(l), "ab");
}

TYPED_TEST(IntrusiveList, ClearLeavesTheLinksAlone) {
  Node a('a'), b('b');
  TypeParam l(&a);
  l.insertAt(1, &b);
  l.clear();
  EXPECT_EQ(contents(l), "");
  // Clearing resets the list and not its links, so a still points to b afterwards.
  EXPECT_EQ(a.next, &b);
}

TEST(IntrusiveSlist, RemovingALinkOfAnotherListChangesNothing) {
  ZtIsvSlist l, other;
  Node a('a'), x('x'), y('y');
  l.insertAt(0, &a);
  other.insertAt(0, &x);
  other.insertAt(1, &y);
  EXPECT_EQ(l.removeReference(&y), nullptr);
  EXPECT_FALSE(l.containsReference(&x));
  EXPECT_EQ(contents(l), "a");
  EXPECT_EQ(contents(other), "xy");
}

TEST(IntrusiveDlist, ALinkRemovedTwiceIsRemovedOnce) {
  ZtIsvDlist l;
  Node a('a'), b('b');
  l.insertAt(0, &a);
  l.insertAt(1, &b);
  EXPECT_EQ(l.removeReference(&a), &a);
  EXPECT_EQ(l.removeReference(&a), nullptr);
  // The head has the link type too, but it is not an item and must not be unlinked.
  EXPECT_EQ(l.removeReference(static_cast<ZtIsvDlink*>(&l.head)), nullptr);
  EXPECT_EQ(contents(l), "b");
}

TEST(IntrusiveSlistIterator, WalksRemovesAndInsertsAtThePoint) {
  ZtIsvSlist l;
  Node p('P'), q('Q'), r('R'), s('S');
  for (Node* n : {&p, &q, &r}) l.insertAt(static_cast<int>(l.entries()), n);
  ZtIsvSlistIterator it(l);
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it += 2, &q);
  // Removing steps the position back to p, so the next step reaches r without skipping it.
  EXPECT_EQ(it.remove(), &q);
  EXPECT_EQ(it.key(), &p);
  EXPECT_EQ(it += 1, &r);
  it.reset();
  ++it;
  // The new link goes in behind the position, which stays on p; the next step therefore answers s.
  it.insertAfterPoint(&s);
  EXPECT_EQ(it(), &s);
  EXPECT_EQ(contents(l), "PSR");
  EXPECT_EQ(it += 5, nullptr);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.remove(), nullptr);
}

TEST(IntrusiveSlistIterator, MadeWithoutAListWalksNothingUntilReset) {
  Node p('P'), q('Q');
  ZtIsvDlistIterator it;
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(--it, nullptr);
  EXPECT_EQ(it.remove(), nullptr);
  // With no list attached, p is not linked anywhere and can go into l below.
  it.insertAfterPoint(&p);
  it.reset();
  EXPECT_EQ(it.key(), nullptr);

  ZtIsvDlist l;
  l.insertAt(0, &p);
  l.insertAt(1, &q);
  // Only the reset that takes a list attaches the iterator; the one without an argument left it
  // walking nothing.
  it.reset(l);
  EXPECT_EQ(it += 2, &q);
  EXPECT_EQ(contents(l), "PQ");
}

TEST(IntrusiveSlistIterator, RemoveAtTheStartRemovesNothing) {
  Node p('P');
  ZtIsvSlist l(&p);
  ZtIsvSlistIterator it(l);
  EXPECT_EQ(it.remove(), nullptr);
  // The failed removal still moves the position, from the head to past the end.
  EXPECT_EQ(it.here, nullptr);
  EXPECT_EQ(contents(l), "P");
}

TEST(IntrusiveDlistIterator, StepsBackOneLinkAtATime) {
  Node p('P'), q('Q');
  ZtIsvDlist l(&p);
  l.insertAt(1, &q);
  ZtIsvDlistIterator it(l);
  ++it;
  EXPECT_EQ(--it, &l.head);
  EXPECT_EQ(--it, &l.head);  // the start position is as far back as it goes
  it += 5;
  EXPECT_EQ(it.here, nullptr);
  EXPECT_EQ(--it, &q);       // from past the end to the last link
  // From q, two steps back pass p and reach the head.
  EXPECT_EQ(it -= 2, &l.head);

  ZtIsvDlist empty;
  ZtIsvDlistIterator e(empty);
  ++e;
  // Stepping back from past the end goes to the tail, which is the head in an empty list.
  EXPECT_EQ(--e, &empty.head);
}

TEST(IntrusiveDlistIterator, RemoveMovesBackAndEndsPastTheEndWhenEmpty) {
  Node p('P'), q('Q'), r('R');
  ZtIsvDlist l;
  for (Node* n : {&p, &q}) l.insertAt(static_cast<int>(l.entries()), n);
  ZtIsvDlistIterator it(l);
  EXPECT_EQ(it.remove(), nullptr);   // nothing before the first link, and the position
  EXPECT_EQ(it.here, nullptr);       // becomes past the end
  EXPECT_EQ(contents(l), "PQ");
  it.reset();
  it += 2;
  EXPECT_EQ(it.remove(), &q);
  EXPECT_EQ(it.here, &p);
  it.insertAfterPoint(&r);
  EXPECT_EQ(contents(l), "PR");
  EXPECT_EQ(it.remove(), &p);
  // r is still in the list, so the position falls back to the head. Removing r below empties the
  // list, and the position becomes null instead.
  EXPECT_EQ(it.here, &l.head);
  ++it;
  EXPECT_EQ(it.remove(), &r);
  EXPECT_EQ(it.here, nullptr);
  EXPECT_EQ(contents(l), "");
}

}  // namespace
