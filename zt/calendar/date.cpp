// Day-number conversions after the Gregorian algorithm of the Collected Algorithms of the
// ACM no. 199, name tables and lookups, weekday arithmetic, printing and parsing of ZtDate.
//
// Ranges. A day number is 32-bit; the conversions run in 64-bit intermediates so that no
// in-range input can wrap. The bracketed comments give the range of each intermediate for
// the day numbers jday() can produce (years 100 up to about 11.7 million).
#include "zt/calendar/date.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <limits>
#include <ostream>

#include "zt/frame/client_settings.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include "zt/text/c_string.h"

namespace {

constexpr std::uint32_t kMaxDayNumber = std::numeric_limits<std::uint32_t>::max();
// The day number of 1 March of year 0, the first day the inverse conversion handles.
constexpr std::uint32_t kFirstConvertible = 1721120;

constexpr unsigned char kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::uint16_t kFirstDayOfMonth[12] = {1,   32,  60,  91,  121, 152,
                                                182, 213, 244, 274, 305, 335};

const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
const char* const kMonthKeys[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                    "MAY",     "JUNE",     "JULY",      "AUGUST",
                                    "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const kDayNames[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};
const char* const kDayKeys[7] = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                 "FRIDAY", "SATURDAY", "SUNDAY"};

// The forward conversion without the two-digit year rule and without the existence check.
// month 1..12, day 1..31, year >= 0 when month > 2, >= 1 otherwise. 0 when the result does
// not fit a 32-bit day number.
constexpr std::uint32_t dayNumber(unsigned month, unsigned day, unsigned year) {
  std::uint64_t m = month;
  std::uint64_t y = year;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }                                     // m: [0, 11], the month counted from March
  const std::uint64_t c = y / 100;      // [0, 42949672]
  const std::uint64_t ya = y - 100 * c;  // [0, 99]
  const std::uint64_t n = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day +
                          1721119;  // [1721120, ~1.57e12]
  return n > kMaxDayNumber ? 0 : static_cast<std::uint32_t>(n);
}
static_assert(dayNumber(1, 1, 1901) == 2415386 && dayNumber(1, 1, 1970) == 2440588);
static_assert(dayNumber(3, 1, 0) == kFirstConvertible);
static_assert(dayNumber(12, 31, 65535) != 0, "every 16-bit year has a day number");

constexpr unsigned char upperAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

// The 1-based index of the last table entry whose first strlen(name) characters match name
// ignoring case; 0 when none does.
unsigned lookup(const char* name, const char* const* keys, unsigned count) {
  if (name == nullptr) return 0;
  const std::size_t n = std::strlen(name);
  for (unsigned i = count; i-- > 0;) {
    const char* key = keys[i];
    std::size_t k = 0;
    // A key is upper case and ends at its NUL, so a name longer than the key never matches.
    while (k < n && key[k] != '\0' && upperAscii(name[k]) == static_cast<unsigned char>(key[k]))
      ++k;
    if (k == n) return i + 1;
  }
  return 0;
}

ZtDate fromDayNumber(std::uint32_t n) {
  ZtDate d(0, 0);
  d.julian = n;
  return d;
}

// Day arithmetic shared by the operators: the invalid date stays invalid, and a result that
// is not a valid 32-bit day number is the invalid date.
ZtDate shifted(const ZtDate& d, std::int64_t days) {
  if (d.julian == 0) return fromDayNumber(0);
  const std::int64_t n = static_cast<std::int64_t>(d.julian) + days;
  return fromDayNumber(n <= 0 || n > static_cast<std::int64_t>(kMaxDayNumber)
                           ? 0
                           : static_cast<std::uint32_t>(n));
}

// ---- parsing ---------------------------------------------------------------------------
// The reader works on the stream buffer through peek/get, so it depends neither on the
// stream's format flags (a stream left in hex would misread month names) nor on its locale.

constexpr bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Consumes characters up to the next letter or digit, which stays in the stream. False at
// the end of the input or on a stream failure.
bool skipToWord(std::istream& is) {
  for (;;) {
    const int c = is.peek();
    if (!is.good()) return false;  // peek at the end sets end-of-file
    if (isAsciiDigit(c) || isAsciiLetter(c)) return true;
    is.get();
  }
}

