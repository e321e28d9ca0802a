// ZtTimer and ZtBench checked against a plain model on a clock under the test's control: the
// timer's accumulated time through random start/stop/reset sequences, the batches go() runs and
// the time it keeps, the report's text, and the arguments parse() takes.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zt/util/benchmark.h"

namespace {

double now = 0;  // the clock the library reads during these tests
double fakeClock() { return now; }

class FakeClock {
 public:
  FakeClock() : previous_(zt::detail::setTimerClock(&fakeClock)) { now = 1000; }
  ~FakeClock() { zt::detail::setTimerClock(previous_); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

 private:
  zt::detail::TimerClock previous_;
};

// The stop-watch: a start reading, a stop reading and a stopped flag; a restart measures from
// the clock minus what has accumulated.
struct TimerModel {
  double start = 0, stop = 0;
  bool stopped = true;
  double elapsed() const { return stopped ? stop - start : now - start; }
  void doStart() {
    start = now - elapsed();
    stopped = false;
  }
  void doStop() {
    stop = now;
    stopped = true;
  }
};

TEST(TimerModel, RandomStartStopResetFollowTheModel) {
  FakeClock clock;
  std::mt19937 rng(5);
  ZtTimer timer;
  TimerModel model;
  for (int step = 0; step < 4000; ++step) {
    now += static_cast<double>(rng() % 64) / 8;  // exact binary fractions: no rounding to differ
    switch (rng() % 6) {
      case 0: case 1: timer.start(); model.doStart(); break;
      case 2: case 3: timer.stop(); model.doStop(); break;
      case 4: if (rng() % 8 == 0) { timer.reset(); model = TimerModel{}; } break;
      default: break;
    }
    ASSERT_EQ(timer.isStopped(), model.stopped) << "step " << step;
    ASSERT_EQ(timer.elapsedTime(), model.elapsed()) << "step " << step;
  }
}

// A benchmark whose work and empty loop take a fixed clock time per batch.
struct ClockedBench : ZtBench {
  ClockedBench(double duration, unsigned long inner, double work, double idle)
      : ZtBench(duration, inner), workCost(work), idleCost(idle) {}
  void workLoop(unsigned long n) override {
    args.push_back(n);
    now += workCost;
    ++works;
  }
  void idleLoop(unsigned long n) override {
    args.push_back(n);
    now += idleCost;
    ++idles;
  }
  double workCost, idleCost;
  unsigned long works = 0, idles = 0;
  std::vector<unsigned long> args;
};

struct GoCase {
  double duration, work, idle;
};
void PrintTo(const GoCase& c, std::ostream* os) {
  *os << "duration " << c.duration << " work " << c.work << " idle " << c.idle;
}

class BenchGoModel : public ::testing::TestWithParam<GoCase> {};

TEST_P(BenchGoModel, BatchesAndTimeFollowTheModel) {
  FakeClock clock;
  const GoCase& gc = GetParam();
  ClockedBench bench(gc.duration, 77, gc.work, gc.idle);
  bench.go();

  // The model of go() on the same clock.
  double t = now - (bench.works * gc.work + bench.idles * gc.idle);  // the clock at go()
  unsigned long outer = 0;
  double t1Start = t;
  do {
    t += gc.work;
    ++outer;
  } while (t - t1Start < gc.duration);
  double t1 = t - t1Start;
  double t2Start = t;
  unsigned long idles = 0;
  for (unsigned long n = outer; n-- > 0;) {
    t += gc.idle;
    ++idles;
    if (t - t2Start >= gc.duration) break;
  }
  double t2 = t - t2Start;

  EXPECT_EQ(bench.outerLoops(), outer);
  EXPECT_EQ(bench.works, outer);
  EXPECT_EQ(bench.idles, idles);
  EXPECT_DOUBLE_EQ(bench.time(), t1 - t2);
  for (unsigned long a : bench.args) EXPECT_EQ(a, 77u);
  EXPECT_DOUBLE_EQ(bench.ops(), outer * 77.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BenchGoModel,
                         ::testing::Values(GoCase{5, 0.5, 0.125},   // 10 batches, all idles
                                           GoCase{5, 0.75, 0.25},   // last batch overshoots
                                           GoCase{5, 8, 1},         // one batch at least
                                           GoCase{2, 0.25, 0.5},    // idle loop stops early
                                           GoCase{0, 1, 1}));       // no time asked for: one

struct ReportCase {
  unsigned long outer, inner;
  double delta;
};
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << "outer " << c.outer << " inner " << c.inner << " delta " << c.delta;
}

class BenchReportModel : public ::testing::TestWithParam<ReportCase> {};

TEST_P(BenchReportModel, TextFollowsTheModel) {
  const ReportCase& rc = GetParam();
  ClockedBench bench(5, rc.inner, 0, 0);
  bench.outerCount = rc.outer;
  bench.delta = rc.delta;

  std::ostringstream where;
  bench.where(where);
  double ops = static_cast<double>(rc.outer) * static_cast<double>(rc.inner);
  double rate = ops / rc.delta;
  std::ostringstream want;
  want << where.str() << "Nothing\n"
       << "\n"
       << "Iterations:                 " << rc.outer << "\n"
       << "Inner loop operations:      " << rc.inner << "\n"
       << "Total operations:           " << ops << "\n"
       << "Elapsed (user) time:        " << rc.delta << "\n";
  if (rate < 1000.0f) want << "Operations per second:      " << rate;
  else if (rate / 1000 < 1000.0f) want << "Kilo-operations per second: " << rate / 1000;
  else want << "Mega-operations per second: " << rate / 1000 / 1000;
  want << "\n\n";

  std::ostringstream got;
  bench.report(got);
  EXPECT_EQ(got.str(), want.str());
}

INSTANTIATE_TEST_SUITE_P(Cases, BenchReportModel,
                         ::testing::Values(ReportCase{999, 1, 1},         // plain rate
                                           ReportCase{1000, 1, 1},        // 1000 is kilo
                                           ReportCase{3, 500, 1},         // 1.5 kilo
                                           ReportCase{999999, 1, 1},      // 999.999 kilo
                                           ReportCase{2500, 1000, 1},     // 2.5 mega
                                           ReportCase{7, 3, 0.125},       // 168 per second
                                           ReportCase{123456, 789, 3.5}));

struct ParseCase {
  std::vector<const char*> args;
  double duration;
  unsigned long inner;
  bool named;  // the machine name is argument 3
};
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << "arguments";
  for (const char* a : c.args) *os << " '" << (a != nullptr ? a : "(null)") << "'";
}

class BenchParseModel : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BenchParseModel, ArgumentsInTheirPlaces) {
  const ParseCase& pc = GetParam();
  ClockedBench bench(5, 1000, 0, 0);
  std::vector<char*> argv;
  for (const char* a : pc.args) argv.push_back(const_cast<char*>(a));
  bench.parse(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(bench.duration, pc.duration);
  EXPECT_EQ(bench.innerCount, pc.inner);
  EXPECT_EQ(bench.machineName, pc.named ? pc.args[3] : nullptr);  // the pointer, not a copy
}

INSTANTIATE_TEST_SUITE_P(Cases, BenchParseModel,
                         ::testing::Values(ParseCase{{"prog"}, 5, 1000, false},
                                           ParseCase{{"prog", "2.5"}, 2.5, 1000, false},
                                           ParseCase{{"prog", "7", "250"}, 7, 250, false},
                                           ParseCase{{"prog", "5", "1000", "box"}, 5, 1000, true},
                                           ParseCase{{"prog", "0.25", "3", "box", "x"}, 0.25, 3,
                                                     true}));

}  // namespace
