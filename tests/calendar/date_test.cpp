/*
 * Exercises ZtDate and zt::formatDate: day numbers, calendar parts, weekdays, names, arithmetic,
 * printing, parsing and stored forms. A date is carried by its day number in the field julian,
 * where 0 marks the invalid date, so failure checks mostly compare julian with 0. Constructors
 * take the day before the month, while jday() and mdy() put the month first. The print style is
 * state shared between dates, so the tests that change it hold a PrintOptionGuard, declared before
 * the first change.
 */
#include "zt/calendar/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/text/c_string.h"

namespace {

namespace chr = std::chrono;

// Goes through the stream operator, so a ZtCString can be compared with a literal as a std::string
// and failures print readable text.
std::string text(const ZtCString& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

// Restores the calling client's print style when a test ends.
struct PrintOptionGuard {
  // Read when the guard is constructed. A guard declared after a setPrintOption() call would save,
  // and later restore, the changed style.
  ZtDate::howToPrint saved = ZtDate::getPrintOption();
  ~PrintOptionGuard() { ZtDate::setPrintOption(saved); }
};

struct Mdy {
  unsigned m, d, y;
};

Mdy mdyOf(const ZtDate& date) {
  // Starts at zero because mdy() answers through references; the members have defined values
  // whatever it does with them.
  Mdy r{};
  date.mdy(r.m, r.d, r.y);
  return r;
}

TEST(Date, DayNumbersAndLeapYears) {
  struct Case {
    unsigned m, d, y;
    std::uint32_t expected;
  } cases[] = {
      {1, 1, 1901, 2415386}, {1, 1, 1970, 2440588}, {1, 1, 70, 2440588},  // two-digit year
      {2, 29, 1900, 0},      {13, 1, 1991, 0},      {1, 0, 1991, 0},
      {0, 1, 1991, 0},       {4, 31, 1991, 0},      {2, 29, 1991, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZtDate::jday(c.m, c.d, c.y), c.expected) << c.m << "/" << c.d << "/" << c.y;
  // Leap days are checked for being accepted at all: 2000 is divisible by 400 and 1992 by 4 but
  // not by 100. The table above has 1900, divisible by 100 but not by 400, rejected with 0.
  EXPECT_NE(ZtDate::jday(2, 29, 2000), 0u);
  EXPECT_NE(ZtDate::jday(2, 29, 1992), 0u);

  EXPECT_FALSE(ZtDate::leapYear(1900));
  EXPECT_TRUE(ZtDate::leapYear(2000));
  EXPECT_TRUE(ZtDate::leapYear(1992));
  EXPECT_FALSE(ZtDate::leapYear(1991));
  EXPECT_EQ(ZtDate::daysInYear(1900), 365u);
  EXPECT_EQ(ZtDate::daysInYear(2000), 366u);
}

// Every day from 1601 to 2400 against the standard library's civil calendar: the day
// number, its inverse, the day of the year and the weekday.
TEST(Date, ConversionsAgreeWithTheCivilCalendar) {
  const chr::sys_days first = chr::year{1601} / chr::January / 1;
  const chr::sys_days last = chr::year{2400} / chr::December / 31;
  for (chr::sys_days day = first; day <= last; day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const auto m = static_cast<unsigned>(ymd.month());
    const auto d = static_cast<unsigned>(ymd.day());
    const auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));
    // sys_days counts from 1 January 1970, whose day number is 2440588. 1 January 1991 is 7670
    // days later, giving 2448258; 1 January 1901 counts as -25202, giving 2415386.
    const auto expected = static_cast<std::uint32_t>(day.time_since_epoch().count() + 2440588);
    const ZtDate date(d, m, y);
    // ASSERT rather than EXPECT: the loop covers 292194 days, and one systematic error would
    // otherwise be reported for a huge number of them.
    ASSERT_EQ(date.julian, expected) << m << "/" << d << "/" << y;
    const Mdy back = mdyOf(date);
    ASSERT_TRUE(back.m == m && back.d == d && back.y == y) << expected;
    const chr::sys_days newYear = ymd.year() / chr::January / 1;
    // The difference is 0 on 1 January, while day() counts from 1.
    ASSERT_EQ(date.day(), static_cast<unsigned>((day - newYear).count() + 1)) << expected;
    // The ISO encoding runs from Monday = 1 to Sunday = 7, the same numbering that dayName() uses.
    ASSERT_EQ(date.weekDay(), chr::weekday{day}.iso_encoding()) << expected;
  }
  EXPECT_EQ(ZtDate(1, 1u, 1970).weekDay(), 4u);  // a Thursday
}

TEST(Date, ConstructorsFromDayOfYearAndNames) {
  EXPECT_EQ(ZtDate(0, 0).julian, 2415386u);  // 1 January 1901
  // With two arguments the first is the day of the year, not of the month, and a two-digit year
  // such as 91 means 1991.
  EXPECT_EQ(ZtDate(1, 91), ZtDate(1, 1u, 1991));
  EXPECT_EQ(ZtDate(366, 1992), ZtDate(31, 12u, 1992));
  EXPECT_EQ(ZtDate(366, 1991), ZtDate(1, 1u, 1992));  // runs on into the next year
  EXPECT_EQ(ZtDate(5, "jan", 91), ZtDate(5, 1u, 1991));
  EXPECT_EQ(ZtDate(5, "September", 2005).julian, ZtDate::jday(9, 5, 2005));
  EXPECT_EQ(ZtDate(5, "Xyz", 91).julian, 0u);
  EXPECT_EQ(ZtDate(5, static_cast<const char*>(nullptr), 91).julian, 0u);
  EXPECT_EQ(ZtDate(31, 2u, 1991).julian, 0u);
  EXPECT_EQ(ZtDate(1, 0, 1991).julian, 0u);  // month 0, not a null name
  EXPECT_EQ(ZtDate(1, -1, 1991).julian, 0u);
  // A month of any integer type: never ambiguous, and never cut down to a month in range.
  EXPECT_EQ(ZtDate(5L, 1L, 1991L), ZtDate(5, 1u, 1991));
  EXPECT_EQ(ZtDate(5, std::size_t{12}, 1991), ZtDate(5, 12u, 1991));
  // This month is 4294967297, whose low 32 bits are 1. If it were narrowed before the range check,
  // it would pass as January.
  EXPECT_EQ(ZtDate(5, (std::int64_t{1} << 32) | 1, 1991).julian, 0u);
  EXPECT_EQ(ZtDate(366, 1992).day(), 366u);
}

TEST(Date, DefaultIsTodayOnTheLocalClock) {
  // The clock is read here before the default constructor reads it, so today can be later than
  // expected but not earlier. That is why the final check allows expected + 1 and not expected -
  // 1.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  const ZtDate today;
  // std::tm counts months from 0 and years from 1900, hence the two additions.
  const ZtDate expected(static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_year + 1900));
  // Midnight may pass between the two readings.
  EXPECT_TRUE(today == expected || today == expected + 1);
}

