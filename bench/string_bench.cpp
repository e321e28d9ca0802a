// Strings: construction, copying, appending, comparison, searching and hashing, each next to
// the same work done with std::string. A ZtCString copy shares its representation (one atomic
// increment), where std::string copies the characters; construction reads the calling client's
// allocation settings, and comparisons and hashing its case setting.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include <zt/zt.h>

namespace {

// Six characters fit in the buffer that common std::string implementations keep inside the object,
// so the standard side usually allocates nothing for this text. The 77 characters of kLong do not
// fit and do cost it an allocation.
const char kShort[] = "apples";
const char kLong[] =
    "The quick brown fox jumps over the lazy dog, then naps in the sun for a while";

// A kilobyte of text with the pattern only at its very end.
std::string haystack() {
  std::string text;
  while (text.size() < 1024) text += "abcdefghij klmnopqrst uvwxyz ";
  // The filler is added in pieces of 29 characters until the text reaches 1,024, which takes 36
  // pieces or 1,044 characters, so the pattern starts at index 1,044. Each piece has an n followed
  // by o, so a search meets false starts on the first letter but no earlier match.
  text += "needle";
  return text;
}

void BM_CStringConstructShort(benchmark::State& state) {
  for (auto _ : state) {
    ZtCString s(kShort);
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

void BM_CStringCopy(benchmark::State& state) {
  const ZtCString source(kLong);
  for (auto _ : state) {
    // The source outlives every copy, so destroying a copy only gives up its share; the characters
    // themselves are not freed inside the loop.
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
  for (auto _ : state) {
    ZtCString s;
    // The string ends at 10,000 characters. Growing by 64 at a time, that means roughly 156
    // extensions in each iteration, which is the cost this benchmark brings out.
    for (int i = 0; i < 1000; ++i) s.append("0123456789", 10);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_CStringAppend);

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    // Common implementations of std::string multiply their capacity when it runs out, so the same
    // 10,000 characters need only a handful of reallocations.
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

void BM_CStringCompareTo(benchmark::State& state) {
  const ZtCString a(kLong), b(kLong);
  // Equal contents are the longest case for an ordering: no early difference settles it, so all 77
  // characters count.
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
  // The setting belongs to the calling thread and outlasts this function. The previous value is
  // kept and put back after the loop, or later benchmarks on the same thread would be measured
  // without regard to case.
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
  // The literal is compared as null-terminated text, so finding its length is part of each
  // comparison, unlike in the benchmark with two string objects.
  for (auto _ : state) benchmark::DoNotOptimize(a == kLong);
}
BENCHMARK(BM_StdStringEqualLiteral);

void BM_CStringIndex(benchmark::State& state) {
  const ZtCString text(haystack());
  for (auto _ : state) benchmark::DoNotOptimize(text.index("needle"));
  // The pattern is the last six characters, so each search has to pass over the whole text and its
  // full length counts as the bytes processed.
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
  // The capital letters match the lowercase text only while the case setting is off. With it on,
  // the search would find nothing.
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
  const std::hash<std::string> h;
  // Only the speeds of the two hashes can be compared; their values come from different functions
  // and need not agree.
  for (auto _ : state) benchmark::DoNotOptimize(h(s));
}
BENCHMARK(BM_StdStringHash);

void BM_CStringHashCaseless(benchmark::State& state) {
  const ZtCString s(kLong);
  // The hash has to follow the case setting, because strings that compare equal must also hash
  // equal: with case ignored, "Apple" and "apple" need one code to meet in the same bucket.
  const int was = ZtCString::setCaseSensitive(0);
  for (auto _ : state) benchmark::DoNotOptimize(s.hash());
  ZtCString::setCaseSensitive(was);
}
BENCHMARK(BM_CStringHashCaseless);

}  // namespace
