#include "zt/frame/client.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "zt/collections/ordered.h"

// Invariants (all under the library mutex):
//   1. A record is in at most one slot of the process table, and a record in the table has
//      inTable_ set. Records are entered by addProcess only.
//   2. A manager's pair (t, i) exists only while t is live: the end of t notifies the manager
//      (it is one of t's dependents from the moment the pair is entered), which removes it.
//   3. A thread's cache slot s is either null or the instance that the manager with slot s
//      would find for that thread by a locked lookup. Every change that could alter that
//      answer (a pair removed, the thread's record leaving the table, the manager destroyed)
//      clears the slot. A cache is filled only once it is registered in the table, so that
//      other threads can reach it to clear it.

namespace {

constexpr unsigned slotGrowth = 10;  // slots and pairs: the first table and each growth step
constexpr int firstUserSlot = 4;

std::recursive_mutex& libraryMutex() {
  // Never destroyed: thread-exit hooks and static destructors may still take it.
  static auto* m = new std::recursive_mutex;
  return *m;
}
using Lock = std::lock_guard<std::recursive_mutex>;

using zt::detail::ThreadCache;
constexpr int cacheSlots = ThreadCache::slots;  // the library's four managers and four more

}  // namespace

// The calling thread's cache (declared in the header, where the string's inline paths read
// it). Constant-initialised, so its first use needs no guard.
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadCache zt::detail::threadCache{};

namespace {

enum : int { notStarted = 0, live = 1, stopped = 2 };

struct ProcessTable {
  std::atomic<int> state;
  unsigned count;
  ZtProcess** slots;
  std::unordered_map<ZtTaskHandle, ThreadCache*>* caches;  // every armed thread's cache
};
constinit ProcessTable table{};

std::atomic<int> nextUserSlot{firstUserSlot};

void ensureStarted() {
  if (table.state.load(std::memory_order_acquire) == notStarted) zt::detail::ensureLibraryObjects();
}

// The cache of the thread whose identity is `task`, or null when it has none.
ThreadCache* cacheOf(ZtTaskHandle task) {
  if (task == zt::platform::currentTask()) return &zt::detail::threadCache;
  if (table.caches == nullptr) return nullptr;
  auto it = table.caches->find(task);
  return it == table.caches->end() ? nullptr : it->second;
}

void clearSlots(ThreadCache* c, int s) {
  if (c == nullptr) return;
  if (s < 0) {
    for (auto& e : c->slot) e.store(nullptr, std::memory_order_release);
  } else if (s < cacheSlots) {
    c->slot[s].store(nullptr, std::memory_order_release);
  }
}

void threadEnded();

struct ExitHook {
  bool armed = false;
  ~ExitHook() {
    if (armed) threadEnded();
  }
};

// Registers the calling thread's cache and puts its exit hook in place, once per thread.
void armExitHook() {
  if (zt::detail::threadCache.armed || zt::detail::threadCache.ended) return;
  Lock lock(libraryMutex());
  if (table.state.load(std::memory_order_relaxed) != live || table.caches == nullptr) return;
  thread_local ExitHook hook;
  hook.armed = true;
  (*table.caches)[zt::platform::currentTask()] = &zt::detail::threadCache;
  zt::detail::threadCache.armed = true;
}

// Puts `instance` in the calling thread's cache slot `s` (under the lock).
void remember(int s, ZtCollectable* instance) {
  if (s < 0 || s >= cacheSlots) return;
  armExitHook();
  if (zt::detail::threadCache.armed) zt::detail::threadCache.slot[s].store(instance, std::memory_order_release);
}

std::uint16_t modelState(ZtModel* m) {
  if (auto* p = dynamic_cast<ZtProcess*>(m)) return p->state;
  if (auto* t = dynamic_cast<ZtThread*>(m)) return t->state;
  return 0;
}

template <class T>
T* growTable(T* old, unsigned count) {
  auto* grown = static_cast<T*>(std::calloc(count + slotGrowth, sizeof(T)));
  if (grown == nullptr) return nullptr;
  if (count != 0) std::memcpy(static_cast<void*>(grown), old, count * sizeof(T));
  std::free(old);
  return grown;
}

}  // namespace

namespace zt::detail {

// The process table's operations; each expects the library mutex to be held.
struct ClientTable {
  static int findSlot(ZtTaskHandle task) {
    if (table.state.load(std::memory_order_relaxed) != live) return -1;
    ZtProcess probe(ZtProcess::ProbeTag{}, task);
    for (unsigned i = 0; i < table.count; ++i) {
      if (table.slots[i] != nullptr && table.slots[i]->isEqual(&probe)) return static_cast<int>(i);
    }
    return -1;
  }

