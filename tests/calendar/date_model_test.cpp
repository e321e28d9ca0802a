// ZtDate checked side by side against a plain reference model: the day-number conversion in
// 64-bit arithmetic, the name tables searched from the last entry to the first, the five print
// styles, and a character-by-character model of the date reader driven over random texts made
// of numbers, month names, abbreviations, other words and separators.
#include "zt/calendar/date.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zt/text/c_string.h"

namespace {

std::string text(const ZtCString& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

// ---------------------------------------------------------------------------------------------
// The reference model.

namespace model {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                             "Friday", "Saturday", "Sunday"};
const unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const unsigned kFirstDay[] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

bool leap(std::uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool within(unsigned m, unsigned d, std::uint64_t y) {
  if (m < 1 || m > 12 || d < 1) return false;
  unsigned n = kDaysInMonth[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  return d <= n;
}

// The day number, with every intermediate in 64 bits; 0 when the date does not exist or its
// day number does not fit in 32 bits.
std::uint32_t jday(unsigned month, unsigned day, std::uint64_t year) {
  if (year < 100) year += 1900;
  if (!within(month, day, year)) return 0;
  std::uint64_t m = month;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    year -= 1;
  }
  std::uint64_t c = year / 100, ya = year - 100 * c;
  std::uint64_t j = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
  return j > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(j);
}

struct Mdy {
  unsigned m = 0, d = 0, y = 0;
  bool operator==(const Mdy&) const = default;
};

Mdy mdy(std::uint32_t julian) {
  if (julian == 0) return {};
  std::uint64_t j = julian;
  j -= 1721119;
  std::uint64_t y = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * y;
  std::uint64_t d = j / 4;
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  std::uint64_t m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * y + j;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  return {static_cast<unsigned>(m), static_cast<unsigned>(d), static_cast<unsigned>(y)};
}

// The true day of the year (Dec 31 of the year before, without the two-digit rule).
unsigned dayOfYear(std::uint32_t julian) {
  Mdy c = mdy(julian);
  std::uint64_t y = c.y - 1, m = 12 - 3, cc = y / 100, ya = y - 100 * cc;
  std::uint64_t dec31 = (146097 * cc) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + 31 + 1721119;
  return static_cast<unsigned>(julian - dec31);
}

unsigned weekDay(std::uint32_t julian) {
  return static_cast<unsigned>(((std::uint64_t{julian} + 1) % 7 + 6) % 7 + 1);
}

unsigned lookup(const char* const* table, unsigned count, const std::string& name) {
  for (unsigned i = count; i-- > 0;) {
    const char* e = table[i];
    bool match = true;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (e[k] == '\0' || std::toupper(static_cast<unsigned char>(name[k])) !=
                              std::toupper(static_cast<unsigned char>(e[k]))) {
        match = false;
        break;
      }
    }
    if (match) return i + 1;
  }
  return 0;
}
unsigned indexOfMonth(const std::string& n) { return lookup(kMonths, 12, n); }
unsigned dayOfWeek(const std::string& n) { return lookup(kDays, 7, n); }

unsigned firstDayOfMonth(std::uint32_t julian, unsigned month) {
  if (month < 1 || month > 12) return 0;
  return kFirstDay[month - 1] + (month >= 3 && leap(mdy(julian).y) ? 1 : 0);
}

std::uint32_t previous(std::uint32_t julian, unsigned weekday) {
  if (julian == 0 || weekday < 1 || weekday > 7) return 0;
  unsigned w = weekDay(julian) - 1, t = weekday - 1;
  return julian - (w >= t ? w - t : w + 7 - t);
}

std::string print(std::uint32_t julian, unsigned style) {
  if (julian == 0) return "";
  Mdy c = mdy(julian);
  if (c.m < 1 || c.m > 12) return "";
  const std::string name = kMonths[c.m - 1];
  const std::string d = std::to_string(c.d), y = std::to_string(c.y),
                    m = std::to_string(c.m), yy = std::to_string(c.y % 100);
  switch (style) {
    case 0: return name + " " + d + ", " + y;
    case 1: {
      char buf[80];
      std::snprintf(buf, sizeof buf, "%2u-%.3s-%.2u", c.d, name.c_str(), c.y % 100);
      return buf;
    }
    case 2: return m + "/" + d + "/" + yy;
    case 3: return d + "/" + m + "/" + yy;
    case 4: return d + " " + name + " " + y;
    default: return "";
  }
}

// The date reader, step by step over a string, with the standard stream's rules for its
// three kinds of extraction: a character with white space skipped, an unsigned number, and a
// raw character for the letters of a word.
struct Reader {
  std::string s;
  std::size_t pos = 0;
  bool eof = false, fail = false;
  bool overflowed = false;  // some number did not fit in an unsigned

  bool state() const { return eof || fail; }
  static bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

  // operator>>(char&)
  bool getSkipWs(char& c) {
    if (state()) {
      fail = true;
      return false;
    }
    while (pos < s.size() && space(s[pos])) ++pos;
    if (pos == s.size()) {
      eof = fail = true;
      return false;
    }
    c = s[pos++];
    return true;
  }
  // operator>>(unsigned&)
  unsigned number() {
    if (state()) {
      fail = true;
      return 0;
    }
    while (pos < s.size() && space(s[pos])) ++pos;
    if (pos == s.size()) {
      eof = fail = true;
      return 0;
    }
    std::uint64_t v = 0;
    bool any = false, over = false;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      any = true;
      if (!over) {
        v = v * 10 + static_cast<unsigned>(s[pos] - '0');
        if (v > 0xFFFFFFFFull) over = true;
      }
      ++pos;
    }
    if (pos == s.size()) eof = true;
    if (!any) {
      fail = true;
      return 0;
    }
    if (over) {
      fail = true;
      overflowed = true;
      return 0xFFFFFFFFu;
    }
    return static_cast<unsigned>(v);
  }
  void skip() {
    char c;
    while (getSkipWs(c)) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        --pos;  // put back
        return;
      }
    }
  }
  std::string word() {
    skip();
    std::string w;
    if (state()) {
      fail = true;
      return w;
    }
    while (w.size() < 19) {
      if (pos == s.size()) {
        eof = fail = true;
        return w;
      }
      char c = s[pos];
      if (!std::isalpha(static_cast<unsigned char>(c))) return w;
      w += c;
      ++pos;
    }
    fail = true;
    return w;
  }
};

