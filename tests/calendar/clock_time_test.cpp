#include "zt/calendar/clock_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/text/c_string.h"

namespace {

std::string text(const ZtCString& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

// Seconds since refDate of a GMT reading.
std::uint32_t gmt(unsigned d, unsigned m, unsigned y, unsigned h, unsigned min = 0) {
  // 2415386 is refDate's day number, as StartUpDates asserts. jday takes the month first, whereas
  // this helper takes the day first.
  return (ZtDate::jday(m, d, y) - 2415386u) * 86400u + h * 3600u + min * 60u;
}

ZtTime timeAt(std::uint32_t seconds) {
  ZtTime t(ZtTime::refDate);
  // Overwriting the field skips zone conversion and range checks, so tests can also make the
  // invalid time, 0.
  t.seconds = seconds;
  return t;
}

// Runs each test in a zone of its own choosing and puts the process's zone back afterwards.
class Time : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    // The text is copied because the setenv in setZone may invalidate the pointer from getenv.
    // hadZone_ keeps an unset TZ distinct from an empty one.
    if (hadZone_) savedZone_ = tz;
    setZone("EST5EDT");
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    // Changing the environment alone is not enough: tzset makes the C library read TZ again.
    tzset();
    ZtTime::printDate(1);
    ZtTime::milTime(0);
    ZtDate::setPrintOption(ZtDate::monthDayYear);
  }
  static void setZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(Time, StartUpDates) {
  EXPECT_EQ(ZtTime::refDate, ZtDate(1, 1u, 1901));
  EXPECT_EQ(ZtTime::refDate.julian, 2415386u);
  // 2^32 seconds last 49710 days and about 6.5 hours, so they run out on 6 February 2037 at
  // 6:28:15 GMT. The 5th is the last day that fits whole.
  EXPECT_EQ(ZtTime::maxDate, ZtDate(5, 2u, 2037));
  EXPECT_TRUE(ZtTime::assertDate(ZtTime::refDate));
  EXPECT_TRUE(ZtTime::assertDate(ZtTime::maxDate));
  EXPECT_FALSE(ZtTime::assertDate(ZtTime::refDate - 1));
  EXPECT_FALSE(ZtTime::assertDate(ZtTime::maxDate + 1));
}

TEST_F(Time, HourSkippedInSpringIsInvalid) {
  const ZtDate april7(7, 4u, 1991);  // first Sunday in April 1991
  // Read as standard time, 2:30 is 7:30 GMT, already past the 7:00 GMT change. Taking off the
  // daylight hour gives 6:30 GMT, before the change, so neither reading holds and the result is 0.
  EXPECT_EQ(ZtTime(april7, 2, 30, 0).seconds, 0u);
  EXPECT_EQ(ZtTime(april7, 2, 0, 0).seconds, 0u);

  const ZtTime before(april7, 1, 59, 59);
  EXPECT_FALSE(before.isDST());
  EXPECT_EQ(before.hourGMT(), 6u);

  const ZtTime after(april7, 3, 30, 0);
  EXPECT_TRUE(after.isDST());
  EXPECT_EQ(after.hour(), 3u);
  EXPECT_EQ(after.minute(), 30u);
  EXPECT_EQ(after.hourGMT(), 7u);
  EXPECT_EQ(after.minuteGMT(), 30u);
  // From 1:59:59 standard time the clock jumps to 3:00 daylight-saving time in one second.
  EXPECT_EQ(ZtTime(april7, 3, 0, 0) - before, 1);
  EXPECT_EQ(after.localSecs(), after.seconds - 18000 + 3600);
}

TEST_F(Time, HourRepeatedInAutumnIsStandardTime) {
  const ZtDate october27(27, 10u, 1991);  // last Sunday in October 1991
  // 1:30 occurs at 5:30 GMT in daylight time and again at 6:30 GMT in standard time. Daylight time
  // ends at 6:00 GMT, and the conversion picks the later moment.
  const ZtTime repeated(october27, 1, 30, 0);
  EXPECT_FALSE(repeated.isDST());
  EXPECT_EQ(repeated.hourGMT(), 6u);
  EXPECT_EQ(repeated.hour(), 1u);

  const ZtTime earlier(october27, 0, 30, 0);
  EXPECT_TRUE(earlier.isDST());
  EXPECT_EQ(earlier.hourGMT(), 4u);
  EXPECT_EQ(earlier.hour(), 0u);
}

TEST_F(Time, DaylightSavingRulesByYear) {
  // Each begins at 2:00 local standard time, 7:00 GMT.
  struct Case {
    // The fields run year, month, day, but gmt() takes day, month, year, hence the reordering in
    // the loop. The rows cover the last Sunday in April up to 1986, the first from 1987, and the
    // special dates of 1974 and 1975.
    unsigned year, month, day;
  } begins[] = {{1974, 1, 6}, {1975, 2, 23}, {1986, 4, 27}, {1987, 4, 5}, {1991, 4, 7},
                {2005, 4, 3}, {1950, 4, 30}};
  for (const auto& c : begins)
    EXPECT_EQ(ZtTime::beginDST(c.year).seconds, gmt(c.day, c.month, c.year, 7)) << c.year;
  EXPECT_EQ(ZtTime::beginDST(91), ZtTime::beginDST(1991));  // two-digit years as elsewhere
  // Ends at 1:00 local standard time, 6:00 GMT, on the last Sunday in October.
  EXPECT_EQ(ZtTime::endDST(1991).seconds, gmt(27, 10, 1991, 6));
  EXPECT_EQ(ZtTime::endDST(1986).seconds, gmt(26, 10, 1986, 6));
  // Past the 32-bit seconds there is no such moment.
  EXPECT_EQ(ZtTime::beginDST(2037).seconds, 0u);
  EXPECT_FALSE(timeAt(0xFFFFFFFFu).isDST());
}

TEST_F(Time, ZoneWithoutDaylightSaving) {
  setZone("EST5");
  const ZtTime july(ZtDate(4, 7u, 1991), 12, 0, 0);
  EXPECT_FALSE(july.isDST());
  EXPECT_EQ(july.hourGMT(), 17u);
  EXPECT_EQ(july.localSecs(), july.seconds - 18000);
  EXPECT_EQ(ZtTime(ZtDate(7, 4u, 1991), 2, 30, 0).hourGMT(), 7u);  // no skipped hour
}

TEST_F(Time, ZoneChangesTakeEffectAtOnce) {
  const ZtTime t = timeAt(gmt(5, 1, 1991, 12));
  EXPECT_EQ(t.hour(), 7u);
  setZone("UTC0");
  EXPECT_EQ(t.hour(), 12u);
  setZone("CET-1");
  EXPECT_EQ(t.hour(), 13u);

  // 07:30 GMT on 7 April 1991: daylight-saving time has begun in New York (at 07:00 GMT)
  // and not yet in Los Angeles (at 10:00 GMT). The bounds of a year are worked out for the
  // zone in force, also when the same year was asked for just before in another zone.
  const ZtTime spring = timeAt(gmt(7, 4, 1991, 7) + 1800);
  setZone("EST5EDT");
  EXPECT_TRUE(spring.isDST());
  EXPECT_EQ(spring.hour(), 3u);
  setZone("PST8PDT");
  EXPECT_FALSE(spring.isDST());
  EXPECT_EQ(spring.hour(), 23u);
  EXPECT_EQ(text(spring.asString()), "April 6, 1991 11:30:00 pm");
  setZone("EST5EDT");
  EXPECT_EQ(text(spring.asString()), "April 7, 1991 3:30:00 am");
}

TEST_F(Time, LocalDateFollowsTheLocalClock) {
  // 23:30 on the 5th is 4:30 GMT on the 6th, so a date taken from the GMT day would be one too
  // late.
  const ZtTime late(ZtDate(5, 1u, 1991), 23, 30, 0);
  EXPECT_EQ(late.hourGMT(), 4u);
  EXPECT_EQ(ZtDate(late), ZtDate(5, 1u, 1991));
  EXPECT_EQ(ZtDate(timeAt(0)).julian, 0u);  // the invalid time has no date
}

TEST_F(Time, LocalTimesOutsideTheSecondsAreInvalid) {
  // West of Greenwich the evening before refDate is representable, and reads back unwrapped.
  const ZtTime evening(ZtDate(31, 12u, 1900), 23, 0, 0);
  // 23:00 five hours west is 4:00 GMT on 1 January 1901. Its local count would be 14400 - 18000 =
  // -3600, which unsigned seconds cannot hold, so localSecs gives 0 below.
  ASSERT_EQ(evening.seconds, 4u * 3600);
  EXPECT_EQ(ZtDate(evening), ZtDate(31, 12u, 1900));
  EXPECT_EQ(evening.hour(), 23u);
  EXPECT_EQ(evening.localSecs(), 0u);  // before refDate on the local clock

  EXPECT_EQ(ZtTime(ZtDate(30, 12u, 1900), 12, 0, 0).seconds, 0u);
  EXPECT_NE(ZtTime(ZtTime::maxDate, 12, 0, 0).seconds, 0u);
  EXPECT_EQ(ZtTime(ZtTime::maxDate + 1, 12, 0, 0).seconds, 0u);
  // In 32 bits this many hours times 3600 wraps to -3600 seconds, which would pass for 23:00 the
  // evening before.
  EXPECT_EQ(ZtTime(ZtTime::maxDate, 0xFFFFFFFFu, 0, 0).seconds, 0u);
  EXPECT_EQ(ZtTime::buildLocal(ZtTime::maxDate + 1, 12).seconds, 0u);

  setZone("CET-1");  // east of Greenwich, refDate's first hour is before second 0
  EXPECT_EQ(ZtTime(ZtTime::refDate, 0, 30, 0).seconds, 0u);
  EXPECT_EQ(ZtTime(ZtTime::refDate, 1, 30, 0).seconds, 1800u);

  ZtDate invalid(0, 0);
  // ZtDate(0, 0) is itself a valid date, so the invalid one has to be made by clearing the day
  // number.
  invalid.julian = 0;
  EXPECT_EQ(ZtTime(invalid, 12, 0, 0).seconds, 0u);
  EXPECT_EQ(ZtTime::buildLocal(invalid, 12).seconds, 0u);
}

TEST_F(Time, PrintForms) {
  const ZtTime t(ZtDate(5, 1u, 1991), 15, 4, 5);
  EXPECT_EQ(ZtTime::getPrintDateFlag(), 1);
  EXPECT_EQ(ZtTime::getMilTimeFlag(), 0);
  EXPECT_EQ(text(t.asString()), "January 5, 1991 3:04:05 pm");

  EXPECT_EQ(ZtTime::milTime(1), 0);
  // The military form keeps the space that otherwise separates the clock from am or pm.
  EXPECT_EQ(text(t.asString()), "January 5, 1991 15:04:05 ");
  EXPECT_EQ(ZtTime::milTime(0), 1);

  ZtDate::setPrintOption(ZtDate::numericMDY);
  EXPECT_EQ(text(t.asString()), "1/5/91 3:04:05 pm");

  EXPECT_EQ(ZtTime::printDate(0), 1);
  EXPECT_EQ(ZtTime::getPrintDateFlag(), 0);
  struct Case {
    unsigned h;
    const char* twelve;
    const char* military;
  } cases[] = {{0, "0:00:00 am", "0:00:00 "},
               {11, "11:00:00 am", "11:00:00 "},
               {12, "12:00:00 pm", "12:00:00 "},
               {13, "1:00:00 pm", "13:00:00 "},
               {23, "11:00:00 pm", "23:00:00 "}};
  // Only hours above 12 are reduced, so midnight prints as 0 rather than 12.
  for (const auto& c : cases) {
    const ZtTime at(ZtDate(5, 1u, 1991), c.h, 0, 0);
    ZtTime::milTime(0);
    EXPECT_EQ(text(at.asString()), c.twelve) << c.h;
    ZtTime::milTime(1);
    EXPECT_EQ(text(at.asString()), c.military) << c.h;
  }
  EXPECT_EQ(text(timeAt(0).asString()), "");  // the invalid time prints as nothing

  // Flags are 16-bit settings: a non-zero value never becomes 0.
  ZtTime::printDate(0x10000);
  // The low 16 bits of 0x10000 are all clear, so plain truncation would store 0 and switch the
  // date off.
  EXPECT_NE(ZtTime::getPrintDateFlag(), 0);
}

TEST_F(Time, NowAndTodayFollowTheSystemClock) {
  setZone("UTC0");
  // 2177452800 is the 25202 days from 1901 to 1970 in seconds. The sum is done in 64 bits, and the
  // tolerance allows for the clock being read twice.
  const auto expected = static_cast<std::int64_t>(std::time(nullptr)) + 2177452800;
  const ZtTime now;
  EXPECT_NEAR(static_cast<double>(now.seconds), static_cast<double>(expected), 2.0);

  const ZtTime tenToday(10, 0, 0);
  EXPECT_EQ(tenToday.hour(), 10u);
  EXPECT_EQ(tenToday.minute(), 0u);
  EXPECT_EQ(tenToday.second(), 0u);
  EXPECT_EQ(tenToday.hourGMT(), 10u);
}

TEST_F(Time, ComparisonAndArithmetic) {
  const ZtTime a = timeAt(1000), b = timeAt(2000);
  EXPECT_EQ(a.compareTo(&b), -1);
  EXPECT_EQ(b.compareTo(&a), 1);
  EXPECT_EQ(a.compareTo(&a), 0);
  EXPECT_EQ(a.compareTo(nullptr), 1);
  EXPECT_EQ(a.max(b), b);
  EXPECT_EQ(a.min(b), a);
  EXPECT_EQ(timeAt(0x12345678).hash(), 0x5678u);
  EXPECT_EQ(timeAt(3723).second(), 3u);
  EXPECT_EQ((a + 1000), b);
  EXPECT_EQ((b - 1000), a);
  // A result of exactly 0 is indistinguishable from the invalid time.
  EXPECT_EQ((a - 1000).seconds, 0u);
  // Wrapping would give 84, a plausible time in 1901; overflow yields the invalid time instead.
  EXPECT_EQ((timeAt(0xFFFFFFF0u) + 100).seconds, 0u);
  EXPECT_EQ((timeAt(0) + 100).seconds, 0u);  // the invalid time stays invalid
}

TEST_F(Time, PersistentFormIsTheSecondsInFourBytes) {
  const ZtTime t = timeAt(gmt(25, 12, 1991, 0));  // 2871072000 = 0xAB211500
  {
    std::stringbuf buf;
    Ztbostream out(&buf);
    t.saveOn(out);
    EXPECT_EQ(zt::test::hex(buf.str()), "00 15 21 ab");
    Ztbistream in(&buf);
    ZtTime back = timeAt(1);
    back.restoreFrom(in);
    EXPECT_EQ(back, t);
    // The four bytes are used up, so this read fails and must clear the time, not leave the
    // earlier value.
    back.restoreFrom(in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(back.seconds, 0u);
  }
  {
    std::stringbuf buf;
    Ztpostream out(&buf);
    t.saveOn(out);
    EXPECT_EQ(buf.str(), "2871072000\n");
    Ztpistream in(&buf);
    ZtTime back = timeAt(1);
    back.restoreFrom(in);
    EXPECT_EQ(back, t);
  }
  zt::test::TempDir dir;
  const std::string path = dir.path("time.bin");
  {
    // The scope ends the ZtFile's life before the bytes are read back from disk.
    ZtFile f(path.c_str());
    t.saveOn(f);
  }
  EXPECT_EQ(zt::test::hex(zt::test::readFileBytes(path)), "00 15 21 ab");
  {
    ZtFile f(path.c_str());
    ZtTime back = timeAt(1);
    back.restoreFrom(f);
    EXPECT_EQ(back, t);
    back.restoreFrom(f);
    // Reading past the end of a file clears the time just as a stream does.
    EXPECT_EQ(back.seconds, 0u);
  }
}

}  // namespace
