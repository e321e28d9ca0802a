// ZtTime checked side by side against a plain reference model of its zone and daylight-saving
// rules, computed in 64-bit arithmetic from the zone's offset written out by hand: the start
// and end of daylight-saving time for every year the seconds can hold, the clock readings
// around each of them, conversions from local readings, printing and the stored form. Each
// test runs in a zone with daylight saving (five hours west) and in one without (nine hours
// east, whose offset is negative).
#include "zt/calendar/clock_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "zt/calendar/date.h"
#include "zt/stream/bstream.h"
#include "zt/text/c_string.h"

namespace {

std::string text(const ZtCString& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

struct Zone {
  const char* tz;
  std::int64_t west;  // seconds to add to local standard time to get GMT
  bool daylight;
};
void PrintTo(const Zone& z, std::ostream* os) { *os << "TZ=" << z.tz; }

const Zone kZones[] = {{"EST5EDT", 18000, true}, {"JST-9", -32400, false}};

constexpr std::uint32_t kRef = 2415386;  // day number of 1 January 1901
constexpr std::int64_t kMax = 0xFFFFFFFFll;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// The reference model. Calendar work goes through ZtDate, which has a model of its own.
struct Model {
  Zone zone;

  static std::uint32_t clamp(std::int64_t t) { return t <= 0 || t > kMax ? 0 : static_cast<std::uint32_t>(t); }

  std::uint32_t buildLocal(const ZtDate& d, unsigned h) const {
    if (d.julian == 0) return 0;
    return clamp((std::int64_t{d.julian} - kRef) * 86400 + 3600ll * h + zone.west);
  }
  std::uint32_t beginDST(unsigned year) const {
    ZtDate d;
    if (year >= 1987)
      d = ZtDate(31, 3u, year).previous(7) + 7;
    else if (year == 1974)
      d = ZtDate(6, 1u, 1974);
    else if (year == 1975)
      d = ZtDate(23, 2u, 1975);
    else
      d = ZtDate(30, 4u, year).previous(7);
    return buildLocal(d, 2);
  }
  std::uint32_t endDST(unsigned year) const { return buildLocal(ZtDate(31, 10u, year).previous(7), 1); }
  bool isDST(std::uint32_t secs) const {
    if (!zone.daylight) return false;
    const unsigned year = ZtDate(secs / 86400, 0).year();
    return beginDST(year) <= secs && secs < endDST(year);
  }
  std::uint32_t buildFrom(const ZtDate& d, unsigned h, unsigned m, unsigned s) const {
    if (d.julian == 0) return 0;
    std::uint32_t t =
        clamp((std::int64_t{d.julian} - kRef) * 86400 + 3600ll * h + 60ll * m + s + zone.west);
    if (t != 0 && isDST(t)) {
      t -= 3600;
      if (!isDST(t)) t = 0;
    }
    return t;
  }
  std::int64_t local(std::uint32_t secs) const {
    return std::int64_t{secs} - zone.west + (isDST(secs) ? 3600 : 0);
  }
  std::uint32_t localSecs(std::uint32_t secs) const {
    if (secs == 0) return 0;
    const std::int64_t l = local(secs);
    return l < 0 || l > kMax ? 0 : static_cast<std::uint32_t>(l);
  }
  unsigned hour(std::uint32_t secs) const {
    return static_cast<unsigned>(floorMod(local(secs), 86400) / 3600);
  }
  unsigned minute(std::uint32_t secs) const {
    return static_cast<unsigned>(floorMod(local(secs), 86400) % 3600 / 60);
  }
  std::uint32_t localDate(std::uint32_t secs) const {
    return secs == 0 ? 0 : static_cast<std::uint32_t>(floorDiv(local(secs), 86400) + kRef);
  }
  std::string print(std::uint32_t secs, bool withDate, bool military) const {
    if (secs == 0) return "";
    std::string out;
    if (withDate) {
      ZtDate d(0, 0);
      d.julian = localDate(secs);
      out = text(d.asString()) + " ";
    }
    const unsigned h = hour(secs);
    const unsigned clock = military || h <= 12 ? h : h - 12;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u ", clock, minute(secs), secs % 60);
    out += buf;
    if (!military) out += h < 12 ? "am" : "pm";
    return out;
  }
};

ZtTime timeAt(std::uint32_t seconds) {
  ZtTime t(ZtTime::refDate);
  t.seconds = seconds;
  return t;
}

class TimeModel : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    if (hadZone_) savedZone_ = tz;
    setenv("TZ", GetParam().tz, 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    ZtTime::printDate(1);
    ZtTime::milTime(0);
    ZtDate::setPrintOption(ZtDate::monthDayYear);
  }

  // Every reading of one time, library against model.
  void expectReadings(std::uint32_t secs) {
    const Model m{GetParam()};
    const ZtTime t = timeAt(secs);
    SCOPED_TRACE(testing::Message() << "seconds " << secs);
    ASSERT_EQ(t.isDST(), m.isDST(secs));
    ASSERT_EQ(t.localSecs(), m.localSecs(secs));
    if (secs == 0) return;
    ASSERT_EQ(t.hour(), m.hour(secs));
    ASSERT_EQ(t.minute(), m.minute(secs));
    ASSERT_EQ(t.hourGMT(), secs % 86400 / 3600);
    ASSERT_EQ(t.minuteGMT(), secs % 86400 % 3600 / 60);
    ASSERT_EQ(t.second(), secs % 60);
    ASSERT_EQ(ZtDate(t).julian, m.localDate(secs));
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

// For every year the seconds can hold: where daylight-saving time begins and ends, the
// readings a second and an hour either side of each, and the local clock readings of those
// days converted back, including the skipped and the repeated hour.
TEST_P(TimeModel, DaylightSavingYearByYear) {
  const Model m{GetParam()};
  for (unsigned year = 1901; year <= 2037; ++year) {
    SCOPED_TRACE(year);
    const std::uint32_t begin = m.beginDST(year), end = m.endDST(year);
    ASSERT_EQ(ZtTime::beginDST(year).seconds, begin);
    ASSERT_EQ(ZtTime::endDST(year).seconds, end);
    if (GetParam().daylight && year < 2037) {
      // Daylight-saving time is the half-open span [begin, end).
      EXPECT_FALSE(timeAt(begin - 1).isDST());
      EXPECT_TRUE(timeAt(begin).isDST());
      EXPECT_TRUE(timeAt(end - 1).isDST());
      EXPECT_FALSE(timeAt(end).isDST());
    }
    for (std::uint32_t edge : {begin, end}) {
      if (edge == 0) continue;
      for (std::int64_t off : {-3601, -3600, -1, 0, 1, 3599, 3600, 3601}) {
        expectReadings(static_cast<std::uint32_t>(edge + off));
        if (HasFatalFailure()) return;
      }
      const ZtDate day = ZtDate(static_cast<std::uint32_t>(edge / 86400), 0u);
      for (ZtDate d : {day - 1, day, day + 1}) {
        for (unsigned h = 0; h <= 4; ++h) {
          for (unsigned min : {0u, 30u, 59u}) {
            for (unsigned s : {0u, 59u}) {
              ZtTime t;
              t.buildFrom(d, h, min, s);
              ASSERT_EQ(t.seconds, m.buildFrom(d, h, min, s))
                  << d.julian << " " << h << ":" << min << ":" << s;
            }
          }
        }
      }
    }
  }
}

// Random moments over the whole range, and random local readings converted to moments,
// including the days either side of the range.
TEST_P(TimeModel, RandomTimesAndLocalReadings) {
  const Model m{GetParam()};
  std::mt19937 rng(1901);
  std::vector<std::uint32_t> secs = {0, 1, 3599, 3600, 86399, 86400, 0xFFFFFFFFu, 0xFFFFFFFEu,
                                     0xFFFF0000u};
  for (int i = 0; i < 30000; ++i) secs.push_back(static_cast<std::uint32_t>(rng()));
  for (std::uint32_t s : secs) {
    expectReadings(s);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < 30000; ++i) {
    const std::uint32_t span = ZtTime::maxDate.julian - ZtTime::refDate.julian + 3;
    ZtDate d = ZtTime::refDate - 1 + static_cast<std::int32_t>(rng() % span);
    if (i % 100 == 0) d.julian = 0;
    const unsigned h = rng() % 30, min = rng() % 60, s = rng() % 60;
    SCOPED_TRACE(testing::Message() << d.julian << " " << h << ":" << min << ":" << s);
    ZtTime t;
    t.buildFrom(d, h, min, s);
    ASSERT_EQ(t.seconds, m.buildFrom(d, h, min, s));
    ASSERT_EQ(ZtTime(d, h, min, s).seconds, t.seconds);
    ASSERT_EQ(ZtTime::buildLocal(d, h).seconds, m.buildLocal(d, h));
  }
  ZtTime invalid;
  invalid.buildFrom(ZtDate(30, 2u, 1991), 12, 0, 0);
  EXPECT_EQ(invalid.seconds, 0u);
}

// The print forms in every combination of the date flag, the military flag and the date
// style (5 names no style), and the stored form.
TEST_P(TimeModel, PrintedAndStoredForms) {
  const Model m{GetParam()};
  std::mt19937 rng(2037);
  for (int i = 0; i < 3000; ++i) {
    std::uint32_t s = static_cast<std::uint32_t>(rng());
    if (i % 500 == 0) s = 0;
    if (i % 7 == 0) s -= s % 86400 - (rng() % 2 ? 0 : 43200);  // near midnight and noon GMT
    for (int withDate : {0, 1}) {
      for (int military : {0, 1}) {
        ZtTime::printDate(withDate);
        ZtTime::milTime(military);
        for (int style = 0; style <= 5; ++style) {
          ZtDate::setPrintOption(style);
          ASSERT_EQ(text(timeAt(s).asString()), m.print(s, withDate != 0, military != 0))
              << "seconds " << s << " date " << withDate << " military " << military << " style "
              << style;
        }
      }
    }
    std::stringbuf buf;
    Ztbostream out(&buf);
    timeAt(s).saveOn(out);
    const std::string want = {static_cast<char>(s & 0xFF), static_cast<char>(s >> 8 & 0xFF),
                              static_cast<char>(s >> 16 & 0xFF), static_cast<char>(s >> 24)};
    ASSERT_EQ(zt::test::hex(buf.str()), zt::test::hex(want));
    Ztbistream in(&buf);
    ZtTime back = timeAt(1);
    back.restoreFrom(in);
    ASSERT_EQ(back.seconds, s);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeModel, ::testing::ValuesIn(kZones),
                         [](const testing::TestParamInfo<Zone>& info) {
                           return info.param.daylight ? std::string("WithDaylightSaving")
                                                      : std::string("WithoutDaylightSaving");
                         });

}  // namespace
