// Collections that own their items. Collections in general only hold pointers; the
// dictionaries own their associations, which the frame must respect in two places: a
// selection (ZtCollection::select) shares its source's items and must be given copies of its
// own, and the persistence engine, deleting a graph, first has every owner let go of its items
// so that each object is deleted exactly once. Owning classes tell the frame how, through
// this registry, so the frame needs no knowledge of them; each registers itself when its
// first object is made, so an object's class is always known here.
//
// Internal to the library; not part of the installed headers.
#pragma once

class ZtCollectable;
class ZtCollection;

namespace zt::detail {

struct ItemOwner {
  // Empties `c` without deleting any item; false (nothing done) when `c` is not of the
  // owning class or one derived from it.
  bool (*releaseItems)(ZtCollectable* c);
  // Replaces the items `c` shares with another collection by copies `c` owns; false (nothing
  // done) when `c` is not of the owning class or one derived from it.
  bool (*ownSelection)(ZtCollection* c);
};

// Adds `owner` (a static object) once; adding it again does nothing. Safe from any thread.
void addItemOwner(const ItemOwner& owner) noexcept;

// The registered owner's releaseItems for `c`; false when no owner claims `c`.
bool releaseOwnedItems(ZtCollectable* c);

// The registered owner's ownSelection for `c`; nothing when no owner claims `c`.
void ownSelectedItems(ZtCollection* c);

}  // namespace zt::detail
