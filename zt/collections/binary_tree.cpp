// The binary tree, its balancing and its iterator.
//
// Invariants of a tree (for an order that compareTo keeps consistently):
//   1. Every item in a node's left subtree compares below the node's item; every item in its
//      right subtree compares above or equal to it.
//   2. A walk in order gives the items as inserting them one by one put them: each after
//      every item it compares equal to.
//   3. No node holds a null item.
// Nothing here recurses to the depth of the tree, which can be as deep as the tree is large;
// balancedFrom recurses to the height of the balanced tree it builds only.
#include "zt/collections/binary_tree.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>
#include <utility>

#include "zt/frame/persist.h"
#include "zt/frame/restore_entries.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace {

using Items = std::vector<ZtCollectable*>;

// Calls visit(node) for every node of the subtree at `root`, in order.
template <class Visit>
void walkInOrder(ZtTreeNode* root, Visit visit) {
  std::vector<ZtTreeNode*> above;
  ZtTreeNode* n = root;
  while (n != nullptr || !above.empty()) {
    while (n != nullptr) {
      above.push_back(n);
      n = n->leftChild;
    }
    n = above.back();
    above.pop_back();
    ZtTreeNode* right = n->rightChild;  // read first: visit may not touch the node again
    visit(n);
    n = right;
  }
}

Items itemsInOrder(ZtTreeNode* root) {
  Items items;
  walkInOrder(root, [&items](ZtTreeNode* n) { items.push_back(n->item); });
  return items;
}

// Puts `v`, given in insertion order, in the order that inserting its items one by one into a
// tree gives: a later item goes after an earlier one exactly when earlier->compareTo(later)
// is not positive, which is the test insert() makes at every node it passes. A stable,
// bottom-up merge sort; whatever compareTo answers, it reads and writes inside the arrays.
// `itemOf` gives the item an element stands for.
template <class T, class ItemOf>
void insertionOrder(std::vector<T>& v, ItemOf itemOf) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::vector<T> merged(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      // Runs already in order (a tree's own items, a sorted source) cost one comparison.
      if (mid < hi && itemOf(v[mid - 1])->compareTo(itemOf(v[mid])) > 0) {
        while (i < mid && j < hi) merged[k++] = itemOf(v[i])->compareTo(itemOf(v[j])) <= 0 ? v[i++] : v[j++];
      }
      while (i < mid) merged[k++] = v[i++];
      while (j < hi) merged[k++] = v[j++];
    }
    v.swap(merged);
  }
}

void insertionOrder(Items& items) {
  insertionOrder(items, [](ZtCollectable* item) { return item; });
}

struct Gathered {
  Items* items;
};

void gather(ZtCollectable* item, void* data) { static_cast<Gathered*>(data)->items->push_back(item); }

// The items of any collection, in its apply order.
Items itemsOf(const ZtCollection& c) {
  Items items;
  Gathered g{&items};
  const_cast<ZtCollection&>(c).apply(gather, &g);
  return items;
}

// A minimal-height tree of the `n` items of `items` from `next` on, in order: the left subtree
// takes (n - 1) / 2 of them, so the extra item of an even count goes right. balance(),
// balanceUnique(), balanceChildren() and the builders of copies and restores all use it.
ZtTreeNode* balancedFrom(const Items& items, std::size_t& next, std::size_t n) {
  if (n == 0) return nullptr;
  const std::size_t leftCount = (n - 1) / 2;
  ZtTreeNode* left = balancedFrom(items, next, leftCount);
  auto* node = new ZtTreeNode(items[next++], nullptr, left);
  node->rightChild = balancedFrom(items, next, n - leftCount - 1);
  return node;
}

