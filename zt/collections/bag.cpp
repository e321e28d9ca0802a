// The bag and its iterator.
//
// Invariants of a bag:
//   1. Every entry of countTable maps a distinct item to a ZtCollectableInt the bag owns,
//      holding a count of at least 1.
//   2. totalCount is the sum of the counts.
#include "zt/collections/bag.h"

#include <climits>
#include <vector>

#include "zt/frame/simple_collectables.h"

namespace {

// The count object of an association of the bag's dictionary; nil when it holds none.
ZtCollectableInt* countOf(const ZtCollectableAssociation* a) {
  return a != nullptr ? dynamic_cast<ZtCollectableInt*>(a->value()) : nullptr;
}

unsigned countValue(const ZtCollectableInt* c) {
  return c != nullptr && c->value() > 0 ? static_cast<unsigned>(c->value()) : 0;
}

void deleteValue(ZtCollectable*, ZtCollectable* value, void*) { delete value; }

}  // namespace

ZtBag::ZtBag(unsigned n) : totalCount(0), countTable(n) {}

ZtBag::ZtBag(const ZtBag& other) : ZtCollection(), totalCount(other.totalCount), countTable(other.countTable) {
  deepenTally();
}

ZtBag& ZtBag::operator=(const ZtBag& other) {
  if (&other == this) return *this;
  countTable.applyToKeyAndValue(deleteValue, nullptr);
  countTable = other.countTable;
  totalCount = other.totalCount;
  deepenTally();
  return *this;
}

ZtBag::~ZtBag() { clear(); }

ZtClassID ZtBag::isA() const { return ZT_ID_BAG; }

