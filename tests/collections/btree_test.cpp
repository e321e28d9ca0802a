/*
 * Tests a B-tree collection and the dictionary derived from it by running them beside standard
 * containers, by comparing exact node layouts after splits and removals, and by saving and
 * restoring them on three media. The helpers read the nodes directly: one validates a whole tree's
 * shape, another renders a small tree as text. A tree points to items that live elsewhere, while a
 * dictionary owns the associations that pair its keys and values, so much of the code turns on who
 * deletes what. The fixture compares live item counts around a test; the persistence tests rely on
 * the sanitizer build for leaks.
 */
#include "zt/collections/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"

using zt::test::CountedItem;
using zt::test::ErrorCapture;
using zt::test::Medium;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// Reduces an item to one int so that results can be compared with standard containers. An
// association answers through its key, so a dictionary's node items yield their keys here. Null
// and any other class give -1, since a dynamic_cast of null is null.
int valueOf(const ZtCollectable* c) {
  if (auto* i = dynamic_cast<const CountedItem*>(c)) return i->value;
  if (auto* i = dynamic_cast<const ZtCollectableInt*>(c)) return i->value();
  if (auto* a = dynamic_cast<const ZtCollectableAssociation*>(c)) return valueOf(a->key());
  return -1;
}

// Every rule of the tree's shape, checked over the whole tree: key counts within bounds (root
// at least 1, any other node at least 50, none above 100), strictly ascending keys in order,
// inner nodes with every child, leaves with none, all leaves at one depth, unused slots nil.
// Answers what is wrong, or the empty string.
struct ShapeCheck {
  std::string problem;
  // Stays -1 until the walk reaches its first leaf, whose depth the later leaves must then match.
  int leafDepth = -1;
  // The last key visited in order. It carries over from node to node, so a separator is compared
  // with the largest key of the subtree on its left, and the smallest key on its right with the
  // separator.
  const ZtCollectable* previous = nullptr;

  void walk(const ZtBTreeNode* n, int depth, bool root) {
    // The first problem found is kept and ends the walk, so nothing is read through a node already
    // known to be broken.
    if (!problem.empty()) return;
    const unsigned count = n->keyCount;
    // Must come before the loops below: a count above 100 would lead them past the arrays, and
    // once a problem is set they do nothing.
    if (count < (root ? 1u : 50u) || count > 100u) problem = "key count " + std::to_string(count);
    for (unsigned i = count; i < 100 && problem.empty(); ++i)
      if (n->items[i] != nullptr) problem = "item past the count";
    const bool leaf = n->children[0] == nullptr;
    // A leaf may have no child at all, and an inner node has exactly one more child than keys.
    // With a count of 1, slots 0 and 1 must be filled and slots 2 to 100 nil.
    for (unsigned i = 0; i <= 100 && problem.empty(); ++i)
      if ((n->children[i] != nullptr) != (!leaf && i <= count)) problem = "child slot " + std::to_string(i);
    if (leaf && leafDepth != -1 && leafDepth != depth) problem = "leaves at different depths";
    if (leaf) leafDepth = depth;
    // Child i holds what sorts before key i, so it is walked first. The last round visits only the
    // child after the last key and leaves before reading an item that does not exist.
    for (unsigned i = 0; i <= count && problem.empty(); ++i) {
      if (!leaf) walk(n->children[i], depth + 1, false);
      if (i == count) break;
      // Zero counts as wrong too, so two equal neighbours are reported as well as descending ones.
      if (previous != nullptr && previous->compareTo(n->items[i]) >= 0) problem = "keys out of order";
      previous = n->items[i];
    }
  }
};

// A tree without a root node is a valid empty tree and passes; a root node with no keys does not.
std::string shapeProblem(const ZtBTree& t) {
  ShapeCheck c;
  if (t.rootNode != nullptr) c.walk(t.rootNode, 0, true);
  return c.problem;
}

