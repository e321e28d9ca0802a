// Strings next to std::string (and the C library's memmem for searching): exact search over
// large texts, then the everyday operations on short and long strings and the memory a
// string holds.
#include <cstring>
#include <strings.h>
#include <malloc.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

namespace {

using ztbench::add;
using ztbench::ops;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kNeedleLengths[] = {4, 16, 64};

std::string randomLetters(std::size_t n, std::uint64_t seed, bool spaces) {
  // The same arguments give the same string each time. Haystack relies on this: it calls needle
  // again and gets the very string that baseText has cleared out.
  std::mt19937_64 g(seed);
  std::string s(n, ' ');
  for (auto& c : s) {
    // With spaces there are 27 outcomes and 26 becomes a space; without them v stays at 25 or
    // below.
    const unsigned v = static_cast<unsigned>(g() % (spaces ? 27 : 26));
    c = v == 26 ? ' ' : static_cast<char>('a' + v);
  }
  return s;
}

std::string needle(std::size_t length) { return randomLetters(length, 1000 + length, false); }

// 64 MiB of random letters and spaces in which no needle occurs (each occurrence is broken
// by changing one of its characters).
const std::string& baseText() {
  static const std::string text = [] {
    std::string t = randomLetters(64 * kMiB, 42, true);
    // Repeats until a whole pass finds nothing. Needles hold no spaces, so writing one can break
    // an occurrence but can't create another.
    for (bool clean = false; !clean;) {
      clean = true;
      for (std::size_t len : kNeedleLengths) {
        const std::string pat = needle(len);
        const char* p = t.data();
        // p is not moved on: the space breaks the match found at p, so the next search from the
        // same place finds a later one, including one that overlaps it and is still whole.
        while ((p = static_cast<const char*>(memmem(p, t.data() + t.size() - p, pat.data(), pat.size())))) {
          t[static_cast<std::size_t>(p - t.data()) + len / 2] = ' ';
          clean = false;
        }
      }
    }
    return t;
  }();
  return text;
}

// One searched text: `mib` MiB of the base text, with the needle once near its end when
// present.
struct Haystack {
  Haystack(std::size_t mib, std::size_t len, bool present) : pattern(needle(len)) {
    // A prefix of a text without needles has none either, so an absent needle stays absent at each
    // size.
    text.assign(baseText(), 0, mib * kMiB);
    // Overwrites len characters and leaves one behind them: 1 MiB is 1,048,576 characters, so a
    // 16-letter needle goes to 1,048,559. The size stays the same.
    if (present) text.replace(text.size() - len - 1, len, pattern);
    zt = ZtCString(text.data(), static_cast<unsigned>(text.size()));
    expected = present ? static_cast<long>(text.size() - len - 1) : -1;
  }
  std::string pattern, text;
  ZtCString zt;
  long expected;
};

Haystack& haystack(const benchmark::State& s) {
  static ztbench::LastBuilt<std::tuple<std::int64_t, std::int64_t, std::int64_t>, Haystack> cache;
  return cache.get({s.range(0), s.range(1), s.range(2)}, [&] {
    return std::make_unique<Haystack>(static_cast<std::size_t>(s.range(0)), static_cast<std::size_t>(s.range(1)),
                                      s.range(2) != 0);
  });
}

template <class Search>
void search(benchmark::State& state, Search find) {
  Haystack& h = haystack(state);
  long at = 0;
  for (auto _ : state) {
    at = find(h);
    benchmark::DoNotOptimize(at);
  }
  // The position is checked after the timed loop, so a search that gives a wrong answer is
  // reported and not merely timed.
  if (at != h.expected) state.SkipWithError("wrong position");
  ops(state, 1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(h.text.size()));
}

void searchArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t mib : {1, 8, 64})
    for (std::size_t len : kNeedleLengths)
      for (std::int64_t present : {1, 0}) b->Args({mib, static_cast<std::int64_t>(len), present});
}

