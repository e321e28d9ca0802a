// ZtDate: a calendar date in the Gregorian calendar, held as a day number (the count of days
// of the Julian period: 1 January 1901 is 2415386, 1 January 1970 is 2440588). Day number 0
// is the invalid date; every constructor given a date that does not exist produces it.
//
//     ZtDate d(25, "Dec", 91);            // 25 December 1991 (two-digit years are 19xx)
//     d.weekDay();                        // 3: Wednesday (1 = Monday ... 7 = Sunday)
//     d.previous("Sunday");               // 22 December 1991
//     ZtDate::setPrintOption(ZtDate::numericMDY);
//     d.asString();                       // "12/25/91"
//
// Choices this library made where the date model leaves room:
//  - Two-digit years: wherever a year goes through jday(), a year below 100 is 1900 + year.
//  - The invalid date (and any day number whose month is not 1..12) prints as the empty
//    string, in every print style; its month(), dayOfMonth(), year() and day() are 0.
//  - previous() with a weekday outside 1..7 (or a name that dayOfWeek() does not know), and
//    previous() of the invalid date, give the invalid date.
//  - parseFrom() sets the stream's fail state exactly when no valid date results; a date that
//    ends at the end of the input is accepted (the stream then shows end-of-file, not failure).
//  - Day numbers are 32-bit. Conversions are exact for every year from 100 up to the years
//    whose day numbers still fit in 32 bits; jday() answers 0 beyond that.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "zt/text/c_string.h"
#include "zt/zt_export.h"

class ZtFile;
class ZtTime;
class Ztvistream;
class Ztvostream;

namespace zt::detail {
/// The Gregorian day number of month (1..12) day (1..31) year, without the two-digit year rule
/// and without checking that the date exists; year >= 0 when month > 2, >= 1 otherwise. 0
/// when the result does not fit a 32-bit day number. Computed in 64 bits, so no in-range
/// input wraps (the intermediate stays below about 1.6e12).
constexpr std::uint32_t dayNumber(unsigned month, unsigned day, unsigned year) noexcept {
  if (year < (1u << 20)) {
    // The same in 32 bits, which every year below 2^20 allows (1461 y stays below 1.6e9),
    // with the year counted from March: m1 is 3..14, January and February belonging to the
    // year before. With c = y div 100 and ya = y - 100 c, (146097 c) div 4 + (1461 ya) div 4
    // is 1461 y div 4 - c + c div 4, and (153 (m1 - 3) + 2) div 5 is (979 m1 - 2919) div 32
    // for each of the twelve months: one division by a constant where there were two.
    const bool early = month <= 2;
    const unsigned m1 = early ? month + 12 : month;
    const unsigned y = early ? year - 1 : year;
    const unsigned c = y / 100;
    return (1461 * y) / 4 - c + c / 4 + (979 * m1 - 2919) / 32 + day + 1721119;
  }
  std::uint64_t m = month;
  std::uint64_t y = year;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }  // m: [0, 11], the month counted from March
  const std::uint64_t c = y / 100;       // [0, 42949672]
  const std::uint64_t ya = y - 100 * c;  // [0, 99]
  const std::uint64_t n = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
  return n > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(n);
}

/// A calendar date as month (1..12), day of the month and year; all 0 for none.
struct CalendarDate {
  unsigned month, day, year;
};

/// The calendar date of day number `julian`, 64 bits wide: every 32-bit day number from
/// 1721120 (1 March of year 0) up; the zero date below it.
constexpr CalendarDate calendarDateWide(std::uint32_t julian) noexcept {
  if (julian < 1721120) return {0, 0, 0};
  std::uint64_t j = julian - 1721119;      // [1, 2^32 - 1721119]
  std::uint64_t y = (4 * j - 1) / 146097;  // [0, 117578]: 400-year cycles x 4
  j = 4 * j - 1 - 146097 * y;              // [0, 146096]
  std::uint64_t d = j / 4;                 // [0, 36524]
  j = (4 * d + 3) / 1461;                  // [0, 99]
  d = 4 * d + 3 - 1461 * j;                // [0, 1460]
  d = (d + 4) / 4;                         // [1, 366]
  std::uint64_t m = (5 * d - 3) / 153;     // [0, 11], counted from March
  d = 5 * d - 3 - 153 * m;                 // [0, 152]
  d = (d + 5) / 5;                         // [1, 31]
  y = 100 * y + j;                         // [0, ~11.76e6]
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  return {static_cast<unsigned>(m), static_cast<unsigned>(d), static_cast<unsigned>(y)};
}

