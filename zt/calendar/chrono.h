// ZtDate and ZtTime beside std::chrono: conversions both ways, std::hash, and std::format
// where the compiler has it.
//
//     ZtDate d(5u, 1u, 1991u);
//     std::chrono::year_month_day ymd = zt::toYearMonthDay(d);   // 1991-01-05
//     ZtDate back = zt::toDate(std::chrono::sys_days(ymd));      // == d
//     ZtTime t = zt::toTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
//
// A ZtDate is a day number (1 January 1970 is day 2,440,588); a ZtTime counts seconds from
// 00:00:00 GMT on 1 January 1901. Both convert exactly. The invalid date converts to a
// year_month_day that is not ok() and to the sys_days of day number 0; the invalid time to
// the sys_seconds of its second 0 (1901-01-01 00:00:00 UTC). Going the other way, a value
// outside what the class holds (a day before day number 1 or past 2^32 - 1, a moment outside
// 1901-01-01 00:00:01 .. 2037-02-06 06:28:15 UTC, a year_month_day that is not ok()) gives the
// invalid date or time, never a wrapped one. Day numbers beyond what sys_days holds convert to
// sys_days::max().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <version>

#if defined(__cpp_lib_format)
#include <format>
#endif

#include "zt/calendar/clock_time.h"
#include "zt/calendar/date.h"

namespace zt {

/// The day number of 1 January 1970, the first day of std::chrono::sys_days.
inline constexpr std::uint32_t kUnixEpochDayNumber = 2440588;
/// The seconds from ZtTime's second 0 (1901-01-01 00:00:00 UTC) to 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kUnixEpochZtSeconds = 2177452800;

/// The same day as a std::chrono::sys_days.
inline std::chrono::sys_days toSysDays(const ZtDate& d) noexcept {
  using Rep = std::chrono::days::rep;
  const std::int64_t n = static_cast<std::int64_t>(d.julian) - kUnixEpochDayNumber;  // [-2440588, 2^32 - 1 - 2440588]
  if (n > std::numeric_limits<Rep>::max()) return std::chrono::sys_days::max();
  return std::chrono::sys_days(std::chrono::days(static_cast<Rep>(n)));
}

/// The same day as a civil date; not ok() for the invalid date.
inline std::chrono::year_month_day toYearMonthDay(const ZtDate& d) noexcept {
  if (!d.isValid()) return std::chrono::year_month_day{};
  return std::chrono::year_month_day(toSysDays(d));
}

/// The ZtDate of a day; the invalid date outside day numbers 1 .. 2^32 - 1.
inline ZtDate toDate(std::chrono::sys_days day) noexcept {
  ZtDate d = ZtDate::invalid();
  const std::int64_t n = static_cast<std::int64_t>(day.time_since_epoch().count()) + kUnixEpochDayNumber;
  if (n >= 1 && n <= std::numeric_limits<std::uint32_t>::max()) d.julian = static_cast<std::uint32_t>(n);
  return d;
}

/// The ZtDate of a civil date; the invalid date when it is not ok() or out of range.
inline ZtDate toDate(const std::chrono::year_month_day& ymd) noexcept {
  return ymd.ok() ? toDate(std::chrono::sys_days(ymd)) : ZtDate::invalid();
}

/// The same moment as a std::chrono::sys_seconds.
inline std::chrono::sys_seconds toSysSeconds(const ZtTime& t) noexcept {
  return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(t.seconds) - kUnixEpochZtSeconds));
}

/// The ZtTime of a moment; the invalid time outside seconds 1 .. 2^32 - 1 of ZtTime.
inline ZtTime toTime(std::chrono::sys_seconds s) noexcept {
  ZtTime t = ZtTime::invalid();
  const std::int64_t n = static_cast<std::int64_t>(s.time_since_epoch().count()) + kUnixEpochZtSeconds;
  if (n >= 1 && n <= std::numeric_limits<std::uint32_t>::max()) t.seconds = static_cast<std::uint32_t>(n);
  return t;
}

}  // namespace zt

// The API reference leaves the std::hash specialisations out (its generator cannot place a
// specialisation of a class of namespace std declared outside it); the comments below hold.
/// \cond
/// Agrees with ZtDate's ==: the day number.
template <>
struct std::hash<ZtDate> {
  std::size_t operator()(const ZtDate& d) const noexcept { return std::hash<std::uint32_t>{}(d.julian); }
};

/// Agrees with ZtTime's ==: the seconds.
template <>
struct std::hash<ZtTime> {
  std::size_t operator()(const ZtTime& t) const noexcept { return std::hash<std::uint32_t>{}(t.seconds); }
};

#if defined(__cpp_lib_format)
/// std::format("{}", d) writes what operator<< writes (the calling client's print style); the
/// string options of the replacement field (width, fill, alignment) apply to that text.
template <>
struct std::formatter<ZtDate> : std::formatter<std::string_view> {
  template <class Context>
  auto format(const ZtDate& d, Context& ctx) const {
    std::ostringstream text;
    text << d;
    return std::formatter<std::string_view>::format(text.str(), ctx);
  }
};
/// std::format("{}", t) writes what operator<< writes (the calling client's print flags).
template <>
struct std::formatter<ZtTime> : std::formatter<std::string_view> {
  template <class Context>
  auto format(const ZtTime& t, Context& ctx) const {
    std::ostringstream text;
    text << t;
    return std::formatter<std::string_view>::format(text.str(), ctx);
  }
};
#endif
/// \endcond
