// Hashed collections next to the standard and abseil hash containers. Both sides hold heap
// objects and reach them through virtual hash and equality: libzt's ZtCollectableString /
// ZtCollectableInt with their own hash() and isEqual(), the peers' objects with a virtual
// hash of the full value and a virtual equality. Lookups use separate, equal objects (not the
// stored ones). libzt tables are measured at the default 64 buckets and at 1.5 n buckets.
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

#if ZT_PEER_ABSL
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

// The peers' heap objects.
struct PeerObject {
  // Data owns these objects through std::unique_ptr<PeerObject>, so the destructor must be virtual
  // for the derived part, such as PeerString's text, to be destroyed.
  virtual ~PeerObject() = default;
  virtual std::size_t hashValue() const = 0;
  // The overrides downcast with an unchecked static_cast, so both objects must have the same
  // concrete type. Data keeps to this by building its peer keys and probes from one Kind.
  virtual bool equals(const PeerObject& o) const = 0;
};
struct PeerString final : PeerObject {
  explicit PeerString(std::string v) : value(std::move(v)) {}
  std::size_t hashValue() const override { return std::hash<std::string>{}(value); }
  bool equals(const PeerObject& o) const override { return value == static_cast<const PeerString&>(o).value; }
  std::string value;
};
struct PeerInt final : PeerObject {
  explicit PeerInt(int v) : value(v) {}
  std::size_t hashValue() const override {
    // The cast to 32 bits comes first so that a negative value is zero-extended, not
    // sign-extended: -1 enters the mix as 4294967295. Equal ints therefore hash alike, and the
    // shifts and multiplications spread close keys over the whole word.
    std::uint64_t x = static_cast<std::uint32_t>(value) + 0x9E3779B97F4A7C15ull;  // splitmix64 finaliser
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  bool equals(const PeerObject& o) const override { return value == static_cast<const PeerInt&>(o).value; }
  int value;
};
// Together with PeerEqual this makes a container keyed by pointers work on the values behind them.
// With the default pointer hash and equality, the separate probe objects would not be found,
// because their addresses differ from those stored.
struct PeerHash {
  std::size_t operator()(const PeerObject* p) const { return p->hashValue(); }
};
struct PeerEqual {
  bool operator()(const PeerObject* a, const PeerObject* b) const { return a->equals(*b); }
};

enum class Kind { String, Int };
constexpr std::size_t kMaxProbes = 1 << 16;

// Present and absent keys differ in the third letter, so no missText() result equals any keyText()
// result, while both have the same length for the same number: "key-42" and "kez-42".
std::string keyText(std::int64_t i) { return "key-" + std::to_string(i); }
std::string missText(std::int64_t i) { return "kez-" + std::to_string(i); }
// Stored ints are multiples of 7 and absent ones leave remainder 3, so they cannot meet: i = 2
// gives 14 here and 17 from missInt(). The largest registered size, 1,000,000, reaches 6,999,993,
// well within int.
int keyInt(std::int64_t i) { return static_cast<int>(i * 7); }
int missInt(std::int64_t i) { return static_cast<int>(i * 7 + 3); }

// n stored objects, up to 65,536 equal probes of stored values and as many absent ones, in
// libzt's and the peers' forms, and the random orders they are used in.
struct Data {
  // The same index in zt and peer stands for the same key, so both sides receive equal keys in the
  // same order. The value vectors are filled for strings alone and stay empty for ints, which is
  // why the dictionary benchmarks ask for Kind::String.
  Data(Kind kind, std::int64_t n) {
    // Small sets get one probe per stored key (1,000 for n = 1,000); larger ones stop at 65,536,
    // so n = 1,000,000 does not need a million more objects for each probe list.
    const std::size_t probes = std::min<std::size_t>(static_cast<std::size_t>(n), kMaxProbes);
    const auto order = ztbench::permutation(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t k = order[static_cast<std::size_t>(i)];
      if (kind == Kind::String) {
        zt.emplace_back(new ZtCollectableString(keyText(k).c_str()));
        peer.emplace_back(new PeerString(keyText(k)));
        ztValues.emplace_back(new ZtCollectableInt(static_cast<int>(k)));
        peerValues.emplace_back(new PeerInt(static_cast<int>(k)));
      } else {
        zt.emplace_back(new ZtCollectableInt(keyInt(k)));
        peer.emplace_back(new PeerInt(keyInt(k)));
      }
    }
    // Holds positions in zt and peer, not key numbers. The seed differs from the default one
    // behind the insertion order, so keys are not taken out in the order they went in.
    removal = ztbench::permutation(static_cast<std::size_t>(n), 23);
    for (std::size_t i = 0; i < probes; ++i) {
      // Strides through the insertion order instead of following it: for n = 1,000, i = 1 picks
      // position 919 and i = 2 picks 838. 7919 shares no factor with a power of ten, so at the
      // registered sizes the hits are all different keys.
      const std::int64_t hit = order[(i * 7919) % static_cast<std::size_t>(n)];
      if (kind == Kind::String) {
        ztHit.emplace_back(new ZtCollectableString(keyText(hit).c_str()));
        ztMiss.emplace_back(new ZtCollectableString(missText(static_cast<std::int64_t>(i)).c_str()));
        peerHit.emplace_back(new PeerString(keyText(hit)));
        peerMiss.emplace_back(new PeerString(missText(static_cast<std::int64_t>(i))));
      } else {
        ztHit.emplace_back(new ZtCollectableInt(keyInt(hit)));
        ztMiss.emplace_back(new ZtCollectableInt(missInt(static_cast<std::int64_t>(i))));
        peerHit.emplace_back(new PeerInt(keyInt(hit)));
        peerMiss.emplace_back(new PeerInt(missInt(static_cast<std::int64_t>(i))));
      }
    }
  }
  // These vectors own the objects; the benchmarks hand raw pointers to the tables, so a Data must
  // outlive each table filled from it.
  std::vector<std::unique_ptr<ZtCollectable>> zt, ztValues, ztHit, ztMiss;
  std::vector<std::uint32_t> removal;  // the order of the removal rows
  std::vector<std::unique_ptr<PeerObject>> peer, peerValues, peerHit, peerMiss;
};

// Each (kind, n) pair is built on first use and then kept, so every benchmark of that kind and
// size sees the same objects. The cache holds them by unique_ptr, so a returned reference stays
// valid when later sizes are added.
Data& data(Kind kind, std::int64_t n) {
  static ztbench::AllBuilt<std::pair<int, std::int64_t>, Data> cache;
  return cache.get({static_cast<int>(kind), n}, [&] { return std::make_unique<Data>(kind, n); });
}

// Reads the second argument, which zargs() supplies and pargs() does not, so it can be called from
// libzt rows only.
unsigned bucketsFor(const benchmark::State& s) { return static_cast<unsigned>(s.range(1)); }

// The libzt containers, filled without their duplicate check (every stored value is
// distinct, so the buckets and their order are those that insert() gives); a dictionary's
// associations are its own, made by newAssociation() and stored by the table's insert.
void fill(ZtSet& set, const Data& d) {
  // The qualified name matters: it calls the base table's insert directly instead of ZtSet's own.
  // With 1,000,000 keys in 64 buckets a bucket averages 15,625 entries, so searching for
  // duplicates would dominate the setup.
  for (const auto& x : d.zt) set.ZtHashTable::insert(x.get());
}
void fill(ZtHashDictionary& dict, const Data& d) {
  for (std::size_t i = 0; i < d.zt.size(); ++i)
    dict.ZtHashTable::insert(dict.newAssociation(d.zt[i].get(), d.ztValues[i].get()));
}

// Each iteration does one lookup and moves to the next probe, wrapping at the end with a compare
// rather than a division to keep the loop's own cost small. Both sides share this loop, so that
// cost is the same for each. The probe list must not be empty, since the first element is read
// before any bound is tested.
template <class Probe, class Find>
void lookupLoop(benchmark::State& state, const std::vector<std::unique_ptr<Probe>>& probes, Find find) {
  std::size_t i = 0;
  const std::size_t n = probes.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(find(probes[i].get()));
    if (++i == n) i = 0;
  }
  ops(state, 1);
}

