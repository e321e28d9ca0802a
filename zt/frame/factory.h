// The factory: maps class identifiers to creator functions, so that restoring an object graph
// can make a new object from the identifier it reads. Each client has its own ZtFactory, which
// it fills with the creators of its own classes; behind it stands the library's built-in table
// of its own collectable classes (ztCreateFromDLLFactory). A lookup asks the client's factory
// first, so a client can also replace the creator of a library class.
//
//     ZtCollectable* newPoint() { return new Point; }
//     ztAddToFactory(&newPoint, 0x0100);
//     ZtCollectable* p = ztCreateFromFactory(0x0100);   // a new Point, owned by the caller
//
// The first registration of an identifier stays in force until it is removed: a second
// addFunction for the same identifier is ignored (the library gives no result for it).
#pragma once

#include "zt/collections/hash_table.h"
#include "zt/frame/client.h"
#include "zt/frame/collectable.h"
#include "zt/zt_export.h"

/// One registration: a class identifier and its creator. Equal entries have the same id.
class ZT_API ZtFactoryEntry : public ZtCollectable {
 public:
  /// An entry for no class (id 0, no creator).
  ZtFactoryEntry() noexcept : id(0), creator(nullptr) {}
  ZtFactoryEntry(ZtClassID i, ZtCreatorFunction c) noexcept : id(i), creator(c) {}
  /// The same entry, with the arguments in the order addFunction takes them.
  ZtFactoryEntry(ZtCreatorFunction c, ZtClassID i) noexcept : id(i), creator(c) {}

  unsigned hash() const override;                        // id
  bool isEqual(const ZtCollectable* c) const override;   // an entry with the same id

  ZtClassID id;
  ZtCreatorFunction creator;
};

/// A set of ZtFactoryEntry objects, at most one per identifier, owned by the factory. It
/// answers isA() 0x802B as a set. A factory cannot be copied (its entries are owned).
class ZT_API ZtFactory : public ZtSet {
 public:
  /// An empty factory with ZtCollection::DEFAULT_CAPACITY buckets.
  ZtFactory();
  /// Deletes every entry (clearAndDestroy), then the set.
  ~ZtFactory() override;
  ZtFactory(const ZtFactory&) = delete;
  ZtFactory& operator=(const ZtFactory&) = delete;

  /// Registers `creator` for `id`, unless `id` already has a creator (then nothing changes).
  void addFunction(ZtCreatorFunction creator, unsigned short id);
  /// Removes the registration of `id`; nothing when there is none.
  void removeFunction(unsigned short id);
  /// The creator registered for `id`, or null.
  ZtCreatorFunction getFunction(unsigned short id) const;
  /// A new object from the creator registered for `id` (owned by the caller), or null when
  /// none is registered.
  ZtCollectable* create(unsigned short id) const;
};

/// The calling client's factory, created empty on first use. Null only while the library is
/// being unloaded.
ZT_API ZtFactory* getZtFactory();
/// addFunction on the calling client's factory.
ZT_API void ztAddToFactory(ZtCreatorFunction creator, unsigned short id);
/// removeFunction on the calling client's factory.
ZT_API void ztRemoveFromFactory(unsigned short id);
/// A new object for `id`, owned by the caller: from the client's factory, else from the
/// process-wide registrations below, else from the built-in table; null when none knows `id`.
ZT_API ZtCollectable* ztCreateFromFactory(unsigned short id);

// Process-wide registrations, for a class registered once at start-up and restored by any
// thread (each thread is its own client with a factory of its own). They are consulted after
// the calling client's factory and before the built-in table, so a client can still replace
// one for itself; the first registration of an identifier stays in force until it is
// removed, as in a client's factory. Safe from any thread; library-wide by nature.
//
//     ztAddToFactoryForAllClients(&newContact, 0x0100);   // in main()
//     std::thread([&] { auto c = zt::restore(file); }).join();   // a worker restores it
/// Registers `creator` for `id` for every client; a second registration of `id` is ignored.
/// A null creator registers nothing.
ZT_API void ztAddToFactoryForAllClients(ZtCreatorFunction creator, unsigned short id);
/// Removes the process-wide registration of `id`; nothing when there is none.
ZT_API void ztRemoveFromFactoryForAllClients(unsigned short id);
/// The process-wide creator of `id`, or null.
ZT_API ZtCreatorFunction ztGetFactoryFunctionForAllClients(unsigned short id);
/// The built-in table of the library's own collectable classes: a new object owned by the
/// caller, or null for an identifier the table does not hold.
ZT_API ZtCollectable* ztCreateFromDLLFactory(unsigned short id);

namespace zt::detail {
/// The factory manager's creator: a new, empty ZtFactory.
ZtCollectable* newFactory();
/// ztCreateFromFactory, also answering whether the built-in table made the object: then it
/// is a new object of exactly the library's class for `id`.
ZtCollectable* createFromFactory(unsigned short id, bool& builtIn);
}  // namespace zt::detail
