// ZtDlist: the doubly linked form of ZtSlist. The same ring of untyped item pointers, with a
// backward pointer in every link, so a link is unlinked without a search and ZtDlistIterator
// can also step backwards. ZtDlistCollectables (with ZtDlistCollectablesIterator) is its
// collectable, positional form, parallel to ZtSlistCollectables.
//
//     ZtDlist list;
//     list.append(&x);
//     list.append(&y);
//     ZtDlistIterator it(list);
//     it();       // x
//     --it;       // from the first link back round to the last: on y
//
// Every read-only operation of ZtSlist works unchanged on a ZtDlist; the operations that make
// or free links are its own, and so are the iterator's editing operations. A ZtDlist must be
// changed through its own interface: ZtSlist's link operations, called through a ZtSlist
// reference, would not keep the backward pointers.
//
// Unlike ZtSlist::remove, ZtDlist::remove(testFun, d) searches with an iterator, so it stops
// at the first nil item.
//
// Choice this library makes where the rules leave it open: iterator `-= n` with n < 0 moves
// forward -n links (as `+= -n`), just as `+= n` with n < 0 moves back.
#pragma once

#include "zt/collections/slist.h"
#include "zt/frame/collection.h"
#include "zt/zt_export.h"

/// One link of a doubly linked list.
class ZT_API ZtDlink : public ZtSlink {
 public:
  ZtDlink(void* a, ZtSlink* n, ZtDlink* p) noexcept : ZtSlink(a, n), prev(p) {}

  ZtDlink* nextLink() const noexcept { return static_cast<ZtDlink*>(next); }

  ZtDlink* prev;  // the preceding link; the first link's prev is the last
};

class ZT_API ZtDlist : public ZtSlist {
 public:
  ZtDlist() noexcept = default;
  /// A list holding the single item `a`.
  explicit ZtDlist(void* a);
  /// The same item pointers in the same order, read up to the first nil item.
  ZtDlist(const ZtDlist& other);
  /// Self-assignment does nothing; otherwise clear(), then other's items up to the first nil.
  ZtDlist& operator=(const ZtDlist& other);
  /// Frees the links; the items are not touched.
  ~ZtDlist();

  /// New last item; answers `a`.
  void* append(void* a);
  /// New first item; answers `a`.
  void* prepend(void* a);
  /// After position `i`; nil, with nothing inserted, when `i` is out of range.
  void* insertAfter(int i, void* a);
  /// Unlinks the first link and answers its item; nil when empty.
  void* get();
  /// Removes the first item, searched with an iterator (so up to the first nil item), for
  /// which testFun(item, d) is non-zero; answers it, nil when none.
  void* remove(ZtSlistTestFun testFun, const void* d);
  void* removeReference(const void* a);
  void clear();

 protected:
  /// Unlinks and frees `l`; the last link's prev becomes the last when `l` was.
  void deleteLink(ZtDlink* l);
  /// Unlinks and frees l->next, keeping both directions linked.
  void deleteRight(ZtSlink* l);
  /// With `l` nil (empty list only): a one-link ring. Otherwise a new link between `l` and
  /// l->next, both directions linked; it becomes the last when `l` was. Answers the new link.
  ZtDlink* insertAfterLink(ZtDlink* l, void* a);
  ZtDlink* findLink(int i) const { return static_cast<ZtDlink*>(ZtSlist::findLink(i)); }
  ZtDlink* lastLink() const noexcept { return static_cast<ZtDlink*>(tail); }

  friend class ZtDlistIterator;
};

/// Walks and edits a ZtDlist in both directions; the position rules are those of
/// ZtSlistIterator. It starts in the reset position; it must not outlive the list.
class ZT_API ZtDlistIterator : public ZtSlistIterator {
 public:
  explicit ZtDlistIterator(ZtDlist& s) noexcept;

  /// One link back; from the first link on to the last (no end test). Nothing past the end.
  ZtDlistIterator& operator--();
  /// Moves back n links; n < 0 moves forward -n links. Nothing past the end.
  ZtDlistIterator& operator-=(int n);
  /// Removes the link at the position (the last link past the end) and answers its item; nil
  /// for an empty list. Afterwards the next operator() answers the item that followed.
  void* remove();
  void* removeNext(ZtSlistTestFun testFun, const void* d);
  void* removeNextReference(const void* a);
  /// Inserts `a` after the position (after the last link past the end), then resetHere().
  void* insertAfterPoint(void* a);

 private:
  ZtDlist* dlist() const noexcept { return static_cast<ZtDlist*>(list); }
  ZtDlink* hereLink() const noexcept { return static_cast<ZtDlink*>(here); }
};

/// The collectable doubly linked list: the protocol of ZtSlistCollectables on a ZtDlist.
class ZT_API ZtDlistCollectables : public ZtSequenceCollection, public ZtDlist {
 public:
  ZtDlistCollectables() noexcept = default;
  /// The same item pointers in the same order (shallow), up to the first nil item.
  ZtDlistCollectables(const ZtDlistCollectables& other) = default;
  ZtDlistCollectables& operator=(const ZtDlistCollectables& other) = default;

  /// 0x8010.
  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  /// A new ZtDlistCollectables with the same item pointers (shallow), up to the first nil.
  ZtCollectable* copy() const override;
  /// Frees the links; the items are not deleted.
  ~ZtDlistCollectables() override;

  void apply(ApplyFun fn, void* data) override;
  void clear() override;
  unsigned entries() const override;
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Appends `a`; answers it.
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Removes and answers the first item that isEqual `x`, searching from the front with an
  /// iterator (so up to the first nil item); null when none.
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

  /// Item by item with isEqual, in order, and of the same length; a nil item ends either walk.
  bool operator==(const ZtDlistCollectables& other) const;

  // Names both bases declare: the collection's meaning wins.
  using ZtCollection::contains;
  using ZtDlist::get;
};

class ZT_API ZtDlistCollectablesIterator : public ZtCollectionIterator, public ZtDlistIterator {
 public:
  /// Starts in the reset position, before the first item.
  explicit ZtDlistCollectablesIterator(ZtDlistCollectables& s) noexcept;

  ZtCollectable* findNext(const ZtCollectable* x) override;
  ZtCollectable* key() const override;
  ZtCollectable* operator()() override;
  void reset() override;

  using ZtSlistIterator::findNext;
};
