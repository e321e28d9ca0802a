// ZtTime: conversions between seconds since refDate (GMT) and the local clock, the
// daylight-saving rules, printing and the persistent form.
//
// Ranges. Seconds are 32-bit. Every conversion from a local reading runs in 64-bit signed
// intermediates, so that no input wraps, and gives the invalid time when the moment falls
// outside 1 .. 2^32 - 1 seconds. The zone offset Z is the standard library's, seconds west
// of Greenwich (|Z| below a day).
#include "zt/calendar/clock_time.h"

#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <ostream>

#include "zt/frame/client_settings.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include "zt/text/c_string.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::uint32_t>::max();
// Day numbers of refDate and maxDate. The conversions use these constants, so they do not
// depend on the order in which static objects are built; library.cpp builds the exported
// dates from the same values.
constexpr std::int64_t kRefDay = 2415386;
constexpr std::int64_t kMaxDay = kRefDay + 49709;
static_assert((kMaxDay - kRefDay + 1) * kSecondsPerDay - 1 <= kMaxSeconds,
              "the last second of maxDate fits in 32 bits");
static_assert((kMaxDay - kRefDay + 2) * kSecondsPerDay - 1 > kMaxSeconds,
              "maxDate is the last such day");

// The time-zone state of the standard library, read at every use: a program that changes TZ
// and calls tzset() sees the new zone at once.
std::int64_t zoneOffset() { return static_cast<std::int64_t>(::timezone); }
bool observesDaylightSaving() { return ::daylight != 0; }

ZtTime fromSeconds(std::int64_t s) {
  ZtDate none(0, 0);
  none.julian = 0;
  ZtTime t(none);
  t.seconds = (s <= 0 || s > kMaxSeconds) ? 0 : static_cast<std::uint32_t>(s);
  return t;
}

// Seconds since refDate on the local clock; may be negative (the hours before refDate's
// local midnight west of Greenwich) or past 32 bits (east of it). [-2 days, 2^32 + 2 days)
std::int64_t localSeconds(const ZtTime& t) {
  return static_cast<std::int64_t>(t.seconds) - zoneOffset() + (t.isDST() ? 3600 : 0);
}

// Seconds into the local day of a local reading, [0, 86399].
std::int64_t secondOfDay(std::int64_t local) {
  const std::int64_t r = local % kSecondsPerDay;
  return r < 0 ? r + kSecondsPerDay : r;
}

std::int64_t localSecondOfDay(const ZtTime& t) { return secondOfDay(localSeconds(t)); }

// The day number of the local date of a local reading (floor division: a reading before
// refDate's midnight lies on 31 December 1900).
std::uint32_t localDay(std::int64_t local) {
  const std::int64_t days = local >= 0 ? local / kSecondsPerDay : -((-local + 86399) / 86400);
  return static_cast<std::uint32_t>(days + kRefDay);  // [2415384, 2465097]
}

// The daylight-saving bounds of one year, as beginDST() and endDST() answer them. They depend
// on the year and on the zone offset only, so each year's bounds are kept with the offset
// they were computed for; a change of zone (TZ and tzset()) shows at once as another offset.
// The table is per thread and made at its first use; the years of the 32-bit seconds
// (1900 ... 2037, the GMT years isDST() asks for) each have an entry.
struct DstBounds {
  unsigned year = 0;
  std::int64_t zone = 0;
  bool known = false;
  std::uint32_t begin = 0, end = 0;
};

constexpr unsigned kCachedYears = 256;

DstBounds dstBounds(unsigned year) {
  thread_local std::unique_ptr<DstBounds[]> cache;
  const std::int64_t zone = zoneOffset();
  if (!cache) cache.reset(new (std::nothrow) DstBounds[kCachedYears]);
  DstBounds fresh;
  DstBounds& cached = cache ? cache[year % kCachedYears] : fresh;  // no memory: no cache
  if (!cached.known || cached.year != year || cached.zone != zone) {
    cached.begin = ZtTime::beginDST(year).seconds;
    cached.end = ZtTime::endDST(year).seconds;
    cached.year = year;
    cached.zone = zone;
    cached.known = true;
  }
  return cached;
}