struct ParseResult {
  std::uint32_t julian = 0;
  bool fail = false;
  std::size_t consumed = 0;  // meaningful for a valid date
};

ParseResult parse(const std::string& input) {
  Reader r;
  r.s = input;
  unsigned month = 0, day = 0, year = 0;
  auto finish = [&](bool haveAll) {
    ParseResult out;
    // A date that ends at the end of the input is still a date: only fail counts here. A
    // text with a number too large for an unsigned holds no date (the steps alone would go
    // on to read a word there, and an empty word would name December).
    if (haveAll && !r.fail && !r.overflowed)
      out.julian = jday(month, day, year);
    out.fail = out.julian == 0;
    out.consumed = r.pos;
    return out;
  };
  r.skip();
  month = r.number();
  r.skip();
  if (r.eof) return finish(false);
  if (r.fail) {
    r.eof = r.fail = false;
    month = indexOfMonth(r.word());
    r.skip();
    day = r.number();
  } else {
    day = r.number();
    if (r.eof) return finish(false);
    if (r.fail) {
      day = month;
      r.eof = r.fail = false;
      month = indexOfMonth(r.word());
    }
  }
  r.skip();
  year = r.number();
  return finish(true);
}

}  // namespace model

// Restores the calling client's print style when a test ends.
struct PrintOptionGuard {
  ZtDate::howToPrint saved = ZtDate::getPrintOption();
  ~PrintOptionGuard() { ZtDate::setPrintOption(saved); }
};

