// Regular expressions next to std::regex, RE2 and PCRE2 (interpreted and JIT-compiled). The
// text is lines of words; "line" asks of every line whether the pattern matches in it,
// "walk" finds every match through one buffer. The patterns use only what every engine reads
// the same way (literals, classes, ., *, +, ^), and each row checks that all engines count
// the same matching lines.
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

#if ZT_PEER_RE2
#include <re2/re2.h>
#endif
#if ZT_PEER_PCRE2
// The PCRE2 header needs this before it is included; 8 maps the unsuffixed names, such as
// pcre2_match, to the functions for 8-bit code units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

constexpr std::size_t kMB = 1000000;
constexpr double kWalkBudgetSeconds = 20;

// Words of 2-9 letters, some capitalised, with "parsing", "The" and a few digits mixed in.
std::string makeText(std::size_t bytes) {
  std::mt19937_64 g(77);
  std::string t;
  t.reserve(bytes + 128);
  std::size_t lineLength = 0, lineTarget = 40 + g() % 60;
  while (t.size() < bytes) {
    const unsigned pick = static_cast<unsigned>(g() % 1000);
    std::string w;
    if (pick < 3)
      w = "parsing";
    else if (pick < 20)
      w = "The";
    else if (pick < 30)
      w = std::to_string(g() % 10000);
    else {
      const std::size_t len = 2 + g() % 8;
      for (std::size_t i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + g() % 26));
      // Draws 30-119 are capitalised and multiples of 17 gain "ing"; 34, 51, 68, 85, 102 and 119
      // do both, which gives "[A-Z][a-z]+ing" words to match.
      if (pick < 120) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (pick % 17 == 0) w += "ing";
    }
    if (lineLength > 0) {
      t.push_back(' ');
      ++lineLength;
    }
    t += w;
    lineLength += w.size();
    // Lines are broken after a whole word, so a line reaches at least lineTarget (40 to 99) and
    // the next one starts with a word, not a space, as "^The" needs.
    if (lineLength >= lineTarget) {
      t.push_back('\n');
      lineLength = 0;
      lineTarget = 40 + g() % 60;
    }
  }
  // The loop can overshoot by a few characters, so the text is cut to size and its last character
  // becomes a newline. Text records a line when it meets '\n', so without this the tail would be
  // lost. bytes must not be 0, since back() needs a character.
  t.resize(bytes);
  t.back() = '\n';
  return t;
}

// A text of `mb` MB as one NUL-terminated buffer, and its lines each NUL-terminated.
struct Text {
  explicit Text(std::size_t mb) : whole(makeText(mb * kMB)) {
    lines = whole;
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == '\n') {
        // One character replaces another, so offsets in lines and whole stay the same. "ab\ncd\n"
        // gives the spans (0, 2) and (3, 2), which leave out the terminator.
        lines[i] = '\0';
        spans.emplace_back(start, i - start);
        start = i + 1;
      }
  }
  std::string whole, lines;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

Text& text(std::size_t mb) {
  static ztbench::AllBuilt<std::size_t, Text> cache;
  return cache.get(mb, [&] { return std::make_unique<Text>(mb); });
}

// Each engine: does a span match; and the next match at or after `from` (position and length).
struct Engine {
  virtual ~Engine() = default;
  virtual bool matches(const char* p, std::size_t n) const = 0;
  // The position is an offset from base, not from the start of this search, because walk computes
  // its next start from it. at and len are set only when the result is true, and len may be 0.
  virtual bool next(const char* base, std::size_t n, std::size_t from, std::size_t& at, std::size_t& len) const = 0;
};

struct ZtEngine final : Engine {
  explicit ZtEngine(const std::string& pattern) : re(pattern.c_str()) {}
  bool matches(const char* p, std::size_t n) const override {
    return re.index(p, static_cast<unsigned>(n), nullptr, 0) >= 0;
  }
  bool next(const char* base, std::size_t n, std::size_t from, std::size_t& at, std::size_t& len) const override {
    int l = 0;
    const int pos = re.index(base, static_cast<unsigned>(n), &l, static_cast<int>(from));
    if (pos < 0) return false;
    at = static_cast<std::size_t>(pos);
    len = static_cast<std::size_t>(l);
    return true;
  }
  ZtRegexp re;
};