// ---- libzt ----

// A whole fill or emptying of a libzt table is one iteration; one that passes this budget
// (buckets far longer than the peers') stops and the row is reported as skipped.
constexpr double kBuildBudgetSeconds = 10;

// Runs op(i) for i = 0 .. n-1 while the budget lasts; false when it ran out.
template <class Op>
bool within(const ztbench::Budget& budget, std::size_t n, Op op) {
  for (std::size_t i = 0; i < n; ++i) {
    op(i);
    // The clock is read after every 1,024th operation so that timing calls hardly weigh on the
    // result. With n = 1,000 it is not read at all and the loop runs to the end; with n =
    // 1,000,000 it is read 976 times.
    if ((i & 1023) == 1023 && !budget.check()) return false;
  }
  return true;
}

// SkipWithError() does not leave the benchmark function, so callers return straight after it. The
// message spells out the limit by hand and must change along with kBuildBudgetSeconds.
void overBudget(benchmark::State& state) { state.SkipWithError("stopped: one pass took over 10 s"); }

void ztSetInsert(benchmark::State& state, Kind kind) {
  const Data& d = data(kind, state.range(0));
  const ztbench::Budget budget(kBuildBudgetSeconds);
  for (auto _ : state) {
    // Construction and destruction of the table fall inside the timed iteration, as they do in
    // peerSetInsert(). Unlike fill(), this goes through ZtSet's own insert, which is the operation
    // being measured.
    ZtSet set(bucketsFor(state));
    if (!within(budget, d.zt.size(), [&](std::size_t i) { set.insert(d.zt[i].get()); })) return overBudget(state);
    benchmark::DoNotOptimize(set.entries());
  }
  ops(state, state.range(0));
}

