// ZtSlistCollectables: an ordered collection of ZtCollectable pointers on a singly linked
// list, with the whole collection protocol and positional access. ZtSlistCollectablesIterator
// walks it (and the stack and queue built on it). The hash tables keep their buckets in these
// lists.
//
//     ZtSlistCollectables list;
//     list.insert(&x);                 // appends
//     list.prepend(&w);                // w, x
//     list.find(&probe);               // the first item with item->isEqual(&probe)
//     ZtSlistCollectablesIterator it(list);
//     while (ZtCollectable* c = it()) ...
//
// Searches call the stored item's isEqual with the argument. The list never owns its items:
// destruction and clear() leave them, removeAndDestroy() and clearAndDestroy() delete them.
// Nil items may be stored; iterator-based operations (find, contains, occurrencesOf, copy(),
// operator==) stop at the first one, while entries, at, index, apply and remove see them all.
#pragma once

#include "zt/collections/slist.h"
#include "zt/frame/collection.h"
#include "zt/zt_export.h"

class ZT_API ZtSlistCollectables : public ZtSequenceCollection, public ZtSlist {
 public:
  ZtSlistCollectables() noexcept = default;
  /// The same item pointers in the same order (shallow), up to the first nil item.
  ZtSlistCollectables(const ZtSlistCollectables& other) = default;
  ZtSlistCollectables& operator=(const ZtSlistCollectables& other) = default;

  /// 0x8033.
  ZtClassID isA() const override;
  /// A new empty list, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new list holding the same item pointers in the same order (shallow), up to the first
  /// nil item; owned by the caller.
  ZtCollectable* copy() const override;
  /// Frees the links; the items are not deleted.
  ~ZtSlistCollectables() override;

  void apply(ApplyFun fn, void* data) override;
  void clear() override;
  unsigned entries() const override;
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Appends `a`; answers it.
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Removes and answers the first item (nil items included in the walk) that isEqual `x`.
  ZtCollectable* remove(const ZtCollectable* x) override;

  ZtCollectable* append(ZtCollectable* a) override;
  /// Out of range: MAIN_INDEX (fatal, class ZtSlist); a returning handler gets a spare slot.
  ZtCollectable*& at(int i) override;
  ZtCollectable* at(int i) const override;
  ZtCollectable* first() const override;
  int index(const ZtCollectable* x) const override;
  ZtCollectable* insertAfter(int i, ZtCollectable* a) override;
  ZtCollectable* last() const override;
  ZtCollectable* prepend(ZtCollectable* a) override;

  /// Item by item with isEqual, in order, and of the same length. A nil item ends the
  /// comparison on either side (as the end of the list does). isEqual() stays identity.
  bool operator==(const ZtSlistCollectables& other) const;

  // Names both bases declare: the collection's meaning wins.
  using ZtCollection::contains;
  using ZtSlist::get;
};

class ZT_API ZtSlistCollectablesIterator : public ZtCollectionIterator, public ZtSlistIterator {
 public:
  /// Starts in the reset position, before the first item.
  explicit ZtSlistCollectablesIterator(ZtSlistCollectables& s) noexcept;

  /// Advances to the next item that isEqual `x` (the stored item's isEqual) and answers it.
  ZtCollectable* findNext(const ZtCollectable* x) override;
  ZtCollectable* key() const override;
  ZtCollectable* operator()() override;
  void reset() override;

  using ZtSlistIterator::findNext;
};
