// The in-memory B-tree and B-tree dictionary against a plain reference model of their rules.
//
// Model below keeps each node as a vector of entries and a vector of children (none in a
// leaf) and does literally what the tree is defined to do:
//  - insertion descends by lower bound; a node with room takes the key coming up from below
//    at its lower bound, with the new right-hand node just after it; a full node splits the
//    101 keys in order into the first 50 (kept), the 51st (moved up) and the last 50 (a new
//    right-hand node, with the children from 51 on); a split root gets a new root above it;
//  - removal of a key found in an inner node first swaps it with its in-order predecessor
//    (the last key of the rightmost leaf below its left child), then takes it out of the leaf;
//    a child left with 49 keys is repaired from its right sibling (a rotation when the
//    sibling has more than 50 keys, else a merge into 100 keys) or, when it is the last
//    child, by a rotation from its left sibling followed by a merge when that sibling is left
//    with 49; a root left without keys is replaced by its first child.
//
// Random but reproducible sequences (and a few fixed ones: ascending, descending, from the
// middle) of inserts, equal inserts, lookups, removals of present and absent items, copies,
// clears and saves to a binary stream run on both; after every step the answer, entries(),
// height() and the exact shape (every node's keys in order and its children) are compared,
// and after a save the stored bytes and the shape of the tree restored from them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "collections/int_graph_bytes.h"
#include "support/hex.h"
#include "zt/collections/btree.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"

namespace {

int valueOf(const ZtCollectable* c) { return static_cast<const ZtCollectableInt*>(c)->value(); }

// One item of the model: the tree's item, or a dictionary entry's key and value.
struct Entry {
  ZtCollectable* key = nullptr;
  ZtCollectable* value = nullptr;
};

struct Model {
  static constexpr unsigned kMax = 100;
  static constexpr unsigned kMin = 50;

  struct Node {
    std::vector<Entry> keys;
    std::vector<std::unique_ptr<Node>> kids;  // empty in a leaf
    bool leaf() const { return kids.empty(); }
  };

  std::unique_ptr<Node> root;
  Entry pending;
  std::unique_ptr<Node> pendingNode;

  static int v(const Entry& e) { return valueOf(e.key); }
  static unsigned lowerBound(const Node& n, int x) {
    for (unsigned i = 0; i < n.keys.size(); ++i)
      if (v(n.keys[i]) >= x) return i;
    return static_cast<unsigned>(n.keys.size());
  }

  // 0: pending goes into the level above; 1: done; 2: an equal key is present (in pending).
  int ins(const Entry& a, Node* node) {
    if (node == nullptr) {
      pending = a;
      pendingNode.reset();
      return 0;
    }
    unsigned i = lowerBound(*node, v(a));
    if (i < node->keys.size() && v(node->keys[i]) == v(a)) {
      pending = node->keys[i];
      return 2;
    }
    int r = ins(a, node->leaf() ? nullptr : node->kids[i].get());
    if (r != 0) return r;
    if (node->keys.size() < kMax) {
      unsigned j = lowerBound(*node, v(pending));
      node->keys.insert(node->keys.begin() + j, pending);
      if (!node->leaf()) node->kids.insert(node->kids.begin() + j + 1, std::move(pendingNode));
      return 1;
    }
    std::vector<Entry> all = node->keys;
    all.insert(all.begin() + i, pending);
    std::vector<std::unique_ptr<Node>> allKids;
    bool inner = !node->leaf();
    if (inner) {
      allKids = std::move(node->kids);
      allKids.insert(allKids.begin() + i + 1, std::move(pendingNode));
    }
    auto right = std::make_unique<Node>();
    right->keys.assign(all.begin() + kMin + 1, all.end());
    node->keys.assign(all.begin(), all.begin() + kMin);
    pending = all[kMin];
    node->kids.clear();
    if (inner) {
      for (unsigned k = 0; k <= kMin; ++k) node->kids.push_back(std::move(allKids[k]));
      for (unsigned k = kMin + 1; k < allKids.size(); ++k) right->kids.push_back(std::move(allKids[k]));
    }
    pendingNode = std::move(right);
    return 0;
  }

