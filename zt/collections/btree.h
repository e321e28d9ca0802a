// In-memory B-trees. ZtBTree is a sorted set of collectable pointers ordered by the items'
// compareTo, balanced at all times; ZtBTreeDictionary maps keys to values with the entries
// kept in key order. (The B-tree kept in a file is another structure, ZtBTreeOnDisk.)
//
//     ZtBTree tree;
//     tree.insert(a);
//     ZtCollectable* same = tree.insert(a2);   // a2 compares equal to a: answers a, a2 not stored
//     ZtCollectable* hit = tree.find(&probe);  // the stored item comparing 0 to probe, or nil
//
//     ZtBTreeDictionary ages;
//     ages.insertKeyAndValue(new ZtCollectableString("ann"), new ZtCollectableInt(31));
//     ages.applyToKeyAndValue(show, nullptr);  // in ascending key order
//     ages.clearAndDestroy();                  // deletes keys and values, each once
//
// Shape. Nodes are wide: order 50, so a node holds at most 100 keys and, when it is not a
// leaf, one child more than it has keys. Every node but the root holds at least 50 keys, the
// root at least 1 (a root left without keys is replaced by its only child), and all leaves
// are at the same depth. A node is a leaf when its first child pointer is nil. Lookups cost
// one binary search per level; 65,535 items fit in three levels.
//
// Comparison. A stored item is always asked, with the sought item or key as the argument:
// stored->compareTo(x), 0 meaning equal. Items must order consistently (the library's own
// collectables do, across classes too).
//
// Ownership. The tree owns its nodes, never its items: clear() and destruction leave the items
// alone, clearAndDestroy() and removeAndDestroy() delete them. The dictionary owns its
// associations (it makes, copies and deletes them), never keys or values.
//
// Choices this library makes where the rules leave room:
//  - A null item cannot be ordered: insert(nullptr) is refused (nil answered, nothing stored)
//    and a null argument to find or remove finds nothing.
//  - The dictionary's insert() accepts only a ZtCollectableAssociation with a key (not the
//    identity kind, which orders by address); anything else is refused with nil, so the
//    dictionary never deletes an object that is not its own association. insertKeyAndValue
//    with a null key is refused the same way; a null value is allowed.
//  - The dictionary's removeAndDestroy() of an entry whose key and value are the same object
//    deletes it once.
//  - Copying, assigning and select() (also reached through a ZtCollection reference) give a
//    dictionary associations of its own. Moving entries with operator+= or addContentsTo from
//    one dictionary into another would hand the same associations to both: copy the
//    dictionary, or use insertKeyAndValue.
//
// Restoring. The stored form is the collection's: the count, then each item in ascending
// order as an object of the graph; the items are put back through insert(), so a duplicate
// read back is dropped. A dictionary read back accepts only associations: any other object
// in an entry's place (an identity association too) is not stored, MAIN_ID (warning, 0x8004)
// is reported and the stream or file fails there. An association that the graph also holds
// elsewhere comes back shared as it was saved, but one association claimed by two
// dictionaries is refused (MAIN_STREAM, and the input fails), so none is ever owned twice.
#pragma once

#include <cstdint>

#include "zt/frame/collection.h"
#include "zt/frame/simple_collectables.h"
#include "zt/util/memory_pool.h"
#include "zt/zt_export.h"

class ZtBTree;

/// The order of the in-memory B-tree: a node other than the root holds at least this many keys.
inline constexpr unsigned ZT_BTREE_ORDER = 50;
/// Keys a node can hold: twice the order.
inline constexpr unsigned ZT_BTREE_MAX_KEYS = 2 * ZT_BTREE_ORDER;

/// One node of a ZtBTree: up to 100 item pointers in ascending order and, in an inner node,
/// keyCount + 1 child pointers. Made one at a time through ZtMemoryPool.
class ZT_API ZtBTreeNode : public ZtMemoryPool {
 public:
  /// A node with no keys and every pointer nil.
  ZtBTreeNode() noexcept;
  /// A leaf holding the one key `item`.
  explicit ZtBTreeNode(ZtCollectable* item) noexcept;
  ZtBTreeNode(const ZtBTreeNode&) = delete;
  ZtBTreeNode& operator=(const ZtBTreeNode&) = delete;

