#include "zt/frame/client_settings.h"

#include "zt/frame/client.h"

ZtClientSettings::ZtClientSettings() : nilObject(new ZtCollectable) {}

ZtClientSettings::~ZtClientSettings() { delete nilObject; }

namespace {

// The first access of a client (and accesses while the library is being unloaded): kept out
// of line so that the cached path of current() stays a load and a return.
[[gnu::noinline, gnu::cold]] ZtClientSettings& settingsFromManager() {
  if (ZtClientStateManager* m = ztSettingsManager()) {
    if (ZtCollectable* c = m->instanceOrNew()) return *static_cast<ZtClientSettings*>(c);
  }
  // Only while the library is being unloaded: static destructors of client code still get a
  // record with the defaults. It is never destroyed, since more such destructors may follow.
  static auto* fallback = new ZtClientSettings;
  return *fallback;
}

}  // namespace

ZtClientSettings& ZtClientSettings::current() {
  if (ZtCollectable* c = zt::detail::cachedInstance(zt::detail::ClientSlot::settings)) {
    return *static_cast<ZtClientSettings*>(c);
  }
  return settingsFromManager();
}

ZtCollectable* zt::detail::newClientSettings() { return new ZtClientSettings; }