struct StdEngine final : Engine {
  explicit StdEngine(const std::string& pattern) : re(pattern) {}
  bool matches(const char* p, std::size_t n) const override { return std::regex_search(p, p + n, re); }
  bool next(const char* base, std::size_t n, std::size_t from, std::size_t& at, std::size_t& len) const override {
    std::cmatch m;
    // After the first search there is a character before the start, and match_prev_avail lets the
    // library look at it when it judges anchors and word boundaries. At 0 there is none to look
    // at.
    if (!std::regex_search(base + from, base + n, m, re,
                           from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default))
      return false;
    at = from + static_cast<std::size_t>(m.position(0));
    len = static_cast<std::size_t>(m.length(0));
    return true;
  }
  std::regex re;
};

#if ZT_PEER_RE2
struct Re2Engine final : Engine {
  explicit Re2Engine(const std::string& pattern) : re(pattern) {}
  bool matches(const char* p, std::size_t n) const override { return RE2::PartialMatch(re2::StringPiece(p, n), re); }
  bool next(const char* base, std::size_t n, std::size_t from, std::size_t& at, std::size_t& len) const override {
    re2::StringPiece m;
    // The view covers the whole buffer and the start is passed separately, so m points into base
    // and the subtraction gives an absolute offset. The 1 asks for the whole match without groups.
    if (!re.Match(re2::StringPiece(base, n), from, n, RE2::UNANCHORED, &m, 1)) return false;
    at = static_cast<std::size_t>(m.data() - base);
    len = m.size();
    return true;
  }
  RE2 re;
};
#endif

#if ZT_PEER_PCRE2
struct PcreEngine final : Engine {
  PcreEngine(const std::string& pattern, bool jit) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED, 0, &error, &offset,
                         nullptr);
    // JIT code is attached to the compiled pattern, and pcre2_match then uses it by itself when it
    // can. The interpreted variant skips this step and passes PCRE2_NO_JIT as well.
    if (code != nullptr && jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    // One block of match data serves all calls on this engine and is overwritten by them, so an
    // engine must not be used from two threads at once.
    data = pcre2_match_data_create_from_pattern(code, nullptr);
    options = jit ? 0 : PCRE2_NO_JIT;
  }
  ~PcreEngine() override {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
  bool matches(const char* p, std::size_t n) const override {
    // Negative results cover both no match and an error, so a matching error counts as a line
    // without a match.
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(p), n, 0, options, data, nullptr) >= 0;
  }
  bool next(const char* base, std::size_t n, std::size_t from, std::size_t& at, std::size_t& len) const override {
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(base), n, from, options, data, nullptr) < 0) return false;
    // The first pair holds the start and end of the whole match: 12 and 19 give at 12 and len 7.
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
    at = v[0];
    len = v[1] - v[0];
    return true;
  }
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  std::uint32_t options = 0;
};
#endif

using MakeEngine = std::function<std::unique_ptr<Engine>(const std::string&)>;

// Matching lines (or walked matches) per pattern, from the first engine that counts them (libzt's, registered
// first); every other engine must agree.
std::map<std::string, long>& expectedLines() {
  static std::map<std::string, long> m;
  return m;
}

void lineByLine(benchmark::State& state, const std::string& pattern, const MakeEngine& make) {
  Text& t = text(8);
  const auto engine = make(pattern);
  long count = 0;
  for (auto _ : state) {
    count = 0;
    for (const auto& [at, n] : t.spans) count += engine->matches(t.lines.data() + at, n) ? 1 : 0;
    benchmark::DoNotOptimize(count);
  }
  // emplace stores the count only if the pattern has no entry yet; otherwise it leaves the entry
  // alone and returns it for the comparison.
  auto [it, first] = expectedLines().emplace(pattern, count);
  if (!first && it->second != count) state.SkipWithError("matching line count differs from libzt's");
  state.counters["lines"] = static_cast<double>(count);
  ops(state, 1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.whole.size()));
}

