// The binary tree against a plain reference model that follows its algorithms step by step.
//
// TreeModel below keeps its nodes in a vector and does literally what the tree is defined to
// do: insertion descends left while the node's item is above the new one and right otherwise;
// removal takes the first equal node on the search path and puts in its place its left child,
// its right child or the leftmost node of its right subtree; balance() splits the in-order
// walk into the first item of each run of equal items and the rest, re-inserts the former
// one by one, rebuilds them with the halving construction and then inserts the rest again.
// IterModel walks with an explicit stack as the iterator does, and findNext() descends from
// the position or from the root.
//
// Random but reproducible sequences of inserts, lookups, removals, balancing, iterator walks,
// copies, assignments, comparisons and saves to a binary stream run on both; after every step
// the answer and the exact shape of the tree (every node's item and children) are compared,
// and after a save the stored bytes and the shape of the restored tree.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "collections/int_graph_bytes.h"
#include "support/hex.h"
#include "zt/collections/binary_tree.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"

namespace {

int valueOf(const ZtCollectable* c) { return static_cast<const ZtCollectableInt*>(c)->value(); }
int compare(const ZtCollectable* item, const ZtCollectable* x) {
  return valueOf(item) < valueOf(x) ? -1 : valueOf(item) > valueOf(x) ? 1 : 0;
}

struct TreeModel {
  struct Node {
    ZtCollectable* item;
    int left = -1;
    int right = -1;
  };
  std::vector<Node> nodes;
  int root = -1;

  int make(ZtCollectable* a) {
    nodes.push_back({a});
    return static_cast<int>(nodes.size()) - 1;
  }
  // c = -(item->compareTo(x)): below 0 goes left.
  int rank(int n, const ZtCollectable* x) const { return -compare(nodes[n].item, x); }

  void insert(ZtCollectable* a) {
    if (root < 0) {
      root = make(a);
      return;
    }
    int n = root;
    for (;;) {
      bool left = rank(n, a) < 0;
      int next = left ? nodes[n].left : nodes[n].right;
      if (next < 0) {
        int fresh = make(a);
        (left ? nodes[n].left : nodes[n].right) = fresh;
        return;
      }
      n = next;
    }
  }
  ZtCollectable* find(const ZtCollectable* x) const {
    for (int n = root; n >= 0;) {
      int c = rank(n, x);
      if (c == 0) return nodes[n].item;
      n = c < 0 ? nodes[n].left : nodes[n].right;
    }
    return nullptr;
  }
  unsigned occurrencesOf(const ZtCollectable* x) const {
    unsigned count = 0;
    for (int n = root; n >= 0;) {
      int c = rank(n, x);
      if (c < 0) {
        n = nodes[n].left;
      } else {
        count += c == 0 ? 1 : 0;
        n = nodes[n].right;
      }
    }
    return count;
  }
  ZtCollectable* remove(const ZtCollectable* x) {
    int parent = -1;
    for (int n = root; n >= 0;) {
      int c = rank(n, x);
      if (c == 0) return deleteNode(n, parent);
      parent = n;
      n = c < 0 ? nodes[n].left : nodes[n].right;
    }
    return nullptr;
  }
  ZtCollectable* deleteNode(int v, int parent) {
    int r;
    if (nodes[v].right < 0) {
      r = nodes[v].left;
    } else if (nodes[nodes[v].right].left < 0) {
      r = nodes[v].right;
      nodes[r].left = nodes[v].left;
    } else {
      int rp = nodes[v].right;
      r = nodes[rp].left;
      while (nodes[r].left >= 0) {
        rp = r;
        r = nodes[r].left;
      }
      nodes[rp].left = nodes[r].right;
      nodes[r].left = nodes[v].left;
      nodes[r].right = nodes[v].right;
    }
    if (parent < 0)
      root = r;
    else if (compare(nodes[v].item, nodes[parent].item) < 0)
      nodes[parent].left = r;
    else
      nodes[parent].right = r;
    return nodes[v].item;
  }
  std::vector<ZtCollectable*> inOrder() const {
    std::vector<ZtCollectable*> out;
    std::vector<int> stack;
    for (int n = root; n >= 0 || !stack.empty();) {
      if (n >= 0) {
        stack.push_back(n);
        n = nodes[n].left;
      } else {
        n = stack.back();
        stack.pop_back();
        out.push_back(nodes[n].item);
        n = nodes[n].right;
      }
    }
    return out;
  }
  void clear() {
    nodes.clear();
    root = -1;
  }
  int balanceChildren(unsigned n, const std::vector<ZtCollectable*>& queue, std::size_t& taken) {
    if (n == 0) return -1;
    int node = make(nullptr);
    int left = balanceChildren((n - 1) / 2, queue, taken);
    nodes[node].left = left;
    nodes[node].item = queue[taken++];
    int right = balanceChildren(n - (n - 1) / 2 - 1, queue, taken);
    nodes[node].right = right;
    return node;
  }
  void balanceUnique() {
    std::vector<ZtCollectable*> queue = inOrder();
    clear();
    std::size_t taken = 0;
    root = balanceChildren(static_cast<unsigned>(queue.size()), queue, taken);
  }
  void balance() {
    if (root < 0) return;
    std::vector<ZtCollectable*> unique, duplicates;
    ZtCollectable* reference = nullptr;
    for (ZtCollectable* item : inOrder()) {
      if (reference == nullptr || compare(item, reference) != 0) {
        unique.push_back(item);
        reference = item;
      } else {
        duplicates.push_back(item);
      }
    }
    clear();
    for (ZtCollectable* u : unique) insert(u);
    balanceUnique();
    for (ZtCollectable* d : duplicates) insert(d);
  }
};

// The in-order walk with an explicit stack; `current` -1 is before the first item.
struct IterModel {
  const TreeModel* tree;
  int current = -1;
  std::vector<int> stack;

