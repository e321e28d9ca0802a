// ZtSlist: the untyped singly linked list of the library, a list of void* items, with
// ZtSlistIterator to walk and edit it. The collectable lists, stacks, queues, the doubly linked
// list and the hash-table buckets are built on it. It stores pointers only and never deletes
// what they point to; searches take a test function, so the list knows nothing of equality.
//
//     ZtSlist list;
//     list.append(&x);
//     list.prepend(&w);                       // w, x
//     ZtSlistIterator it(list);
//     while (void* item = it()) use(item);    // w, then x
//
// The links form a ring: `tail` is the last link and its `next` is the first, so append,
// prepend and get take constant time; no count is kept (entries() walks the ring).
//
// Nil items are allowed. Operations that walk the links directly (entries, at, index, apply,
// applyReference, remove, removeReference) see every item, nil ones included; operations built
// on an iterator (find, contains, occurrencesOf and their ...Reference forms, and copying) stop
// at the first nil item, because the iterator answers nil there as it does at the end.
//
// Iterator positions: `here` is the link the iterator stands on. After reset() it stands on the
// last link, which the ring makes the position before the first item. Past the end `here` is
// nil; key() and remove() then act on the last link.
//
// Choices this library makes where the list's rules leave it open:
//  - at(int) out of range reports MAIN_INDEX (fatal by default). If the handler returns, the
//    reference answered is a per-thread spare slot holding nil: reading it gives nil, writing
//    it changes no list.
//  - Iterator `+= n` with n < 0 moves back -n links around the ring (the same place that
//    moving forward entries() - (-n mod entries()) links reaches).
//  - Destroying a list frees its links (the items are left alone), so a list never leaks.
#pragma once

#include "zt/util/memory_pool.h"
#include "zt/zt_export.h"

/// Test function: non-zero when `item` matches `data`. A null test function matches nothing,
/// and a null apply function is never called.
using ZtSlistTestFun = int (*)(const void* item, const void* data);
/// Apply function, called with each item.
using ZtSlistApplyFun = void (*)(void* item, void* data);
/// Apply function called with a reference to each stored pointer, so it may replace it.
using ZtSlistApplyReferenceFun = void (*)(void*& item, void* data);

/// One link of a singly linked list.
class ZT_API ZtSlink : public ZtMemoryPool {
 public:
  ZtSlink(void* a, ZtSlink* n) noexcept : next(n), item(a) {}

  ZtSlink* next;  // the following link; the last link's next is the first
  void* item;
};

class ZT_API ZtSlist {
 public:
  ZtSlist() noexcept = default;
  /// A list holding the single item `a`.
  explicit ZtSlist(void* a);
  /// The same item pointers in the same order, read up to the first nil item.
  ZtSlist(const ZtSlist& other);
  /// Self-assignment does nothing; otherwise clear(), then other's items are appended, read up
  /// to the first nil item.
  ZtSlist& operator=(const ZtSlist& other);
  /// Frees the links; the items are not touched.
  ~ZtSlist();

  /// New last item; answers `a`.
  void* append(void* a);
  /// New first item; answers `a`.
  void* prepend(void* a);
  /// Inserts `a` after position `i` (0 = first) and answers it; nil, with nothing inserted,
  /// when `i` is not in 0 .. entries() - 1.
  void* insertAfter(int i, void* a);

  /// Reference to the stored pointer at `i`. Out of range reports MAIN_INDEX (arguments `i`
  /// and entries() - 1); a returning handler gets a spare nil slot (see above).
  void*& at(int i);
  /// The item at `i`; nil when out of range (no report).
  void* at(int i) const;
  /// Removes the first link and answers its item; nil for an empty list.
  void* get();
  /// Removes the first item (from the front, nil items included) for which
  /// testFun(item, d) is non-zero and answers it; nil when none.
  void* remove(ZtSlistTestFun testFun, const void* d);
  /// Removes the first link whose item pointer is `a` and answers it; nil when none.
  void* removeReference(const void* a);
  /// Frees every link; the items are not touched.
  void clear();

