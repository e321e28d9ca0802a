#include "zt/collections/stack_queue.h"

#include "zt/frame/persist.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

// ---------------------------------------------------------------------------------------------
// ZtSlistCollectablesStack

ZtClassID ZtSlistCollectablesStack::isA() const { return ZT_ID_SLIST_COLLECTABLES_STACK; }

ZtCollectable* ZtSlistCollectablesStack::newSpecies() const { return new ZtSlistCollectablesStack; }

ZtCollectable* ZtSlistCollectablesStack::copy() const {
  auto* c = new ZtSlistCollectablesStack;
  static_cast<ZtSlistCollectables&>(*c) = *this;
  return c;
}

void ZtSlistCollectablesStack::restoreGuts(Ztvistream& s) {
  unsigned count = 0;
  s >> count;
  if (!s.good()) return;
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = recursiveRestoreFrom(s);
    if (!s.good()) {
      zt::detail::dropRestored(obj);
      return;
    }
    ZtSlistCollectables::append(obj);
  }
}

void ZtSlistCollectablesStack::restoreGuts(ZtFile& f) {
  unsigned count = 0;
  if (!f.Read(count)) return;
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = recursiveRestoreFrom(f);
    if (ztRestoreFailed(f)) {
      zt::detail::dropRestored(obj);
      return;
    }
    ZtSlistCollectables::append(obj);
  }
}

ZtCollectable* ZtSlistCollectablesStack::find(const ZtCollectable*) const { return nullptr; }

ZtCollectable* ZtSlistCollectablesStack::insert(ZtCollectable* a) { return prepend(a); }

ZtCollectable* ZtSlistCollectablesStack::remove(const ZtCollectable*) { return static_cast<ZtCollectable*>(get()); }

void ZtSlistCollectablesStack::removeAndDestroy(const ZtCollectable*) {}

ZtCollectable* ZtSlistCollectablesStack::append(ZtCollectable*) { return nullptr; }

ZtCollectable* ZtSlistCollectablesStack::at(int) const { return nullptr; }

int ZtSlistCollectablesStack::index(const ZtCollectable*) const { return -1; }

ZtCollectable* ZtSlistCollectablesStack::prepend(ZtCollectable* a) { return ZtSlistCollectables::prepend(a); }

// ---------------------------------------------------------------------------------------------
// ZtSlistCollectablesQueue

ZtClassID ZtSlistCollectablesQueue::isA() const { return ZT_ID_SLIST_COLLECTABLES_QUEUE; }

ZtCollectable* ZtSlistCollectablesQueue::newSpecies() const { return new ZtSlistCollectablesQueue; }

ZtCollectable* ZtSlistCollectablesQueue::copy() const {
  auto* c = new ZtSlistCollectablesQueue;
  static_cast<ZtSlistCollectables&>(*c) = *this;
  return c;
}

ZtCollectable* ZtSlistCollectablesQueue::find(const ZtCollectable*) const { return nullptr; }

ZtCollectable* ZtSlistCollectablesQueue::insert(ZtCollectable* a) { return append(a); }

ZtCollectable* ZtSlistCollectablesQueue::remove(const ZtCollectable*) { return static_cast<ZtCollectable*>(get()); }

void ZtSlistCollectablesQueue::removeAndDestroy(const ZtCollectable*) {}

ZtCollectable* ZtSlistCollectablesQueue::append(ZtCollectable* a) { return ZtSlistCollectables::append(a); }

ZtCollectable* ZtSlistCollectablesQueue::at(int) const { return nullptr; }

int ZtSlistCollectablesQueue::index(const ZtCollectable*) const { return -1; }

ZtCollectable* ZtSlistCollectablesQueue::prepend(ZtCollectable*) { return nullptr; }
