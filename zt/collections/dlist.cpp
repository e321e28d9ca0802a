/*
 * Keeps untyped item pointers in a ring of links joined both ways, reached through one pointer,
 * tail, to the last link; tail->next is the first link, and a nil tail means an empty list.
 * insertAfterLink and prepend make the links, deleteLink and clear free them, and these four keep
 * both directions and tail in step. The iterators edit through the same link operations but hold a
 * bare pointer to their link, so removing that link by another route leaves them dangling. The
 * collectable classes add casts and isEqual matching on top.
 */
#include "zt/collections/dlist.h"

namespace {

ZtCollectable* asItem(void* p) { return static_cast<ZtCollectable*>(p); }

}  // namespace

// ---- ZtDlist ---------------------------------------------------------------------------------

ZtDlist::ZtDlist(void* a) { insertAfterLink(nullptr, a); }

// The base is default-constructed, not copied, so the new list starts empty and gets links of its
// own instead of sharing other's ring.
ZtDlist::ZtDlist(const ZtDlist& other) : ZtSlist() {
  ZtSlistIterator it(const_cast<ZtDlist&>(other));
  while (void* item = it()) append(item);
}

ZtDlist& ZtDlist::operator=(const ZtDlist& other) {
  // Without this test clear() would free the very links that are about to be read.
  if (&other == this) return *this;
  clear();
  ZtSlistIterator it(const_cast<ZtDlist&>(other));
  while (void* item = it()) append(item);
  return *this;
}

// Runs before ~ZtSlist, which then finds the list empty: the links are freed as what they are.
ZtDlist::~ZtDlist() { clear(); }

void* ZtDlist::append(void* a) {
  insertAfterLink(lastLink(), a);
  return a;
}

void* ZtDlist::prepend(void* a) {
  ZtDlink* last = lastLink();
  if (last == nullptr) {
    insertAfterLink(nullptr, a);
  } else {
    // Read before last->next changes. In a one-link list first and last are the same link, and the
    // new link becomes its neighbour on both sides.
    ZtDlink* first = last->nextLink();
    auto* link = new ZtDlink(a, first, last);
    first->prev = link;
    last->next = link;  // between the last and the first; the last stays the last
  }
  return a;
}

void* ZtDlist::insertAfter(int i, void* a) {
  ZtDlink* l = findLink(i);
  if (l == nullptr) return nullptr;
  insertAfterLink(l, a);
  return a;
}

void* ZtDlist::get() {
  if (tail == nullptr) return nullptr;
  ZtDlink* first = lastLink()->nextLink();
  // The item is read first because deleteLink frees the link that holds it.
  void* item = first->item;
  deleteLink(first);
  return item;
}

void* ZtDlist::remove(ZtSlistTestFun testFun, const void* d) {
  ZtDlistIterator it(*this);
  return it.removeNext(testFun, d);
}

void* ZtDlist::removeReference(const void* a) {
  ZtDlistIterator it(*this);
  return it.removeNextReference(a);
}

void ZtDlist::clear() {
  if (tail == nullptr) return;
  // The first link is fetched before the ring is opened, since tail->next is the way to it. With a
  // single link l is tail itself and the loop runs once.
  ZtDlink* l = lastLink()->nextLink();
  tail->next = nullptr;  // open the ring, then free it front to back
  while (l != nullptr) {
    ZtDlink* next = l->nextLink();
    delete l;
    l = next;
  }
  tail = nullptr;
}

// The link must belong to this list. It is freed last because its neighbours are reached through
// it. In a ring A, B, deleting B points both of A's pointers at A and moves tail to A.
void ZtDlist::deleteLink(ZtDlink* l) {
  if (l->next == l) {
    tail = nullptr;
  } else {
    l->prev->next = l->next;
    l->nextLink()->prev = l->prev;
    if (l == tail) tail = l->prev;
  }
  delete l;
}

