/*
 * Gives the untyped ring of void* links a ZtCollectable interface. Calls mainly forward to ZtSlist
 * and cast the answer back, with ztIsEqualFun supplying equality where a search is forwarded.
 * apply() and find() walk the ring themselves. The iterator wraps ZtSlistIterator in the same way,
 * and operator== steps two iterators side by side.
 */
#include "zt/collections/slist_collectables.h"

namespace {

// Valid only for pointers that became void* from ZtCollectable*; no address adjustment happens
// here.
ZtCollectable* asItem(void* p) { return static_cast<ZtCollectable*>(p); }

}  // namespace

ZtClassID ZtSlistCollectables::isA() const { return ZT_ID_SLIST_COLLECTABLES; }

ZtCollectable* ZtSlistCollectables::newSpecies() const { return new ZtSlistCollectables; }

ZtCollectable* ZtSlistCollectables::copy() const { return new ZtSlistCollectables(*this); }

ZtSlistCollectables::~ZtSlistCollectables() { ZtSlist::clear(); }

void ZtSlistCollectables::apply(ApplyFun fn, void* data) {
  if (fn == nullptr) return;
  if (tail == nullptr) return;
  ZtSlink* l = tail;
  // Stepping before the call makes tail->next, the first link, the first visited. With w, x the
  // tail holds x: w is visited, then x, and the loop stops. l->next is read after fn returns, so
  // fn must not free the current link.
  do {
    l = l->next;
    fn(asItem(l->item), data);
  } while (l != tail);
}

void ZtSlistCollectables::clear() { ZtSlist::clear(); }

unsigned ZtSlistCollectables::entries() const { return ZtSlist::entries(); }

// Each item is asked isEqual(x), as ztIsEqualFun asks it; the walk ends at the first nil item.
ZtCollectable* ZtSlistCollectables::find(const ZtCollectable* x) const {
  if (tail == nullptr) return nullptr;
  const ZtSlink* l = tail;
  do {
    l = l->next;
    ZtCollectable* item = asItem(l->item);
    if (item == nullptr) return nullptr;
    if (item->isEqual(x)) return item;
  } while (l != tail);
  return nullptr;
}

// The qualified call bypasses any append() a subclass overrides.
ZtCollectable* ZtSlistCollectables::insert(ZtCollectable* a) { return asItem(ZtSlist::append(a)); }

bool ZtSlistCollectables::isEmpty() const { return tail == nullptr; }

unsigned ZtSlistCollectables::occurrencesOf(const ZtCollectable* x) const {
  return ZtSlist::occurrencesOf(ztIsEqualFun, x);
}

ZtCollectable* ZtSlistCollectables::remove(const ZtCollectable* x) {
  return asItem(ZtSlist::remove(ztIsEqualFun, x));
}

ZtCollectable* ZtSlistCollectables::append(ZtCollectable* a) { return asItem(ZtSlist::append(a)); }

ZtCollectable*& ZtSlistCollectables::at(int i) {
  ZtSlink* l = findLink(i);
  if (l == nullptr) {
    boundsErr(i);
    return zt::detail::spareCollectableSlot();
  }
  // The link stores the item as void*; the reference lets the caller replace it in place.
  return reinterpret_cast<ZtCollectable*&>(l->item);
}

ZtCollectable* ZtSlistCollectables::at(int i) const { return asItem(ZtSlist::at(i)); }

// Nil means either an empty list or a nil first item.
ZtCollectable* ZtSlistCollectables::first() const { return tail == nullptr ? nullptr : asItem(tail->next->item); }

int ZtSlistCollectables::index(const ZtCollectable* x) const { return ZtSlist::index(ztIsEqualFun, x); }

ZtCollectable* ZtSlistCollectables::insertAfter(int i, ZtCollectable* a) {
  return asItem(ZtSlist::insertAfter(i, a));
}

ZtCollectable* ZtSlistCollectables::last() const { return tail == nullptr ? nullptr : asItem(tail->item); }

ZtCollectable* ZtSlistCollectables::prepend(ZtCollectable* a) { return asItem(ZtSlist::prepend(a)); }

// The iterators need non-const lists, but here they only move and read.
bool ZtSlistCollectables::operator==(const ZtSlistCollectables& other) const {
  ZtSlistCollectablesIterator mine(const_cast<ZtSlistCollectables&>(*this));
  ZtSlistCollectablesIterator theirs(const_cast<ZtSlistCollectables&>(other));
  while (ZtCollectable* a = mine()) {
    ZtCollectable* b = theirs();
    if (b == nullptr || !a->isEqual(b)) return false;
  }
  // One more step catches a longer right side: w against w, x reaches x here and answers false.
  return theirs() == nullptr;
}

ZtSlistCollectablesIterator::ZtSlistCollectablesIterator(ZtSlistCollectables& s) noexcept
    : ZtSlistIterator(s) {}

// The search resumes after the current position, so repeated calls answer successive matches.
ZtCollectable* ZtSlistCollectablesIterator::findNext(const ZtCollectable* x) {
  return asItem(ZtSlistIterator::findNext(ztIsEqualFun, x));
}

ZtCollectable* ZtSlistCollectablesIterator::key() const { return asItem(ZtSlistIterator::key()); }

ZtCollectable* ZtSlistCollectablesIterator::operator()() { return asItem(ZtSlistIterator::operator()()); }

void ZtSlistCollectablesIterator::reset() { ZtSlistIterator::reset(); }
