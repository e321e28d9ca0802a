/*
 * Exercises a binary search tree of item pointers, both through its calls and by reading its nodes
 * from rootNode down. The helpers turn a tree into something comparable: shape() and height()
 * describe its nodes, walk() and values() give the iterator's order, and sameNodes() compares two
 * trees object by object. literalBalance() builds a reference tree from single inserts and
 * balanceUnique(), and the randomized tests hold balance(), copies, sorted collections and
 * restored trees against it. Equal items run through these tests as the hard case: they must keep
 * insertion order, and lookups seek further ones to the right. Trees hold pointers without owning
 * the items, so the tests free items themselves or call a destroying method.
 */
#include "zt/collections/binary_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/ordered.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"

using zt::test::CountedItem;
using zt::test::Medium;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// Reads the number out of either item class used here. A null pointer or another class gives -1,
// so the tests keep their values at zero or above, where -1 cannot be mistaken for a real one.
int valueOf(const ZtCollectable* c) {
  if (auto* i = dynamic_cast<const ZtCollectableInt*>(c)) return i->value();
  if (auto* i = dynamic_cast<const CountedItem*>(c)) return i->value;
  return -1;
}

// The tree drawn as "(left value right)", for comparing shapes (small trees only).
void drawShape(const ZtTreeNode* n, std::string& out) {
  // An absent child draws nothing, yet the side stays readable: "(1(2))" has 2 on the right of 1,
  // "((1)2)" has 1 on the left of 2.
  if (n == nullptr) return;
  out += '(';
  drawShape(n->leftChild, out);
  out += std::to_string(valueOf(n->item));
  drawShape(n->rightChild, out);
  out += ')';
}

// Recurses once per level through drawShape(), so it is not for the million-node chains; those are
// measured with height().
std::string shape(const ZtTreeNode* n) {
  std::string out;
  drawShape(n, out);
  return out;
}

// True when both trees have the same shape with the very same item objects at each node.
bool sameNodes(const ZtTreeNode* a, const ZtTreeNode* b) {
  // When either side has ended, the trees match only if both have. This also keeps the next line
  // from dereferencing null.
  if (a == nullptr || b == nullptr) return a == b;
  return a->item == b->item && sameNodes(a->leftChild, b->leftChild) && sameNodes(a->rightChild, b->rightChild);
}

// Height counted without recursion, so chains of any length can be measured.
unsigned height(const ZtTreeNode* root) {
  unsigned best = 0;
  // Nodes still to visit, each with its depth counted from 1 at the root. A chain never has more
  // than one entry waiting here, while an empty tree pushes nothing and gives height 0.
  std::vector<std::pair<const ZtTreeNode*, unsigned>> pending;
  if (root != nullptr) pending.push_back({root, 1});
  while (!pending.empty()) {
    auto [n, depth] = pending.back();
    pending.pop_back();
    best = std::max(best, depth);
    if (n->leftChild != nullptr) pending.push_back({n->leftChild, depth + 1});
    if (n->rightChild != nullptr) pending.push_back({n->rightChild, depth + 1});
  }
  return best;
}

// Collects items up to the iterator's first null, which marks the end of the tree. The pointers
// are the tree's own items, so two walks can be compared by identity as well as by value.
std::vector<ZtCollectable*> walk(const ZtBinaryTree& t) {
  std::vector<ZtCollectable*> out;
  ZtBinaryTreeIterator it(t);
  while (ZtCollectable* item = it()) out.push_back(item);
  return out;
}

std::vector<int> values(const ZtBinaryTree& t) {
  std::vector<int> out;
  for (ZtCollectable* item : walk(t)) out.push_back(valueOf(item));
  return out;
}