  // The entry answered, and whether `a` went in.
  std::pair<Entry, bool> insert(const Entry& a) {
    int r = ins(a, root.get());
    if (r == 2) return {pending, false};
    if (r == 0) {
      auto top = std::make_unique<Node>();
      top->keys.push_back(pending);
      if (root) {
        top->kids.push_back(std::move(root));
        top->kids.push_back(std::move(pendingNode));
      }
      root = std::move(top);
    }
    return {a, true};
  }

  Entry find(int x) const {
    for (const Node* n = root.get(); n != nullptr;) {
      unsigned i = lowerBound(*n, x);
      if (i < n->keys.size() && v(n->keys[i]) == x) return n->keys[i];
      n = n->leaf() ? nullptr : n->kids[i].get();
    }
    return {};
  }
  Entry* findEntry(int x) {
    for (Node* n = root.get(); n != nullptr;) {
      unsigned i = lowerBound(*n, x);
      if (i < n->keys.size() && v(n->keys[i]) == x) return &n->keys[i];
      n = n->leaf() ? nullptr : n->kids[i].get();
    }
    return nullptr;
  }

  // Merges kids[at], separator `at` and kids[at + 1] into kids[at].
  static int merge(Node* parent, unsigned at, unsigned min) {
    Node* left = parent->kids[at].get();
    std::unique_ptr<Node> right = std::move(parent->kids[at + 1]);
    left->keys.push_back(parent->keys[at]);
    left->keys.insert(left->keys.end(), right->keys.begin(), right->keys.end());
    for (auto& k : right->kids) left->kids.push_back(std::move(k));
    parent->keys.erase(parent->keys.begin() + at);
    parent->kids.erase(parent->kids.begin() + at + 1);
    return parent->keys.size() >= min ? 1 : 0;
  }

  // 0: `node` fell below its minimum; 1: done; 2: not found.
  int rem(int x, Node* node, Entry& removed, bool isRoot) {
    if (node == nullptr) return 2;
    unsigned min = isRoot ? 1 : kMin;
    unsigned e = lowerBound(*node, x);
    if (node->leaf()) {
      if (e == node->keys.size() || v(node->keys[e]) > x) return 2;
      removed = node->keys[e];
      node->keys.erase(node->keys.begin() + e);
      return node->keys.size() >= min ? 1 : 0;
    }
    if (e < node->keys.size() && v(node->keys[e]) == x) {
      Node* p = node->kids[e].get();
      while (!p->leaf()) p = p->kids.back().get();
      std::swap(node->keys[e], p->keys.back());
    }
    int r = rem(x, node->kids[e].get(), removed, false);
    if (r != 0) return r;
    Node* child = node->kids[e].get();
    if (e < node->keys.size()) {
      Node* sib = node->kids[e + 1].get();
      if (sib->keys.size() > kMin) {
        child->keys.push_back(node->keys[e]);
        if (!sib->leaf()) {
          child->kids.push_back(std::move(sib->kids.front()));
          sib->kids.erase(sib->kids.begin());
        }
        node->keys[e] = sib->keys.front();
        sib->keys.erase(sib->keys.begin());
        return 1;
      }
      return merge(node, e, min);
    }
    Node* sib = node->kids[e - 1].get();
    child->keys.insert(child->keys.begin(), node->keys[e - 1]);
    if (!sib->leaf()) {
      child->kids.insert(child->kids.begin(), std::move(sib->kids.back()));
      sib->kids.pop_back();
    }
    node->keys[e - 1] = sib->keys.back();
    sib->keys.pop_back();
    if (sib->keys.size() >= kMin) return 1;
    return merge(node, e - 1, min);
  }