// The seconds of a local standard-time reading: (date - refDate) x 86400 + clock + Z.
// [-2^38, 2^48): the clock part may hold any 32-bit h, m and s.
std::int64_t localToSeconds(const ZtDate& date, std::int64_t clock) {
  return (static_cast<std::int64_t>(date.julian) - kRefDay) * kSecondsPerDay + clock +
         zoneOffset();
}

int fromFlag(std::uint16_t f) { return static_cast<std::int16_t>(f); }

}  // namespace

// ---- construction ----------------------------------------------------------------------

ZtTime::ZtTime() : seconds(0) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return;
  const ZtDate today(static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_year + 1900));
  buildFrom(today, static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
            static_cast<unsigned>(local.tm_sec));
}

ZtTime::ZtTime(unsigned h, unsigned m, unsigned s) : seconds(0) { buildFrom(ZtDate(), h, m, s); }

ZtTime::ZtTime(const ZtDate& date, unsigned h, unsigned m, unsigned s) : seconds(0) {
  buildFrom(date, h, m, s);
}

void ZtTime::buildFrom(const ZtDate& date, unsigned h, unsigned m, unsigned s) {
  seconds = 0;
  if (date.julian == 0) return;
  const std::int64_t clock = 3600 * std::int64_t{h} + 60 * std::int64_t{m} + s;
  *this = fromSeconds(localToSeconds(date, clock));
  if (seconds != 0 && isDST()) {
    // A daylight-saving reading is an hour ahead of standard time. If going back that hour
    // leaves daylight-saving time, the reading lay in the hour skipped in spring.
    *this = fromSeconds(static_cast<std::int64_t>(seconds) - 3600);
    if (seconds != 0 && !isDST()) seconds = 0;
  }
}

ZtTime ZtTime::buildLocal(const ZtDate& date, unsigned h) {
  if (date.julian == 0) return fromSeconds(0);
  return fromSeconds(localToSeconds(date, 3600 * std::int64_t{h}));
}

ZtDate::ZtDate(const ZtTime& t) : julian(0) {
  if (t.seconds == 0) return;
  julian = localDay(localSeconds(t));
}

// ---- the local clock ---------------------------------------------------------------------

std::uint32_t ZtTime::localSecs() const {
  if (seconds == 0) return 0;
  const std::int64_t local = localSeconds(*this);
  return (local < 0 || local > kMaxSeconds) ? 0 : static_cast<std::uint32_t>(local);
}

bool ZtTime::isDST() const {
  if (!observesDaylightSaving()) return false;
  const unsigned year = ZtDate(seconds / 86400, 0).year();  // of the GMT date
  const DstBounds b = dstBounds(year);
  return b.begin != 0 && b.end != 0 && b.begin <= seconds && seconds < b.end;
}

ZtTime ZtTime::beginDST(unsigned year) {
  if (year < 100) year += 1900;  // as every year of the calendar
  ZtDate start(0, 0);
  if (year >= 1987) {
    start = ZtDate(31, 3u, year).previous(7) + 7;  // first Sunday in April
  } else if (year == 1974) {
    start = ZtDate(6, 1u, 1974);
  } else if (year == 1975) {
    start = ZtDate(23, 2u, 1975);
  } else {
    start = ZtDate(30, 4u, year).previous(7);  // last Sunday in April
  }
  return buildLocal(start, 2);
}

ZtTime ZtTime::endDST(unsigned year) {
  if (year < 100) year += 1900;
  return buildLocal(ZtDate(31, 10u, year).previous(7), 1);  // last Sunday in October
}

bool ZtTime::assertDate(const ZtDate& date) {
  return date.julian >= kRefDay && date.julian <= kMaxDay;
}

unsigned ZtTime::hour() const { return static_cast<unsigned>(localSecondOfDay(*this) / 3600); }

unsigned ZtTime::minute() const {
  return static_cast<unsigned>(localSecondOfDay(*this) % 3600 / 60);
}

unsigned ZtTime::hourGMT() const { return seconds % 86400 / 3600; }

unsigned ZtTime::minuteGMT() const { return seconds % 86400 % 3600 / 60; }

unsigned ZtTime::second() const { return seconds % 86400 % 3600 % 60; }

// ---- comparison and arithmetic -----------------------------------------------------------

int ZtTime::compareTo(const ZtTime* t) const {
  const std::uint32_t other = t != nullptr ? t->seconds : 0;
  return seconds == other ? 0 : (seconds > other ? 1 : -1);
}

