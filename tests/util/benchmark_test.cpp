/*
 * Checks a stopwatch and the benchmark runner built on a replaceable clock. Tests that use the
 * fixture install a hand-moved clock first and put the old one back afterwards, so elapsed times
 * are exact sums of the steps added to one shared variable. A stub benchmark advances that same
 * variable from its work and idle loops, which makes batch counts and net times predictable.
 * Settings and report tests skip running altogether and write the fields directly, while two tests
 * use the real processor clock.
 */
#include "zt/util/benchmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

// A clock the test moves by hand.
double fakeNow = 0;
double fakeClock() { return fakeNow; }

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting at 100 rather than 0 means a timer that returned a raw clock reading instead of a
    // difference would give about 102, not 2.
    fakeNow = 100;
    previous_ = zt::detail::setTimerClock(&fakeClock);
  }
  void TearDown() override { zt::detail::setTimerClock(previous_); }

 private:
  zt::detail::TimerClock previous_ = nullptr;
};

using Timer = FakeClock;

TEST_F(Timer, AccumulatesAcrossIntervals) {
  ZtTimer t;
  EXPECT_EQ(t.elapsedTime(), 0);
  EXPECT_TRUE(t.isStopped());
  t.start();
  fakeNow += 2;
  EXPECT_EQ(t.elapsedTime(), 2);  // read while running
  t.stop();
  fakeNow += 10;                  // not counted while stopped
  t.start();
  fakeNow += 3;
  t.stop();
  // 2 from the first interval plus 3 from the second; the 10 seconds between stop and start are
  // dropped.
  EXPECT_EQ(t.elapsedTime(), 5);
  t.reset();
  EXPECT_EQ(t.elapsedTime(), 0);
  EXPECT_TRUE(t.isStopped());
}

TEST(TimerClock, ProcessorTimeAdvancesWithWork) {
  const double before = ZtTimer::absoluteTime();
  // Volatile keeps the compiler from discarding the additions that burn processor time.
  volatile double x = 0;
  while (ZtTimer::absoluteTime() - before < 0.02) x = x + 1;
  ZtTimer t;
  t.start();
  // Read after start, so the timed interval encloses this 0.02 s loop and the lower bound below
  // must hold.
  const double t0 = ZtTimer::absoluteTime();
  while (ZtTimer::absoluteTime() - t0 < 0.02) x = x + 1;
  t.stop();
  EXPECT_GE(t.elapsedTime(), 0.02);
  EXPECT_LT(t.elapsedTime(), 1.0);
}

// A benchmark whose work and empty loop cost a known amount of fake time per batch.
struct Stepped : ZtBench {
  Stepped(double workCost, double idleCost) : ZtBench(1.0, 10), work(workCost), idle(idleCost) {}
  // One call is one batch. The cost is charged per call, whatever n is, so only the number of
  // batches moves the clock.
  void workLoop(unsigned long n) override {
    lastInner = n;
    fakeNow += work;
  }
  void idleLoop(unsigned long) override {
    ++idleRuns;
    fakeNow += idle;
  }
  double work, idle;
  unsigned long lastInner = 0;
  int idleRuns = 0;
};

using Bench = FakeClock;

TEST_F(Bench, GoRunsUntilTheDurationAndSubtractsTheEmptyLoop) {
  Stepped b(0.25, 0.05);
  b.go();
  EXPECT_EQ(b.outerLoops(), 4u);  // 0.25, 0.5, 0.75, 1.0: the fourth batch reaches 1 s
  EXPECT_EQ(b.lastInner, 10u);
  EXPECT_EQ(b.idleRuns, 4);
  // Four idle batches cost 4 * 0.05 = 0.2, leaving 0.8 s net. With 4 * 10 = 40 operations the rate
  // is 40 / 0.8 = 50.
  EXPECT_NEAR(b.time(), 1.0 - 0.2, 1e-9);
  EXPECT_DOUBLE_EQ(b.ops(), 40);
  EXPECT_NEAR(b.opsRate(), 50, 1e-6);

  // An empty loop as slow as the duration stops after its first batch.
  Stepped slowIdle(0.25, 2.0);
  slowIdle.go();
  EXPECT_EQ(slowIdle.idleRuns, 1);
  // The net time is not clamped: 1.0 s of work minus 2.0 s of idling gives -1.0.
  EXPECT_NEAR(slowIdle.time(), 1.0 - 2.0, 1e-9);

  // A zero duration still runs one batch.
  Stepped once(0.25, 0.0);
  once.setDuration(0);
  once.go();
  EXPECT_EQ(once.outerLoops(), 1u);
}

