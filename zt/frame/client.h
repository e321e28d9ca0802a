// Per-client state. One loaded copy of the library serves every client in the process, and a
// client is a thread: its settings record, its class factory and the tables of a running save
// or restore belong to it and are found through its identity (zt::platform::currentTask()).
//
// The mechanism has three layers:
//   - ZtProcess and ZtThread: the client's record and its thread record (thread number 0),
//     both models, so that the end of a record reaches those that depend on it;
//   - ZtProcessManager: the library-wide table of client records;
//   - instance managers (ZtClientStateManager): one per kind of per-client state, each mapping
//     thread records to that thread's instance, creating it on first use and dropping it when
//     the thread record ends or when asked.
//
//     ZtClientSettings& mine = ZtClientSettings::current();   // made with the defaults, once
//     ZtCollectable* table = ztReadTableManager()->instance(); // null unless a restore runs
//
// Lifetime. A client has no record until its first access to per-client state. From then on
// it has one ZtProcess in the process table. When the thread ends, the record that is in the
// table for it is taken out and destroyed by the library, which drops every instance of the
// thread (the main thread's record goes the same way at exit). A client may end its state
// earlier itself: ZtProcessManager::removeProcess(p), then delete p. A record that the client
// has taken out of the table is the client's to destroy; the library does not touch it.
//
// Threads. The process table and the managers' tables are guarded by one library mutex, so
// clients may use their own state at the same time. A client's records and instances are its
// own: they are used, removed and destroyed by their own thread (destroying another live
// thread's record while that thread uses the library is not supported). Once a thread's
// instance exists, instance() and instanceOrNew() find it through a per-thread cache (one
// thread-local read, no lock); the cache entry is cleared whenever the instance is dropped or
// the record leaves the table.
//
// Copies of a ZtProcess share its ZtThread. Only the record that made the thread owns it and
// destroys it; a copy must not be used after the original is destroyed.
//
// Plugging in a manager. A manager is a ZtClientStateManager whose newInstance() returns a new
// instance of its kind, owned by the manager from then on. ZtClientInstanceManager is such a
// manager built from a creator function. The library's own managers are members of one object
// in zt/frame/library.cpp, built in their start-up order (factory, settings, process table,
// read table, store table) and destroyed in the reverse order; each is built with its creator
// and its reserved cache slot (zt::detail::ClientSlot), and handed out by an accessor defined
// there: ztFactoryManager(), ztSettingsManager(), ztReadTableManager() and
// ztStoreTableManager() below.
#pragma once

#include <atomic>
#include <cstdint>

#include "zt/frame/collectable.h"
#include "zt/platform/client_id.h"
#include "zt/util/model.h"
#include "zt/zt_export.h"

/// A function without arguments that returns a new object, owned by the caller.
using ZtCreatorFunction = ZtCollectable* (*)();

class ZtThread;

namespace zt::detail {
/// The per-thread cache slots reserved for the library's own managers.
enum class ClientSlot : int { factory = 0, settings = 1, readTable = 2, storeTable = 3 };
struct ClientTable;
}  // namespace zt::detail

/// The record of one client. state is 0 while the record is live and 2 once it is being
/// destroyed; task is the client's identity; thread is its thread record (number 0).
class ZT_API ZtProcess : public ZtModel {
 public:
  /// A record for the calling client, with a new thread record as its first dependent.
  ZtProcess();
  /// A record with the same state, task and thread as `p` and no dependents. It shares `p`'s
  /// thread without owning it.
  ZtProcess(const ZtProcess& p);
  ZtProcess& operator=(const ZtProcess&) = delete;
  /// Sets state 2 and notifies the dependents (the thread, which ends with it); then destroys
  /// the thread when this record made it. A record still in the process table is taken out
  /// of it first.
  ~ZtProcess() override;

  ZtClassID isA() const override;               // 0x8053
  /// A new record for the calling client (not entered in the process table); caller owns it.
  ZtCollectable* newSpecies() const override;
  /// new ZtProcess(*this); caller owns it.
  ZtCollectable* copy() const override;
  unsigned hash() const override;               // the task
  /// Same class identifier and same task.
  bool isEqual(const ZtCollectable* c) const override;
  void updateFrom(ZtModel* changedModel) override;  // nothing

