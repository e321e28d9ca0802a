#include "zt/collections/ordered.h"

#include <cstdint>
#include <cstring>

#include "zt/frame/error.h"
#include "zt/util/bsearch.h"

// ---------------------------------------------------------------------------------------------
// ZtOrdered

ZtOrdered::ZtOrdered(unsigned capacity) : itemCount(0), storage(capacity, nullptr) {}

ZtClassID ZtOrdered::isA() const { return ZT_ID_ORDERED; }

ZtCollectable* ZtOrdered::newSpecies() const { return new ZtOrdered(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtOrdered::copy() const { return new ZtOrdered(*this); }

ZtOrdered::~ZtOrdered() = default;

void ZtOrdered::apply(ApplyFun fn, void* data) {
  if (fn == nullptr) return;
  // The count is read again on every step, so fn may take items out as it goes.
  for (unsigned i = 0; i < itemCount; ++i) fn(storage[i], data);
}

void ZtOrdered::clear() {
  itemCount = 0;
  if (storage.length() > ZtCollection::DEFAULT_CAPACITY) storage.reshape(ZtCollection::DEFAULT_CAPACITY);
}

unsigned ZtOrdered::entries() const { return itemCount; }

ZtCollectable* ZtOrdered::find(const ZtCollectable* x) const {
  int i = index(x);
  return i < 0 ? nullptr : storage[static_cast<unsigned>(i)];
}

// insert, append and prepend go through the virtual insertAfter, so a class that refines
// positional insertion refines them all.
ZtCollectable* ZtOrdered::insert(ZtCollectable* a) { return insertAfter(static_cast<int>(itemCount) - 1, a); }

bool ZtOrdered::isEmpty() const { return itemCount == 0; }

unsigned ZtOrdered::occurrencesOf(const ZtCollectable* x) const {
  int start = index(x);
  if (start < 0) return 0;
  unsigned n = 0;
  for (unsigned i = static_cast<unsigned>(start); i < itemCount; ++i) {
    ZtCollectable* item = storage[i];
    if (item != nullptr && item->isEqual(x)) ++n;
  }
  return n;
}

ZtCollectable* ZtOrdered::remove(const ZtCollectable* x) {
  int i = index(x);
  return i < 0 ? nullptr : removeAt(static_cast<unsigned>(i));
}

ZtCollectable* ZtOrdered::append(ZtCollectable* a) { return insertAfter(static_cast<int>(itemCount) - 1, a); }

ZtCollectable*& ZtOrdered::at(int i) {
  if (!boundsCheck(i)) return zt::detail::spareCollectableSlot();
  return storage[static_cast<unsigned>(i)];
}

ZtCollectable* ZtOrdered::at(int i) const {
  if (!boundsCheck(i)) return nullptr;
  return storage[static_cast<unsigned>(i)];
}

ZtCollectable* ZtOrdered::first() const { return itemCount == 0 ? nullptr : storage[0]; }

int ZtOrdered::index(const ZtCollectable* x) const {
  if (x == nullptr) return -1;
  for (unsigned i = 0; i < itemCount; ++i) {
    ZtCollectable* item = storage[i];
    if (item != nullptr && item->isEqual(x)) return static_cast<int>(i);
  }
  return -1;
}

ZtCollectable* ZtOrdered::insertAfter(int i, ZtCollectable* a) {
  if (a == nullptr || i < -1 || i >= static_cast<int>(itemCount)) return nullptr;
  // Linear growth, one step at a time; reshape extends the array in place where it can.
  if (itemCount == storage.length()) storage.reshape(storage.length() + ZtCollection::DEFAULT_RESIZE);
  unsigned at = static_cast<unsigned>(i + 1);
  ZtCollectable** items = storage.data();
  std::memmove(items + at + 1, items + at, (itemCount - at) * sizeof(ZtCollectable*));
  items[at] = a;
  ++itemCount;
  return a;
}

ZtCollectable* ZtOrdered::last() const { return itemCount == 0 ? nullptr : storage[itemCount - 1]; }

ZtCollectable* ZtOrdered::prepend(ZtCollectable* a) { return insertAfter(-1, a); }

bool ZtOrdered::operator==(const ZtOrdered& other) const {
  if (itemCount != other.itemCount) return false;
  for (unsigned i = 0; i < itemCount; ++i) {
    ZtCollectable* mine = storage[i];
    ZtCollectable* theirs = other.storage[i];
    if (mine == nullptr ? theirs != nullptr : !mine->isEqual(theirs)) return false;
  }
  return true;
}

void ZtOrdered::resize(unsigned n) {
  if (n >= itemCount) storage.reshape(n);
}

bool ZtOrdered::boundsCheck(int i) const {
  if (i >= 0 && static_cast<unsigned>(i) < itemCount) return true;
  ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_ORDERED), i, static_cast<int>(itemCount) - 1);
  return false;
}

ZtCollectable* ZtOrdered::removeAt(unsigned i) {
  // Checked like at(): a position past the items would make the shift count below wrap.
  if (i >= itemCount) {
    ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_ORDERED), static_cast<int>(i), static_cast<int>(itemCount) - 1);
    return nullptr;
  }
  ZtCollectable** items = storage.data();
  ZtCollectable* taken = items[i];
  std::memmove(items + i, items + i + 1, (itemCount - i - 1) * sizeof(ZtCollectable*));
  --itemCount;
  return taken;
}