  Entry remove(int x) {
    Entry removed;
    if (rem(x, root.get(), removed, true) == 0)
      root = root->leaf() ? nullptr : std::move(root->kids[0]);
    return removed;
  }

  void inOrder(const Node* n, std::vector<Entry>& out) const {
    if (n == nullptr) return;
    for (unsigned i = 0; i < n->keys.size(); ++i) {
      if (!n->leaf()) inOrder(n->kids[i].get(), out);
      out.push_back(n->keys[i]);
    }
    if (!n->leaf()) inOrder(n->kids.back().get(), out);
  }
  std::vector<Entry> inOrder() const {
    std::vector<Entry> out;
    inOrder(root.get(), out);
    return out;
  }
  unsigned height() const {
    unsigned h = 0;
    for (const Node* n = root.get(); n != nullptr; n = n->leaf() ? nullptr : n->kids[0].get()) ++h;
    return h;
  }
};

// How the library's nodes are compared with the model's: the same objects, or (for a tree
// restored from its stored form) objects with the same values.
enum class Match { Identity, Value };

Entry entryOf(const ZtCollectable* item, bool dict) {
  if (!dict) return {const_cast<ZtCollectable*>(item), nullptr};
  auto* a = static_cast<const ZtCollectableAssociation*>(item);
  return {a->key(), a->value()};
}

bool sameObject(const ZtCollectable* a, const ZtCollectable* b, Match m) {
  if (m == Match::Identity || a == nullptr || b == nullptr) return a == b;
  return valueOf(a) == valueOf(b);
}

// "" when the subtrees have the same shape; otherwise where and how they differ.
std::string shapeDiffAt(const ZtBTreeNode* n, const Model::Node* m, bool dict, Match match,
                        std::vector<unsigned>& at) {
  auto where = [&at] {
    std::string p = "root";
    for (unsigned i : at) p += "/" + std::to_string(i);
    return p;
  };

  if (n == nullptr || m == nullptr)
    return (n == nullptr) == (m == nullptr) ? "" : where() + ": node present on one side only";
  if (n->keyCount != m->keys.size())
    return where() + ": keyCount " + std::to_string(n->keyCount) + ", model " + std::to_string(m->keys.size());
  for (unsigned i = 0; i < n->keyCount; ++i) {
    Entry e = entryOf(n->items[i], dict);
    if (!sameObject(e.key, m->keys[i].key, match) || (dict && !sameObject(e.value, m->keys[i].value, match)))
      return where() + ": key " + std::to_string(i) + " is " + std::to_string(valueOf(e.key)) + ", model " +
             std::to_string(Model::v(m->keys[i]));
  }
  if (m->leaf()) {
    for (unsigned i = 0; i <= n->keyCount; ++i)
      if (n->children[i] != nullptr) return where() + ": a leaf in the model, child " + std::to_string(i) + " set";
    return "";
  }
  for (unsigned i = 0; i <= n->keyCount; ++i) {
    if (n->children[i] == nullptr) return where() + ": child " + std::to_string(i) + " missing";
    at.push_back(i);
    std::string d = shapeDiffAt(n->children[i], m->kids[i].get(), dict, match, at);
    at.pop_back();
    if (!d.empty()) return d;
  }
  return "";
}

std::string shapeDiff(const ZtBTreeNode* n, const Model::Node* m, bool dict, Match match) {
  std::vector<unsigned> at;
  return shapeDiffAt(n, m, dict, match, at);
}

// The object-graph bytes of an outermost save of a dictionary of ZtCollectableInt keys and
// values to a binary stream: ':' 0x8004 '{' count, then each association ':' 0x8008 '{' key
// value '}', then '}'. Objects are numbered from 1 in the order first met.
std::string dictionaryBytes(const std::vector<Entry>& entries) {
  std::string out;
  auto u16 = [&out](unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  std::map<const ZtCollectable*, unsigned> number;
  unsigned next = 3;  // the dictionary is 1; associations and their contents follow
  auto intObject = [&](const ZtCollectable* c) {
    auto seen = number.find(c);
    if (seen != number.end()) {
      out += '@';
      u16(seen->second);
      return;
    }
    number[c] = next++;
    out += ':';
    u16(0x800A);
    out += '{';
    u16(static_cast<unsigned>(valueOf(c)) & 0xFFFF);
    out += '}';
  };
  out += ':';
  u16(0x8004);
  out += '{';
  u16(static_cast<unsigned>(entries.size()));
  next = 2;
  for (const Entry& e : entries) {
    ++next;  // the association's own number
    out += ':';
    u16(0x8008);
    out += '{';
    intObject(e.key);
    intObject(e.value);
    out += '}';
  }
  out += '}';
  return out;
}

struct Plan {
  const char* name;
  unsigned seed;
  int range;        // keys are drawn from 0 .. range-1
  unsigned high;    // grow until this many entries, then shrink
  unsigned low;     // shrink until this many, then grow again
  unsigned steps;
  bool dict;
};
void PrintTo(const Plan& p, std::ostream* os) { *os << p.name; }

class Driver {
 public:
  Driver(const Plan& plan) : plan_(plan), rng_(plan.seed) {
    if (plan.dict) {
      dict_ = std::make_unique<ZtBTreeDictionary>();
      tree_ = dict_.get();
    } else {
      own_ = std::make_unique<ZtBTree>();
      tree_ = own_.get();
    }
  }
  ~Driver() {
    if (dict_) dict_->clear();  // deletes the associations; the keys and values are owned_
  }

  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  ZtCollectable* make(int v) {
    auto obj = std::make_unique<ZtCollectableInt>(v);
    ZtCollectable* p = obj.get();
    owned_[p] = std::move(obj);
    return p;
  }
  int someKey() {
    // Mostly keys that are present (when there are any), else anything in the range.
    if (pick(3) != 0) return presentKey();
    return static_cast<int>(pick(static_cast<unsigned>(plan_.range)));
  }
  int presentKey() {
    if (model_.root != nullptr) {
      // A random path down: sometimes a key of an inner node, mostly one of a leaf.
      const Model::Node* n = model_.root.get();
      while (!n->leaf() && pick(4) != 0) n = n->kids[pick(static_cast<unsigned>(n->kids.size()))].get();
      return Model::v(n->keys[pick(static_cast<unsigned>(n->keys.size()))]);
    }
    return static_cast<int>(pick(static_cast<unsigned>(plan_.range)));
  }

  void check(const std::string& step, bool shape = true) {
    if (shape) {
      ASSERT_EQ(shapeDiff(tree_->rootNode, model_.root.get(), plan_.dict, Match::Identity), "") << step;
    }
    ASSERT_EQ(tree_->height(), model_.height()) << step;
    ASSERT_EQ(tree_->entries(), entries_) << step;
    ASSERT_EQ(tree_->isEmpty(), entries_ == 0) << step;
  }

  void insertKey(int k) {
    ZtCollectable* key = make(k);
    if (!plan_.dict) {
      auto [want, went] = model_.insert({key, nullptr});
      ASSERT_EQ(tree_->insert(key), want.key) << "insert " << k;
      entries_ += went;
      return;
    }
    ZtCollectable* value = make((k * 7 + 1) % 30011);
    auto [want, went] = model_.insert({key, value});
    entries_ += went;
    if (pick(2) == 0) {
      ASSERT_EQ(dict_->insertKeyAndValue(key, value), went ? key : nullptr) << "insertKeyAndValue " << k;
      return;
    }
    auto* a = new ZtCollectableAssociation(key, value);
    ZtCollectable* got = dict_->insert(a);
    if (went) {
      ASSERT_EQ(got, a) << "insert " << k;
      return;
    }
    ASSERT_NE(got, a) << "insert of an equal key " << k;
    delete a;
    Entry e = entryOf(got, true);
    ASSERT_EQ(e.key, want.key) << "insert of an equal key " << k;
    ASSERT_EQ(e.value, want.value) << "insert of an equal key " << k;
  }

  void removeKey(int k) {
    ZtCollectableInt probe(k);
    Entry want = model_.remove(k);
    entries_ -= want.key != nullptr;
    if (!plan_.dict) {
      ASSERT_EQ(tree_->remove(&probe), want.key) << "remove " << k;
      return;
    }
    switch (pick(3)) {
      case 0:
        ASSERT_EQ(dict_->remove(&probe), want.key) << "remove " << k;
        break;
      case 1: {
        ZtCollectable* value = &probe;
        ASSERT_EQ(dict_->removeKeyAndValue(&probe, value), want.key) << "removeKeyAndValue " << k;
        ASSERT_EQ(value, want.value) << "removeKeyAndValue " << k;
        break;
      }
      default:
        // The key and value are deleted by the dictionary: they leave owned_ first.
        if (want.key != nullptr) {
          owned_[want.key].release();
          owned_[want.value].release();
          owned_.erase(want.key);
          owned_.erase(want.value);
        }
        dict_->removeAndDestroy(&probe);
        break;
    }
  }

  void lookup(int k) {
    ZtCollectableInt probe(k);
    Entry want = model_.find(k);
    ASSERT_EQ(tree_->find(&probe), want.key) << "find " << k;
    ASSERT_EQ(tree_->occurrencesOf(&probe), want.key ? 1u : 0u) << "occurrencesOf " << k;
    ASSERT_EQ(tree_->contains(&probe), want.key != nullptr) << "contains " << k;
    if (!plan_.dict) return;
    ASSERT_EQ(dict_->findValue(&probe), want.value) << "findValue " << k;
    ZtCollectable* value = &probe;
    ASSERT_EQ(dict_->findKeyAndValue(&probe, value), want.key) << "findKeyAndValue " << k;
    ASSERT_EQ(value, want.value) << "findKeyAndValue " << k;
    if (pick(3) == 0) {
      ZtCollectable* fresh = make((k * 7 + 2) % 30011);
      ASSERT_EQ(dict_->findValue(&probe, fresh), want.value) << "findValue with a new value " << k;
      if (Entry* stored = model_.findEntry(k)) stored->value = fresh;
    }
  }

  static void collect(ZtCollectable* item, void* d) {
    static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item);
  }
  static void collectEntry(ZtCollectable* key, ZtCollectable* value, void* d) {
    static_cast<std::vector<Entry>*>(d)->push_back({key, value});
  }

  void walk() {
    std::vector<Entry> want = model_.inOrder();
    std::vector<ZtCollectable*> items;
    tree_->apply(collect, &items);
    ASSERT_EQ(items.size(), want.size()) << "apply";
    for (std::size_t i = 0; i < items.size(); ++i) {
      Entry e = entryOf(items[i], plan_.dict);
      ASSERT_EQ(e.key, want[i].key) << "apply, item " << i;
      ASSERT_EQ(e.value, want[i].value) << "apply, item " << i;
    }
    if (!plan_.dict) return;
    std::vector<Entry> pairs;
    dict_->applyToKeyAndValue(collectEntry, &pairs);
    ASSERT_EQ(pairs.size(), want.size()) << "applyToKeyAndValue";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      ASSERT_EQ(pairs[i].key, want[i].key) << "applyToKeyAndValue, entry " << i;
      ASSERT_EQ(pairs[i].value, want[i].value) << "applyToKeyAndValue, entry " << i;
    }
  }