  ZtThread* currentThread() const noexcept { return thread; }
  /// True for the record that made its thread (and destroys it), false for copies.
  bool ownsThread() const noexcept { return ownsThread_; }

  std::uint16_t state = 0;
  ZtTaskHandle task;
  ZtThread* thread;

 private:
  friend struct zt::detail::ClientTable;
  struct ProbeTag {};
  // A record used only to compare against the table's records: no thread, no dependents.
  ZtProcess(ProbeTag, ZtTaskHandle t) noexcept;

  bool ownsThread_;
  bool inTable_ = false;  // entered in the process table by addProcess
};

/// A thread of a client. state is 0 while live, 2 once ending; process is the record it
/// belongs to (not owned); number is its number within the process (the library uses 0).
class ZT_API ZtThread : public ZtModel {
 public:
  ZtThread(ZtProcess* p, unsigned n);
  /// Same state, process and number, and a copy of the dependents list.
  ZtThread(const ZtThread& t);
  ZtThread& operator=(const ZtThread&) = delete;
  /// Sets state 2 and notifies the dependents.
  ~ZtThread() override;

  ZtClassID isA() const override;               // 0x8059
  ZtCollectable* newSpecies() const override;   // new ZtThread(nullptr, 0)
  ZtCollectable* copy() const override;         // new ZtThread(*this)
  unsigned hash() const override;               // process->hash() ^ number
  /// A thread with equal process and the same number.
  bool isEqual(const ZtCollectable* c) const override;
  /// When `changedModel` (its process) is ending, the thread ends too: state 2, changed().
  void updateFrom(ZtModel* changedModel) override;

  std::uint16_t state = 0;
  ZtProcess* process;
  unsigned number;
};

/// The library-wide table of client records: a table of slots (10 at first, growing by 10,
/// never shrinking), scanned in slot order. Records in the table when their thread ends are
/// destroyed by the library.
class ZT_API ZtProcessManager {
 public:
  ZtProcessManager() = delete;

  /// The registered record of the calling client, or null.
  static ZtProcess* currentProcess();
  /// currentProcess()'s thread, or null when the client has no record.
  static ZtThread* currentThread();
  /// Enters `p` in the first free slot, growing the table when none is free. False, and
  /// nothing changed, when a record isEqual to `p` is registered, when `p` is null or when
  /// the table cannot grow.
  static bool addProcess(ZtProcess* p);
  /// Clears the first slot holding a record isEqual to `p`; false when there is none. The
  /// record is not destroyed: it is the caller's from then on.
  static bool removeProcess(ZtProcess* p);
  /// The number of slots in the table, free ones included.
  static unsigned slotCount();
};

/// An instance manager: maps thread records to their instance of one kind of per-client
/// state. It owns its instances and is a dependent of every thread it holds one for, so that
/// the end of the thread drops the instance. Pairs: 10 at first, growing by 10.
class ZT_API ZtClientStateManager : public ZtModel {
 public:
  ZtClientStateManager();
  /// Takes the manager off its threads' dependents, destroys the instances it still holds
  /// (it owns them) and releases its table. The library's own managers, which go when the
  /// library is unloaded, leave their instances alone: threads still running may be using
  /// their own.
  ~ZtClientStateManager() override;
  ZtClientStateManager(const ZtClientStateManager&) = delete;
  ZtClientStateManager& operator=(const ZtClientStateManager&) = delete;

  /// When `changedModel` is a thread record (or its process) that is ending, drops that
  /// thread's instance as dropInstance() does for the calling client.
  void updateFrom(ZtModel* changedModel) override;
  /// A new instance of the manager's kind; the manager owns what it returns.
  virtual ZtCollectable* newInstance() = 0;