// ---------------------------------------------------------------------------------------------
// ZtSortedVector

namespace {

// The search compares through the stored item: stored->compareTo(key), never the key's own
// compareTo, so a key of another class than the items is judged by the items. The helper calls
// the comparison in both orders, so the key travels in its slot with its lowest bit set (an
// object's address is always even) and the comparison tells it from the stored pointers.
constexpr std::uintptr_t keyMark = 1;

const ZtCollectable* slotItem(const void* slot, bool& isKey) {
  std::uintptr_t bits;
  std::memcpy(&bits, slot, sizeof bits);
  isKey = (bits & keyMark) != 0;
  return reinterpret_cast<const ZtCollectable*>(bits & ~keyMark);
}

int compareItems(const void* a, const void* b) {
  bool aIsKey = false;
  bool bIsKey = false;
  const ZtCollectable* left = slotItem(a, aIsKey);
  const ZtCollectable* right = slotItem(b, bIsKey);
  if (!aIsKey) return left->compareTo(right);
  const int r = right->compareTo(left);  // key on the left: turn the stored item's answer round
  return r > 0 ? -1 : (r < 0 ? 1 : 0);
}

}  // namespace

ZtSortedVector::ZtSortedVector(unsigned capacity) : ZtOrdered(capacity) {}

ZtClassID ZtSortedVector::isA() const { return ZT_ID_SORTED_VECTOR; }

ZtCollectable* ZtSortedVector::newSpecies() const { return new ZtSortedVector(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtSortedVector::copy() const { return new ZtSortedVector(*this); }

unsigned ZtSortedVector::sortedPosition(const ZtCollectable* x) const {
  static_assert(alignof(ZtCollectable) > 1 && sizeof(std::uintptr_t) == sizeof(ZtCollectable*),
                "the key's mark needs an even address in a slot of its own size");
  const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(x) | keyMark;
  const void* base = storage.data();
  if (base == nullptr) return 0;
  const void* hit = _Ztbsearch(&key, base, itemCount, sizeof(ZtCollectable*), compareItems);
  return static_cast<unsigned>(static_cast<const ZtCollectable* const*>(hit) -
                               static_cast<const ZtCollectable* const*>(base));
}

ZtCollectable* ZtSortedVector::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  unsigned p = sortedPosition(a);
  while (p < itemCount && storage[p]->compareTo(a) == 0) ++p;
  return ZtOrdered::insertAfter(static_cast<int>(p) - 1, a);
}

unsigned ZtSortedVector::occurrencesOf(const ZtCollectable* x) const {
  int start = index(x);
  if (start < 0) return 0;
  unsigned n = 0;
  for (unsigned i = static_cast<unsigned>(start); i < itemCount && storage[i]->compareTo(x) == 0; ++i) ++n;
  return n;
}

ZtCollectable* ZtSortedVector::append(ZtCollectable*) {
  ZtThrow(ZtErrObject(MAIN_NOTALLOW, sevWarning, ZT_ID_SORTED_VECTOR));
  return nullptr;
}

ZtCollectable*& ZtSortedVector::at(int) {
  ZtThrow(ZtErrObject(MAIN_NOTALLOW, sevFatal, ZT_ID_SORTED_VECTOR));
  return zt::detail::spareCollectableSlot();
}

ZtCollectable* ZtSortedVector::at(int i) const { return ZtOrdered::at(i); }

int ZtSortedVector::index(const ZtCollectable* x) const {
  if (x == nullptr) return -1;
  unsigned p = sortedPosition(x);
  if (p < itemCount && storage[p]->compareTo(x) == 0) return static_cast<int>(p);
  return -1;
}

ZtCollectable* ZtSortedVector::insertAfter(int, ZtCollectable*) {
  ZtThrow(ZtErrObject(MAIN_NOTALLOW, sevWarning, ZT_ID_SORTED_VECTOR));
  return nullptr;
}

ZtCollectable* ZtSortedVector::prepend(ZtCollectable*) {
  ZtThrow(ZtErrObject(MAIN_NOTALLOW, sevWarning, ZT_ID_SORTED_VECTOR));
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// ZtOrderedIterator

ZtOrderedIterator::ZtOrderedIterator(const ZtOrdered& c) noexcept : owner(&c), position(-1) {}

ZtCollectable* ZtOrderedIterator::operator()() {
  // The position stops one past the last item, so a finished walk stays finished however
  // often it is called, and key() can tell that it has passed the end.
  int count = static_cast<int>(owner->itemCount);
  if (position < count) ++position;
  if (position >= count) return nullptr;
  return owner->storage[static_cast<unsigned>(position)];
}

ZtCollectable* ZtOrderedIterator::findNext(const ZtCollectable* x) {
  // Walks the positions itself rather than through operator(), so a nil placed through at()
  // is stepped over instead of ending the search.
  int count = static_cast<int>(owner->itemCount);
  while (position < count) {
    if (++position == count) break;
    ZtCollectable* item = owner->storage[static_cast<unsigned>(position)];
    if (x != nullptr && item != nullptr && item->isEqual(x)) return item;
  }
  return nullptr;
}

ZtCollectable* ZtOrderedIterator::key() const {
  if (position < 0 || position >= static_cast<int>(owner->itemCount)) return nullptr;
  return owner->storage[static_cast<unsigned>(position)];
}

void ZtOrderedIterator::reset() { position = -1; }
