/*
 * Keeps untyped item pointers in a singly linked ring that is reached through its last link, so
 * both ends are one step away: tail->next is the first link, and a null tail means an empty list.
 * Links are spliced in and out behind a known left neighbour, mostly through insertAfterLink and
 * deleteRight, which also keep tail correct. The iterator holds its own position in the same ring
 * and reads the list's tail live. Resting on tail means the walk is about to start, while a null
 * position means it has ended or the list was empty. The list frees its links but never the items.
 */
#include "zt/collections/slist.h"

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"

namespace {

int samePointer(const void* item, const void* a) { return item == a ? 1 : 0; }

// Each call sets the slot back to nil, so a value written through an earlier out-of-range at() is
// not seen by the next one. Each thread has its own slot.
void*& spareItemSlot() noexcept {
  thread_local void* slot = nullptr;
  slot = nullptr;
  return slot;
}

}  // namespace

// ---- ZtSlist ---------------------------------------------------------------------------------

ZtSlist::ZtSlist(void* a) { insertAfterLink(nullptr, a); }

ZtSlist::ZtSlist(const ZtSlist& other) {
  ZtSlistIterator it(const_cast<ZtSlist&>(other));
  while (void* item = it()) append(item);
}

ZtSlist& ZtSlist::operator=(const ZtSlist& other) {
  // Without this test, clear() would empty the source before it is read.
  if (&other == this) return *this;
  clear();
  ZtSlistIterator it(const_cast<ZtSlist&>(other));
  while (void* item = it()) append(item);
  return *this;
}

ZtSlist::~ZtSlist() { clear(); }

void* ZtSlist::append(void* a) {
  insertAfterLink(tail, a);
  return a;
}

void* ZtSlist::prepend(void* a) {
  // On a non-empty ring the new link goes between tail and the old first link, and tail stays put.
  // insertAfterLink(tail, a) would use the same place but move tail, which makes it an append.
  if (tail == nullptr)
    insertAfterLink(nullptr, a);
  else
    tail->next = new ZtSlink(a, tail->next);
  return a;
}

void* ZtSlist::insertAfter(int i, void* a) {
  ZtSlink* l = findLink(i);
  if (l == nullptr) return nullptr;
  insertAfterLink(l, a);
  return a;
}

void*& ZtSlist::at(int i) {
  ZtSlink* l = findLink(i);
  if (l == nullptr) {
    boundsErr(i);
    return spareItemSlot();
  }
  return l->item;
}

void* ZtSlist::at(int i) const {
  ZtSlink* l = findLink(i);
  return l == nullptr ? nullptr : l->item;
}

void* ZtSlist::get() {
  if (tail == nullptr) return nullptr;
  void* item = tail->next->item;
  deleteRight(tail);
  return item;
}

// The walk holds the left neighbour of the link under test, because a singly linked ring can only
// unlink from there. Starting with left at tail makes the first link the first one tested. Nil
// items are passed to testFun too.
void* ZtSlist::remove(ZtSlistTestFun testFun, const void* d) {
  if (tail == nullptr || testFun == nullptr) return nullptr;
  ZtSlink* left = tail;
  do {
    ZtSlink* l = left->next;
    if (testFun(l->item, d) != 0) {
      void* item = l->item;
      deleteRight(left);
      return item;
    }
    left = l;
  } while (left != tail);
  return nullptr;
}

void* ZtSlist::removeReference(const void* a) { return remove(samePointer, a); }

void ZtSlist::clear() {
  if (tail == nullptr) return;
  ZtSlink* l = tail->next;
  // Without the cut the loop would never meet a null and would come back to freed links.
  tail->next = nullptr;  // open the ring, then free it front to back
  while (l != nullptr) {
    ZtSlink* next = l->next;
    delete l;
    l = next;
  }
  tail = nullptr;
}