// A node's keys, as "a-b" when they are consecutive values, else listed with commas.
std::string keysOf(const ZtBTreeNode* n) {
  std::vector<int> v;
  for (unsigned i = 0; i < n->keyCount; ++i) v.push_back(valueOf(n->items[i]));
  // Because keys ascend strictly, the distance from first to last proves there is no gap: 52 to
  // 101 is 50 keys and 101 - 52 = 49. A single key goes through the list below and prints as
  // itself, and the size test also keeps an empty node away from front() and back().
  if (v.size() > 1 && v.back() - v.front() == static_cast<int>(v.size()) - 1)
    return std::to_string(v.front()) + "-" + std::to_string(v.back());
  std::string s;
  for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// A tree of at most two levels: "root / child child ...".
std::string describe(const ZtBTree& t) {
  if (t.rootNode == nullptr) return "empty";
  std::string s = keysOf(t.rootNode);
  // A root that is a leaf prints without a slash; the removal test derives the expected height
  // from that.
  if (t.rootNode->children[0] == nullptr) return s;
  s += " /";
  for (unsigned i = 0; i <= t.rootNode->keyCount; ++i) s += " " + keysOf(t.rootNode->children[i]);
  return s;
}

std::vector<int> valuesInOrder(ZtBTree& t) {
  std::vector<int> out;
  // Nothing is sorted here, so comparing the result with an ascending vector also tests the order
  // in which apply() visits. The lambda captures nothing and receives the vector through the void
  // pointer.
  t.apply([](ZtCollectable* item, void* d) { static_cast<std::vector<int>*>(d)->push_back(valueOf(item)); }, &out);
  return out;
}

// Owns the items a tree holds in a test: items[v] has value v.
struct Items {
  explicit Items(int n) {
    for (int v = 0; v < n; ++v) owned.push_back(std::make_unique<CountedItem>(v));
  }
  // Valid for 0 to n - 1, with no check. The pointer stays owned by this object, so the tests
  // declare it before the tree and the tree is destroyed first.
  CountedItem* operator[](int v) { return owned[static_cast<std::size_t>(v)].get(); }
  std::vector<std::unique_ptr<CountedItem>> owned;
};

class BTree : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore = CountedItem::live; }
  // Runs after the locals of the test body are destroyed, so stack items and owned items are
  // already uncounted. A higher count means a leak, a lower one an item deleted that should have
  // stayed.
  void TearDown() override { EXPECT_EQ(CountedItem::live, liveBefore); }
  int liveBefore = 0;
};

// ---------------------------------------------------------------------------------------------
// The tree

TEST_F(BTree, RandomInsertsAndRemovesMatchAStdSet) {
  constexpr int kValues = 20000;
  Items items(kValues);
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> pick(0, kValues - 1);
  ZtBTree t;
  std::set<int> expected;

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 6000; ++i) {
      const int v = pick(rng);
      if (expected.insert(v).second) {
        ASSERT_EQ(t.insert(items[v]), items[v]);
      } else {
        // The twin dies at the end of this block, so a tree that stored it would be left with a
        // dangling pointer.
        CountedItem twin(v);
        ASSERT_EQ(t.insert(&twin), items[v]) << v;  // the present item is answered, the twin not stored
      }
    }
    ASSERT_EQ(shapeProblem(t), "");
    for (int i = 0; i < 5000; ++i) {
      const int v = pick(rng);
      // The probe is a separate object with an equal value, so the lookup has to go by comparison,
      // and the answer must be the stored item rather than the probe.
      CountedItem probe(v);
      const bool present = expected.erase(v) == 1;
      ASSERT_EQ(t.remove(&probe), present ? items[v] : nullptr) << v;
      // The check walks the whole tree, so it runs on every thousandth removal only.
      if (i % 1000 == 0) {
        ASSERT_EQ(shapeProblem(t), "");
      }
    }
    ASSERT_EQ(shapeProblem(t), "");
    ASSERT_EQ(t.entries(), expected.size());
    EXPECT_EQ(valuesInOrder(t), std::vector<int>(expected.begin(), expected.end()));
    // Steps of 7 sample the range and hit both present and absent values, since the set says which
    // to expect.
    for (int v = 0; v < kValues; v += 7) {
      CountedItem probe(v);
      ASSERT_EQ(t.find(&probe), expected.count(v) != 0 ? items[v] : nullptr) << v;
      ASSERT_EQ(t.occurrencesOf(&probe), expected.count(v));
    }
  }
  // At most 18000 items are ever inserted. A fourth level needs a root with 1 key and 50 keys in
  // each other node, which is 1 + 100 + 5100 + 260100 = 265301 items.
  EXPECT_LE(t.height(), 3u);

  // Emptied in a random order, the tree shrinks level by level back to nothing.
  std::vector<int> rest(expected.begin(), expected.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    ASSERT_EQ(t.remove(items[rest[i]]), items[rest[i]]);
    if (i % 500 == 0) {
      ASSERT_EQ(shapeProblem(t), "");
    }
  }
  EXPECT_TRUE(t.isEmpty());
  // The last removal must free the root as well; an empty root node would break the rule that a
  // root has at least 1 key.
  EXPECT_EQ(t.rootNode, nullptr);
  EXPECT_EQ(t.height(), 0u);
}

