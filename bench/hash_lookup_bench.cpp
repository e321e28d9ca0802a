// Lookups of the hashed collections at growing sizes, side by side with std::unordered_set /
// std::unordered_map and absl::flat_hash_set / flat_hash_map holding heap objects that hash
// and compare through virtual calls (as the library's items do). Each row runs at 10^3 ..
// 10^6 items; a table is measured both at the default 64 buckets and at 1.5 n buckets, to
// show that the cost no longer grows with the length of a bucket.
//
//     cmake --workflow --preset bench && build/bench/bench/hash_lookup_bench
//
// Keys are strings "key-1" ... "key-n" (which share few 16-bit hash values) and ints.
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zt/zt.h>

namespace {

// The peers' items: heap objects with a virtual hash and equality.
struct PeerObject {
  // The data structs own their objects through unique_ptr<PeerObject>, so deletion goes through
  // the base and needs a virtual destructor.
  virtual ~PeerObject() = default;
  virtual std::size_t hash() const = 0;
  virtual bool equal(const PeerObject& o) const = 0;
};
struct PeerString final : PeerObject {
  explicit PeerString(std::string s) : text(std::move(s)) {}
  // Hashes the text, not the address, so a separate probe object with the same text gets the same
  // hash as the stored key.
  std::size_t hash() const override { return std::hash<std::string_view>()(text); }
  bool equal(const PeerObject& o) const override {
    // The cast gives null for another kind of object, which then compares unequal. This check is
    // part of the cost of each comparison.
    auto* s = dynamic_cast<const PeerString*>(&o);
    return s != nullptr && s->text == text;
  }
  std::string text;
};
struct PeerInt final : PeerObject {
  explicit PeerInt(int v) : value(v) {}
  // Mixed, as a hash of an int must be for an open-addressed table.
  std::size_t hash() const override { return zt::detail::mixHash(static_cast<std::uint32_t>(value)); }
  bool equal(const PeerObject& o) const override {
    auto* i = dynamic_cast<const PeerInt*>(&o);
    return i != nullptr && i->value == value;
  }
  int value;
};
// The containers store pointers. Without this functor they would hash addresses, and a probe that
// is a different object would not be found.
struct PeerHash {
  std::size_t operator()(const PeerObject* p) const { return p->hash(); }
};
// Must agree with PeerHash: objects that compare equal here have equal hashes, because both look
// only at the contents. Neither pointer may be null.
struct PeerEq {
  bool operator()(const PeerObject* a, const PeerObject* b) const { return a->equal(*b); }
};
using StdSet = std::unordered_set<const PeerObject*, PeerHash, PeerEq>;
using FlatSet = absl::flat_hash_set<const PeerObject*, PeerHash, PeerEq>;
using StdMap = std::unordered_map<const PeerObject*, const PeerObject*, PeerHash, PeerEq>;
using FlatMap = absl::flat_hash_map<const PeerObject*, const PeerObject*, PeerHash, PeerEq>;

// A negative i gives a doubled dash: 5 gives "key-5" and -5 gives "key--5". No stored key has that
// form, so the negative numbers serve as misses.
std::string keyText(int i) { return "key-" + std::to_string(i); }

// n stored keys, n equal probes (distinct objects) and n probes that are absent.
struct StringData {
  explicit StringData(int n) {
    // Position k in each vector belongs to number k + 1, so keys[k], hits[k] and values[k] go
    // together. The dictionary setup and the removal benchmarks rely on this.
    for (int i = 1; i <= n; ++i) {
      keys.push_back(std::make_unique<ZtCollectableString>(keyText(i).c_str()));
      hits.push_back(std::make_unique<ZtCollectableString>(keyText(i).c_str()));
      misses.push_back(std::make_unique<ZtCollectableString>(keyText(-i).c_str()));
      values.push_back(std::make_unique<ZtCollectableInt>(i));
      peerKeys.push_back(std::make_unique<PeerString>(keyText(i)));
      peerHits.push_back(std::make_unique<PeerString>(keyText(i)));
      peerMisses.push_back(std::make_unique<PeerString>(keyText(-i)));
      peerValues.push_back(std::make_unique<PeerInt>(i));
    }
  }
  // These vectors own the objects, while the peer containers hold bare pointers to them. The
  // benchmarks declare the data before the container, so the data is destroyed after it.
  std::vector<std::unique_ptr<ZtCollectableString>> keys, hits, misses;
  std::vector<std::unique_ptr<ZtCollectableInt>> values;
  std::vector<std::unique_ptr<PeerObject>> peerKeys, peerHits, peerMisses, peerValues;
};

// Integer counterpart of StringData, holding 0, 7, 14 and so on, with equal but distinct probes
// and no misses. The largest value at n = 1000000 is 6999993, well within an int.
struct IntData {
  explicit IntData(int n) {
    for (int i = 0; i < n; ++i) {
      items.push_back(std::make_unique<ZtCollectableInt>(i * 7));
      hits.push_back(std::make_unique<ZtCollectableInt>(i * 7));
      peerItems.push_back(std::make_unique<PeerInt>(i * 7));
      peerHits.push_back(std::make_unique<PeerInt>(i * 7));
    }
  }
  std::vector<std::unique_ptr<ZtCollectableInt>> items, hits;
  std::vector<std::unique_ptr<PeerObject>> peerItems, peerHits;
};

// range(0): n; range(1): 0 for 64 buckets, 1 for 1.5 n buckets.
unsigned bucketsFor(const benchmark::State& s) {
  // Multiplies before dividing, so n = 1000 gives 1500 buckets. With 64 buckets and n = 1000000
  // the average is 15625 items per bucket.
  return s.range(1) == 0 ? 64u : static_cast<unsigned>(s.range(0) * 3 / 2);
}

// The shared timed loop: one call of fn per iteration, going through the probes in order and
// starting over at the end. The caller builds the container first, so only lookups are timed.
// probes must not be empty, because probes[0] is read before any check.
template <class Probes, class Fn>
void lookups(benchmark::State& state, const Probes& probes, Fn fn) {
  std::size_t i = 0;
  const std::size_t n = probes.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(probes[i].get()));
    // Wraps with a comparison, which avoids adding a division to each timed step.
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// --- ZtSet of strings: find hit and miss ----------------------------------------------------

void BM_ZtSetString_FindHit(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  ZtSet set(bucketsFor(state));
  // The constness of d covers the unique_ptr but not the object it points to, so get() still
  // yields a pointer to a mutable item.
  for (auto& k : d.keys) set.insert(k.get());
  lookups(state, d.hits, [&](const ZtCollectable* x) { return set.find(x); });
}
void BM_ZtSetString_FindMiss(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  ZtSet set(bucketsFor(state));
  for (auto& k : d.keys) set.insert(k.get());
  // Same set as in the hit benchmark; only the probes differ, being the "key--1" style texts that
  // were not inserted.
  lookups(state, d.misses, [&](const ZtCollectable* x) { return set.find(x); });
}
template <class Set>
void PeerSetString_FindHit(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  // Starts at the default size and grows by itself; the second benchmark argument has no effect on
  // the peers.
  Set set;
  for (auto& k : d.peerKeys) set.insert(k.get());
  // find returns an iterator, so the comparison with end() turns it into a result that can be kept
  // from being optimized away.
  lookups(state, d.peerHits, [&](const PeerObject* x) { return set.find(x) != set.end(); });
}
template <class Set>
void PeerSetString_FindMiss(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  Set set;
  for (auto& k : d.peerKeys) set.insert(k.get());
  lookups(state, d.peerMisses, [&](const PeerObject* x) { return set.find(x) != set.end(); });
}
// BENCHMARK names a row after the function it is given, so these wrappers give each template
// instance a plain name of its own.
void BM_StdSetString_FindHit(benchmark::State& s) { PeerSetString_FindHit<StdSet>(s); }
void BM_FlatSetString_FindHit(benchmark::State& s) { PeerSetString_FindHit<FlatSet>(s); }
void BM_StdSetString_FindMiss(benchmark::State& s) { PeerSetString_FindMiss<StdSet>(s); }
void BM_FlatSetString_FindMiss(benchmark::State& s) { PeerSetString_FindMiss<FlatSet>(s); }

// --- ZtHashDictionary string -> int: findValue hit ------------------------------------------

void BM_ZtDictString_FindValueHit(benchmark::State& state) {
  StringData d(static_cast<int>(state.range(0)));
  ZtHashDictionary dict(bucketsFor(state));
  // The dictionary refers to keys and values owned by d, which is declared first and so outlives
  // it.
  for (std::size_t i = 0; i < d.keys.size(); ++i) dict.insertKeyAndValue(d.keys[i].get(), d.values[i].get());
  lookups(state, d.hits, [&](const ZtCollectable* x) { return dict.findValue(x); });
}
template <class Map>
void PeerMapString_FindHit(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  Map map;
  for (std::size_t i = 0; i < d.peerKeys.size(); ++i) map.emplace(d.peerKeys[i].get(), d.peerValues[i].get());
  lookups(state, d.peerHits, [&](const PeerObject* x) {
    auto it = map.find(x);
    // Reads the mapped pointer, or null on a miss, so the peers fetch the value as findValue does
    // and do not stop at the iterator.
    return it == map.end() ? nullptr : it->second;
  });
}
void BM_StdMapString_FindHit(benchmark::State& s) { PeerMapString_FindHit<StdMap>(s); }
void BM_FlatMapString_FindHit(benchmark::State& s) { PeerMapString_FindHit<FlatMap>(s); }

// --- ZtSet of ints: insert (a whole set built per round) and find hit ---------------------

void BM_ZtSetInt_Insert(benchmark::State& state) {
  const IntData d(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Construction and destruction of the set fall inside the timed loop, so the cost of setting
    // up 1.5 n buckets counts as part of the insertions. The items themselves are made beforehand.
    ZtSet set(bucketsFor(state));
    for (auto& i : d.items) set.insert(i.get());
    benchmark::DoNotOptimize(set.entries());
  }
  // One iteration inserts n items, so the item count is iterations times n, unlike the lookups,
  // which count one per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
template <class Set>
void PeerSetInt_Insert(benchmark::State& state) {
  const IntData d(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // No space is reserved, so the rehashing done while the container grows is included in the
    // time.
    Set set;
    for (auto& i : d.peerItems) set.insert(i.get());
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
void BM_StdSetInt_Insert(benchmark::State& s) { PeerSetInt_Insert<StdSet>(s); }
void BM_FlatSetInt_Insert(benchmark::State& s) { PeerSetInt_Insert<FlatSet>(s); }

void BM_ZtSetInt_FindHit(benchmark::State& state) {
  const IntData d(static_cast<int>(state.range(0)));
  ZtSet set(bucketsFor(state));
  for (auto& i : d.items) set.insert(i.get());
  lookups(state, d.hits, [&](const ZtCollectable* x) { return set.find(x); });
}
template <class Set>
void PeerSetInt_FindHit(benchmark::State& state) {
  const IntData d(static_cast<int>(state.range(0)));
  Set set;
  for (auto& i : d.peerItems) set.insert(i.get());
  lookups(state, d.peerHits, [&](const PeerObject* x) { return set.find(x) != set.end(); });
}
void BM_StdSetInt_FindHit(benchmark::State& s) { PeerSetInt_FindHit<StdSet>(s); }
void BM_FlatSetInt_FindHit(benchmark::State& s) { PeerSetInt_FindHit<FlatSet>(s); }

// --- removal: take items out in a scattered order and put each back (one remove and one
// insert per step; the item put back goes to the end of its bucket) ---------------------------

std::vector<std::size_t> scattered(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // A fixed seed gives the same order in each run and for each container. It must not be zero,
  // since xorshift would then stay at zero.
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = n; i > 1; --i) {  // xorshift shuffle
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Swaps the last open position with one of positions 0..i-1, so the result stays a permutation
    // in which each index occurs once. With n of 0 or 1 the loop does not run.
    std::swap(order[i - 1], order[x % i]);
  }
  return order;
}

void BM_ZtSetString_RemoveInsert(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  ZtSet set(bucketsFor(state));
  for (auto& k : d.keys) set.insert(k.get());
  const std::vector<std::size_t> order = scattered(d.keys.size());
  std::size_t j = 0;
  for (auto _ : state) {
    const std::size_t i = order[j];
    // Removes through an equal probe, then puts the original key back, so the set has the same
    // contents at the start of each step. That lets the loop go through order any number of times.
    benchmark::DoNotOptimize(set.remove(d.hits[i].get()));
    set.insert(d.keys[i].get());
    if (++j == order.size()) j = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
template <class Set>
void PeerSetString_RemoveInsert(benchmark::State& state) {
  const StringData d(static_cast<int>(state.range(0)));
  Set set;
  for (auto& k : d.peerKeys) set.insert(k.get());
  const std::vector<std::size_t> order = scattered(d.peerKeys.size());
  std::size_t j = 0;
  for (auto _ : state) {
    const std::size_t i = order[j];
    // Erases by key, so this includes the lookup, as the removal from ZtSet does.
    benchmark::DoNotOptimize(set.erase(d.peerHits[i].get()));
    set.insert(d.peerKeys[i].get());
    if (++j == order.size()) j = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
void BM_StdSetString_RemoveInsert(benchmark::State& s) { PeerSetString_RemoveInsert<StdSet>(s); }
void BM_FlatSetString_RemoveInsert(benchmark::State& s) { PeerSetString_RemoveInsert<FlatSet>(s); }

// --- restore of a string -> int dictionary next to its save ---------------------------------

void BM_ZtDictString_Save(benchmark::State& state) {
  StringData d(static_cast<int>(state.range(0)));
  ZtHashDictionary dict;
  for (std::size_t i = 0; i < d.keys.size(); ++i) dict.insertKeyAndValue(d.keys[i].get(), d.values[i].get());
  for (auto _ : state) {
    // A new output and a new binary stream per iteration make each save start from an empty
    // buffer.
    std::ostringstream out;
    Ztbostream s(out);
    dict.recursiveSaveOn(s);
    benchmark::DoNotOptimize(out.tellp());
  }
}
void BM_ZtDictString_Restore(benchmark::State& state) {
  StringData d(static_cast<int>(state.range(0)));
  ZtHashDictionary dict;
  for (std::size_t i = 0; i < d.keys.size(); ++i) dict.insertKeyAndValue(d.keys[i].get(), d.values[i].get());
  std::ostringstream out;
  {
    // The block ends the binary stream before the bytes are taken from out.
    Ztbostream s(out);
    dict.recursiveSaveOn(s);
  }
  const std::string bytes = out.str();
  for (auto _ : state) {
    // Copies the saved bytes into a new stream, so that copy is part of the restore time.
    std::istringstream in(bytes);
    Ztbistream s(in);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(s);
    benchmark::DoNotOptimize(back);
    // Tearing down the restored objects is kept out of the measurement; the two input streams are
    // destroyed after timing resumes.
    state.PauseTiming();
    // The restored keys and values are heap objects that belong to this loop. clearAndDestroy has
    // to come before the delete, while the dictionary can still reach them.
    if (auto* r = dynamic_cast<ZtHashDictionary*>(back)) r->clearAndDestroy();
    delete back;
    state.ResumeTiming();
  }
}

// Gives eight rows, two for each n: {1000, 0} uses 64 buckets and {1000, 1} uses 1500.
void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000, 1000000}) b->Args({n, 0})->Args({n, 1});
}
// One row per n, because the peers choose their own bucket count. The second argument is 1 so the
// row names line up with the 1.5 n rows of the library.
void peerSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000, 1000000}) b->Args({n, 1});
}

}  // namespace

