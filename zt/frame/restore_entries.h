// Reading a collection's stored entries back, alike on a virtual stream and a ZtFile: the
// small medium helpers the collections' restoreGuts share, and the reader of a dictionary's
// entries, which owns what it reads and so checks more than a plain collection does.
//
// Invariants of restoreAssociations (a dictionary owns its associations; the restore in
// progress owns every object it made until something holds it):
//   1. An association is "new" when this restore made it and no back-reference has handed it
//      out again (or when no restore is in progress, so every object read is fresh); any
//      other is "borrowed": another part of the graph already refers to it.
//   2. Every association the dictionary holds went through `place` and is recorded as held by
//      this dictionary (holdRestored); the record names at most one dictionary for each.
//   3. A borrowed association is held by at most one dictionary: named again in its holder it
//      is skipped (held once), claimed by another it is refused (MAIN_STREAM, medium failed).
//   4. An object read and not kept (refused by `accepts`, or not placed) is never deleted
//      here: it is handed to the restore (dropRestored), whose reclaiming walk deletes it when
//      the result does not reach it.
//   5. When reading stops on a failure, the dictionary holds no borrowed association:
//      `giveBack` takes each out again and clears its holder record, so whatever the restore
//      then reclaims is deleted exactly once. New associations stay the dictionary's own.
#pragma once

#include <ios>
#include <vector>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace zt::detail {

/// Reads a collection's item count in the form being read (16 or, in a wide graph, 32 bits);
/// false when the medium failed.
inline bool readCount(Ztvistream& s, unsigned& count) {
  unsigned long n = 0;
  const bool ok = zt::restoreGraphCount(s, n);
  count = static_cast<unsigned>(n);
  return ok;
}
inline bool readCount(ZtFile& f, unsigned& count) {
  unsigned long n = 0;
  const bool ok = zt::restoreGraphCount(f, n);
  count = static_cast<unsigned>(n);
  return ok;
}

/// Whether the medium has failed. The end of a file counts: a count larger than what the
/// file holds ends there.
inline bool failed(Ztvistream& s) { return !s.good(); }
inline bool failed(ZtFile& f) { return ztRestoreFailed(f); }

/// Marks the medium as failed without reading or writing anything. ZtFile has no call that
/// only sets its error state; a value that its 2-byte width refuses is not written and leaves
/// the file reporting an error from then on, which is what is wanted.
inline void fail(Ztvistream& s) { s.setstate(std::ios::failbit); }
inline void fail(ZtFile& f) {
  static_assert(sizeof(unsigned) > 2, "0x10000 must be an unsigned that its 2-byte width refuses");
  f.Write(0x10000u);
}

/// Reads the entries of a dictionary `self` (class `selfId`), which owns its associations:
/// the collection form (a count, then each object), with the checks an owner needs. The
/// caller has emptied the dictionary.
///
/// - `accepts(obj)` answers `obj` as an association the dictionary can hold, or null; then
///   MAIN_ID (warning, `selfId`, with the object's class and `expectedId`) fails the input.
/// - `place(a)` inserts `a` and answers what its insert answers.
/// - `letGo(borrowed)` takes out again, by identity, the associations named in `borrowed`.
///
/// A borrowed association (invariant 1) is taken as it is, so the graph comes back as it was
/// saved; the numbered invariants above say who owns what on every path.
template <class Medium, class Accepts, class Place, class LetGo>
void restoreAssociations(Medium& m, const ZtCollectable* self, ZtClassID selfId, ZtClassID expectedId,
                         Accepts accepts, Place place, LetGo letGo) {
  const bool nested = restoreInProgress();
  unsigned count = 0;
  if (!readCount(m, count)) return;
  std::vector<ZtCollectableAssociation*> borrowed;
  auto giveBack = [&] {  // invariant 5
    if (borrowed.empty()) return;
    letGo(borrowed);
    for (ZtCollectableAssociation* a : borrowed) releaseRestored(a);
  };
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = ZtCollectable::recursiveRestoreFrom(m);
    if (failed(m)) {
      dropRestored(obj);
      giveBack();
      return;
    }
    if (obj == nullptr) continue;  // a null item (saved as number 0): nothing to place
    ZtCollectableAssociation* a = accepts(obj);
    if (a == nullptr) {
      ZtThrow(ZtErrObject(MAIN_ID, sevWarning, selfId), static_cast<unsigned short>(obj->isA()),
              static_cast<unsigned short>(expectedId));
      fail(m);
      dropRestored(obj);
      giveBack();
      return;
    }
    const bool own = !nested || ztRestoredAsNew(obj);  // invariant 1
    if (!own) {  // invariant 3
      const ZtCollectable* holder = restoredHolder(a);
      if (holder == self) continue;
      if (holder != nullptr) {
        ZtThrow(ZtErrObject(MAIN_STREAM, sevWarning, selfId));
        fail(m);
        giveBack();
        return;
      }
    }
    if (place(a) == a) {
      holdRestored(a, self);  // invariant 2
      if (!own) borrowed.push_back(a);
    } else {
      // Not kept. One the restore handed out before may be held by nothing yet (a
      // back-reference from inside its own contents): the restore reclaims it if the result
      // does not reach it (invariant 4).
      dropRestored(obj);
    }
  }
}

}  // namespace zt::detail