// What inserting `items` one by one and then balancing must give, built the long way round
// with the tree's own single steps: insert everything, sort the walk into first-of-a-kind and
// duplicates, insert the former into a new tree, balanceUnique(), then insert the duplicates.
void literalBalance(const std::vector<ZtCollectable*>& items, ZtBinaryTree& out) {
  // A scratch tree that serves only to sort: its walk gives the items in ascending order, with
  // equal ones in the order they were inserted.
  ZtBinaryTree inserted;
  for (ZtCollectable* x : items) inserted.insert(x);
  std::vector<ZtCollectable*> unique, duplicates;
  // The first item of the current run of equal ones. Walking 1a 1b 2 puts 1a and 2 in unique and
  // 1b in duplicates; comparing with the run's first item is enough because equal items are
  // adjacent in the walk.
  ZtCollectable* reference = nullptr;
  for (ZtCollectable* x : walk(inserted)) {
    if (reference == nullptr || x->compareTo(reference) != 0) {
      unique.push_back(x);
      reference = x;
    } else {
      duplicates.push_back(x);
    }
  }
  out.clear();
  // These arrive strictly ascending and form a right-hand chain, which balanceUnique() then
  // reshapes. Duplicates must wait until after that: balancing could put one to the left of its
  // equal, where lookups do not search.
  for (ZtCollectable* x : unique) out.insert(x);
  out.balanceUnique();
  for (ZtCollectable* x : duplicates) out.insert(x);
}

// Compares the number of live CountedItems before and after each test, so a leaked item or one
// deleted too often fails the test. A test's locals are gone by the time TearDown() runs.
// ZtCollectableInt items are not counted.
class BinaryTree : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore = CountedItem::live; }
  void TearDown() override { EXPECT_EQ(CountedItem::live, liveBefore); }
  int liveBefore = 0;
};

TEST_F(BinaryTree, AscendingInsertionMakesAChainThatBalanceRebuilds) {
  CountedItem i1(1), i2(2), i3(3), i4(4), i5(5);
  ZtBinaryTree t;
  EXPECT_EQ(t.isA(), 0x8001);
  EXPECT_EQ(t.find(&i1), nullptr);
  t.balance();  // nothing to do on an empty tree
  EXPECT_TRUE(t.isEmpty());
  for (CountedItem* x : {&i1, &i2, &i3, &i4, &i5}) EXPECT_EQ(t.insert(x), x);
  EXPECT_EQ(shape(t.rootNode), "(1(2(3(4(5)))))");
  EXPECT_EQ(t.entries(), 5u);
  t.balance();
  // The middle item becomes the root, and a run of even length takes the lower of its two middle
  // items: 3 out of 1 to 5, then 1 out of {1, 2} and 4 out of {4, 5}.
  EXPECT_EQ(shape(t.rootNode), "((1(2))3(4(5)))");
  EXPECT_EQ(values(t), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.insert(nullptr), nullptr);  // nothing to compare: refused
  EXPECT_EQ(t.entries(), 5u);
}

TEST_F(BinaryTree, EqualItemsKeepTheirOrderAndAreAllSeen) {
  CountedItem a1(1), a2(1), b(2), probe(1), absent(9);
  ZtBinaryTree t;
  t.insert(&a1);
  t.insert(&a2);
  t.insert(&b);
  EXPECT_EQ(walk(t), (std::vector<ZtCollectable*>{&a1, &a2, &b}));
  EXPECT_EQ(t.occurrencesOf(&probe), 2u);
  EXPECT_EQ(t.occurrencesOf(&absent), 0u);
  // The search stops at the first equal node on its way down. Later equal items were sent to the
  // right of a1, so that node holds the one inserted first; remove() below picks its victim by the
  // same rule.
  EXPECT_EQ(t.find(&probe), &a1);
  // Balancing places a1 and b first and then inserts a2 again, which goes right of a1 and left of
  // b. That keeps both the order and the count of equal items.
  t.balance();
  EXPECT_EQ(walk(t), (std::vector<ZtCollectable*>{&a1, &a2, &b}));
  EXPECT_EQ(t.occurrencesOf(&probe), 2u);
  EXPECT_EQ(t.remove(&probe), &a1);
  EXPECT_EQ(t.remove(&absent), nullptr);
  EXPECT_EQ(walk(t), (std::vector<ZtCollectable*>{&a2, &b}));
  EXPECT_EQ(t.occurrencesOf(&probe), 1u);
}

