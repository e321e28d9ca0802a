// The disk B-tree against a reference model: a plain, step-by-step rendering of the tree's
// algorithms over an in-memory "file" of nodes. The library and the model receive the same
// seeded random operations (insert, remove, both lookups, traversal, clear, reopening, a new
// cache) and their answers are compared; so is the stored tree, after every operation while
// it is small and every second or fourth one while it is large: the file is walked from the
// root offset in its anchor block and every node's 486 bytes (key count, all 21 children, all
// 20 values, all 20 key fields, stale entries past the key count included) must equal the
// model's node at the same place in the tree, and every other byte of the managed space must
// be the anchor or free space.
//
// The model knows nothing of block offsets: its blocks are numbered in the order they are
// allocated, and the walk learns which file offset each number stands for. A child entry
// past the key count may still name a block freed since; it is compared through the offset
// that block had when it was seen.
//
// As the library does, the model takes every key as its first 15 characters, and builds a
// node made by a split in a fresh buffer (NUL keys, zero values past its keys). Errors,
// null keys, values outside 32 bits and other comparisons are left to the tree's own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stream/heap_layout.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/stream/disk_btree.h"

using zt::test::heapU;
using zt::test::readHeapLayout;

namespace model {

constexpr int kMax = 20;  // keys in a full node
constexpr int kMin = 10;  // keys in a minimal node other than the root

struct Node {
  std::uint16_t numKeys = 0;
  int children[kMax + 1];  // block numbers, -1 = none
  std::int32_t values[kMax] = {};
  char keys[kMax][16] = {};

  Node() { initialize(); }
  void initialize() {
    numKeys = 0;
    for (int& c : children) c = -1;
  }
  bool leaf() const { return children[0] == -1; }

  // The first key not less than `key`; the node's key is compared first.
  int binarySearch(const char* key) const {
    if (numKeys == 0) return 0;
    if (std::strncmp(keys[0], key, 16) >= 0) return 0;
    if (std::strncmp(keys[numKeys - 1], key, 16) < 0) return numKeys;
    int lo = 0, hi = numKeys - 1;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (std::strncmp(keys[mid], key, 16) < 0)
        lo = mid;
      else
        hi = mid;
    }
    return hi;
  }
  bool present(const char* key, int i) const { return i < numKeys && std::strncmp(key, keys[i], 16) == 0; }

  void insert(const char* key, std::int32_t value, int pos, int child) {
    for (int k = numKeys; k > pos; --k) {
      std::memcpy(keys[k], keys[k - 1], 16);
      values[k] = values[k - 1];
    }
    for (int k = numKeys + 1; k > pos + 1; --k) children[k] = children[k - 1];
    std::strncpy(keys[pos], key, 16);
    values[pos] = value;
    children[pos + 1] = child;
    ++numKeys;
  }
};

// A key as every operation takes it: its first 15 characters, NUL bytes after them.
struct Key {
  char bytes[16] = {};
  explicit Key(const std::string& k) { std::strncpy(bytes, k.c_str(), 15); }
};

struct Tree {
  std::map<int, Node> file;  // the node blocks now allocated
  int blocksAllocated = 0;
  int rootOffset = -1;
  Node rootNode, workNode;
  int workOffset = -1;
  char carryKey[16] = {};
  std::int32_t carryValue = 0;
  int carryChild = -1;

  int allocate() { return blocksAllocated++; }
  void deallocate(int at) { file.erase(at); }
  void read(int at, Node& n) const { n = file.at(at); }
  void write(int at, const Node& n) { file[at] = n; }

  // A new tree object over the same file: the root is read into a fresh buffer.
  void reopen() {
    rootNode = Node();
    workNode = Node();
    workOffset = -1;
    if (rootOffset != -1) read(rootOffset, rootNode);
  }

  // --- search and insertion

  const Node* find(const char* key, int& i) {
    for (int at = rootOffset; at != -1; at = workNode.children[i]) {
      workOffset = at;
      read(at, workNode);
      i = workNode.binarySearch(key);
      if (workNode.present(key, i)) return &workNode;
    }
    return nullptr;
  }

  bool findKeyAndValue(const char* key, long& value, std::string& stored) {
    int i = 0;
    if (const Node* n = find(key, i)) {
      value = n->values[i];
      stored = n->keys[i];
      return true;
    }
    value = -1;
    return false;
  }

