// ZtTime: a moment with one-second resolution, held as the seconds since 00:00:00 GMT on
// 1 January 1901 (ZtTime::refDate). 0 is the invalid time. Local clock readings come from the
// time zone the standard library takes from the environment (TZ, read again at every use after
// the program calls tzset()) and from the library's own daylight-saving rules.
//
//     ZtTime t(ZtDate(5, 1, 1991), 15, 4, 5);   // 15:04:05 local time on 5 January 1991
//     t.hour();                                   // 15
//     t.asString();                               // "January 5, 1991 3:04:05 pm"
//     ZtTime::milTime(1);                         // now "January 5, 1991 15:04:05 "
//
// Daylight-saving time runs from beginDST(year) to endDST(year) of the year of the GMT date:
// from 2:00 local standard time on the first Sunday in April (1987 on), the last Sunday in
// April (before 1987; 6 January in 1974, 23 February in 1975), to 1:00 local standard time on
// the last Sunday in October. A local time in the hour skipped in spring is the invalid time;
// one in the hour repeated in autumn is taken as standard time.
//
// Choices this library made where the time model leaves room: a local time whose moment falls
// before refDate or past 2^32 - 1 seconds is the invalid time (never a wrapped value), and the
// local clock of any valid time (hour(), minute(), its local date) is computed without
// wrapping, even in the hours before refDate's local midnight. The invalid time prints as the
// empty string.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

#include "zt/calendar/date.h"
#include "zt/zt_export.h"

class ZT_API ZtTime {
 public:
  /// Now, from the local clock.
  ZtTime();
  /// Today (ZtDate()) at h:m:s local time.
  ZtTime(unsigned h, unsigned m, unsigned s);
  /// `date` at h:m:s local time (as buildFrom).
  explicit ZtTime(const ZtDate& date, unsigned h = 0, unsigned m = 0, unsigned s = 0);

  /// Sets this time from a local date and clock time: the invalid time for the invalid date,
  /// for a time in the hour skipped when daylight-saving time begins, and for a moment outside
  /// refDate .. 2^32 - 1 seconds.
  void buildFrom(const ZtDate& date, unsigned h, unsigned m, unsigned s);
  /// h:00 local standard time on `date`, with no daylight-saving adjustment (the invalid time
  /// when out of range).
  static ZtTime buildLocal(const ZtDate& date, unsigned h);

  /// Seconds since refDate on the local clock: seconds - zone offset, + 3600 in daylight-saving
  /// time. 0 for the invalid time and when the local reading falls outside 0 .. 2^32 - 1.
  std::uint32_t localSecs() const;
  bool isDST() const;
  /// The first and the last moment of daylight-saving time in `year` (the invalid time when
  /// the moment is beyond the 32-bit seconds).
  static ZtTime beginDST(unsigned year);
  static ZtTime endDST(unsigned year);
  /// Whether refDate <= date <= maxDate: the dates whose times are representable.
  static bool assertDate(const ZtDate& date);

  /// The local clock.
  unsigned hour() const;
  unsigned minute() const;
  /// The clock at Greenwich.
  unsigned hourGMT() const;
  unsigned minuteGMT() const;
  unsigned second() const;

  /// -1, 0 or 1 by seconds. A null argument compares as the invalid time.
  int compareTo(const ZtTime* t) const;
  ZtTime max(const ZtTime& t) const;
  ZtTime min(const ZtTime& t) const;
  /// The low 16 bits of the seconds.
  unsigned hash() const;
  bool isValid() const { return seconds != 0; }

  /// "<date> h:mm:ss am" in the calling client's settings: the date (in the date print style)
  /// and a blank first unless printDate(0); a 24-hour clock and no am/pm under milTime(1),
  /// which leaves a trailing blank. Empty for the invalid time.
  ZtCString asString() const;

  /// The persistent form: the seconds as one 32-bit unsigned value. A failed restore leaves
  /// the invalid time; the stream's state or the file's indicators show the failure.
  void saveOn(Ztvostream& s) const;
  void saveOn(ZtFile& f) const;
  void restoreFrom(Ztvistream& s);
  void restoreFrom(ZtFile& f);

  // The calling client's print flags; the setters return the previous value.
  static int printDate(int flag);
  static int getPrintDateFlag();
  static int milTime(int flag);
  static int getMilTimeFlag();

  /// Moves by a number of seconds; the invalid time stays invalid and a moment outside the
  /// 32-bit seconds is the invalid time.
  ZtTime& operator+=(std::int32_t secs);
  ZtTime& operator-=(std::int32_t secs);

  friend bool operator==(const ZtTime&, const ZtTime&) = default;
  friend std::strong_ordering operator<=>(const ZtTime&, const ZtTime&) = default;

  /// 1 January 1901, the date of second 0, and 5 February 2037, the last whole day whose
  /// seconds fit in 32 bits. Built when the library is loaded.
  static const ZtDate refDate;
  static const ZtDate maxDate;

  /// The invalid time (second 0), by name.
  static ZtTime invalid() noexcept;

  /// Seconds since 00:00:00 GMT on refDate; 0 is the invalid time. Every value is a valid
  /// state of the object.
  std::uint32_t seconds;
};

/// The time `secs` seconds after (before) `t`.
ZT_API ZtTime operator+(const ZtTime& t, std::int32_t secs);
ZT_API ZtTime operator-(const ZtTime& t, std::int32_t secs);
/// The number of seconds from b to a.
ZT_API std::int64_t operator-(const ZtTime& a, const ZtTime& b);

/// asString() into the stream.
ZT_API std::ostream& operator<<(std::ostream& os, const ZtTime& t);
