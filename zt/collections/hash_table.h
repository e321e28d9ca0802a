// Hashed collections. ZtHashTable keeps its items in an array of buckets, each bucket a
// ZtSlistCollectables created by the first insertion that lands in it; the bucket of an item
// is its hash() modulo the number of buckets. The table accepts duplicates. ZtSet refuses an
// item equal to one already present; ZtIdentitySet works with the pointer itself (hashing the
// address, comparing by identity) instead of hash() and isEqual(). ZtHashTableIterator walks
// a table bucket by bucket. None of them owns its items.
//
//     ZtSet words(128);                        // 128 buckets; the count never changes by itself
//     words.insert(a);
//     ZtCollectable* same = words.insert(a2);  // a2 isEqual a: answers a, a2 is not stored
//     words.resize(0);                         // picks a bucket count from the item count
//
// The number of buckets is fixed at construction (0 is taken as 2) and changes only through
// resize() and assignment: buckets simply get longer as items are added. entries() reads a
// stored count; find, insert, remove and occurrencesOf look at one bucket only.
//
// The bucket of an item is its full unsigned hash() modulo the bucket count; the library's own
// hash values are 16 bits wide, so its items land where a 16-bit table would put them, and a
// client's class may hash wider for large tables. Counts are native: resize(0) on 50,000 items
// gives 75,000 buckets rather than wrapping at 16 bits.
//
// Null items: a nil cannot be hashed, so inserting a null pointer is refused (nil returned,
// nothing stored, no report) and a null argument to a search finds nothing.
//
// The lookup index. Beside its buckets a table keeps an index from each item's strong hash
// (zt::strongHashOf in zt/frame/collectable.h: the library's ints, strings, dates, times,
// associations and identity associations have one, and a client's class may opt in through
// zt::StrongHashed; an identity set hashes its items' addresses) to the items that have it,
// with the bucket each is in and its place in that bucket. find, contains, occurrencesOf,
// remove, a set's insert and the dictionaries' lookups ask the index for the items of the
// searched object's bucket that share its strong hash and then apply the bucket's own rule
// to those, in bucket order: the item must be in the bucket that the searched object's
// hash() selects now, and the stored item's isEqual must hold. So every answer is the one
// the bucket walk gives, under any case setting and any bucket count, in about constant
// time however long the buckets are. A bucket that holds an item without a strong hash (or
// a search for such an object) is walked item by item as before. The buckets themselves,
// and so apply(), iteration and the stored form, are exactly what they would be without the
// index. The index also knows the link before each item's in its bucket, so taking an item
// out does not walk the bucket either. A search for a library string or int (or an
// association keyed by one) works out its hash() and strong hash in one pass, reading the
// case setting once, goes to the index whenever the index serves the bucket, and compares it
// with stored objects of those classes without a virtual call; in a table of up to 32,768
// items a bucket never made answers such a search at once. For other searches, in a table
// of up to 32,768 items a bucket of one or two items is simply read; in a larger one a
// search the index serves does not read the bucket or its links at all.
//
// The index keeps a 40-byte entry per item (its key, the item, its bucket and the links a
// removal reads) in one array that doubles as it fills (40 to 80 bytes per item), and finds
// entries through an open-addressed array of 8-byte words with a 1-byte tag each, kept at
// most 70% full (13 to 26 bytes per item): 53 to 106 bytes per item in all, on top of the
// 16-byte bucket link. Growth re-places the words only. Tags are read eight at a time, and a
// miss reads tags only, as a rule. A table whose items include objects without a value hash
// also keeps 4 bytes per bucket.
//
// An item whose value (and so its hash() or strong hash) changes while a table holds it is
// outside the contract, as in every hash container: lookups may or may not find it (they
// never crash); removeReference still finds it, as it walks every bucket.
#pragma once

#include <cstdint>
#include <optional>

#include "zt/collections/pointer_vector.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/collection.h"
#include "zt/zt_export.h"

/// The bucket array of a hash table: a counted array of list pointers, nil where no bucket
/// has been made. It owns the array, not the lists.
namespace zt::detail {
class BucketStore;
class HashIndex;
struct HashProbe;
struct HashSlot;
}

class ZT_API ZtSlistCollectablesPGVector : public zt::detail::PointerVector<ZtSlistCollectables> {
 public:
  using PointerVector::PointerVector;
};

