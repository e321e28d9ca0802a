// Behaviour shared by the singly and doubly linked generic lists: position rules, nil items,
// the bounds report. Each list's test file instantiates the suite with its list and iterator:
//
//     struct SlistKind { using List = ZtSlist; using Iter = ZtSlistIterator; };
//     INSTANTIATE_TYPED_TEST_SUITE_P(Slist, ListBehaviour, SlistKind);
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/error_capture.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"

namespace zt::test {

// Callback for apply: data must point to a std::vector<void*>, which receives the items in the
// order the walk meets them.
inline void collectItem(void* item, void* data) { static_cast<std::vector<void*>*>(data)->push_back(item); }
// Compares addresses, not the values behind them, so a nil item would match a nil probe.
inline int sameItem(const void* item, const void* d) { return item == d; }

// Kind must supply List and Iter. The tests name members through this-> and types through
// TestFixture because the base class depends on the template parameter.
template <class Kind>
class ListBehaviour : public ::testing::Test {
 protected:
  using List = typename Kind::List;
  using Iter = typename Kind::Iter;

  // Reads through apply rather than an iterator, so nil items and whatever lies behind them show
  // up in the result.
  static std::vector<void*> items(List& l) {
    std::vector<void*> v;
    l.apply(collectItem, &v);
    return v;
  }
  List xyz() {
    List l;
    l.append(X);
    l.append(Y);
    l.append(Z);
    return l;
  }

  // Only the addresses of these ints are used as items; their values are never read.
  int x = 0, y = 0, z = 0, w = 0;
  void* X = &x;
  void* Y = &y;
  void* Z = &z;
  void* W = &w;
};

// A test added below must also be named in the registration at the end, or googletest reports it
// as unregistered.
TYPED_TEST_SUITE_P(ListBehaviour);

TYPED_TEST_P(ListBehaviour, EmptyListAnswersNilAndReportsBadIndex) {
  typename TestFixture::List l;
  EXPECT_EQ(l.entries(), 0u);
  EXPECT_EQ(l.get(), nullptr);
  EXPECT_EQ(l.index(sameItem, this->X), -1);
  // The cast selects the const at(), which answers nil for a bad index; the non-const one must
  // return a reference and reports instead.
  EXPECT_EQ(static_cast<const typename TestFixture::List&>(l).at(0), nullptr);
  EXPECT_EQ(l.removeReference(this->X), nullptr);

  ErrorCapture errors;
  void*& slot = l.at(0);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_INDEX);
  EXPECT_EQ(errors.last().severity, sevFatal);
  // The suite is shared, so the doubly linked list has to report this same class id.
  EXPECT_EQ(errors.last().classID, ZT_ID_SLIST);
  // The upper bound is entries() - 1, hence -1 for an empty list.
  EXPECT_EQ(errors.last().text, "[INDEX] Index (0) out of range [0->-1]");
  // The handler returned: the reference is a spare nil slot, safe to write.
  EXPECT_EQ(slot, nullptr);
  slot = this->X;
  EXPECT_EQ(l.entries(), 0u);

  typename TestFixture::Iter it(l);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it.remove(), nullptr);
}

TYPED_TEST_P(ListBehaviour, AtReportsIndexAndLastPositionAndReplacesInPlace) {
  auto l = this->xyz();
  ErrorCapture errors;
  l.at(5);
  l.at(-1);
  // An ASSERT, since the next lines index the first two reports.
  ASSERT_EQ(errors.count(), 2u);
  EXPECT_EQ(errors.errors()[0].text, "[INDEX] Index (5) out of range [0->2]");
  EXPECT_EQ(errors.errors()[1].text, "[INDEX] Index (-1) out of range [0->2]");

  l.at(1) = this->W;
  EXPECT_EQ(this->items(l), (std::vector<void*>{this->X, this->W, this->Z}));
  EXPECT_EQ(errors.count(), 2u);
}

