// Dates and times next to std::chrono and the C library, on 4,096 random dates and moments
// between 1901 and 2036 (each iteration takes the next one), in the zone EST5EDT, whose
// daylight-saving rules are the ones libzt's clock applies.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

namespace {

using ztbench::add;
using ztbench::ops;
namespace ch = std::chrono;

constexpr std::size_t kCount = 4096;
// ZtDate's day number of 1 January 1970, the epoch of std::chrono::sys_days.
constexpr std::int64_t kUnixDay = 2440588;
// Seconds from libzt's reference moment (1 January 1901, GMT) to the Unix epoch.
constexpr std::int64_t kUnixSeconds = (kUnixDay - 2415386) * 86400LL;

struct Ymd {
  unsigned y, m, d;
};

struct Data {
  Data() {
    ::setenv("TZ", "EST5EDT", 1);
    ::tzset();
    std::mt19937_64 g(1991);
    for (std::size_t i = 0; i < kCount; ++i) {
      const unsigned y = 1901 + static_cast<unsigned>(g() % 135), m = 1 + static_cast<unsigned>(g() % 12);
      const unsigned d = 1 + static_cast<unsigned>(g() % 28);
      ymd.push_back({y, m, d});
      zt.emplace_back(d, m, y);
      chrono.push_back(ch::sys_days(ch::year_month_day(ch::year(static_cast<int>(y)), ch::month(m), ch::day(d))));
      offsets.push_back(static_cast<std::int32_t>(g() % 2000) - 1000);
      const unsigned h = static_cast<unsigned>(g() % 24), mi = static_cast<unsigned>(g() % 60),
                     s = static_cast<unsigned>(g() % 60);
      clock.push_back({h, mi, s});
      ZtTime t(zt.back(), h == 2 ? 3 : h, mi, s);  // skip the hour daylight-saving time leaves out
      times.push_back(t);
      unix.push_back(static_cast<std::time_t>(static_cast<std::int64_t>(t.seconds) - kUnixSeconds));
      const std::string text = std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y % 100);
      parseText += text + " ";
    }
  }
  std::vector<Ymd> ymd, clock;
  std::vector<ZtDate> zt;
  std::vector<ch::sys_days> chrono;
  std::vector<std::int32_t> offsets;
  std::vector<ZtTime> times;
  std::vector<std::time_t> unix;
  std::string parseText;  // "m/d/yy " for every date
};

const Data& data() {
  static const Data d;
  return d;
}

// Runs `body(i)` once per iteration for i cycling through the data.
template <class Body>
void each(benchmark::State& state, Body body) {
  data();
  std::size_t i = 0;
  for (auto _ : state) {
    body(i);
    if (++i == kCount) i = 0;
  }
  ops(state, 1);
}

void row(const std::string& operation, const std::string& impl, ztbench::Body body) {
  add("dates", operation, impl, {}, std::move(body));
}