// A full root has 100 keys. With the 101st, the middle one of 1 to 101 is 51, which moves up and
// leaves 50 keys on each side, exactly the minimum. The outcome must not depend on which value
// arrives last, hence three orders.
TEST_F(BTree, TheHundredAndFirstItemSplitsTheRootInTheMiddle) {
  struct Order {
    const char* name;
    std::vector<int> values;
  };
  std::vector<int> up(101), down(101), shuffled(101);
  std::iota(up.begin(), up.end(), 1);
  std::reverse_copy(up.begin(), up.end(), down.begin());
  shuffled = up;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const Order& o : {Order{"ascending", up}, Order{"descending", down}, Order{"shuffled", shuffled}}) {
    SCOPED_TRACE(o.name);
    // 102 items because indexing starts at 0 and the values run up to 101.
    Items items(102);
    ZtBTree t;
    // Inserts the first 100 values only, to show that a full root is still a single leaf.
    for (int i = 0; i < 100; ++i) t.insert(items[o.values[static_cast<std::size_t>(i)]]);
    EXPECT_EQ(t.height(), 1u);
    EXPECT_EQ(t.rootNode->keyCount, 100);
    t.insert(items[o.values[100]]);
    EXPECT_EQ(t.height(), 2u);
    EXPECT_EQ(describe(t), "51 / 1-50 52-101");
    EXPECT_EQ(t.entries(), 101u);
    EXPECT_EQ(shapeProblem(t), "");
  }
}

