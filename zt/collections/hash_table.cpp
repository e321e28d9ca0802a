/*
 * Stores items in a vector of buckets, each a linked list that is created when its first item
 * arrives, so a nil bucket is normal everywhere. An item's hash picks the bucket, and the list
 * then compares within it; itemCount is kept apart from the lists and must change with every item
 * added or taken. The table accepts duplicates, the set looks for an equal item before it stores,
 * and the identity set replaces hash and comparison by the object's address. The iterator chains
 * one list iterator after another and shares the table's itemCount when it removes.
 */
#include "zt/collections/hash_table.h"

#include <vector>

namespace {

void appendTo(ZtCollectable* item, void* list) { static_cast<ZtSlistCollectables*>(list)->append(item); }

// The void* must have been made from a ZtCollection*, since the cast back cannot adjust an
// address; callers therefore convert to ZtCollection* before they pass it. The virtual insert()
// applies the target's own rule for duplicates.
void insertInto(ZtCollectable* item, void* collection) { static_cast<ZtCollection*>(collection)->insert(item); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bulk deletion, shared by every collection that does not delete its items some other way.
// The identity set remembers what has been deleted, so an object held several times goes once.
// A collection that holds itself is emptied, not deleted: it is still its caller's, and
// deleting it would free the storage being walked.

void ZtCollection::clearAndDestroy() {
  // One entry or none gives 0 here, which the table constructor turns into 2 buckets.
  ZtIdentitySet seen(entries() / 2);
  // Entering the collection itself beforehand makes it look already deleted, so ztDestroy passes
  // over it.
  seen.insert(this);
  ZtCollection* seenSet = &seen;
  apply(ztDestroy, seenSet);
  clear();
}

// ---------------------------------------------------------------------------------------------
// ZtHashTable

ZtHashTable::ZtHashTable(unsigned n) : buckets(n == 0 ? 2 : n, nullptr), itemCount(0) {}

ZtHashTable::ZtHashTable(const ZtHashTable& other)
    : ZtCollection(other), buckets(other.buckets.length(), nullptr), itemCount(other.itemCount) {
  copyBucketsFrom(other);
}

// clear() is virtual, so a derived class releases what it owns before the buckets are replaced.
ZtHashTable& ZtHashTable::operator=(const ZtHashTable& other) {
  if (this == &other) return *this;
  clear();
  buckets.reshape(other.buckets.length());
  // copyBucketsFrom writes only where the source has a bucket, so each slot has to be nil
  // beforehand.
  for (unsigned i = 0; i < buckets.length(); ++i) buckets[i] = nullptr;
  copyBucketsFrom(other);
  itemCount = other.itemCount;
  return *this;
}

// Both tables must have the same number of buckets: lists are copied index by index without
// hashing again. The lists are new, the items are shared.
void ZtHashTable::copyBucketsFrom(const ZtHashTable& other) {
  for (unsigned i = 0; i < other.buckets.length(); ++i) {
    ZtSlistCollectables* source = other.buckets[i];
    if (source == nullptr) continue;
    auto* bucket = new ZtSlistCollectables;
    source->apply(appendTo, bucket);
    buckets[i] = bucket;
  }
}

ZtClassID ZtHashTable::isA() const { return ZT_ID_HASH_TABLE; }

ZtCollectable* ZtHashTable::newSpecies() const { return new ZtHashTable(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtHashTable::copy() const { return new ZtHashTable(*this); }

// A derived override of clear() can no longer be reached from here, so a class that owns more than
// the buckets has to release it in its own destructor.
ZtHashTable::~ZtHashTable() { ZtHashTable::clear(); }

bool ZtHashTable::isEqual(const ZtCollectable* c) const {
  if (c == this) return true;
  // The identifier must be the table's own, so a set with the same items is not equal to a table.
  if (c == nullptr || c->isA() != ZT_ID_HASH_TABLE) return false;
  // A class of a client's may answer the same identifier without being a table.
  auto* other = dynamic_cast<const ZtHashTable*>(c);
  return other != nullptr && *this == *other;
}

void ZtHashTable::apply(ApplyFun fn, void* data) {
  if (fn == nullptr) return;
  for (unsigned i = 0; i < buckets.length(); ++i) {
    if (ZtSlistCollectables* bucket = buckets[i]) bucket->apply(fn, data);
  }
}

void ZtHashTable::clear() {
  for (unsigned i = 0; i < buckets.length(); ++i) {
    delete buckets[i];
    buckets[i] = nullptr;
  }
  itemCount = 0;
}

unsigned ZtHashTable::entries() const { return itemCount; }

// Looks in one bucket only. Equal items must therefore have equal hashes, and an item's hash must
// not change while it is stored.
ZtCollectable* ZtHashTable::find(const ZtCollectable* x) const {
  if (x == nullptr) return nullptr;
  ZtSlistCollectables* bucket = buckets[bucketOf(x->hash())];
  return bucket == nullptr ? nullptr : bucket->find(x);
}

ZtCollectable* ZtHashTable::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  return insertIndex(static_cast<int>(bucketOf(a->hash())), a);
}

bool ZtHashTable::isEmpty() const { return itemCount == 0; }

unsigned ZtHashTable::occurrencesOf(const ZtCollectable* x) const {
  if (x == nullptr) return 0;
  ZtSlistCollectables* bucket = buckets[bucketOf(x->hash())];
  return bucket == nullptr ? 0 : bucket->occurrencesOf(x);
}

ZtCollectable* ZtHashTable::remove(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  ZtSlistCollectables* bucket = buckets[bucketOf(x->hash())];
  if (bucket == nullptr) return nullptr;
  ZtCollectable* taken = bucket->remove(x);
  // Only a real removal is counted. The list stays in its slot even when it becomes empty, so a
  // bucket that is not nil may still hold nothing.
  if (taken != nullptr) --itemCount;
  return taken;
}

// Searches by address, starting at the bucket x hashes to and then going round all the others, so
// an item is found even if its hash has changed since it was stored. With 4 buckets and home 3 the
// order is 3, 0, 1, 2.
ZtCollectable* ZtHashTable::removeReference(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  const unsigned home = bucketOf(x->hash());
  const unsigned n = buckets.length();
  for (unsigned k = 0; k < n; ++k) {
    ZtSlistCollectables* bucket = buckets[(home + k) % n];
    if (bucket == nullptr || bucket->ZtSlist::removeReference(x) == nullptr) continue;
    --itemCount;
    return const_cast<ZtCollectable*>(x);
  }
  return nullptr;
}

void ZtHashTable::resize(unsigned n) {
  // The default size comes from the current count, before it is reset below: 11 items give 16
  // buckets, 12 give 18 and 100 give 150.
  if (n == 0) n = itemCount < 12 ? 16 : itemCount * 3 / 2;
  // `old` takes the current buckets; the table starts over with n nil ones.
  ZtSlistCollectablesPGVector old(n, nullptr);
  old.swap(buckets);
  // Each insertion below counts its item again, so the count has to start from zero.
  itemCount = 0;
  for (unsigned i = 0; i < old.length(); ++i) {
    ZtSlistCollectables* bucket = old[i];
    if (bucket == nullptr) continue;
    // Goes through the virtual insert(), so a derived class places the items by its own hash.
    bucket->apply(insertInto, static_cast<ZtCollection*>(this));
    delete bucket;
  }
}

// The index must be below the number of buckets. No search for duplicates happens here; a class
// that refuses them checks first. The reference to the slot is what puts a newly made list into
// the table.
ZtCollectable* ZtHashTable::insertIndex(int i, ZtCollectable* a) {
  ZtSlistCollectables*& bucket = buckets[static_cast<unsigned>(i)];
  if (bucket == nullptr) bucket = new ZtSlistCollectables;
  ++itemCount;
  bucket->insert(a);
  return a;
}

namespace {

// The pairs of tables being compared on this thread. A table may hold itself, or tables that
// lead back to it, so comparing two such tables can come back to a pair already under
// comparison; that pair is then taken as equal (nothing found so far tells them apart), which
// ends what would otherwise be an endless recursion.
struct TablePair {
  const ZtHashTable* a;
  const ZtHashTable* b;
};
thread_local std::vector<TablePair> tablesBeingCompared;

}  // namespace

// With equal totals, inclusion one way is enough: if no item occurs more often here than in other,
// none can occur less often either. {a, a, b} and {a, b, b} both count 3, but a occurs 2 times
// against 1, so they differ.
bool ZtHashTable::operator==(const ZtHashTable& other) const {
  if (itemCount != other.itemCount) return false;
  if (this == &other) return true;
  for (const TablePair& p : tablesBeingCompared)
    if (p.a == this && p.b == &other) return true;
  // Entered before the items are compared, because their isEqual may lead back here. Nested
  // comparisons push and pop in pairs, so the last entry is this one again when the comparison
  // returns.
  tablesBeingCompared.push_back({this, &other});
  const bool included = *this <= other;
  tablesBeingCompared.pop_back();
  return included;
}

// Compares numbers of occurrences, not mere presence: {a} <= {a, a} holds, {a, a} <= {a} does not.
// Going through the distinct items counts each of them once.
bool ZtHashTable::operator<=(const ZtHashTable& other) const {
  // The distinct items of this table, gathered the way a conversion to a set gathers them.
  ZtSet distinct(entries() / 2);
  // apply() is not const, but insertInto changes only the set being filled.
  const_cast<ZtHashTable*>(this)->apply(insertInto, static_cast<ZtCollection*>(&distinct));
  struct Check {
    const ZtHashTable* self;
    const ZtHashTable* other;
    bool included;
  } check{this, &other, true};
  distinct.apply(
      [](ZtCollectable* item, void* data) {
        auto* c = static_cast<Check*>(data);
        // apply() cannot be stopped early; once a difference is found, the test of included skips
        // the counting for the remaining items.
        if (c->included && c->self->occurrencesOf(item) > c->other->occurrencesOf(item)) c->included = false;
      },
      &check);
  return check.included;
}

// ---------------------------------------------------------------------------------------------
// ZtSet

ZtSet::ZtSet(unsigned n) : ZtHashTable(n) {}

ZtClassID ZtSet::isA() const { return ZT_ID_SET; }

ZtCollectable* ZtSet::newSpecies() const { return new ZtSet(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtSet::copy() const { return new ZtSet(*this); }

bool ZtSet::isEqual(const ZtCollectable* c) const {
  if (c == this) return true;
  if (c == nullptr || c->isA() != ZT_ID_SET) return false;
  auto* other = dynamic_cast<const ZtHashTable*>(c);
  // Naming the table's operator brings in its count test and its guard against tables that contain
  // each other.
  return other != nullptr && ZtHashTable::operator==(*other);
}

void ZtSet::clearAndDestroy() {
  // The items are distinct, so each is deleted once; a set holding itself is only emptied.
  apply(
      [](ZtCollectable* item, void* self) {
        if (item != self) ztDestroy(item, nullptr);
      },
      this);
  // Until this call the buckets still point at the deleted items, so nothing may hash or compare
  // them in between.
  clear();
}

// Answers the equal item already stored, if there is one. A caller learns whether a went in by
// comparing the answer with a; a refused item is still the caller's to deal with.
ZtCollectable* ZtSet::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  unsigned i = bucketOf(a->hash());
  if (ZtSlistCollectables* bucket = buckets[i]) {
    if (ZtCollectable* present = bucket->find(a)) return present;
  }
  return insertIndex(static_cast<int>(i), a);
}

unsigned ZtSet::occurrencesOf(const ZtCollectable* x) const { return find(x) != nullptr ? 1 : 0; }

bool ZtSet::operator<=(const ZtSet& other) const {
  struct Check {
    const ZtSet* self;
    const ZtSet* other;
    bool subset;
  } check{this, &other, true};
  const_cast<ZtSet*>(this)->apply(
      [](ZtCollectable* item, void* data) {
        auto* c = static_cast<Check*>(data);
        // An item counts against the result only if this set can find it itself and other cannot.
        // {1, 2} <= {1, 2, 3} holds; the other way round fails at 3.
        if (c->subset && c->self->contains(item) && !c->other->contains(item)) c->subset = false;
      },
      &check);
  return check.subset;
}

// ---------------------------------------------------------------------------------------------
// ZtIdentitySet

ZtIdentitySet::ZtIdentitySet(unsigned n) : ZtSet(n) {}

ZtClassID ZtIdentitySet::isA() const { return ZT_ID_IDENTITY_SET; }

ZtCollectable* ZtIdentitySet::newSpecies() const { return new ZtIdentitySet(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtIdentitySet::copy() const { return new ZtIdentitySet(*this); }

// The bucket comes from the address, not from x->hash(). insert() and remove() must use the same
// function, or they would look in different buckets for one object.
ZtCollectable* ZtIdentitySet::find(const ZtCollectable* x) const {
  if (x == nullptr) return nullptr;
  ZtSlistCollectables* bucket = buckets[bucketOf(ztHashAddress(x))];
  if (bucket == nullptr) return nullptr;
  return static_cast<ZtCollectable*>(bucket->findReference(x));
}

// Answers a whether or not it was already present, so unlike ZtSet::insert the answer does not
// show if anything was added.
ZtCollectable* ZtIdentitySet::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  unsigned i = bucketOf(ztHashAddress(a));
  ZtSlistCollectables* bucket = buckets[i];
  if (bucket != nullptr && bucket->findReference(a) != nullptr) return a;
  return insertIndex(static_cast<int>(i), a);
}

unsigned ZtIdentitySet::occurrencesOf(const ZtCollectable* x) const { return find(x) != nullptr ? 1 : 0; }

ZtCollectable* ZtIdentitySet::remove(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  ZtSlistCollectables* bucket = buckets[bucketOf(ztHashAddress(x))];
  if (bucket == nullptr) return nullptr;
  auto* taken = static_cast<ZtCollectable*>(bucket->removeReference(x));
  if (taken != nullptr) --itemCount;
  return taken;
}

// ---------------------------------------------------------------------------------------------
// ZtHashTableIterator

ZtHashTableIterator::ZtHashTableIterator(ZtHashTable& table)
    : owner(&table), bucketIndex(-1), bucketIterator(nullptr) {
  // From index -1 this moves to the first bucket that exists, or straight to the end when there is
  // none.
  nextIterator();
}

ZtHashTableIterator::ZtHashTableIterator(const ZtHashTableIterator& other)
    : ZtCollectionIterator(other), owner(other.owner), bucketIndex(other.bucketIndex), bucketIterator(nullptr),
      bucketSlot(other.bucketSlot) {
  // The pointer must lead to this object's own slot; copying other's pointer would tie this
  // iterator to other's position and lifetime.
  if (bucketSlot) bucketIterator = &*bucketSlot;
}

ZtHashTableIterator& ZtHashTableIterator::operator=(const ZtHashTableIterator& other) {
  if (this != &other) {
    owner = other.owner;
    bucketIndex = other.bucketIndex;
    bucketSlot = other.bucketSlot;
    bucketIterator = bucketSlot ? &*bucketSlot : nullptr;
  }
  return *this;
}

ZtHashTableIterator::~ZtHashTableIterator() = default;

// Drops the current list iterator and opens one on the next bucket that exists. With buckets nil,
// L, nil the index goes from -1 to 1 and then to 3, the end, where bucketIterator stays nil.
void ZtHashTableIterator::nextIterator() {
  bucketIterator = nullptr;
  bucketSlot.reset();
  int count = static_cast<int>(owner->buckets.length());
  while (++bucketIndex < count) {
    if (ZtSlistCollectables* bucket = owner->buckets[static_cast<unsigned>(bucketIndex)]) {
      bucketIterator = &bucketSlot.emplace(*bucket);
      return;
    }
  }
  // A further call at the end has already raised the index past count, so it is set back and
  // cannot creep upwards.
  bucketIndex = count;
}

// The loop, rather than a single step, passes over lists that removals have left empty.
ZtCollectable* ZtHashTableIterator::operator()() {
  while (bucketIterator != nullptr) {
    if (ZtCollectable* item = (*bucketIterator)()) return item;
    nextIterator();
  }
  return nullptr;
}

// Continues from the current position through all remaining buckets and does not jump to the one x
// hashes to.
ZtCollectable* ZtHashTableIterator::findNext(const ZtCollectable* x) {
  while (bucketIterator != nullptr) {
    if (ZtCollectable* item = bucketIterator->findNext(x)) return item;
    nextIterator();
  }
  return nullptr;
}

ZtCollectable* ZtHashTableIterator::key() const {
  return bucketIterator == nullptr ? nullptr : bucketIterator->key();
}

void ZtHashTableIterator::reset() {
  bucketIndex = -1;
  nextIterator();
}

ZtCollectable* ZtHashTableIterator::remove() {
  if (bucketIterator == nullptr) return nullptr;
  auto* taken = static_cast<ZtCollectable*>(bucketIterator->remove());
  // The list iterator changes only its list, so the table's count is corrected here.
  if (taken != nullptr) --owner->itemCount;
  return taken;
}

// After a hit the iterator stays in the same bucket, so repeated calls take out further matches
// one by one until nil is answered.
ZtCollectable* ZtHashTableIterator::removeNext(const ZtCollectable* x) {
  while (bucketIterator != nullptr) {
    if (auto* taken = static_cast<ZtCollectable*>(bucketIterator->removeNext(ztIsEqualFun, x))) {
      --owner->itemCount;
      return taken;
    }
    nextIterator();
  }
  return nullptr;
}