// ---- everyday operations, by string length ----

std::string sample(std::int64_t len) { return randomLetters(static_cast<std::size_t>(len), 5, false); }

template <class S>
S make(const std::string& s) {
  if constexpr (std::is_same_v<S, ZtCString>)
    return ZtCString(s.data(), static_cast<unsigned>(s.size()));
  else
    return s;
}

template <class S>
void construct(benchmark::State& state) {
  const std::string src = sample(state.range(0));
  for (auto _ : state) {
    // s is destroyed at the end of each iteration with the timer running, so the row covers
    // construction and destruction.
    S s = make<S>(src);
    benchmark::DoNotOptimize(s.data());
  }
  ops(state, 1);
}

template <class S>
void copy(benchmark::State& state) {
  const S src = make<S>(sample(state.range(0)));
  for (auto _ : state) {
    S s(src);
    benchmark::DoNotOptimize(s.data());
  }
  ops(state, 1);
}

template <class S>
void changeAfterCopy(benchmark::State& state) {
  const S src = make<S>(sample(state.range(0)));
  for (auto _ : state) {
    S s(src);
    s[0] = 'X';
    benchmark::DoNotOptimize(s.data());
  }
  ops(state, 1);
}

template <class S>
void compareEqual(benchmark::State& state) {
  // sample uses a fixed seed, so both calls give the same letters and the comparison finds no
  // early difference to stop at.
  const S a = make<S>(sample(state.range(0)));
  const S b = make<S>(sample(state.range(0)));  // equal contents, a buffer of its own
  for (auto _ : state) {
    if constexpr (std::is_same_v<S, ZtCString>)
      benchmark::DoNotOptimize(a.compareTo(b));
    else
      benchmark::DoNotOptimize(a.compare(b));
  }
  ops(state, 1);
}

template <class S>
void hashString(benchmark::State& state) {
  const S a = make<S>(sample(state.range(0)));
  for (auto _ : state) {
    if constexpr (std::is_same_v<S, ZtCString>)
      benchmark::DoNotOptimize(a.hash());
    else
      benchmark::DoNotOptimize(std::hash<std::string>{}(a));
  }
  ops(state, 1);
}

// Appends pieces of 8 to 40 characters to one string until it holds 2.4 MB.
template <class S>
void append(benchmark::State& state) {
  const std::string text = randomLetters(64 * 1024, 9, true);
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::mt19937 g(3);
  // The pieces are chosen before the timer starts. Lengths are 8 to 40, so the total ends between
  // 2,400,000 and 2,400,039.
  for (std::size_t total = 0; total < 2400000;) {
    const std::size_t len = 8 + g() % 33;
    pieces.emplace_back(g() % (text.size() - len), len);
    total += len;
  }
  for (auto _ : state) {
    S s;
    for (const auto& [at, len] : pieces) s.append(text.data() + at, static_cast<unsigned>(len));
    benchmark::DoNotOptimize(s.data());
  }
  ops(state, static_cast<std::int64_t>(pieces.size()));
}

// 100,000 strings of one length held in a vector: the time to make each and the bytes each
// costs (the vector slot included), from the allocator's own figures.
template <class S>
void holdMany(benchmark::State& state) {
  constexpr std::size_t kCount = 100000;
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::string s = sample(state.range(0));
    // The first letter cycles through a to z, so neighbouring strings differ; an empty string has
    // no first character to set.
    if (!s.empty()) s[0] = static_cast<char>('a' + i % 26);
    sources.push_back(std::move(s));
  }
  double perString = 0;
  for (auto _ : state) {
    // The sources already exist when this is read, so they don't count towards the difference
    // taken below.
    const std::size_t before = mallinfo2().uordblks;
    std::vector<S> held;
    // Reserving makes one allocation, so regrowth of the vector is in neither the time nor the
    // figure.
    held.reserve(kCount);
    for (const auto& src : sources) held.push_back(make<S>(src));
    perString = static_cast<double>(mallinfo2().uordblks - before) / kCount;
    benchmark::DoNotOptimize(held.data());
    // clear destroys the strings and shrink_to_fit asks for the vector's buffer to be freed too;
    // left to the end of the scope, both would happen with the timer running.
    state.PauseTiming();
    held.clear();
    held.shrink_to_fit();
    state.ResumeTiming();
  }
  ztbench::bytes(state, perString);
  ops(state, kCount);
}