// Starting from 1..101 (root 51 over 1-50 and 52-101), extra insertions and then removals
// drive the repairs of a child left with 49 keys.
TEST_F(BTree, RemovalBorrowsFromASiblingWithKeysToSpareOrMerges) {
  struct Case {
    const char* what;
    std::vector<int> inserted;  // after 1..101
    std::vector<int> removed;
    const char* shape;
  };
  // A child falls to 49 keys in these ways. With 102 added, removing 1 leaves 2-50: 51 comes down,
  // 52 goes up. Removing 2 as well leaves 49 and 50 keys, which merge with the separator into 49 +
  // 1 + 50 = 100, so the root disappears. Adding 0 mirrors this for the last child. Removing 51
  // first moves 50 up, leaving 1-49 on the left; the borrow then brings 50 back down and 52 up.
  const Case cases[] = {
      {"rotation from the right sibling", {102}, {1}, "52 / 2-51 53-102"},
      {"merge with the right sibling, root gone", {102}, {1, 2}, "3-102"},
      {"last child borrows from the left", {0}, {101}, "50 / 0-49 51-100"},
      {"last child merges after borrowing", {0}, {101, 100}, "0-99"},
      {"merge of two 50/49-key halves", {}, {1}, "2-101"},
      {"separator removed: predecessor moves up", {102}, {51}, "52 / 1-50 53-102"},
      {"absent item: nothing changes", {}, {500}, "51 / 1-50 52-101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Items items(600);
    ZtBTree t;
    for (int v = 1; v <= 101; ++v) t.insert(items[v]);
    for (int v : c.inserted) t.insert(items[v]);
    for (int v : c.removed) {
      CountedItem probe(v);
      // The probe is equal to the stored item but not identical, so the answer shows that the
      // stored one is returned even when the removal rearranges nodes.
      EXPECT_EQ(t.remove(&probe), v == 500 ? nullptr : items[v]);
    }
    EXPECT_EQ(describe(t), c.shape);
    EXPECT_EQ(shapeProblem(t), "");
    // A shape with a slash has a root and children, so two levels; one without is a single leaf.
    EXPECT_EQ(t.height(), std::string(c.shape).find('/') == std::string::npos ? 1u : 2u);
  }
}

// Walks one tree from empty to one item and back, checking that null arguments are answered with
// null and change nothing at either stage.
TEST_F(BTree, DuplicatesNullsAndTheLastItem) {
  CountedItem a(1), a2(1), b(2);
  ZtBTree t;
  EXPECT_EQ(t.isA(), 0x8003);
  EXPECT_EQ(t.find(&a), nullptr);
  EXPECT_EQ(t.remove(&a), nullptr);
  EXPECT_EQ(t.insert(nullptr), nullptr);
  EXPECT_EQ(t.find(nullptr), nullptr);
  EXPECT_TRUE(t.isEmpty());

  EXPECT_EQ(t.insert(&a), &a);
  EXPECT_EQ(t.insert(&a2), &a);  // refused: the present item is answered
  EXPECT_EQ(t.entries(), 1u);
  EXPECT_EQ(t.find(&a2), &a);
  EXPECT_TRUE(t.contains(&a2));
  EXPECT_EQ(t.occurrencesOf(&b), 0u);
  EXPECT_EQ(t.remove(&b), nullptr);
  EXPECT_EQ(t.remove(nullptr), nullptr);
  EXPECT_EQ(t.entries(), 1u);

  EXPECT_EQ(t.remove(&a2), &a);  // the stored item comes back
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(t.rootNode, nullptr);
  EXPECT_EQ(t.height(), 0u);
}

TEST_F(BTree, CopiesAssignmentsAndComparisons) {
  Items items(300);
  ZtBTree t;
  for (int v = 0; v < 300; v += 2) t.insert(items[v]);
  ZtBTree copy(t);
  EXPECT_EQ(valuesInOrder(copy), valuesInOrder(t));
  EXPECT_EQ(shapeProblem(copy), "");
  EXPECT_TRUE(copy == t);
  EXPECT_TRUE(t.isEqual(&copy));
  EXPECT_TRUE(t <= copy);

  // Without item 0 the copy is a proper subset, so <= must hold in one direction only. It also
  // shows that removing from the copy leaves the source intact.
  copy.remove(items[0]);
  EXPECT_TRUE(copy <= t);
  EXPECT_FALSE(t <= copy);
  EXPECT_FALSE(t == copy);
  EXPECT_FALSE(t.isEqual(&copy));
  // Both trees now have 150 items, but 1 is odd and the source holds even values only, so equality
  // cannot rest on the entry count.
  copy.insert(items[1]);  // as many items again, but not the same ones
  EXPECT_EQ(copy.entries(), t.entries());
  EXPECT_FALSE(copy == t);
  EXPECT_TRUE(ZtBTree() <= t);

  ZtBTree target;
  // 299 is not in the source, so it would show up below if assignment merged instead of replacing.
  target.insert(items[299]);
  target = t;
  const ZtBTree& sameTree = target;
  // An assignment that cleared the target before reading the source would leave it empty here.
  target = sameTree;  // self-assignment through a reference
  EXPECT_EQ(valuesInOrder(target), valuesInOrder(t));
  std::unique_ptr<ZtCollectable> viaCopy(t.copy());
  EXPECT_EQ(viaCopy->isA(), 0x8003);
  EXPECT_TRUE(viaCopy->isEqual(&t));
  // Answers a new empty collection of the same class, which the caller owns.
  std::unique_ptr<ZtCollectable> fresh(t.newSpecies());
  EXPECT_TRUE(static_cast<ZtBTree*>(fresh.get())->isEmpty());

  // A dictionary is never equal to a tree from its side: it is asked for class 0x8003.
  ZtBTreeDictionary d;
  EXPECT_FALSE(t.isEqual(&d));
  EXPECT_FALSE(t.isEqual(nullptr));
}

// ---------------------------------------------------------------------------------------------
// The dictionary

TEST_F(BTree, DictionaryMatchesAStdMapUnderRandomChanges) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> pick(0, 3000);
  ZtBTreeDictionary d;
  std::map<int, int> expected;
  for (int i = 0; i < 8000; ++i) {
    const int k = pick(rng);
    const int op = i % 4;
    CountedItem probe(k);
    if (op < 2) {
      auto* key = new CountedItem(k);
      auto* value = new CountedItem(i);
      // emplace() keeps the old value when the key exists, which is the same rule the dictionary
      // follows.
      const bool fresh = expected.emplace(k, i).second;
      ASSERT_EQ(d.insertKeyAndValue(key, value), fresh ? key : nullptr);
      // A refused pair stays with the caller, so both objects must be deleted here or the fixture
      // reports them.
      if (!fresh) {
        delete key;
        delete value;
      }
    } else if (op == 2) {
      // Set to a non-null pointer first, so the null expected after a failed removal can only have
      // been written by the call.
      ZtCollectable* value = &probe;
      ZtCollectable* key = d.removeKeyAndValue(&probe, value);
      auto it = expected.find(k);
      ASSERT_EQ(key != nullptr, it != expected.end());
      if (key != nullptr) {
        ASSERT_EQ(valueOf(key), k);
        ASSERT_EQ(valueOf(value), it->second);
        expected.erase(it);
        // Removal hands key and value back to the caller, and only the association between them
        // goes with the dictionary.
        delete key;
        delete value;
      } else {
        ASSERT_EQ(value, nullptr);
      }
    } else {
      ZtCollectable* value = d.findValue(&probe);
      auto it = expected.find(k);
      // Stored values are step numbers and never negative, so -1 can stand for an absent key on
      // both sides.
      ASSERT_EQ(value == nullptr ? -1 : valueOf(value), it == expected.end() ? -1 : it->second);
    }
  }
  ASSERT_EQ(shapeProblem(d), "");
  ASSERT_EQ(d.entries(), expected.size());
  std::vector<std::pair<int, int>> walked;
  d.applyToKeyAndValue(
      [](ZtCollectable* k, ZtCollectable* v, void* out) {
        static_cast<std::vector<std::pair<int, int>>*>(out)->push_back({valueOf(k), valueOf(v)});
      },
      &walked);
  const std::vector<std::pair<int, int>> inOrder(expected.begin(), expected.end());
  EXPECT_EQ(walked, inOrder);
  // The remaining keys and values were allocated here and have no other owner, so this call is
  // what brings the fixture's count back.
  d.clearAndDestroy();
  EXPECT_TRUE(d.isEmpty());
}

