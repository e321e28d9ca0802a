// ZtBinaryTree: the sorted collection of the library, a binary search tree of collectable
// pointers ordered by the items' compareTo. Equal items are all kept, in the order they came.
// The tree is not balanced as it grows: balance() rebuilds it to minimal height, and copies,
// assignments and restored trees come out balanced. ZtBinaryTreeIterator walks it in order.
// The tree owns its nodes, never its items.
//
//     ZtBinaryTree t;
//     t.insert(&five); t.insert(&three); t.insert(&otherFive);
//     ZtBinaryTreeIterator it(t);
//     while (ZtCollectable* item = it()) ...   // three, five, otherFive
//     t.balance();                              // same order, minimal height
//
// Order. At a node holding `item`, a key `x` is ranked by c = -(item->compareTo(x)): c < 0
// goes left, c > 0 goes right, c = 0 is a match. Left subtrees hold items below their node,
// right subtrees items above or equal to it, so an item equal to ones already present lands
// after them, and all items equal to one another lie on one rightward path. find() answers
// the first of them, remove() takes the first out, occurrencesOf() counts them all.
//
// Shape. Insertion in ascending order makes a chain as long as the tree; every walk of the
// tree (apply, entries, clear, destruction, saving, balancing, the iterator) is iterative, so
// a chain of any length is walked without deep recursion. Rebuilding a tree wholesale
// (balance, copy, assignment, restore, asSortedCollection) takes n log n time: the items are
// put in the order that inserting them one by one would give and the balanced tree is built
// from that order directly, with the same shape that inserting and then balancing gives.
//
// Choices this library makes where the rules leave room:
//  - A null item cannot be compared, so insert(nullptr) is refused (nil answered, nothing
//    stored); a null argument to a search finds nothing.
//  - Assigning a tree to itself keeps its items and balances it.
//  - A restore that fails part-way keeps the items read so far, placed as inserting them in
//    the stored order places them; only a complete restore is balanced.
//  - The iterator's findNext() matches by the tree's own order (compareTo 0), as find() does.
#pragma once

#include <vector>

#include "zt/collections/slist.h"
#include "zt/frame/collection.h"
#include "zt/util/memory_pool.h"
#include "zt/zt_export.h"

/// One node of a binary tree. The node does not own its item.
class ZT_API ZtTreeNode : public ZtMemoryPool {
 public:
  explicit ZtTreeNode(ZtCollectable* a, ZtTreeNode* right = nullptr, ZtTreeNode* left = nullptr) noexcept
      : rightChild(right), leftChild(left), item(a) {}

  ZtTreeNode* rightChild;  // items above or equal to `item`
  ZtTreeNode* leftChild;   // items below `item`
  ZtCollectable* item;
};

/// A first-in first-out queue of item pointers on a ZtSlist: append() at the tail, get() from
/// the head. The tree feeds its balancing from one. It never deletes its items.
class ZT_API ZtCollectableGQueue {
 public:
  ZtCollectableGQueue() noexcept = default;
  ZtCollectableGQueue(const ZtCollectableGQueue&) = delete;
  ZtCollectableGQueue& operator=(const ZtCollectableGQueue&) = delete;

  /// Adds `a` at the tail; answers it.
  ZtCollectable* append(ZtCollectable* a);
  /// Takes the item at the head out and answers it; nil when the queue is empty.
  ZtCollectable* get();
  /// Number of items queued (kept, not counted).
  unsigned entries() const noexcept { return count_; }
  bool isEmpty() const noexcept { return count_ == 0; }
  /// Empties the queue; the items are left alone.
  void clear();

 private:
  ZtSlist list_;
  unsigned count_ = 0;
};

class ZtBinaryTree;

namespace zt::detail {
/// Makes `tree` hold `items`, given in the order they would be inserted, exactly as clear(),
/// inserting them one by one and then balance() would leave it (null items are skipped), in
/// n log n time. For whole-tree builds: restores and asSortedCollection.
void buildBalancedTree(ZtBinaryTree& tree, std::vector<ZtCollectable*> items);
}  // namespace zt::detail

class ZT_API ZtBinaryTree : public ZtCollection {
 public:
  /// An empty tree.
  ZtBinaryTree() noexcept : rootNode(nullptr) {}
  /// The items of `other` (shared, not copied), inserted in other's order, then balanced.
  ZtBinaryTree(const ZtBinaryTree& other);
  /// clear(), the items of `other` inserted in other's order, then balance(). Assignment to
  /// itself keeps the items and balances.
  ZtBinaryTree& operator=(const ZtBinaryTree& other);
  /// Frees the nodes; the items are left alone.
  ~ZtBinaryTree() override;

