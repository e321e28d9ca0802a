#include "zt/stream/disk_btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stream/heap_layout.h"
#include "stream/write_faults.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/frame/collectable.h"

using zt::test::heapU;
using zt::test::hex;
using zt::test::readFileBytes;
using zt::test::readHeapLayout;
using zt::test::writeFileBytes;

namespace {

// The leading zero makes string order equal numeric order for 0 to 99 (k09 sorts before k10),
// which the predicted node contents rely on.
std::string key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%02d", i);
  return buf;
}

// Adding 1000 gives every key four digits, so the 600 keys x1000 to x1599 also sort as their
// numbers do.
std::string xkey(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "x%d", 1000 + i);
  return buf;
}

// A node read straight from the file's bytes.
struct NodeView {
  // The count as stored. In a damaged node it can exceed 20, and then values and keys still stop
  // at 20 entries.
  unsigned numKeys = 0;
  std::vector<std::int32_t> children, values;
  std::vector<std::string> keys;
  // Looks at the first child slot alone; checkTree confirms that the other slots in use agree with
  // it.
  bool leaf() const { return children[0] == -1; }
};

// Node layout from `at`: a 2-byte key count, 21 child offsets of 4 bytes from +2, 20 values of 4
// bytes from +86, and 20 key slots of 16 bytes from +166. That makes 486 bytes, and the block's
// 2-byte size header sits just before `at`.
NodeView nodeAt(const std::string& b, std::int32_t at) {
  NodeView n;
  n.numKeys = heapU(b, at, 2);
  // Reads all 21 child slots whatever the key count is, so a test can also look at slots that are
  // not in use.
  for (int i = 0; i <= 20; ++i) n.children.push_back(static_cast<std::int32_t>(heapU(b, at + 2 + 4 * i, 4)));
  for (unsigned i = 0; i < n.numKeys && i < 20; ++i) {
    n.values.push_back(static_cast<std::int32_t>(heapU(b, at + 86 + 4 * i, 4)));
    // A key ends at its first NUL, so bytes behind it in the 16-byte slot are not seen here.
    n.keys.push_back(std::string(b.c_str() + at + 166 + 16 * i));
  }
  return n;
}

// Members are built in the order declared and destroyed in reverse: the tree needs the file
// manager, which needs the path inside the temporary directory.
class DiskTree : public testing::Test {
 protected:
  zt::test::TempDir dir;
  std::string path = dir.path("tree.bin");
  std::unique_ptr<ZtFileManager> file = std::make_unique<ZtFileManager>(path.c_str());
  // The 8 is the number of cache slots, as the cacheCount test reads back.
  std::unique_ptr<ZtBTreeOnDisk> tree = std::make_unique<ZtBTreeOnDisk>(*file, 8);

  std::string bytes() {
    // Without the flush, writes still buffered in the manager would be missing from the bytes read
    // through the path.
    file->Flush();
    return readFileBytes(path);
  }
  // Takes the root from the anchor stored in the file, not from tree->rootOffset, so the two can
  // be checked against each other.
  std::int32_t root() { return static_cast<std::int32_t>(heapU(bytes(), file->startOffset(), 4)); }
  NodeView node(std::int32_t at) { return nodeAt(bytes(), at); }
  std::vector<std::string> keysOf(std::int32_t at) { return node(at).keys; }
  void insertRange(int from, int to) {
    // Key i gets the value i * 10. A failed assertion here leaves only this helper; the calling
    // test goes on.
    for (int i = from; i <= to; ++i) ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i * 10), nullptr);
  }
  std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(key(i));
    return out;
  }
  void reopen() {
    // The tree goes first because it was built on the manager that the next line replaces.
    tree.reset();
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 8);
  }
};

// Checks the whole stored tree against `expected`: key counts, order, equal leaf depths, the
// values, and that every byte of the managed space is the anchor, a node or free space.
void checkTree(const std::string& b, const std::map<std::string, long>& expected) {
  const auto heap = readHeapLayout(b);
  const std::int32_t rootAt = static_cast<std::int32_t>(heapU(b, heap.startOffset, 4));
  std::vector<std::pair<std::string, long>> seen;
  std::set<int> leafDepths;
  long long nodes = 0;
  std::function<void(std::int32_t, int)> visit = [&](std::int32_t at, int depth) {
    // Ends the recursion if damaged child offsets form a cycle. An intact tree of ten levels would
    // need far more keys than these tests insert.
    ASSERT_LT(depth, 10);
    const NodeView n = nodeAt(b, at);
    ++nodes;
    ASSERT_LE(n.numKeys, 20u);
    // The root may hold as little as one key; other nodes must stay at least half full.
    ASSERT_GE(n.numKeys, at == rootAt ? 1u : 10u) << "node at " << at;
    // A node with n keys uses n + 1 child slots, and either all of them are nil or none is.
    for (unsigned i = 0; i <= n.numKeys; ++i) ASSERT_EQ(n.children[i] == -1, n.leaf());
    if (n.leaf()) leafDepths.insert(depth);
    // In-order walk: the subtree left of each key comes before the key, and the last subtree
    // follows the loop. ASSERT leaves only the current call of the lambda, so each nested call is
    // wrapped to carry a failure upwards.
    for (unsigned i = 0; i < n.numKeys; ++i) {
      if (!n.leaf()) {
        ASSERT_NO_FATAL_FAILURE(visit(n.children[i], depth + 1));
      }
      seen.push_back({n.keys[i], n.values[i]});
    }
    if (!n.leaf()) {
      ASSERT_NO_FATAL_FAILURE(visit(n.children[n.numKeys], depth + 1));
    }
  };
  if (rootAt != -1) {
    ASSERT_NO_FATAL_FAILURE(visit(rootAt, 0));
  }
  // An empty tree records no depth at all, hence at most one rather than exactly one.
  EXPECT_LE(leafDepths.size(), 1u);
  // The map iterates in string order, so this one comparison covers order, values, and lost or
  // duplicated keys.
  const std::vector<std::pair<std::string, long>> want(expected.begin(), expected.end());
  ASSERT_EQ(seen, want);
  ASSERT_TRUE(heap.ringClosed);
  // The managed space starts at 78. The anchor takes 6 bytes (4 plus its header) and a node 488
  // (486 plus its header); the rest must be free. A node that was unlinked but not given back
  // would make the left side 488 too small.
  EXPECT_EQ(6 + nodes * 488 + heap.freeBytes(), heap.endOffset - 78);
}

