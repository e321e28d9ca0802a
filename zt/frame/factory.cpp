/*
 * Keeps creator functions in a hashed set whose entries match by identifier alone, so a temporary
 * entry with a null creator serves as the search key. The free functions fetch the calling
 * client's factory, then delegate to it. Creation turns to the built-in table when that gives no
 * object.
 */
#include "zt/frame/factory.h"

unsigned ZtFactoryEntry::hash() const { return id; }

bool ZtFactoryEntry::isEqual(const ZtCollectable* c) const {
  auto* e = dynamic_cast<const ZtFactoryEntry*>(c);
  return e != nullptr && e->id == id;
}

ZtFactory::ZtFactory() : ZtSet(ZtCollection::DEFAULT_CAPACITY) {}

ZtFactory::~ZtFactory() { clearAndDestroy(); }

void ZtFactory::addFunction(ZtCreatorFunction creator, unsigned short id) {
  auto* entry = new ZtFactoryEntry(id, creator);
  if (insert(entry) != entry) delete entry;  // the set kept the earlier registration
}

void ZtFactory::removeFunction(unsigned short id) {
  ZtFactoryEntry probe(id, nullptr);
  // What is deleted is the heap entry taken out of the set, not the probe; for an unregistered id
  // this deletes null, which does nothing.
  delete remove(&probe);
}

ZtCreatorFunction ZtFactory::getFunction(unsigned short id) const {
  ZtFactoryEntry probe(id, nullptr);
  // The set is open to callers; only entries count as registrations.
  auto* e = dynamic_cast<ZtFactoryEntry*>(find(&probe));
  return e == nullptr ? nullptr : e->creator;
}

ZtCollectable* ZtFactory::create(unsigned short id) const {
  ZtCreatorFunction f = getFunction(id);
  return f == nullptr ? nullptr : f();
}

ZtFactory* getZtFactory() {
  using zt::detail::ClientSlot;
  if (ZtCollectable* c = zt::detail::cachedInstance(ClientSlot::factory)) return static_cast<ZtFactory*>(c);
  // Null once the library-wide objects are destroyed, so callers test the result.
  ZtClientStateManager* m = ztFactoryManager();
  return m == nullptr ? nullptr : static_cast<ZtFactory*>(m->instanceOrNew());
}

void ztAddToFactory(ZtCreatorFunction creator, unsigned short id) {
  if (ZtFactory* f = getZtFactory()) f->addFunction(creator, id);
}

void ztRemoveFromFactory(unsigned short id) {
  if (ZtFactory* f = getZtFactory()) f->removeFunction(id);
}

ZtCollectable* ztCreateFromFactory(unsigned short id) {
  ZtFactory* f = getZtFactory();
  ZtCollectable* made = f == nullptr ? nullptr : f->create(id);
  // A registered creator that returns null also leads to the built-in table.
  return made != nullptr ? made : ztCreateFromDLLFactory(id);
}

ZtCollectable* zt::detail::newFactory() { return new ZtFactory; }
