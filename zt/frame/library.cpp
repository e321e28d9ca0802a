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
#include <ctime>

#include "zt/calendar/clock_time.h"
#include "zt/frame/error.h"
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
