// ZtClientSettings: the settings record of one client (string, date and time options, and the
// nil object of the persistence engine). Each client (thread) has its own record, made with the
// defaults below at its first access and kept by the settings manager (zt/frame/client.h) until
// the client's record ends. Users read and change the settings through the static accessors of
// ZtCString, ZtDate and ZtTime; those accessors use current().
#pragma once

#include <cstdint>

#include "zt/frame/client.h"
#include "zt/frame/collectable.h"
#include "zt/zt_export.h"

class ZT_API ZtClientSettings : public ZtCollectable {
 public:
  ZtClientSettings();
  ~ZtClientSettings() override;
  ZtClientSettings(const ZtClientSettings&) = delete;
  ZtClientSettings& operator=(const ZtClientSettings&) = delete;

  std::uint16_t howToPrint = 0;       // date print option (monthDayYear)
  std::uint16_t caseSensitive = 1;    // string comparisons and searches
  std::uint16_t paranoidCheck = 0;    // kept and read; searches always compare exactly
  std::uint16_t skipWhitespace = 1;   // readLine skips leading white space
  unsigned initialCapacity = 63;      // string capacities
  unsigned resizeIncrement = 64;
  unsigned maxWaste = 63;
  std::uint16_t printDate = 1;        // times print their date
  std::uint16_t milTime = 0;          // times print 24-hour clock
  ZtCollectable* nilObject;           // owned; index 0 of the persistence tables
  // Added beside the defined settings:
  std::uint16_t wideGraphs = 0;       // saves that do not fit the 16-bit forms write the wide form

  /// The calling client's record, created with the defaults on first use (which registers a
  /// record for the client). Once it exists, finding it costs a thread-local read.
  static ZtClientSettings& current();
};

namespace zt::detail {
/// The 16-bit value a flag setting stores for `on`: a non-zero flag stays non-zero.
constexpr std::uint16_t settingFlag(int on) noexcept {
  const auto v = static_cast<std::uint16_t>(on);
  return on != 0 && v == 0 ? 1 : v;
}
/// The settings manager's creator: a new record with the defaults.
ZtCollectable* newClientSettings();
/// The calling client's record when its thread has it cached (one thread-local read), or null
/// before its first access (ZtClientSettings::current() then finds or makes it).
inline ZtClientSettings* cachedSettings() noexcept {
  return static_cast<ZtClientSettings*>(cachedInstance(ClientSlot::settings));
}
}  // namespace zt::detail
