// Day-number conversions after the Gregorian algorithm of the Collected Algorithms of the
// ACM no. 199, name tables and lookups, weekday arithmetic, printing and parsing of ZtDate.
//
// Ranges. A day number is 32-bit; the conversions run in 64-bit intermediates so that no
// in-range input can wrap. The bracketed comments give the range of each intermediate for
// the day numbers jday() can produce (years 100 up to about 11.7 million).
#include "zt/calendar/date.h"

#include <cstring>
#include <ctime>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <limits>
#include <ostream>

#include "zt/frame/client_settings.h"
#include "zt/platform/ascii.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include "zt/text/c_string.h"

namespace {

constexpr std::uint32_t kMaxDayNumber = std::numeric_limits<std::uint32_t>::max();
// The day number of 1 March of year 0, the first day the inverse conversion handles.
constexpr std::uint32_t kFirstConvertible = 1721120;

constexpr std::uint16_t kFirstDayOfMonth[12] = {1,   32,  60,  91,  121, 152,
                                                182, 213, 244, 274, 305, 335};

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
const char* const kMonthKeys[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                    "MAY",     "JUNE",     "JULY",      "AUGUST",
                                    "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const kDayNames[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};
const char* const kDayKeys[7] = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                 "FRIDAY", "SATURDAY", "SUNDAY"};

using zt::detail::dayNumber;

static_assert(dayNumber(1, 1, 1901) == 2415386 && dayNumber(1, 1, 1970) == 2440588);
static_assert(dayNumber(3, 1, 0) == kFirstConvertible);
static_assert(dayNumber(12, 31, 65535) != 0, "every 16-bit year has a day number");
static_assert(dayNumber(1, 1, 1u << 20) - dayNumber(12, 31, (1u << 20) - 1) == 1 &&
                  dayNumber(3, 1, 1u << 20) - dayNumber(2, 28, 1u << 20) == 2,  // a leap year
              "the 32-bit and the 64-bit day numbers meet");

// The month term of the 32-bit day number, for each month counted from March.
constexpr bool monthTermsAgree() {
  for (unsigned m = 0; m < 12; ++m)
    if ((979 * (m + 3) - 2919) / 32 != (153 * m + 2) / 5) return false;
  return true;
}
static_assert(monthTermsAgree());

// The two calendar-date conversions on either side of the end of the 32-bit one, and at its
// start.
constexpr bool calendarDatesAgree(std::uint32_t julian) {
  const zt::detail::CalendarDate a = zt::detail::calendarDate(julian);
  const zt::detail::CalendarDate b = zt::detail::calendarDateWide(julian);
  return a.month == b.month && a.day == b.day && a.year == b.year;
}
static_assert(calendarDatesAgree(kFirstConvertible - 1) && calendarDatesAgree(kFirstConvertible) &&
              calendarDatesAgree(kFirstConvertible + (1u << 30) - 2) &&
              calendarDatesAgree(kFirstConvertible + (1u << 30) - 1) &&
              calendarDatesAgree(2415386) && calendarDatesAgree(0xFFFFFFFFu));
static_assert(zt::detail::calendarDate(2440588).year == 1970 &&
              zt::detail::calendarDate(2440588).month == 1 &&
              zt::detail::calendarDate(2440588).day == 1);

// The 1-based index of the last table entry whose first strlen(name) characters match name
// ignoring case; 0 when none does.
unsigned lookup(const char* name, const char* const* keys, unsigned count) {
  if (name == nullptr) return 0;
  const std::size_t n = std::strlen(name);
  for (unsigned i = count; i-- > 0;) {
    const char* key = keys[i];
    std::size_t k = 0;
    // A key is upper case and ends at its NUL, so a name longer than the key never matches.
    while (k < n && key[k] != '\0' &&
           zt::detail::asciiUpper(static_cast<unsigned char>(name[k])) ==
               static_cast<unsigned char>(key[k]))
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

// ---- parsing ---------------------------------------------------------------------------
// The reader works on the stream buffer directly, under one sentry for the whole date, so it
// depends neither on the stream's format flags (a stream left in hex would misread month
// names) nor on its locale. It looks at each character before taking it, so a character it
// does not want stays in the stream; once the buffer has ended it reads nothing more.

constexpr int kEnd = -1;  // what DateReader::peek() answers at the end of the input

// The character classes of the library's ASCII home, for what DateReader::peek() answers (a
// byte or kEnd, which is neither a digit nor a letter).
constexpr bool isDigit(int c) {
  return c != kEnd && zt::detail::asciiDigit(static_cast<unsigned char>(c));
}
constexpr bool isLetter(int c) {
  return c != kEnd && zt::detail::asciiAlpha(static_cast<unsigned char>(c));
}
static_assert(!isDigit(kEnd) && !isLetter(kEnd) && isDigit('7') && isLetter('q') &&
              !isLetter('['));

class DateReader {
 public:
  explicit DateReader(std::streambuf* sb) noexcept : sb_(sb) {}

  // The next character without taking it; kEnd at the end of the input.
  int peek() {
    if (ended_) return kEnd;
    const int c = sb_->sgetc();
    if (c == std::char_traits<char>::eof()) {
      ended_ = true;
      return kEnd;
    }
    return static_cast<unsigned char>(c);
  }
  void take() { sb_->sbumpc(); }
  bool ended() const noexcept { return ended_; }

  // Takes characters up to the next letter or digit, which stays. False at the end of the
  // input.
  bool skipToWord() {
    for (;;) {
      const int c = peek();
      if (c == kEnd) return false;
      if (isDigit(c) || isLetter(c)) return true;
      take();
    }
  }

  enum class Number { read, notANumber, failed };

  // Reads a decimal number at the current position (which skipToWord left at a letter or a
  // digit). notANumber when a letter is there, with nothing taken; failed for a number
  // beyond 32 bits. The end of the input right after the last digit is fine.
  Number readNumber(unsigned& value) {
    int c = peek();
    if (!isDigit(c)) return Number::notANumber;
    std::uint64_t v = 0;  // [0, 2^32 + 9): stops growing once past 32 bits
    bool overflow = false;
    while (isDigit(c)) {
      take();
      if (!overflow) {
        v = 10 * v + static_cast<unsigned>(c - '0');
        overflow = v > std::numeric_limits<unsigned>::max();
      }
      c = peek();
    }
    if (overflow) return Number::failed;
    value = static_cast<unsigned>(v);
    return Number::read;
  }

  // Reads a word of letters at the current position and looks it up as a month name. 0 for
  // an empty word (no month, although the lookup itself would give December) and for a word
  // of 19 letters or more, which cannot be a month (reading stops after the 19th).
  unsigned readMonthName() {
    constexpr int kMaxLetters = 19;
    char word[kMaxLetters + 1];
    int n = 0;
    while (n < kMaxLetters) {
      const int c = peek();
      if (!isLetter(c)) break;
      take();
      word[n++] = static_cast<char>(c);
    }
    if (n == 0 || n == kMaxLetters) return 0;
    word[n] = '\0';
    return ZtDate::indexOfMonth(word);
  }

 private:
  std::streambuf* sb_;
  bool ended_ = false;
};

// The day number of the date at the reader's position, 0 when the text holds none.
std::uint32_t readDate(DateReader& r) {
  using Number = DateReader::Number;
  unsigned month = 0, day = 0, year = 0;
  if (!r.skipToWord()) return 0;
  const Number first = r.readNumber(month);
  if (first == Number::notANumber) {
    // "January 5, 1991": the month by name, then the day.
    month = r.readMonthName();
    if (month == 0 || !r.skipToWord() || r.readNumber(day) != Number::read) return 0;
  } else if (first == Number::read) {
    if (!r.skipToWord()) return 0;
    const Number second = r.readNumber(day);
    if (second == Number::notANumber) {
      // "5 January 1991": the first number was the day.
      day = month;
      month = r.readMonthName();
      if (month == 0) return 0;
    } else if (second != Number::read) {
      return 0;
    }
  } else {
    return 0;
  }
  // The year may end the input: the end after its digits is no failure.
  if (!r.skipToWord() || r.readNumber(year) != Number::read) return 0;
  return ZtDate::jday(month, day, year);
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


// ---- calendar arithmetic -----------------------------------------------------------------

unsigned ZtDate::day() const {
  const unsigned y = year();
  if (y == 0) return 0;
  // 31 December of the year before, without the two-digit rule (year 100 follows year 99).
  return julian - dayNumber(12, 31, y - 1);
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

namespace {

// "00" .. "99", for writing two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The month names padded to 16 bytes, so that one fixed-size copy writes any of them.
struct PaddedName {
  char text[16];
  unsigned char length;
};
constexpr PaddedName kPaddedMonths[12] = {
    {"January", 7}, {"February", 8}, {"March", 5},     {"April", 5},    {"May", 3},       {"June", 4},
    {"July", 4},    {"August", 6},   {"September", 9}, {"October", 7},  {"November", 8},  {"December", 8}};

constexpr bool paddedMonthsMatch() {
  for (unsigned i = 0; i < 12; ++i) {
    const char* a = kPaddedMonths[i].text;
    const char* b = kMonthNames[i];
    unsigned n = 0;
    while (b[n] != '\0' && a[n] == b[n]) ++n;
    if (b[n] != '\0' || a[n] != '\0' || n != kPaddedMonths[i].length) return false;
  }
  return true;
}
static_assert(paddedMonthsMatch());

// The name of month m (1..12); returns the end. Writes 16 bytes whatever its length.
char* putMonthName(char* p, unsigned m) noexcept {
  const PaddedName& name = kPaddedMonths[m - 1];
  std::memcpy(p, name.text, sizeof name.text);
  return p + name.length;
}

// v (0..99) in decimal without a leading zero, without a branch on its digit count; returns
// the end. Writes two bytes either way.
char* putSmall(char* p, unsigned v) noexcept {
  const char* pair = kDigitPairs + 2 * v;
  const unsigned single = v < 10 ? 1u : 0u;
  p[0] = pair[single];
  p[1] = pair[1];
  return p + 2 - single;
}

// v (0..99) in two digits; returns the end.
char* putPair(char* p, unsigned v) noexcept {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

// v in decimal without leading zeros; returns the end.
char* putNumber(char* p, unsigned v) noexcept {
  if (v < 100) return putSmall(p, v);
  if (v < 10000) {
    p = putSmall(p, v / 100);
    return putPair(p, v % 100);
  }
  char digits[10];
  unsigned n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n != 0) *p++ = digits[--n];
  return p;
}

// The text of `date` in print style `style` at `out`, which holds zt::kDateTextSize bytes;
// no NUL. Returns its length: 0 for the invalid date, a day number whose month is not 1..12,
// or an unknown style. The longest text, "September 30, " and an eight-digit year, is 22
// characters; a month name is written with 16 bytes, which end by the 19th.
std::size_t dateText(const ZtDate& date, unsigned style, char* out) noexcept {
  const zt::detail::CalendarDate c = zt::detail::calendarDate(date.julian);
  if (date.julian == 0 || c.month < 1 || c.month > 12) return 0;
  char* p = out;
  switch (style) {
    case ZtDate::monthDayYear:  // "January 5, 1991"
      p = putMonthName(p, c.month);
      *p++ = ' ';
      p = putSmall(p, c.day);
      *p++ = ',';
      *p++ = ' ';
      p = putNumber(p, c.year);
      break;
    case ZtDate::dayMonAbbrevYear: {  // " 5-Jan-91": the day in two places, the year in two digits
      const char* name = kMonthNames[c.month - 1];
      p = putPair(p, c.day);
      if (c.day < 10) out[0] = ' ';
      *p++ = '-';
      *p++ = name[0];
      *p++ = name[1];
      *p++ = name[2];
      *p++ = '-';
      p = putPair(p, c.year % 100);
      break;
    }
    case ZtDate::numericMDY:  // "1/5/91"
      p = putSmall(p, c.month);
      *p++ = '/';
      p = putSmall(p, c.day);
      *p++ = '/';
      p = putSmall(p, c.year % 100);
      break;
    case ZtDate::numericDMY:  // "5/1/91"
      p = putSmall(p, c.day);
      *p++ = '/';
      p = putSmall(p, c.month);
      *p++ = '/';
      p = putSmall(p, c.year % 100);
      break;
    case ZtDate::dayMonthYear:  // "5 January 1991"
      p = putSmall(p, c.day);
      *p++ = ' ';
      p = putMonthName(p, c.month);
      *p++ = ' ';
      p = putNumber(p, c.year);
      break;
    default:
      break;  // an unknown style prints nothing
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t zt::formatDate(const ZtDate& date, ZtDate::howToPrint style, char* buf,
                           std::size_t size) noexcept {
  char text[kDateTextSize];
  const std::size_t n = dateText(date, style, text);
  if (size != 0) {
    const std::size_t kept = n < size ? n : size - 1;
    std::memcpy(buf, text, kept);
    buf[kept] = '\0';
  }
  return n;
}

void zt::detail::formatDate(const ZtDate& date, unsigned style, char* buf, std::size_t size) {
  if (size == 0) return;
  char text[kDateTextSize];
  const std::size_t n = dateText(date, style, text);
  const std::size_t kept = n < size ? n : size - 1;
  std::memcpy(buf, text, kept);
  buf[kept] = '\0';
}

ZtCString ZtDate::asString() const {
  char text[zt::kDateTextSize];
  const std::size_t n = dateText(*this, getPrintOption(), text);
  return ZtCString(std::string_view(text, n));  // one allocation, sized to the text
}

void ZtDate::parseFrom(std::istream& is) {
  julian = 0;
  const std::istream::sentry ok(is, true);  // no white space skipped: the reader does that
  if (!ok) {
    is.setstate(std::ios_base::failbit);  // the sentry set it already; said for the reader
    return;
  }
  std::ios_base::iostate state = std::ios_base::goodbit;
  std::uint32_t n = 0;
  DateReader r(is.rdbuf());
  try {
    n = readDate(r);
  } catch (...) {
    // A stream buffer that throws: the stream goes bad, and the exception goes on only when
    // the stream asks for exceptions on badbit, as its own reading operations do.
    state |= std::ios_base::badbit;
    if ((is.exceptions() & std::ios_base::badbit) != 0) {
      try {
        is.setstate(state | std::ios_base::failbit);
      } catch (const std::ios_base::failure&) {
      }
      throw;
    }
  }
  if (r.ended()) state |= std::ios_base::eofbit;
  if (n == 0) state |= std::ios_base::failbit;
  // A stream that throws on one of these bits throws before the date is set.
  if ((state & is.exceptions()) == 0) julian = n;
  is.setstate(state);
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