TEST(Date, YearsBeyondThirtyTwoBitDayNumbersAreInvalid) {
  // Year 11000000 has day numbers near 4.02 billion, still below the 32-bit limit of 4294967295,
  // so the date must survive the round trip to its year.
  const ZtDate far(31, 12u, 11000000);
  ASSERT_NE(far.julian, 0u);
  EXPECT_EQ(far.year(), 11000000u);
  EXPECT_EQ(ZtDate::jday(1, 1, 4000000000u), 0u);
  EXPECT_EQ(ZtDate(4294967295u, 0).julian, 0u);
  // Day 1 of 1992 is 2448623. Adding this day of the year in 32 bits would wrap to 2448621, which
  // is 30 December 1991, so an unchecked sum would look like a real date.
  EXPECT_EQ(ZtDate(4294967295u, 1992).julian, 0u);
}

TEST(Date, InvalidDateHasNoCalendarParts) {
  ZtDate invalid(0, 0);
  // The constructor call alone gives 1 January 1901, a valid date, so the day number has to be
  // cleared by hand.
  invalid.julian = 0;
  const Mdy parts = mdyOf(invalid);
  EXPECT_EQ(parts.m, 0u);
  EXPECT_EQ(parts.d, 0u);
  EXPECT_EQ(parts.y, 0u);
  EXPECT_EQ(invalid.day(), 0u);
  EXPECT_FALSE(invalid.isValid());
}

