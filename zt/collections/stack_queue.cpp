#include "zt/collections/stack_queue.h"

#include "zt/frame/restore_entries.h"

#include "zt/frame/persist.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace {

// An object that a restore handed over and that is not kept. Inside an outer restore the
// engine reclaims it when that restore ends; outside one it is a graph of its own, ours to
// delete.
void dropUnkept(ZtCollectable* obj, bool nested) {
  if (!nested) zt::detail::destroyGraph(obj);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtSlistCollectablesStack

ZtClassID ZtSlistCollectablesStack::isA() const { return ZT_ID_SLIST_COLLECTABLES_STACK; }

ZtCollectable* ZtSlistCollectablesStack::newSpecies() const { return new ZtSlistCollectablesStack; }

ZtCollectable* ZtSlistCollectablesStack::copy() const { return new ZtSlistCollectablesStack(*this); }

// The stack's own restore keeps the stored order: what was saved first (the top) is read
// first and each object goes below the ones read before it. Restoring through insert() would
// push, and so turn the stack upside down.
void ZtSlistCollectablesStack::restoreGuts(Ztvistream& s) {
  const bool nested = zt::detail::restoreInProgress();
  unsigned count = 0;
  if (!zt::detail::readCount(s, count)) return;
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = recursiveRestoreFrom(s);
    if (!s.good()) {
      dropUnkept(obj, nested);
      return;
    }
    ZtSlist::append(obj);
  }
}

void ZtSlistCollectablesStack::restoreGuts(ZtFile& f) {
  const bool nested = zt::detail::restoreInProgress();
  unsigned count = 0;
  if (!zt::detail::readCount(f, count)) return;
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = recursiveRestoreFrom(f);
    // The end of the file counts as a failure too: a count larger than what the file holds
    // ends there instead of trying to read the missing objects one by one.
    if (ztRestoreFailed(f)) {
      dropUnkept(obj, nested);
      return;
    }
    ZtSlist::append(obj);
  }
}

ZtCollectable* ZtSlistCollectablesStack::find(const ZtCollectable*) const { return nullptr; }

ZtCollectable* ZtSlistCollectablesStack::insert(ZtCollectable* a) { return prepend(a); }

ZtCollectable* ZtSlistCollectablesStack::remove(const ZtCollectable*) {
  return static_cast<ZtCollectable*>(ZtSlist::get());
}

void ZtSlistCollectablesStack::removeAndDestroy(const ZtCollectable*) {}

ZtCollectable* ZtSlistCollectablesStack::append(ZtCollectable*) { return nullptr; }

ZtCollectable* ZtSlistCollectablesStack::at(int) const { return nullptr; }

int ZtSlistCollectablesStack::index(const ZtCollectable*) const { return -1; }

ZtCollectable* ZtSlistCollectablesStack::prepend(ZtCollectable* a) {
  return static_cast<ZtCollectable*>(ZtSlist::prepend(a));
}

// ---------------------------------------------------------------------------------------------
// ZtSlistCollectablesQueue

ZtClassID ZtSlistCollectablesQueue::isA() const { return ZT_ID_SLIST_COLLECTABLES_QUEUE; }

ZtCollectable* ZtSlistCollectablesQueue::newSpecies() const { return new ZtSlistCollectablesQueue; }

ZtCollectable* ZtSlistCollectablesQueue::copy() const { return new ZtSlistCollectablesQueue(*this); }

ZtCollectable* ZtSlistCollectablesQueue::find(const ZtCollectable*) const { return nullptr; }

ZtCollectable* ZtSlistCollectablesQueue::insert(ZtCollectable* a) { return append(a); }

ZtCollectable* ZtSlistCollectablesQueue::remove(const ZtCollectable*) {
  return static_cast<ZtCollectable*>(ZtSlist::get());
}

void ZtSlistCollectablesQueue::removeAndDestroy(const ZtCollectable*) {}

ZtCollectable* ZtSlistCollectablesQueue::append(ZtCollectable* a) {
  return static_cast<ZtCollectable*>(ZtSlist::append(a));
}

ZtCollectable* ZtSlistCollectablesQueue::at(int) const { return nullptr; }

int ZtSlistCollectablesQueue::index(const ZtCollectable*) const { return -1; }

ZtCollectable* ZtSlistCollectablesQueue::prepend(ZtCollectable*) { return nullptr; }