  long findValue(const char* key, long newValue) {
    int i = 0;
    if (find(key, i) == nullptr) return -1;
    const long old = workNode.values[i];
    workNode.values[i] = static_cast<std::int32_t>(newValue);
    write(workOffset, workNode);
    return old;
  }

  int ins(const char* key, std::int32_t value, int at) {
    if (at == -1) {
      std::memset(carryKey, 0, 16);
      std::strncpy(carryKey, key, 15);
      carryValue = value;
      carryChild = -1;
      return 0;
    }
    workOffset = at;
    read(at, workNode);
    const int i = workNode.binarySearch(key);
    if (workNode.present(key, i)) return 2;
    const int child = workNode.children[i];
    const int r = ins(key, value, child);
    if (r != 0) return r;
    if (child != -1) {
      workOffset = at;
      read(at, workNode);
    }
    if (workNode.numKeys == kMax) {
      splitNode(i);
      return 0;
    }
    workNode.insert(carryKey, carryValue, i, carryChild);
    write(at, workNode);
    return 1;
  }

  void splitNode(int i) {
    Node& n = workNode;
    Node r;
    if (i < kMin) {
      for (int k = 0; k < 10; ++k) {
        std::memcpy(r.keys[k], n.keys[10 + k], 16);
        r.values[k] = n.values[10 + k];
      }
      for (int k = 0; k <= 10; ++k) r.children[k] = n.children[10 + k];
      r.numKeys = 10;
      n.numKeys = 10;
      n.insert(carryKey, carryValue, i, carryChild);
      std::memcpy(carryKey, n.keys[10], 16);
      carryValue = n.values[10];
      n.numKeys = 10;
    } else if (i == kMin) {
      for (int k = 0; k < 10; ++k) {
        std::memcpy(r.keys[k], n.keys[10 + k], 16);
        r.values[k] = n.values[10 + k];
      }
      for (int k = 1; k <= 10; ++k) r.children[k] = n.children[10 + k];
      r.children[0] = carryChild;
      r.numKeys = 10;
      n.numKeys = 10;
    } else {
      char asideKey[16];
      std::memcpy(asideKey, carryKey, 16);
      const std::int32_t asideValue = carryValue;
      const int asideChild = carryChild;
      std::memcpy(carryKey, n.keys[10], 16);
      carryValue = n.values[10];
      for (int k = 0; k < 9; ++k) {
        std::memcpy(r.keys[k], n.keys[11 + k], 16);
        r.values[k] = n.values[11 + k];
      }
      for (int k = 0; k <= 9; ++k) r.children[k] = n.children[11 + k];
      r.numKeys = 9;
      n.numKeys = 10;
      r.insert(asideKey, asideValue, i - 11, asideChild);
    }
    const int at = allocate();
    carryChild = at;
    write(at, r);
    write(workOffset, n);
  }

  bool insertKeyAndValue(const char* key, long value) {
    const int r = ins(key, static_cast<std::int32_t>(value), rootOffset);
    if (r == 0) {
      std::memcpy(rootNode.keys[0], carryKey, 16);
      rootNode.values[0] = carryValue;
      rootNode.children[0] = rootOffset;
      rootNode.children[1] = carryChild;
      rootNode.numKeys = 1;
      rootOffset = allocate();
      write(rootOffset, rootNode);
    }
    return r != 2;
  }

  // --- traversal and clearing

  void apl(int at, std::vector<std::pair<std::string, long>>& out) const {
    if (at == -1) return;
    const Node& n = file.at(at);
    for (int i = 0; i < n.numKeys; ++i) {
      apl(n.children[i], out);
      out.push_back({n.keys[i], n.values[i]});
    }
    apl(n.children[n.numKeys], out);
  }

  unsigned height() const {
    unsigned levels = 0;
    for (int at = rootOffset; at != -1; at = file.at(at).children[0]) ++levels;
    return levels;
  }

  void del(int at) {
    if (at == -1) return;
    const Node n = file.at(at);
    if (!n.leaf())
      for (int i = 0; i <= n.numKeys; ++i) del(n.children[i]);
    deallocate(at);
  }

  void clear() {
    if (rootOffset == -1) return;
    del(rootOffset);
    rootOffset = -1;
    rootNode.initialize();
  }

  // --- removal