TEST_F(BinaryTree, RemoveRelinksEveryKindOfNode) {
  // Built from 50 30 70 20 40 60 80 35 45 65: removing each value in turn from a fresh tree
  // must leave every other item, in order, and a tree that still finds each of them.
  const std::vector<int> build = {50, 30, 70, 20, 40, 60, 80, 35, 45, 65};
  // The ten values cover the different removals: 20 is a leaf, 60 has one child, 70 has its
  // successor 80 as its direct right child, 30 has its successor 35 deeper down, and the root 50
  // has a successor, 60, with a right child of its own.
  for (int gone : build) {
    SCOPED_TRACE(gone);
    std::vector<std::unique_ptr<CountedItem>> items;
    ZtBinaryTree t;
    for (int v : build) {
      items.push_back(std::make_unique<CountedItem>(v));
      t.insert(items.back().get());
    }
    CountedItem probe(gone);
    ZtCollectable* removed = t.remove(&probe);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(valueOf(removed), gone);
    std::vector<int> expected;
    for (int v : {20, 30, 35, 40, 45, 50, 60, 65, 70, 80})
      if (v != gone) expected.push_back(v);
    EXPECT_EQ(values(t), expected);
    for (int v : expected) {
      CountedItem p(v);
      EXPECT_EQ(valueOf(t.find(&p)), v);
    }
    EXPECT_EQ(t.find(&probe), nullptr);
  }
  // The victim's place goes to its in-order successor.
  CountedItem i50(50), i30(30), i70(70), i60(60), i65(65), i80(80);
  ZtBinaryTree t;
  for (CountedItem* x : {&i50, &i30, &i70, &i60, &i65, &i80}) t.insert(x);
  t.remove(&i50);
  // 60 is the leftmost node right of 50 and moves to the root. Its right child 65 must then be
  // hung under 70 in its place, or it would be lost.
  EXPECT_EQ(shape(t.rootNode), "((30)60((65)70(80)))");
}

TEST_F(BinaryTree, WholeTreeBuildsMatchInsertingAndBalancing) {
  // Random insertion orders with many equal items: balance(), copying, assignment and
  // asSortedCollection must all give exactly the tree that inserting one by one and then
  // balancing gives, node for node.
  std::mt19937 random(7);
  for (int n : {1, 2, 3, 4, 7, 8, 15, 16, 33, 100, 257}) {
    SCOPED_TRACE(n);
    std::vector<std::unique_ptr<CountedItem>> owned;
    std::vector<ZtCollectable*> items;
    // Values come from n/2 + 1 candidates, so from n = 3 on some must repeat: 257 items share at
    // most 129 values.
    std::uniform_int_distribution<int> pick(0, n / 2);
    for (int i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<CountedItem>(pick(random)));
      items.push_back(owned.back().get());
    }
    ZtBinaryTree expected;
    literalBalance(items, expected);

    ZtBinaryTree balanced;
    for (ZtCollectable* x : items) balanced.insert(x);
    // Taken before balancing, so the check below shows that balance() changes the shape but not
    // the order, including the order among equal items.
    const std::vector<ZtCollectable*> order = walk(balanced);
    balanced.balance();
    EXPECT_TRUE(sameNodes(balanced.rootNode, expected.rootNode));
    EXPECT_EQ(walk(balanced), order);

    ZtBinaryTree copied(balanced);
    EXPECT_TRUE(sameNodes(copied.rootNode, expected.rootNode));
    ZtBinaryTree assigned;
    // Gives the target something to lose: assignment must replace this item, not add to it.
    assigned.insert(items.front());
    assigned = balanced;
    EXPECT_TRUE(sameNodes(assigned.rootNode, expected.rootNode));

    ZtOrdered source(0);
    // Fed in the same order as the trees, since that order decides which of several equal items
    // comes first, and sameNodes() tells equal items apart.
    for (ZtCollectable* x : items) source.insert(x);
    ZtBinaryTree sorted = source.asSortedCollection();
    EXPECT_TRUE(sameNodes(sorted.rootNode, expected.rootNode));
  }
}

TEST_F(BinaryTree, BalanceUniqueIgnoresEquality) {
  CountedItem a1(1), a2(1), a3(1);
  ZtBinaryTree t;
  for (CountedItem* x : {&a1, &a2, &a3}) t.insert(x);
  // The chain a1, a2, a3 is rebuilt around its middle, a2, without comparing items, which leaves
  // an equal item on the left. This is why literalBalance() passes it only items that differ from
  // one another.
  t.balanceUnique();
  EXPECT_EQ(t.rootNode->item, &a2);
  EXPECT_EQ(t.rootNode->leftChild->item, &a1);
  EXPECT_EQ(t.occurrencesOf(&a1), 2u);  // a1, on the left of an equal root, is out of sight
}