void ztSetFind(benchmark::State& state, Kind kind, bool hit) {
  // Calling data() before the static below is initialised also fixes the order at exit: statics
  // are destroyed in reverse, so the cached table goes before the objects it points to.
  const Data& d = data(kind, state.range(0));
  // The hit and miss rows of both kinds share this one slot, so the key has to name everything
  // that shapes the table: kind, size and bucket count. Leaving one out would let a row measure a
  // table built for another.
  static ztbench::LastBuilt<std::tuple<int, std::int64_t, unsigned>, ZtSet> sets;
  ZtSet& set = sets.get({static_cast<int>(kind), state.range(0), bucketsFor(state)}, [&] {
    auto s = std::make_unique<ZtSet>(bucketsFor(state));
    fill(*s, d);
    return s;
  });
  lookupLoop(state, hit ? d.ztHit : d.ztMiss, [&](const ZtCollectable* p) { return set.find(p); });
}

void ztSetRemove(benchmark::State& state, Kind kind) {
  const Data& d = data(kind, state.range(0));
  const ztbench::Budget budget(kBuildBudgetSeconds);
  for (auto _ : state) {
    state.PauseTiming();
    // Removal empties the set, so every iteration needs a fresh one, filled while the clock is
    // stopped. Holding it by pointer lets reset() below destroy it with the clock stopped too; a
    // local object would be destroyed after timing had resumed.
    auto set = std::make_unique<ZtSet>(bucketsFor(state));
    fill(*set, d);
    state.ResumeTiming();
    // Removes through the stored objects themselves, not equal copies. d.removal is a permutation
    // of all positions, so each key is removed exactly once.
    if (!within(budget, d.removal.size(), [&](std::size_t i) { set->remove(d.zt[d.removal[i]].get()); }))
      return overBudget(state);
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
  ops(state, state.range(0));
}

void ztDictInsert(benchmark::State& state) {
  const Data& d = data(Kind::String, state.range(0));
  const ztbench::Budget budget(kBuildBudgetSeconds);
  for (auto _ : state) {
    ZtHashDictionary dict(bucketsFor(state));
    if (!within(budget, d.zt.size(), [&](std::size_t i) { dict.insertKeyAndValue(d.zt[i].get(), d.ztValues[i].get()); }))
      return overBudget(state);
    benchmark::DoNotOptimize(dict.entries());
  }
  ops(state, state.range(0));
}

void ztDictFind(benchmark::State& state, bool hit) {
  const Data& d = data(Kind::String, state.range(0));
  // No kind in this key, because the dictionary rows use string keys only.
  static ztbench::LastBuilt<std::pair<std::int64_t, unsigned>, ZtHashDictionary> dicts;
  ZtHashDictionary& dict = dicts.get({state.range(0), bucketsFor(state)}, [&] {
    auto x = std::make_unique<ZtHashDictionary>(bucketsFor(state));
    fill(*x, d);
    return x;
  });
  lookupLoop(state, hit ? d.ztHit : d.ztMiss, [&](const ZtCollectable* p) { return dict.findValue(p); });
}

void ztDictRemove(benchmark::State& state) {
  const Data& d = data(Kind::String, state.range(0));
  const ztbench::Budget budget(kBuildBudgetSeconds);
  for (auto _ : state) {
    state.PauseTiming();
    auto dict = std::make_unique<ZtHashDictionary>(bucketsFor(state));
    fill(*dict, d);
    state.ResumeTiming();
    ZtCollectable* value = nullptr;
    if (!within(budget, d.removal.size(), [&](std::size_t i) { dict->removeKeyAndValue(d.zt[d.removal[i]].get(), value); }))
      return overBudget(state);
    state.PauseTiming();
    dict.reset();
    state.ResumeTiming();
  }
  ops(state, state.range(0));
}

// ---- peers: the same loops over any set or map of PeerObject pointers ----

template <class Set>
void peerSetInsert(benchmark::State& state, Kind kind) {
  const Data& d = data(kind, state.range(0));
  for (auto _ : state) {
    // Starts at the default size with no reserve(), so the rehashing done while the set grows is
    // part of the measured time.
    Set set;
    for (const auto& x : d.peer) set.insert(x.get());
    benchmark::DoNotOptimize(set.size());
  }
  ops(state, state.range(0));
}

template <class Set>
void peerSetFind(benchmark::State& state, Kind kind, bool hit) {
  const Data& d = data(kind, state.range(0));
  // A static in a function template exists once per instantiation, so each container type keeps
  // its own cached set. There is no bucket count in the key because peers choose their own.
  static ztbench::LastBuilt<std::pair<int, std::int64_t>, Set> sets;
  const Set& set = sets.get({static_cast<int>(kind), state.range(0)}, [&] {
    auto s = std::make_unique<Set>();
    for (const auto& x : d.peer) s->insert(x.get());
    return s;
  });
  lookupLoop(state, hit ? d.peerHit : d.peerMiss, [&](const PeerObject* p) { return set.find(p) != set.end(); });
}

template <class Set>
void peerSetRemove(benchmark::State& state, Kind kind) {
  const Data& d = data(kind, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto set = std::make_unique<Set>();
    for (const auto& x : d.peer) set->insert(x.get());
    state.ResumeTiming();
    // Erasing by key, not by iterator, makes the container hash and compare for each removal, as
    // the libzt row must also find its entry from the key.
    for (std::uint32_t k : d.removal) benchmark::DoNotOptimize(set->erase(d.peer[k].get()));
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
  ops(state, state.range(0));
}

template <class Map>
void peerDictInsert(benchmark::State& state) {
  const Data& d = data(Kind::String, state.range(0));
  for (auto _ : state) {
    Map map;
    for (std::size_t i = 0; i < d.peer.size(); ++i) map.emplace(d.peer[i].get(), d.peerValues[i].get());
    benchmark::DoNotOptimize(map.size());
  }
  ops(state, state.range(0));
}

template <class Map>
void peerDictFind(benchmark::State& state, bool hit) {
  const Data& d = data(Kind::String, state.range(0));
  static ztbench::LastBuilt<std::int64_t, Map> maps;
  const Map& map = maps.get(state.range(0), [&] {
    auto m = std::make_unique<Map>();
    for (std::size_t i = 0; i < d.peer.size(); ++i) m->emplace(d.peer[i].get(), d.peerValues[i].get());
    return m;
  });
  lookupLoop(state, hit ? d.peerHit : d.peerMiss, [&](const PeerObject* p) {
    const auto it = map.find(p);
    // Returns the mapped pointer, not just whether the key was found, so the entry's value is
    // actually read, to match findValue() on the libzt side.
    return it == map.end() ? nullptr : it->second;
  });
}

template <class Map>
void peerDictRemove(benchmark::State& state) {
  const Data& d = data(Kind::String, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<Map>();
    for (std::size_t i = 0; i < d.peer.size(); ++i) map->emplace(d.peer[i].get(), d.peerValues[i].get());
    state.ResumeTiming();
    for (std::uint32_t k : d.removal) benchmark::DoNotOptimize(map->erase(d.peer[k].get()));
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  ops(state, state.range(0));
}

using StdSet = std::unordered_set<const PeerObject*, PeerHash, PeerEqual>;
using StdMap = std::unordered_map<const PeerObject*, const PeerObject*, PeerHash, PeerEqual>;
#if ZT_PEER_ABSL
using AbslSet = absl::flat_hash_set<const PeerObject*, PeerHash, PeerEqual>;
using AbslMap = absl::flat_hash_map<const PeerObject*, const PeerObject*, PeerHash, PeerEqual>;
#endif

// Sizes: 10^3..10^6 at either bucket count. A fill or emptying that takes too long stops on
// its time budget (above); these bounds can cut the 64-bucket rows short where that is known
// to happen every time.
constexpr int kMaxDecade = 6;
// Exponents of ten for the 64-bucket rows. At 6 they equal kMaxDecade and cut nothing; lowering
// one to 4 would drop its 64-bucket rows for 100,000 and 1,000,000 and leave the 1.5 n rows in
// place.
constexpr int kMaxLookupDecade64 = 6;
constexpr int kMaxBuildDecade64 = 6;

void zargs(benchmark::internal::Benchmark* b, bool lookup) {
  for (std::int64_t n : ztbench::decades(3, kMaxDecade)) {
    const std::int64_t limit64 = lookup ? kMaxLookupDecade64 : kMaxBuildDecade64;
    // decades(limit, limit) holds the single value 10^limit, so this compares n with the largest
    // size allowed at 64 buckets. n = 1,000 registers {1000, 64} here and {1000, 1500} below.
    if (n <= ztbench::decades(limit64, limit64)[0]) b->Args({n, 64});
    b->Args({n, n + n / 2});
  }
}
void pargs(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : ztbench::decades(3, kMaxDecade)) b->Args({n});
}

// The order must match the Args() lists in zargs() and the range() indexes in the benchmarks: n is
// range(0), buckets is range(1).
const std::vector<std::string> kZtArgs{"n", "buckets"};
const std::vector<std::string> kPeerArgs{"n"};

// The row text has to equal that of the libzt rows character for character, since results are
// paired by operation name. It may not contain '/', or add() aborts. The lambdas capture kind by
// value because they run long after this function has returned.
template <class Set>
void registerSetPeer(const std::string& row, const std::string& name, Kind kind) {
  pargs(add("hash", row + " insert", name, kPeerArgs, [kind](auto& s) { peerSetInsert<Set>(s, kind); }));
  pargs(add("hash", row + " find hit", name, kPeerArgs, [kind](auto& s) { peerSetFind<Set>(s, kind, true); }));
  pargs(add("hash", row + " find miss", name, kPeerArgs, [kind](auto& s) { peerSetFind<Set>(s, kind, false); }));
  pargs(add("hash", row + " remove", name, kPeerArgs, [kind](auto& s) { peerSetRemove<Set>(s, kind); }));
}

template <class Map>
void registerDictPeer(const std::string& name) {
  // Must stay identical to the row string in the registration block below, or these results find
  // no libzt partner.
  const std::string row = "dictionary string->int";
  pargs(add("hash", row + " insert", name, kPeerArgs, [](auto& s) { peerDictInsert<Map>(s); }));
  pargs(add("hash", row + " find hit", name, kPeerArgs, [](auto& s) { peerDictFind<Map>(s, true); }));
  pargs(add("hash", row + " find miss", name, kPeerArgs, [](auto& s) { peerDictFind<Map>(s, false); }));
  pargs(add("hash", row + " remove", name, kPeerArgs, [](auto& s) { peerDictRemove<Map>(s); }));
}

// Initialising this constant registers all the rows before main() runs. kZtArgs and kPeerArgs must
// stay above it: within one source file such objects are initialised in order of definition, and
// the lambda reads both.
const bool registered = [] {
  for (const auto& [row, kind] : {std::pair{std::string("set of strings"), Kind::String},
                                  std::pair{std::string("set of ints"), Kind::Int}}) {
    const std::string zt = kind == Kind::String ? "ZtSet<ZtCollectableString>" : "ZtSet<ZtCollectableInt>";
    // A plain copy for the lambdas to capture, since a structured binding cannot be captured
    // before C++20.
    const Kind k = kind;
    // The final argument picks the 64-bucket limit: false for insert and remove, which use the
    // build limit, true for the two find rows.
    zargs(add("hash", row + " insert", zt, kZtArgs, [k](auto& s) { ztSetInsert(s, k); }), false);
    zargs(add("hash", row + " find hit", zt, kZtArgs, [k](auto& s) { ztSetFind(s, k, true); }), true);
    zargs(add("hash", row + " find miss", zt, kZtArgs, [k](auto& s) { ztSetFind(s, k, false); }), true);
    zargs(add("hash", row + " remove", zt, kZtArgs, [k](auto& s) { ztSetRemove(s, k); }), false);
    registerSetPeer<StdSet>(row, "std::unordered_set", kind);
#if ZT_PEER_ABSL
    registerSetPeer<AbslSet>(row, "absl::flat_hash_set", kind);
#endif
  }
  const std::string row = "dictionary string->int";
  const std::string zt = "ZtHashDictionary";
  zargs(add("hash", row + " insert", zt, kZtArgs, [](auto& s) { ztDictInsert(s); }), false);
  zargs(add("hash", row + " find hit", zt, kZtArgs, [](auto& s) { ztDictFind(s, true); }), true);
  zargs(add("hash", row + " find miss", zt, kZtArgs, [](auto& s) { ztDictFind(s, false); }), true);
  zargs(add("hash", row + " remove", zt, kZtArgs, [](auto& s) { ztDictRemove(s); }), false);
  registerDictPeer<StdMap>("std::unordered_map");
#if ZT_PEER_ABSL
  registerDictPeer<AbslMap>("absl::flat_hash_map");
#endif
  return true;
}();

}  // namespace
