#include "zt/frame/client_settings.h"

#include "zt/frame/client.h"

ZtClientSettings::ZtClientSettings() : nilObject(new ZtCollectable) {}

ZtClientSettings::~ZtClientSettings() { delete nilObject; }

ZtClientSettings& ZtClientSettings::current() {
  using zt::detail::ClientSlot;
  if (ZtCollectable* c = zt::detail::cachedInstance(ClientSlot::settings)) {
    return *static_cast<ZtClientSettings*>(c);
  }
  if (ZtClientStateManager* m = ztSettingsManager()) {
    if (ZtCollectable* c = m->instanceOrNew()) return *static_cast<ZtClientSettings*>(c);
  }
  // Only while the library is being unloaded: static destructors of client code still get a
  // record with the defaults. It is never destroyed, since more such destructors may follow.
  static auto* fallback = new ZtClientSettings;
  return *fallback;
}

ZtCollectable* zt::detail::newClientSettings() { return new ZtClientSettings; }