TEST_F(BinaryTree, IteratorWalksInOrderAndStartsOverAfterTheEnd) {
  CountedItem i1(1), i2(2), i3(3);
  ZtBinaryTree t;
  // Created while the tree is still empty, and used again after the inserts: a walk that has not
  // started, or has ended, picks up the tree's first item on the next call.
  ZtBinaryTreeIterator it(t);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), nullptr);
  for (CountedItem* x : {&i2, &i3, &i1}) t.insert(x);
  EXPECT_EQ(it(), &i1);
  EXPECT_EQ(it.key(), &i1);
  EXPECT_EQ(it(), &i2);
  EXPECT_EQ(it(), &i3);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it(), &i1);  // the call after the end starts again
  // Resets in the middle of a walk. Without it the next call would give i2.
  it.reset();
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it(), &i1);
}

TEST_F(BinaryTree, FindNextYieldsEveryEqualItemInOrder) {
  CountedItem a1(5), a2(5), a3(5), low(1), high(9), probe(5), absent(7);
  for (bool balanced : {false, true}) {
    SCOPED_TRACE(balanced);
    ZtBinaryTree t;
    for (CountedItem* x : {&a1, &high, &a2, &low, &a3}) t.insert(x);
    if (balanced) t.balance();
    ZtBinaryTreeIterator it(t);
    // Each call goes on from the item found before, so repeating the same probe steps through a1,
    // a2 and a3 in insertion order and then gives null.
    EXPECT_EQ(it.findNext(&probe), &a1);
    EXPECT_EQ(it.findNext(&probe), &a2);
    EXPECT_EQ(it.findNext(&probe), &a3);
    EXPECT_EQ(it.findNext(&probe), nullptr);
    EXPECT_EQ(it.key(), nullptr);
    EXPECT_EQ(it.findNext(&absent), nullptr);
    // The null answer before this one ended the walk, so this search starts again from the first
    // item. The same holds for the search for a1 below, which follows the failed search for low.
    EXPECT_EQ(it.findNext(&high), &high);
    EXPECT_EQ(it.findNext(&low), nullptr);  // below the position: the walk is over
    // After a findNext the walk goes on from the item found.
    EXPECT_EQ(it.findNext(&a1), &a1);
    EXPECT_EQ(it(), &a2);
    EXPECT_EQ(it(), &a3);
    EXPECT_EQ(it(), &high);
    EXPECT_EQ(it(), nullptr);
  }
}

TEST_F(BinaryTree, ComparisonCountsEqualItems) {
  CountedItem a1(1), a2(1), a3(1), b(2);
  ZtBinaryTree twice, once, other;
  twice.insert(&a1);
  twice.insert(&a2);
  once.insert(&a3);
  other.insert(&b);
  // One tree is <= another when the other holds at least as many items equal to each of its own: 1
  // occurs twice here but once there. Comparing distinct values alone would make these two trees
  // equal.
  EXPECT_FALSE(twice <= once);
  EXPECT_TRUE(once <= twice);
  EXPECT_FALSE(once == twice);
  EXPECT_FALSE(once <= other);
  ZtBinaryTree twiceAgain;
  // Other objects in another order, but again two items equal to 1. Equality goes by comparison,
  // not by identity.
  twiceAgain.insert(&a3);
  twiceAgain.insert(&a1);
  EXPECT_TRUE(twice == twiceAgain);
  EXPECT_TRUE(twice.isEqual(&twiceAgain));
  EXPECT_TRUE(twice.isEqual(&twice));
  ZtOrdered vector;
  vector.insert(&a1);
  vector.insert(&a2);
  EXPECT_FALSE(twice.isEqual(&vector));  // another class
  EXPECT_FALSE(twice.isEqual(nullptr));
}

TEST_F(BinaryTree, CopiesShareItemsAndDestroyingDeletesEachOnce) {
  auto* a = new CountedItem(1);
  auto* b = new CountedItem(2);
  ZtBinaryTree t;
  t.insert(a);
  t.insert(b);
  // The same pointer a second time, so destroying the contents has to recognize it and delete the
  // object once.
  t.insert(a);
  // The copy has its own nodes but points at the same items. After clearAndDestroy() below those
  // are gone, so the copy may then be destroyed but no longer walked.
  std::unique_ptr<ZtCollectable> c(t.copy());
  auto& copy = dynamic_cast<ZtBinaryTree&>(*c);
  EXPECT_EQ(walk(copy), (std::vector<ZtCollectable*>{a, a, b}));
  std::unique_ptr<ZtCollectable> fresh(t.newSpecies());
  EXPECT_EQ(fresh->isA(), 0x8001);
  EXPECT_TRUE(dynamic_cast<ZtBinaryTree&>(*fresh).isEmpty());
  // The alias makes the next statement a self-assignment. Clearing the target before reading the
  // source would empty the tree.
  ZtBinaryTree& same = t;
  t = same;  // keeps the items
  EXPECT_EQ(walk(t), (std::vector<ZtCollectable*>{a, a, b}));
  t.clearAndDestroy();  // a once, b once; the fixture counts them
  EXPECT_TRUE(t.isEmpty());
}