  bool enough(int at, const Node& n) const { return n.numKeys >= (at == rootOffset ? 1 : kMin); }

  int rem(const char* key, int at, long& value) {
    if (at == -1) return 2;
    workOffset = at;
    read(at, workNode);
    int i = workNode.binarySearch(key);
    int child;
    if (!workNode.present(key, i)) {
      if (workNode.children[i] == -1) return 2;
      child = workNode.children[i];
    } else if (workNode.leaf()) {
      value = workNode.values[i];
      for (int k = i; k + 1 < workNode.numKeys; ++k) {
        std::memcpy(workNode.keys[k], workNode.keys[k + 1], 16);
        workNode.values[k] = workNode.values[k + 1];
      }
      for (int k = i + 1; k <= workNode.numKeys; ++k) workNode.children[k - 1] = workNode.children[k];
      --workNode.numKeys;
      write(at, workNode);
      return enough(at, workNode) ? 1 : 0;
    } else {
      swapWithSuccessor(i);
      i = i + 1;
      child = workNode.children[i];
    }
    const int r = rem(key, child, value);
    if (r != 0) return r;
    workOffset = at;
    read(at, workNode);
    return restoreNode(i);
  }

  void swapWithSuccessor(int i) {
    const int x = workOffset;
    std::memcpy(carryKey, workNode.keys[i], 16);
    carryValue = workNode.values[i];
    int at = workNode.children[i + 1];
    for (;;) {
      workOffset = at;
      read(at, workNode);
      if (workNode.leaf()) break;
      at = workNode.children[0];
    }
    char successorKey[16];
    std::memcpy(successorKey, workNode.keys[0], 16);
    const std::int32_t successorValue = workNode.values[0];
    std::memcpy(workNode.keys[0], carryKey, 16);
    workNode.values[0] = carryValue;
    write(workOffset, workNode);
    workOffset = x;
    read(x, workNode);
    std::memcpy(workNode.keys[i], successorKey, 16);
    workNode.values[i] = successorValue;
    write(x, workNode);
  }

  int restoreNode(int i) {
    const int p = workOffset;
    const Node parent = workNode;
    auto readChild = [&](int c) {
      workOffset = parent.children[c];
      read(workOffset, workNode);
    };
    if (i == 0) {
      readChild(1);
      if (workNode.numKeys > kMin) {
        moveItLeft(0, p);
        return 1;
      }
      combineNodes(0, p);
    } else if (i == parent.numKeys) {
      readChild(i - 1);
      if (workNode.numKeys > kMin) {
        moveItRight(i, p);
        return 1;
      }
      readChild(i);
      combineNodes(i - 1, p);
    } else {
      readChild(i - 1);
      if (workNode.numKeys > kMin) {
        moveItRight(i, p);
        return 1;
      }
      readChild(i + 1);
      if (workNode.numKeys > kMin) {
        moveItLeft(i, p);
        return 1;
      }
      combineNodes(i, p);
    }
    return enough(p, workNode) ? 1 : 0;
  }

  void moveItRight(int i, int parent) {
    Node& l = workNode;
    std::memcpy(carryKey, l.keys[l.numKeys - 1], 16);
    carryValue = l.values[l.numKeys - 1];
    carryChild = l.children[l.numKeys];
    --l.numKeys;
    write(workOffset, l);

    Node p;
    read(parent, p);
    char asideKey[16];
    std::memcpy(asideKey, p.keys[i - 1], 16);
    const std::int32_t asideValue = p.values[i - 1];
    std::memcpy(p.keys[i - 1], carryKey, 16);
    p.values[i - 1] = carryValue;
    write(parent, p);

    Node n;
    read(p.children[i], n);
    for (int k = n.numKeys; k > 0; --k) {
      std::memcpy(n.keys[k], n.keys[k - 1], 16);
      n.values[k] = n.values[k - 1];
    }
    for (int k = n.numKeys + 1; k > 0; --k) n.children[k] = n.children[k - 1];
    std::memcpy(n.keys[0], asideKey, 16);
    n.values[0] = asideValue;
    n.children[0] = carryChild;
    ++n.numKeys;
    write(p.children[i], n);

    workOffset = parent;
    read(parent, workNode);
  }