  explicit IterModel(const TreeModel& t) : tree(&t) {}
  const TreeModel::Node& at(int n) const { return tree->nodes[n]; }

  void descendLeft() {
    while (at(current).left >= 0) {
      stack.push_back(current);
      current = at(current).left;
    }
  }
  ZtCollectable* key() const { return current < 0 ? nullptr : at(current).item; }
  void reset() {
    stack.clear();
    current = -1;
  }
  ZtCollectable* next() {
    if (tree->root < 0) return nullptr;
    if (current < 0) {
      stack.clear();
      current = tree->root;
      descendLeft();
      return at(current).item;
    }
    if (at(current).right >= 0) {
      stack.push_back(current);
      current = at(current).right;
      descendLeft();
      return at(current).item;
    }
    for (int left = current;;) {
      if (stack.empty()) {
        current = -1;
        return nullptr;
      }
      current = stack.back();
      stack.pop_back();
      if (at(current).right != left) return at(current).item;
      left = current;
    }
  }
  ZtCollectable* findNext(const ZtCollectable* x) {
    if (tree->root < 0) return nullptr;
    if (current >= 0) {
      int c = compare(at(current).item, x);
      if (c > 0) {
        reset();
        return nullptr;
      }
      if (c < 0) current = -1;
    }
    if (current < 0) {
      stack.clear();
      current = tree->root;
      if (compare(at(current).item, x) == 0) return at(current).item;
    }
    for (;;) {
      stack.push_back(current);
      current = compare(at(current).item, x) > 0 ? at(current).left : at(current).right;
      if (current < 0) {
        reset();
        return nullptr;
      }
      if (compare(at(current).item, x) == 0) return at(current).item;
    }
  }
};

// Every item this side is matched, in order, by findNext on an iterator over the other.
bool modelLessEqual(const TreeModel& a, const TreeModel& b) {
  IterModel other(b);
  for (ZtCollectable* item : a.inOrder())
    if (other.findNext(item) == nullptr) return false;
  return true;
}

class Driver {
 public:
  explicit Driver(unsigned seed) : rng_(seed), tree_(std::make_unique<ZtBinaryTree>()) {}

  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  ZtCollectable* someItem() {
    if (!pool_.empty() && pick(3) != 0) return pool_[pick(static_cast<unsigned>(pool_.size()))].get();
    pool_.push_back(std::make_unique<ZtCollectableInt>(static_cast<int>(pick(14))));
    names_[pool_.back().get()] = static_cast<int>(pool_.size()) - 1;
    return pool_.back().get();
  }
  std::string name(const ZtCollectable* c, bool byValue = false) const {
    if (c == nullptr) return "nil";
    auto it = names_.find(c);
    return std::to_string(valueOf(c)) + (!byValue && it != names_.end() ? "#" + std::to_string(it->second) : "");
  }
  // (left item right), "." for no child.
  std::string shape(const ZtTreeNode* n, bool byValue) const {
    if (n == nullptr) return ".";
    return "(" + shape(n->leftChild, byValue) + " " + name(n->item, byValue) + " " + shape(n->rightChild, byValue) + ")";
  }
  std::string shape(const TreeModel& m, int n, bool byValue) const {
    if (n < 0) return ".";
    return "(" + shape(m, m.nodes[n].left, byValue) + " " + name(m.nodes[n].item, byValue) + " " +
           shape(m, m.nodes[n].right, byValue) + ")";
  }

  void expectSame(const std::string& step) {
    ASSERT_EQ(shape(tree_->rootNode, false), shape(model_, model_.root, false)) << step;
    ASSERT_EQ(tree_->entries(), model_.inOrder().size()) << step;
    ASSERT_EQ(tree_->isEmpty(), model_.root < 0) << step;
  }