TEST_F(BinaryTree, MillionNodeChainsAreWalkedCopiedAndFreedWithoutRecursion) {
  constexpr int kCount = 1'000'000;
  // Sized once and never grown, so the item addresses stored in the nodes stay valid.
  std::vector<ZtCollectableInt> items(kCount);
  for (int i = 0; i < kCount; ++i) items[static_cast<std::size_t>(i)].value(i);
  for (bool leaning_right : {true, false}) {
    SCOPED_TRACE(leaning_right);
    // Built node by node: inserting a sorted million one by one would take quadratic time.
    ZtBinaryTree t;
    // Points at the pointer to fill next: first rootNode, then the right or left child of the node
    // just added. Each node is therefore attached in constant time.
    ZtTreeNode** link = &t.rootNode;
    for (int i = 0; i < kCount; ++i) {
      // A left-leaning chain has its largest item at the root, so the items are handed out
      // backwards. Both chains then walk as 0, 1, 2 and so on.
      auto* n = new ZtTreeNode(&items[static_cast<std::size_t>(leaning_right ? i : kCount - 1 - i)]);
      *link = n;
      link = leaning_right ? &n->rightChild : &n->leftChild;
    }
    ASSERT_EQ(height(t.rootNode), static_cast<unsigned>(kCount));
    // The nodes were attached without insert(), so this count has to come from the nodes
    // themselves.
    EXPECT_EQ(t.entries(), static_cast<unsigned>(kCount));

    // Advances only while the order holds, because && skips the increment after a mismatch. A
    // wrong item therefore also shows up in the final count.
    int expected = 0;
    bool inOrder = true;
    ZtBinaryTreeIterator it(t);
    while (ZtCollectable* item = it()) inOrder = inOrder && valueOf(item) == expected++;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kCount);
    it.reset();

    // State for the callback below: apply() hands it over as void*, so the lambda needs no
    // captures. Starting last at -1 lets the first value, 0, count as ascending.
    struct Count {
      int seen;
      int last;
      bool ascending;
    } count{0, -1, true};
    t.apply(
        [](ZtCollectable* item, void* data) {
          auto* c = static_cast<Count*>(data);
          c->ascending = c->ascending && valueOf(item) > c->last;
          c->last = valueOf(item);
          ++c->seen;
        },
        &count);
    EXPECT_EQ(count.seen, kCount);
    EXPECT_TRUE(count.ascending);

    ZtCollectableInt last(kCount - 1);
    // In the right-leaning chain the largest value sits a million nodes down, in the left-leaning
    // one at the root. The result must be the stored item, not the equal probe.
    EXPECT_EQ(t.find(&last), &items.back());

    ZtBinaryTree copy(t);
    // Copying balances as well, although the source is still a chain. 19 levels hold at most
    // 524,287 nodes and 20 hold 1,048,575, so 20 is the least height possible.
    EXPECT_EQ(height(copy.rootNode), 20u);  // 2^20 > 1,000,000
    t.balance();
    EXPECT_EQ(height(t.rootNode), 20u);
    EXPECT_TRUE(sameNodes(t.rootNode, copy.rootNode));
  }
}

// Round trips -----------------------------------------------------------------------------