enum class Number { read, notANumber, failed };

// Reads a decimal number at the current position (which skipToWord left at a letter or a
// digit). notANumber when a letter is there, with nothing consumed; failed for a number
// beyond 32 bits. The end of the input right after the last digit is fine.
Number readNumber(std::istream& is, unsigned& value) {
  int c = is.peek();
  if (!isAsciiDigit(c)) return Number::notANumber;
  std::uint64_t v = 0;  // [0, 2^32 + 9): stops growing once past 32 bits
  bool overflow = false;
  while (isAsciiDigit(c)) {
    is.get();
    if (!overflow) {
      v = 10 * v + static_cast<unsigned>(c - '0');
      overflow = v > std::numeric_limits<unsigned>::max();
    }
    c = is.peek();
  }
  if (overflow || is.bad()) return Number::failed;
  value = static_cast<unsigned>(v);
  return Number::read;
}

// Reads a word of letters at the current position and looks it up as a month name. 0 for
// an empty word (no month, although the lookup itself would give December) and for a word of
// 19 letters or more, which cannot be a month.
unsigned readMonthName(std::istream& is) {
  constexpr int kMaxLetters = 19;
  char word[kMaxLetters + 1];
  int n = 0;
  while (n < kMaxLetters) {
    const int c = is.peek();
    if (!isAsciiLetter(c)) break;
    word[n++] = static_cast<char>(is.get());
  }
  if (n == 0 || n == kMaxLetters) return 0;
  word[n] = '\0';
  return ZtDate::indexOfMonth(word);
}

}  // namespace

// ---- construction ----------------------------------------------------------------------

ZtDate::ZtDate() : julian(0) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr)
    julian = jday(static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_year + 1900));
}

ZtDate::ZtDate(unsigned day, unsigned year) : julian(0) {
  std::uint64_t n;  // [0, 2^33)
  if (year == 0) {
    n = std::uint64_t{day} + 2415386;
  } else {
    const std::uint32_t base = jday(12, 31, year - 1);
    if (base == 0) return;
    n = std::uint64_t{base} + day;
  }
  if (n <= kMaxDayNumber) julian = static_cast<std::uint32_t>(n);
}

ZtDate::ZtDate(unsigned day, const char* month, unsigned year)
    : julian(jday(indexOfMonth(month), day, year)) {}

ZtDate::ZtDate(unsigned day, unsigned month, unsigned year) : julian(jday(month, day, year)) {}

// ---- calendar arithmetic -----------------------------------------------------------------

std::uint32_t ZtDate::jday(unsigned month, unsigned day, unsigned year) {
  if (year < 100) year += 1900;
  if (!dayWithinMonth(month, day, year)) return 0;
  return dayNumber(month, day, year);
}

bool ZtDate::leapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned ZtDate::daysInYear(unsigned year) { return leapYear(year) ? 366 : 365; }

bool ZtDate::dayWithinMonth(unsigned month, unsigned day, unsigned year) {
  if (month < 1 || month > 12 || day < 1) return false;
  const unsigned last = kDaysInMonth[month - 1] + ((month == 2 && leapYear(year)) ? 1u : 0u);
  return day <= last;
}

void ZtDate::mdy(unsigned& month, unsigned& day, unsigned& year) const {
  if (julian < kFirstConvertible) {
    month = day = year = 0;
    return;
  }
  std::uint64_t j = julian - 1721119;                   // [1, 2^32 - 1721119]
  std::uint64_t y = (4 * j - 1) / 146097;               // [0, 117578]: 400-year cycles x 4
  j = 4 * j - 1 - 146097 * y;                           // [0, 146096]
  std::uint64_t d = j / 4;                              // [0, 36524]
  j = (4 * d + 3) / 1461;                               // [0, 99]
  d = 4 * d + 3 - 1461 * j;                             // [0, 1460]
  d = (d + 4) / 4;                                      // [1, 366]
  std::uint64_t m = (5 * d - 3) / 153;                  // [0, 11], counted from March
  d = 5 * d - 3 - 153 * m;                              // [0, 152]
  d = (d + 5) / 5;                                      // [1, 31]
  y = 100 * y + j;                                      // [0, ~11.76e6]
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  month = static_cast<unsigned>(m);
  day = static_cast<unsigned>(d);
  year = static_cast<unsigned>(y);
}

