#include "zt/frame/client_settings.h"

#include <memory>

ZtClientSettings::ZtClientSettings() : nilObject(new ZtCollectable) {}

ZtClientSettings::~ZtClientSettings() { delete nilObject; }

// One record per thread until the per-client instance managers take over.
ZtClientSettings& ZtClientSettings::current() {
  thread_local std::unique_ptr<ZtClientSettings> record = std::make_unique<ZtClientSettings>();
  return *record;
}