  void stepInsert() {
    ZtCollectable* a = someItem();
    model_.insert(a);
    ASSERT_EQ(tree_->insert(a), a);
    expectSame("insert " + name(a));
  }
  void stepLookup() {
    ZtCollectable* x = someItem();
    ASSERT_EQ(name(tree_->find(x)), name(model_.find(x))) << "find " << name(x);
    ASSERT_EQ(tree_->occurrencesOf(x), model_.occurrencesOf(x)) << "occurrencesOf " << name(x);
  }
  void stepRemove() {
    ZtCollectable* x = someItem();
    std::string step = "remove " + name(x);
    ZtCollectable* want = model_.remove(x);
    ASSERT_EQ(name(tree_->remove(x)), name(want)) << step;
    expectSame(step);
  }
  void stepBalance() {
    tree_->balance();
    model_.balance();
    expectSame("balance");
  }
  void stepClear() {
    tree_->clear();
    model_.clear();
    expectSame("clear");
  }
  // A copy or an assignment inserts the source's items in order and balances; it then
  // replaces the original.
  void stepCopy() {
    TreeModel built;
    for (ZtCollectable* item : model_.inOrder()) built.insert(item);
    built.balance();
    std::unique_ptr<ZtBinaryTree> c(static_cast<ZtBinaryTree*>(tree_->copy()));
    ASSERT_EQ(shape(c->rootNode, false), shape(built, built.root, false)) << "copy";
    auto assigned = std::make_unique<ZtBinaryTree>();
    assigned->insert(someItem());
    *assigned = *tree_;
    ASSERT_EQ(shape(assigned->rootNode, false), shape(built, built.root, false)) << "assignment";
    tree_ = pick(2) == 0 ? std::move(c) : std::move(assigned);
    model_ = built;
    expectSame("after copy");
  }
  // <= and == against a tree of some of the same items and a few others.
  void stepCompare() {
    ZtBinaryTree other;
    TreeModel otherModel;
    for (ZtCollectable* item : model_.inOrder())
      if (pick(4) != 0) {
        other.insert(item);
        otherModel.insert(item);
      }
    for (unsigned i = pick(3); i > 0; --i) {
      ZtCollectable* x = someItem();
      other.insert(x);
      otherModel.insert(x);
    }
    bool leq = modelLessEqual(model_, otherModel), geq = modelLessEqual(otherModel, model_);
    ASSERT_EQ(*tree_ <= other, leq) << "<=";
    ASSERT_EQ(other <= *tree_, geq) << ">=";
    ASSERT_EQ(*tree_ == other, model_.inOrder().size() == otherModel.inOrder().size() && leq) << "==";
  }
  void stepIterate() {
    ZtBinaryTreeIterator it(*tree_);
    IterModel im(model_);
    unsigned ops = 1 + pick(16);
    for (unsigned i = 0; i < ops; ++i) {
      std::string step;
      unsigned op = pick(6);
      if (op <= 2) {
        step = "iterator next";
        ZtCollectable* want = im.next();
        ASSERT_EQ(name(it()), name(want)) << step;
      } else if (op <= 4) {
        ZtCollectable* x = someItem();
        step = "iterator findNext " + name(x);
        ZtCollectable* want = im.findNext(x);
        ASSERT_EQ(name(it.findNext(x)), name(want)) << step;
      } else {
        step = "iterator reset";
        it.reset();
        im.reset();
      }
      ASSERT_EQ(name(it.key()), name(im.key())) << step << ": key";
    }
  }
  // Stored: the items in order. Restored: inserted in that order, then balanced.
  void stepSave() {
    std::ostringstream out;
    {
      Ztbostream s(out);
      ztRecursiveSaveOn(tree_.get(), s);
      ASSERT_FALSE(s.fail());
    }
    std::vector<ZtCollectable*> stored = model_.inOrder();
    ASSERT_EQ(zt::test::hex(out.str()), zt::test::hex(zt::test::intCollectionBytes(0x8001, stored))) << "stored bytes";
    std::istringstream in(out.str());
    Ztbistream s(in);
    std::unique_ptr<ZtCollectable> back(ZtCollectable::recursiveRestoreFrom(s));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), 0x8001);
    auto* restored = static_cast<ZtBinaryTree*>(back.get());
    TreeModel replay;
    for (ZtCollectable* item : stored) replay.insert(item);
    replay.balance();
    ASSERT_EQ(shape(restored->rootNode, true), shape(replay, replay.root, true)) << "restored shape";
    restored->clearAndDestroy();
  }

  void run(unsigned steps) {
    for (unsigned i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: stepInsert(); break;
        case 8: case 9: stepLookup(); break;
        case 10: case 11: case 12: stepRemove(); break;
        case 13: stepBalance(); break;
        case 14: if (pick(4) == 0) stepClear(); break;
        case 15: stepCopy(); break;
        case 16: stepCompare(); break;
        case 17: case 18: stepIterate(); break;
        default: stepSave(); break;
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<ZtCollectableInt>> pool_;
  std::map<const ZtCollectable*, int> names_;
  std::unique_ptr<ZtBinaryTree> tree_;
  TreeModel model_;
};

TEST(BinaryTreeModel, RandomSequencesKeepTheSameShapeAndAnswers) {
  for (unsigned seed = 1; seed <= 200 && !HasFatalFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Driver d(seed);
    d.run(150);
  }
}

}  // namespace