unsigned ZtSlist::entries() const {
  if (tail == nullptr) return 0;
  unsigned n = 0;
  const ZtSlink* l = tail;
  do {
    l = l->next;
    ++n;
  } while (l != tail);
  return n;
}

// The searches walk the links directly; like an iterator's walk they end at the first nil
// item.
void* ZtSlist::find(ZtSlistTestFun testFun, const void* d) const {
  if (tail == nullptr || testFun == nullptr) return nullptr;
  const ZtSlink* l = tail;
  do {
    l = l->next;
    void* item = l->item;
    if (item == nullptr) return nullptr;
    if (testFun(item, d) != 0) return item;
  } while (l != tail);
  return nullptr;
}

void* ZtSlist::findReference(const void* a) const {
  if (tail == nullptr || a == nullptr) return nullptr;
  const ZtSlink* l = tail;
  do {
    l = l->next;
    if (l->item == nullptr) return nullptr;
    if (l->item == a) return l->item;
  } while (l != tail);
  return nullptr;
}

bool ZtSlist::contains(ZtSlistTestFun testFun, const void* d) const { return find(testFun, d) != nullptr; }

bool ZtSlist::containsReference(const void* a) const { return findReference(a) != nullptr; }

// Unlike find, this does not stop at a nil item but hands it to testFun, so positions count every
// link.
int ZtSlist::index(ZtSlistTestFun testFun, const void* d) const {
  if (tail == nullptr || testFun == nullptr) return -1;
  int i = 0;
  const ZtSlink* l = tail;
  do {
    l = l->next;
    if (testFun(l->item, d) != 0) return i;
    ++i;
  } while (l != tail);
  return -1;
}

unsigned ZtSlist::occurrencesOf(ZtSlistTestFun testFun, const void* d) const {
  ZtSlistIterator it(const_cast<ZtSlist&>(*this));
  unsigned n = 0;
  while (it.findNext(testFun, d) != nullptr) ++n;
  return n;
}

unsigned ZtSlist::occurrencesOfReference(const void* a) const {
  ZtSlistIterator it(const_cast<ZtSlist&>(*this));
  unsigned n = 0;
  while (it.findNextReference(a) != nullptr) ++n;
  return n;
}

// The link is read again after fn returns, so fn must not remove the link it is called for.
void ZtSlist::apply(ZtSlistApplyFun fn, void* d) {
  if (tail == nullptr || fn == nullptr) return;
  ZtSlink* l = tail;
  do {
    l = l->next;
    fn(l->item, d);
  } while (l != tail);
}

void ZtSlist::applyReference(ZtSlistApplyReferenceFun fn, void* d) {
  if (tail == nullptr || fn == nullptr) return;
  ZtSlink* l = tail;
  do {
    l = l->next;
    fn(l->item, d);
  } while (l != tail);
}

// Stepping on from tail would wrap to the front, so the walk gives up there. With three links, i =
// 2 ends on tail and returns it, while i = 3 finds l at tail when k is 2 and answers null.
ZtSlink* ZtSlist::findLink(int i) const {
  if (i < 0 || tail == nullptr) return nullptr;
  ZtSlink* l = tail->next;
  for (int k = 0; k < i; ++k) {
    if (l == tail) return nullptr;  // i is at least entries()
    l = l->next;
  }
  return l;
}

ZtSlink* ZtSlist::findLeft(const ZtSlink* l) const {
  if (tail == nullptr || l == nullptr) return nullptr;
  ZtSlink* left = tail;
  do {
    if (left->next == l) return left;
    left = left->next;
  } while (left != tail);
  return nullptr;
}

// A null `l` starts a fresh one-link ring and overwrites tail, so it may be passed only while the
// list is empty.
ZtSlink* ZtSlist::insertAfterLink(ZtSlink* l, void* a) {
  if (l == nullptr) {
    auto* link = new ZtSlink(a, nullptr);
    link->next = link;
    tail = link;
    return link;
  }
  auto* link = new ZtSlink(a, l->next);
  l->next = link;
  if (l == tail) tail = link;
  return link;
}