// Builds a string of 10,000 characters by 1,000 appends of 10: the short-string growth path.
template <class S>
void appendTen(benchmark::State& state) {
  for (auto _ : state) {
    S s;
    for (int i = 0; i < 1000; ++i) s.append("0123456789", 10);
    benchmark::DoNotOptimize(s.data());
  }
  ops(state, 1000);
}

// Reads one line of MB megabytes (and its newline) from a string stream: the reader's growth.
template <class S>
void readLongLine(benchmark::State& state) {
  // Shifting by 20 makes a megabyte 1,048,576 characters here, so 16 gives 16,777,216 and the
  // newline.
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x') + "\n";
  for (auto _ : state) {
    // Copying the text into the stream is kept out of the time. line is new in each iteration,
    // since one kept from before could already have the capacity it needs.
    state.PauseTiming();
    std::istringstream in(text);
    S line;
    state.ResumeTiming();
    if constexpr (std::is_same_v<S, ZtCString>)
      line.readLine(in);
    else
      std::getline(in, line);
    benchmark::DoNotOptimize(line.data());
    // The newline is read but not stored, so the line is one shorter than the text.
    if (line.length() + 1 != text.size()) state.SkipWithError("the line was not read whole");
  }
  ops(state, 1);
}

// A kilobyte of text with the pattern only at its very end.
std::string kilobyteText() {
  // The filler is 29 characters long and stops after 36 rounds at 1,044, so the text has 1,050
  // characters with "needle" at 1,044. The filler itself never contains the pattern.
  std::string text;
  while (text.size() < 1024) text += "abcdefghij klmnopqrst uvwxyz ";
  return text + "needle";
}

template <class S>
void searchKilobyte(benchmark::State& state) {
  const S text = make<S>(kilobyteText());
  for (auto _ : state) {
    if constexpr (std::is_same_v<S, ZtCString>)
      benchmark::DoNotOptimize(text.index("needle"));
    else
      benchmark::DoNotOptimize(text.find("needle"));
  }
  ops(state, 1);
}

// The case setting off: letters compare folded. The peer is the C library's folding compare
// and search over the same bytes.
class CaseOff {
 public:
  // The setting belongs to no single string, so it must not stay changed for later rows. The value
  // returned here is kept and put back by the destructor.
  CaseOff() : was_(ZtCString::setCaseSensitive(0)) {}
  ~CaseOff() { ZtCString::setCaseSensitive(was_); }
  // A copy would put the setting back at the end of its own life, while the original still needs
  // it off.
  CaseOff(const CaseOff&) = delete;
  CaseOff& operator=(const CaseOff&) = delete;

 private:
  int was_;
};