  void moveItLeft(int i, int parent) {
    Node& r = workNode;
    std::memcpy(carryKey, r.keys[0], 16);
    carryValue = r.values[0];
    carryChild = r.children[0];
    for (int k = 0; k + 1 < r.numKeys; ++k) {
      std::memcpy(r.keys[k], r.keys[k + 1], 16);
      r.values[k] = r.values[k + 1];
    }
    for (int k = 0; k < r.numKeys; ++k) r.children[k] = r.children[k + 1];
    --r.numKeys;
    write(workOffset, r);

    Node p;
    read(parent, p);
    char asideKey[16];
    std::memcpy(asideKey, p.keys[i], 16);
    const std::int32_t asideValue = p.values[i];
    std::memcpy(p.keys[i], carryKey, 16);
    p.values[i] = carryValue;
    write(parent, p);

    Node n;
    read(p.children[i], n);
    std::memcpy(n.keys[n.numKeys], asideKey, 16);
    n.values[n.numKeys] = asideValue;
    n.children[n.numKeys + 1] = carryChild;
    ++n.numKeys;
    write(p.children[i], n);

    workOffset = parent;
    read(parent, workNode);
  }

  void combineNodes(int i, int parent) {
    const Node rn = workNode;
    const int rnAt = workOffset;

    Node t;
    read(parent, t);
    std::memcpy(carryKey, t.keys[i], 16);
    carryValue = t.values[i];
    const int lnAt = t.children[i];
    for (int k = i; k + 1 < t.numKeys; ++k) {
      std::memcpy(t.keys[k], t.keys[k + 1], 16);
      t.values[k] = t.values[k + 1];
    }
    for (int k = i + 1; k < t.numKeys; ++k) t.children[k] = t.children[k + 1];
    --t.numKeys;
    write(parent, t);

    read(lnAt, t);
    const int n = t.numKeys;
    std::memcpy(t.keys[n], carryKey, 16);
    t.values[n] = carryValue;
    for (int k = 0; k < rn.numKeys; ++k) {
      std::memcpy(t.keys[n + 1 + k], rn.keys[k], 16);
      t.values[n + 1 + k] = rn.values[k];
    }
    for (int k = 0; k <= rn.numKeys; ++k) t.children[n + 1 + k] = rn.children[k];
    t.numKeys = static_cast<std::uint16_t>(n + 1 + rn.numKeys);
    write(lnAt, t);

    deallocate(rnAt);
    workOffset = parent;
    read(parent, workNode);
  }

  bool removeKeyAndValue(const char* key, long& value) {
    const int r = rem(key, rootOffset, value);
    if (r == 0) {
      deallocate(rootOffset);
      rootOffset = rootNode.children[0];
      if (rootOffset == -1)
        rootNode.initialize();
      else
        read(rootOffset, rootNode);
    }
    return r != 2;
  }
};

}  // namespace model

namespace {

// The whole file, read in one go (compared after every operation, so it must be quick).
std::string fileBytes(const std::string& path) {
  std::string b;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) b.append(chunk, n);
    std::fclose(f);
  }
  return b;
}