TEST_F(BTree, DictionaryKeysAreMatchedByValueAndTheStoredKeyIsAnswered) {
  CountedItem k(1), k2(1), absent(7), p(10), q(11), r(12);
  ZtBTreeDictionary d;
  EXPECT_EQ(d.isA(), 0x8004);
  EXPECT_EQ(d.insertKeyAndValue(&k, &p), &k);
  EXPECT_EQ(d.insertKeyAndValue(&k2, &q), nullptr);  // equal key: refused, old value kept
  EXPECT_EQ(d.insertKeyAndValue(nullptr, &q), nullptr);
  EXPECT_EQ(d.entries(), 1u);
  EXPECT_EQ(d.findValue(&k2), &p);
  EXPECT_EQ(d.find(&k2), &k);
  EXPECT_EQ(d.occurrencesOf(&k2), 1u);
  EXPECT_FALSE(d.contains(&absent));

  // The two-argument form replaces the value and answers the previous one; for an absent key it
  // answers null and, as the entry count further down shows, adds nothing.
  EXPECT_EQ(d.findValue(&k2, &r), &p);
  EXPECT_EQ(d.findValue(&k), &r);
  EXPECT_EQ(d.findValue(&absent, &r), nullptr);
  ZtCollectable* value = &q;
  EXPECT_EQ(d.findKeyAndValue(&k2, value), &k);
  EXPECT_EQ(value, &r);
  EXPECT_EQ(d.findKeyAndValue(&absent, value), nullptr);
  EXPECT_EQ(value, nullptr);

  // insert() takes associations with a key only; the one it keeps becomes the dictionary's.
  CountedItem other(2);
  ZtCollectableAssociation keyless(nullptr, &p);
  ZtCollectableIDAssociation byIdentity(&other, &p);
  // Three kinds of refusal: an item that is no association, an association whose key is null, and
  // an ID association although it has a key.
  EXPECT_EQ(d.insert(&other), nullptr);
  EXPECT_EQ(d.insert(&keyless), nullptr);
  EXPECT_EQ(d.insert(&byIdentity), nullptr);
  // Must come from the heap, because the dictionary deletes what it keeps. The refused ones around
  // it can live on the stack.
  auto* a = new ZtCollectableAssociation(&other, &q);
  EXPECT_EQ(d.insert(a), a);
  ZtCollectableAssociation again(&k2, &q);
  // valueOf() reads an association through its key, so 1 identifies the entry inserted first.
  EXPECT_EQ(valueOf(d.insert(&again)), 1);  // the stored association of key 1 is answered

  EXPECT_EQ(d.remove(&absent), nullptr);
  EXPECT_EQ(d.remove(&k2), &k);  // key and value stay alive (the fixture counts them)
  EXPECT_EQ(d.entries(), 1u);
}

TEST_F(BTree, DictionaryDestroysKeysAndValuesEachOnce) {
  ZtBTreeDictionary d;
  auto* shared = new CountedItem(100);
  // Every third key, 134 of the 400, points to the same value, so clearing must notice repeats
  // instead of deleting per entry.
  for (int k = 0; k < 400; ++k) d.insertKeyAndValue(new CountedItem(k), k % 3 == 0 ? shared : new CountedItem(-k));
  auto* self = new CountedItem(1000);
  d.insertKeyAndValue(self, self);  // key and value one object
  d.insertKeyAndValue(new CountedItem(1001), nullptr);

  // Key 5 has a value of its own, as 5 % 3 is 2, so destroying it leaves the shared value alive
  // for the entries that still use it.
  CountedItem probe(5), selfProbe(1000), absent(5000);
  d.removeAndDestroy(&absent);
  d.removeAndDestroy(&probe);
  d.removeAndDestroy(&selfProbe);  // deleted once
  // 400 + 1 + 1 entries were inserted; the absent probe removes none and the other two remove one
  // each.
  EXPECT_EQ(d.entries(), 400u);
  d.clearAndDestroy();  // the shared value once
  EXPECT_TRUE(d.isEmpty());
  // the fixture checks that every item is gone; the sanitizer build that none went twice
}