// In a one-link ring l->next is l itself, so l is the link that goes.
void ZtDlist::deleteRight(ZtSlink* l) { deleteLink(static_cast<ZtDlink*>(l->next)); }

// A nil l on a non-empty list would overwrite tail and lose the existing ring, so the callers here
// pass nil only when there is no last link.
ZtDlink* ZtDlist::insertAfterLink(ZtDlink* l, void* a) {
  if (l == nullptr) {
    auto* link = new ZtDlink(a, nullptr, nullptr);
    link->next = link;
    link->prev = link;
    tail = link;
    return link;
  }
  // In a one-link ring A, after is A as well: both of A's pointers end up on the new link, and
  // both of the new link's pointers lead to A.
  ZtDlink* after = l->nextLink();
  auto* link = new ZtDlink(a, after, l);
  after->prev = link;
  l->next = link;
  if (l == tail) tail = link;
  return link;
}

// ---- ZtDlistIterator -------------------------------------------------------------------------

ZtDlistIterator::ZtDlistIterator(ZtDlist& s) noexcept : ZtSlistIterator(s) {}

ZtDlistIterator& ZtDlistIterator::operator--() {
  if (here != nullptr) here = hereLink()->prev;
  return *this;
}

ZtDlistIterator& ZtDlistIterator::operator-=(int n) {
  if (here == nullptr) return *this;
  // Computed wide: -INT_MIN does not fit an int. Around the ring only n mod k counts.
  long long back = n;
  // Up to 64 steps are simply walked; beyond that, or for a negative n, the ring is counted first.
  // With k = 5, n = -1 gives (-1 + 5) % 5 = 4, and four links back is one forward; n = 102 gives
  // 2. A current link means the ring is not empty, so k is not zero.
  if (back < 0 || back > 64) {
    const long long k = list->entries();
    back = (back % k + k) % k;  // forward -n links is back k - (-n mod k)
  }
  for (long long i = 0; i < back; ++i) here = hereLink()->prev;
  return *this;
}

void* ZtDlistIterator::remove() {
  if (dlist()->isEmpty()) return nullptr;
  ZtDlink* gone = here == nullptr ? dlist()->lastLink() : hereLink();
  void* item = gone->item;
  // Stepping back before the link is freed keeps the position valid, and the next advance lands on
  // the link that followed the removed one.
  if (here != nullptr) here = gone->prev;
  dlist()->deleteLink(gone);
  // In a one-link ring gone->prev was gone itself, so here would otherwise point at freed memory.
  if (dlist()->isEmpty()) here = nullptr;
  return item;
}

void* ZtDlistIterator::removeNext(ZtSlistTestFun testFun, const void* d) {
  // A failed search must end here, because remove() without a current link takes the last one.
  if (findNext(testFun, d) == nullptr) return nullptr;
  return remove();
}

void* ZtDlistIterator::removeNextReference(const void* a) {
  if (findNextReference(a) == nullptr) return nullptr;
  return remove();
}

void* ZtDlistIterator::insertAfterPoint(void* a) {
  // On an empty list lastLink() is nil, which makes insertAfterLink start a new ring.
  dlist()->insertAfterLink(here == nullptr ? dlist()->lastLink() : hereLink(), a);
  resetHere();
  return a;
}

// ---- ZtDlistCollectables ---------------------------------------------------------------------

ZtClassID ZtDlistCollectables::isA() const { return ZT_ID_DLIST_COLLECTABLES; }

ZtCollectable* ZtDlistCollectables::newSpecies() const { return new ZtDlistCollectables; }

ZtCollectable* ZtDlistCollectables::copy() const { return new ZtDlistCollectables(*this); }

ZtDlistCollectables::~ZtDlistCollectables() { ZtDlist::clear(); }