TEST(Date, PreviousWeekday) {
  const ZtDate monday(7, 1u, 1991);
  ASSERT_EQ(monday.weekDay(), 1u);
  struct Case {
    unsigned weekDay;
    unsigned expectedDay;  // of January 1991
  } cases[] = {{1, 7}, {7, 6}, {3, 2}, {2, 1}};
  // A date that already falls on the wanted weekday is its own answer, so Monday gives the 7th
  // again. The search reaches back at most six days: Tuesday gives the 1st.
  for (const auto& c : cases)
    EXPECT_EQ(monday.previous(c.weekDay), ZtDate(c.expectedDay, 1u, 1991)) << c.weekDay;
  EXPECT_EQ(monday.previous("sun"), ZtDate(6, 1u, 1991));
  EXPECT_EQ(monday.previous("w"), ZtDate(2, 1u, 1991));

  // Weekdays that do not exist give the invalid date.
  EXPECT_EQ(monday.previous(0).julian, 0u);
  EXPECT_EQ(monday.previous(-1).julian, 0u);
  EXPECT_EQ(monday.previous(8u).julian, 0u);
  EXPECT_EQ(monday.previous(7L), ZtDate(6, 1u, 1991));
  // The low 32 bits are 7, so narrowing the argument would turn it into Sunday and give 6 January.
  EXPECT_EQ(monday.previous((std::int64_t{1} << 32) | 7).julian, 0u);
  EXPECT_EQ(monday.previous("Xday").julian, 0u);
  ZtDate invalid(0, 0);
  invalid.julian = 0;
  EXPECT_EQ(invalid.previous(3u).julian, 0u);
}

TEST(Date, NameLookups) {
  struct Case {
    const char* name;
    unsigned month;
    unsigned day;
  } cases[] = {
      {"J", 7, 0},         {"jan", 1, 0},     {"Ma", 5, 0},       {"Ju", 7, 0},
      {"Xyz", 0, 0},       {"", 12, 7},       {"t", 0, 4},        {"s", 9, 7},
      {"DECEMBER", 12, 0}, {"Januaryx", 0, 0}, {"mon", 0, 1},      {"Wednesday", 0, 3},
  };
  // Each name goes to both lookups, and 0 means no match. Case is ignored, and an abbreviation
  // that fits several names takes the last one: "J" gives July rather than January or June, "t"
  // Thursday rather than Tuesday. Text longer than the name, as in "Januaryx", does not match.
  for (const auto& c : cases) {
    EXPECT_EQ(ZtDate::indexOfMonth(c.name), c.month) << c.name;
    EXPECT_EQ(ZtDate::dayOfWeek(c.name), c.day) << c.name;
  }
  EXPECT_EQ(ZtDate::indexOfMonth(nullptr), 0u);
  EXPECT_EQ(ZtDate::dayOfWeek(nullptr), 0u);

  EXPECT_STREQ(ZtDate::monthName(1), "January");
  EXPECT_STREQ(ZtDate::monthName(12), "December");
  EXPECT_EQ(ZtDate::monthName(0), nullptr);
  EXPECT_EQ(ZtDate::monthName(13), nullptr);
  EXPECT_STREQ(ZtDate::dayName(1), "Monday");
  EXPECT_STREQ(ZtDate::dayName(7), "Sunday");
  EXPECT_EQ(ZtDate::dayName(0), nullptr);
  EXPECT_EQ(ZtDate::dayName(8), nullptr);
}

TEST(Date, FirstDayOfMonth) {
  // The answer is a day of the year: 31 + 28 + 1 = 60 for March 1991, and one more in the leap
  // year 1992. The month and day of the date itself play no part here.
  EXPECT_EQ(ZtDate(1, 1u, 1991).firstDayOfMonth(3), 60u);
  EXPECT_EQ(ZtDate(1, 1u, 1992).firstDayOfMonth(3), 61u);
  EXPECT_EQ(ZtDate(1, 1u, 1992).firstDayOfMonth(2), 32u);
  EXPECT_EQ(ZtDate(1, 1u, 1992).firstDayOfMonth(0), 0u);
  EXPECT_EQ(ZtDate(1, 1u, 1992).firstDayOfMonth(13), 0u);
}