TEST_F(DiskTree, NewTreeHasAnAnchorHoldingNil) {
  EXPECT_EQ(file->startOffset(), 80);
  EXPECT_EQ(hex(bytes().substr(80, 4)), "ff ff ff ff");
  EXPECT_EQ(tree->entries(), 0);
  EXPECT_EQ(tree->height(), 0u);
  EXPECT_EQ(tree->rootOffset, -1);
  long v = 5;
  EXPECT_EQ(tree->findKeyAndValue("a", v), nullptr);
  // A failed lookup overwrites the caller's value with -1, whereas a failed removal leaves it
  // alone.
  EXPECT_EQ(v, -1);
}

TEST_F(DiskTree, FirstInsertionStoresARootLeaf) {
  EXPECT_STREQ(tree->insertKeyAndValue("apple", 0x01020304), "apple");
  EXPECT_EQ(tree->height(), 1u);
  EXPECT_EQ(tree->entries(), 1);
  const std::int32_t at = root();
  EXPECT_EQ(at, 86);  // after the anchor's 6 bytes, past its own 2-byte header
  const std::string b = bytes();
  ASSERT_GE(b.size(), 86u + 486);
  // Key count 1 in little-endian order, then the first two child slots, both nil.
  EXPECT_EQ(hex(b.substr(at, 10)), "01 00 ff ff ff ff ff ff ff ff");
  // Offset 82 is the last child slot (2 + 4 * 20), followed at 86 by the first value, low byte
  // first.
  EXPECT_EQ(hex(b.substr(at + 82, 8)), "ff ff ff ff 04 03 02 01");
  // The unused tail of the key's 16-byte slot is filled with zeros.
  EXPECT_EQ(hex(b.substr(at + 166, 16)), "61 70 70 6c 65 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(DiskTree, TwentyFirstAscendingKeySplitsTheRootLeaf) {
  insertRange(0, 19);
  EXPECT_EQ(tree->height(), 1u);
  // The leaf was full at 20 keys. Of the 21 now in line, the one at index 10 moves up, leaving 10
  // on each side.
  insertRange(20, 20);
  EXPECT_EQ(tree->height(), 2u);
  const NodeView r = node(root());
  EXPECT_EQ(r.keys, std::vector<std::string>{key(10)});
  EXPECT_EQ(r.values, std::vector<std::int32_t>{100});
  EXPECT_EQ(keysOf(r.children[0]), range(0, 9));
  EXPECT_EQ(keysOf(r.children[1]), range(11, 20));
  EXPECT_EQ(r.children[2], -1);
  // The root copy held in memory must agree with the one in the file.
  EXPECT_EQ(tree->rootNode.children[0], r.children[0]);
}

// A new root is built over the tree's copy of the old root, so its entries past the first key
// keep what that copy held: here the full leaf read when the tree was opened.
TEST_F(DiskTree, NewRootKeepsTheOldRootsCopyPastItsFirstKey) {
  insertRange(0, 19);
  // Makes the tree read the full leaf back from the file, so its root copy holds all 20 entries
  // before the split.
  reopen();
  insertRange(20, 20);
  const NodeView r = node(root());
  ASSERT_EQ(r.keys, std::vector<std::string>{key(10)});
  const std::string b = bytes();
  // Slot 19 lies beyond the new root's single key, yet still shows k19 and its value 190 from the
  // old leaf.
  EXPECT_EQ(std::string(b.c_str() + root() + 166 + 16 * 19), key(19));
  EXPECT_EQ(heapU(b, root() + 86 + 4 * 19, 4), 190u);
  EXPECT_EQ(r.children[2], -1);
}

TEST_F(DiskTree, SplitSendsTheMiddleOfTwentyOneKeysUpWhereverTheNewKeyLands) {
  // A full leaf of keys 2, 4, ..., 40, and a 21st key landing at each position.
  for (int at : {0, 5, 9, 10, 11, 15, 20}) {
    SCOPED_TRACE(at);
    // Each position starts from a new file; both objects are closed before the old one is deleted.
    tree.reset();
    file.reset();
    std::remove(path.c_str());
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 8);
    std::vector<int> all;
    for (int k = 1; k <= 20; ++k) all.push_back(2 * k);
    for (int k : all) tree->insertKeyAndValue(key(k).c_str(), k);
    // For at = 10 the new key is 21, between 20 and 22, and is itself the middle key that moves
    // up. For at = 0 the middle is 20, for at = 20 it is 22.
    const int extra = 2 * at + 1;  // lands before the key at position `at`
    tree->insertKeyAndValue(key(extra).c_str(), extra);
    all.push_back(extra);
    std::sort(all.begin(), all.end());
    std::vector<std::string> sorted;
    for (int k : all) sorted.push_back(key(k));
    const NodeView r = node(root());
    EXPECT_EQ(r.keys, std::vector<std::string>{sorted[10]});
    EXPECT_EQ(keysOf(r.children[0]), std::vector<std::string>(sorted.begin(), sorted.begin() + 10));
    EXPECT_EQ(keysOf(r.children[1]), std::vector<std::string>(sorted.begin() + 11, sorted.end()));
    // Values equal the key numbers here, which shows that values moved along with their keys.
    EXPECT_EQ(node(r.children[1]).values.front(), all[11]);
  }
}

TEST_F(DiskTree, PresentKeyIsNotInsertedAgain) {
  EXPECT_NE(tree->insertKeyAndValue("pear", 1), nullptr);
  const std::string before = bytes();
  EXPECT_EQ(tree->insertKeyAndValue("pear", 2), nullptr);
  EXPECT_EQ(bytes(), before);
  long v = 0;
  EXPECT_STREQ(tree->findKeyAndValue("pear", v), "pear");
  EXPECT_EQ(v, 1);
}

