#include "zt/frame/factory.h"

#include <atomic>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

unsigned ZtFactoryEntry::hash() const { return id; }

bool ZtFactoryEntry::isEqual(const ZtCollectable* c) const {
  // Every restored object looks its creator up: an entry of exactly this class is compared
  // without a cast through the hierarchy.
  if (c != nullptr && typeid(*c) == typeid(ZtFactoryEntry)) return static_cast<const ZtFactoryEntry*>(c)->id == id;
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
  // A client that registers nothing restores the library's classes: nothing to look up.
  if (itemCount == 0) return nullptr;
  ZtFactoryEntry probe(id, nullptr);
  // The set is open to callers; only entries count as registrations.
  ZtCollectable* found = find(&probe);
  if (found == nullptr) return nullptr;
  if (typeid(*found) == typeid(ZtFactoryEntry)) return static_cast<ZtFactoryEntry*>(found)->creator;
  auto* e = dynamic_cast<ZtFactoryEntry*>(found);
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

namespace {

// The process-wide registrations: a small table under its own mutex, made at the first
// registration, and a count read without the lock, so that a restore in a program that
// registers nothing process-wide pays one atomic load per object and allocates nothing.
struct SharedCreators {
  std::mutex mutex;
  std::vector<std::pair<unsigned short, ZtCreatorFunction>> entries;
};

std::atomic<std::size_t> sharedCount{0};

SharedCreators& sharedCreators() {
  // Made on first use and never destroyed, so a restore that runs while the static objects
  // are being destroyed at exit still finds it.
  static SharedCreators* table = new SharedCreators;
  return *table;
}

}  // namespace

void ztAddToFactoryForAllClients(ZtCreatorFunction creator, unsigned short id) {
  if (creator == nullptr) return;
  SharedCreators& t = sharedCreators();
  std::lock_guard lock(t.mutex);
  for (const auto& e : t.entries)
    if (e.first == id) return;  // the first registration stays in force
  t.entries.emplace_back(id, creator);
  sharedCount.store(t.entries.size(), std::memory_order_release);
}

void ztRemoveFromFactoryForAllClients(unsigned short id) {
  if (sharedCount.load(std::memory_order_acquire) == 0) return;
  SharedCreators& t = sharedCreators();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.entries, [id](const auto& e) { return e.first == id; });
  sharedCount.store(t.entries.size(), std::memory_order_release);
}

ZtCreatorFunction ztGetFactoryFunctionForAllClients(unsigned short id) {
  if (sharedCount.load(std::memory_order_acquire) == 0) return nullptr;
  SharedCreators& t = sharedCreators();
  std::lock_guard lock(t.mutex);
  for (const auto& e : t.entries)
    if (e.first == id) return e.second;
  return nullptr;
}

ZtCollectable* ztCreateFromFactory(unsigned short id) {
  bool builtIn = false;
  return zt::detail::createFromFactory(id, builtIn);
}

ZtCollectable* zt::detail::createFromFactory(unsigned short id, bool& builtIn) {
  builtIn = false;
  ZtFactory* f = getZtFactory();
  ZtCollectable* made = f == nullptr ? nullptr : f->create(id);
  if (made != nullptr) return made;
  if (ZtCreatorFunction shared = ztGetFactoryFunctionForAllClients(id)) {
    if (ZtCollectable* o = shared()) return o;
  }
  made = ztCreateFromDLLFactory(id);
  builtIn = made != nullptr;
  return made;
}

ZtCollectable* zt::detail::newFactory() { return new ZtFactory; }