TEST(Date, ComparisonAndArithmetic) {
  const ZtDate a(5, 1u, 1991), b(6, 1u, 1991);
  EXPECT_EQ(a.compareTo(&b), -1);
  EXPECT_EQ(b.compareTo(&a), 1);
  EXPECT_EQ(a.compareTo(&a), 0);
  EXPECT_EQ(a.compareTo(nullptr), 1);  // null is the invalid date
  EXPECT_EQ(a.max(b), b);
  EXPECT_EQ(a.min(b), a);
  // The hash is the low 16 bits of the day number: 2448262 for 5 January 1991 gives 23430.
  EXPECT_EQ(a.hash(), a.julian & 0xFFFFu);
  EXPECT_LT(a, b);

  EXPECT_EQ(a + 1, b);
  EXPECT_EQ(b - 1, a);
  EXPECT_EQ(b - a, 1);
  EXPECT_EQ(a - b, -1);
  EXPECT_EQ(ZtDate(31, 12u, 1991) + 1, ZtDate(1, 1u, 1992));
  ZtDate c = a;
  ++c;
  EXPECT_EQ(c, b);

  ZtDate invalid(0, 0);
  invalid.julian = 0;
  EXPECT_EQ((invalid + 5).julian, 0u);  // stays invalid
  ZtDate first(0, 0);
  first.julian = 1;
  EXPECT_EQ((first - 1).julian, 0u);  // no wrap to the top of the range
}

TEST(Date, PrintStyles) {
  PrintOptionGuard guard;
  EXPECT_EQ(ZtDate::getPrintOption(), ZtDate::monthDayYear);  // the default
  const ZtDate jan5(5, 1u, 1991);
  const ZtDate sep9(9, 9u, 2005);
  // The two dates bring out the padding: the abbreviated style pads the day with a blank and
  // writes 2005 as "05", while the numeric styles write it as a bare "5".
  struct Case {
    ZtDate::howToPrint option;
    const char* jan5;
    const char* sep9;
  } cases[] = {
      {ZtDate::monthDayYear, "January 5, 1991", "September 9, 2005"},
      {ZtDate::dayMonAbbrevYear, " 5-Jan-91", " 9-Sep-05"},
      {ZtDate::numericMDY, "1/5/91", "9/9/5"},
      {ZtDate::numericDMY, "5/1/91", "9/9/5"},
      {ZtDate::dayMonthYear, "5 January 1991", "9 September 2005"},
      {static_cast<ZtDate::howToPrint>(5), "", ""},
  };
  for (const auto& c : cases) {
    ZtDate::setPrintOption(c.option);
    EXPECT_EQ(text(jan5.asString()), c.jan5) << c.option;
    EXPECT_EQ(text(sep9.asString()), c.sep9) << c.option;
  }
  // setPrintOption() answers the setting it replaces, here the 5 left by the loop's last row. A
  // number that names no style is thus stored as it is and prints as empty text.
  EXPECT_EQ(ZtDate::setPrintOption(1), static_cast<ZtDate::howToPrint>(5));  // by number
  EXPECT_EQ(text(jan5.asString()), " 5-Jan-91");
  // The low 16 bits are 2, which lies among the style numbers 0 to 4, so plain truncation would
  // print a date here.
  ZtDate::setPrintOption(0x10002);  // beyond the 16-bit setting: names no style
  EXPECT_EQ(text(jan5.asString()), "");
  ZtDate::setPrintOption(ZtDate::numericMDY);
  std::ostringstream os;
  os << jan5;
  EXPECT_EQ(os.str(), "1/5/91");

  // The invalid date prints as nothing in every style.
  ZtDate invalid(0, 0);
  invalid.julian = 0;
  for (unsigned option = 0; option <= 4; ++option) {
    ZtDate::setPrintOption(static_cast<ZtDate::howToPrint>(option));
    EXPECT_EQ(text(invalid.asString()), "") << option;
  }
}

