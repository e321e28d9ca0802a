// Array-backed collections. ZtOrdered keeps its items in insertion order in a growable vector
// of pointers, with constant-time positional access; ZtSortedVector keeps them in ascending
// compareTo order and finds them by binary search. ZtOrderedIterator walks either. Neither
// collection owns its items: clear() and destruction leave them alone, clearAndDestroy()
// deletes each distinct one once.
//
//     ZtOrdered v;                 // capacity 64; grows by 64 at a time
//     v.insert(a);                 // appends
//     v.insertAfter(-1, b);        // prepends: b, a
//     ZtCollectable* second = v.at(1);
//
//     ZtSortedVector s;
//     s.insert(five); s.insert(three);   // kept as three, five
//     s.append(x);                       // refused: the order is the vector's own
//
// Null items: an ordered or sorted vector cannot compare a nil item, so every insertion of a
// null pointer is refused (nil returned, nothing stored, no report), and a null argument to a
// search finds nothing. Only at(i) can place a nil into a ZtOrdered; searches step over it.
#pragma once

#include "zt/collections/pointer_vector.h"
#include "zt/frame/collection.h"
#include "zt/zt_export.h"

/// The storage of the vectors: a counted array of collectable pointers whose length is the
/// capacity of the collection that owns it.
class ZT_API ZtCollectablePGVector : public zt::detail::PointerVector<ZtCollectable> {
 public:
  using PointerVector::PointerVector;
};

class ZT_API ZtOrdered : public ZtSequenceCollection {
 public:
  /// An empty collection with room for `capacity` items (0 is allowed: the first insertion
  /// then grows it).
  explicit ZtOrdered(unsigned capacity = ZtCollection::DEFAULT_CAPACITY);
  /// Same item count, same capacity, same item pointers (items are shared, not copied).
  ZtOrdered(const ZtOrdered&) = default;
  ZtOrdered& operator=(const ZtOrdered&) = default;

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  ~ZtOrdered() override;

  void apply(ApplyFun fn, void* data) override;
  /// Item count 0; a capacity above 64 shrinks back to 64.
  void clear() override;
  unsigned entries() const override;
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Appends; nil for a null item.
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  /// Items equal to `x` from its first occurrence to the end.
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Takes out the first item equal to `x` and returns it; nil when there is none.
  ZtCollectable* remove(const ZtCollectable* x) override;

  ZtCollectable* append(ZtCollectable* a) override;
  /// The stored pointer at `i`, which the caller may replace. Out of range: MAIN_INDEX
  /// (fatal), and a handler that returns gets the spare slot holding nil.
  ZtCollectable*& at(int i) override;
  /// The item at `i`. Out of range: MAIN_INDEX (fatal), and nil if the handler returns.
  ZtCollectable* at(int i) const override;
  ZtCollectable* first() const override;
  /// Position of the first item equal to `x`; -1 when there is none.
  int index(const ZtCollectable* x) const override;
  /// Puts `a` at position i + 1 and returns it; i = -1 prepends, i = entries() - 1 appends.
  /// Any other position (or a null item) inserts nothing and answers nil, without a report.
  ZtCollectable* insertAfter(int i, ZtCollectable* a) override;
  ZtCollectable* last() const override;
  ZtCollectable* prepend(ZtCollectable* a) override;

  /// Same count and, position by position, each item isEqual the other's.
  bool operator==(const ZtOrdered& other) const;
  bool operator!=(const ZtOrdered& other) const { return !(*this == other); }

  /// Sets the capacity to exactly `n` when `n` is at least the item count; a smaller `n` is
  /// ignored.
  void resize(unsigned n);
  /// Number of items the collection holds before it has to grow.
  unsigned capacity() const noexcept { return storage.length(); }

  /// Reports MAIN_INDEX (fatal, class ZtOrdered) unless 0 <= i < entries(). True when in range.
  bool boundsCheck(int i) const;
  /// Takes the item at `i` out, closing the gap, and returns it. A position outside the items
  /// reports MAIN_INDEX (fatal, class ZtOrdered), changes nothing and answers nil if the
  /// handler returns.
  ZtCollectable* removeAt(unsigned i);

  // The collection's state, open for inspection; change it only through the operations above.
  unsigned itemCount;
  ZtCollectablePGVector storage;  // elements 0 .. itemCount - 1 are the items

  friend class ZtOrderedIterator;
};

/// A vector kept in ascending compareTo order; items that compare equal stay in the order they
/// came. insert() finds the place; the positional insertions and the writable at() are
/// refused with MAIN_NOTALLOW.
class ZT_API ZtSortedVector : public ZtOrdered {
 public:
  explicit ZtSortedVector(unsigned capacity = ZtCollection::DEFAULT_CAPACITY);
  ZtSortedVector(const ZtSortedVector&) = default;
  ZtSortedVector& operator=(const ZtSortedVector&) = default;

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;

  /// Puts `a` after every item that compares equal to it and returns it; nil for a null item.
  ZtCollectable* insert(ZtCollectable* a) override;
  /// The length of the run of items comparing equal to `x`.
  unsigned occurrencesOf(const ZtCollectable* x) const override;

  /// Refused (MAIN_NOTALLOW, warning); nil, nothing inserted.
  ZtCollectable* append(ZtCollectable* a) override;
  /// Refused (MAIN_NOTALLOW, fatal): writing a slot could break the order. A handler that
  /// returns gets the spare slot holding nil.
  ZtCollectable*& at(int i) override;
  ZtCollectable* at(int i) const override;
  /// Position of the first item comparing equal to `x` (binary search); -1 when none.
  int index(const ZtCollectable* x) const override;
  /// Refused (MAIN_NOTALLOW, warning); nil, nothing inserted.
  ZtCollectable* insertAfter(int i, ZtCollectable* a) override;
  /// Refused (MAIN_NOTALLOW, warning); nil, nothing inserted.
  ZtCollectable* prepend(ZtCollectable* a) override;

 private:
  /// First position of the run comparing equal to `x`, else of the first greater item.
  unsigned sortedPosition(const ZtCollectable* x) const;
};

/// Walks a ZtOrdered or ZtSortedVector by position, reading it live.
class ZT_API ZtOrderedIterator : public ZtCollectionIterator {
 public:
  explicit ZtOrderedIterator(const ZtOrdered& c) noexcept;

  /// Advances to the next item equal to `x` and returns it; nil at the end.
  ZtCollectable* findNext(const ZtCollectable* x) override;
  /// The item at the current position: nil before the first item and once the walk has
  /// passed the last one.
  ZtCollectable* key() const override;
  /// The next item; nil at the end and on every later call.
  ZtCollectable* operator()() override;
  /// Back to before the first item.
  void reset() override;

  // The iterator's state, open for inspection; move it only through the operations above.
  const ZtOrdered* owner;
  int position;  // -1 before the first item
};
