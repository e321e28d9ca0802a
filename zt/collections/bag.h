// ZtBag: the counted collection. It accepts duplicates but keeps each distinct item (by hash()
// and isEqual()) once, with its number of occurrences, in a ZtHashDictionary that maps the
// item to a ZtCollectableInt count. ZtBagIterator hands each item out as many times as it
// occurs, one occurrence after another.
//
//     ZtBag words;                          // 64 buckets
//     words.insert(&the); words.insert(&the2);   // the2 isEqual the: one entry, count 2
//     words.occurrencesOf(&the);            // 2
//     words.remove(&the);                   // nil: one occurrence is left
//     words.remove(&the);                   // the stored item: its last occurrence went
//
// Ownership. The bag owns its count objects and, through the dictionary, the associations;
// the items stay the caller's. removeAndDestroy() deletes an item only when its last
// occurrence goes; clearAndDestroy() deletes every distinct item once.
//
// Stored form: the collection's, the total count followed by every occurrence as apply()
// gives them (so an item occurring three times is written once and referred to twice).
// Restoring inserts them one by one; an occurrence of an item equal to one already read is
// counted against the first, which is the object the bag keeps.
//
// Choices this library makes where the rules leave room:
//  - A bag holds only what it can count: a null item is refused (nil answered, nothing
//    stored), and so is an insertion that would take an item's count beyond the largest int
//    or the total beyond the largest unsigned. A restore meets the same checks.
//  - insertWithOccurrences(a, 0) stores nothing: it answers the stored item equal to `a`, or
//    nil when there is none.
//  - An iterator's key() is nil before the first item and after reset().
//  - Assigning a bag to itself does nothing.
#pragma once

#include "zt/collections/dictionary.h"
#include "zt/frame/collection.h"
#include "zt/zt_export.h"

class ZT_API ZtBag : public ZtCollection {
 public:
  /// An empty bag whose dictionary has `n` buckets (0 gives 2).
  explicit ZtBag(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  /// The same items and counts, with count objects of its own; the items are shared.
  ZtBag(const ZtBag& other);
  /// Deletes this bag's count objects, then takes `other`'s items and counts as copy
  /// construction does. Assignment to itself does nothing.
  ZtBag& operator=(const ZtBag& other);
  /// Deletes the count objects and associations; the items are left alone.
  ~ZtBag() override;

  /// 0x801B.
  ZtClassID isA() const override;
  /// A new empty bag of 64 buckets, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new bag built by copy construction, owned by the caller.
  ZtCollectable* copy() const override;
  /// True for the bag itself, and for another ZtBag (class 0x801B) that == holds for.
  bool isEqual(const ZtCollectable* c) const override;

  /// fn(item, data) once for every occurrence, in the iterator's order.
  void apply(ApplyFun fn, void* data) override;
  /// Deletes the count objects and associations and empties the bag; items are left alone.
  void clear() override;
  /// Deletes every distinct item once, then the count objects and associations. A bag that
  /// holds itself is emptied, not deleted.
  void clearAndDestroy() override;
  /// The total number of occurrences.
  unsigned entries() const override;
  /// The stored item equal to `x`; nil when none.
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// insertWithOccurrences(a, 1).
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  /// The count stored for `x`; 0 when absent.
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Takes one occurrence of `x` out. Answers the stored item when that was its last
  /// occurrence (the entry is gone), nil otherwise (also when `x` is absent).
  ZtCollectable* remove(const ZtCollectable* x) override;

  /// Adds `n` occurrences of `a`. When an equal item is present its count rises and the
  /// stored item (not `a`) is answered; otherwise `a` is entered with count `n` and answered.
  /// Nil, and no change, for a null item or a count that would not fit (see above).
  ZtCollectable* insertWithOccurrences(ZtCollectable* a, unsigned n);
  /// Rehashes the dictionary into `n` buckets (0 picks a number from the count of items).
  void resize(unsigned n);
  /// Number of buckets of the dictionary.
  unsigned capacity() const noexcept { return countTable.capacity(); }

  /// Same total and the same distinct items; the individual counts are not compared.
  bool operator==(const ZtBag& other) const;
  bool operator!=(const ZtBag& other) const { return !(*this == other); }

 protected:
  /// Replaces every count object by a new one holding the same count; the old ones are left
  /// to whoever owned them.
  void deepenTally();

 public:
  // The bag's state, open for inspection; change it only through the operations above.
  unsigned totalCount;           // the sum of all counts
  ZtHashDictionary countTable;  // distinct item -> ZtCollectableInt count (at least 1)
};

/// Walks a bag, handing out each distinct item as many times as it occurs, consecutively;
/// distinct items come in the dictionary's order. Removing or inserting while an iterator
/// is on the bag is not supported.
class ZT_API ZtBagIterator : public ZtCollectionIterator {
 public:
  /// Before the first item.
  explicit ZtBagIterator(const ZtBag& bag);

  /// Advances to the next occurrence of an item that isEqual `x` and answers it; nil when
  /// none is left.
  ZtCollectable* findNext(const ZtCollectable* x) override;
  /// The item of the occurrence last answered; nil before the first and at the end.
  ZtCollectable* key() const override;
  /// The next occurrence; nil at the end.
  ZtCollectable* operator()() override;
  /// Back to before the first item.
  void reset() override;

  // The iterator's state, open for inspection; move it only through the operations above.
  ZtHashDictionaryIterator tableIterator;
  unsigned remaining;           // occurrences of currentItem still to be handed out
  ZtCollectable* currentItem;

 private:
  unsigned currentCount() const;
};
