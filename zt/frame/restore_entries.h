// Reading a collection's stored entries back, alike on a virtual stream and a ZtFile: the
// small medium helpers the collections' restoreGuts share, and the reader of a dictionary's
// entries, which owns what it reads and so checks more than a plain collection does.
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

/// Reads a collection's item count; false when the medium failed.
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
/// An association that the restore handed out before (a back-reference) is taken as it is,
/// so the graph comes back as it was saved; named twice in this dictionary it is held once,
/// and claimed by a second dictionary it is refused (MAIN_STREAM). When the dictionary's own
/// contents fail to read, it lets go of such borrowed associations again: whatever the
/// restore then reclaims, nothing is deleted twice. An association the dictionary does not
/// keep (no key, or a key already present) is left to the restore to reclaim.
template <class Medium, class Accepts, class Place, class LetGo>
void restoreAssociations(Medium& m, const ZtCollectable* self, ZtClassID selfId, ZtClassID expectedId,
                         Accepts accepts, Place place, LetGo letGo) {
  const bool nested = restoreInProgress();
  unsigned count = 0;
  if (!readCount(m, count)) return;
  std::vector<ZtCollectableAssociation*> borrowed;
  auto giveBack = [&] {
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
    if (obj == nullptr) continue;  // a class without creator (already reported); nothing to place
    ZtCollectableAssociation* a = accepts(obj);
    if (a == nullptr) {
      ZtThrow(ZtErrObject(MAIN_ID, sevWarning, selfId), static_cast<unsigned short>(obj->isA()),
              static_cast<unsigned short>(expectedId));
      fail(m);
      dropRestored(obj);
      giveBack();
      return;
    }
    const bool own = !nested || ztRestoredAsNew(obj);
    if (!own) {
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
      holdRestored(a, self);
      if (!own) borrowed.push_back(a);
    } else {
      // Not kept. One the restore handed out before may be held by nothing yet (a
      // back-reference from inside its own contents): the restore reclaims it if the result
      // does not reach it.
      dropRestored(obj);
    }
  }
}

}  // namespace zt::detail