TEST_F(BTree, DictionaryCopiesOwnTheirAssociations) {
  Items keys(200), values(200);
  // On the heap so that it can be deleted before its copies are read; a copy that borrowed
  // associations would then point to freed memory.
  auto* d = new ZtBTreeDictionary;
  for (int k = 0; k < 200; ++k) d->insertKeyAndValue(keys[k], values[k]);
  std::unique_ptr<ZtCollectable> copied(d->copy());
  ASSERT_EQ(copied->isA(), 0x8004);
  auto* c = static_cast<ZtBTreeDictionary*>(copied.get());
  ZtBTreeDictionary assigned;
  // Key 0 starts with value 199, so the later check that it finds values[0] shows that assignment
  // replaced the old entry.
  assigned.insertKeyAndValue(keys[0], values[199]);
  assigned = *d;
  const ZtBTreeDictionary& sameDict = assigned;
  assigned = sameDict;  // self-assignment through a reference
  // Receives associations, which valueOf() reads through the key, so this picks by odd key.
  auto odd = [](const ZtCollectable* item, const void*) { return valueOf(item) % 2; };
  std::unique_ptr<ZtCollection> picked(d->select(odd, nullptr));
  // The same selection through the base class must also own its associations: its entries and
  // shape are read after the source is gone.
  std::unique_ptr<ZtCollection> viaBase(static_cast<const ZtCollection*>(d)->select(odd, nullptr));
  delete d;  // its associations go; the copies stay valid

  for (ZtBTreeDictionary* x : {c, &assigned}) {
    EXPECT_EQ(x->entries(), 200u);
    EXPECT_EQ(shapeProblem(*x), "");
    for (int k = 0; k < 200; ++k) ASSERT_EQ(x->findValue(keys[k]), values[k]);
  }
  // Answers the old value while storing the new one. The next line would see values[4] if the two
  // copies shared an association.
  EXPECT_EQ(c->findValue(keys[3], values[4]), values[3]);  // changes the copy's association only
  EXPECT_EQ(assigned.findValue(keys[3]), values[3]);
  ASSERT_EQ(picked->isA(), 0x8004);
  EXPECT_EQ(picked->entries(), 100u);
  EXPECT_EQ(picked->find(keys[1]), keys[1]);
  EXPECT_EQ(picked->find(keys[2]), nullptr);
  EXPECT_EQ(viaBase->entries(), 100u);
  EXPECT_EQ(shapeProblem(static_cast<ZtBTree&>(*viaBase)), "");
}

// ---------------------------------------------------------------------------------------------
// Stored and restored

TEST(BTreePersistence, TreeAndDictionaryRoundTripOnEveryMedium) {
  ZtBTree t;
  // 7919 and 1000 have no common factor, so the 600 values are distinct but arrive scrambled: 0,
  // 919, 838 and so on. A repeated value would be refused by the tree and its new int leaked.
  for (int v = 0; v < 600; ++v) t.insert(new ZtCollectableInt((v * 7919) % 1000));
  ZtBTreeDictionary d;
  // The value of both pear and plum, so the restored dictionary can be tested for one shared
  // object instead of two equal ones.
  auto* shared = new ZtCollectableInt(7);
  for (const char* name : {"pear", "apple", "plum", "fig"})
    d.insertKeyAndValue(new ZtCollectableString(name), name[0] == 'p' ? shared : new ZtCollectableInt(3));
  ZtSlistCollectables both;
  both.insert(&t);
  both.insert(&d);

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    zt::test::Saved saved = zt::test::saveOn(m, &both);
    ASSERT_FALSE(saved.failed);
    zt::test::Restored back = zt::test::restoreFrom(m, saved.bytes);
    ASSERT_NE(back.object, nullptr);
    EXPECT_FALSE(back.failed);
    EXPECT_EQ(errors.count(), 0u);
    auto* list = static_cast<ZtSlistCollectables*>(back.object);
    ASSERT_EQ(list->entries(), 2u);
    ASSERT_EQ(list->at(0)->isA(), 0x8003);
    ASSERT_EQ(list->at(1)->isA(), 0x8004);
    auto* rt = static_cast<ZtBTree*>(list->at(0));
    auto* rd = static_cast<ZtBTreeDictionary*>(list->at(1));
    EXPECT_EQ(valuesInOrder(*rt), valuesInOrder(t));
    EXPECT_TRUE(rt->isEqual(&t));
    EXPECT_EQ(shapeProblem(*rt), "");
    ASSERT_EQ(rd->entries(), 4u);
    ZtCollectableString apple("apple"), pear("pear"), plum("plum");
    EXPECT_EQ(valueOf(rd->findValue(&apple)), 3);
    EXPECT_EQ(valueOf(rd->findValue(&pear)), 7);
    EXPECT_EQ(rd->findValue(&pear), rd->findValue(&plum));  // still one object
    std::vector<std::string> keys;
    rd->applyToKeyAndValue(
        [](ZtCollectable* k, ZtCollectable*, void* out) {
          static_cast<std::vector<std::string>*>(out)->push_back(static_cast<ZtCollectableString*>(k)->value().data());
        },
        &keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"apple", "fig", "pear", "plum"}));
    // Destroys this round's restored objects only; the originals are saved again on the next
    // medium and are destroyed after the loop.
    zt::detail::destroyGraph(back.object);
  }
  t.clearAndDestroy();
  d.clearAndDestroy();
}