  /// Number of links (a walk of the ring).
  unsigned entries() const;
  bool isEmpty() const noexcept { return tail == nullptr; }
  /// The first matching item up to the first nil item; nil when none.
  void* find(ZtSlistTestFun testFun, const void* d) const;
  void* findReference(const void* a) const;
  bool contains(ZtSlistTestFun testFun, const void* d) const;
  bool containsReference(const void* a) const;
  /// Position of the first matching item (nil items included in the walk); -1 when none.
  int index(ZtSlistTestFun testFun, const void* d) const;
  /// Number of matching items up to the first nil item.
  unsigned occurrencesOf(ZtSlistTestFun testFun, const void* d) const;
  unsigned occurrencesOfReference(const void* a) const;
  /// fn(item, d) for every item, first to last.
  void apply(ZtSlistApplyFun fn, void* d);
  /// fn(storedPointer, d) for every item, first to last; fn may replace the item.
  void applyReference(ZtSlistApplyReferenceFun fn, void* d);

 protected:
  /// The link at position `i`; nil when `i` is out of range.
  ZtSlink* findLink(int i) const;
  /// The link whose next is `l` (the last link for the first); nil when `l` is not here.
  ZtSlink* findLeft(const ZtSlink* l) const;
  /// With `l` nil (empty list only): a one-link ring holding `a`. Otherwise a new link
  /// between `l` and l->next, which becomes the last when `l` was. Answers the new link.
  ZtSlink* insertAfterLink(ZtSlink* l, void* a);
  /// Unlinks and frees l->next (`l` becomes the last when the last was removed; a one-link
  /// list becomes empty).
  void deleteRight(ZtSlink* l);
  /// Reports MAIN_INDEX (fatal, class ZtSlist) with `i` and entries() - 1.
  void boundsErr(int i) const;

 public:
  // The list's state, open for inspection; change it only through the operations above.
  ZtSlink* tail = nullptr;  // the last link; nil when empty

  friend class ZtSlistIterator;
};

/// Walks and edits a ZtSlist. It starts in the reset position; it must not outlive the list.
class ZT_API ZtSlistIterator {
 public:
  explicit ZtSlistIterator(ZtSlist& s) noexcept;

  /// Before the first item (on the last link; nil for an empty list).
  void reset() noexcept;
  /// On the first link.
  void toFirst() noexcept;
  /// Advances and answers the item reached; nil at the end, and stays there. Reaching the last
  /// link puts the iterator past the end once its item has been answered.
  void* operator()();
  /// One link forward; from the last link on to the first (no end test). Nothing past the end.
  ZtSlistIterator& operator++();
  /// Moves as ++ does, n times; n < 0 moves back -n links. Nothing past the end.
  ZtSlistIterator& operator+=(int n);
  /// The item at the position (the last link's past the end); nil for an empty list.
  void* key() const;
  /// Advances with operator() until an item matches; nil when operator() answers nil.
  void* findNext(ZtSlistTestFun testFun, const void* d);
  void* findNextReference(const void* a);
  /// Removes the link at the position (the last link past the end) and answers its item; nil
  /// for an empty list. Afterwards the next operator() answers the item that followed.
  void* remove();
  /// findNext, then remove() of the link found; nil when none matched.
  void* removeNext(ZtSlistTestFun testFun, const void* d);
  void* removeNextReference(const void* a);
  /// Inserts `a` after the position (after the last link past the end), then resetHere();
  /// answers `a`.
  void* insertAfterPoint(void* a);
  /// Empty list: nil. Past the end: the last link. Otherwise the position stays.
  void resetHere() noexcept;

  // The iterator's state, open for inspection; move it only through the operations above.
  ZtSlist* list;  // the list walked
  ZtSlink* here;  // the link at the position; nil past the end
};