  static ZtProcess* current() {
    int i = findSlot(zt::platform::currentTask());
    return i < 0 ? nullptr : table.slots[i];
  }

  static ZtThread* currentThread() {
    ZtProcess* p = current();
    return p == nullptr ? nullptr : p->thread;
  }

  static ZtProcess* take(unsigned i) {
    ZtProcess* p = table.slots[i];
    table.slots[i] = nullptr;
    p->inTable_ = false;
    clearSlots(cacheOf(p->task), -1);
    return p;
  }

  static bool add(ZtProcess* p) {
    if (p == nullptr || table.state.load(std::memory_order_relaxed) != live) return false;
    int free = -1;
    for (unsigned i = 0; i < table.count; ++i) {
      if (table.slots[i] == nullptr) {
        if (free < 0) free = static_cast<int>(i);
      } else if (table.slots[i]->isEqual(p)) {
        return false;
      }
    }
    if (free < 0) {
      ZtProcess** grown = growTable(table.slots, table.count);
      if (grown == nullptr) return false;
      table.slots = grown;
      free = static_cast<int>(table.count);
      table.count += slotGrowth;
    }
    table.slots[free] = p;
    p->inTable_ = true;
    return true;
  }

  static bool remove(ZtProcess* p) {
    if (p == nullptr || table.state.load(std::memory_order_relaxed) != live) return false;
    for (unsigned i = 0; i < table.count; ++i) {
      if (table.slots[i] != nullptr && table.slots[i]->isEqual(p)) {
        take(i);
        return true;
      }
    }
    return false;
  }

  // A record being destroyed leaves the table if it is still in it.
  static void forget(ZtProcess* p) {
    for (unsigned i = 0; i < table.count; ++i) {
      if (table.slots[i] == p) {
        take(i);
        return;
      }
    }
    p->inTable_ = false;
  }

  // The calling thread's record, taken out of the table; null when it has none.
  static ZtProcess* takeCurrent() {
    int i = findSlot(zt::platform::currentTask());
    return i < 0 ? nullptr : take(static_cast<unsigned>(i));
  }
};

void startProcessTable() {
  Lock lock(libraryMutex());
  if (table.state.load(std::memory_order_relaxed) != notStarted) return;
  table.slots = static_cast<ZtProcess**>(std::calloc(slotGrowth, sizeof(ZtProcess*)));
  table.count = table.slots == nullptr ? 0 : slotGrowth;
  table.caches = new std::unordered_map<ZtTaskHandle, ThreadCache*>;
  table.state.store(live, std::memory_order_release);
}

void stopProcessTable() {
  Lock lock(libraryMutex());
  // The records and their instances are left to the threads still running; their exit
  // hooks find the table stopped and leave everything alone.
  table.state.store(stopped, std::memory_order_release);
  std::free(table.slots);
  table.slots = nullptr;
  table.count = 0;
  delete table.caches;
  table.caches = nullptr;
}

ZtCollectable* newReadTable() { return new ZtOrdered(ZtCollection::DEFAULT_CAPACITY); }

}  // namespace zt::detail

namespace {

using zt::detail::ClientTable;

// The end of a thread: its record, if it is in the table, is taken out and destroyed, which
// drops every instance of the thread. An instance's destructor may make a new record (by
// touching per-client state); a few more rounds take care of that.
void threadEnded() {
  for (int round = 0; round < 4; ++round) {
    ZtProcess* p;
    {
      Lock lock(libraryMutex());
      p = ClientTable::takeCurrent();
    }
    if (p == nullptr) break;
    delete p;
  }
  Lock lock(libraryMutex());
  if (table.caches != nullptr) table.caches->erase(zt::platform::currentTask());
  clearSlots(&zt::detail::threadCache, -1);
  zt::detail::threadCache.armed = false;
  zt::detail::threadCache.ended = true;
}

}  // namespace

// ---- ZtProcess

ZtProcess::ZtProcess() : task(zt::platform::currentTask()), thread(nullptr), ownsThread_(true) {
  ensureStarted();
  thread = new ZtThread(this, 0);
  addDependent(thread);
  armExitHook();
}

ZtProcess::ZtProcess(const ZtProcess& p)
    : ZtModel(), state(p.state), task(p.task), thread(p.thread), ownsThread_(false) {}

ZtProcess::ZtProcess(ProbeTag, ZtTaskHandle t) noexcept
    : ZtModel(0u), task(t), thread(nullptr), ownsThread_(false) {}