TEST(Date, FormatDateWritesIntoTheCallersBuffer) {
  PrintOptionGuard guard;
  ZtDate::setPrintOption(ZtDate::numericMDY);
  const ZtDate sep30(30, 9u, 2005);
  // The text is cut to the buffer (always terminated); the answer is the whole length.
  struct Case {
    ZtDate::howToPrint style;
    std::size_t size;
    std::size_t length;
    const char* text;
  } cases[] = {
      {ZtDate::monthDayYear, zt::kDateTextSize, 18, "September 30, 2005"},
      {ZtDate::monthDayYear, 19, 18, "September 30, 2005"},
      {ZtDate::monthDayYear, 18, 18, "September 30, 200"},
      {ZtDate::monthDayYear, 5, 18, "Sept"},
      {ZtDate::dayMonAbbrevYear, 1, 9, ""},
      {ZtDate::dayMonthYear, zt::kDateTextSize, 17, "30 September 2005"},
      {ZtDate::numericDMY, zt::kDateTextSize, 6, "30/9/5"},
      {static_cast<ZtDate::howToPrint>(5), zt::kDateTextSize, 0, ""},
  };
  for (const Case& c : cases) {
    char buf[40];
    // The filler makes stray writes visible. buf is larger than the sizes passed in, so
    // buf[c.size] is the first byte formatDate() must leave alone; kDateTextSize has to stay below
    // 40 for that index to be valid.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(zt::formatDate(sep30, c.style, buf, c.size), c.length) << c.style << " " << c.size;
    EXPECT_STREQ(buf, c.text) << c.style << " " << c.size;
    EXPECT_EQ(buf[c.size], 'x') << "nothing written past the buffer";
  }
  char untouched = 'x';
  // With size 0 there is no room even for the terminator, yet the full length is still answered,
  // so a caller can measure first.
  EXPECT_EQ(zt::formatDate(sep30, ZtDate::monthDayYear, &untouched, 0), 18u);
  EXPECT_EQ(untouched, 'x');
  char buf[zt::kDateTextSize];
  EXPECT_EQ(zt::formatDate(ZtDate::invalid(), ZtDate::monthDayYear, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ZtDate::getPrintOption(), ZtDate::numericMDY);  // the client's style is left alone
  // The dates with the longest texts (eight-digit years) fit the advertised size.
  for (std::uint32_t back = 0; back < 800; ++back) {
    ZtDate d = ZtDate::invalid();
    // Counts down from the highest 32-bit day number. 800 days span more than two years, so the
    // longest month name meets two-digit days. The strict comparison leaves a byte for the
    // terminator.
    d.julian = 0xFFFFFFFFu - back;
    for (unsigned style = 0; style <= 4; ++style)
      ASSERT_LT(zt::formatDate(d, static_cast<ZtDate::howToPrint>(style), buf, sizeof buf), zt::kDateTextSize);
  }
}

TEST(Date, ParsesEveryAcceptedForm) {
  struct Case {
    const char* input;
    unsigned m, d, y;
  } cases[] = {
      {"12/25/91", 12, 25, 1991},         {"25 December 1991", 12, 25, 1991},
      {"Dec 25, 1991", 12, 25, 1991},     {"January 5, 1991", 1, 5, 1991},
      {"Jan 5 91", 1, 5, 1991},           {"1/5/91", 1, 5, 1991},
      {"1-5-1991", 1, 5, 1991},           {"5 January 1991", 1, 5, 1991},
      {"5-Jan-91", 1, 5, 1991},           {"  \n\t 2/29/1992 ", 2, 29, 1992},
      {"(1.5.91)", 1, 5, 1991},           {"dec 25 91", 12, 25, 1991},
  };
  for (const auto& c : cases) {
    std::istringstream is(c.input);
    // Starts at 1 January 1901, which no row expects, so a parse that left the date alone would be
    // noticed.
    ZtDate d(0, 0);
    d.parseFrom(is);
    // Tests fail() and not good(), since most inputs end with the year and reading up to their end
    // may set eofbit.
    EXPECT_FALSE(is.fail()) << c.input;
    EXPECT_EQ(d, ZtDate(c.d, c.m, c.y)) << c.input;
  }
}

TEST(Date, ParseAtEndOfInputIsNoFailure) {
  std::istringstream is("12/25/91");
  ZtDate d(0, 0);
  d.parseFrom(is);
  EXPECT_EQ(d, ZtDate(25, 12u, 1991));
  EXPECT_TRUE(is.eof());
  EXPECT_FALSE(is.fail());
}

TEST(Date, ParseStopsAfterTheYear) {
  // The first parse leaves the comma unread and the second has to skip it as a separator. The
  // blank kept in " rest" shows that reading stops right behind the year's digits.
  std::istringstream is("12/25/91, 1/5/1991 rest");
  ZtDate a(0, 0), b(0, 0);
  is >> a >> b;
  EXPECT_EQ(a, ZtDate(25, 12u, 1991));
  EXPECT_EQ(b, ZtDate(5, 1u, 1991));
  std::string rest;
  std::getline(is, rest);
  EXPECT_EQ(rest, " rest");
  is >> a;  // nothing left that is a date
  EXPECT_TRUE(is.fail());
  EXPECT_EQ(a.julian, 0u);
}

TEST(Date, ParseIgnoresTheStreamsNumberBase) {
  // If the stream's base were used, "10" would be read as 16 and "91" as 145.
  std::istringstream is("Dec 10 91");
  is >> std::hex;
  ZtDate d(0, 0);
  d.parseFrom(is);
  EXPECT_EQ(d, ZtDate(10, 12u, 1991));
}

TEST(Date, ParseFailuresLeaveTheInvalidDateAndTheFailState) {
  const char* inputs[] = {
      "2/30/91",                          // does not exist
      "",                                 // nothing at all
      "   ",                              // blanks only
      "12",                               // input ends after the month
      "12/25",                            // ... after the day
      "Dec",                              // ... after the month name
      "Dec 25",                           // ... before the year
      "25 December",                      // ... after the month name
      "Xyz 5 91",                         // no such month
      "5 Xyz 91",                         // no such month, day first
      "Dec Jan 91",                       // a name where the day belongs
      "Decemberrrrrrrrrrrrrrrrrrr 5 91",  // overlong word
      "99999999999/5/91",                 // month beyond 32 bits
      "12/99999999999/91",                // day beyond 32 bits
      "12/25/99999999999",                // year beyond 32 bits
      "13/5/91",                          // month out of range
      "12/25/4000000000",                 // a year past the 32-bit day numbers
  };
  for (const char* input : inputs) {
    std::istringstream is(input);
    // Starts from a valid date, so the 0 expected below has to come from parseFrom() itself.
    ZtDate d(5, 1u, 1991);
    d.parseFrom(is);
    EXPECT_TRUE(is.fail()) << '"' << input << '"';
    EXPECT_EQ(d.julian, 0u) << '"' << input << '"';
  }

  // A stream that has already failed is left failed, and the date invalid.
  std::istringstream failed("12/25/91");
  // The text would parse on a good stream, so the earlier failbit is what makes this fail.
  failed.setstate(std::ios_base::failbit);
  ZtDate d(5, 1u, 1991);
  d.parseFrom(failed);
  EXPECT_EQ(d.julian, 0u);
  EXPECT_TRUE(failed.fail());
}

TEST(Date, PersistentFormIsTheDayNumberInFourBytes) {
  const ZtDate date(25, 12u, 1991);  // 2448616 = 0x255CE8
  {
    std::stringbuf buf;
    Ztbostream out(&buf);
    date.saveOn(out);
    // The lowest byte comes first: 0x00255CE8 is stored as e8 5c 25 00, whatever the byte order of
    // the machine.
    EXPECT_EQ(zt::test::hex(buf.str()), "e8 5c 25 00");
    Ztbistream in(&buf);
    ZtDate back(0, 0);
    back.restoreFrom(in);
    EXPECT_EQ(back, date);
    back.restoreFrom(in);  // nothing left
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(back.julian, 0u);
  }
  {
    std::stringbuf buf;
    Ztpostream out(&buf);
    date.saveOn(out);
    // The Ztpostream form is the decimal day number ended by a newline, not a formatted date, so
    // the print style has no part in it.
    EXPECT_EQ(buf.str(), "2448616\n");
    Ztpistream in(&buf);
    ZtDate back(0, 0);
    back.restoreFrom(in);
    EXPECT_EQ(back, date);
  }
  zt::test::TempDir dir;
  const std::string path = dir.path("date.bin");
  {
    ZtFile f(path.c_str());
    date.saveOn(f);
    ZtDate(1, 1u, 1970).saveOn(f);
  }
  // Records follow one another with no header or separator. The second is 2440588 = 0x253D8C,
  // stored as 8c 3d 25 00.
  EXPECT_EQ(zt::test::hex(zt::test::readFileBytes(path)), "e8 5c 25 00 8c 3d 25 00");
  {
    // A new ZtFile on the same path keeps the contents and starts at the beginning; each
    // restoreFrom() then moves on by one four-byte record.
    ZtFile f(path.c_str());
    ZtDate back(0, 0);
    back.restoreFrom(f);
    EXPECT_EQ(back, date);
    back.restoreFrom(f);
    EXPECT_EQ(back, ZtDate(1, 1u, 1970));
    back.restoreFrom(f);  // at the end of the file
    EXPECT_EQ(back.julian, 0u);
  }
}

}  // namespace