// Walks the links directly, so unlike an iterator it does not stop at a nil item but passes it to
// fn. The link is read again after fn returns: fn may delete the item but must not remove links
// from the list.
void ZtDlistCollectables::apply(ApplyFun fn, void* data) {
  if (fn == nullptr) return;
  if (tail == nullptr) return;
  ZtSlink* l = tail;
  do {
    l = l->next;
    fn(asItem(l->item), data);
  } while (l != tail);
}

void ZtDlistCollectables::clear() { ZtDlist::clear(); }

unsigned ZtDlistCollectables::entries() const { return ZtDlist::entries(); }

ZtCollectable* ZtDlistCollectables::find(const ZtCollectable* x) const {
  return asItem(ZtDlist::find(ztIsEqualFun, x));
}

ZtCollectable* ZtDlistCollectables::insert(ZtCollectable* a) { return asItem(ZtDlist::append(a)); }

bool ZtDlistCollectables::isEmpty() const { return tail == nullptr; }

unsigned ZtDlistCollectables::occurrencesOf(const ZtCollectable* x) const {
  return ZtDlist::occurrencesOf(ztIsEqualFun, x);
}

ZtCollectable* ZtDlistCollectables::remove(const ZtCollectable* x) {
  return asItem(ZtDlist::remove(ztIsEqualFun, x));
}

ZtCollectable* ZtDlistCollectables::append(ZtCollectable* a) { return asItem(ZtDlist::append(a)); }

ZtCollectable*& ZtDlistCollectables::at(int i) {
  ZtSlink* l = ZtSlist::findLink(i);
  if (l == nullptr) {
    boundsErr(i);
    return zt::detail::spareCollectableSlot();
  }
  // The link stores the item as void*; the reference lets the caller replace it in place.
  return reinterpret_cast<ZtCollectable*&>(l->item);
}

ZtCollectable* ZtDlistCollectables::at(int i) const { return asItem(ZtDlist::at(i)); }

ZtCollectable* ZtDlistCollectables::first() const { return tail == nullptr ? nullptr : asItem(tail->next->item); }

int ZtDlistCollectables::index(const ZtCollectable* x) const { return ZtDlist::index(ztIsEqualFun, x); }

ZtCollectable* ZtDlistCollectables::insertAfter(int i, ZtCollectable* a) {
  return asItem(ZtDlist::insertAfter(i, a));
}

ZtCollectable* ZtDlistCollectables::last() const { return tail == nullptr ? nullptr : asItem(tail->item); }

ZtCollectable* ZtDlistCollectables::prepend(ZtCollectable* a) { return asItem(ZtDlist::prepend(a)); }

bool ZtDlistCollectables::operator==(const ZtDlistCollectables& other) const {
  ZtDlistCollectablesIterator mine(const_cast<ZtDlistCollectables&>(*this));
  ZtDlistCollectablesIterator theirs(const_cast<ZtDlistCollectables&>(other));
  // The loop ends when this list's walk does, so the final test catches a longer other list: for
  // [a] against [a, b] it receives b and the answer is false.
  while (ZtCollectable* a = mine()) {
    ZtCollectable* b = theirs();
    if (b == nullptr || !a->isEqual(b)) return false;
  }
  return theirs() == nullptr;
}

// ---- ZtDlistCollectablesIterator -------------------------------------------------------------

ZtDlistCollectablesIterator::ZtDlistCollectablesIterator(ZtDlistCollectables& s) noexcept
    : ZtDlistIterator(s) {}

ZtCollectable* ZtDlistCollectablesIterator::findNext(const ZtCollectable* x) {
  return asItem(ZtSlistIterator::findNext(ztIsEqualFun, x));
}

ZtCollectable* ZtDlistCollectablesIterator::key() const { return asItem(ZtSlistIterator::key()); }

ZtCollectable* ZtDlistCollectablesIterator::operator()() { return asItem(ZtSlistIterator::operator()()); }

void ZtDlistCollectablesIterator::reset() { ZtSlistIterator::reset(); }