TEST_F(DiskTree, LongKeysAreCutToFifteenCharacters) {
  const char* longKey = "abcdefghijklmnopqrst";  // 20 characters
  // EXPECT_EQ on char pointers compares addresses: insertion returns the caller's own pointer, not
  // the shortened copy. Fifteen characters plus the NUL fill a 16-byte slot.
  EXPECT_EQ(tree->insertKeyAndValue(longKey, 7), longKey);
  long v = 0;
  // The full key and its first 15 characters name the one entry the tree holds.
  EXPECT_STREQ(tree->findKeyAndValue(longKey, v), "abcdefghijklmno");
  EXPECT_EQ(v, 7);
  EXPECT_STREQ(tree->findKeyAndValue("abcdefghijklmno", v), "abcdefghijklmno");
  EXPECT_EQ(tree->insertKeyAndValue(longKey, 8), nullptr);  // already present: not stored twice
  // Only the first 15 characters count, so a different tail still finds the entry. The call
  // returns the old value 7 and stores 9.
  EXPECT_EQ(tree->findValue("abcdefghijklmnoXYZ", 9), 7);
  EXPECT_EQ(tree->entries(), 1);
  // A 16-character key is cut too, and its cut form is what the tree holds.
  EXPECT_NE(tree->insertKeyAndValue("0123456789abcdef", 9), nullptr);
  EXPECT_STREQ(tree->findKeyAndValue("0123456789abcde", v), "0123456789abcde");
  EXPECT_NE(tree->removeKeyAndValue("0123456789abcdefGHI", v), nullptr);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(tree->entries(), 1);
}

TEST_F(DiskTree, FindValueReplacesTheValueOfAPresentKey) {
  insertRange(0, 40);
  EXPECT_EQ(tree->findValue(key(33).c_str(), 7), 330);
  long v = 0;
  EXPECT_NE(tree->findKeyAndValue(key(33).c_str(), v), nullptr);
  EXPECT_EQ(v, 7);
  // Reopening shows that the replaced value reached the file and not just the cache.
  reopen();
  EXPECT_NE(tree->findKeyAndValue(key(33).c_str(), v), nullptr);
  EXPECT_EQ(v, 7);
  const std::string before = bytes();
  EXPECT_EQ(tree->findValue("absent", 9), -1);
  EXPECT_EQ(tree->findValue(key(1).c_str(), 0x100000000L), -1);  // does not fit 32 bits
  EXPECT_EQ(bytes(), before);
  // One below the smallest 32-bit value is refused; the smallest itself, on the next line, is
  // accepted.
  EXPECT_EQ(tree->insertKeyAndValue("big", -0x80000001L), nullptr);
  EXPECT_NE(tree->insertKeyAndValue("small", -0x80000000L), nullptr);
}

TEST_F(DiskTree, AplVisitsKeysInOrderAndEntriesCountsThem) {
  std::vector<int> order(600);
  for (int i = 0; i < 600; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) tree->insertKeyAndValue(xkey(i).c_str(), i);
  EXPECT_EQ(tree->entries(), 600);
  // Three is the only height possible for 600 keys: two levels hold at most 20 + 21 * 20 = 440,
  // and four levels need at least 2661.
  EXPECT_EQ(tree->height(), 3u);
  std::vector<std::pair<std::string, long>> seen;
  // The callback captures nothing; the result vector reaches it through the last argument as a
  // void pointer.
  tree->apl(tree->rootOffset,
            [](const char* k, long v, void* d) {
              static_cast<std::vector<std::pair<std::string, long>>*>(d)->push_back({k, v});
            },
            &seen);
  ASSERT_EQ(seen.size(), 600u);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(seen[i], (std::pair<std::string, long>{xkey(i), i}));
}

TEST_F(DiskTree, ClearGivesEveryNodeBack) {
  insertRange(0, 99);
  tree->clear();
  EXPECT_EQ(tree->entries(), 0);
  EXPECT_EQ(tree->height(), 0u);
  EXPECT_EQ(hex(bytes().substr(80, 4)), "ff ff ff ff");
  const auto heap = readHeapLayout(bytes());
  // With no nodes left, the anchor's 6 bytes and free space must make up the whole managed space.
  EXPECT_EQ(6 + heap.freeBytes(), heap.endOffset - 78);
  insertRange(0, 5);  // and the tree is usable again
  EXPECT_EQ(tree->entries(), 6);
}

TEST_F(DiskTree, TreeSurvivesReopening) {
  insertRange(0, 60);
  long v = 0;
  tree->removeKeyAndValue(key(30).c_str(), v);
  reopen();
  ASSERT_TRUE(tree->usable());
  std::map<std::string, long> expected;
  for (int i = 0; i <= 60; ++i)
    if (i != 30) expected[key(i)] = i * 10;
  checkTree(bytes(), expected);
  EXPECT_NE(tree->findKeyAndValue(key(59).c_str(), v), nullptr);
  EXPECT_EQ(v, 590);
}

TEST_F(DiskTree, ComparisonCanBeReplaced) {
  auto byLength = [](const char* a, const char* b, std::size_t n) -> int {
    const std::size_t la = strnlen(a, n), lb = strnlen(b, n);
    if (la != lb) return la < lb ? -1 : 1;
    return std::strncmp(a, b, n);
  };
  EXPECT_EQ(tree->setComparison(byLength), &zt::diskTreeKeyCompare);
  for (const char* k : {"ccc", "a", "bb", "dddd", "aa"}) tree->insertKeyAndValue(k, 0);
  std::string seen;
  tree->apl(tree->rootOffset, [](const char* k, long, void* d) { *static_cast<std::string*>(d) += std::string(k) + " "; },
            &seen);
  EXPECT_EQ(seen, "a aa bb ccc dddd ");
  tree->setComparison(nullptr);
  EXPECT_EQ(tree->setComparison(nullptr), &zt::diskTreeKeyCompare);
}

// The default comparison orders keys as the C library's bounded comparison does.
TEST(DiskTreeKeyCompare, AgreesWithStrncmp) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
  };
  const Case cases[] = {{"", "", 16},         {"a", "", 16},      {"", "a", 16},       {"abc", "abd", 16},
                        {"abc", "abd", 2},    {"abc", "ab", 16},  {"ab\0x", "ab\0y", 16}, {"\xe9t\xe9", "ete", 16},
                        {"a\x80", "a\x7f", 16}, {"same", "same", 0}, {"0123456789abcdef", "0123456789abcdeg", 16}};
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases)
    EXPECT_EQ(sign(zt::diskTreeKeyCompare(c.a, c.b, c.n)), sign(std::strncmp(c.a, c.b, c.n))) << c.a << " / " << c.b;
}

TEST_F(DiskTree, CacheCountReplacesTheCache) {
  insertRange(0, 50);
  // Returns the previous slot count, so the second call reports the 2 set by the first.
  EXPECT_EQ(tree->cacheCount(2), 8u);
  EXPECT_EQ(tree->cache->slots(), 2u);
  EXPECT_EQ(tree->cacheCount(2), 2u);
  insertRange(51, 80);
  long v = 0;
  EXPECT_NE(tree->findKeyAndValue(key(3).c_str(), v), nullptr);
  EXPECT_EQ(tree->entries(), 81);
}