// Links `items` (not null, in insertion order) into the empty tree `tree` exactly as inserting
// them one by one would, without a descent per item. Each item's place in the final order is
// known from the sort; the item then becomes the right child of its nearest predecessor or the
// left child of its nearest successor among the items placed before it, whichever of the two
// lies deeper (the other is its ancestor). n log n time however the items come, even when they
// come sorted and make a chain.
void plantAsInserted(ZtBinaryTree& tree, const Items& items) {
  const std::size_t n = items.size();
  if (n == 0) return;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  insertionOrder(order, [&items](std::size_t i) { return items[i]; });
  std::vector<std::size_t> rank(n);
  for (std::size_t k = 0; k < n; ++k) rank[order[k]] = k;
  std::vector<ZtTreeNode*> nodeAt(n, nullptr);  // by place in the order
  std::vector<std::size_t> depthAt(n, 0);
  std::set<std::size_t> placed;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = rank[i];
    auto* node = new ZtTreeNode(items[i]);
    nodeAt[r] = node;
    const auto after = placed.lower_bound(r);
    const bool hasAfter = after != placed.end();
    const bool hasBefore = after != placed.begin();
    if (!hasAfter && !hasBefore) {
      tree.rootNode = node;
    } else if (hasBefore && (!hasAfter || depthAt[*std::prev(after)] > depthAt[*after])) {
      const std::size_t p = *std::prev(after);
      nodeAt[p]->rightChild = node;
      depthAt[r] = depthAt[p] + 1;
    } else {
      const std::size_t p = *after;
      nodeAt[p]->leftChild = node;
      depthAt[r] = depthAt[p] + 1;
    }
    placed.insert(after, r);
  }
}

using zt::detail::failed;
using zt::detail::readCount;

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtCollectableGQueue

ZtCollectable* ZtCollectableGQueue::append(ZtCollectable* a) {
  list_.append(a);
  ++count_;
  return a;
}

ZtCollectable* ZtCollectableGQueue::get() {
  if (count_ == 0) return nullptr;
  --count_;
  return static_cast<ZtCollectable*>(list_.get());
}

void ZtCollectableGQueue::clear() {
  list_.clear();
  count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// ZtBinaryTree

ZtBinaryTree::ZtBinaryTree(const ZtBinaryTree& other) : ZtCollection(), rootNode(nullptr) {
  zt::detail::buildBalancedTree(*this, itemsOf(other));
}

ZtBinaryTree& ZtBinaryTree::operator=(const ZtBinaryTree& other) {
  if (&other == this) {
    balance();
  } else {
    zt::detail::buildBalancedTree(*this, itemsOf(other));
  }
  return *this;
}

ZtBinaryTree::~ZtBinaryTree() { clear(); }

ZtClassID ZtBinaryTree::isA() const { return ZT_ID_BINARY_TREE; }

ZtCollectable* ZtBinaryTree::newSpecies() const { return new ZtBinaryTree; }

ZtCollectable* ZtBinaryTree::copy() const { return new ZtBinaryTree(*this); }

bool ZtBinaryTree::isEqual(const ZtCollectable* c) const {
  if (c == this) return true;
  if (c == nullptr || c->isA() != ZT_ID_BINARY_TREE) return false;
  auto* other = dynamic_cast<const ZtBinaryTree*>(c);
  return other != nullptr && *this == *other;
}

namespace {

// The collection's stored form, read into a list first so that the tree is built once, in
// n log n time, instead of item by item into what a sorted input makes a chain.
template <class Medium>
void restoreTree(ZtBinaryTree& tree, Medium& m) {
  tree.clear();
  unsigned count = 0;
  if (!readCount(m, count)) return;
  Items items;
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = ZtCollectable::recursiveRestoreFrom(m);
    if (failed(m)) {
      zt::detail::dropRestored(obj);
      break;
    }
    if (obj != nullptr) items.push_back(obj);  // null: a class without creator, already reported
  }
  // Only a complete read is balanced; what a failed one read stays as insertion placed it.
  if (failed(m)) {
    plantAsInserted(tree, items);
  } else {
    zt::detail::buildBalancedTree(tree, std::move(items));
  }
}

}  // namespace

void ZtBinaryTree::restoreGuts(ZtFile& f) { restoreTree(*this, f); }

void ZtBinaryTree::restoreGuts(Ztvistream& s) { restoreTree(*this, s); }

void ZtBinaryTree::apply(ApplyFun fn, void* data) {
  if (fn != nullptr) applyChildren(rootNode, fn, data);
}

void ZtBinaryTree::clear() {
  deleteChildren(rootNode);
  rootNode = nullptr;
}

unsigned ZtBinaryTree::entries() const { return countChildren(rootNode); }

ZtCollectable* ZtBinaryTree::find(const ZtCollectable* x) const {
  if (x == nullptr) return nullptr;
  for (ZtTreeNode* n = rootNode; n != nullptr;) {
    const int c = n->item->compareTo(x);  // the sign of -c of the ranking
    if (c == 0) return n->item;
    n = c > 0 ? n->leftChild : n->rightChild;
  }
  return nullptr;
}