  /// Every pointer nil, keyCount 0.
  void initialize() noexcept;
  /// True when the node has no children (its first child pointer is nil).
  bool isLeaf() const noexcept { return children[0] == nullptr; }
  /// Position of the first key that does not compare below `x` (lower bound); keyCount when
  /// every key is below `x`.
  unsigned binarySearch(const ZtCollectable* x) const;
  /// Adds the keys of this node and of all its subtrees to `n`.
  void siz(unsigned& n) const;
  /// True when every key of this node and its subtrees is in `other` (by other's contains).
  bool subSetOf(const ZtBTree& other) const;

  // The node's state, open for inspection; the tree changes it.
  std::uint16_t keyCount;                            // keys in use
  ZtCollectable* items[ZT_BTREE_MAX_KEYS];           // 0 .. keyCount - 1 in ascending order
  ZtBTreeNode* children[ZT_BTREE_MAX_KEYS + 1];      // 0 .. keyCount in use; all nil in a leaf
};

/// A sorted set of collectables in a B-tree of order 50 (class 0x8003). An item comparing equal
/// to one already present is refused by answering the present one.
class ZT_API ZtBTree : public ZtCollection {
 public:
  /// An empty tree.
  ZtBTree() noexcept;
  /// An empty tree, then every item of `other` inserted (the items are shared).
  ZtBTree(const ZtBTree& other);
  /// clear(), then every item of `other` inserted. Assignment to itself does nothing.
  ZtBTree& operator=(const ZtBTree& other);
  /// Frees the nodes; the items are left alone.
  ~ZtBTree() override;

  /// 0x8003.
  ZtClassID isA() const override;
  /// A new empty tree, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new tree holding the same items, owned by the caller.
  ZtCollectable* copy() const override;
  /// True when `c` is a ZtBTree answering 0x8003 with as many items, each of them in this
  /// tree (so never true for a dictionary, which answers 0x8004).
  bool isEqual(const ZtCollectable* c) const override;

  /// fn(item, data) for every item, in ascending order.
  void apply(ApplyFun fn, void* data) override;
  /// Frees every node; the items are left alone.
  void clear() override;
  /// The number of items, counted over the nodes on each call.
  unsigned entries() const override;
  /// The stored item comparing 0 to `x`; nil when none (or for a null `x`).
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Stores `a` and answers it; when an equal item is present answers that item and stores
  /// nothing; nil, storing nothing, for a null `a`.
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  /// 1 when find(x) answers an item, else 0.
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Takes the item comparing 0 to `x` out and answers it; nil when none.
  ZtCollectable* remove(const ZtCollectable* x) override;

  /// Levels of the tree: 0 when empty, 1 for a single node.
  unsigned height() const;
  /// True when every item of this tree is in `other` (by other's contains); true when empty.
  bool operator<=(const ZtBTree& other) const;
  /// The same number of items and this <= other.
  bool operator==(const ZtBTree& other) const;
  bool operator!=(const ZtBTree& other) const { return !(*this == other); }

 protected:
  /// Inserts into the subtree at `node`: 1 when done, 2 when an equal item is present (it is
  /// left in pendingKey), 0 when pendingKey and pendingNode are to go into the level above.
  int ins(ZtCollectable* item, ZtBTreeNode* node);
  /// Removes `key` from the subtree at `node`, setting `removedItem`: 1 when done, 2 when not
  /// found, 0 when `node` fell below its minimum (1 key for the root, 50 for any other node).
  int rem(const ZtCollectable* key, ZtBTreeNode* node, ZtCollectable*& removedItem);
  /// Frees the subtree at `node`, children before their parent.
  void del(ZtBTreeNode* node);
  /// fn(item, d) for every item of the subtree at `node`, in order.
  void apl(ZtBTreeNode* node, ApplyFun fn, void* d);

 public:
  // The tree's state, open for inspection; change it only through the operations above.
  ZtBTreeNode* rootNode;      // nil for an empty tree
  // Working storage of insert(), carried from one level of the descent to the one above: the
  // key moving up out of a split node and the new right-hand node. Meaningless between calls.
  ZtCollectable* pendingKey;
  ZtBTreeNode* pendingNode;

 private:
  void repairChild(ZtBTreeNode* parent, unsigned e);
  static void mergeChildren(ZtBTreeNode* parent, unsigned at);
};

/// A map from keys to values kept in a ZtBTree of associations ordered by key (class 0x8004).
/// The collection operations take and answer keys (find and remove answer the stored key);
/// apply() and insert() work with the associations.
class ZT_API ZtBTreeDictionary : public ZtBTree {
 public:
  /// Function applied to each entry by applyToKeyAndValue.
  using KeyValueFun = void (*)(ZtCollectable* key, ZtCollectable* value, void* data);

