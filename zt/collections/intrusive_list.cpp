#include "zt/collections/intrusive_list.h"

// Invariants of a list L (kept by every operation):
//   1. Following next from L.head reaches nil after exactly L.linkCount links.
//   2. L.tail is the last of them, or &L.head when linkCount is 0.
//   3. In a ZtIsvDlist, every link's prev is its left neighbour (the head for the first link).
// Links that leave a list get a nil next (and a nil prev in a ZtIsvDlist), so a link that is
// no longer in any list is recognisable.

ZtIsvSlist::ZtIsvSlist() noexcept : tail(&head) {}

ZtIsvSlist::ZtIsvSlist(ZtIsvSlink* a) noexcept : tail(&head) {
  if (a == nullptr) return;
  a->next = nullptr;
  head.next = a;
  tail = a;
  linkCount = 1;
}

void ZtIsvSlist::init() noexcept {
  head.next = nullptr;
  tail = &head;
  linkCount = 0;
}

ZtIsvSlink* ZtIsvSlist::at(int i) const noexcept {
  if (i < 0 || static_cast<unsigned>(i) >= linkCount) return nullptr;
  ZtIsvSlink* p = head.next;
  while (i-- > 0) p = p->next;
  return p;
}

ZtIsvSlink* ZtIsvSlist::last() const noexcept { return linkCount == 0 ? nullptr : tail; }

bool ZtIsvSlist::containsReference(const ZtIsvSlink* a) const noexcept {
  return findLeftIsv(a) != nullptr;
}

void ZtIsvSlist::insertAt(int i, ZtIsvSlink* a) noexcept {
  if (i == 0) {
    insertAfterLink(&head, a);
  } else {
    insertAfterLink(at(i - 1), a);
  }
}

void ZtIsvSlist::insertAfterLink(ZtIsvSlink* left, ZtIsvSlink* a) noexcept {
  if (left == nullptr || a == nullptr) return;
  a->next = left->next;
  left->next = a;
  if (left == tail) tail = a;
  ++linkCount;
}

ZtIsvSlink* ZtIsvSlist::findLeftIsv(const ZtIsvSlink* a) const noexcept {
  if (a == nullptr) return nullptr;
  // The walk is bounded by the count, so a link chain that was edited behind the list's back
  // cannot lead it outside.
  const ZtIsvSlink* p = &head;
  for (unsigned n = 0; n < linkCount && p->next != nullptr; ++n) {
    if (p->next == a) return const_cast<ZtIsvSlink*>(p);
    p = p->next;
  }
  return nullptr;
}

ZtIsvSlink* ZtIsvSlist::removeRight(ZtIsvSlink* left) noexcept {
  if (left == nullptr || linkCount == 0) return nullptr;
  ZtIsvSlink* r = left->next;
  if (r == nullptr) return nullptr;
  left->next = r->next;
  if (r == tail) tail = left;
  r->next = nullptr;
  --linkCount;
  return r;
}

ZtIsvSlink* ZtIsvSlist::removeAt(int i) noexcept {
  if (i < 0 || static_cast<unsigned>(i) >= linkCount) return nullptr;
  return removeRight(i == 0 ? &head : at(i - 1));
}

ZtIsvSlink* ZtIsvSlist::removeFirst() noexcept { return removeRight(&head); }

ZtIsvSlink* ZtIsvSlist::removeLast() noexcept {
  return linkCount == 0 ? nullptr : removeReference(tail);
}

ZtIsvSlink* ZtIsvSlist::removeReference(ZtIsvSlink* a) noexcept { return removeRight(findLeftIsv(a)); }

ZtIsvDlist::ZtIsvDlist(ZtIsvDlink* a) noexcept : ZtIsvSlist(a) {
  if (a != nullptr) a->prev = &head;
}

void ZtIsvDlist::insertAt(int i, ZtIsvDlink* a) noexcept {
  if (i == 0) {
    insertAfterLink(&head, a);
  } else {
    insertAfterLink(at(i - 1), a);
  }
}

void ZtIsvDlist::insertAfterLink(ZtIsvDlink* left, ZtIsvDlink* a) noexcept {
  if (left == nullptr || a == nullptr) return;
  ZtIsvSlist::insertAfterLink(left, a);
  a->prev = left;
  if (a->next != nullptr) static_cast<ZtIsvDlink*>(a->next)->prev = a;
}

ZtIsvDlink* ZtIsvDlist::removeRight(ZtIsvDlink* left) noexcept {
  if (left == nullptr) return nullptr;
  auto* r = static_cast<ZtIsvDlink*>(left->next);
  if (r == nullptr) return nullptr;
  if (r->next != nullptr) static_cast<ZtIsvDlink*>(r->next)->prev = left;
  ZtIsvSlist::removeRight(left);
  r->prev = nullptr;
  return r;
}

ZtIsvDlink* ZtIsvDlist::removeReference(ZtIsvDlink* a) noexcept {
  // A link that is linked has a prev whose next is the link itself; anything else (nil, the
  // head, a link removed earlier) is not in a list and is refused.
  if (a == nullptr || a == &head || a->prev == nullptr || a->prev->next != a) return nullptr;
  return removeRight(a->prev);
}

void ZtIsvSlistIterator::reset(ZtIsvSlist& l) noexcept {
  list = &l;
  here = &l.head;
}

ZtIsvSlink* ZtIsvSlistIterator::operator+=(int n) noexcept {
  for (; n > 0 && here != nullptr; --n) here = here->next;
  return here;
}

ZtIsvSlink* ZtIsvSlistIterator::remove() noexcept {
  if (here == nullptr) return nullptr;
  if (here == &list->head) {
    here = nullptr;
    return nullptr;
  }
  ZtIsvSlink* left = list->findLeftIsv(here);
  if (left == nullptr) return nullptr;  // the current link was taken out behind our back
  here = left;
  return list->removeRight(left);
}

ZtIsvSlink* ZtIsvDlistIterator::operator--() noexcept {
  if (list == nullptr) return nullptr;
  if (here == nullptr) {
    here = list->tail;
  } else if (here != &list->head) {
    here = static_cast<ZtIsvDlink*>(here)->prev;
  }
  return here;
}

ZtIsvSlink* ZtIsvDlistIterator::operator-=(int n) noexcept {
  for (; n > 0; --n) --*this;
  return here;
}

void ZtIsvDlistIterator::insertAfterPoint(ZtIsvDlink* a) noexcept {
  if (list == nullptr) return;
  dlist()->insertAfterLink(static_cast<ZtIsvDlink*>(here), a);
}

ZtIsvDlink* ZtIsvDlistIterator::remove() noexcept {
  if (here == nullptr) return nullptr;
  if (here == &list->head) {
    // The head has no predecessor: as in the singly linked iterator, the position becomes
    // past the end and nothing is removed.
    here = nullptr;
    return nullptr;
  }
  auto* current = static_cast<ZtIsvDlink*>(here);
  ZtIsvDlink* before = current->prev;
  if (dlist()->removeReference(current) == nullptr) return nullptr;
  here = list->isEmpty() ? nullptr : before;
  return current;
}