ZtTreeNode* ZtBinaryTree::insertNode(ZtCollectable* a) {
  auto* fresh = new ZtTreeNode(a);
  if (rootNode == nullptr) {
    rootNode = fresh;
    return fresh;
  }
  ZtTreeNode* n = rootNode;
  for (;;) {
    // c = -(item->compareTo(a)) < 0 goes left; c >= 0 (equal included) goes right.
    ZtTreeNode*& child = n->item->compareTo(a) > 0 ? n->leftChild : n->rightChild;
    if (child == nullptr) {
      child = fresh;
      return fresh;
    }
    n = child;
  }
}

ZtCollectable* ZtBinaryTree::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  insertNode(a);
  return a;
}

bool ZtBinaryTree::isEmpty() const { return rootNode == nullptr; }

unsigned ZtBinaryTree::occurrencesOf(const ZtCollectable* x) const {
  if (x == nullptr) return 0;
  unsigned count = 0;
  for (ZtTreeNode* n = rootNode; n != nullptr;) {
    const int c = n->item->compareTo(x);
    if (c > 0) {
      n = n->leftChild;
    } else {
      if (c == 0) ++count;
      n = n->rightChild;
    }
  }
  return count;
}

ZtCollectable* ZtBinaryTree::remove(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  ZtTreeNode* parent = nullptr;
  for (ZtTreeNode* n = rootNode; n != nullptr;) {
    const int c = n->item->compareTo(x);
    if (c == 0) return deleteNode(n, parent);
    parent = n;
    n = c > 0 ? n->leftChild : n->rightChild;
  }
  return nullptr;
}

ZtCollectable* ZtBinaryTree::deleteNode(ZtTreeNode* victim, ZtTreeNode* parent) {
  ZtTreeNode* r;
  if (victim->rightChild == nullptr) {
    r = victim->leftChild;
  } else if (victim->rightChild->leftChild == nullptr) {
    r = victim->rightChild;
    r->leftChild = victim->leftChild;
  } else {
    // The leftmost node of the right subtree: the in-order successor.
    ZtTreeNode* above = victim->rightChild;
    r = above->leftChild;
    while (r->leftChild != nullptr) {
      above = r;
      r = r->leftChild;
    }
    above->leftChild = r->rightChild;
    r->leftChild = victim->leftChild;
    r->rightChild = victim->rightChild;
  }
  // The side is taken from the link itself, so the tree stays whole even when compareTo
  // answers inconsistently.
  if (parent == nullptr) {
    rootNode = r;
  } else if (parent->leftChild == victim) {
    parent->leftChild = r;
  } else {
    parent->rightChild = r;
  }
  ZtCollectable* item = victim->item;
  delete victim;
  return item;
}

void ZtBinaryTree::applyChildren(ZtTreeNode* node, ApplyFun fn, void* data) {
  walkInOrder(node, [fn, data](ZtTreeNode* n) { fn(n->item, data); });
}

unsigned ZtBinaryTree::countChildren(const ZtTreeNode* node) const {
  unsigned count = 0;
  std::vector<const ZtTreeNode*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    const ZtTreeNode* n = pending.back();
    pending.pop_back();
    ++count;
    if (n->leftChild != nullptr) pending.push_back(n->leftChild);
    if (n->rightChild != nullptr) pending.push_back(n->rightChild);
  }
  return count;
}

void ZtBinaryTree::deleteChildren(ZtTreeNode* node) {
  // Rotating each left child up turns the subtree into a right chain as it goes, so every
  // node is freed with constant extra memory, whatever the shape.
  while (node != nullptr) {
    if (ZtTreeNode* left = node->leftChild) {
      node->leftChild = left->rightChild;
      left->rightChild = node;
      node = left;
    } else {
      ZtTreeNode* right = node->rightChild;
      delete node;
      node = right;
    }
  }
}

ZtTreeNode* ZtBinaryTree::balanceChildren(unsigned n, ZtCollectableGQueue& queue) {
  // The queue's next n items, built by the one minimal-height builder the tree uses.
  n = std::min(n, queue.entries());
  Items items;
  items.reserve(n);
  for (unsigned i = 0; i < n; ++i) items.push_back(queue.get());
  std::size_t next = 0;
  return balancedFrom(items, next, items.size());
}

void ZtBinaryTree::balanceUnique() {
  const Items items = itemsInOrder(rootNode);
  clear();
  std::size_t next = 0;
  rootNode = balancedFrom(items, next, items.size());
}