  /// An empty dictionary.
  ZtBTreeDictionary() noexcept;
  /// The same entries with associations of its own (each the copy() of `other`'s); keys and
  /// values are shared.
  ZtBTreeDictionary(const ZtBTreeDictionary& other);
  /// Deletes this dictionary's associations, then takes copies of `other`'s. Assignment to
  /// itself does nothing.
  ZtBTreeDictionary& operator=(const ZtBTreeDictionary& other);
  /// Deletes the associations; keys and values are left alone.
  ~ZtBTreeDictionary() override;

  /// 0x8004.
  ZtClassID isA() const override;
  /// A new empty dictionary, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new dictionary with copies of the associations (keys and values shared), owned by the
  /// caller; either dictionary can be destroyed without harming the other.
  ZtCollectable* copy() const override;
  /// Restores the stored entries; anything but an association fails the stream or file with
  /// MAIN_ID (see above).
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;

  /// Deletes every association, then frees the nodes; keys and values are left alone.
  void clear() override;
  /// Deletes every distinct key and value once, then the associations. A dictionary that is
  /// its own key or value is emptied, not deleted.
  void clearAndDestroy() override;
  /// The stored key comparing equal to `key`; nil when none.
  ZtCollectable* find(const ZtCollectable* key) const override;
  /// Adds an association (see above) and answers it; answers the association already stored
  /// under an equal key (`item` is then not stored and stays the caller's); nil when refused.
  ZtCollectable* insert(ZtCollectable* item) override;
  /// Takes the entry of `key` out, deletes its association and answers the stored key; nil
  /// when absent. Key and value stay alive.
  ZtCollectable* remove(const ZtCollectable* key) override;
  /// Takes the entry of `key` out and deletes its value, its key and its association.
  void removeAndDestroy(const ZtCollectable* key) override;

  /// Enters `key` with `value` and answers `key`. When an equal key is already present (or
  /// `key` is null) nothing changes, the old value included, and nil is answered.
  ZtCollectable* insertKeyAndValue(ZtCollectable* key, ZtCollectable* value);
  /// The value stored for `key`; nil when absent.
  ZtCollectable* findValue(const ZtCollectable* key) const;
  /// Stores `newValue` for a present `key` and answers the previous value; nil, and no change,
  /// when absent.
  ZtCollectable* findValue(const ZtCollectable* key, ZtCollectable* newValue) const;
  /// The stored key, with `value` set to its value; nil and a nil `value` when absent.
  ZtCollectable* findKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) const;
  /// Takes the entry out and deletes its association; answers the stored key with `value` set
  /// to its value; nil and a nil `value` when absent.
  ZtCollectable* removeKeyAndValue(const ZtCollectable* key, ZtCollectable*& value);
  /// fn(key, value, data) for every entry, in ascending key order.
  void applyToKeyAndValue(KeyValueFun fn, void* data);
  /// A new dictionary (from newSpecies(), owned by the caller) holding copies of the
  /// associations for which testFun(association, data) is non-zero; keys and values are
  /// shared, this dictionary is unchanged. Null when newSpecies() makes no dictionary.
  ZtBTreeDictionary* select(TestFun testFun, void* data) const;

  // Range-for over a dictionary hands out its keys, as its iterator does; zt::entries(d) and
  // zt::keys(d) (zt/collections/views.h) give key/value pairs or keys by name. Through a
  // ZtCollection reference the items are the associations, as apply() sees them.
  /// An iterator at the first key of a snapshot of the keys.
  zt::ItemIterator begin() const { return zt::ItemIterator(zt::detail::snapshotKeys(*this)); }
  zt::ItemIterator end() const noexcept { return {}; }

  /// The stored association whose key compares equal to `key`; nil when none.
  ZtCollectableAssociation* findAssociation(const ZtCollectable* key) const;
  /// Takes the association for `key` out of the tree and answers it (now the caller's); nil
  /// when none.
  ZtCollectableAssociation* removeAssociation(const ZtCollectable* key);

 protected:
  /// Replaces every association by its copy(); the ones replaced are left to their owner.
  void copyAssociations();
  // Tells the frame, once, how a selection gets its own copies and how the associations are
  // let go of without being deleted (the frame's registry of owning collections).
  static void registerAsItemOwner() noexcept;

 private:
  void insertCopiesOf(const ZtBTreeDictionary& other);
  template <class Medium>
  void restoreEntries(Medium& m);
};