// The larger item is inserted first, so the bytes match only if storing follows key order. The
// expected text has 16 bytes, the size recursiveStoreSize() must answer.
TEST(BTreePersistence, ItemsAreStoredInAscendingOrder) {
  ZtCollectableInt two(2), one(1);
  ZtBTree t;
  t.insert(&two);
  t.insert(&one);
  EXPECT_EQ(zt::test::hex(zt::test::saveOn(Medium::file, &t).bytes),
            "88 88 00 00 03 80 02 00 0a 80 01 00 0a 80 02 00");
  EXPECT_EQ(t.recursiveStoreSize(), 16u);
}

TEST(BTreePersistence, AnEqualItemReadBackIsDropped) {
  ErrorCapture errors;
  // The input is written by hand because a tree never holds two equal items and so could not have
  // saved it. Dropping the second is not an error, as the empty capture shows.
  zt::test::Restored back =
      zt::test::restoreFrom(Medium::file, zt::test::unhex("88 88 00 00 03 80 02 00 0a 80 05 00 0a 80 05 00"));
  ASSERT_NE(back.object, nullptr);
  EXPECT_EQ(static_cast<ZtBTree*>(back.object)->entries(), 1u);
  EXPECT_EQ(errors.count(), 0u);
  zt::detail::destroyGraph(back.object);  // the sanitizer build shows the second int is not leaked
}

// A B-tree dictionary announcing one entry that is the int 5.
std::string dictionaryHoldingAnInt(Medium m) {
  if (m == Medium::file) return zt::test::unhex("88 88 00 00 04 80 01 00 0a 80 05 00");
  if (m == Medium::binary) return zt::test::unhex("3a 04 80 7b 01 00 3a 0a 80 7b 05 00 7d 7d");
  return ":32772\n\\[1\n:32778\n\\[5\n\\]\\]";
}

TEST(BTreePersistence, DictionaryAcceptsOnlyAssociations) {
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, dictionaryHoldingAnInt(m));
    EXPECT_TRUE(back.failed);
    // Must be an ASSERT: the lines below index the first error, which exists only if one was
    // captured.
    ASSERT_TRUE(errors.has(MAIN_ID));
    EXPECT_EQ(errors.errors()[0].text, "[ID] Unexpected class ID 32778; should be 32776");
    EXPECT_EQ(errors.errors()[0].severity, sevWarning);
    // The error names the class that was reading, the dictionary; the text gives IDs in decimal,
    // where 0x8004 would be 32772.
    EXPECT_EQ(errors.errors()[0].classID, 0x8004);
    // Either outcome is accepted, no object or an empty dictionary, but never one holding the int.
    if (back.object != nullptr) {
      EXPECT_EQ(back.object->isA(), 0x8004);
      EXPECT_TRUE(static_cast<ZtCollection*>(back.object)->isEmpty());
      delete back.object;  // the int was not kept; the restore reclaimed it
    }
  }
}