ZtDate dateOf(std::uint32_t julian) {
  ZtDate d(0, 0);
  d.julian = julian;
  return d;
}

// Day numbers mostly in the years 1800..2200, some anywhere from year 101 to the top of the
// 32-bit range.
std::uint32_t randomJulian(std::mt19937& rng) {
  const std::uint32_t lo = model::jday(1, 1, 101), near1 = model::jday(1, 1, 1800),
                      near2 = model::jday(12, 31, 2200);
  if (rng() % 4 == 0) return std::uniform_int_distribution<std::uint32_t>(lo, 0xFFFFFFFFu)(rng);
  return std::uniform_int_distribution<std::uint32_t>(near1, near2)(rng);
}

// ---------------------------------------------------------------------------------------------

TEST(DateModel, CalendarQueriesMatchTheModel) {
  PrintOptionGuard guard;
  std::mt19937 rng(1991);
  std::vector<std::uint32_t> days = {model::jday(1, 1, 101),  model::jday(2, 29, 2000),
                                     model::jday(3, 1, 1900), model::jday(12, 31, 1999),
                                     0xFFFFFFFFu,             0xFFFFFFFEu};
  for (int i = 0; i < 20000; ++i) days.push_back(randomJulian(rng));
  for (std::uint32_t j : days) {
    SCOPED_TRACE(j);
    const ZtDate d = dateOf(j);
    const model::Mdy want = model::mdy(j);
    model::Mdy got;
    d.mdy(got.m, got.d, got.y);
    ASSERT_EQ(got, want);
    ASSERT_EQ(d.month(), want.m);
    ASSERT_EQ(d.dayOfMonth(), want.d);
    ASSERT_EQ(d.year(), want.y);
    ASSERT_EQ(ZtDate::jday(want.m, want.d, want.y), j);
    ASSERT_EQ(d.day(), model::dayOfYear(j));
    ASSERT_EQ(d.weekDay(), model::weekDay(j));
    const unsigned m = rng() % 14;
    ASSERT_EQ(d.firstDayOfMonth(m), model::firstDayOfMonth(j, m));
    const unsigned w = rng() % 9;
    ASSERT_EQ(d.previous(w).julian, model::previous(j, w)) << "weekday " << w;
    if (w >= 1 && w <= 7) {
      ASSERT_EQ(d.previous(model::kDays[w - 1]).julian, model::previous(j, w));
    }
    for (unsigned style = 0; style <= 5; ++style) {
      ZtDate::setPrintOption(static_cast<int>(style));
      const ZtCString printed = d.asString();
      ASSERT_EQ(text(printed), model::print(j, style)) << "style " << style;
      // The capacity the allocation settings give a string of that text.
      ASSERT_EQ(printed.capacity(), ZtCString(model::print(j, style).c_str()).capacity());
    }
    ZtDate::setPrintOption(ZtDate::monthDayYear);
  }
}

// Every 4,099th day number of the 32-bit range, and every one around the places where the
// conversion changes its arithmetic: the first convertible day (1 March of year 0) and the
// end of the 32-bit conversion, 2^30 - 1 days later.
TEST(DateModel, CalendarDatesMatchTheModelAcrossTheRange) {
  std::vector<std::uint32_t> days;
  for (std::uint64_t j = 0; j <= 0xFFFFFFFFu; j += 4099) days.push_back(static_cast<std::uint32_t>(j));
  for (const std::uint64_t edge : {std::uint64_t{1721120}, std::uint64_t{1721120} + (1u << 30) - 1,
                                   std::uint64_t{0xFFFFFFFFu} - 2000})
    for (std::uint64_t j = edge - 2000; j <= edge + 2000 && j <= 0xFFFFFFFFu; ++j)
      days.push_back(static_cast<std::uint32_t>(j));
  for (const std::uint32_t j : days) {
    const model::Mdy want = j < 1721120 ? model::Mdy{} : model::mdy(j);
    model::Mdy got;
    dateOf(j).mdy(got.m, got.d, got.y);
    ASSERT_EQ(got, want) << "day " << j;
    ASSERT_EQ(dateOf(j).weekDay(), model::weekDay(j)) << "day " << j;
    if (want.y >= 100) {
      ASSERT_EQ(ZtDate::jday(want.m, want.d, want.y), j) << "day " << j;
    }
  }
}

