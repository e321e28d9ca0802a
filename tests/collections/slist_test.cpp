/*
 * Runs the shared list tests on the singly linked list of untyped pointers and adds cases for nil
 * items and replacement.
 */
#include "zt/collections/slist.h"

#include <gtest/gtest.h>

#include "list_behaviour.h"

namespace zt::test {
struct SlistKind {
  using List = ZtSlist;
  using Iter = ZtSlistIterator;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Slist, ListBehaviour, SlistKind);
}  // namespace zt::test

namespace {

// Compares addresses: x and y both hold 0, so their values couldn't tell them apart.
int matches(const void* item, const void* d) { return item == d; }

TEST(Slist, RemoveWalksPastNilItems) {
  int x = 0, y = 0;
  ZtSlist l;
  l.append(&x);
  l.append(nullptr);
  l.append(&y);
  EXPECT_EQ(l.remove(matches, &y), &y);
  EXPECT_EQ(l.removeReference(nullptr), nullptr);  // the nil item itself
  EXPECT_EQ(l.entries(), 1u);
}

TEST(Slist, ApplyReferenceReplacesItems) {
  int x = 0, y = 0;
  ZtSlist l(&x);
  l.append(&x);
  // The callback gets each slot by reference, so both entries become y.
  l.applyReference([](void*& item, void* d) { item = d; }, &y);
  EXPECT_EQ(l.occurrencesOfReference(&y), 2u);
}

}  // namespace