unsigned ZtDate::month() const {
  unsigned m, d, y;
  mdy(m, d, y);
  return m;
}

unsigned ZtDate::dayOfMonth() const {
  unsigned m, d, y;
  mdy(m, d, y);
  return d;
}

unsigned ZtDate::year() const {
  unsigned m, d, y;
  mdy(m, d, y);
  return y;
}

unsigned ZtDate::day() const {
  const unsigned y = year();
  if (y == 0) return 0;
  // 31 December of the year before, without the two-digit rule (year 100 follows year 99).
  return julian - dayNumber(12, 31, y - 1);
}

unsigned ZtDate::weekDay() const {
  return static_cast<unsigned>(((std::uint64_t{julian} + 1) % 7 + 6) % 7 + 1);
}

unsigned ZtDate::firstDayOfMonth(unsigned month) const {
  if (month < 1 || month > 12) return 0;
  return kFirstDayOfMonth[month - 1] + ((month >= 3 && leapYear(year())) ? 1u : 0u);
}

ZtDate ZtDate::previous(unsigned weekDay) const {
  if (weekDay < 1 || weekDay > 7 || julian == 0) return fromDayNumber(0);
  const unsigned w = this->weekDay() - 1;  // [0, 6]
  const unsigned t = weekDay - 1;          // [0, 6]
  const unsigned back = w >= t ? w - t : w + 7 - t;  // [0, 6]
  return fromDayNumber(julian > back ? julian - back : 0);
}

ZtDate ZtDate::previous(const char* dayName) const { return previous(dayOfWeek(dayName)); }

int ZtDate::compareTo(const ZtDate* d) const {
  const std::uint32_t other = d != nullptr ? d->julian : 0;
  return julian == other ? 0 : (julian > other ? 1 : -1);
}

ZtDate ZtDate::max(const ZtDate& d) const { return d.julian > julian ? d : *this; }

ZtDate ZtDate::min(const ZtDate& d) const { return d.julian < julian ? d : *this; }

unsigned ZtDate::hash() const { return julian & 0xFFFFu; }

ZtDate& ZtDate::operator+=(std::int32_t days) { return *this = shifted(*this, days); }

ZtDate& ZtDate::operator-=(std::int32_t days) {
  return *this = shifted(*this, -static_cast<std::int64_t>(days));
}

ZtDate operator+(const ZtDate& d, std::int32_t days) { return shifted(d, days); }

ZtDate operator+(std::int32_t days, const ZtDate& d) { return shifted(d, days); }

ZtDate operator-(const ZtDate& d, std::int32_t days) {
  return shifted(d, -static_cast<std::int64_t>(days));
}

std::int64_t operator-(const ZtDate& a, const ZtDate& b) {
  return static_cast<std::int64_t>(a.julian) - static_cast<std::int64_t>(b.julian);
}

// ---- names -------------------------------------------------------------------------------

const char* ZtDate::dayName(unsigned weekDay) {
  return weekDay >= 1 && weekDay <= 7 ? kDayNames[weekDay - 1] : nullptr;
}

const char* ZtDate::monthName(unsigned month) {
  return month >= 1 && month <= 12 ? kMonthNames[month - 1] : nullptr;
}

unsigned ZtDate::dayOfWeek(const char* name) { return lookup(name, kDayKeys, 7); }

unsigned ZtDate::indexOfMonth(const char* name) { return lookup(name, kMonthKeys, 12); }

// ---- settings ----------------------------------------------------------------------------

ZtDate::howToPrint ZtDate::setPrintOption(howToPrint option) {
  auto& settings = ZtClientSettings::current();
  const auto previous = static_cast<howToPrint>(settings.howToPrint);
  settings.howToPrint = option;
  return previous;
}