ZtTime ZtTime::max(const ZtTime& t) const { return t.seconds > seconds ? t : *this; }

ZtTime ZtTime::min(const ZtTime& t) const { return t.seconds < seconds ? t : *this; }

unsigned ZtTime::hash() const { return seconds & 0xFFFFu; }

ZtTime& ZtTime::operator+=(std::int32_t secs) {
  if (seconds != 0) *this = fromSeconds(static_cast<std::int64_t>(seconds) + secs);
  return *this;
}

ZtTime& ZtTime::operator-=(std::int32_t secs) {
  if (seconds != 0) *this = fromSeconds(static_cast<std::int64_t>(seconds) - secs);
  return *this;
}

ZtTime operator+(const ZtTime& t, std::int32_t secs) {
  ZtTime r = t;
  return r += secs;
}

ZtTime operator-(const ZtTime& t, std::int32_t secs) {
  ZtTime r = t;
  return r -= secs;
}

std::int64_t operator-(const ZtTime& a, const ZtTime& b) {
  return static_cast<std::int64_t>(a.seconds) - static_cast<std::int64_t>(b.seconds);
}

// ---- settings ----------------------------------------------------------------------------

int ZtTime::printDate(int flag) {
  auto& settings = ZtClientSettings::current();
  const int previous = fromFlag(settings.printDate);
  settings.printDate = zt::detail::settingFlag(flag);
  return previous;
}

int ZtTime::getPrintDateFlag() { return fromFlag(ZtClientSettings::current().printDate); }

int ZtTime::milTime(int flag) {
  auto& settings = ZtClientSettings::current();
  const int previous = fromFlag(settings.milTime);
  settings.milTime = zt::detail::settingFlag(flag);
  return previous;
}

int ZtTime::getMilTimeFlag() { return fromFlag(ZtClientSettings::current().milTime); }

// ---- printing and persistence ------------------------------------------------------------

namespace {

// Two decimal digits of v (below 100).
char* twoDigits(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

ZtCString ZtTime::asString() const {
  char buf[80] = "";
  if (seconds != 0) {
    // The local reading is worked out once, for the date and the clock alike.
    const std::int64_t local = localSeconds(*this);
    char* p = buf;
    if (getPrintDateFlag() != 0) {
      ZtDate date(0, 0);
      date.julian = localDay(local);
      p = buf + zt::formatDate(date, ZtDate::getPrintOption(), buf, zt::kDateTextSize);
      *p++ = ' ';  // the date is shorter than zt::kDateTextSize
    }
    const bool military = getMilTimeFlag() != 0;
    const auto ofDay = static_cast<unsigned>(secondOfDay(local));
    const unsigned h = ofDay / 3600;
    const unsigned clockHour = (military || h <= 12) ? h : h - 12;
    if (clockHour >= 10) *p++ = static_cast<char>('0' + clockHour / 10);
    *p++ = static_cast<char>('0' + clockHour % 10);
    *p++ = ':';
    p = twoDigits(p, ofDay % 3600 / 60);
    *p++ = ':';
    p = twoDigits(p, second());
    *p++ = ' ';
    if (!military) {
      *p++ = h < 12 ? 'a' : 'p';
      *p++ = 'm';
    }
    *p = '\0';
  }
  return ZtCString(buf);
}

std::ostream& operator<<(std::ostream& os, const ZtTime& t) { return os << t.asString(); }

void ZtTime::saveOn(Ztvostream& s) const { s << static_cast<unsigned long>(seconds); }

void ZtTime::saveOn(ZtFile& f) const { f.Write(static_cast<unsigned long>(seconds)); }

void ZtTime::restoreFrom(Ztvistream& s) {
  unsigned long n = 0;
  s >> n;
  seconds = 0;
  if (s.fail()) return;
  if (n > static_cast<unsigned long>(kMaxSeconds)) {
    s.setstate(std::ios_base::failbit);
    return;
  }
  seconds = static_cast<std::uint32_t>(n);
}

void ZtTime::restoreFrom(ZtFile& f) {
  unsigned long n = 0;
  seconds = (f.Read(n) && n <= static_cast<unsigned long>(kMaxSeconds))
                ? static_cast<std::uint32_t>(n)
                : 0;
}