// --- removal ---------------------------------------------------------------------------

TEST_F(DiskTree, RemovingAnAbsentKeyChangesNothing) {
  insertRange(0, 30);
  const std::string before = bytes();
  long v = 42;
  EXPECT_EQ(tree->removeKeyAndValue("nothere", v), nullptr);
  // A null key is treated like an absent one, and in both cases v keeps its 42.
  EXPECT_EQ(tree->removeKeyAndValue(nullptr, v), nullptr);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(bytes(), before);
}

TEST_F(DiskTree, RemovingTheOnlyKeyEmptiesTheTree) {
  tree->insertKeyAndValue("only", 5);
  // Read before the removal, since afterwards the anchor holds -1. The block starts 2 bytes
  // earlier, at its header.
  const std::int32_t at = root();
  long v = 0;
  EXPECT_STREQ(tree->removeKeyAndValue("only", v), "only");
  EXPECT_EQ(v, 5);
  EXPECT_EQ(tree->rootOffset, -1);
  EXPECT_EQ(root(), -1);
  EXPECT_EQ(tree->entries(), 0);
  EXPECT_EQ(tree->height(), 0u);
  EXPECT_EQ(file->endOffset, at - 2);  // the root's block was the last one
}

// 21 ascending keys make root [k10] over leaves k00..k09 and k11..k20.
TEST_F(DiskTree, LeafWithKeysToSpareChangesAlone) {
  insertRange(0, 21);  // the right leaf holds 11
  const std::string before = bytes();
  const NodeView r = node(root());
  long v = 0;
  EXPECT_NE(tree->removeKeyAndValue(key(15).c_str(), v), nullptr);
  EXPECT_EQ(v, 150);
  const std::string after = bytes();
  ASSERT_EQ(after.size(), before.size());
  // Every byte outside the right leaf's 486 must be unchanged: going from 11 keys to 10 needs no
  // help from the parent or the sibling.
  for (std::size_t i = 0; i < after.size(); ++i)
    if (static_cast<std::int32_t>(i) < r.children[1] || static_cast<std::int32_t>(i) >= r.children[1] + 486) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  std::vector<std::string> right = range(11, 21);
  // k15 is at index 4 of a leaf that starts with k11.
  right.erase(right.begin() + 4);
  EXPECT_EQ(keysOf(r.children[1]), right);
}