/// The calendar date of day number `julian` (the zero date below 1 March of year 0): the
/// conversion above in 32 bits for the day numbers below 1721120 + 2^30 - 1 (years up to
/// about 2.9 million), with the divisions by 1461, 153 and 5 done by multiplications. Both
/// give the same answer for every 32-bit day number.
constexpr CalendarDate calendarDate(std::uint32_t julian) noexcept {
  const std::uint32_t n = julian - 1721120u;  // days from 1 March of year 0
  if (n >= (1u << 30) - 1) return calendarDateWide(julian);  // also every julian below 1721120
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t n2 = (n1 % 146097) | 3;  // 4 x (day of the century) + 3
  // 2939745 is 2^32 / 1461 rounded up: the high word of the product is n2 div 1461 (the year
  // of the century) and the low word, divided by 2939745 x 4, the day of the year from March.
  const std::uint64_t p = std::uint64_t{2939745} * n2;
  const std::uint32_t yearOfCentury = static_cast<std::uint32_t>(p >> 32);
  const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p) / 2939745 / 4;  // [0, 365]
  // 2141 / 65536 is close enough to 5 / 153 for each day of a year from March: the high
  // half gives the month (3..14), the low half divided by 2141 the day of the month less 1.
  const std::uint32_t n3 = 2141 * dayOfYear + 197913;
  const bool early = dayOfYear >= 306;  // January or February: in the following year
  const std::uint32_t month = n3 >> 16;
  return {early ? month - 12 : month, (n3 & 0xFFFFu) / 2141 + 1,
          100 * century + yearOfCentury + (early ? 1u : 0u)};
}

/// `n` days after (before) the date of day number `julian`: 0 for the invalid date (0) and
/// for a result that is no 32-bit day number.
constexpr std::uint32_t shiftedDay(std::uint32_t julian, std::int64_t n) noexcept {
  const std::int64_t r = static_cast<std::int64_t>(julian) + n;
  // One unsigned comparison for 1 <= r <= 2^32 - 1.
  const bool inRange = static_cast<std::uint64_t>(r - 1) < 0xFFFFFFFFull;
  return julian != 0 && inRange ? static_cast<std::uint32_t>(r) : 0;
}
}  // namespace zt::detail

class ZT_API ZtDate {
 public:
  /// The print styles of asString(), a per-client setting (default monthDayYear). Shown for
  /// 5 January 1991. Any other value prints nothing.
  enum howToPrint : std::uint16_t {
    monthDayYear = 0,      // January 5, 1991
    dayMonAbbrevYear = 1,  // " 5-Jan-91"
    numericMDY = 2,        // 1/5/91
    numericDMY = 3,        // 5/1/91
    dayMonthYear = 4       // 5 January 1991
  };

  /// Today, from the local clock.
  ZtDate();
  /// Day `day` of `year` (day 1 is 1 January; a day past the year's end runs on into the
  /// next). With year 0, a day count where day 0 is 1 January 1901.
  ZtDate(unsigned day, unsigned year);
  /// `monthName` is looked up with indexOfMonth(), so any abbreviation serves.
  ZtDate(unsigned day, const char* monthName, unsigned year);
  constexpr ZtDate(unsigned day, unsigned month, unsigned year) noexcept
      : julian(jday(month, day, year)) {}
  /// As above for a month of any other integer type (a literal 0 is then a month number, not
  /// a null name); a month outside 1..12 gives the invalid date.
  template <class M, std::enable_if_t<std::is_integral_v<M> && !std::is_same_v<M, bool>, int> = 0>
  ZtDate(unsigned day, M month, unsigned year)
      : julian(month >= 1 && month <= 12 ? jday(static_cast<unsigned>(month), day, year) : 0) {}
  /// The local date of a time; the invalid date for the invalid time.
  ZtDate(const ZtTime& t);

