// ZtTimer and ZtBench: timing code by processor time.
//
// ZtTimer is a stop-watch that accumulates processor time across start/stop intervals:
//
//     ZtTimer t;
//     t.start(); work(); t.stop();
//     t.start(); more(); t.stop();
//     double s = t.elapsedTime();     // seconds spent in work() and more()
//
// ZtBench is a benchmark harness. Derive from it, put the operation to measure in workLoop,
// then call go(): the harness runs workLoop in batches until the chosen duration has passed,
// runs the same number of batches of an empty loop to measure the loop's own overhead, and
// keeps the difference as the benchmark's time. report() prints the counts and the rate.
//
//     struct Append : ZtBench {
//       void workLoop(unsigned long n) override { while (n--) s += "x"; }
//       void what(std::ostream& o) const override { o << "Appending to a string\n"; }
//       ZtCString s;
//     };
//     Append b; b.parse(argc, argv); b.go(); b.report(std::cout);
//
// Times are processor seconds read from the standard library's processor clock (clock()
// divided by its tick rate), so they count the work of every thread of the process and not
// the time the process waits. When the measured time is not positive (the work was no slower
// than the empty loop), the rates are not finite and report() says that the time was too
// short to measure instead of printing a rate.
#pragma once

#include <iosfwd>

#include "zt/zt_export.h"

class ZT_API ZtTimer {
 public:
  /// A stopped timer with nothing accumulated.
  ZtTimer() noexcept = default;
  /// Back to the state of a new timer.
  void reset() noexcept;
  /// Starts (or restarts) measuring; time already accumulated is kept.
  void start() noexcept;
  /// Stops measuring.
  void stop() noexcept;
  /// The accumulated time in seconds, up to now when running.
  double elapsedTime() const noexcept;
  /// True while stopped.
  bool isStopped() const noexcept { return stopped_; }
  /// The processor clock in seconds.
  static double absoluteTime() noexcept;

 private:
  double startTime_ = 0;  // clock reading the running interval is measured from
  double stopTime_ = 0;   // clock reading at the last stop()
  bool stopped_ = true;
};

class ZT_API ZtBench {
 public:
  /// A benchmark running `duration` seconds, `innerLoops` operations per batch; the machine
  /// name is kept as a pointer (null for none) and must outlive the benchmark.
  explicit ZtBench(double duration = 5, unsigned long innerLoops = 1000, const char* machine = nullptr) noexcept;

  /// Takes the duration (argument 1, a decimal number of seconds), the inner loops (argument
  /// 2, a decimal count) and the machine name (argument 3, the pointer is kept) from a
  /// program's arguments; absent arguments, and text that is not a number of the right kind
  /// (a negative count included), leave the value as it was.
  virtual void parse(int argc, char** argv);
  /// Runs the benchmark and keeps the outer loops and the time.
  virtual void go();
  /// The operation to measure, run n times.
  virtual void workLoop(unsigned long n) = 0;
  /// The reference: an empty loop counting n down to 0.
  virtual void idleLoop(unsigned long n);
  /// Describes the benchmark; "Nothing\n" unless a derived class says more.
  virtual void what(std::ostream& s) const;
  /// Writes the report of the last go().
  virtual void report(std::ostream& s) const;
  virtual ~ZtBench();

  /// Writes the build identification line and the machine name line.
  void where(std::ostream& s) const;

  /// Set and return the previous value.
  double setDuration(double seconds) noexcept;
  unsigned long setInnerLoops(unsigned long n) noexcept;

  /// Work time minus empty-loop time of the last go(), in seconds.
  double time() const noexcept { return delta; }
  unsigned long outerLoops() const noexcept { return outerCount; }
  /// outerLoops() x inner loops.
  double ops() const noexcept;
  double opsRate() const noexcept;
  double kiloOpsRate() const noexcept;
  double megaOpsRate() const noexcept;

  // The benchmark's state, open for inspection; change it through the operations above.
  const char* machineName;    // may be null
  double duration;            // seconds to run
  unsigned long innerCount;   // operations per batch, the argument of workLoop
  unsigned long outerCount;   // batches run by the last go()
  double delta;               // time of the last go()
};

namespace zt::detail {
/// The clock ZtTimer reads, replaceable so that timing logic can be checked against a clock
/// under the caller's control. Null restores the processor clock. Returns the previous one.
using TimerClock = double (*)();
ZT_API TimerClock setTimerClock(TimerClock clock) noexcept;
}  // namespace zt::detail