// Every month 0..13 and day 0..32 of the years 100..2500 and of the years on either side of
// 2^20, where the day number changes its arithmetic.
TEST(DateModel, DayNumbersMatchTheModelForEveryMonthAndDay) {
  std::vector<unsigned> years;
  for (unsigned y = 0; y <= 2500; ++y) years.push_back(y);
  for (unsigned y = (1u << 20) - 500; y <= (1u << 20) + 500; ++y) years.push_back(y);
  for (const unsigned y : years)
    for (unsigned m = 0; m <= 13; ++m)
      for (unsigned d = 0; d <= 32; ++d)
        ASSERT_EQ(ZtDate::jday(m, d, y), model::jday(m, d, y)) << m << "/" << d << "/" << y;
}

TEST(DateModel, ConstructorsMatchTheModel) {
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    unsigned m = rng() % 14, d = rng() % 33;
    unsigned y = rng() % 3 == 0 ? rng() % 200 : 1583 + rng() % 1000;
    if (i % 50 == 0) y = static_cast<unsigned>(rng());  // far years: day numbers past 32 bits are refused
    SCOPED_TRACE(testing::Message() << m << "/" << d << "/" << y);
    const std::uint32_t want = model::jday(m, d, y);
    ASSERT_EQ(ZtDate::jday(m, d, y), want);
    ASSERT_EQ(ZtDate(d, m, y).julian, want);
    if (m >= 1 && m <= 12) {
      ASSERT_EQ(ZtDate(d, model::kMonths[m - 1], y).julian, want);
      ASSERT_EQ(ZtDate(d, std::string(model::kMonths[m - 1], 3).c_str(), y).julian, want);
    }
    // Day of the year: the day after 31 December of the year before (two-digit rule there).
    const unsigned doy = rng() % 400;
    const std::uint32_t dec31 = y >= 1 ? model::jday(12, 31, y - 1) : 0;
    if (dec31 != 0 && dec31 <= 0xFFFFFFFFu - doy) {
      ASSERT_EQ(ZtDate(doy, y).julian, dec31 + doy) << "day " << doy;
    }
  }
  EXPECT_EQ(ZtDate(0, 0).julian, 2415386u);
  EXPECT_EQ(ZtDate(12345, 0).julian, 2415386u + 12345);
}