  // Calendar arithmetic, all on day numbers.
  /// The day number of a date, or 0 when the date does not exist.
  static constexpr std::uint32_t jday(unsigned month, unsigned day, unsigned year) noexcept {
    if (year < 100) year += 1900;
    return dayWithinMonth(month, day, year) ? zt::detail::dayNumber(month, day, year) : 0;
  }
  /// Divisible by 4 and not by 100, or divisible by 400 (the year as given).
  static constexpr bool leapYear(unsigned year) noexcept {
    // The same rule with cheaper tests: a multiple of 4 is one of 100 exactly when it is one
    // of 25, and one of 100 is one of 400 exactly when it is one of 16.
    return (year & 3u) == 0 && (year % 25 != 0 || (year & 15u) == 0);
  }
  static constexpr unsigned daysInYear(unsigned year) noexcept { return leapYear(year) ? 366 : 365; }
  /// Whether month is 1..12 and day lies within it (the year as given).
  static constexpr bool dayWithinMonth(unsigned month, unsigned day, unsigned year) noexcept {
    // Days 1..28 of months 1..12 exist in every year: two comparisons for most dates.
    if (month - 1 < 12 && day - 1 < 28) return true;
    if (month < 1 || month > 12 || day < 1) return false;
    // 31 in January, March, May, July, August, October, December; 30 in the other months
    // but February.
    const unsigned last = month == 2 ? (leapYear(year) ? 29u : 28u) : 30u + ((month + month / 8) & 1u);
    return day <= last;
  }

  // Names. The pointers are to static text; null outside the range.
  static const char* dayName(unsigned weekDay);
  static const char* monthName(unsigned month);
  /// 1..7 or 1..12 for a name or any abbreviation of it, ignoring case; an ambiguous
  /// abbreviation names the later entry ("Ma" is May, "t" Thursday), the empty name the last.
  /// 0 when nothing matches or the name is null.
  static unsigned dayOfWeek(const char* name);
  static unsigned indexOfMonth(const char* name);

  // The calling client's print style; the setter returns the previous one.
  static howToPrint setPrintOption(howToPrint option);
  /// The same with the style's number; a number that names no style prints nothing.
  static howToPrint setPrintOption(int option);
  static howToPrint getPrintOption();

  /// The calendar date; all three are 0 for the invalid date.
  constexpr void mdy(unsigned& month, unsigned& day, unsigned& year) const noexcept {
    const zt::detail::CalendarDate c = zt::detail::calendarDate(julian);
    month = c.month;
    day = c.day;
    year = c.year;
  }
  constexpr unsigned month() const noexcept { return zt::detail::calendarDate(julian).month; }
  constexpr unsigned dayOfMonth() const noexcept { return zt::detail::calendarDate(julian).day; }
  constexpr unsigned year() const noexcept { return zt::detail::calendarDate(julian).year; }
  /// Day of the year, 1..366.
  unsigned day() const;
  /// 1 = Monday ... 7 = Sunday: ((julian + 1) mod 7 + 6) mod 7 + 1, which is julian mod 7 + 1
  /// (the invalid date, day number 0, answers 1).
  constexpr unsigned weekDay() const noexcept { return julian % 7 + 1; }
  /// Day of the year of the 1st of `month` in this date's year; 0 outside 1..12.
  unsigned firstDayOfMonth(unsigned month) const;
  /// The latest date not after this one that falls on `weekDay` (this date itself when it
  /// does). The invalid date for a weekday outside 1..7 or an unknown name.
  ZtDate previous(unsigned weekDay) const;
  /// As above for a weekday of any other integer type (so that previous(0) is a number).
  template <class W, std::enable_if_t<std::is_integral_v<W> && !std::is_same_v<W, bool>, int> = 0>
  ZtDate previous(W weekDay) const {
    return previous(weekDay >= 1 && weekDay <= 7 ? static_cast<unsigned>(weekDay) : 0u);
  }
  ZtDate previous(const char* dayName) const;

