// The named invalid date and time (zt/calendar/chrono.h uses them).
#include "zt/calendar/chrono.h"

// A month of 0 makes the invalid date without any calendar arithmetic.
ZtDate ZtDate::invalid() noexcept { return ZtDate(0u, 0, 0u); }

// The invalid date makes the invalid time.
ZtTime ZtTime::invalid() noexcept { return ZtTime(ZtDate::invalid()); }