TEST(DateModel, NameLookupsMatchTheModel) {
  // Every prefix of every name, in three cases, plus words that name nothing.
  std::vector<std::string> names = {"", "x", "Xyz", "Junk", "Mayo", "Marchx", "Jul y", "Sept.",
                                    "Septembers", "Mon", "Sun", "Su", "T", "W", "F", "S"};
  for (const char* const* table : {model::kMonths, model::kDays}) {
    const unsigned n = table == model::kMonths ? 12 : 7;
    for (unsigned i = 0; i < n; ++i) {
      const std::string full = table[i];
      for (std::size_t len = 1; len <= full.size(); ++len) {
        std::string p = full.substr(0, len), up = p, low = p;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(names.end(), {p, up, low});
      }
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ZtDate::indexOfMonth(name.c_str()), model::indexOfMonth(name));
    EXPECT_EQ(ZtDate::dayOfWeek(name.c_str()), model::dayOfWeek(name));
  }
  for (unsigned i = 0; i <= 13; ++i) {
    const char* m = ZtDate::monthName(i);
    const char* d = ZtDate::dayName(i);
    EXPECT_EQ(m == nullptr, i < 1 || i > 12);
    EXPECT_EQ(d == nullptr, i < 1 || i > 7);
    if (m) {
      EXPECT_STREQ(m, model::kMonths[i - 1]);
    }
    if (d) {
      EXPECT_STREQ(d, model::kDays[i - 1]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The date reader.

struct ParseOutcome {
  std::uint32_t julian;
  bool fail;
  std::string rest;  // what is left to read after a valid date
};

ParseOutcome libraryParse(const std::string& input) {
  std::istringstream is(input);
  ZtDate d = dateOf(12345);
  d.parseFrom(is);
  ParseOutcome out{d.julian, is.fail(), ""};
  if (!is.fail()) {
    is.clear();
    std::ostringstream rest;
    rest << is.rdbuf();
    out.rest = rest.str();
  }
  return out;
}

void expectParsesLikeModel(const std::string& input) {
  const model::ParseResult want = model::parse(input);
  const ParseOutcome got = libraryParse(input);
  ASSERT_EQ(got.julian, want.julian) << "input '" << input << "'";
  ASSERT_EQ(got.fail, want.fail) << "input '" << input << "'";
  if (!want.fail) {
    ASSERT_EQ(got.rest, input.substr(want.consumed)) << "input '" << input << "'";
  }
}

TEST(DateModel, FixedTextsParseLikeTheModel) {
  const char* const texts[] = {
      "12/25/91", "25 December 1991", "Dec 25, 1991", "2/30/91", "January 5, 1991", "Jan 5 91",
      "1/5/91", "1-5-1991", "5 January 1991", "5-Jan-91", "5-jan-91 rest", "  12 / 25 / 91  ",
      "", "   ", "12", "12/", "12/25", "12/25/", "Dec", "Dec 25", "Dec 25,", "25 Dec", "x 5 91",
      "5 x 91", "Xyz 5 91", "Ju 5 91", "J 5 91", "Ma 5 91", "5 Ma 91", "0/5/91", "13/5/91",
      "2/29/1900", "2/29/2000", "2/29/00", "2/29/0", "1/1/99", "1/1/100", "1/5/0091",
      "99999999999 25 91", "12 99999999999 91", "99999999999 Jan 5 91", "1/5/99999999999",
      "4294967295/1/91", "1/1/4294967295", "5Jan91", "Jan5,91", "abcdefghijklmnopqrstuvwxyz 5 91",
      "5 abcdefghijklmnopqrs 91", "5 abcdefghijklmnopqr 91", "Dec ember 25 91", "5 Ja n 91",
      "#12#25#91#", "\xe9 12\xe9 25\xe9 91", "5\n\tJanuary\n1991", "-1/5/91", "+1/+5/+91"};
  for (const char* t : texts) expectParsesLikeModel(t);

  // A stream already in a failed or ended state reads nothing and is left failed.
  std::istringstream is("1/5/91");
  is.setstate(std::ios::eofbit);
  ZtDate d = dateOf(12345);
  d.parseFrom(is);
  EXPECT_EQ(d.julian, 0u);
  EXPECT_TRUE(is.fail());
}

// Random texts: a date in one of the accepted forms, then tokens replaced, dropped, inserted,
// split or run together, with random separators and case.
std::string randomCase(std::string s, std::mt19937& rng) {
  const unsigned how = rng() % 4;
  for (char& c : s) {
    const bool up = how == 0 || (how == 3 && rng() % 2);
    const bool low = how == 1 || (how == 3 && !up);
    if (up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string randomMonthWord(std::mt19937& rng) {
  const std::string full = model::kMonths[rng() % 12];
  const std::size_t len = rng() % 3 == 0 ? full.size() : 1 + rng() % full.size();
  return randomCase(full.substr(0, len), rng);
}

std::string randomOtherWord(std::mt19937& rng) {
  static const char* const words[] = {"Xyz", "Junk", "Mayo", "Monday", "Tue", "of", "the",
                                      "Octobers", "Janu", "abcdefghijklmnopqrstuvwxyz", "Q"};
  return randomCase(words[rng() % (sizeof words / sizeof *words)], rng);
}

std::string randomNumber(std::mt19937& rng, unsigned kind) {
  switch (kind) {
    case 0: return std::to_string(1 + rng() % 12);                // a month
    case 1: return std::to_string(1 + rng() % 31);                // a day
    case 2: return std::to_string(rng() % 100);                   // a two-digit year
    case 3: return std::to_string(1800 + rng() % 400);            // a full year
    case 4: return std::to_string(rng() % 40);                    // anything small
    case 5: return "0" + std::to_string(rng() % 100);             // leading zero
    case 6: return std::to_string(4294967290ull + rng() % 10);    // around the unsigned limit
    default: return std::to_string(10000000000ull + rng() % 1000);  // too large
  }
}

std::string randomSeparator(std::mt19937& rng) {
  static const char* const seps[] = {" ", ", ", "/", "-", ".", "  ", "\t", "\n", "#",
                                     "\xe9", "", ", ", " / ", "--", "_"};
  return seps[rng() % (sizeof seps / sizeof *seps)];
}

std::string randomDateText(std::mt19937& rng) {
  std::vector<std::string> tok;
  switch (rng() % 3) {
    case 0:  // month-name day year
      tok = {randomMonthWord(rng), randomNumber(rng, 1), randomNumber(rng, rng() % 2 ? 2 : 3)};
      break;
    case 1:  // month day year
      tok = {randomNumber(rng, 0), randomNumber(rng, 1), randomNumber(rng, rng() % 2 ? 2 : 3)};
      break;
    default:  // day month-name year
      tok = {randomNumber(rng, 1), randomMonthWord(rng), randomNumber(rng, rng() % 2 ? 2 : 3)};
      break;
  }
  const unsigned mutations = rng() % 3;
  for (unsigned k = 0; k < mutations; ++k) {
    const std::size_t at = rng() % (tok.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < tok.size()) tok[at] = randomNumber(rng, rng() % 8);
        break;
      case 1:
        if (at < tok.size()) tok[at] = randomOtherWord(rng);
        break;
      case 2:
        if (at < tok.size()) tok.erase(tok.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 3:
        tok.insert(tok.begin() + static_cast<std::ptrdiff_t>(at),
                   rng() % 2 ? randomMonthWord(rng) : randomNumber(rng, rng() % 8));
        break;
      case 4:  // a blank inside a word
        if (at < tok.size() && tok[at].size() > 1) {
          tok[at].insert(1 + rng() % (tok[at].size() - 1), " ");
        }
        break;
      default:
        if (at < tok.size()) tok[at] = randomMonthWord(rng);
        break;
    }
  }
  std::string s = rng() % 4 == 0 ? randomSeparator(rng) : "";
  for (std::size_t i = 0; i < tok.size(); ++i) {
    if (i > 0) s += randomSeparator(rng);
    s += tok[i];
  }
  if (rng() % 2) s += randomSeparator(rng) + (rng() % 2 ? randomOtherWord(rng) : randomNumber(rng, 4));
  return s;
}

TEST(DateModel, RandomTextsParseLikeTheModel) {
  std::mt19937 rng(20250105);
  int valid = 0;
  const int runs = 50000;
  for (int i = 0; i < runs; ++i) {
    const std::string t = randomDateText(rng);
    expectParsesLikeModel(t);
    if (HasFatalFailure()) return;
    valid += model::parse(t).julian != 0;
  }
  // The texts reach both outcomes often enough to mean something.
  EXPECT_GT(valid, runs / 5);
  EXPECT_LT(valid, runs * 4 / 5);
}

// What the library prints it reads back, in the styles that print a full or a two-digit year.
TEST(DateModel, PrintedDatesReadBack) {
  PrintOptionGuard guard;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t j = model::jday(1 + rng() % 12, 1 + rng() % 28, 1900 + rng() % 100);
    for (unsigned style = 0; style <= 4; ++style) {
      ZtDate::setPrintOption(static_cast<int>(style));
      const std::string s = text(dateOf(j).asString());
      const ParseOutcome got = libraryParse(s);
      if (style == 3) {
        // Day first in numbers reads as month first: the model says which date results.
        EXPECT_EQ(got.julian, model::parse(s).julian) << s;
      } else {
        EXPECT_EQ(got.julian, j) << s;
      }
    }
  }
}


// ---------------------------------------------------------------------------------------------
// The reader and the printer as they were first written, kept as oracles: the reader went
// through the stream's peek() and get() one character at a time, the printer through
// snprintf. The library must match them on every outcome: the date, every bit of the stream
// state, what is left to read (also after a failure), and the printed text within any buffer
// size.

namespace before {

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool skipToWord(std::istream& is) {
  for (;;) {
    const int c = is.peek();
    if (!is.good()) return false;
    if (isDigit(c) || isLetter(c)) return true;
    is.get();
  }
}

enum class Number { read, notANumber, failed };

Number readNumber(std::istream& is, unsigned& value) {
  int c = is.peek();
  if (!isDigit(c)) return Number::notANumber;
  std::uint64_t v = 0;
  bool overflow = false;
  while (isDigit(c)) {
    is.get();
    if (!overflow) {
      v = 10 * v + static_cast<unsigned>(c - '0');
      overflow = v > 0xFFFFFFFFu;
    }
    c = is.peek();
  }
  if (overflow || is.bad()) return Number::failed;
  value = static_cast<unsigned>(v);
  return Number::read;
}

unsigned readMonthName(std::istream& is) {
  char word[20];
  int n = 0;
  while (n < 19) {
    const int c = is.peek();
    if (!isLetter(c)) break;
    word[n++] = static_cast<char>(is.get());
  }
  if (n == 0 || n == 19) return 0;
  word[n] = '\0';
  return ZtDate::indexOfMonth(word);
}

std::uint32_t parse(std::istream& is) {
  std::uint32_t julian = 0;
  unsigned month = 0, day = 0, year = 0;
  bool ok = is.good() && skipToWord(is);
  if (ok) {
    const Number first = readNumber(is, month);
    if (first == Number::notANumber) {
      month = readMonthName(is);
      ok = month != 0 && skipToWord(is) && readNumber(is, day) == Number::read;
    } else if (first == Number::read) {
      ok = skipToWord(is);
      if (ok) {
        const Number second = readNumber(is, day);
        if (second == Number::notANumber) {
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
  ok = ok && skipToWord(is) && readNumber(is, year) == Number::read && !is.fail();
  if (ok) julian = ZtDate::jday(month, day, year);
  if (julian == 0) is.setstate(std::ios_base::failbit);
  return julian;
}

void format(const ZtDate& date, unsigned style, char* buf, std::size_t size) {
  if (size == 0) return;
  buf[0] = '\0';
  unsigned m, d, y;
  date.mdy(m, d, y);
  const char* name = ZtDate::monthName(m);
  if (date.julian == 0 || name == nullptr) return;
  switch (style) {
    case 0: std::snprintf(buf, size, "%s %u, %u", name, d, y); break;
    case 1: std::snprintf(buf, size, "%2u-%.3s-%.2u", d, name, y % 100); break;
    case 2: std::snprintf(buf, size, "%u/%u/%u", m, d, y % 100); break;
    case 3: std::snprintf(buf, size, "%u/%u/%u", d, m, y % 100); break;
    case 4: std::snprintf(buf, size, "%u %s %u", d, name, y); break;
    default: break;
  }
}

}  // namespace before

struct StreamOutcome {
  std::uint32_t julian;
  std::ios_base::iostate state;
  std::string rest;
  bool operator==(const StreamOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StreamOutcome& o) {
  return os << "julian " << o.julian << " state " << o.state << " rest '" << o.rest << "'";
}

// Reads a date from `input` (in a stream already in state `initial`) and answers what came
// out and what the stream still holds.
template <class Read>
StreamOutcome readWith(const std::string& input, std::ios_base::iostate initial, Read read) {
  std::istringstream is(input);
  is.setstate(initial);
  const std::uint32_t julian = read(is);
  StreamOutcome out{julian, is.rdstate(), ""};
  is.clear();
  std::ostringstream rest;
  if (is.peek() != std::char_traits<char>::eof()) rest << is.rdbuf();
  out.rest = rest.str();
  return out;
}

void expectReadsAsBefore(const std::string& input, std::ios_base::iostate initial = {}) {
  const StreamOutcome want = readWith(input, initial, [](std::istream& is) { return before::parse(is); });
  const StreamOutcome got = readWith(input, initial, [](std::istream& is) {
    ZtDate d = dateOf(12345);
    d.parseFrom(is);
    return d.julian;
  });
  ASSERT_EQ(got, want) << "input '" << input << "' initial state " << initial;
}

TEST(DateModel, ReaderMatchesTheCharacterAtATimeReader) {
  const char* const texts[] = {
      "12/25/91", "25 December 1991", "Dec 25, 1991", "2/30/91", "Jan 5 91", "5-jan-91 rest",
      "  12 / 25 / 91  ", "", "   ", "12", "12/", "12/25", "12/25/", "Dec", "Dec 25", "Dec 25,",
      "25 Dec", "x 5 91", "5 x 91", "99999999999 25 91", "1/5/99999999999", "5Jan91",
      "abcdefghijklmnopqrstuvwxyz 5 91", "5 abcdefghijklmnopqrs 91", "5 abcdefghijklmnopqr 91",
      "#12#25#91#", "\xe9 12\xe9 25\xe9 91", "-1/5/91", "1/5/91x", "1/5/91 ", "Jan"};
  for (const char* t : texts) {
    expectReadsAsBefore(t);
    expectReadsAsBefore(t, std::ios_base::eofbit);
    expectReadsAsBefore(t, std::ios_base::failbit);
  }
  std::mt19937 rng(20270103);
  for (int i = 0; i < 30000 && !HasFatalFailure(); ++i) expectReadsAsBefore(randomDateText(rng));
}

TEST(DateModel, PrintingMatchesTheFormattedPrint) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const ZtDate d = dateOf(i < 10 ? static_cast<std::uint32_t>(i) * 400000000u : randomJulian(rng));
    for (unsigned style = 0; style <= 5; ++style) {
      for (std::size_t size : {std::size_t{80}, std::size_t{1}, std::size_t{2}, std::size_t{4},
                               std::size_t{7}, std::size_t{9}, std::size_t{12}}) {
        char want[80], got[80];
        std::memset(want, 'x', sizeof want);
        std::memset(got, 'x', sizeof got);
        before::format(d, style, want, size);
        zt::detail::formatDate(d, style, got, size);
        ASSERT_EQ(std::string(got, size), std::string(want, size))
            << "day " << d.julian << " style " << style << " size " << size;
        // The buffer form: the same bytes, and the length of the whole text.
        char whole[80];
        before::format(d, style, whole, sizeof whole);
        std::memset(got, 'x', sizeof got);
        ASSERT_EQ(zt::formatDate(d, static_cast<ZtDate::howToPrint>(style), got, size), std::strlen(whole));
        ASSERT_EQ(std::string(got, size), std::string(want, size))
            << "day " << d.julian << " style " << style << " size " << size;
      }
    }
  }
}

}  // namespace