TYPED_TEST_P(ListBehaviour, InsertionPositions) {
  typename TestFixture::List l;
  l.prepend(this->X);
  l.append(this->Y);
  EXPECT_EQ(l.at(0), this->X);
  EXPECT_EQ(l.tail->item, this->Y);  // the appended link is the last
  EXPECT_EQ(l.get(), this->X);
  EXPECT_EQ(l.get(), this->Y);
  EXPECT_EQ(l.get(), nullptr);

  auto m = this->xyz();
  // Valid positions are 0 to entries() - 1: -1 does not mean prepend, and 3 is already one too
  // many for three items. A refused insert leaves the list unchanged.
  EXPECT_EQ(m.insertAfter(-1, this->W), nullptr);
  EXPECT_EQ(m.insertAfter(3, this->W), nullptr);
  EXPECT_EQ(m.entries(), 3u);
  EXPECT_EQ(m.insertAfter(2, this->W), this->W);  // after the last: appended
  EXPECT_EQ(m.insertAfter(0, this->W), this->W);
  EXPECT_EQ(this->items(m), (std::vector<void*>{this->X, this->W, this->Y, this->Z, this->W}));
  m.append(this->X);  // the tail moved with the earlier append
  EXPECT_EQ(m.at(5), this->X);
  EXPECT_EQ(m.removeReference(this->W), this->W);  // the first W only
  EXPECT_EQ(this->items(m), (std::vector<void*>{this->X, this->Y, this->Z, this->W, this->X}));
}

TYPED_TEST_P(ListBehaviour, NilItemsAreSeenByWalksButEndIteratorSearches) {
  typename TestFixture::List l;
  l.append(this->X);
  l.append(nullptr);
  l.append(this->Y);
  EXPECT_EQ(l.entries(), 3u);
  // index() counts links and so gets past the nil at position 1. The searches below run on an
  // iterator, whose nil answer also means the end, so they never reach Y.
  EXPECT_EQ(l.index(sameItem, this->Y), 2);
  EXPECT_EQ(this->items(l).size(), 3u);
  EXPECT_EQ(l.occurrencesOfReference(this->Y), 0u);
  EXPECT_EQ(l.occurrencesOfReference(this->X), 1u);
  EXPECT_EQ(l.find(sameItem, this->Y), nullptr);
  EXPECT_FALSE(l.containsReference(this->Y));
  EXPECT_TRUE(l.contains(sameItem, this->X));

  // Copying reads the source with an iterator too, so the nil and the Y behind it are dropped:
  // three entries become one.
  typename TestFixture::List copy(l);
  EXPECT_EQ(this->items(copy), std::vector<void*>{this->X});
  typename TestFixture::List assigned = this->xyz();
  assigned = l;
  EXPECT_EQ(this->items(assigned), std::vector<void*>{this->X});
  const auto& self = assigned;
  assigned = self;  // self-assignment keeps the list
  EXPECT_EQ(assigned.entries(), 1u);
}

TYPED_TEST_P(ListBehaviour, IteratorWalksToTheEndAndStays) {
  auto l = this->xyz();
  // A new iterator stands on the last link, so the first step comes round to X.
  typename TestFixture::Iter it(l);
  EXPECT_EQ(it(), this->X);
  EXPECT_EQ(it(), this->Y);
  EXPECT_EQ(it(), this->Z);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), this->Z);
  ++it;  // nothing past the end
  EXPECT_EQ(it(), nullptr);

  it.reset();
  EXPECT_EQ(it(), this->X);
  // Unlike reset(), this stands on the first link itself, so the next step answers Y and skips X.
  it.toFirst();
  EXPECT_EQ(it.key(), this->X);
  EXPECT_EQ(it(), this->Y);
  ++it;  // on Z
  ++it;  // no end test: on to X
  EXPECT_EQ(it.key(), this->X);

  it.toFirst();
  // The search steps before it compares: from X it tests Y, then Z. Z is the last link, so the
  // iterator ends past the end and needs the reset below.
  EXPECT_EQ(it.findNextReference(this->Z), this->Z);
  it.reset();
  EXPECT_EQ(it.findNext(sameItem, this->W), nullptr);
}