  /// -1, 0 or 1 by day number. A null argument compares as the invalid date.
  constexpr int compareTo(const ZtDate* d) const noexcept {
    // The three-way result without a branch.
    const std::uint32_t other = d != nullptr ? d->julian : 0;
    return (julian > other) - (julian < other);
  }
  /// The later / earlier of the two; this date on a tie.
  constexpr ZtDate max(const ZtDate& d) const noexcept { return d.julian > julian ? d : *this; }
  constexpr ZtDate min(const ZtDate& d) const noexcept { return d.julian < julian ? d : *this; }
  /// The low 16 bits of the day number.
  constexpr unsigned hash() const noexcept { return julian & 0xFFFFu; }
  constexpr bool isValid() const noexcept { return julian != 0; }

  /// The date in the calling client's print style (empty for the invalid date).
  ZtCString asString() const;

  /// The persistent form: the day number as one 32-bit unsigned value. A failed restore
  /// leaves the invalid date; the stream's state or the file's indicators show the failure.
  void saveOn(Ztvostream& s) const;
  void saveOn(ZtFile& f) const;
  void restoreFrom(Ztvistream& s);
  void restoreFrom(ZtFile& f);

  /// Reads a date from text: "January 5, 1991", "Jan 5 91", "1/5/91", "1-5-1991",
  /// "5 January 1991", "5-Jan-91". Sets the date, or the invalid date and the stream's fail
  /// state when the text holds no valid date. Reads no further than the year's last digit.
  void parseFrom(std::istream& is);

  constexpr ZtDate& operator+=(std::int32_t days) noexcept {
    julian = zt::detail::shiftedDay(julian, days);
    return *this;
  }
  constexpr ZtDate& operator-=(std::int32_t days) noexcept {
    julian = zt::detail::shiftedDay(julian, -static_cast<std::int64_t>(days));
    return *this;
  }
  ZtDate& operator++() { return *this += 1; }
  ZtDate& operator--() { return *this -= 1; }

  friend bool operator==(const ZtDate&, const ZtDate&) = default;
  friend std::strong_ordering operator<=>(const ZtDate&, const ZtDate&) = default;

  /// The invalid date (day number 0), by name: it prints as the empty string.
  static ZtDate invalid() noexcept;

  /// The day number; 0 is the invalid date. Every value is a valid state of the object.
  std::uint32_t julian;
};

/// Day arithmetic. The invalid date stays invalid, and a result outside the 32-bit day
/// numbers is the invalid date.
constexpr ZtDate operator+(const ZtDate& d, std::int32_t days) noexcept {
  ZtDate r = d;
  return r += days;
}
constexpr ZtDate operator+(std::int32_t days, const ZtDate& d) noexcept { return d + days; }
constexpr ZtDate operator-(const ZtDate& d, std::int32_t days) noexcept {
  ZtDate r = d;
  return r -= days;
}
/// The number of days from b to a.
constexpr std::int64_t operator-(const ZtDate& a, const ZtDate& b) noexcept {
  return static_cast<std::int64_t>(a.julian) - static_cast<std::int64_t>(b.julian);
}

/// asString() into the stream.
ZT_API std::ostream& operator<<(std::ostream& os, const ZtDate& d);
/// parseFrom().
ZT_API std::istream& operator>>(std::istream& is, ZtDate& d);

namespace zt {
/// Room for the text of any date in any print style, its NUL included.
inline constexpr std::size_t kDateTextSize = 32;

/// The text asString() gives in print style `style`, written into the caller's buffer
/// instead of a new string (no allocation; the client's print style is neither read nor
/// changed). At most size - 1 characters are written, then a NUL (nothing when size is 0).
/// Returns the length of the whole text, so a result of `size` or more means it was cut; a
/// buffer of kDateTextSize bytes holds every date. The invalid date, a day number whose
/// month is not 1..12 and a style that names none give the empty text.
///
///     char buf[zt::kDateTextSize];
///     zt::formatDate(ZtDate(5, 1, 1991), ZtDate::numericMDY, buf, sizeof buf);  // "1/5/91"
ZT_API std::size_t formatDate(const ZtDate& d, ZtDate::howToPrint style, char* buf,
                              std::size_t size) noexcept;
}  // namespace zt

namespace zt::detail {
/// The text of asString() in print style `style` (empty for the invalid date or an unknown
/// style), NUL-terminated within `size` bytes.
ZT_API void formatDate(const ZtDate& d, unsigned style, char* buf, std::size_t size);
}  // namespace zt::detail