ZtProcess::~ZtProcess() {
  if (inTable_) {
    Lock lock(libraryMutex());
    ClientTable::forget(this);
  }
  state = 2;
  changed();
  if (ownsThread_) delete thread;
  thread = nullptr;
}

ZtClassID ZtProcess::isA() const { return ZT_ID_PROCESS; }

ZtCollectable* ZtProcess::newSpecies() const { return new ZtProcess(); }

ZtCollectable* ZtProcess::copy() const { return new ZtProcess(*this); }

unsigned ZtProcess::hash() const { return task; }

bool ZtProcess::isEqual(const ZtCollectable* c) const {
  auto* p = dynamic_cast<const ZtProcess*>(c);
  return p != nullptr && c->isA() == isA() && p->task == task;
}

void ZtProcess::updateFrom(ZtModel*) {}

// ---- ZtThread

ZtThread::ZtThread(ZtProcess* p, unsigned n) : process(p), number(n) {}

ZtThread::ZtThread(const ZtThread& t) : ZtModel(t), state(t.state), process(t.process), number(t.number) {}

ZtThread::~ZtThread() {
  state = 2;
  changed();
}

ZtClassID ZtThread::isA() const { return ZT_ID_THREAD; }

ZtCollectable* ZtThread::newSpecies() const { return new ZtThread(nullptr, 0); }

ZtCollectable* ZtThread::copy() const { return new ZtThread(*this); }

unsigned ZtThread::hash() const { return (process == nullptr ? 0u : process->hash()) ^ number; }

bool ZtThread::isEqual(const ZtCollectable* c) const {
  auto* t = dynamic_cast<const ZtThread*>(c);
  if (t == nullptr || c->isA() != ZT_ID_THREAD || t->number != number) return false;
  // A thread made without a process (newSpecies) equals only another such thread.
  if (process == nullptr || t->process == nullptr) return process == t->process;
  return process->isEqual(t->process);
}

void ZtThread::updateFrom(ZtModel* changedModel) {
  if (modelState(changedModel) != 2) return;
  state = 2;
  changed();
}

// ---- ZtProcessManager

ZtProcess* ZtProcessManager::currentProcess() {
  ensureStarted();
  Lock lock(libraryMutex());
  return ClientTable::current();
}

ZtThread* ZtProcessManager::currentThread() {
  ensureStarted();
  Lock lock(libraryMutex());
  return ClientTable::currentThread();
}

bool ZtProcessManager::addProcess(ZtProcess* p) {
  ensureStarted();
  Lock lock(libraryMutex());
  return ClientTable::add(p);
}

bool ZtProcessManager::removeProcess(ZtProcess* p) {
  ensureStarted();
  Lock lock(libraryMutex());
  return ClientTable::remove(p);
}

unsigned ZtProcessManager::slotCount() {
  ensureStarted();
  Lock lock(libraryMutex());
  return table.count;
}

// ---- ZtClientStateManager

ZtClientStateManager::ZtClientStateManager() : cacheSlot_(-1), destroysLeftovers_(true) {
  int s = nextUserSlot.load(std::memory_order_relaxed);
  while (s < cacheSlots && !nextUserSlot.compare_exchange_weak(s, s + 1, std::memory_order_relaxed)) {
  }
  if (s < cacheSlots) cacheSlot_ = s;
  pairs_ = static_cast<Pair*>(std::calloc(slotGrowth, sizeof(Pair)));
  if (pairs_ != nullptr) pairCount_ = slotGrowth;
}

ZtClientStateManager::ZtClientStateManager(zt::detail::ClientSlot slot)
    : cacheSlot_(static_cast<int>(slot)), destroysLeftovers_(false) {
  pairs_ = static_cast<Pair*>(std::calloc(slotGrowth, sizeof(Pair)));
  if (pairs_ != nullptr) pairCount_ = slotGrowth;
}

ZtClientStateManager::~ZtClientStateManager() {
  std::vector<ZtCollectable*> leftovers;
  {
    Lock lock(libraryMutex());
    for (unsigned i = 0; i < pairCount_; ++i) {
      if (pairs_[i].key != nullptr) pairs_[i].key->removeDependent(this);
      if (destroysLeftovers_ && pairs_[i].instance != nullptr) leftovers.push_back(pairs_[i].instance);
    }
    if (cacheSlot_ >= 0) {
      clearSlots(&zt::detail::threadCache, cacheSlot_);
      if (table.caches != nullptr) {
        for (auto& [task, c] : *table.caches) clearSlots(c, cacheSlot_);
      }
    }
    std::free(pairs_);
    pairs_ = nullptr;
    pairCount_ = 0;
  }
  // Outside the lock: an instance's destructor may itself use per-client state.
  for (ZtCollectable* instance : leftovers) delete instance;
}

