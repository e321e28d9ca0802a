// Strings: construction, copying, appending, comparison, searching and hashing, each next to
// the same work done with std::string. A ZtCString copy shares its representation (one atomic
// increment), where std::string copies the characters; construction reads the calling client's
// allocation settings, and comparisons and hashing its case setting.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <zt/zt.h>

namespace {

// Times ZtCString next to std::string, from single constructions and comparisons up to searches of
// many megabytes, regular expressions and heap use per string. Inputs that are not themselves
// being measured are prepared before the timed loop, and results are passed to DoNotOptimize so
// the work survives the optimizer. Generated texts come from fixed seeds, so both sides of a
// comparison see the same bytes. The case setting of ZtCString outlasts a single call, so each
// caseless benchmark switches it off for its loop and then puts the old value back.
const char kShort[] = "apples";
// At 77 characters this is too long for the inline buffer of the common std::string
// implementations, so std::string has to allocate for it, while the six characters of the short
// text fit inline.
const char kLong[] =
    "The quick brown fox jumps over the lazy dog, then naps in the sun for a while";

// A kilobyte of text with the pattern only at its very end.
std::string haystack() {
  // The filler is 29 characters long and is added until the text reaches 1,024: 36 copies make
  // 1,044 characters. The pattern then starts at index 1,044 of a text of 1,050.
  std::string text;
  while (text.size() < 1024) text += "abcdefghij klmnopqrst uvwxyz ";
  text += "needle";
  return text;
}

void BM_CStringConstructShort(benchmark::State& state) {
  for (auto _ : state) {
    ZtCString s(kShort);
    // Handing out the pointer keeps the string from being optimized away. Its destruction at the
    // end of each pass is part of the measured time.
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CStringConstructShort);

void BM_StdStringConstructShort(benchmark::State& state) {
  for (auto _ : state) {
    std::string s(kShort);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringConstructShort);

void BM_CStringConstructLong(benchmark::State& state) {
  for (auto _ : state) {
    ZtCString s(kLong);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CStringConstructLong);

void BM_StdStringConstructLong(benchmark::State& state) {
  for (auto _ : state) {
    std::string s(kLong);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringConstructLong);

// The source lives through the whole loop, so destroying a copy never releases the last reference
// to the characters.
void BM_CStringCopy(benchmark::State& state) {
  const ZtCString source(kLong);
  for (auto _ : state) {
    ZtCString s(source);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CStringCopy);

void BM_StdStringCopy(benchmark::State& state) {
  const std::string source(kLong);
  for (auto _ : state) {
    std::string s(source);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringCopy);

// Appending 1,000 pieces of 10 characters to an empty string: the capacity grows by the
// resize increment (64) at a time.
void BM_CStringAppend(benchmark::State& state) {
  // The string starts empty in each iteration, so growth is measured every time. At 64 characters
  // a step, reaching 10,000 takes about 156 enlargements.
  for (auto _ : state) {
    ZtCString s;
    for (int i = 0; i < 1000; ++i) s.append("0123456789", 10);
    benchmark::DoNotOptimize(s.data());
  }
  // Counts appends, not strings, so the reported rate is per piece.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_CStringAppend);

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    // std::string grows its capacity geometrically, so it reallocates only a handful of times on
    // the way to 10,000 characters.
    for (int i = 0; i < 1000; ++i) s.append("0123456789", 10);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_StdStringAppend);

// Two equal strings with representations of their own, so nothing short-cuts the bytes.
void BM_CStringEqual(benchmark::State& state) {
  const ZtCString a(kLong), b(kLong);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_CStringEqual);

void BM_StdStringEqual(benchmark::State& state) {
  const std::string a(kLong), b(kLong);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_StdStringEqual);

// Equal strings are the longest case for an ordering comparison: no differing byte ends it early.
void BM_CStringCompareTo(benchmark::State& state) {
  const ZtCString a(kLong), b(kLong);
  for (auto _ : state) benchmark::DoNotOptimize(a.compareTo(b));
}
BENCHMARK(BM_CStringCompareTo);

void BM_StdStringCompare(benchmark::State& state) {
  const std::string a(kLong), b(kLong);
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StdStringCompare);

void BM_CStringCompareToCaseless(benchmark::State& state) {
  const ZtCString a(kLong), b(kLong);
  // The call returns the previous setting, which is kept so that it can be restored after the
  // loop. Without that, later benchmarks that compare, search or hash would run caseless as well.
  const int was = ZtCString::setCaseSensitive(0);
  for (auto _ : state) benchmark::DoNotOptimize(a.compareTo(b));
  ZtCString::setCaseSensitive(was);
}
BENCHMARK(BM_CStringCompareToCaseless);

void BM_CStringEqualLiteral(benchmark::State& state) {
  const ZtCString a(kLong);
  for (auto _ : state) benchmark::DoNotOptimize(a == kLong);
}
BENCHMARK(BM_CStringEqualLiteral);

void BM_StdStringEqualLiteral(benchmark::State& state) {
  const std::string a(kLong);
  // The right side is a plain character pointer, so its length has to be found on each comparison,
  // unlike in the comparison of two strings above.
  for (auto _ : state) benchmark::DoNotOptimize(a == kLong);
}
BENCHMARK(BM_StdStringEqualLiteral);

void BM_CStringIndex(benchmark::State& state) {
  const ZtCString text(haystack());
  for (auto _ : state) benchmark::DoNotOptimize(text.index("needle"));
  // The match lies at the very end, so the whole text counts as bytes searched.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length());
}
BENCHMARK(BM_CStringIndex);

void BM_StdStringFind(benchmark::State& state) {
  const std::string text(haystack());
  for (auto _ : state) benchmark::DoNotOptimize(text.find("needle"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StdStringFind);

void BM_CStringIndexCaseless(benchmark::State& state) {
  const ZtCString text(haystack());
  const int was = ZtCString::setCaseSensitive(0);
  // The text holds the pattern in lower case only, so this search succeeds just because case is
  // being ignored.
  for (auto _ : state) benchmark::DoNotOptimize(text.index("NEEDLE"));
  ZtCString::setCaseSensitive(was);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length());
}
BENCHMARK(BM_CStringIndexCaseless);

void BM_CStringHash(benchmark::State& state) {
  const ZtCString s(kLong);
  for (auto _ : state) benchmark::DoNotOptimize(s.hash());
}
BENCHMARK(BM_CStringHash);

void BM_StdStringHash(benchmark::State& state) {
  const std::string s(kLong);
  // The hasher has no state, so one object made outside the loop serves all iterations.
  const std::hash<std::string> h;
  for (auto _ : state) benchmark::DoNotOptimize(h(s));
}
BENCHMARK(BM_StdStringHash);

void BM_CStringHashCaseless(benchmark::State& state) {
  const ZtCString s(kLong);
  const int was = ZtCString::setCaseSensitive(0);
  for (auto _ : state) benchmark::DoNotOptimize(s.hash());
  ZtCString::setCaseSensitive(was);
}
BENCHMARK(BM_CStringHashCaseless);

// ---- searching large texts ----

// Random lower-case text: every byte of the needles below occurs often, so a search that
// leans on one rare first byte gains nothing.
std::string randomText(std::size_t n, unsigned seed) {
  // The engine's sequence is fixed by the standard, and the plain remainder avoids
  // library-dependent distributions. The same size and seed therefore give the same text
  // everywhere.
  std::mt19937 rng(seed);
  std::string t(n, ' ');
  for (auto& c : t) c = static_cast<char>('a' + rng() % 26);
  return t;
}

// Arguments: text size in MiB, needle length, 1 when the needle is present (at the very end).
std::string needleFor(const std::string& text, int length, bool present) {
  // The length must not exceed the text, or the subtraction would wrap around and substr() would
  // throw.
  if (present) return text.substr(text.size() - static_cast<std::size_t>(length));
  // Uses a seed unlike that of the searched texts, so the needle is not simply the start of the
  // text.
  std::string n = randomText(static_cast<std::size_t>(length), 7);
  n[0] = '#';  // absent, but the search must still look at every window
  // Moves the odd character to the middle: index 2 for a needle of 4, 8 for 16 and 32 for 64. The
  // first and last bytes are then ordinary letters, so a search cannot rule out a window by those
  // alone. The needle must have at least one character.
  std::swap(n[0], n[n.size() / 2]);
  return n;
}

// Makes 18 combinations. The order of the three values is the order in which the benchmarks read
// range(0), range(1) and range(2).
void searchArgs(benchmark::internal::Benchmark* b) {
  for (int mib : {1, 8, 64})
    for (int length : {4, 16, 64})
      for (int present : {0, 1}) b->Args({mib, length, present});
}

void BM_CStringIndexLarge(benchmark::State& state) {
  // The shift by 20 turns MiB into bytes: 64 becomes 67,108,864.
  const std::string text = randomText(static_cast<std::size_t>(state.range(0)) << 20, 1);
  const std::string needle = needleFor(text, static_cast<int>(state.range(1)), state.range(2) != 0);
  // A second copy of the text next to the std::string, which is still needed for its size. The
  // largest case therefore holds 128 MiB.
  const ZtCString s(text);
  for (auto _ : state) benchmark::DoNotOptimize(s.index(needle.c_str()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CStringIndexLarge)->Apply(searchArgs);

void BM_StdStringFindLarge(benchmark::State& state) {
  const std::string text = randomText(static_cast<std::size_t>(state.range(0)) << 20, 1);
  const std::string needle = needleFor(text, static_cast<int>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(text.find(needle));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StdStringFindLarge)->Apply(searchArgs);

#if defined(__GLIBC__)
// The C library's own search over the same texts and needles, as a baseline without any string
// class. It is given both lengths, so it does not look for a terminator.
void BM_MemmemLarge(benchmark::State& state) {
  const std::string text = randomText(static_cast<std::size_t>(state.range(0)) << 20, 1);
  const std::string needle = needleFor(text, static_cast<int>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(memmem(text.data(), text.size(), needle.data(), needle.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MemmemLarge)->Apply(searchArgs);
#endif

// ---- regular expressions ----

// Lines of words, a few of them holding "parsing".
std::string wordText(std::size_t bytes) {
  // "parser" shares its first four letters with "parsing" and "string" shares its ending, so the
  // patterns below meet many near misses.
  static const char* const words[] = {"the",  "of",   "and",   "to",     "in",     "is",   "was",
                                      "for",  "that", "with",  "as",     "on",     "by",   "at",
                                      "from", "parser", "string", "text", "data", "value"};
  std::mt19937 rng(3);
  std::string t;
  while (t.size() < bytes) {
    // Each line gets 5 to 14 words, and about one line in 50 also gets the word the patterns look
    // for. Every word is followed by a space, so a complete line ends with a space before its
    // newline.
    for (unsigned k = 5 + rng() % 10; k > 0; --k) {
      t += words[rng() % std::size(words)];
      t += ' ';
    }
    if (rng() % 50 == 0) t += "parsing ";
    t += '\n';
  }
  // The loop overshoots by part of a line. Cutting to the exact size can leave the last line
  // without a newline, or broken off inside a word.
  t.resize(bytes);
  return t;
}

// Every match of one expression walked through one buffer of 1, 8 and 64 MB: the time grows
// with the buffer, not with matches times buffer.
void BM_RegexpWalkAllMatches(benchmark::State& state) {
  const ZtCString text(wordText(static_cast<std::size_t>(state.range(0)) << 20));
  // Compiled once, outside the loop, so only matching is timed.
  const ZtRegexp re("p[a-z]*ing");
  for (auto _ : state) {
    int matches = 0, len = 0;
    // Resumes right behind each match: one found at 100 with length 7 continues at 107. An empty
    // match must still move on by 1, or the same position would be found for ever. A negative
    // result ends the walk.
    for (int at = 0; (at = re.index(text, &len, at)) >= 0; at += len > 0 ? len : 1) ++matches;
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length());
}
BENCHMARK(BM_RegexpWalkAllMatches)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// Indexed by the benchmark argument, so the DenseRange calls below must cover exactly these
// entries. No generated word holds a q or a z, so the first and fourth patterns never match. The
// third has many ways to split a run of a's before it needs a b. The last fails on every complete
// line, since those end with a space.
const char* const kLinePatterns[] = {"zebra", "parsing", "a*a*a*a*a*a*b", "q.*x.*z", "[a-z]+ing", "ing$"};

std::vector<std::string> textLines() {
  const std::string text = wordText(std::size_t{2} << 20);
  std::vector<std::string> lines;
  // Cuts at each newline and leaves it out of the line. A text without a final newline still
  // yields its last piece, and one that ends with a newline gives no extra empty line, because p
  // then equals the size.
  for (std::size_t p = 0; p < text.size();) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return lines;
}

// Each line of 2 MB of text searched on its own, as a line filter does.
void BM_RegexpLineByLine(benchmark::State& state) {
  const char* pattern = kLinePatterns[state.range(0)];
  state.SetLabel(pattern);
  std::vector<ZtCString> lines;
  std::int64_t bytes = 0;
  for (const auto& l : textLines()) {
    lines.emplace_back(l);
    // Adds back the newline that splitting removed, so a line of 40 characters counts as 41 and
    // the total reflects the original text.
    bytes += static_cast<std::int64_t>(l.size()) + 1;
  }
  const ZtRegexp re(pattern);
  for (auto _ : state) {
    int hits = 0;
    // Counts lines, not matches: a line adds 1 if a match starts anywhere in it. The null pointer
    // is passed because the match length is not needed.
    for (const auto& l : lines) hits += re.index(l, nullptr, 0) >= 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_RegexpLineByLine)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_StdRegexLineByLine(benchmark::State& state) {
  const char* pattern = kLinePatterns[state.range(0)];
  state.SetLabel(pattern);
  // Held as std::string so that the search runs on its native type, with no conversion inside the
  // timed loop.
  const std::vector<std::string> lines = textLines();
  std::int64_t bytes = 0;
  for (const auto& l : lines) bytes += static_cast<std::int64_t>(l.size()) + 1;
  // Built before the loop, as for ZtRegexp, so compiling the expression is not counted.
  // regex_search() accepts a match anywhere in the line, as index() does.
  const std::regex re(pattern);
  for (auto _ : state) {
    int hits = 0;
    for (const auto& l : lines) hits += std::regex_search(l, re);
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_StdRegexLineByLine)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// ---- appends of 8 to 40 characters, memory per string ----

void BM_CStringAppendPieces(benchmark::State& state) {
  // Exactly 40 characters, the longest piece the loop asks for; raising the range of lengths below
  // means lengthening this text too.
  const char piece[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  for (auto _ : state) {
    ZtCString s;
    // The length runs from 8 (i = 0) to 40 (i = 32) and then starts again, 24 on average, so each
    // iteration builds a string of about 2.4 million characters.
    for (int i = 0; i < 100000; ++i) s.append(piece, 8 + static_cast<unsigned>(i % 33));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_CStringAppendPieces);

void BM_StdStringAppendPieces(benchmark::State& state) {
  const char piece[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 100000; ++i) s.append(piece, 8 + static_cast<std::size_t>(i % 33));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_StdStringAppendPieces);

// A copy that is then changed: the change pays for the private copy.
void BM_CStringChangeAfterCopy(benchmark::State& state) {
  const ZtCString source(kLong);
  for (auto _ : state) {
    ZtCString s(source);
    // The subscript writes through the copy, so the copy can no longer share characters with the
    // source. The source stays unchanged, and each iteration pays for the separation again.
    s[0] = 'X';
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CStringChangeAfterCopy);

void BM_StdStringChangeAfterCopy(benchmark::State& state) {
  const std::string source(kLong);
  for (auto _ : state) {
    // Here the characters are duplicated when the copy is made, so the write that follows adds
    // next to nothing.
    std::string s(source);
    s[0] = 'X';
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringChangeAfterCopy);

#if defined(__GLIBC__)
// Heap bytes per string (the vector slot included) for a million strings of one length, as
// the allocator counts them; the time is that of making them.
template <class S>
void bytesPerString(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  // Long strings are made in smaller numbers to limit memory: 100,000 strings of 1,000 characters
  // need about 100 MB, where a million would need ten times that.
  const std::size_t count = length >= 1000 ? 100000 : 1000000;
  const std::string text(length, 'k');
  double perString = 0;
  for (auto _ : state) {
    // Adds the bytes in use on the ordinary heap to those in separately mapped blocks. Both are
    // needed because a large allocation, such as the vector's storage, is usually served by a
    // mapping of its own.
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    std::vector<S> v;
    // Reserving the exact count makes the vector one block without spare slots, so each string is
    // charged for a single slot.
    v.reserve(count);
    // Passing a character pointer makes both string types build their own characters, so no two
    // strings start out sharing storage.
    for (std::size_t i = 0; i < count; ++i) v.emplace_back(text.c_str());
    // Read while the vector is still alive. It is destroyed at the end of the pass, so the next
    // iteration measures afresh.
    const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    // With 64-bit libstdc++ a std::string slot is 32 bytes, so a length of 10 gives about 32,
    // while a length of 40 adds a separate heap block to each string.
    perString = static_cast<double>(after - before) / static_cast<double>(count);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["bytes_per_string"] = perString;
}
void BM_CStringBytesPerString(benchmark::State& state) { bytesPerString<ZtCString>(state); }
void BM_StdStringBytesPerString(benchmark::State& state) { bytesPerString<std::string>(state); }
BENCHMARK(BM_CStringBytesPerString)->Arg(0)->Arg(10)->Arg(15)->Arg(40)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
// The lengths lie on both sides of the inline limit of libstdc++, which is 15 characters; from 40
// on, each string needs heap storage.
BENCHMARK(BM_StdStringBytesPerString)->Arg(0)->Arg(10)->Arg(15)->Arg(40)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
