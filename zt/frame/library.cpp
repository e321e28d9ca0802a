// The library-wide objects, built here in their start-up order when the library is loaded and
// destroyed in the reverse order when it is unloaded. Keeping them in one translation unit is
// what fixes the order: C++ orders static objects only within one unit.
//
// Start-up order:
//   1. the message-package registrars (five of the core kind, seventeen of the main kind, as
//      many as the library's modules that raise errors);
//   2. the start-up values of the time class and the string hash mask table;
//   3. the factory manager, the settings manager, the process table, the read-table manager
//      and the store-table manager.
//
// The per-client objects of step 3 are members of one object, built at load time by
// clientStart below, or earlier if a static object of another unit needs per-client state
// first (zt::detail::ensureLibraryObjects). Once it is destroyed the accessors answer null.
#include <atomic>
#include <ctime>

#include "zt/calendar/clock_time.h"
#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/error.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/text/c_string.h"

namespace {

ZtCOREInit coreRegistrars[5];
ZtMAINInit mainRegistrars[17];

// The time zone from the environment (TZ), before the time class's values.
struct TimeZoneInit {
  TimeZoneInit() { tzset(); }
} timeZoneInit;

}  // namespace

const ZtDate ZtTime::refDate(0, 0);      // 1 January 1901, day number 2415386
const ZtDate ZtTime::maxDate(49709, 0);  // 5 February 2037

// The string hash masks are constant-initialised, so they are in place before any other
// start-up code of the library or its clients can hash a string.
constinit const zt::detail::StringHashMasks zt::detail::hashMask{};

namespace {

struct ProcessTableLifetime {
  ProcessTableLifetime() { zt::detail::startProcessTable(); }
  ~ProcessTableLifetime() { zt::detail::stopProcessTable(); }
  ProcessTableLifetime(const ProcessTableLifetime&) = delete;
  ProcessTableLifetime& operator=(const ProcessTableLifetime&) = delete;
};

constinit std::atomic<bool> clientObjectsGone{false};

struct ClientObjects {
  ~ClientObjects() { clientObjectsGone.store(true, std::memory_order_release); }

  ZtClientInstanceManager factoryManager{&zt::detail::newFactory, zt::detail::ClientSlot::factory};
  ZtClientInstanceManager settingsManager{&zt::detail::newClientSettings,
                                          zt::detail::ClientSlot::settings};
  ProcessTableLifetime processTable;
  ZtClientInstanceManager readTableManager{&zt::detail::newReadTable, zt::detail::ClientSlot::readTable};
  ZtClientInstanceManager storeTableManager{&zt::detail::newStoreTable, zt::detail::ClientSlot::storeTable};
};

ClientObjects* clientObjects() {
  if (clientObjectsGone.load(std::memory_order_acquire)) return nullptr;
  static ClientObjects objects;
  return &objects;
}

struct ClientStart {
  ClientStart() { clientObjects(); }
} clientStart;

}  // namespace

void zt::detail::ensureLibraryObjects() { clientObjects(); }

ZtClientStateManager* ztFactoryManager() noexcept {
  ClientObjects* o = clientObjects();
  return o == nullptr ? nullptr : &o->factoryManager;
}

ZtClientStateManager* ztSettingsManager() noexcept {
  ClientObjects* o = clientObjects();
  return o == nullptr ? nullptr : &o->settingsManager;
}

ZtClientStateManager* ztReadTableManager() noexcept {
  ClientObjects* o = clientObjects();
  return o == nullptr ? nullptr : &o->readTableManager;
}

ZtClientStateManager* ztStoreTableManager() noexcept {
  ClientObjects* o = clientObjects();
  return o == nullptr ? nullptr : &o->storeTableManager;
}