  /// 0x8001.
  ZtClassID isA() const override;
  /// A new empty tree, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new balanced tree holding the same items, owned by the caller.
  ZtCollectable* copy() const override;
  /// True for the tree itself, and for another ZtBinaryTree (class 0x8001) that == holds for.
  bool isEqual(const ZtCollectable* c) const override;
  /// The collection's stored form, read back and balanced (see above).
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;

  /// fn(item, data) for every item, in order.
  void apply(ApplyFun fn, void* data) override;
  /// Frees every node; the items are left alone.
  void clear() override;
  /// Number of items; counts the nodes on each call.
  unsigned entries() const override;
  /// The first item that compares equal to `x`; nil when none (or `x` is null).
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Puts `a` after every item it compares equal to and answers it; nil for a null item.
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  /// Number of items comparing equal to `x`.
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Takes the first item comparing equal to `x` out and answers it; nil when none.
  ZtCollectable* remove(const ZtCollectable* x) override;

  /// Every item of this tree, in order, is matched by a distinct equal item of `other` (so
  /// an item held twice here must be held at least twice there).
  bool operator<=(const ZtBinaryTree& other) const;
  /// Same number of items and this <= other.
  bool operator==(const ZtBinaryTree& other) const;
  bool operator!=(const ZtBinaryTree& other) const { return !(*this == other); }

  /// Rebuilds the tree to minimal height. Items equal to one another keep their order and stay
  /// on one rightward path, so find, remove and occurrencesOf still see all of them.
  void balance();
  /// Rebuilds the tree to minimal height treating every item as distinct; items equal to one
  /// another may end up apart, where occurrencesOf no longer sees them all.
  void balanceUnique();

 protected:
  /// A minimal-height tree of `n` nodes holding the next `n` items of `queue`, in order (at
  /// most as many as the queue holds); nil for 0. The extra item of an even count goes right.
  /// Recursion is bounded by the height of the tree built, not by `n`.
  ZtTreeNode* balanceChildren(unsigned n, ZtCollectableGQueue& queue);
  /// fn(item, data) for every item of the subtree at `node`, in order.
  void applyChildren(ZtTreeNode* node, ApplyFun fn, void* data);
  /// Number of nodes of the subtree at `node`.
  unsigned countChildren(const ZtTreeNode* node) const;
  /// Frees every node of the subtree at `node`.
  void deleteChildren(ZtTreeNode* node);
  /// Unlinks `victim` (a child of `parent`, or the root when `parent` is nil), frees it and
  /// answers its item. Its place goes to its in-order successor when it has a right subtree.
  ZtCollectable* deleteNode(ZtTreeNode* victim, ZtTreeNode* parent);

 public:
  // The tree's state, open for inspection; change it only through the operations above.
  ZtTreeNode* rootNode;  // nil when empty

 private:
  /// Links a new node for `a` where insert() puts it and answers the node.
  ZtTreeNode* insertNode(ZtCollectable* a);
  /// Rebuilds the tree from `sorted`, the items in order (as a walk of the tree gives them).
  void rebuild(const std::vector<ZtCollectable*>& sorted);

  friend void zt::detail::buildBalancedTree(ZtBinaryTree&, std::vector<ZtCollectable*>);
};

/// Walks a binary tree in order with an explicit stack of the nodes above the position. It
/// reads the tree live: changing the tree while an iterator stands in it is not supported.
/// After the call that answers nil at the end, the next call starts again at the first item.
class ZT_API ZtBinaryTreeIterator : public ZtCollectionIterator {
 public:
  /// Before the first item.
  explicit ZtBinaryTreeIterator(const ZtBinaryTree& tree) noexcept : owner(&tree), current(nullptr) {}
  ZtBinaryTreeIterator(const ZtBinaryTreeIterator&) = default;
  ZtBinaryTreeIterator& operator=(const ZtBinaryTreeIterator&) = default;

  /// Advances to the next item that compares equal to `x` and answers it; nil (back before the
  /// first item) when none is left.
  ZtCollectable* findNext(const ZtCollectable* x) override;
  /// The item at the position; nil before the first item and after the last.
  ZtCollectable* key() const override;
  /// The next item in order; nil after the last.
  ZtCollectable* operator()() override;
  /// Back to before the first item.
  void reset() override;
  /// Empties the stack.
  virtual ~ZtBinaryTreeIterator();

 protected:
  /// Pushes `current` and moves to its left child until `current` has none.
  void descendLeft();

 public:
  // The iterator's state, open for inspection; move it only through the operations above.
  const ZtBinaryTree* owner;
  ZtTreeNode* current;  // nil before the first item and after the last
  ZtSlist pathStack;    // the nodes above `current`, nearest first

 private:
  void push(ZtTreeNode* n) { pathStack.prepend(n); }
  ZtTreeNode* pop() { return static_cast<ZtTreeNode*>(pathStack.get()); }
};