// The 486 bytes a model node is stored as, its block numbers turned into file offsets.
void storedBytes(const model::Node& n, const std::map<int, std::int32_t>& offsetOf, unsigned char* b,
                 std::string& why) {
  auto put = [](unsigned char* at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(b, n.numKeys, 2);
  for (int i = 0; i <= model::kMax; ++i) {
    std::int32_t off = -1;
    if (n.children[i] != -1) {
      auto it = offsetOf.find(n.children[i]);
      if (it == offsetOf.end())
        why = "child " + std::to_string(i) + " names block " + std::to_string(n.children[i]) + ", never seen";
      else
        off = it->second;
    }
    put(b + 2 + 4 * i, static_cast<std::uint32_t>(off), 4);
  }
  for (int i = 0; i < model::kMax; ++i) put(b + 86 + 4 * i, static_cast<std::uint32_t>(n.values[i]), 4);
  std::memcpy(b + 166, n.keys, sizeof n.keys);
}

class DiskTreeModel : public testing::Test {
 protected:
  zt::test::TempDir dir;
  std::string path = dir.path("tree.bin");
  std::unique_ptr<ZtFileManager> file;
  std::unique_ptr<ZtBTreeOnDisk> tree;
  model::Tree m;
  std::map<int, std::int32_t> offsetOf;  // model block number -> file offset, as seen

  void open(unsigned cacheBlocks) {
    tree.reset();
    file = std::make_unique<ZtFileManager>(path.c_str());
    tree = std::make_unique<ZtBTreeOnDisk>(*file, cacheBlocks);
  }

  // Walks the stored tree along the model's, learning block offsets, then compares every
  // stored node's bytes with the model's and checks that every other byte of the managed
  // space is the anchor or free space (no node block leaked, none freed twice).
  void compareFile() {
    file->Flush();
    const std::string b = fileBytes(path);
    const std::int32_t start = file->startOffset();
    ASSERT_EQ(start, 80);
    const std::int32_t rootAt = static_cast<std::int32_t>(heapU(b, start, 4));
    ASSERT_EQ(rootAt == -1, m.rootOffset == -1) << "root at " << rootAt;
    ASSERT_EQ(tree->rootOffset, rootAt);
    std::vector<std::pair<int, std::int32_t>> seen;  // model block, file offset
    std::vector<std::pair<int, std::int32_t>> pending;
    if (rootAt != -1) pending.push_back({m.rootOffset, rootAt});
    while (!pending.empty()) {
      const auto [block, at] = pending.back();
      pending.pop_back();
      ASSERT_LE(seen.size(), m.file.size()) << "the stored tree has more nodes than the model";
      ASSERT_GE(at, 80 + 6);
      ASSERT_LE(static_cast<std::size_t>(at) + 486, b.size());
      offsetOf[block] = at;
      seen.push_back({block, at});
      const model::Node& n = m.file.at(block);
      if (n.leaf()) continue;
      for (int i = 0; i <= n.numKeys; ++i)
        pending.push_back({n.children[i], static_cast<std::int32_t>(heapU(b, at + 2 + 4 * i, 4))});
    }
    ASSERT_EQ(seen.size(), m.file.size()) << "the model holds nodes its tree does not reach";
    for (const auto& [block, at] : seen) {
      // A child entry past the key count may name a block made and freed between two
      // comparisons: it is taken as stored.
      const model::Node& n = m.file.at(block);
      for (int i = 0; i <= model::kMax; ++i)
        if (n.children[i] != -1 && !offsetOf.count(n.children[i]))
          offsetOf[n.children[i]] = static_cast<std::int32_t>(heapU(b, at + 2 + 4 * i, 4));
      std::string why;
      unsigned char want[486];
      storedBytes(n, offsetOf, want, why);
      ASSERT_EQ(why, "");
      if (std::memcmp(b.data() + at, want, 486) != 0) {
        std::size_t d = 0;
        while (static_cast<unsigned char>(b[at + d]) == want[d]) ++d;
        FAIL() << "node at " << at << " differs from byte " << d << "\n stored " << zt::test::hex(b.substr(at, 486))
               << "\n  model " << zt::test::hex(std::string(reinterpret_cast<char*>(want), 486));
      }
    }
    const auto heap = readHeapLayout(b);
    ASSERT_TRUE(heap.ringClosed);
    ASSERT_EQ(6 + static_cast<long long>(seen.size()) * 488 + heap.freeBytes(), heap.endOffset - 78);
  }

  // One seeded run: the tree grows and shrinks again, several times, so that it gains and
  // loses levels; now and then it is reopened, given another cache or cleared.
  void run(unsigned seed, int operations);
};

// Keys of one to six letters from a small alphabet (so that runs of equal prefixes are
// common), keys longer than 15 characters, several of which share their first 15, and the
// empty key.
std::vector<std::string> keyPool(std::mt19937& rng, int n) {
  std::vector<std::string> pool;
  for (int i = 0; i < n; ++i) {
    std::string k;
    if (rng() % 16 == 0) {
      k = (rng() % 2 ? "fifteen-letters" : "0123456789abcd") + std::string(1 + rng() % 6, static_cast<char>('a' + rng() % 3));
    } else {
      const int len = 1 + static_cast<int>(rng() % 6);
      for (int c = 0; c < len; ++c) k += static_cast<char>('a' + rng() % 6);
    }
    pool.push_back(k);
  }
  pool.push_back("");  // the empty key is a key like any other
  return pool;
}

void DiskTreeModel::run(unsigned seed, int operations) {
  std::mt19937 rng(seed);
  const std::vector<std::string> pool = keyPool(rng, 3000);
  std::vector<std::string> present;  // the keys the tree holds, as stored
  zt::test::ErrorCapture errors;
  unsigned cacheBlocks = 1 + rng() % 6;
  open(cacheBlocks);
  ASSERT_NO_FATAL_FAILURE(compareFile());
  // The tree swings between a high size (three levels) and a low one (down to empty).
  std::size_t high = 350 + rng() % 250, low = 0;
  bool growing = true;
  for (int op = 0; op < operations; ++op) {
    if (growing && present.size() >= high) {
      growing = false;
      low = rng() % 3 == 0 ? 0 : rng() % 250;
    } else if (!growing && present.size() <= low) {
      growing = true;
      high = 350 + rng() % 250;
    }
    unsigned roll = rng() % 10000;  // chooses the operation, by shares of 10000
    auto take = [&roll](unsigned share) {
      if (roll < share) return true;
      roll -= share;
      return false;
    };
    const bool pickPresent = !present.empty() && rng() % 100 < (growing ? 10 : 90);
    const std::string k = pickPresent ? present[rng() % present.size()] : pool[rng() % pool.size()];
    const model::Key key(k);
    const std::string stored = key.bytes;
    SCOPED_TRACE("operation " + std::to_string(op) + " on \"" + k + "\"");
    if (take(growing ? 7000 : 1000)) {
      const long value = static_cast<std::int32_t>(rng());
      const char* got = tree->insertKeyAndValue(k.c_str(), value);
      const bool inserted = m.insertKeyAndValue(key.bytes, value);
      ASSERT_EQ(got, inserted ? k.c_str() : nullptr);
      if (inserted) present.push_back(stored);
    } else if (take(growing ? 1000 : 7000)) {
      long got = 12345, want = 12345;
      const char* r = tree->removeKeyAndValue(k.c_str(), got);
      const bool removed = m.removeKeyAndValue(key.bytes, want);
      ASSERT_EQ(r, removed ? k.c_str() : nullptr);
      ASSERT_EQ(got, want);
      if (removed) present.erase(std::find(present.begin(), present.end(), stored));
    } else if (take(950)) {
      long got = 12345, want = 12345;
      std::string wantKey;
      const char* r = tree->findKeyAndValue(k.c_str(), got);
      const bool found = m.findKeyAndValue(key.bytes, want, wantKey);
      ASSERT_EQ(r != nullptr, found);
      if (found) {
        ASSERT_EQ(r, wantKey);
      }
      ASSERT_EQ(got, want);
    } else if (take(800)) {
      const long value = static_cast<std::int32_t>(rng());
      ASSERT_EQ(tree->findValue(k.c_str(), value), m.findValue(key.bytes, value));
    } else if (take(50)) {
      std::vector<std::pair<std::string, long>> got, want;
      tree->apl(tree->rootOffset,
                [](const char* key, long value, void* data) {
                  static_cast<std::vector<std::pair<std::string, long>>*>(data)->push_back({key, value});
                },
                &got);
      m.apl(m.rootOffset, want);
      ASSERT_EQ(got, want);
      ASSERT_EQ(tree->entries(), static_cast<long>(want.size()));
      ASSERT_EQ(tree->height(), m.height());
    } else if (take(150)) {
      open(cacheBlocks);
      m.reopen();
    } else if (take(48)) {
      const unsigned n = 1 + rng() % 6;
      ASSERT_EQ(tree->cacheCount(n), cacheBlocks);
      cacheBlocks = n;
    } else {
      tree->clear();
      m.clear();
      present.clear();
    }
    // While the tree is large, every other state is compared (every fourth while it grows).
    if (present.size() < 100 || op % (growing ? 4 : 2) == 0) {
      ASSERT_NO_FATAL_FAILURE(compareFile());
    }
  }
  ASSERT_NO_FATAL_FAILURE(compareFile());
  ASSERT_EQ(errors.count(), 0u) << errors.last().text;
}

TEST_F(DiskTreeModel, RandomOperationsStoreTheModelsNodes) {
  // These seeds between them split, borrow and merge at both levels of a three-level tree,
  // and empty it by removal.
  for (unsigned seed : {1u, 44u, 53u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    tree.reset();
    file.reset();
    std::remove(path.c_str());
    m = model::Tree();
    offsetOf.clear();
    run(seed, 3000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