class ZT_API ZtHashTable : public ZtCollection {
 public:
  /// An empty table of `n` buckets (0 gives 2).
  explicit ZtHashTable(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  /// As many buckets as `other` and the same items in the same buckets and order; the bucket
  /// lists are new, the items are shared.
  ZtHashTable(const ZtHashTable& other);
  /// Assignment to itself does nothing; otherwise clear(), then as copy construction.
  ZtHashTable& operator=(const ZtHashTable& other);

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  /// Frees the bucket lists; the items are left alone.
  ~ZtHashTable() override;
  /// True for another ZtHashTable (class 0x805E) holding the same items as often, and for the
  /// table itself.
  bool isEqual(const ZtCollectable* c) const override;

  /// fn(item, data) bucket by bucket in index order, each bucket first to last.
  void apply(ApplyFun fn, void* data) override;
  /// Frees every bucket list; the items are left alone.
  void clear() override;
  unsigned entries() const override;
  /// The first item of its bucket that isEqual `x`; nil when none.
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Always stores `a` and returns it (nil, storing nothing, for a null item).
  ZtCollectable* insert(ZtCollectable* a) override;
  bool isEmpty() const override;
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Takes out the first item of its bucket that isEqual `x` and returns it; nil when none.
  ZtCollectable* remove(const ZtCollectable* x) override;
  /// Takes out `x` itself (not an equal item) and returns it; nil when it is not stored. Its
  /// bucket is looked at first, then the others (an item whose hash changed since it was
  /// stored is still found).
  ZtCollectable* removeReference(const ZtCollectable* x);
  /// Rehashes every item into `n` buckets through insert(). n = 0 picks 16 for fewer than
  /// 12 items and 1.5 times the item count otherwise.
  virtual void resize(unsigned n);

  /// Same item count and this <= other.
  bool operator==(const ZtHashTable& other) const;
  bool operator!=(const ZtHashTable& other) const { return !(*this == other); }
  /// Multiset inclusion: every distinct item occurs in `other` at least as often as here.
  bool operator<=(const ZtHashTable& other) const;

  /// Number of buckets.
  unsigned capacity() const noexcept { return buckets.length(); }
  /// Added: makes room in the lookup index for `n` items in all, so that filling the table to
  /// that many does not grow the index on the way (as when reading back a table of a known
  /// size). The buckets, and so every answer and order, are untouched; when the memory cannot
  /// be had, std::bad_alloc is thrown and the table is as it was.
  void reserveIndex(unsigned n);

 protected:
  /// Bucket of an item hashing to `h`.
  unsigned bucketOf(unsigned h) const noexcept {
    const unsigned n = buckets.length();
#if defined(__SIZEOF_INT128__)
    // h % n by two multiplications with a factor kept for the current bucket count.
    if (n == bucketFactorFor_) {
      __extension__ using Wide = unsigned __int128;
      return static_cast<unsigned>((static_cast<Wide>(bucketFactor_ * h) * n) >> 64);
    }
#endif
    return h % n;
  }
  /// Appends `a` to bucket `i`, making the bucket when it has none yet, and counts it.
  ZtCollectable* insertIndex(int i, ZtCollectable* a);
  /// Duplicates `other`'s buckets into this table, whose bucket array is already sized.
  void copyBucketsFrom(const ZtHashTable& other);
  /// Added: builds the lookup index again from the buckets, for a class that has replaced
  /// items in them directly.
  void reindex();
  /// Added: the first item of bucket `b` that isEqual `x` (or, `byAddress`, that is `x`), by
  /// the index where it serves, else by walking the bucket. Nil when none.
  ZtCollectable* firstMatch(const ZtCollectable* x, unsigned b, bool byAddress) const;
  /// Added: as firstMatch, answering the item's link and the link before it in the bucket's
  /// ring; `pastNil` lets a walk go on past a nil item, as a list's removal does. When the
  /// index answered, `*key` (if given) is set to the index key it was asked with.
  bool locate(const ZtCollectable* x, unsigned b, bool byAddress, ZtSlink*& link, ZtSlink*& pred,
              bool pastNil, std::uint64_t* key = nullptr) const;
  /// Added: takes link `l`, which follows `left`, out of bucket `b` and out of the index, and
  /// counts it gone; `key`, when given, is the index key of the link's item.
  void unlink(unsigned b, ZtSlink* l, ZtSlink* left, const std::uint64_t* key = nullptr);

 public:
  // The table's state, open for inspection; change it only through the operations above.
  ZtSlistCollectablesPGVector buckets;  // nil where no item has hashed yet
  unsigned itemCount;

 private:
  // firstMatch, answering in `*usedKey` (when given) the index key it searched with, if any.
  ZtCollectable* firstMatchKeyed(const ZtCollectable* x, unsigned b, bool byAddress, std::uint64_t* usedKey) const;
  // insertIndex with the item's index key, when a search has just computed it.
  // `cls` is the item's zt::detail::LookupClass when `known` is given.
  ZtCollectable* insertIndexKeyed(unsigned b, ZtCollectable* a, const std::uint64_t* known, unsigned char cls = 0);

  // firstMatch for a search whose hashes are known.
  ZtCollectable* firstMatchProbe(const zt::detail::HashProbe& p, unsigned b) const;
  // locate for a search whose hashes are known, as remove() asks; `*key` as locate sets it.
  bool locateProbe(const zt::detail::HashProbe& p, unsigned b, ZtSlink*& link, ZtSlink*& pred,
                   std::uint64_t& key, zt::detail::HashSlot*& slot) const;
  // unlink, given the link's slot in the index (or nil when the index has none for it).
  void unlinkKnown(unsigned b, ZtSlink* l, ZtSlink* left, zt::detail::HashSlot* slot);
  // Keeps bucketOf's factor in step with the bucket count.
  void setBucketFactor() noexcept;
  // A new, empty bucket list, made in this table's bucket store.
  ZtSlistCollectables* newBucket();

  zt::detail::HashIndex* index_ = nullptr;  // made by the first insertion
  zt::detail::BucketStore* store_ = nullptr;  // where the bucket lists live; made with the first
  bool indexByAddress_ = false;             // an identity set indexes its items' addresses
  std::uint64_t bucketFactor_ = 0;          // 2^64 / bucketFactorFor_, rounded up
  unsigned bucketFactorFor_ = 0;            // the bucket count it is for; 0: none

  friend class ZtHashTableIterator;
  friend class ZtIdentitySet;
  friend class ZtSet;
};

/// A hash table that holds no two equal items.
class ZT_API ZtSet : public ZtHashTable {
 public:
  explicit ZtSet(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  ZtSet(const ZtSet&) = default;
  ZtSet& operator=(const ZtSet&) = default;

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  /// True for a plain ZtSet (class 0x802B) holding equal items, and for the set itself (an
  /// identity set is equal to itself, though not to another identity set).
  bool isEqual(const ZtCollectable* c) const override;

  /// Deletes every item (a set holds each at most once), then clear(). A set that holds
  /// itself is emptied, not deleted.
  void clearAndDestroy() override;
  /// An item equal to `a` when one is present (`a` is then not stored); otherwise stores `a`
  /// and returns it.
  ZtCollectable* insert(ZtCollectable* a) override;
  /// 1 when an equal item is present, else 0.
  unsigned occurrencesOf(const ZtCollectable* x) const override;

  /// Subset test: every item of this set is contained in `other`.
  bool operator<=(const ZtSet& other) const;
};

/// A set of distinct objects: the pointer is hashed and compared, never the value, so two
/// equal but distinct objects are both kept.
class ZT_API ZtIdentitySet : public ZtSet {
 public:
  explicit ZtIdentitySet(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  ZtIdentitySet(const ZtIdentitySet&) = default;
  ZtIdentitySet& operator=(const ZtIdentitySet&) = default;

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;

  /// `x` itself when it is in the set; nil otherwise.
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Stores `a` unless `a` itself is present; returns `a` either way.
  ZtCollectable* insert(ZtCollectable* a) override;
  unsigned occurrencesOf(const ZtCollectable* x) const override;
  /// Takes `x` itself out; nil when it is not in the set.
  ZtCollectable* remove(const ZtCollectable* x) override;
};

/// Walks a hash table bucket by bucket, reading it live. Inserting into or resizing the table
/// while an iterator is on it is not supported; removing through the iterator is.
class ZT_API ZtHashTableIterator : public ZtCollectionIterator {
 public:
  /// Starts before the first item.
  explicit ZtHashTableIterator(ZtHashTable& table);
  /// A copy stands where the original stands, and walks on independently.
  ZtHashTableIterator(const ZtHashTableIterator& other);
  ZtHashTableIterator& operator=(const ZtHashTableIterator& other);