TEST_F(BinaryTree, RoundTripOnEveryMediumRestoresABalancedTreeWithSharedItems) {
  zt::test::ErrorCapture errors;
  // One object inserted twice: the stored form must keep the two places tied to a single object
  // when it is read back.
  auto* shared = new ZtCollectableInt(3);
  ZtBinaryTree t;
  for (int v : {1, 2, 4, 5}) t.insert(new ZtCollectableInt(v));  // a chain 1 2 4 5
  t.insert(shared);
  t.insert(shared);
  ASSERT_EQ(values(t), (std::vector<int>{1, 2, 3, 3, 4, 5}));
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    zt::test::Saved saved = zt::test::saveOn(m, &t);
    ASSERT_FALSE(saved.failed);
    if (m == Medium::file) {
      EXPECT_EQ(saved.bytes.size(), t.recursiveStoreSize());
    }
    zt::test::Restored back = zt::test::restoreFrom(m, saved.bytes);
    ASSERT_NE(back.object, nullptr);
    ASSERT_EQ(back.object->isA(), 0x8001);
    auto* r = static_cast<ZtBinaryTree*>(back.object);
    EXPECT_EQ(values(*r), (std::vector<int>{1, 2, 3, 3, 4, 5}));
    // The differing values 1 to 5 are balanced around 3 first. The second 3 then goes right of the
    // root and left of 4.
    EXPECT_EQ(shape(r->rootNode), "((1(2))3((3)4(5)))");
    std::vector<ZtCollectable*> items = walk(*r);
    EXPECT_EQ(items[2], items[3]);  // still one object
    EXPECT_TRUE(r->isEqual(&t));
    zt::detail::destroyGraph(r);
  }
  EXPECT_EQ(errors.count(), 0u);
  t.clearAndDestroy();
}

TEST_F(BinaryTree, StoredBytesOnAFileAreTheItemsInOrder) {
  ZtCollectableInt one(1), two(2);
  ZtBinaryTree t;
  t.insert(&two);
  t.insert(&one);
  // After the four-byte magic number come the class identifier 0x8001 and the count 2, low byte
  // first, then four bytes per item: identifier 0x800A and value. The item 1 comes first although
  // it was inserted last. That makes 4 + 2 + 2 + 2 * 4 = 16 bytes, the size expected below.
  EXPECT_EQ(zt::test::hex(zt::test::saveOn(Medium::file, &t).bytes),
            "88 88 00 00 01 80 02 00 0a 80 01 00 0a 80 02 00");
  EXPECT_EQ(t.recursiveStoreSize(), 16u);
  ZtBinaryTree empty;
  EXPECT_EQ(zt::test::hex(zt::test::saveOn(Medium::file, &empty).bytes), "88 88 00 00 01 80 00 00");
}

TEST_F(BinaryTree, RestoreOrdersAnyStoredSequenceAsInsertingWould) {
  // A vector's stored form with the tree's class identifier: items in any order.
  std::mt19937 random(11);
  for (int n : {0, 1, 6, 40, 300}) {
    SCOPED_TRACE(n);
    std::vector<std::unique_ptr<ZtCollectableInt>> owned;
    std::vector<ZtCollectable*> items;
    ZtOrdered source(0);
    std::uniform_int_distribution<int> pick(0, n / 3);
    for (int i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<ZtCollectableInt>(pick(random)));
      items.push_back(owned.back().get());
      source.insert(items.back());
    }
    ZtBinaryTree expected;
    literalBalance(items, expected);
    // The portable form is left out because it writes identifiers as decimal digits, which the
    // two-byte check and one-byte change below do not fit.
    for (Medium m : {Medium::file, Medium::binary}) {
      SCOPED_TRACE(zt::test::mediumName(m));
      std::string bytes = zt::test::saveOn(m, &source).bytes;
      const std::size_t at = m == Medium::file ? 4 : 1;  // after the magic number, after ':'
      ASSERT_EQ(zt::test::hex(bytes.substr(at, 2)), "28 80");
      // Turns the identifier 0x8028 into 0x8001 by changing its low byte, which is stored first.
      // The count and items stay as they were, so the tree's reader receives them in the vector's
      // unsorted order.
      bytes[at] = '\x01';
      zt::test::Restored back = zt::test::restoreFrom(m, bytes);
      ASSERT_NE(back.object, nullptr);
      auto* r = static_cast<ZtBinaryTree*>(back.object);
      // Compared by values, since the restored items are new objects and sameNodes() would not
      // match them.
      EXPECT_EQ(shape(r->rootNode), shape(expected.rootNode));
      zt::detail::destroyGraph(r);
    }
  }
}