void ZtSlist::deleteRight(ZtSlink* l) {
  ZtSlink* gone = l->next;
  // A link that is its own right neighbour is the only one, so the list becomes empty.
  if (gone == l) {
    tail = nullptr;
  } else {
    l->next = gone->next;
    if (gone == tail) tail = l;
  }
  delete gone;
}

void ZtSlist::boundsErr(int i) const {
  ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_SLIST), i, static_cast<int>(entries()) - 1);
}

// ---- ZtSlistIterator -------------------------------------------------------------------------

ZtSlistIterator::ZtSlistIterator(ZtSlist& s) noexcept : list(&s), here(s.tail) {}

void ZtSlistIterator::reset() noexcept { here = list->tail; }

void ZtSlistIterator::toFirst() noexcept { here = list->tail == nullptr ? nullptr : list->tail->next; }

void* ZtSlistIterator::operator()() {
  if (here == nullptr) return nullptr;
  here = here->next;
  void* item = here->item;
  // After the last item the position becomes null rather than tail, since tail would start the
  // walk over.
  if (here == list->tail) here = nullptr;
  return item;
}

ZtSlistIterator& ZtSlistIterator::operator++() {
  if (here != nullptr) here = here->next;
  return *this;
}

ZtSlistIterator& ZtSlistIterator::operator+=(int n) {
  if (here == nullptr) return *this;
  // Computed wide: -INT_MIN does not fit an int.
  long long steps = n;
  // Short forward moves are simply stepped, which spares the full walk that entries() makes.
  if (steps < 0 || steps > 64) {
    // Around a ring of k links only n mod k counts; back -n links is forward k - (-n mod k).
    const long long k = list->entries();
    // The inner remainder can be negative, so k is added before the second one. With k = 3, n = -1
    // gives (-1 + 3) % 3 = 2 steps forward, and n = 100 gives 1.
    steps = (steps % k + k) % k;
  }
  for (long long i = 0; i < steps; ++i) here = here->next;
  return *this;
}

// A null position on a non-empty list stands for the last link, so key() still answers the last
// item after a walk has returned it.
void* ZtSlistIterator::key() const {
  if (here != nullptr) return here->item;
  return list->tail == nullptr ? nullptr : list->tail->item;
}

void* ZtSlistIterator::findNext(ZtSlistTestFun testFun, const void* d) {
  while (void* item = (*this)()) {
    if (testFun != nullptr && testFun(item, d) != 0) return item;
  }
  return nullptr;
}

void* ZtSlistIterator::findNextReference(const void* a) { return findNext(samePointer, a); }

// Takes out the link of the item just returned; a null position means that was the last one.
// Otherwise the position drops back to the left neighbour, so the next call returns the item that
// followed the removed one.
void* ZtSlistIterator::remove() {
  if (list->tail == nullptr) return nullptr;
  ZtSlink* gone = here == nullptr ? list->tail : here;
  ZtSlink* left = list->findLeft(gone);
  if (left == nullptr) return nullptr;  // the position is not a link of this list
  void* item = gone->item;
  list->deleteRight(left);
  if (list->tail == nullptr)
    here = nullptr;
  else if (here != nullptr)
    here = left;
  return item;
}

void* ZtSlistIterator::removeNext(ZtSlistTestFun testFun, const void* d) {
  if (findNext(testFun, d) == nullptr) return nullptr;
  return remove();
}

void* ZtSlistIterator::removeNextReference(const void* a) {
  if (findNextReference(a) == nullptr) return nullptr;
  return remove();
}

void* ZtSlistIterator::insertAfterPoint(void* a) {
  list->insertAfterLink(here == nullptr ? list->tail : here, a);
  resetHere();
  return a;
}

void ZtSlistIterator::resetHere() noexcept {
  if (list->tail == nullptr)
    here = nullptr;
  else if (here == nullptr)
    here = list->tail;
}