TEST_F(DiskTree, UnderfullLeafBorrowsThroughTheParent) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // inserted after k00..k20
    std::string removed;
    std::vector<std::string> root, left, right;
  };
  auto keys = [&](int from, int to, std::vector<std::string> more = {}) {
    std::vector<std::string> k = range(from, to);
    k.insert(k.end(), more.begin(), more.end());
    std::sort(k.begin(), k.end());
    return k;
  };
  // The extra key gives one leaf 11 keys, so it can lend. In the first case removing k15 leaves 9
  // on the right; k10 comes down from the root and k09 replaces it, so both leaves end with 10.
  const Case cases[] = {
      // the rightmost leaf takes the parent's key, the left sibling's largest goes up
      {"from the left", {"k05a"}, key(15), {key(9)}, keys(0, 8, {"k05a"}), [&] {
         auto k = keys(10, 20);
         k.erase(std::find(k.begin(), k.end(), key(15)));
         return k;
       }()},
      // the leftmost leaf appends the parent's key, the right sibling's smallest goes up
      {"from the right", {"k15a"}, key(3), {key(11)}, [&] {
         auto k = keys(0, 10);
         k.erase(std::find(k.begin(), k.end(), key(3)));
         return k;
       }(), keys(12, 20, {"k15a"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree->clear();
    insertRange(0, 20);
    for (const auto& k : c.extra) tree->insertKeyAndValue(k.c_str(), 1);
    long v = 0;
    ASSERT_NE(tree->removeKeyAndValue(c.removed.c_str(), v), nullptr);
    const NodeView r = node(root());
    EXPECT_EQ(r.keys, c.root);
    EXPECT_EQ(keysOf(r.children[0]), c.left);
    EXPECT_EQ(keysOf(r.children[1]), c.right);
    EXPECT_EQ(tree->height(), 2u);
  }
}

// 32 ascending keys make root [k10, k21] over three leaves of 10.
TEST_F(DiskTree, UnderfullLeafMergesWhenNoSiblingCanLend) {
  struct Case {
    int removed;
    std::string rootKey;
    int mergedChild;  // which child of the root holds the 20 merged keys
  };
  // Removing k03 leaves 9 keys; with the separator k10 and the sibling's 10 that makes exactly 20,
  // one full node. The separator leaves the root, so k21 remains there.
  const Case cases[] = {
      {3, key(21), 0},   // leftmost: merges with its right sibling
      {15, key(10), 1},  // middle: merges with its right sibling
      {25, key(10), 1},  // rightmost: merges with its left sibling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    tree->clear();
    insertRange(0, 31);
    const NodeView before = node(root());
    ASSERT_EQ(before.keys, (std::vector<std::string>{key(10), key(21)}));
    long v = 0;
    ASSERT_NE(tree->removeKeyAndValue(key(c.removed).c_str(), v), nullptr);
    const NodeView r = node(root());
    EXPECT_EQ(r.keys, std::vector<std::string>{c.rootKey});
    const NodeView merged = node(r.children[c.mergedChild]);
    EXPECT_EQ(merged.numKeys, 20u);
    // The merged node is the left one of the pair; the right one's block went back.
    EXPECT_EQ(r.children[c.mergedChild], before.children[c.mergedChild]);
    const std::int32_t gone = before.children[c.mergedChild + 1];
    const auto heap = readHeapLayout(bytes());
    // The freed block either shortened the space or lies in a free extent. Containment is tested,
    // not equality, because neighbouring extents may have been merged.
    bool freed = file->endOffset <= gone;
    for (const auto& e : heap.extents()) freed = freed || (e.offset <= gone - 2 && gone - 2 < e.offset + static_cast<int>(e.size));
    EXPECT_TRUE(freed);
    std::map<std::string, long> expected;
    for (int i = 0; i <= 31; ++i)
      if (i != c.removed) expected[key(i)] = i * 10;
    checkTree(bytes(), expected);
  }
}

TEST_F(DiskTree, RootOverTwoMinimalLeavesCollapsesIntoOneLeaf) {
  // One key from the left leaf, the root's own key, and one from the right leaf. Each time 20 keys
  // remain, which fit in a single leaf.
  for (int removed : {0, 10, 20}) {
    SCOPED_TRACE(removed);
    tree->clear();
    insertRange(0, 20);
    const std::int32_t oldRoot = root();
    const NodeView r = node(oldRoot);
    long v = 0;
    ASSERT_NE(tree->removeKeyAndValue(key(removed).c_str(), v), nullptr);
    EXPECT_EQ(v, removed * 10);
    EXPECT_EQ(tree->height(), 1u);
    EXPECT_EQ(root(), r.children[0]);  // the left leaf is the new root
    EXPECT_EQ(tree->rootNode.children[0], -1);
    std::vector<std::string> rest = range(0, 20);
    // The range starts at k00, so a key's number is also its index.
    rest.erase(rest.begin() + removed);
    EXPECT_EQ(keysOf(root()), rest);
    std::map<std::string, long> expected;
    for (int i = 0; i <= 20; ++i)
      if (i != removed) expected[key(i)] = i * 10;
    checkTree(bytes(), expected);  // the old root and the right leaf are free space now
  }
}

TEST_F(DiskTree, KeyInAnInternalNodeIsReplacedByItsSuccessor) {
  insertRange(0, 31);            // root [k10, k21]
  // With 11 keys the right leaf can give up k22 and keep 10, so no borrow or merge disturbs the
  // shape being checked.
  tree->insertKeyAndValue("k22a", 1);  // the right leaf can spare one
  long v = 0;
  ASSERT_NE(tree->removeKeyAndValue(key(21).c_str(), v), nullptr);
  EXPECT_EQ(v, 210);
  const NodeView r = node(root());
  EXPECT_EQ(r.keys, (std::vector<std::string>{key(10), key(22)}));
  // The successor brings its value along: 220, not the removed key's 210.
  EXPECT_EQ(r.values[1], 220);
  EXPECT_EQ(keysOf(r.children[2]).front(), "k22a");
  for (int i = 0; i <= 31; ++i) {
    if (i == 21) continue;
    ASSERT_NE(tree->findKeyAndValue(key(i).c_str(), v), nullptr) << i;
    EXPECT_EQ(v, i * 10);
  }
}

TEST_F(DiskTree, RandomInsertionsAndRemovalsMatchAMap) {
  std::mt19937 rng(1234);
  std::map<std::string, long> model;
  tree->cacheCount(3);  // a small cache, so that blocks are evicted all the time
  // Keys are "r" plus one to six letters from a to e: short enough never to be cut, and few enough
  // that repeats occur.
  auto randomKey = [&] {
    std::string k = "r";
    const int len = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < len; ++i) k += static_cast<char>('a' + rng() % 5);
    return k;
  };
  // Needs a model with at least one entry, since it takes a remainder by its size; the caller
  // tests for that first.
  auto someKey = [&] {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    return it->first;
  };
  for (int op = 0; op < 20000; ++op) {
    // Insertions make up 70% of operations below 1500 entries and 40% from there on, so the tree
    // gets both growing and shrinking phases.
    const bool inserting = rng() % 100 < (model.size() < 1500 ? 70 : 40);
    // One insertion in ten aims at a key already present, and eight removals in ten do, so
    // refusals and successes both occur on either side.
    const std::string k = !model.empty() && rng() % 10 < (inserting ? 1 : 8) ? someKey() : randomKey();
    const bool present = model.count(k) != 0;
    if (inserting) {
      const long value = static_cast<long>(rng() % 100000) - 50000;
      const char* got = tree->insertKeyAndValue(k.c_str(), value);
      ASSERT_EQ(got != nullptr, !present) << k;
      if (!present) model[k] = value;
    } else {
      // 99 is a marker: a removal that finds nothing must leave it untouched.
      long v = 99;
      const char* got = tree->removeKeyAndValue(k.c_str(), v);
      ASSERT_EQ(got != nullptr, present) << k;
      if (present) {
        ASSERT_EQ(v, model[k]);
        model.erase(k);
      } else {
        ASSERT_EQ(v, 99);
      }
    }
    if (op % 2500 == 2499) {
      ASSERT_NO_FATAL_FAILURE(checkTree(bytes(), model));
      ASSERT_EQ(tree->entries(), static_cast<long>(model.size()));
      reopen();
      // reopen() builds the tree with 8 cache slots again, so the small cache has to be set anew.
      tree->cacheCount(3);
    }
  }
  // The last operation, 19999, also triggers a reopen, so these lookups start on a newly opened
  // tree.
  for (const auto& [k, v] : model) {
    long got = 0;
    ASSERT_NE(tree->findKeyAndValue(k.c_str(), got), nullptr);
    ASSERT_EQ(got, v);
  }
  // Remove everything in random order: nothing is left but the anchor and free space.
  std::vector<std::string> keys;
  // The keys are copied out because the loop below erases from the model as it goes.
  for (const auto& kv : model) keys.push_back(kv.first);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (const auto& k : keys) {
    long v = 0;
    ASSERT_NE(tree->removeKeyAndValue(k.c_str(), v), nullptr) << k;
    model.erase(k);
  }
  EXPECT_EQ(tree->rootOffset, -1);
  // The model is empty by now, so this checks that all but the anchor has become free space.
  checkTree(bytes(), model);
}

// --- files from elsewhere --------------------------------------------------------------

TEST_F(DiskTree, CorruptTreesAreReportedAndNothingBreaks) {
  insertRange(0, 31);  // root [k10, k21] over three leaves
  const std::string sound = bytes();
  const std::int32_t rootAt = root();
  const NodeView r = nodeAt(sound, rootAt);
  // Returns a copy of the intact file with v written at `at` in `width` bytes, low byte first.
  auto with = [&](std::int32_t at, std::uint32_t v, int width) {
    std::string b = sound;
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* name;
    std::string file;
  };
  // Each case damages the tree's own bytes: the anchor at 80, a key count at +0, a child slot at
  // +2 + 4 * i, or the last byte of a key slot at +166 + 15. The final case fills all 11 child
  // slots in use, so that a leaf passes for an internal node leading back to the root.
  const Case cases[] = {
      {"root outside the space", with(80, 0x00100000, 4)},
      {"root in the header", with(80, 20, 4)},
      {"twenty-one keys", with(r.children[1], 21, 2)},
      {"key without its NUL", with(r.children[0] + 166 + 15, 'x', 1)},
      {"child outside the space", with(rootAt + 2 + 4, 0x7fff0000, 4)},
      {"leaf with a child", with(r.children[2] + 2 + 8, static_cast<std::uint32_t>(r.children[0]), 4)},
      {"child is its own parent", with(rootAt + 2, static_cast<std::uint32_t>(rootAt), 4)},
      {"leaf points back to the root",
       [&] {
         std::string b = sound;
         for (int i = 0; i <= 10; ++i)
           for (int k = 0; k < 4; ++k) b[r.children[0] + 2 + 4 * i + k] = static_cast<char>(rootAt >> (8 * k));
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.reset();
    file.reset();
    writeFileBytes(path, c.file);
    zt::test::ErrorCapture errors;
    file = std::make_unique<ZtFileManager>(path.c_str());
    // The free list is untouched by the damage, so the manager must accept the file and leave the
    // tree to find the fault.
    ASSERT_TRUE(file->usable());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 4);
    long v = 0;
    // Results are not compared from here to clear(); the point is that each call returns in spite
    // of the damage and that a read error is reported along the way.
    for (int i = 0; i <= 31; ++i) tree->findKeyAndValue(key(i).c_str(), v);
    (void)tree->entries();
    (void)tree->height();
    for (int i = 0; i <= 31; i += 3) tree->removeKeyAndValue(key(i).c_str(), v);
    for (int i = 40; i < 60; ++i) tree->insertKeyAndValue(key(i).c_str(), i);
    tree->clear();
    EXPECT_TRUE(errors.has(MAIN_READERR));
    for (const auto& e : errors.errors())
      if (e.code == MAIN_READERR) {
        EXPECT_TRUE(e.classID == ZT_ID_BTREE_ON_DISK || e.classID == ZT_ID_FILE_MANAGER);
      }
  }
}

TEST_F(DiskTree, LookupsInACorruptTreeAnswerNotFoundAndWriteNothing) {
  insertRange(0, 31);
  const std::int32_t rootAt = root();
  std::string b = bytes();
  // Two bytes are enough: the anchor and four nodes end at 84 + 4 * 488 = 2036, so the upper half
  // of each node offset is zero.
  b[rootAt + 2] = static_cast<char>(rootAt);  // child 0 of the root is the root
  b[rootAt + 3] = static_cast<char>(rootAt >> 8);
  tree.reset();
  file.reset();
  writeFileBytes(path, b);
  zt::test::ErrorCapture errors;
  file = std::make_unique<ZtFileManager>(path.c_str());
  tree = std::make_unique<ZtBTreeOnDisk>(*file, 4);
  long v = 3;
  // k00 sorts before k10, so the search has to go through the damaged child 0. So does "a" below.
  EXPECT_EQ(tree->findKeyAndValue(key(0).c_str(), v), nullptr);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(tree->findValue(key(0).c_str(), 5), -1);
  EXPECT_EQ(tree->insertKeyAndValue("a", 1), nullptr);
  // One report for each of the three calls, not one per level visited.
  EXPECT_EQ(errors.count(), 3u);
  EXPECT_EQ(errors.last().code, MAIN_READERR);
  EXPECT_EQ(errors.last().classID, ZT_ID_BTREE_ON_DISK);
  // Both objects are closed before the comparison, so anything written while closing would show up
  // too.
  tree.reset();
  file.reset();
  EXPECT_EQ(readFileBytes(path), b);
}

// A child shared by two parents: a walk reports it when it gets there a second time, and
// clear() frees nothing rather than giving the shared block back twice.
TEST_F(DiskTree, NodeReachedTwiceIsReportedAndNeverFreedTwice) {
  insertRange(0, 31);  // root [k10, k21] over three leaves
  const std::int32_t rootAt = root();
  std::string b = bytes();
  const NodeView r = nodeAt(b, rootAt);
  for (int k = 0; k < 4; ++k) b[rootAt + 2 + 4 * 2 + k] = static_cast<char>(r.children[1] >> (8 * k));
  tree.reset();
  file.reset();
  writeFileBytes(path, b);
  zt::test::ErrorCapture errors;
  file = std::make_unique<ZtFileManager>(path.c_str());
  tree = std::make_unique<ZtBTreeOnDisk>(*file, 4);
  std::vector<std::string> walked;
  tree->apl(tree->rootOffset, [](const char* k, long, void* d) { static_cast<std::vector<std::string>*>(d)->push_back(k); },
            &walked);
  EXPECT_EQ(walked.size(), 22u);  // the first leaf, k10, the shared leaf, k21; then the report
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_READERR);
  (void)tree->entries();
  EXPECT_EQ(errors.count(), 2u);
  tree->clear();
  EXPECT_EQ(errors.count(), 3u);
  tree.reset();
  file.reset();
  EXPECT_EQ(readFileBytes(path), b);  // nothing freed, the anchor kept
}

// The first allocation of a new tree's file records the anchor; when that cannot be
// written out the tree is unusable and says so, instead of answering success for keys that
// no reopening finds. Each write of the tree's set-up fails in turn.
TEST_F(DiskTree, TreeWhoseAnchorCannotBeWrittenIsUnusable) {
  tree.reset();
  file.reset();
  unsigned long n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    std::remove(path.c_str());
    zt::test::ErrorCapture errors;
    file = std::make_unique<ZtFileManager>(path.c_str());
    ASSERT_TRUE(file->usable());
    zt::test::WriteFaults::failCall(n);
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 4);
    const bool hit = zt::test::WriteFaults::hit();
    zt::test::WriteFaults::off();
    if (!hit) {
      EXPECT_TRUE(tree->usable());
      EXPECT_EQ(errors.count(), 0u);
      break;
    }
    EXPECT_FALSE(tree->usable());
    EXPECT_TRUE(errors.has(MAIN_WRITEERR));
    EXPECT_EQ(tree->insertKeyAndValue("a", 1), nullptr);
    tree.reset();
    file.reset();
    // Reopened, the file either holds a working tree or is refused with a report: never a
    // tree that answers for keys it did not store.
    errors.clear();
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 4);
    if (tree->usable()) {
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_NE(tree->insertKeyAndValue("a", 1), nullptr);
      tree.reset();
      file.reset();
      file = std::make_unique<ZtFileManager>(path.c_str());
      tree = std::make_unique<ZtBTreeOnDisk>(*file, 4);
      long v = 0;
      EXPECT_NE(tree->findKeyAndValue("a", v), nullptr);
    } else {
      EXPECT_TRUE(errors.has(MAIN_READERR));
    }
    tree.reset();
    file.reset();
  }
  EXPECT_GT(n, 1u);
}

