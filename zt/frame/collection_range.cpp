// The snapshot behind range-for over a collection: one apply() walk into a shared array.
#include "zt/frame/collection_range.h"

#include "zt/frame/collection.h"

zt::ItemIterator::Snapshot zt::detail::snapshotItems(const ZtCollection& c) {
  if (c.isEmpty()) return nullptr;
  auto items = std::make_shared<std::vector<ZtCollectable*>>();
  items->reserve(c.entries());
  // apply() is not const because the function it calls may change the items; collecting
  // their addresses changes nothing.
  const_cast<ZtCollection&>(c).apply(
      [](ZtCollectable* item, void* data) { static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item); },
      items.get());
  return items;
}
