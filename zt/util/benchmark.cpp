/*
 * Times code by processor time and turns the timings into a printed report. ZtBench::go() uses two
 * ZtTimers, one around batches of workLoop and one around batches of idleLoop, and leaves its
 * results in outerCount and delta. The operation count, the rates and report() are computed from
 * those fields and innerCount at each call, so go() has to run first and innerCount has to stay
 * unchanged until the report is written. All timers read one process-wide clock pointer.
 */
#include "zt/util/benchmark.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <ostream>

namespace {

// The tick count becomes a double before the division, so fractions of a second are kept.
double processorClock() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::atomic<zt::detail::TimerClock> timerClock{&processorClock};

// Labels of the report, all of one width so that the values line up.
constexpr char kIterations[] = "Iterations:                 ";
constexpr char kInner[] = "Inner loop operations:      ";
constexpr char kTotal[] = "Total operations:           ";
constexpr char kElapsed[] = "Elapsed (user) time:        ";
constexpr char kRate[] = "Operations per second:      ";
constexpr char kKiloRate[] = "Kilo-operations per second: ";
constexpr char kMegaRate[] = "Mega-operations per second: ";
// 28 characters plus the terminating NUL make 29.
static_assert(sizeof kIterations == 29 && sizeof kInner == 29 && sizeof kTotal == 29 &&
              sizeof kElapsed == 29 && sizeof kRate == 29 && sizeof kKiloRate == 29 &&
              sizeof kMegaRate == 29);

constexpr float kThousand = 1000.0f;

const char* compilerName() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "an unknown C++ compiler";
#endif
}

// The data model of the build: the widths of int, long and pointers.
const char* memoryModel() {
  if (sizeof(int) == 4 && sizeof(long) == 8 && sizeof(void*) == 8) return "LP64";
  if (sizeof(int) == 4 && sizeof(long) == 4 && sizeof(void*) == 8) return "LLP64";
  if (sizeof(int) == 4 && sizeof(long) == 4 && sizeof(void*) == 4) return "ILP32";
  return nullptr;
}

}  // namespace

zt::detail::TimerClock zt::detail::setTimerClock(TimerClock clock) noexcept {
  // Null is replaced before the exchange, so the stored pointer is callable and absoluteTime()
  // needs no check.
  return timerClock.exchange(clock != nullptr ? clock : &processorClock);
}

// ZtTimer ----------------------------------------------------------------------------------

double ZtTimer::absoluteTime() noexcept { return timerClock.load()(); }

void ZtTimer::reset() noexcept { *this = ZtTimer(); }

void ZtTimer::start() noexcept {
  // Dates the start back by the time already accumulated: with 3 s accumulated and the clock at
  // 10, startTime_ becomes 7, and at 12 the timer shows 5. This must precede clearing stopped_,
  // which elapsedTime() consults.
  startTime_ = absoluteTime() - elapsedTime();
  stopped_ = false;
}

void ZtTimer::stop() noexcept {
  stopTime_ = absoluteTime();
  stopped_ = true;
}

double ZtTimer::elapsedTime() const noexcept {
  return stopped_ ? stopTime_ - startTime_ : absoluteTime() - startTime_;
}

// ZtBench ----------------------------------------------------------------------------------

ZtBench::ZtBench(double seconds, unsigned long innerLoops, const char* machine) noexcept
    : machineName(machine), duration(seconds), innerCount(innerLoops), outerCount(0), delta(0) {}

ZtBench::~ZtBench() = default;

void ZtBench::parse(int argc, char** argv) {
  if (argc > 1 && argv[1] != nullptr) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(argv[1], &end);
    // The whole argument must be a number: "5s" fails on the leftover text, empty text on end, and
    // "inf" or "nan" on isfinite.
    if (end != argv[1] && *end == '\0' && errno == 0 && std::isfinite(d)) duration = d;
  }
  if (argc > 2 && argv[2] != nullptr) {
    // Skips blanks first so that the sign test below sees the '-' of " -5".
    const char* text = argv[2];
    while (*text == ' ' || *text == '\t') ++text;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // strtoul would take "-5" as a huge count; a count has no sign.
    if (*text != '-' && end != text && *end == '\0' && errno == 0) innerCount = n;
  }
  if (argc > 3) machineName = argv[3];
}

void ZtBench::go() {
  ZtTimer work;
  work.start();
  outerCount = 0;
  // The time is checked after a batch, so at least one batch runs even for a duration of 0, and a
  // run can exceed the duration by part of a batch.
  do {
    workLoop(innerCount);
    ++outerCount;
  } while (work.elapsedTime() < duration);
  work.stop();

  ZtTimer idle;
  idle.start();
  for (unsigned long n = outerCount; n-- > 0;) {
    idleLoop(innerCount);
    // Limits the reference run to about the same duration as the work.
    if (idle.elapsedTime() >= duration) break;
  }
  idle.stop();
  delta = work.elapsedTime() - idle.elapsedTime();
}

void ZtBench::idleLoop(unsigned long n) {
  while (n-- > 0) {
#if defined(__GNUC__)
    // Keeps the optimiser from removing the loop that is the overhead reference.
    __asm__ __volatile__("" : "+r"(n));
#endif
  }
}

void ZtBench::what(std::ostream& s) const { s << "Nothing\n"; }

void ZtBench::where(std::ostream& s) const {
  s << "libzt built with " << compilerName();
  if (const char* model = memoryModel()) s << ", " << model << " memory model.";
  s << "\n";
  if (machineName != nullptr) s << machineName;
  s << "\n";
}

void ZtBench::report(std::ostream& s) const {
  where(s);
  what(s);
  s << std::endl;
  s << kIterations << outerLoops() << std::endl;
  s << kInner << innerCount << std::endl;
  s << kTotal << ops() << std::endl;
  s << kElapsed << time() << std::endl;
  // Written as a negation so that a NaN time also takes this branch.
  if (!(time() > 0)) {
    s << kRate << "none: the time was too short to measure";
  } else if (opsRate() < kThousand) {
    s << kRate << opsRate();
  } else if (kiloOpsRate() < kThousand) {
    // 2,500,000 operations in 5 s are 500,000 per second, too many for the plain line, so 500 is
    // printed here.
    s << kKiloRate << kiloOpsRate();
  } else {
    s << kMegaRate << megaOpsRate();
  }
  s << "\n\n";
}

double ZtBench::setDuration(double seconds) noexcept {
  const double was = duration;
  duration = seconds;
  return was;
}

unsigned long ZtBench::setInnerLoops(unsigned long n) noexcept {
  const unsigned long was = innerCount;
  innerCount = n;
  return was;
}

double ZtBench::ops() const noexcept {
  // Multiplying as doubles avoids the wrap-around of an unsigned long product.
  return static_cast<double>(outerCount) * static_cast<double>(innerCount);
}

double ZtBench::opsRate() const noexcept { return ops() / time(); }

double ZtBench::kiloOpsRate() const noexcept { return opsRate() / 1000; }

double ZtBench::megaOpsRate() const noexcept { return kiloOpsRate() / 1000; }
