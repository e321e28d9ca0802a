// Snapshots of dictionaries for range-for and the typed views, and the typed views' report.
#include "zt/collections/views.h"

#include "zt/frame/error.h"

namespace {

template <class Dict>
zt::ItemIterator::Snapshot keysOf(const Dict& d) {
  if (d.isEmpty()) return nullptr;
  auto keys = std::make_shared<std::vector<ZtCollectable*>>();
  keys->reserve(d.entries());
  // applyToKeyAndValue() is not const because its function may change keys and values;
  // collecting their addresses changes nothing.
  const_cast<Dict&>(d).applyToKeyAndValue(
      [](ZtCollectable* key, ZtCollectable*, void* data) {
        // A lambda without captures converts to a plain function pointer, so the vector arrives
        // through data; the cast must name exactly the type keys.get() points to.
        static_cast<std::vector<ZtCollectable*>*>(data)->push_back(key);
      },
      keys.get());
  return keys;
}

template <class Dict>
zt::detail::EntrySnapshot entriesOf(const Dict& d) {
  // Nothing is allocated for an empty dictionary: the EntriesView iterator counts a null snapshot
  // as its end, so begin() equals end() at once.
  if (d.isEmpty()) return nullptr;
  auto entries = std::make_shared<std::vector<zt::Entry<>>>();
  entries->reserve(d.entries());
  const_cast<Dict&>(d).applyToKeyAndValue(
      [](ZtCollectable* key, ZtCollectable* value, void* data) {
        // Copies just the two pointers: later insertions leave the snapshot unchanged, but an
        // object deleted during the walk leaves its pointer dangling here.
        static_cast<std::vector<zt::Entry<>>*>(data)->push_back({key, value});
      },
      entries.get());
  return entries;
}

}  // namespace

zt::ItemIterator::Snapshot zt::detail::snapshotKeys(const ZtHashDictionary& d) { return keysOf(d); }
zt::ItemIterator::Snapshot zt::detail::snapshotKeys(const ZtBTreeDictionary& d) { return keysOf(d); }
zt::detail::EntrySnapshot zt::detail::snapshotEntries(const ZtHashDictionary& d) { return entriesOf(d); }
zt::detail::EntrySnapshot zt::detail::snapshotEntries(const ZtBTreeDictionary& d) { return entriesOf(d); }

// The arguments fill the message's two %hu in order, found class first. Under noexcept, an
// exception leaving ZtThrow would end in std::terminate.
void zt::detail::reportForeignItem(ZtClassID got, ZtClassID expected, ZtClassID where) noexcept {
  ZtThrow(ZtErrObject(MAIN_ID, sevWarning, where), static_cast<unsigned short>(got),
          static_cast<unsigned short>(expected));
}
