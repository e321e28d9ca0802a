// The stored form of a collection's contents, shared by every collection that does not store
// itself another way: the number of items (unsigned, 2 bytes on a file; 4 in a wide graph), then each item in
// apply order as an object of the graph. Restoring goes through the collection's own
// insert(), so the restored collection orders the items its own way.
#include "zt/frame/collection.h"
#include "zt/frame/persist.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace {

struct StreamSave {
  Ztvostream* s;
};

struct FileSave {
  ZtFile* f;
};

template <class Medium>
void restoreItems(ZtCollection& c, Medium& m, unsigned long count, bool (*failed)(Medium&)) {
  for (unsigned long i = 0; i < count; ++i) {
    ZtCollectable* obj = ZtCollectable::recursiveRestoreFrom(m);
    if (failed(m)) {
      zt::detail::dropRestored(obj);
      return;
    }
    if (c.insert(obj) != obj) zt::detail::dropRestored(obj);
  }
}

bool streamFailed(Ztvistream& s) { return !s.good(); }
bool fileFailed(ZtFile& f) { return ztRestoreFailed(f); }

}  // namespace

unsigned ZtCollection::binaryStoreSize() const {
  unsigned size = zt::graphCountStoreSize(entries());
  const_cast<ZtCollection*>(this)->apply(
      [](ZtCollectable* item, void* data) { *static_cast<unsigned*>(data) += ztRecursiveStoreSize(item); }, &size);
  return size;
}

void ZtCollection::saveGuts(Ztvostream& s) const {
  zt::saveGraphCount(s, entries());
  if (!s.good()) return;
  StreamSave save{&s};
  const_cast<ZtCollection*>(this)->apply(
      [](ZtCollectable* item, void* data) {
        Ztvostream& out = *static_cast<StreamSave*>(data)->s;
        if (out.good()) ztRecursiveSaveOn(item, out);
      },
      &save);
}

void ZtCollection::saveGuts(ZtFile& f) const {
  zt::saveGraphCount(f, entries());
  FileSave save{&f};
  const_cast<ZtCollection*>(this)->apply(
      [](ZtCollectable* item, void* data) {
        ZtFile& out = *static_cast<FileSave*>(data)->f;
        if (!out.Error()) ztRecursiveSaveOn(item, out);
      },
      &save);
}

void ZtCollection::restoreGuts(Ztvistream& s) {
  clear();
  unsigned long count = 0;
  if (!zt::restoreGraphCount(s, count)) return;
  restoreItems<Ztvistream>(*this, s, count, streamFailed);
}

void ZtCollection::restoreGuts(ZtFile& f) {
  clear();
  unsigned long count = 0;
  if (!zt::restoreGraphCount(f, count)) return;
  restoreItems<ZtFile>(*this, f, count, fileFailed);
}
