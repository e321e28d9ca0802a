// The collection protocol. ZtCollection is the abstract base of every collection of
// ZtCollectable pointers; ZtSequenceCollection adds positional access (lists and vectors);
// ZtCollectionIterator is the common iterator interface.
//
//     ZtSlistCollectables list;           // any concrete collection
//     list.insert(&a);
//     if (list.contains(&b)) ...          // by the items' isEqual
//     ZtCollection* big = list.select(isBig, nullptr);   // same class, caller owns it
//
// Collections never own their items: destroying a collection or clear() leaves the items
// alone; removeAndDestroy() and clearAndDestroy() delete them (each distinct object once).
//
// The virtual operations continue the root's twelve slots in the order declared here.
// contains, removeAndDestroy and the non-virtual members below work through the protocol
// alone, so every collection gets them.
//
// A collection used as its own source: c += c, c -= c and c.addContentsTo(&c) first take a
// snapshot of the items, then insert or remove. So c += c inserts every item once more (a list
// doubles, a set is unchanged) and c -= c removes one match per item (a list becomes empty).
#pragma once

#include "zt/frame/collectable.h"
#include "zt/frame/collection_range.h"
#include "zt/zt_export.h"

class ZtBag;
class ZtBinaryTree;
class ZtOrdered;
class ZtSet;

class ZT_API ZtCollection : public ZtCollectable {
 public:
  /// Default capacity of the hash-based and vector collections.
  static const unsigned DEFAULT_CAPACITY = 64;
  /// The step by which a growing vector collection is enlarged.
  static const unsigned DEFAULT_RESIZE = 64;

  using ApplyFun = void (*)(ZtCollectable*, void*);
  using TestFun = int (*)(const ZtCollectable*, const void*);

  /// 0x801D for every collection that does not answer its own identifier.
  ZtClassID isA() const override;
  ~ZtCollection() override;

  // Stored form of the contents (zt/frame/collection_store.cpp): the item count, then each
  // item in apply order as an object of the graph. Restoring clears the collection and
  // inserts each item read through insert(); it stops when the input fails.
  /// 2 plus every item's recursiveStoreSize().
  unsigned binaryStoreSize() const override;
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;
  void saveGuts(ZtFile& f) const override;
  void saveGuts(Ztvostream& s) const override;

  /// Calls fn(item, data) for each item, in the collection's own order. A null fn does nothing.
  virtual void apply(ApplyFun fn, void* data) = 0;
  /// Removes every item; the items are not deleted.
  virtual void clear() = 0;
  /// Removes every item and deletes each distinct object once (an object held several times
  /// is deleted once). A collection that holds itself is emptied, not deleted.
  virtual void clearAndDestroy();
  /// True when find(x) answers an item.
  virtual bool contains(const ZtCollectable* x) const;
  virtual unsigned entries() const = 0;
  /// An item that matches `x` (by the collection's own test); null when there is none.
  virtual ZtCollectable* find(const ZtCollectable* x) const = 0;
  /// Adds `a`; answers the item inserted or null when the collection refused it.
  virtual ZtCollectable* insert(ZtCollectable* a) = 0;
  virtual bool isEmpty() const = 0;
  virtual unsigned occurrencesOf(const ZtCollectable* x) const = 0;
  /// Takes one item matching `x` out and answers it; null when nothing matched.
  virtual ZtCollectable* remove(const ZtCollectable* x) = 0;
  /// remove(x), then deletes the item taken out (nothing when nothing matched).
  virtual void removeAndDestroy(const ZtCollectable* x);

  /// Inserts every item of `other`, in other's apply order.
  void operator+=(const ZtCollection& other);
  /// Removes from this collection one match for every item of `other`, in other's apply
  /// order: an item held twice there removes two matches here (or as many as there are).
  void operator-=(const ZtCollection& other);
  /// Inserts every item of this collection into `target`, in apply order. Null does nothing.
  void addContentsTo(ZtCollection* target) const;
  /// A new collection of this class (from newSpecies(), owned by the caller) holding the items
  /// for which testFun(item, data) is non-zero, in apply order. This collection is unchanged.
  /// Null when the class makes no collection of its own kind with newSpecies().
  ZtCollection* select(TestFun testFun, void* data) const;