std::tm fields(const ch::sys_days& day) {
  const ch::year_month_day ymd(day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_wday = static_cast<int>(ch::weekday(day).c_encoding());
  return tm;
}

// asString() in each print style (building the string included), zt::formatDate into a
// buffer, and the strftime format printing the same text (except
// where strftime has no such form: ZtDate writes a two-digit year below 10 with one digit,
// "1/5/1" for 1901, where %y writes "01").
struct Style {
  ZtDate::howToPrint option;
  const char* name;
  const char* format;
};
const Style kStyles[] = {
    {ZtDate::monthDayYear, "monthDayYear", "%B %-d, %Y"},          // January 5, 1991
    {ZtDate::dayMonAbbrevYear, "dayMonAbbrevYear", "%e-%b-%y"},    // " 5-Jan-91"
    {ZtDate::numericMDY, "numericMDY", "%-m/%-d/%y"},              // 1/5/91
    {ZtDate::numericDMY, "numericDMY", "%-d/%-m/%y"},              // 5/1/91
    {ZtDate::dayMonthYear, "dayMonthYear", "%-d %B %Y"},           // 5 January 1991
};

const bool registered = [] {
  row("year, month, day to day number", "ZtDate", [](auto& s) {
    each(s, [&](std::size_t i) {
      const Ymd& x = data().ymd[i];
      benchmark::DoNotOptimize(ZtDate(x.d, x.m, x.y).julian);
    });
  });
  // ZtDate checks that the date exists (the invalid date when it does not); a sys_days made
  // from a year_month_day does not, so the suite times chrono both ways.
  row("year, month, day to day number", "std::chrono", [](auto& s) {
    each(s, [&](std::size_t i) {
      const Ymd& x = data().ymd[i];
      benchmark::DoNotOptimize(
          ch::sys_days(ch::year_month_day(ch::year(static_cast<int>(x.y)), ch::month(x.m), ch::day(x.d))));
    });
  });
  row("year, month, day to day number", "std::chrono (checked with ok())", [](auto& s) {
    each(s, [&](std::size_t i) {
      const Ymd& x = data().ymd[i];
      const ch::year_month_day ymd(ch::year(static_cast<int>(x.y)), ch::month(x.m), ch::day(x.d));
      benchmark::DoNotOptimize(ymd.ok() ? ch::sys_days(ymd) : ch::sys_days{});
    });
  });
  row("day number to year, month, day", "ZtDate", [](auto& s) {
    each(s, [&](std::size_t i) {
      unsigned m = 0, day = 0, y = 0;
      data().zt[i].mdy(m, day, y);
      benchmark::DoNotOptimize(m + day + y);
    });
  });
  row("day number to year, month, day", "std::chrono", [](auto& s) {
    each(s, [&](std::size_t i) { benchmark::DoNotOptimize(ch::year_month_day(data().chrono[i])); });
  });
  row("weekday", "ZtDate", [](auto& s) { each(s, [&](std::size_t i) { benchmark::DoNotOptimize(data().zt[i].weekDay()); }); });
  row("weekday", "std::chrono", [](auto& s) {
    each(s, [&](std::size_t i) { benchmark::DoNotOptimize(ch::weekday(data().chrono[i]).iso_encoding()); });
  });
  row("add days", "ZtDate", [](auto& s) {
    each(s, [&](std::size_t i) { benchmark::DoNotOptimize(data().zt[i] + data().offsets[i]); });
  });
  row("add days", "std::chrono", [](auto& s) {
    each(s, [&](std::size_t i) { benchmark::DoNotOptimize(data().chrono[i] + ch::days(data().offsets[i])); });
  });
  row("compare", "ZtDate", [](auto& s) {
    each(s, [&](std::size_t i) { benchmark::DoNotOptimize(data().zt[i].compareTo(&data().zt[(i + 1) % kCount])); });
  });
  row("compare", "std::chrono", [](auto& s) {
    each(s, [&](std::size_t i) { benchmark::DoNotOptimize(data().chrono[i] <=> data().chrono[(i + 1) % kCount]); });
  });
  // Parsing "m/d/yy" dates one after another out of one text.
  row("parse numeric date (m, d, yy)", "ZtDate", [](auto& s) {
    std::istringstream in(data().parseText);
    ZtDate date;
    each(s, [&](std::size_t i) {
      if (i == 0) {
        in.clear();
        in.seekg(0);
      }
      date.parseFrom(in);
      benchmark::DoNotOptimize(date.julian);
    });
  });
  row("parse numeric date (m, d, yy)", "strptime", [](auto& s) {
    const char* text = data().parseText.c_str();
    const char* p = text;
    each(s, [&](std::size_t i) {
      if (i == 0) p = text;
      std::tm tm{};
      p = strptime(p, "%m/%d/%y", &tm);
      benchmark::DoNotOptimize(tm.tm_mday);
    });
  });
  for (const Style& style : kStyles) {
    const std::string op = std::string("print ") + style.name;
    row(op, "ZtDate", [style](auto& s) {
      const auto before = ZtDate::setPrintOption(style.option);
      each(s, [&](std::size_t i) {
        const ZtCString text = data().zt[i].asString();
        benchmark::DoNotOptimize(text.data());
      });
      ZtDate::setPrintOption(before);
    });
    // The same text into a buffer of the caller's, as strftime writes it.
    row(op, "ZtDate (zt::formatDate into a buffer)", [style](auto& s) {
      char buf[64];
      each(s, [&](std::size_t i) {
        benchmark::DoNotOptimize(zt::formatDate(data().zt[i], style.option, buf, sizeof buf));
      });
    });
    row(op, "strftime", [style](auto& s) {
      char buf[64];
      each(s, [&](std::size_t i) {
        const std::tm tm = fields(data().chrono[i]);
        benchmark::DoNotOptimize(std::strftime(buf, sizeof buf, style.format, &tm));
      });
    });
  }
  row("time to local fields", "ZtTime", [](auto& s) {
    each(s, [&](std::size_t i) {
      const ZtTime& t = data().times[i];
      const ZtDate day(t);
      benchmark::DoNotOptimize(t.hour() + t.minute() + t.second() + day.julian);
    });
  });
  row("time to local fields", "localtime_r", [](auto& s) {
    each(s, [&](std::size_t i) {
      std::tm tm{};
      localtime_r(&data().unix[i], &tm);
      benchmark::DoNotOptimize(tm.tm_hour + tm.tm_min + tm.tm_sec + tm.tm_mday);
    });
  });
  row("local fields to time", "ZtTime", [](auto& s) {
    each(s, [&](std::size_t i) {
      const Ymd& c = data().clock[i];
      benchmark::DoNotOptimize(ZtTime(data().zt[i], c.y, c.m, c.d).seconds);
    });
  });
  row("local fields to time", "mktime", [](auto& s) {
    each(s, [&](std::size_t i) {
      const Ymd& c = data().clock[i];
      std::tm tm = fields(data().chrono[i]);
      tm.tm_hour = static_cast<int>(c.y);
      tm.tm_min = static_cast<int>(c.m);
      tm.tm_sec = static_cast<int>(c.d);
      tm.tm_isdst = -1;
      benchmark::DoNotOptimize(std::mktime(&tm));
    });
  });
  row("print time", "ZtTime", [](auto& s) {
    each(s, [&](std::size_t i) {
      const ZtCString text = data().times[i].asString();
      benchmark::DoNotOptimize(text.data());
    });
  });
  row("print time", "localtime_r + strftime", [](auto& s) {
    // The GNU flags (no padding, lower-case am/pm) that print what ZtTime prints (but for the
    // hour after midnight, which ZtTime writes as 0 and %I as 12).
    static const char* timeFormat = "%B %-d, %Y %-I:%M:%S %P";
    char buf[64];
    each(s, [&](std::size_t i) {
      std::tm tm{};
      localtime_r(&data().unix[i], &tm);
      benchmark::DoNotOptimize(std::strftime(buf, sizeof buf, timeFormat, &tm));
    });
  });
  return true;
}();

}  // namespace