void ZtBinaryTree::balance() {
  if (rootNode == nullptr) return;
  rebuild(itemsInOrder(rootNode));
}

void ZtBinaryTree::rebuild(const Items& sorted) {
  clear();
  if (sorted.empty()) return;
  // The first item of each run of equal items is unique; the others are duplicates, each
  // remembered with the number of its run.
  struct Duplicate {
    ZtCollectable* item;
    std::size_t run;
  };
  Items unique;
  std::vector<Duplicate> duplicates;
  ZtCollectable* reference = sorted.front();
  unique.push_back(reference);
  std::size_t run = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    ZtCollectable* item = sorted[i];
    if (item->compareTo(reference) != 0) {
      unique.push_back(item);
      reference = item;
      ++run;
    } else {
      duplicates.push_back({item, run});
    }
  }
  std::size_t next = 0;
  rootNode = balancedFrom(unique, next, unique.size());
  // The duplicates go in with insert(), after their equal items. Inserting the next duplicate
  // of the same run would walk the same path and end below the one just placed, as its right
  // child: link it there directly, so a long run costs no more than a short one.
  ZtTreeNode* previous = nullptr;
  std::size_t previousRun = std::numeric_limits<std::size_t>::max();
  for (const Duplicate& d : duplicates) {
    if (previous != nullptr && d.run == previousRun) {
      previous->rightChild = new ZtTreeNode(d.item);
      previous = previous->rightChild;
    } else {
      previous = insertNode(d.item);
      previousRun = d.run;
    }
  }
}

bool ZtBinaryTree::operator<=(const ZtBinaryTree& other) const {
  ZtBinaryTreeIterator mine(*this);
  ZtBinaryTreeIterator theirs(other);
  while (ZtCollectable* item = mine()) {
    if (theirs.findNext(item) == nullptr) return false;
  }
  return true;
}

bool ZtBinaryTree::operator==(const ZtBinaryTree& other) const {
  if (this == &other) return true;
  return entries() == other.entries() && *this <= other;
}

void zt::detail::buildBalancedTree(ZtBinaryTree& tree, Items items) {
  items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
  insertionOrder(items);
  tree.rebuild(items);
}

// ---------------------------------------------------------------------------------------------
// ZtBinaryTreeIterator

ZtBinaryTreeIterator::~ZtBinaryTreeIterator() { pathStack.clear(); }

void ZtBinaryTreeIterator::reset() {
  pathStack.clear();
  current = nullptr;
}

ZtCollectable* ZtBinaryTreeIterator::key() const { return current != nullptr ? current->item : nullptr; }

void ZtBinaryTreeIterator::descendLeft() {
  while (current->leftChild != nullptr) {
    push(current);
    current = current->leftChild;
  }
}

ZtCollectable* ZtBinaryTreeIterator::operator()() {
  if (owner->rootNode == nullptr) {
    reset();
    return nullptr;
  }
  if (current == nullptr) {
    pathStack.clear();
    current = owner->rootNode;
    descendLeft();
    return current->item;
  }
  if (current->rightChild != nullptr) {
    push(current);
    current = current->rightChild;
    descendLeft();
    return current->item;
  }
  // Climb while coming up from a right subtree: the first node reached from its left side is
  // the next in order.
  ZtTreeNode* left = current;
  while (ZtTreeNode* up = pop()) {
    if (up->rightChild != left) {
      current = up;
      return current->item;
    }
    left = up;
  }
  current = nullptr;
  return nullptr;
}

ZtCollectable* ZtBinaryTreeIterator::findNext(const ZtCollectable* x) {
  if (owner->rootNode == nullptr || x == nullptr) {
    reset();
    return nullptr;
  }
  int c = 0;  // current->item->compareTo(x): positive when the item is above x
  if (current != nullptr) {
    c = current->item->compareTo(x);
    if (c > 0) {
      reset();
      return nullptr;
    }
    if (c < 0) current = nullptr;  // still below x: search again from the root
  }
  if (current == nullptr) {
    pathStack.clear();
    current = owner->rootNode;
    c = current->item->compareTo(x);
    if (c == 0) return current->item;
  }
  // Equal items lie to the right of the one at the position, so an equal current goes right.
  for (;;) {
    push(current);
    current = c > 0 ? current->leftChild : current->rightChild;
    if (current == nullptr) {
      reset();
      return nullptr;
    }
    c = current->item->compareTo(x);
    if (c == 0) return current->item;
  }
}