void registerCaseOff() {
  const std::vector<std::string> names{"length"};
  auto lengths = [](benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {10, 100, 1000}) b->Args({n});
  };
  lengths(add("strings", "compare equal, case off", "ZtCString", names, [](benchmark::State& state) {
    std::string upper = sample(state.range(0));
    // Works because sample yields nothing but a to z; 'q' becomes 'Q'.
    for (auto& c : upper) c = static_cast<char>(c - 'a' + 'A');
    const ZtCString a = make<ZtCString>(sample(state.range(0)));
    const ZtCString b = make<ZtCString>(upper);
    // Made after the strings and before the loop, so the switch isn't timed, and it lasts until
    // the row returns.
    const CaseOff off;
    for (auto _ : state) benchmark::DoNotOptimize(a.compareTo(b));
    ops(state, 1);
  }));
  lengths(add("strings", "compare equal, case off", "strncasecmp", names, [](benchmark::State& state) {
    std::string upper = sample(state.range(0));
    for (auto& c : upper) c = static_cast<char>(c - 'a' + 'A');
    const std::string a = sample(state.range(0));
    // The extra character takes in the terminating NUL, so equal length is checked as well: 11
    // characters for a length of 10.
    for (auto _ : state) benchmark::DoNotOptimize(strncasecmp(a.c_str(), upper.c_str(), a.size() + 1));
    ops(state, 1);
  }));
  add("strings", "search 1 KiB, case off", "ZtCString::index", {}, [](benchmark::State& state) {
    const ZtCString text = make<ZtCString>(kilobyteText());
    const CaseOff off;
    // The text holds "needle" in lower case, so a match depends on the folding.
    for (auto _ : state) benchmark::DoNotOptimize(text.index("NEEDLE"));
    ops(state, 1);
  });
  add("strings", "search 1 KiB, case off", "strcasestr", {}, [](benchmark::State& state) {
    const std::string text = kilobyteText();
    for (auto _ : state) benchmark::DoNotOptimize(strcasestr(text.c_str(), "NEEDLE"));
    ops(state, 1);
  });
}

template <class S>
void registerEveryday(const std::string& name) {
  const std::vector<std::string> names{"length"};
  auto lengths = [](benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {0, 10, 40, 100, 1000}) b->Args({n});
  };
  lengths(add("strings", "construct", name, names, construct<S>));
  lengths(add("strings", "copy", name, names, copy<S>));
  // The first character is changed: lengths from 10.
  add("strings", "change after copy", name, names, changeAfterCopy<S>)->Arg(10)->Arg(40)->Arg(100)->Arg(1000);
  lengths(add("strings", "compare equal", name, names, compareEqual<S>));
  lengths(add("strings", "hash", name, names, hashString<S>));
  // 15 characters as well: the longest that std::string keeps in its handle.
  add("strings", "hold 100,000 strings", name, names, holdMany<S>)->Arg(0)->Arg(10)->Arg(15)->Arg(40)->Arg(100)->Arg(1000);
  add("strings", "append 8-40 characters", name, {}, append<S>);
  add("strings", "append 10 characters 1,000 times", name, {}, appendTen<S>);
  add("strings", "search 1 KiB", name, {}, searchKilobyte<S>);
  add("strings", "read one line", name, {"MB"}, readLongLine<S>)->Arg(1)->Arg(16);
}

const bool registered = [] {
  const std::vector<std::string> names{"MiB", "needle", "present"};
  searchArgs(add("strings", "search", "ZtCString::index", names, [](auto& s) {
    // search compares with expected, where -1 stands for absent, so each searcher must give an
    // offset or -1. c_str() passes no length, which works as needles are letters with no NUL.
    search(s, [](const Haystack& h) { return static_cast<long>(h.zt.index(h.pattern.c_str())); });
  }));
  searchArgs(add("strings", "search", "std::string::find", names, [](auto& s) {
    search(s, [](const Haystack& h) {
      const auto at = h.text.find(h.pattern);
      return at == std::string::npos ? -1L : static_cast<long>(at);
    });
  }));
  searchArgs(add("strings", "search", "memmem", names, [](auto& s) {
    search(s, [](const Haystack& h) {
      const void* at = memmem(h.text.data(), h.text.size(), h.pattern.data(), h.pattern.size());
      return at == nullptr ? -1L : static_cast<long>(static_cast<const char*>(at) - h.text.data());
    });
  }));
  registerEveryday<ZtCString>("ZtCString");
  registerEveryday<std::string>("std::string");
  registerCaseOff();
  return true;
}();

}  // namespace