// Each write of an insertion that splits two levels and grows the root fails in turn.
// Until the topmost changed node is written the tree must stay exactly as it was, with the
// blocks taken given back; a failure after that may leave a key twice but loses none.
TEST_F(DiskTree, FailedWriteDuringASplitLosesNoKey) {
  std::map<std::string, long> keys;
  // Ascending keys until the root, its last child and that child's last leaf are full, so
  // that the next key splits the leaf, its parent and the root.
  int next = 0;
  for (; next < 5000; ++next) {
    ASSERT_NE(tree->insertKeyAndValue(key(next + 10000).c_str(), next), nullptr);
    keys[key(next + 10000)] = next;
    // The rightmost path, read field by field: each node full?
    bool full = tree->height() == 3;
    for (ZtOffset at = tree->rootOffset; full && at != -1;) {
      unsigned short count = 0;
      long last = -1;
      full = file->SeekTo(at) && file->Read(count) && count == 20 && file->SeekTo(at + 2 + 4 * 20) &&
             file->Read(last);
      at = static_cast<ZtOffset>(last);
    }
    if (full) break;
  }
  ASSERT_LT(next, 5000);
  ++next;
  const std::string before = bytes();
  const std::string newKey = key(next + 10000);
  unsigned long n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    tree.reset();
    file.reset();
    writeFileBytes(path, before);
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 8);
    const long endBefore = file->endOffset;
    zt::test::ErrorCapture errors;
    zt::test::WriteFaults::failCall(n);
    const char* r = tree->insertKeyAndValue(newKey.c_str(), 7);
    const bool hit = zt::test::WriteFaults::hit();
    zt::test::WriteFaults::off();
    if (!hit) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(errors.count(), 0u);
      break;
    }
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(errors.has(MAIN_WRITEERR));
    const bool treeUnchanged = tree->rootOffset == static_cast<ZtOffset>(heapU(before, 80, 4)) &&
                               file->endOffset == endBefore;
    reopen();
    long v = 0;
    for (const auto& [k, want] : keys) {
      ASSERT_NE(tree->findKeyAndValue(k.c_str(), v), nullptr) << k;
      ASSERT_EQ(v, want) << k;
    }
    if (treeUnchanged) {
      EXPECT_EQ(tree->entries(), static_cast<long>(keys.size()));
      EXPECT_EQ(tree->findKeyAndValue(newKey.c_str(), v), nullptr);
    }
  }
  EXPECT_GT(n, 8u);  // allocations, the new halves, the new root, the anchor, the shrunk nodes
}

