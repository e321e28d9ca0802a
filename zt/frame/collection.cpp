#include "zt/frame/collection.h"

#include "zt/frame/item_owners.h"

#include <vector>

namespace {

using Items = std::vector<ZtCollectable*>;

void appendTo(ZtCollectable* item, void* data) { static_cast<Items*>(data)->push_back(item); }

// The items of `c` in apply order. Used wherever a collection is both walked and changed, so
// that the walk never follows storage the change has freed or grown.
Items snapshot(const ZtCollection& c) {
  Items items;
  items.reserve(c.entries());
  // apply is not const in the protocol, but appendTo only reads.
  const_cast<ZtCollection&>(c).apply(appendTo, &items);
  return items;
}

struct InsertInto {
  ZtCollection* target;
};

void insertItem(ZtCollectable* item, void* data) { static_cast<InsertInto*>(data)->target->insert(item); }

void removeItem(ZtCollectable* item, void* data) { static_cast<InsertInto*>(data)->target->remove(item); }

struct Selection {
  ZtCollection* result;
  ZtCollection::TestFun test;
  const void* data;
};

void selectItem(ZtCollectable* item, void* data) {
  auto* s = static_cast<Selection*>(data);
  if (s->test(item, s->data) != 0) s->result->insert(item);
}

}  // namespace

const unsigned ZtCollection::DEFAULT_CAPACITY;
const unsigned ZtCollection::DEFAULT_RESIZE;

ZtClassID ZtCollection::isA() const { return ZT_ID_COLLECTION; }

ZtCollection::~ZtCollection() = default;

bool ZtCollection::contains(const ZtCollectable* x) const { return find(x) != nullptr; }

void ZtCollection::removeAndDestroy(const ZtCollectable* x) { delete remove(x); }

void ZtCollection::operator+=(const ZtCollection& other) {
  if (&other == this) {
    for (ZtCollectable* item : snapshot(other)) insert(item);
    return;
  }
  InsertInto into{this};
  const_cast<ZtCollection&>(other).apply(insertItem, &into);
}

void ZtCollection::operator-=(const ZtCollection& other) {
  if (&other == this) {
    for (ZtCollectable* item : snapshot(other)) remove(item);
    return;
  }
  InsertInto from{this};
  const_cast<ZtCollection&>(other).apply(removeItem, &from);
}

void ZtCollection::addContentsTo(ZtCollection* target) const {
  if (target == nullptr) return;
  if (target == this) {
    *target += *this;
    return;
  }
  InsertInto into{target};
  const_cast<ZtCollection*>(this)->apply(insertItem, &into);
}

ZtCollection* ZtCollection::select(TestFun testFun, void* data) const {
  ZtCollectable* made = newSpecies();
  auto* result = dynamic_cast<ZtCollection*>(made);
  if (result == nullptr) {
    delete made;
    return nullptr;
  }
  if (testFun == nullptr) return result;
  Selection s{result, testFun, data};
  const_cast<ZtCollection*>(this)->apply(selectItem, &s);
  // A collection that owns its items (a dictionary its associations) must not share this
  // one's, or both would delete them.
  zt::detail::ownSelectedItems(result);
  return result;
}

ZtCollectable*& zt::detail::spareCollectableSlot() noexcept {
  thread_local ZtCollectable* slot = nullptr;
  slot = nullptr;
  return slot;
}

void ztDestroy(ZtCollectable* item, void* seen) {
  if (item == nullptr) return;  // nothing to delete, and nothing worth remembering
  if (seen != nullptr) {
    auto* done = static_cast<ZtCollection*>(seen);
    if (done->contains(item)) return;
    done->insert(item);
  }
  delete item;
}

void ztDestroyKeyAndValue(ZtCollectable* key, ZtCollectable* value, void* seen) {
  ztDestroy(key, seen);
  ztDestroy(value, seen);
}