TYPED_TEST_P(ListBehaviour, IteratorRemovesAtItsPosition) {
  {
    auto l = this->xyz();
    typename TestFixture::Iter it(l);
    // The position falls back to Y, now the last link, which is why the next step answers X.
    EXPECT_EQ(it.remove(), this->Z);  // reset stands on the last link
    EXPECT_EQ(it(), this->X);
  }
  {
    auto l = this->xyz();
    typename TestFixture::Iter it(l);
    it();
    it();
    // The position moves back to X, so the step after the removal answers Z and nothing is
    // skipped.
    EXPECT_EQ(it.remove(), this->Y);
    EXPECT_EQ(it(), this->Z);
    EXPECT_EQ(it.remove(), this->Z);  // past the end: the last link
    EXPECT_EQ(it(), nullptr);
    EXPECT_EQ(this->items(l), std::vector<void*>{this->X});
    EXPECT_EQ(it.remove(), this->X);
    EXPECT_EQ(it.remove(), nullptr);
    EXPECT_TRUE(l.isEmpty());
  }
  {
    auto l = this->xyz();
    typename TestFixture::Iter it(l);
    it();
    // The left neighbour of the first link is the last one, Z, because the links form a ring.
    EXPECT_EQ(it.remove(), this->X);  // the first link: the next item is still Y
    EXPECT_EQ(it(), this->Y);
    it.reset();
    EXPECT_EQ(it.removeNextReference(this->Z), this->Z);
    // Finding Z left the iterator past the end, so this search stops at its first step.
    EXPECT_EQ(it.removeNext(sameItem, this->X), nullptr);
    EXPECT_EQ(this->items(l), std::vector<void*>{this->Y});
  }
}

TYPED_TEST_P(ListBehaviour, InsertAfterPointAtTheEndAppendsAndStandsOnIt) {
  auto l = this->xyz();
  typename TestFixture::Iter it(l);
  // Leaves the iterator past the end; this works as a loop condition because the list holds no nil
  // item.
  while (it()) {
  }
  EXPECT_EQ(it.insertAfterPoint(this->W), this->W);
  EXPECT_EQ(it.here, l.tail);  // on W's link, which is now the last
  EXPECT_EQ(it.key(), this->W);
  EXPECT_EQ(it(), this->X);
  EXPECT_EQ(it.insertAfterPoint(this->Y), this->Y);  // after X; the position stays on X
  EXPECT_EQ(it(), this->Y);
  EXPECT_EQ(this->items(l), (std::vector<void*>{this->X, this->Y, this->Y, this->Z, this->W}));

  typename TestFixture::List empty;
  typename TestFixture::Iter e(empty);
  // The new link is both first and last, and the iterator stands on it, so one step comes round to
  // X and the next answers nil.
  e.insertAfterPoint(this->X);
  EXPECT_EQ(e(), this->X);
  EXPECT_EQ(e(), nullptr);
}

TYPED_TEST_P(ListBehaviour, PlusEqualsMovesAroundTheRingEitherWay) {
  auto l = this->xyz();
  typename TestFixture::Iter it(l);
  it.toFirst();
  // With three links only n modulo 3 counts: 300001 leaves 1, so Y; -4 is one step back from X, so
  // Z. The smallest int is 2147483648 steps back, which leaves 2, so Y; its negation does not fit
  // in an int.
  struct Case {
    int n;
    void* expected;
  } cases[] = {{0, this->X}, {1, this->Y}, {2, this->Z}, {3, this->X}, {-1, this->Z},
               {-3, this->X}, {-4, this->Z}, {300001, this->Y}, {-2147483647 - 1, this->Y}};
  for (const auto& c : cases) {
    // Each case starts from X again, so the expected items do not depend on the order of the
    // cases.
    it.toFirst();
    it += c.n;
    EXPECT_EQ(it.key(), c.expected) << c.n;
  }
}

TYPED_TEST_P(ListBehaviour, ClearAndDestructionFreeTheLinksOnly) {
  auto l = this->xyz();
  // The items are members of the fixture, not heap objects, so a list that deleted them would
  // break here.
  l.clear();
  EXPECT_TRUE(l.isEmpty());
  EXPECT_EQ(l.entries(), 0u);
  l.append(this->X);  // usable again; the destructor frees this link (checked by the sanitizer)
  typename TestFixture::List one(this->Y);
  EXPECT_EQ(this->items(one), std::vector<void*>{this->Y});
}

REGISTER_TYPED_TEST_SUITE_P(ListBehaviour, EmptyListAnswersNilAndReportsBadIndex,
                            AtReportsIndexAndLastPositionAndReplacesInPlace, InsertionPositions,
                            NilItemsAreSeenByWalksButEndIteratorSearches, IteratorWalksToTheEndAndStays,
                            IteratorRemovesAtItsPosition, InsertAfterPointAtTheEndAppendsAndStandsOnIt,
                            PlusEqualsMovesAroundTheRingEitherWay, ClearAndDestructionFreeTheLinksOnly);

}  // namespace zt::test