// A group keeps changed nodes in a small cache, so some go out when their slots are taken
// and the rest at commit. Each write of the group (nodes, the file manager's own, the
// journal's) fails in turn: the group then answers failure at some point, and the file is
// exactly as it was at begin(), in the same process and after reopening.
// The same when the group is closed on the manager's file (ZtFile::commit) instead of the
// tree: the nodes still kept back are written inside the file's change, and a failure among
// them rolls that change back.
TEST_F(DiskTree, GroupWithAFailedWriteAnywhereIsRolledBackAsOne) {
  for (int i = 0; i < 120; ++i) ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
  tree.reset();
  file.reset();
  const std::string before = readFileBytes(path);
  for (const bool onFile : {false, true}) {
  SCOPED_TRACE(onFile ? "closed on the file" : "closed on the tree");
  auto runGroup = [&] {
    bool ok = tree->begin() == 1;
    for (int i = 120; i < 180; ++i) ok = tree->insertKeyAndValue(key(i).c_str(), i) != nullptr && ok;
    long v = 0;
    for (int i = 0; i < 90; i += 2) ok = tree->removeKeyAndValue(key(i).c_str(), v) != nullptr && ok;
    for (int i = 1; i < 60; i += 4) ok = tree->findValue(key(i).c_str(), 1000 + i) == i && ok;
    return (onFile ? file->commit() : tree->commit()) == 1 && ok;
  };
  unsigned long n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    tree.reset();
    file.reset();
    writeFileBytes(path, before);
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 3);
    zt::test::ErrorCapture errors;
    zt::test::WriteFaults::failCall(n);
    const bool ok = runGroup();
    const bool hit = zt::test::WriteFaults::hit();
    zt::test::WriteFaults::off();
    if (!hit) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(errors.count(), 0u);
      break;
    }
    EXPECT_FALSE(ok);
    // The file reports nothing itself: a failure of its own write-out shows only in commit().
    if (!onFile) {
      EXPECT_TRUE(errors.has(MAIN_WRITEERR));
    }
    long v = 0;
    EXPECT_NE(tree->findKeyAndValue(key(0).c_str(), v), nullptr);  // read again from the file
    EXPECT_EQ(v, 0);
    tree.reset();
    file.reset();
    ASSERT_EQ(readFileBytes(path), before);
  }
  // Committed, the file holds the whole group.
  tree.reset();
  file.reset();
  file = std::make_unique<ZtFileManager>(path.c_str());
  tree = std::make_unique<ZtBTreeOnDisk>(*file, 3);
  long v = 0;
  EXPECT_EQ(tree->entries(), 120 + 60 - 45);
  EXPECT_EQ(tree->findKeyAndValue(key(0).c_str(), v), nullptr);
  EXPECT_NE(tree->findKeyAndValue(key(5).c_str(), v), nullptr);
  EXPECT_EQ(v, 1005);
  EXPECT_NE(tree->findKeyAndValue(key(179).c_str(), v), nullptr);
  EXPECT_EQ(v, 179);
  EXPECT_GT(n, 20u);
  }
}