TEST(BenchSettings, ParseTakesWhatIsGiven) {
  Stepped b(0, 0);
  char prog[] = "bench", five[] = "5", thousand[] = "1000", box[] = "box";
  char* onlyName[] = {prog, nullptr};
  b.parse(1, onlyName);
  EXPECT_EQ(b.duration, 1.0);
  EXPECT_EQ(b.innerCount, 10u);
  EXPECT_EQ(b.machineName, nullptr);

  // The arguments after the program name are duration, inner count and machine name, in that
  // order.
  char* all[] = {prog, five, thousand, box, nullptr};
  b.parse(4, all);
  EXPECT_EQ(b.duration, 5.0);
  EXPECT_EQ(b.innerCount, 1000u);
  EXPECT_EQ(b.machineName, box);  // the argument itself, not a copy

  char half[] = "0.5", minus[] = "-3", junk[] = "12abc";
  char* odd[] = {prog, half, minus, nullptr};
  b.parse(3, odd);
  EXPECT_EQ(b.duration, 0.5);
  EXPECT_EQ(b.innerCount, 1000u);  // a negative count is refused
  char* bad[] = {prog, junk, junk, nullptr};
  // Text with trailing letters is refused whole: 12 is not taken from "12abc", and both earlier
  // values stay.
  b.parse(3, bad);
  EXPECT_EQ(b.duration, 0.5);
  EXPECT_EQ(b.innerCount, 1000u);

  // Each setter returns the value it replaces.
  EXPECT_EQ(b.setDuration(2), 0.5);
  EXPECT_EQ(b.setInnerLoops(7), 1000u);
  EXPECT_EQ(b.duration, 2.0);
  EXPECT_EQ(b.innerCount, 7u);
}

// The report of a benchmark whose figures are set by hand.
std::string reportOf(unsigned long outer, unsigned long inner, double time, const char* machine = nullptr) {
  Stepped b(0, 0);
  b.outerCount = outer;
  b.innerCount = inner;
  // Setting the measured time directly makes the rate outer * inner / time, without running a
  // batch.
  b.delta = time;
  b.machineName = machine;
  std::ostringstream out;
  b.report(out);
  return out.str();
}

std::string whereOf(const char* machine) {
  Stepped b(0, 0);
  b.machineName = machine;
  std::ostringstream out;
  b.where(out);
  return out.str();
}

TEST(BenchReport, LinesAndRateLabels) {
  // The build line depends on how the library was compiled, so it is taken from the code instead
  // of being spelled out here.
  const std::string head = whereOf(nullptr);
  EXPECT_EQ(reportOf(999, 1, 1.0),
            head +
                "Nothing\n\n"
                "Iterations:                 999\n"
                "Inner loop operations:      1\n"
                "Total operations:           999\n"
                "Elapsed (user) time:        1\n"
                "Operations per second:      999\n\n");

  // The label changes at 1000 and at a million: 3 * 500 = 1500 operations in 1 s prints as 1.5
  // kilo-operations. A zero or negative time prints no rate.
  struct Case {
    unsigned long outer, inner;
    double time;
    const char* rateLine;
  } cases[] = {
      {1000, 1, 1.0, "Kilo-operations per second: 1\n\n"},
      {3, 500, 1.0, "Kilo-operations per second: 1.5\n\n"},
      {2500, 1000, 1.0, "Mega-operations per second: 2.5\n\n"},
      {5, 1, 0.0, "Operations per second:      none: the time was too short to measure\n\n"},
      {5, 1, -0.5, "Operations per second:      none: the time was too short to measure\n\n"},
  };
  for (const auto& c : cases) {
    const std::string r = reportOf(c.outer, c.inner, c.time);
    const std::string tail = c.rateLine;
    // Must stop the test on failure: with a shorter report the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(r.size(), tail.size());
    EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
  }
}

TEST(BenchReport, WhereNamesTheBuildAndTheMachine) {
  const std::string plain = whereOf(nullptr);
  EXPECT_EQ(plain.rfind("libzt built with ", 0), 0u);
  EXPECT_NE(plain.find(" memory model.\n"), std::string::npos);
  EXPECT_EQ(plain.substr(plain.size() - 2), "\n\n");  // no machine: an empty line
  // Dropping the last newline removes the empty line, and the machine name takes its place.
  EXPECT_EQ(whereOf("box"), plain.substr(0, plain.size() - 1) + "box\n");
  EXPECT_NE(reportOf(1, 1, 1, "box").find("\nbox\nNothing\n\n"), std::string::npos);
}

TEST(BenchReport, RatesFollowTheFigures) {
  Stepped b(0, 0);
  b.outerCount = 4;
  b.innerCount = 500;
  b.delta = 0.5;
  EXPECT_DOUBLE_EQ(b.opsRate(), 4000);
  EXPECT_DOUBLE_EQ(b.kiloOpsRate(), 4);
  EXPECT_DOUBLE_EQ(b.megaOpsRate(), 0.004);
  b.delta = 0;
  // The accessor divides even by a zero time and gives infinity; only the printed report replaces
  // that with words.
  EXPECT_TRUE(std::isinf(b.opsRate()));
}

TEST(BenchRun, RealWorkOnTheProcessorClock) {
  // Overrides only the work loop, so the inherited idle loop is what gets subtracted.
  struct Sum : ZtBench {
    Sum() : ZtBench(0.02, 1000) {}
    void workLoop(unsigned long n) override {
      for (unsigned long i = 0; i < n; ++i) total = total + static_cast<double>(i);
    }
    volatile double total = 0;
  } b;
  b.go();
  // Only lower bounds are checked, because the number of batches in 0.02 s depends on the machine.
  EXPECT_GE(b.outerLoops(), 1u);
  EXPECT_GT(b.ops(), 0);
  std::ostringstream out;
  b.report(out);
  EXPECT_NE(out.str().find("Iterations:                 "), std::string::npos);
}

}  // namespace