TEST_F(BinaryTree, RestoreThatFailsLeavesTheItemsAsInsertingPlacesThem) {
  // Only a complete read is balanced: the items of a cut one stand as insert() put them,
  // a sorted run as a chain.
  std::mt19937 random(5);
  for (int n : {2, 4, 7, 40, 300}) {
    SCOPED_TRACE(n);
    std::vector<std::unique_ptr<ZtCollectableInt>> owned;
    ZtOrdered source(0);
    ZtBinaryTree expected;  // the items that survive the cut, inserted one by one
    std::uniform_int_distribution<int> pick(0, n / 3);
    for (int i = 0; i < n; ++i) {
      // Size 4 gets the ascending run 0 1 2 3 and the other sizes random values, so both a plain
      // chain and mixed shapes are covered.
      owned.push_back(std::make_unique<ZtCollectableInt>(n == 4 ? i : pick(random)));
      source.insert(owned.back().get());
      // The last item is left out because the cut below falls inside it.
      if (i + 1 < n) expected.insert(owned.back().get());
    }
    for (Medium m : {Medium::file, Medium::binary}) {
      SCOPED_TRACE(zt::test::mediumName(m));
      std::string bytes = zt::test::saveOn(m, &source).bytes;
      const std::size_t at = m == Medium::file ? 4 : 1;
      ASSERT_EQ(zt::test::hex(bytes.substr(at, 2)), "28 80");
      bytes[at] = '\x01';
      bytes.resize(bytes.size() - 3);  // inside the last item
      zt::test::Restored back = zt::test::restoreFrom(m, bytes);
      EXPECT_TRUE(back.failed);
      ASSERT_NE(back.object, nullptr);
      auto* r = static_cast<ZtBinaryTree*>(back.object);
      EXPECT_EQ(shape(r->rootNode), shape(expected.rootNode));
      if (n == 4) {
        // 0, 1 and 2 survive as a chain. Had the incomplete tree been balanced, it would read
        // "((0)1(2))".
        EXPECT_EQ(shape(r->rootNode), "(0(1(2)))");
      }
      zt::detail::destroyGraph(r);
    }
  }
}

TEST_F(BinaryTree, LargeSortedRestoreIsBalanced) {
  constexpr int kCount = 30000;
  ZtOrdered source(kCount);
  std::vector<ZtCollectableInt> items(kCount);
  for (int i = 0; i < kCount; ++i) {
    items[static_cast<std::size_t>(i)].value(i);
    source.insert(&items[static_cast<std::size_t>(i)]);
  }
  ZtBinaryTree sorted = source.asSortedCollection();
  // 14 levels hold at most 16,383 nodes and 15 hold 32,767, so 15 is the least height for 30,000
  // items. The restored tree must reach it too, although its items are read in ascending order,
  // which plain inserting would turn into a chain.
  EXPECT_EQ(height(sorted.rootNode), 15u);
  zt::test::Restored back = zt::test::restoreFrom(Medium::binary, zt::test::saveOn(Medium::binary, &sorted).bytes);
  ASSERT_NE(back.object, nullptr);
  auto* r = static_cast<ZtBinaryTree*>(back.object);
  EXPECT_EQ(r->entries(), static_cast<unsigned>(kCount));
  EXPECT_EQ(height(r->rootNode), 15u);
  zt::detail::destroyGraph(r);
}

TEST_F(BinaryTree, RestoreThatEndsEarlyKeepsWhatWasRead) {
  ZtCollectableInt a(1), b(2), c(3);
  ZtBinaryTree t;
  for (ZtCollectable* x : {&a, &b, &c}) t.insert(x);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    zt::test::ErrorCapture errors;
    // Cut inside the third item.
    std::string bytes = zt::test::saveOn(m, &t).bytes;
    // In the portable text the last ":32778" starts the third item, and keeping three characters
    // of it leaves ":32", a broken identifier. Elsewhere three bytes come off the end; on a file
    // that leaves one of the item's four.
    bytes.resize(m == Medium::portable ? bytes.rfind(":32778") + 3 : bytes.size() - 3);
    zt::test::Restored back = zt::test::restoreFrom(m, bytes);
    EXPECT_TRUE(back.failed);
    ASSERT_NE(back.object, nullptr);
    auto* r = static_cast<ZtBinaryTree*>(back.object);
    // The tree stores its items in ascending order, so the item lost to the cut is 3. The failed
    // restore still gives back a usable tree with the two items read before it.
    EXPECT_EQ(values(*r), (std::vector<int>{1, 2}));
    zt::detail::destroyGraph(r);
  }
}

}  // namespace