ZtCollectable* ZtBag::newSpecies() const { return new ZtBag(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtBag::copy() const { return new ZtBag(*this); }

bool ZtBag::isEqual(const ZtCollectable* c) const {
  if (c == this) return true;
  if (c == nullptr || c->isA() != ZT_ID_BAG) return false;
  auto* other = dynamic_cast<const ZtBag*>(c);
  return other != nullptr && *this == *other;
}

void ZtBag::apply(ApplyFun fn, void* data) {
  if (fn == nullptr) return;
  ZtHashDictionaryIterator it(countTable);
  while (ZtCollectable* item = it()) {
    const unsigned n = countValue(dynamic_cast<ZtCollectableInt*>(it.value()));
    for (unsigned i = 0; i < n; ++i) fn(item, data);
  }
}

void ZtBag::clear() {
  countTable.applyToKeyAndValue(deleteValue, nullptr);
  countTable.clear();
  totalCount = 0;
}

void ZtBag::clearAndDestroy() {
  // As the count table's own clearAndDestroy, except that a bag holding itself is emptied,
  // not deleted (deleting it would free the table being walked).
  ZtIdentitySet seen(countTable.entries());
  seen.insert(this);
  countTable.applyToKeyAndValue(ztDestroyKeyAndValue, static_cast<ZtCollection*>(&seen));
  countTable.clear();
  totalCount = 0;
}

unsigned ZtBag::entries() const { return totalCount; }

ZtCollectable* ZtBag::find(const ZtCollectable* x) const { return x != nullptr ? countTable.find(x) : nullptr; }

ZtCollectable* ZtBag::insert(ZtCollectable* a) { return insertWithOccurrences(a, 1); }

bool ZtBag::isEmpty() const { return totalCount == 0; }

unsigned ZtBag::occurrencesOf(const ZtCollectable* x) const {
  if (x == nullptr) return 0;
  return countValue(countOf(countTable.findAssociation(x)));
}

ZtCollectable* ZtBag::remove(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  ZtCollectableAssociation* a = countTable.findAssociation(x);
  if (a == nullptr) return nullptr;
  ZtCollectableInt* count = countOf(a);
  if (countValue(count) > 1) {
    count->value(count->value() - 1);
    --totalCount;
    return nullptr;
  }
  ZtCollectable* value = nullptr;
  ZtCollectable* item = countTable.removeKeyAndValue(x, value);
  delete value;
  if (totalCount > 0) --totalCount;
  return item;
}

ZtCollectable* ZtBag::insertWithOccurrences(ZtCollectable* a, unsigned n) {
  if (a == nullptr) return nullptr;
  ZtCollectableAssociation* present = countTable.findAssociation(a);
  if (n == 0) return present != nullptr ? present->key() : nullptr;
  // Counts the bag cannot hold are refused whole, so counts and total stay exact.
  if (n > UINT_MAX - totalCount) return nullptr;
  if (present != nullptr) {
    ZtCollectableInt* count = countOf(present);
    const unsigned now = countValue(count);
    if (count == nullptr || n > static_cast<unsigned>(INT_MAX) - now) return nullptr;
    count->value(static_cast<int>(now + n));
    totalCount += n;
    return present->key();
  }
  if (n > static_cast<unsigned>(INT_MAX)) return nullptr;
  auto* count = new ZtCollectableInt(static_cast<int>(n));
  if (countTable.insertKeyAndValue(a, count) == nullptr) {
    delete count;
    return nullptr;
  }
  totalCount += n;
  return a;
}

void ZtBag::resize(unsigned n) {
  // An item refused on the way back (it has come to equal another after a change of the case
  // setting) leaves the bag with its count, which the bag owns.
  struct Entry {
    ZtCollectable* key;
    ZtCollectable* count;
  };
  std::vector<Entry> before;
  countTable.applyToKeyAndValue(
      [](ZtCollectable* k, ZtCollectable* v, void* list) { static_cast<std::vector<Entry>*>(list)->push_back({k, v}); },
      &before);
  countTable.resize(n);
  if (countTable.entries() == before.size()) return;
  ZtIdentitySet kept(countTable.entries());
  countTable.applyToKeyAndValue([](ZtCollectable*, ZtCollectable* v, void* set) { static_cast<ZtIdentitySet*>(set)->insert(v); },
                                &kept);
  for (const Entry& e : before) {
    if (kept.contains(e.count)) continue;
    const unsigned c = countValue(dynamic_cast<ZtCollectableInt*>(e.count));
    totalCount = c > totalCount ? 0 : totalCount - c;
    delete e.count;
  }
}

bool ZtBag::operator==(const ZtBag& other) const {
  // The dictionaries compare as hash tables: the same number of distinct items, each present
  // in the other.
  return totalCount == other.totalCount && countTable.ZtHashTable::operator==(other.countTable);
}

void ZtBag::deepenTally() {
  countTable.ZtHashTable::apply(
      [](ZtCollectable* entry, void*) {
        auto* a = static_cast<ZtCollectableAssociation*>(entry);
        a->value(new ZtCollectableInt(static_cast<int>(countValue(countOf(a)))));
      },
      nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZtBagIterator

ZtBagIterator::ZtBagIterator(const ZtBag& bag)
    : tableIterator(const_cast<ZtHashDictionary&>(bag.countTable)), remaining(0), currentItem(nullptr) {}

unsigned ZtBagIterator::currentCount() const {
  return countValue(dynamic_cast<ZtCollectableInt*>(tableIterator.value()));
}

ZtCollectable* ZtBagIterator::operator()() {
  while (remaining == 0) {
    currentItem = tableIterator();
    if (currentItem == nullptr) return nullptr;
    remaining = currentCount();
  }
  --remaining;
  return currentItem;
}

ZtCollectable* ZtBagIterator::findNext(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;  // nothing is equal to nil
  if (remaining > 0 && currentItem != nullptr && currentItem->isEqual(x)) {
    --remaining;
    return currentItem;
  }
  currentItem = tableIterator.findNext(x);
  if (currentItem == nullptr) {
    remaining = 0;
    return nullptr;
  }
  const unsigned n = currentCount();
  remaining = n > 0 ? n - 1 : 0;
  return currentItem;
}

ZtCollectable* ZtBagIterator::key() const { return currentItem; }

void ZtBagIterator::reset() {
  tableIterator.reset();
  remaining = 0;
  currentItem = nullptr;
}