ZtDate::howToPrint ZtDate::setPrintOption(int option) {
  // The setting is 16 bits wide: a number beyond it is kept as one that names no style,
  // rather than cut down to a style it does not name.
  return setPrintOption(static_cast<howToPrint>(option >= 0 && option <= 0xFFFF ? option : 0xFFFF));
}

ZtDate::howToPrint ZtDate::getPrintOption() {
  return static_cast<howToPrint>(ZtClientSettings::current().howToPrint);
}

// ---- printing and parsing ----------------------------------------------------------------

void zt::detail::formatDate(const ZtDate& date, unsigned style, char* buf, std::size_t size) {
  if (size == 0) return;
  buf[0] = '\0';
  unsigned m, d, y;
  date.mdy(m, d, y);
  const char* name = ZtDate::monthName(m);
  if (date.julian == 0 || name == nullptr) return;
  switch (style) {
    case ZtDate::monthDayYear:
      std::snprintf(buf, size, "%s %u, %u", name, d, y);
      break;
    case ZtDate::dayMonAbbrevYear:
      std::snprintf(buf, size, "%2u-%.3s-%.2u", d, name, y % 100);
      break;
    case ZtDate::numericMDY:
      std::snprintf(buf, size, "%u/%u/%u", m, d, y % 100);
      break;
    case ZtDate::numericDMY:
      std::snprintf(buf, size, "%u/%u/%u", d, m, y % 100);
      break;
    case ZtDate::dayMonthYear:
      std::snprintf(buf, size, "%u %s %u", d, name, y);
      break;
    default:
      break;  // an unknown style prints nothing
  }
}

ZtCString ZtDate::asString() const {
  char buf[80];
  zt::detail::formatDate(*this, getPrintOption(), buf, sizeof buf);
  return ZtCString(buf);
}

void ZtDate::parseFrom(std::istream& is) {
  julian = 0;
  unsigned month = 0, day = 0, year = 0;
  bool ok = is.good() && skipToWord(is);
  if (ok) {
    const Number first = readNumber(is, month);
    if (first == Number::notANumber) {
      // "January 5, 1991": the month by name, then the day.
      month = readMonthName(is);
      ok = month != 0 && skipToWord(is) && readNumber(is, day) == Number::read;
    } else if (first == Number::read) {
      ok = skipToWord(is);
      if (ok) {
        const Number second = readNumber(is, day);
        if (second == Number::notANumber) {
          // "5 January 1991": the first number was the day.
          day = month;
          month = readMonthName(is);
          ok = month != 0;
        } else {
          ok = second == Number::read;
        }
      }
    } else {
      ok = false;
    }
  }
  // The year may end the input: end-of-file after its digits is no failure.
  ok = ok && skipToWord(is) && readNumber(is, year) == Number::read && !is.fail();
  if (ok) julian = jday(month, day, year);
  if (julian == 0) is.setstate(std::ios_base::failbit);
}

std::ostream& operator<<(std::ostream& os, const ZtDate& d) { return os << d.asString(); }

std::istream& operator>>(std::istream& is, ZtDate& d) {
  d.parseFrom(is);
  return is;
}

// ---- persistence -------------------------------------------------------------------------

void ZtDate::saveOn(Ztvostream& s) const { s << static_cast<unsigned long>(julian); }

void ZtDate::saveOn(ZtFile& f) const { f.Write(static_cast<unsigned long>(julian)); }

void ZtDate::restoreFrom(Ztvistream& s) {
  unsigned long n = 0;
  s >> n;
  julian = 0;
  if (s.fail()) return;
  if (n > kMaxDayNumber) {
    s.setstate(std::ios_base::failbit);
    return;
  }
  julian = static_cast<std::uint32_t>(n);
}

void ZtDate::restoreFrom(ZtFile& f) {
  unsigned long n = 0;
  julian = (f.Read(n) && n <= kMaxDayNumber) ? static_cast<std::uint32_t>(n) : 0;
}