  /// The calling client's instance, or null when it has none (no record is made).
  ZtCollectable* instance();
  /// Makes the calling client's instance (registering a record for the client when it has
  /// none) and returns it. When the instance cannot be entered (the client already has one,
  /// or the table cannot grow) it is still returned, and then belongs to the caller.
  ZtCollectable* makeInstance();
  /// instance(), or makeInstance() when there is none.
  ZtCollectable* instanceOrNew();
  /// Destroys the calling client's instance, if any, and takes the manager off its thread's
  /// dependents.
  void dropInstance();

  /// The number of pairs in the table, free ones included.
  unsigned pairCount() const;
  /// The number of instances the manager holds.
  unsigned entries() const;

 protected:
  /// For the library's own managers: a manager with a reserved cache slot.
  explicit ZtClientStateManager(zt::detail::ClientSlot slot);

 private:
  struct Pair {
    ZtThread* key;           // not owned
    ZtCollectable* instance;  // owned
  };
  Pair* findPair(const ZtThread* t) const;    // by isEqual
  bool enter(ZtThread* t, ZtCollectable* instance);
  void dropFor(ZtThread* t);  // the pair of `t` itself

  unsigned pairCount_ = 0;
  Pair* pairs_ = nullptr;
  int cacheSlot_;  // per-thread cache slot, -1 when the manager has none
  bool destroysLeftovers_;  // false for the library's own managers
};

/// A manager whose newInstance() returns what its creator function returns.
class ZT_API ZtClientInstanceManager : public ZtClientStateManager {
 public:
  explicit ZtClientInstanceManager(ZtCreatorFunction creator) : creator_(creator) {}
  /// For the library's own managers (see the header comment).
  ZtClientInstanceManager(ZtCreatorFunction creator, zt::detail::ClientSlot slot)
      : ZtClientStateManager(slot), creator_(creator) {}

  /// creator(); null when the manager has no creator.
  ZtCollectable* newInstance() override;

 private:
  ZtCreatorFunction creator_;
};

/// The library's managers. Each is null only once the library is being unloaded.
/// The factory manager: instances are ZtFactory objects (see zt/frame/factory.h).
ZT_API ZtClientStateManager* ztFactoryManager() noexcept;
/// The settings manager: instances are ZtClientSettings records.
ZT_API ZtClientStateManager* ztSettingsManager() noexcept;
/// The read-table manager: instances are the ZtOrdered tables of running restores.
ZT_API ZtClientStateManager* ztReadTableManager() noexcept;
/// The store-table manager: instances are the ZtStoreTable tables of running saves.
ZT_API ZtClientStateManager* ztStoreTableManager() noexcept;

namespace zt::detail {
/// The calling thread's cache of its instances, one slot per manager: a slot is null or the
/// instance that manager holds for this thread, and is cleared whenever that instance is
/// dropped or the thread's record leaves the table. Trivially destructible, so it stays
/// usable while the thread's other thread-local objects are being destroyed. The library
/// keeps it; code outside the library only reads it, through cachedInstance().
struct ThreadCache {
  static constexpr int slots = 8;  // the library's four managers and four more
  std::atomic<ZtCollectable*> slot[slots];
  bool armed;  // registered in the table, and the thread's exit hook is in place
  bool ended;  // the exit hook has run
};
/// Constant-initialised and, inside the library, in the initial thread-local block: reading
/// it is a load relative to the thread pointer, so the string's inline paths can afford it.
ZT_API extern constinit thread_local ThreadCache threadCache;

/// The calling thread's instance of the library manager in `slot`, from its cache: null when
/// not cached yet (ask the manager then).
inline ZtCollectable* cachedInstance(ClientSlot slot) noexcept {
  return threadCache.slot[static_cast<int>(slot)].load(std::memory_order_acquire);
}
/// Builds the library's objects when something needs them before the library's own start-up
/// has run (a static object of another unit). Defined in zt/frame/library.cpp.
void ensureLibraryObjects();
/// The process table's start (10 free slots) and end (slots released, records left alone).
void startProcessTable();
void stopProcessTable();
/// Creators of the library's instances.
ZtCollectable* newReadTable();
}  // namespace zt::detail