BENCHMARK(BM_ZtSetString_FindHit)->Apply(sizes);
BENCHMARK(BM_StdSetString_FindHit)->Apply(peerSizes);
BENCHMARK(BM_FlatSetString_FindHit)->Apply(peerSizes);
BENCHMARK(BM_ZtSetString_FindMiss)->Apply(sizes);
BENCHMARK(BM_StdSetString_FindMiss)->Apply(peerSizes);
BENCHMARK(BM_FlatSetString_FindMiss)->Apply(peerSizes);
BENCHMARK(BM_ZtDictString_FindValueHit)->Apply(sizes);
BENCHMARK(BM_StdMapString_FindHit)->Apply(peerSizes);
BENCHMARK(BM_FlatMapString_FindHit)->Apply(peerSizes);
BENCHMARK(BM_ZtSetInt_Insert)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetInt_Insert)->Apply(peerSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatSetInt_Insert)->Apply(peerSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZtSetInt_FindHit)->Apply(sizes);
BENCHMARK(BM_StdSetInt_FindHit)->Apply(peerSizes);
BENCHMARK(BM_FlatSetInt_FindHit)->Apply(peerSizes);
BENCHMARK(BM_ZtSetString_RemoveInsert)->Apply(sizes);
BENCHMARK(BM_StdSetString_RemoveInsert)->Apply(peerSizes);
BENCHMARK(BM_FlatSetString_RemoveInsert)->Apply(peerSizes);
// Only one argument is passed, so these two must not call bucketsFor, which reads range(1); they
// use the dictionary's default size.
BENCHMARK(BM_ZtDictString_Save)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZtDictString_Restore)->Arg(10000)->Unit(benchmark::kMillisecond);