void walk(benchmark::State& state, const std::string& pattern, const MakeEngine& make) {
  Text& t = text(static_cast<std::size_t>(state.range(0)));
  const auto engine = make(pattern);
  const ztbench::Budget budget(kWalkBudgetSeconds);
  long count = 0;
  bool over = false;
  for (auto _ : state) {
    count = 0;
    std::size_t from = 0, at = 0, len = 0;
    while (engine->next(t.whole.data(), t.whole.size(), from, at, len)) {
      ++count;
      // Moves past the match: one at 100 with length 7 continues at 107. An empty match would be
      // found again at the same place forever, so it moves on by one character.
      from = at + (len > 0 ? len : 1);
      if ((count & 255) == 0 && !budget.check()) {
        over = true;
        break;
      }
    }
    if (over) break;
    benchmark::DoNotOptimize(count);
  }
  // Returns before the count is recorded, so a partial count can't become the figure other engines
  // are held to.
  if (over) {
    state.SkipWithError("stopped: one walk took over 20 s");
    return;
  }
  // The word "walk" and the size keep these counts apart from the per-line counts of the same
  // pattern and from other sizes.
  auto [it, first] = expectedLines().emplace(pattern + " walk " + std::to_string(state.range(0)), count);
  if (!first && it->second != count) state.SkipWithError("match count differs from libzt's");
  state.counters["matches"] = static_cast<double>(count);
  ops(state, 1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.whole.size()));
}

// These tables must stay above registered, whose initialiser reads them. The last pattern matches
// any line holding a "b", since each a* may be empty, but gives a backtracking matcher many ways
// to split a run of a's before it fails.
const std::vector<std::string> kLinePatterns{"parsing", "zebra", "^The", "[A-Z][a-z]+ing", "q.*x.*z", "a*a*a*a*a*a*b"};
const std::vector<std::pair<std::string, std::vector<std::int64_t>>> kWalkPatterns{
    {"parsing", {1, 8, 64}}, {"[A-Z][a-z]+ing", {8}}};

// Runs during static initialisation, so the rows are added before main. ZtRegexp must stay first
// in the list for its counts to become the expected ones.
const bool registered = [] {
  std::vector<std::pair<std::string, MakeEngine>> engines{
      {"ZtRegexp", [](const std::string& p) { return std::make_unique<ZtEngine>(p); }},
      {"std::regex", [](const std::string& p) { return std::make_unique<StdEngine>(p); }},
#if ZT_PEER_RE2
      {"RE2", [](const std::string& p) { return std::make_unique<Re2Engine>(p); }},
#endif
#if ZT_PEER_PCRE2
      {"PCRE2", [](const std::string& p) { return std::make_unique<PcreEngine>(p, false); }},
      {"PCRE2 JIT", [](const std::string& p) { return std::make_unique<PcreEngine>(p, true); }},
#endif
  };
  // make is captured by value because the engines vector is gone when the benchmarks run, and by
  // an initialiser because C++17 lambdas can't capture a structured binding directly.
  for (const auto& pattern : kLinePatterns)
    for (const auto& [name, make] : engines)
      add("regex", "line `" + pattern + "`", name, {}, [pattern, make = make](auto& s) { lineByLine(s, pattern, make); });
  for (const auto& [pattern, sizes] : kWalkPatterns)
    for (const auto& [name, make] : engines) {
      auto* b = add("regex", "walk `" + pattern + "`", name, {"MB"},
                    [pattern = pattern, make = make](auto& s) { walk(s, pattern, make); });
      for (std::int64_t mb : sizes) b->Args({mb});
    }
  return true;
}();

}  // namespace