// Inside a group the nodes changed are kept in the cache: they are in the file once the
// group commits, and a tree destroyed or given another cache size inside the group writes
// them out first, so the file's own commit() keeps them too.
TEST_F(DiskTree, NodesKeptBackByAGroupReachTheFile) {
  zt::test::ErrorCapture errors;
  const std::string empty = bytes();
  ASSERT_EQ(tree->begin(), 1);
  for (int i = 0; i < 300; ++i) ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
  EXPECT_EQ(tree->entries(), 300);  // a walk inside the group sees every node
  tree->cacheCount(2);
  for (int i = 300; i < 400; ++i) ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
  tree.reset();  // inside the group
  ASSERT_EQ(file->commit(), 1);
  file.reset();
  file = std::make_unique<ZtFileManager>(path.c_str());
  tree = std::make_unique<ZtBTreeOnDisk>(*file, 8);
  EXPECT_EQ(tree->entries(), 400);
  long v = 0;
  EXPECT_NE(tree->findKeyAndValue(key(377).c_str(), v), nullptr);
  EXPECT_EQ(v, 377);
  // A group rolled back leaves nothing of itself, whatever it had kept back.
  ASSERT_EQ(tree->begin(), 1);
  for (int i = 0; i < 400; i += 3) ASSERT_NE(tree->removeKeyAndValue(key(i).c_str(), v), nullptr);
  tree.reset();  // inside the group: its nodes go out, and the file's rollback undoes them
  ASSERT_EQ(file->rollback(), 1);
  file.reset();
  file = std::make_unique<ZtFileManager>(path.c_str());
  tree = std::make_unique<ZtBTreeOnDisk>(*file, 8);
  EXPECT_EQ(tree->entries(), 400);
  ASSERT_EQ(tree->begin(), 1);
  for (int i = 0; i < 400; i += 3) ASSERT_NE(tree->removeKeyAndValue(key(i).c_str(), v), nullptr);
  EXPECT_EQ(tree->rollback(), 1);
  EXPECT_EQ(tree->entries(), 400);
  EXPECT_NE(tree->findKeyAndValue(key(0).c_str(), v), nullptr);
  EXPECT_NE(bytes(), empty);
  EXPECT_EQ(errors.count(), 0u);  // the rollback shrank the space back: the root is read against it
}

// A group opened on the tree and closed on the manager's file ends as the tree's own
// commit() or rollback() would end it: committed, the nodes the group kept back are in the
// file and the tree goes on from them; rolled back, nothing of the group is left and the
// tree reads the file again. Caches of one and of many nodes, so that some nodes go out
// while the group runs and others only when the file commits.
TEST_F(DiskTree, GroupClosedOnTheFileEndsAsTheTreesOwnClose) {
  for (const unsigned slots : {1u, 8u, 64u}) {
    SCOPED_TRACE(slots);
    zt::test::ErrorCapture errors;
    tree.reset();
    file.reset();
    std::remove(path.c_str());
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, slots);
    std::map<std::string, long> model;
    ASSERT_EQ(tree->begin(), 1);
    for (int i = 0; i < 200; ++i) {
      ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
      model[key(i)] = i;
    }
    ASSERT_EQ(file->commit(), 1);
    ASSERT_NO_FATAL_FAILURE(checkTree(bytes(), model));
    // The tree goes on from what the file holds, inside a group and outside one.
    for (int i = 200; i < 260; ++i) {
      ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
      model[key(i)] = i;
    }
    ASSERT_EQ(tree->begin(), 1);
    long v = 0;
    for (int i = 0; i < 260; i += 2) {
      ASSERT_NE(tree->removeKeyAndValue(key(i).c_str(), v), nullptr);
      model.erase(key(i));
    }
    ASSERT_EQ(file->commit(), 1);
    ASSERT_NO_FATAL_FAILURE(checkTree(bytes(), model));
    // Rolled back on the file: the group leaves nothing, in the file or in the tree.
    const std::string before = bytes();
    ASSERT_EQ(tree->begin(), 1);
    for (int i = 1; i < 260; i += 4) ASSERT_NE(tree->removeKeyAndValue(key(i).c_str(), v), nullptr);
    for (int i = 300; i < 340; ++i) ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
    ASSERT_EQ(file->rollback(), 1);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(tree->entries(), static_cast<long>(model.size()));
    ASSERT_NE(tree->findKeyAndValue(key(1).c_str(), v), nullptr);
    EXPECT_EQ(v, 1);
    for (int i = 400; i < 430; ++i) {
      ASSERT_NE(tree->insertKeyAndValue(key(i).c_str(), i), nullptr);
      model[key(i)] = i;
    }
    ASSERT_NO_FATAL_FAILURE(checkTree(bytes(), model));
    reopen();
    EXPECT_EQ(tree->entries(), static_cast<long>(model.size()));
    EXPECT_EQ(errors.count(), 0u);
  }
}

// A group that grew the tree by a level and failed as it committed leaves a root and an end of
// space in memory that the rolled-back file lacks: the next lookup reads both again instead of
// looking in blocks past the file's end (which answered "absent" and reported a read error).
TEST_F(DiskTree, LookupAfterAFailedGroupReadsTheFileAgain) {
  for (const bool onFile : {false, true}) {
    SCOPED_TRACE(onFile ? "closed on the file" : "closed on the tree");
    tree.reset();
    file.reset();
    std::remove(path.c_str());
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, 64);
    insertRange(0, 14);
    const std::string before = bytes();
    ASSERT_EQ(tree->begin(), 1);
    insertRange(15, 200);
    ASSERT_EQ(tree->height(), 2u);
    zt::test::ErrorCapture errors;
    zt::test::WriteFaults::failCall(1);  // the first node the group kept back
    EXPECT_EQ(onFile ? file->commit() : tree->commit(), 0);
    ASSERT_TRUE(zt::test::WriteFaults::hit());
    zt::test::WriteFaults::off();
    const std::size_t reported = errors.count();
    long v = 0;
    ASSERT_NE(tree->findKeyAndValue(key(7).c_str(), v), nullptr);
    EXPECT_EQ(v, 70);
    EXPECT_EQ(tree->findKeyAndValue(key(100).c_str(), v), nullptr);
    EXPECT_EQ(tree->height(), 1u);
    EXPECT_EQ(tree->entries(), 15);
    EXPECT_EQ(errors.count(), reported);
    tree.reset();
    file.reset();
    EXPECT_EQ(readFileBytes(path), before);
  }
}

TEST_F(DiskTree, UnusableFileManagerMakesAnUnusableTree) {
  tree.reset();
  file.reset();
  // Twenty bytes are too few for the 78 that precede the managed space.
  writeFileBytes(path, std::string(20, 'x'));
  zt::test::ErrorCapture errors;
  ZtFileManager bad(path.c_str());
  ZtBTreeOnDisk t(bad, 4);
  EXPECT_FALSE(t.usable());
  long v = 0;
  EXPECT_EQ(t.insertKeyAndValue("a", 1), nullptr);
  EXPECT_EQ(t.findKeyAndValue("a", v), nullptr);
  EXPECT_EQ(t.removeKeyAndValue("a", v), nullptr);
  EXPECT_EQ(t.entries(), 0);
  t.clear();
  // Even clear() on the unusable tree must leave the foreign file's bytes as they were.
  EXPECT_EQ(readFileBytes(path), std::string(20, 'x'));
}

}  // namespace
