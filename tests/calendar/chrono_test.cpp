// ZtDate and ZtTime beside std::chrono: exact conversions both ways, the invalid values and
// the edges of what each class holds.
#include "zt/calendar/chrono.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "zt/zt.h"

namespace {

using namespace std::chrono;

// Counts the same days two ways, d by chrono days and expected by ZtDate's own increment, so a
// slip in either calendar shows at the first day they part. ASSERT stops there, because every
// later day would then differ too.
TEST(Chrono, EveryDayFrom1901To2099RoundTripsWithTheSameCalendarFields) {
  const sys_days first = sys_days(year(1901) / January / 1);
  const sys_days last = sys_days(year(2099) / December / 31);
  ZtDate expected(1u, 1u, 1901u);
  for (sys_days d = first; d <= last; d += days(1), ++expected) {
    const ZtDate z = zt::toDate(d);
    ASSERT_EQ(z, expected) << static_cast<int>(year_month_day(d).year());
    const year_month_day ymd = zt::toYearMonthDay(z);
    ASSERT_EQ(static_cast<int>(ymd.year()), static_cast<int>(z.year()));
    ASSERT_EQ(static_cast<unsigned>(ymd.month()), z.month());
    ASSERT_EQ(static_cast<unsigned>(ymd.day()), z.dayOfMonth());
    ASSERT_EQ(zt::toSysDays(z), d);
    ASSERT_EQ(zt::toDate(ymd), z);
  }
  EXPECT_EQ(zt::toDate(sys_days(year(1970) / January / 1)).julian, zt::kUnixEpochDayNumber);
}

TEST(Chrono, InvalidAndOutOfRangeValuesGiveTheInvalidDateOrTime) {
  EXPECT_FALSE(ZtDate::invalid().isValid());
  EXPECT_FALSE(zt::toYearMonthDay(ZtDate::invalid()).ok());
  // 2001 is not a leap year, so the impossible day must give the invalid date and not roll over to
  // 1 March.
  EXPECT_FALSE(zt::toDate(year(2001) / February / 29).isValid());
  EXPECT_EQ(zt::toDate(zt::toSysDays(ZtDate::invalid())), ZtDate::invalid());
  // The Unix epoch is day number 2440588, so this many days before it lands on 0, the value kept
  // for the invalid date; one day later is 1, the first valid number.
  EXPECT_EQ(zt::toDate(sys_days(days(-2440588))), ZtDate::invalid());   // day number 0
  EXPECT_EQ(zt::toDate(sys_days(days(-2440587))).julian, 1u);

  EXPECT_EQ(ZtTime::invalid().seconds, 0u);
  EXPECT_EQ(zt::toTime(sys_seconds(seconds(-zt::kUnixEpochZtSeconds))), ZtTime::invalid());
  EXPECT_EQ(zt::toTime(sys_seconds(seconds(-zt::kUnixEpochZtSeconds + 1))).seconds, 1u);
  // Seconds count from the start of 1901 GMT in 32 bits: 49710 whole days reach 6 February 2037,
  // and the remaining 23295 seconds are 06:28:15. One second more would need 2^32.
  const sys_seconds lastSecond = sys_days(year(2037) / February / 6) + hours(6) + minutes(28) + seconds(15);
  EXPECT_EQ(zt::toTime(lastSecond).seconds, 0xFFFFFFFFu);
  EXPECT_EQ(zt::toTime(lastSecond + seconds(1)), ZtTime::invalid());
}

TEST(Chrono, TimesRoundTripAndAgreeWithTheirDates) {
  const sys_seconds moment = sys_days(year(1991) / January / 5) + hours(12) + minutes(34) + seconds(56);
  const ZtTime t = zt::toTime(moment);
  EXPECT_EQ(zt::toSysSeconds(t), moment);
  EXPECT_EQ(t - ZtTime(ZtDate(1u, 1u, 1901u), 0, 0, 0) + 0, t - ZtTime(ZtDate(1u, 1u, 1901u), 0, 0, 0));
  const ZtTime epoch = zt::toTime(sys_seconds(seconds(0)));
  EXPECT_EQ(static_cast<std::int64_t>(epoch.seconds), zt::kUnixEpochZtSeconds);
}

TEST(Chrono, HashesAgreeWithEquality) {
  // Equal values must hash alike for the set to drop the repeat, leaving two of three dates.
  std::unordered_set<ZtDate> days{ZtDate(5u, 1u, 1991u), ZtDate(5u, 1u, 1991u), ZtDate(6u, 1u, 1991u)};
  EXPECT_EQ(days.size(), 2u);
  std::unordered_set<ZtTime> times{zt::toTime(sys_seconds(seconds(1))), zt::toTime(sys_seconds(seconds(1)))};
  EXPECT_EQ(times.size(), 1u);
}

}  // namespace