  /// Advances to the next item that isEqual `x` and returns it; nil when none is left.
  ZtCollectable* findNext(const ZtCollectable* x) override;
  /// The item at the current position; nil once the walk has passed the last bucket.
  ZtCollectable* key() const override;
  /// The next item; nil at the end and on every later call.
  ZtCollectable* operator()() override;
  /// Back to before the first item.
  void reset() override;
  virtual ~ZtHashTableIterator();

  /// Takes the item at the current position out of the table and returns it; nil at the end.
  /// Before the first item of a bucket has been taken, the position is that bucket's last item.
  ZtCollectable* remove();
  /// Takes the next item that isEqual `x` out of the table and returns it; nil when none.
  ZtCollectable* removeNext(const ZtCollectable* x);

 protected:
  /// Moves to the next bucket that exists (even an empty one), or past the last bucket.
  void nextIterator();

 public:
  // The iterator's state, open for inspection; move it only through the operations above.
  ZtHashTable* owner;
  int bucketIndex;
  /// The iterator over the current bucket; nil once the walk has passed the last bucket.
  ZtSlistCollectablesIterator* bucketIterator;

 private:
  // Where bucketIterator lives: made anew for each bucket visited, without a heap allocation.
  // Final, so that it is plainly destroyed as exactly what it is.
  struct BucketWalk final : ZtSlistCollectablesIterator {
    using ZtSlistCollectablesIterator::ZtSlistCollectablesIterator;
  };
  std::optional<BucketWalk> bucketSlot;
};