ZtClientStateManager::Pair* ZtClientStateManager::findPair(const ZtThread* t) const {
  for (unsigned i = 0; i < pairCount_; ++i) {
    if (pairs_[i].key != nullptr && pairs_[i].key->isEqual(t)) return &pairs_[i];
  }
  return nullptr;
}

bool ZtClientStateManager::enter(ZtThread* t, ZtCollectable* instance) {
  if (findPair(t) != nullptr) return false;
  for (unsigned i = 0; i < pairCount_; ++i) {
    if (pairs_[i].key == nullptr && pairs_[i].instance == nullptr) {
      pairs_[i] = Pair{t, instance};
      return true;
    }
  }
  Pair* grown = growTable(pairs_, pairCount_);
  if (grown == nullptr) return false;
  pairs_ = grown;
  pairs_[pairCount_] = Pair{t, instance};
  pairCount_ += slotGrowth;
  return true;
}

ZtCollectable* ZtClientStateManager::instance() {
  if (cacheSlot_ >= 0) {
    if (ZtCollectable* c = zt::detail::threadCache.slot[cacheSlot_].load(std::memory_order_acquire)) return c;
  }
  if (table.state.load(std::memory_order_acquire) != live) return nullptr;
  Lock lock(libraryMutex());
  ZtThread* t = ClientTable::currentThread();
  if (t == nullptr) return nullptr;
  Pair* p = findPair(t);
  if (p == nullptr) return nullptr;
  remember(cacheSlot_, p->instance);
  return p->instance;
}

ZtCollectable* ZtClientStateManager::makeInstance() {
  ensureStarted();
  {
    Lock lock(libraryMutex());
    if (ClientTable::currentThread() == nullptr) {
      auto* p = new ZtProcess();
      if (!ClientTable::add(p)) delete p;
    }
  }
  // newInstance() runs without the lock: it may itself ask for other per-client state.
  ZtCollectable* made = newInstance();
  if (made == nullptr) return nullptr;
  Lock lock(libraryMutex());
  ZtThread* t = ClientTable::currentThread();
  if (t != nullptr && enter(t, made)) {
    t->addDependent(this);
    remember(cacheSlot_, made);
  }
  return made;
}

ZtCollectable* ZtClientStateManager::instanceOrNew() {
  ZtCollectable* c = instance();
  return c != nullptr ? c : makeInstance();
}

void ZtClientStateManager::dropInstance() {
  ZtCollectable* victim = nullptr;
  {
    Lock lock(libraryMutex());
    ZtThread* t = ClientTable::currentThread();
    if (t == nullptr) return;
    ZtThread* key = t;
    if (Pair* p = findPair(t)) {
      key = p->key;
      victim = p->instance;
      *p = Pair{};
    }
    clearSlots(&zt::detail::threadCache, cacheSlot_);
    key->removeDependent(this);
  }
  delete victim;
}

void ZtClientStateManager::updateFrom(ZtModel* changedModel) {
  if (modelState(changedModel) != 2) return;
  ZtThread* t = dynamic_cast<ZtThread*>(changedModel);
  if (t == nullptr) {
    if (auto* p = dynamic_cast<ZtProcess*>(changedModel)) t = p->thread;
  }
  if (t != nullptr) dropFor(t);
}

void ZtClientStateManager::dropFor(ZtThread* t) {
  ZtCollectable* victim = nullptr;
  {
    Lock lock(libraryMutex());
    // The thread that ends drops its own pair only: a copy of a thread record, or an
    // earlier record of the same client, is equal to it but is not it.
    for (unsigned i = 0; i < pairCount_; ++i) {
      Pair& p = pairs_[i];
      if (p.key == t) {
        victim = p.instance;
        p = Pair{};
        break;
      }
    }
    if (t->process != nullptr) clearSlots(cacheOf(t->process->task), cacheSlot_);
    t->removeDependent(this);
  }
  delete victim;
}

unsigned ZtClientStateManager::pairCount() const {
  Lock lock(libraryMutex());
  return pairCount_;
}

unsigned ZtClientStateManager::entries() const {
  Lock lock(libraryMutex());
  unsigned n = 0;
  for (unsigned i = 0; i < pairCount_; ++i) n += pairs_[i].key != nullptr ? 1u : 0u;
  return n;
}

ZtCollectable* ZtClientInstanceManager::newInstance() { return creator_ == nullptr ? nullptr : creator_(); }
