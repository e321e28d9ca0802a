#include "zt/frame/client_settings.h"

#include <gtest/gtest.h>

#include "zt/frame/client.h"

namespace {

// A static object of a client's own unit may use per-client state during start-up, whether the
// library's own start-up code has run yet or not: the library builds what it needs first.
const unsigned capacityAtStartUp = ZtClientSettings::current().initialCapacity;

TEST(ClientSettings, AreThereForStaticObjectsOfOtherUnits) {
  EXPECT_EQ(capacityAtStartUp, 63u);
  ZtProcess* p = ZtProcessManager::currentProcess();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ztSettingsManager()->instance(), &ZtClientSettings::current());
  EXPECT_EQ(ZtProcessManager::slotCount(), 10u);
}

}  // namespace