  // Conversions (zt/frame/conversions.cpp; include the result's header to use them): a new
  // collection of a fixed kind filled with this collection's items in apply order through
  // its own insert(). The items are shared, not copied; this collection is unchanged.
  /// A bag of entries() / 2 buckets: equal items are counted.
  ZtBag asBag() const;
  /// A set of entries() / 2 buckets: of equal items only the first one met is kept.
  ZtSet asSet() const;
  /// A ZtOrdered of capacity entries(): the items in apply order.
  ZtOrdered asOrderedCollection() const;
  /// A balanced ZtBinaryTree: the items ordered by compareTo.
  ZtBinaryTree asSortedCollection() const;

  // Range-for and <algorithm>/<ranges> (zt/frame/collection_range.h): the items in apply()
  // order, from a snapshot taken by begin(). Added beside the protocol; no virtual slot.
  /// An iterator at the first item of a snapshot of the items.
  zt::ItemIterator begin() const { return zt::ItemIterator(zt::detail::snapshotItems(*this)); }
  /// The end of every range over this collection.
  zt::ItemIterator end() const noexcept { return {}; }

 protected:
  ZtCollection() noexcept = default;
  ZtCollection(const ZtCollection&) noexcept = default;
  ZtCollection& operator=(const ZtCollection&) noexcept = default;
};

/// A collection whose items have positions 0 .. entries() - 1.
class ZT_API ZtSequenceCollection : public ZtCollection {
 public:
  /// Adds `a` as the last item; answers it.
  virtual ZtCollectable* append(ZtCollectable* a) = 0;
  /// Reference to the stored pointer at `i`, so it can be replaced in place. Out of range
  /// reports MAIN_INDEX; if the handler returns, the reference is to a spare slot that holds
  /// null and belongs to no collection.
  virtual ZtCollectable*& at(int i) = 0;
  /// The item at `i`, or null when `i` is out of range (the lists answer null silently; the
  /// vectors also report MAIN_INDEX).
  virtual ZtCollectable* at(int i) const = 0;
  virtual ZtCollectable* first() const = 0;
  /// Position of the first item matching `x`; -1 when none.
  virtual int index(const ZtCollectable* x) const = 0;
  /// Inserts `a` after position `i`; answers `a`, or null (nothing inserted) when `i` is not
  /// a position.
  virtual ZtCollectable* insertAfter(int i, ZtCollectable* a) = 0;
  virtual ZtCollectable* last() const = 0;
  /// Adds `a` as the first item; answers it.
  virtual ZtCollectable* prepend(ZtCollectable* a) = 0;

 protected:
  ZtSequenceCollection() noexcept = default;
  ZtSequenceCollection(const ZtSequenceCollection&) noexcept = default;
  ZtSequenceCollection& operator=(const ZtSequenceCollection&) noexcept = default;
};

/// The common iterator interface. operator()() answers the next item, null at the end.
/// Iterators refer to their collection and must not outlive it. Iterators are not deleted
/// through this interface (the destructor is not virtual here; iterator classes that need one
/// declare it themselves).
class ZT_API ZtCollectionIterator {
 public:
  /// Advances to the next item that isEqual `target` and answers it; null when none is left.
  virtual ZtCollectable* findNext(const ZtCollectable* target) = 0;
  /// The item at the current position.
  virtual ZtCollectable* key() const = 0;
  /// Advances one item and answers it; null at the end.
  virtual ZtCollectable* operator()() = 0;
  /// Back to the position before the first item.
  virtual void reset() = 0;

 protected:
  ZtCollectionIterator() noexcept = default;
  ZtCollectionIterator(const ZtCollectionIterator&) noexcept = default;
  ZtCollectionIterator& operator=(const ZtCollectionIterator&) noexcept = default;
  ~ZtCollectionIterator() = default;
};

namespace zt::detail {
/// The spare slot that positional at(int) answers after an out-of-range report whose handler
/// returned: one per thread, set to null on every call, shared with no collection.
ZtCollectable*& spareCollectableSlot() noexcept;
}  // namespace zt::detail