  // A copy, and a tree restored from the stored form, are the items inserted in ascending
  // order into an empty tree.
  Model replay(const std::vector<Entry>& entries) {
    Model m;
    for (const Entry& e : entries) m.insert(e);
    return m;
  }

  void copyAndCompare() {
    std::vector<Entry> items = model_.inOrder();
    Model m = replay(items);
    std::unique_ptr<ZtCollectable> c(tree_->copy());
    ASSERT_EQ(c->isA(), plan_.dict ? 0x8004 : 0x8003);
    auto* t = static_cast<ZtBTree*>(c.get());
    ASSERT_EQ(shapeDiff(t->rootNode, m.root.get(), plan_.dict, Match::Identity), "") << "copy";
    if (plan_.dict) {
      // The copy's associations are its own.
      std::vector<ZtCollectable*> mine, theirs;
      tree_->apply(collect, &mine);
      t->apply(collect, &theirs);
      for (std::size_t i = 0; i < mine.size(); ++i) ASSERT_NE(mine[i], theirs[i]) << "copy, association " << i;
    }
  }

  void saveAndRestore() {
    std::vector<Entry> items = model_.inOrder();
    std::ostringstream out;
    {
      Ztbostream s(out);
      ztRecursiveSaveOn(tree_, s);
      ASSERT_FALSE(s.fail());
    }
    std::string want;
    if (plan_.dict) {
      want = dictionaryBytes(items);
    } else {
      std::vector<ZtCollectable*> keys;
      for (const Entry& e : items) keys.push_back(e.key);
      want = zt::test::intCollectionBytes(0x8003, keys);
    }
    ASSERT_EQ(zt::test::hex(out.str()), zt::test::hex(want)) << "stored bytes";
    std::istringstream in(out.str());
    Ztbistream s(in);
    std::unique_ptr<ZtCollectable> back(ZtCollectable::recursiveRestoreFrom(s));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), plan_.dict ? 0x8004 : 0x8003);
    auto* restored = static_cast<ZtBTree*>(back.get());
    Model m = replay(items);
    std::string diff = shapeDiff(restored->rootNode, m.root.get(), plan_.dict, Match::Value);
    restored->clearAndDestroy();
    ASSERT_EQ(diff, "") << "restored shape";
  }

  void clearAll() {
    if (plan_.dict)
      dict_->clear();
    else
      tree_->clear();
    model_.root.reset();
    entries_ = 0;
  }

  void run() {
    bool growing = true;
    for (unsigned i = 0; i < plan_.steps && !::testing::Test::HasFatalFailure(); ++i) {
      if (growing && entries_ >= plan_.high) growing = false;
      if (!growing && entries_ <= plan_.low) growing = true;
      unsigned r = pick(100);
      std::string step;
      if (r < 80) {
        // Growing, most changes are inserts of new keys; shrinking, removals of present ones.
        if (pick(10) < (growing ? 8u : 2u)) {
          int k = pick(4) == 0 ? someKey() : static_cast<int>(pick(static_cast<unsigned>(plan_.range)));
          step = "insert " + std::to_string(k);
          insertKey(k);
        } else {
          int k = growing || pick(5) == 0 ? someKey() : presentKey();
          step = "remove " + std::to_string(k);
          removeKey(k);
        }
      } else if (r < 96) {
        int k = someKey();
        step = "lookup " + std::to_string(k);
        lookup(k);
      } else if (r < 98) {
        step = "apply";
        walk();
      } else if (r == 98) {
        if (pick(1 + entries_ / 500) != 0) continue;
        step = "copy";
        copyAndCompare();
      } else {
        // Saving a large tree is slow; do it less often as the tree grows.
        if (pick(1 + entries_ / 200) != 0) continue;
        step = "save";
        saveAndRestore();
      }
      if (::testing::Test::HasFatalFailure()) return;
      // Large trees are compared node by node on every tenth step only (answers on each).
      check("step " + std::to_string(i) + ": " + step, entries_ < 1000 || i % 10 == 0);
    }
    if (!::testing::Test::HasFatalFailure()) clearAll();
    if (!::testing::Test::HasFatalFailure()) check("clear");
  }

  // Inserts then removes the given keys, checking after every step.
  void script(const std::vector<int>& inserts, const std::vector<int>& removes) {
    unsigned i = 0;
    for (int k : inserts) {
      insertKey(k);
      if (::testing::Test::HasFatalFailure()) return;
      check("insert " + std::to_string(k), entries_ < 1000 || ++i % 10 == 0);
      if (::testing::Test::HasFatalFailure()) return;
    }
    walk();
    saveAndRestore();
    for (int k : removes) {
      removeKey(k);
      if (::testing::Test::HasFatalFailure()) return;
      check("remove " + std::to_string(k), entries_ < 1000 || ++i % 10 == 0);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  Plan plan_;
  std::mt19937 rng_;
  std::unordered_map<ZtCollectable*, std::unique_ptr<ZtCollectableInt>> owned_;
  std::unique_ptr<ZtBTree> own_;
  std::unique_ptr<ZtBTreeDictionary> dict_;
  ZtBTree* tree_;
  Model model_;
  unsigned entries_ = 0;
};

class BTreeModel : public ::testing::TestWithParam<Plan> {};

TEST_P(BTreeModel, RandomSequencesKeepTheSameShapeAndAnswers) {
  Driver d(GetParam());
  d.run();
}

// Small ranges churn around one and two levels (root splits and merges, equal inserts,
// absent removals); the large ones reach three levels, so inner nodes split, borrow and merge.
INSTANTIATE_TEST_SUITE_P(
    Plans, BTreeModel,
    ::testing::Values(Plan{"TreeSmall1", 1, 260, 230, 0, 3000, false},
                      Plan{"TreeSmall2", 2, 400, 320, 40, 4000, false},
                      Plan{"TreeSmall3", 3, 150, 140, 0, 3000, false},
                      Plan{"TreeDeep", 4, 30000, 8500, 3000, 34000, false},
                      Plan{"DictSmall1", 11, 260, 230, 0, 3000, true},
                      Plan{"DictSmall2", 12, 400, 320, 40, 4000, true},
                      Plan{"DictDeep", 14, 30000, 8000, 4000, 28000, true}),
    [](const ::testing::TestParamInfo<Plan>& info) { return std::string(info.param.name); });

std::vector<int> range(int from, int to, int by = 1) {
  std::vector<int> out;
  for (int k = from; by > 0 ? k < to : k > to; k += by) out.push_back(k);
  return out;
}

struct Script {
  const char* name;
  std::vector<int> inserts;
  std::vector<int> removes;
};

TEST(BTreeModel, FixedSequencesKeepTheSameShape) {
  std::vector<int> middleOut;
  for (int i = 0; i < 3000; ++i) middleOut.push_back(i % 2 == 0 ? 3000 + i : 3000 - i);
  const std::vector<Script> scripts = {
      {"ascending, removed ascending", range(0, 5300), range(0, 5300)},
      {"ascending, removed descending", range(0, 5300), range(5299, -1, -1)},
      {"descending, removed from the middle out", range(5299, -1, -1), middleOut},
      {"ascending by threes, removed with absent keys", range(0, 9000, 3), range(0, 9000, 2)},
  };
  for (bool dict : {false, true}) {
    for (const Script& s : scripts) {
      SCOPED_TRACE(std::string(s.name) + (dict ? " (dictionary)" : " (tree)"));
      Driver d(Plan{"", 7, 1, 0, 0, 0, dict});
      d.script(s.inserts, s.removes);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(BTreeModel, HundredAndFirstInsertSplitsTheRoot) {
  Driver d(Plan{"", 9, 1, 0, 0, 0, false});
  d.script(range(0, 100), {});
  ASSERT_EQ(d.tree_->height(), 1u);
  d.script(range(100, 101), {});
  const ZtBTreeNode* root = d.tree_->rootNode;
  ASSERT_EQ(root->keyCount, 1);
  EXPECT_EQ(valueOf(root->items[0]), 50);  // the 51st smallest
  EXPECT_EQ(root->children[0]->keyCount, 50);
  EXPECT_EQ(root->children[1]->keyCount, 50);
  EXPECT_EQ(d.tree_->height(), 2u);
}

}  // namespace