// A list holding one of a dictionary's associations and then the dictionary: the dictionary's
// only item is a reference back to that association, and both come back sharing it.
TEST(BTreePersistence, AnAssociationHeldElsewhereComesBackShared) {
  ZtCollectableString key("k");
  ZtCollectableInt value(1);
  ZtBTreeDictionary d;
  d.insertKeyAndValue(&key, &value);
  ZtSlistCollectables list;
  // The list must come to the association before the dictionary, so that the dictionary's entry is
  // the back reference.
  list.insert(d.findAssociation(&key));
  list.insert(&d);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, zt::test::saveOn(m, &list).bytes);
    ASSERT_NE(back.object, nullptr);
    EXPECT_EQ(errors.count(), 0u);
    auto* l = static_cast<ZtSlistCollectables*>(back.object);
    ASSERT_EQ(l->entries(), 2u);
    auto* a = static_cast<ZtCollectableAssociation*>(l->at(0));
    auto* rd = static_cast<ZtBTreeDictionary*>(l->at(1));
    // Compares pointers, so an equal but separate association would fail here.
    EXPECT_EQ(rd->findAssociation(a->key()), a);
    zt::detail::destroyGraph(back.object);
  }
}

// Input in which a B-tree dictionary and a hash dictionary hold one association, in either
// order: the second claim is refused, so that no association has two owners; the input fails,
// and nothing is deleted twice or leaked.
TEST(BTreePersistence, TwoDictionariesCannotShareAnAssociation) {
  ZtCollectableString key("k");
  ZtCollectableInt value(1);
  ZtBTreeDictionary tree;
  ZtHashDictionary hashed;
  tree.insertKeyAndValue(&key, &value);
  ZtCollectableAssociation* shared = tree.findAssociation(&key);
  // The qualified call goes straight to the set's insertion and puts the tree's own association
  // object into the second dictionary.
  hashed.ZtSet::insert(shared);  // a graph the dictionaries' own operations never make
  for (bool treeFirst : {true, false}) {
    ZtSlistCollectables list;
    // The cast gives both branches of the conditional a common type, since the two dictionary
    // pointers have different classes.
    list.insert(treeFirst ? static_cast<ZtCollectable*>(&tree) : &hashed);
    list.insert(treeFirst ? static_cast<ZtCollectable*>(&hashed) : &tree);
    for (Medium m : kMedia) {
      SCOPED_TRACE(std::string(zt::test::mediumName(m)) + (treeFirst ? ", B-tree first" : ", hashed first"));
      const std::string bytes = zt::test::saveOn(m, &list).bytes;
      // Starts after the save, so the captured errors come from the restore alone.
      ErrorCapture errors;
      zt::test::Restored back = zt::test::restoreFrom(m, bytes);
      EXPECT_TRUE(back.failed);
      EXPECT_TRUE(errors.has(MAIN_STREAM));
      zt::detail::destroyGraph(back.object);
    }
  }
  // Must happen before the locals are destroyed: each dictionary deletes its associations, and
  // this one would otherwise be deleted by both.
  hashed.removeAssociation(&key);
}

// A dictionary that a failing restore leaves out of the result, while the result still holds
// one of its associations through a list: the dictionary goes, the association stays.
TEST(BTreePersistence, ADictionaryLeftOutByAFailureLetsGoOfWhatTheResultKeeps) {
  ZtCollectableString key("k");
  ZtCollectableInt value(1), last(5);
  ZtBTreeDictionary d;
  d.insertKeyAndValue(&key, &value);
  ZtSlistCollectables inner, outer;
  inner.insert(&d);
  inner.insert(&last);
  // The association goes in ahead of the inner list, so it is already complete in the outer list
  // when the truncated input fails further on.
  outer.insert(d.findAssociation(&key));
  outer.insert(&inner);
  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    std::string bytes = zt::test::saveOn(m, &outer).bytes;
    // The last int is the final object written, so cutting the tail hits it after the dictionary
    // has been read in full. The amount differs because the media end an object differently.
    bytes.resize(bytes.size() - (m == Medium::file ? 1 : m == Medium::binary ? 4 : 7));  // inside the int
    ErrorCapture errors;
    zt::test::Restored back = zt::test::restoreFrom(m, bytes);
    ASSERT_NE(back.object, nullptr);
    EXPECT_TRUE(back.failed);
    auto* l = static_cast<ZtSlistCollectables*>(back.object);
    ASSERT_EQ(l->entries(), 1u);  // the inner list failed and is left out
    // Reads through the association after the dictionary is gone, so it would touch freed memory
    // if the dictionary had taken the association with it.
    EXPECT_EQ(valueOf(static_cast<ZtCollectableAssociation*>(l->at(0))->value()), 1);
    zt::detail::destroyGraph(back.object);  // the sanitizer build checks nothing leaks
  }
}

}  // namespace
