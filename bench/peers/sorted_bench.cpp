// Ordered collections next to std::set / std::map, absl::btree_set / btree_map and a sorted
// std::vector searched with lower_bound. Both sides hold heap objects compared through a
// virtual comparison: libzt's ZtCollectableInt (compareTo), the peers' own int objects.
// Keys are distinct; "random" inserts them in a fixed random order, "ascending" in order.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

#if ZT_PEER_ABSL
#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

struct PeerInt {
  explicit PeerInt(int v) : value(v) {}
  virtual ~PeerInt() = default;
  // Compares rather than subtracts, since a difference of two ints can overflow.
  virtual int compare(const PeerInt& o) const { return value < o.value ? -1 : value > o.value ? 1 : 0; }
  int value;
};
// Orders by value through the virtual call, so a separate probe object with an equal value finds
// the stored key.
struct PeerLess {
  bool operator()(const PeerInt* a, const PeerInt* b) const { return a->compare(*b) < 0; }
};

enum Order { Random = 0, Ascending = 1 };

// n keys (values 2i, so 2i+1 misses) in libzt's and the peers' forms, the insertion order and
// up to 65,536 separate probe objects.
struct Data {
  Data(std::int64_t n, Order order) {
    const auto perm = ztbench::permutation(static_cast<std::size_t>(n), 11);
    for (std::int64_t i = 0; i < n; ++i) {
      // Keys are even: with n at 1,000 in ascending order they run 0, 2, 4 and so on to 1998.
      const int v = 2 * static_cast<int>(order == Random ? perm[static_cast<std::size_t>(i)] : i);
      zt.emplace_back(new ZtCollectableInt(v));
      peer.emplace_back(new PeerInt(v));
    }
    const std::size_t probes = std::min<std::size_t>(static_cast<std::size_t>(n), 1 << 16);
    const auto probeOrder = ztbench::permutation(static_cast<std::size_t>(n), 13);
    for (std::size_t i = 0; i < probes; ++i) {
      // Probes are new objects with the values of existing keys, so a lookup is a hit that must be
      // found by comparison and not by address. A size of 1,000 gives 1,000 probes, 1,000,000
      // gives 65,536.
      const int v = 2 * static_cast<int>(probeOrder[i]);
      ztProbe.emplace_back(new ZtCollectableInt(v));
      peerProbe.emplace_back(new PeerInt(v));
    }
  }
  // These vectors own the objects; the containers are filled with raw pointers to them, so a Data
  // must outlive the containers built from it.
  std::vector<std::unique_ptr<ZtCollectableInt>> zt, ztProbe;
  std::vector<std::unique_ptr<PeerInt>> peer, peerProbe;
};

Data& data(std::int64_t n, Order order) {
  static ztbench::AllBuilt<std::pair<std::int64_t, int>, Data> cache;
  return cache.get({n, order}, [&] { return std::make_unique<Data>(n, order); });
}

// One container kind, the same five operations for every implementation.
template <class C>
struct Ops;

// ---- libzt ----
template <class Tree>
struct ZtOps {
  using Item = ZtCollectableInt;
  static constexpr bool zt = true;
  static std::unique_ptr<Tree> make() { return std::make_unique<Tree>(); }
  static void insert(Tree& t, Item* x) { t.insert(x); }
  static bool find(const Tree& t, const Item* x) { return t.find(x) != nullptr; }
  static void remove(Tree& t, const Item* x) { t.remove(x); }
  static long walk(Tree& t) {
    long sum = 0;
    // apply passes &sum back to the callback as d. The downcast holds because the trees are filled
    // with ZtCollectableInt alone. A long is used because a million keys add up to
    // 999,999,000,000, beyond a 32-bit int.
    t.apply([](ZtCollectable* c, void* d) { *static_cast<long*>(d) += static_cast<ZtCollectableInt*>(c)->value(); }, &sum);
    return sum;
  }
  // Called once by filled after the last insert; a kind that needs work on the full container
  // hides it with its own.
  static void finish(Tree&) {}
};
template <>
struct Ops<ZtSortedVector> : ZtOps<ZtSortedVector> {};
template <>
struct Ops<ZtBTree> : ZtOps<ZtBTree> {};
template <>
struct Ops<ZtBinaryTree> : ZtOps<ZtBinaryTree> {};
// The binary tree rebuilt to minimal height once filled.
struct BalancedBinaryTree : ZtBinaryTree {};
// Calls go through Ops<C>, so this static finish hides the inherited one and filled balances the
// tree before lookups, walks or removals. insertAll doesn't call finish.
template <>
struct Ops<BalancedBinaryTree> : ZtOps<BalancedBinaryTree> {
  static void finish(BalancedBinaryTree& t) { t.balance(); }
};
// The sorted vector's binary search (find() compares item by item).
struct IndexedSortedVector : ZtSortedVector {};
template <>
struct Ops<IndexedSortedVector> : ZtOps<IndexedSortedVector> {
  // index returns a position, so 0 is a hit and a negative result a miss.
  static bool find(const IndexedSortedVector& t, const Item* x) { return t.index(x) >= 0; }
};

// ---- peers ----
template <class Set>
struct SetOps {
  using Item = PeerInt;
  static constexpr bool zt = false;
  static std::unique_ptr<Set> make() { return std::make_unique<Set>(); }
  static void insert(Set& s, Item* x) { s.insert(x); }
  static bool find(const Set& s, const Item* x) { return s.find(x) != s.end(); }
  static void remove(Set& s, const Item* x) { s.erase(x); }
  static long walk(Set& s) {
    long sum = 0;
    for (const PeerInt* p : s) sum += p->value;
    return sum;
  }
  static void finish(Set&) {}
};
using StdSet = std::set<const PeerInt*, PeerLess>;
template <>
struct Ops<StdSet> : SetOps<StdSet> {};
#if ZT_PEER_ABSL
using AbslSet = absl::btree_set<const PeerInt*, PeerLess>;
template <>
struct Ops<AbslSet> : SetOps<AbslSet> {};
#endif
using SortedVec = std::vector<const PeerInt*>;
template <>
struct Ops<SortedVec> {
  using Item = PeerInt;
  static constexpr bool zt = false;
  static std::unique_ptr<SortedVec> make() { return std::make_unique<SortedVec>(); }
  // lower_bound gives the first place not less than x, which keeps the vector sorted. Finding it
  // takes O(log n) comparisons, but the elements behind it all move up by one.
  static void insert(SortedVec& v, Item* x) { v.insert(std::lower_bound(v.begin(), v.end(), x, PeerLess{}), x); }
  static bool find(const SortedVec& v, const Item* x) {
    const auto it = std::lower_bound(v.begin(), v.end(), x, PeerLess{});
    // lower_bound also returns a place when x is missing: in 0, 2, 4 a search for 3 stops at 4,
    // and a search for 5 at end(). Both tests are therefore needed, the end test first because
    // end() can't be dereferenced.
    return it != v.end() && (*it)->compare(*x) == 0;
  }
  static void remove(SortedVec& v, const Item* x) {
    const auto it = std::lower_bound(v.begin(), v.end(), x, PeerLess{});
    if (it != v.end() && (*it)->compare(*x) == 0) v.erase(it);
  }
  static long walk(SortedVec& v) {
    long sum = 0;
    for (const PeerInt* p : v) sum += p->value;
    return sum;
  }
  static void finish(SortedVec&) {}
};

template <class C>
auto& items(Data& d) {
  // The two vectors have different types, so the choice must be made at compile time for auto& to
  // have one return type.
  if constexpr (Ops<C>::zt) return d.zt; else return d.peer;
}
template <class C>
auto& probes(Data& d) {
  if constexpr (Ops<C>::zt) return d.ztProbe; else return d.peerProbe;
}

template <class C>
std::unique_ptr<C> filled(Data& d) {
  auto c = Ops<C>::make();
  for (auto& x : items<C>(d)) Ops<C>::insert(*c, x.get());
  Ops<C>::finish(*c);
  return c;
}

Order orderOf(const benchmark::State& s) { return static_cast<Order>(s.range(1)); }

template <class C>
void insertAll(benchmark::State& state) {
  Data& d = data(state.range(0), orderOf(state));
  for (auto _ : state) {
    auto c = Ops<C>::make();
    for (auto& x : items<C>(d)) Ops<C>::insert(*c, x.get());
    benchmark::DoNotOptimize(c.get());
    // The timer stops while the container is destroyed, so the row shows insertion alone.
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  ops(state, state.range(0));
}

template <class C>
C& built(benchmark::State& state) {
  // Each C has its own static cache, shared by findHit and walk, so neither may change the
  // container. removeAll fills its own.
  static ztbench::LastBuilt<std::pair<std::int64_t, int>, C> cache;
  return cache.get({state.range(0), static_cast<int>(orderOf(state))},
                   [&] { return filled<C>(data(state.range(0), orderOf(state))); });
}

template <class C>
void findHit(benchmark::State& state) {
  Data& d = data(state.range(0), orderOf(state));
  const C& c = built<C>(state);
  const auto& p = probes<C>(d);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ops<C>::find(c, p[i].get()));
    if (++i == p.size()) i = 0;
  }
  ops(state, 1);
}

template <class C>
void walk(benchmark::State& state) {
  C& c = built<C>(state);
  for (auto _ : state) benchmark::DoNotOptimize(Ops<C>::walk(c));
  ops(state, state.range(0));
}

template <class C>
void removeAll(benchmark::State& state) {
  Data& d = data(state.range(0), orderOf(state));
  // The indices come in a shuffled order of their own, so even keys inserted in ascending order
  // are not removed in that order.
  const auto removal = ztbench::permutation(static_cast<std::size_t>(state.range(0)), 17);
  for (auto _ : state) {
    state.PauseTiming();
    // The timed loop empties the container, so each iteration needs a fresh one, filled with the
    // timer stopped.
    auto c = filled<C>(d);
    state.ResumeTiming();
    for (std::uint32_t k : removal) Ops<C>::remove(*c, items<C>(d)[k].get());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  ops(state, state.range(0));
}

// Sizes: 10^3..10^6; whatever costs O(n) per insert (the sorted vectors, and the unbalanced
// binary tree filled in ascending order, which is a list) stops at 10^5 (ascending binary
// tree: 10^4), and removal from the sorted vectors at 10^4, where a whole fill or emptying
// would take minutes.
template <class C>
void registerAll(const std::string& name, int maxBuild, int maxBuildAscending, int maxRemove, bool findOnly = false,
                 bool insertRow = true) {
  const std::vector<std::string> names{"n", "order"};
  auto sizes = [&](benchmark::internal::Benchmark* b, int maxRandom, int maxAscending) {
    // The limits are exponents: 3 to 5 gives 1,000, 10,000 and 100,000 keys. Each pair is read
    // back as range(0) and, in orderOf, range(1).
    for (std::int64_t n : ztbench::decades(3, maxRandom)) b->Args({n, Random});
    for (std::int64_t n : ztbench::decades(3, maxAscending)) b->Args({n, Ascending});
  };
  sizes(add("sorted", "find hit", name, names, findHit<C>), maxBuild, maxBuildAscending);
  // IndexedSortedVector differs from ZtSortedVector in find alone, so its other rows would repeat.
  if (findOnly) return;
  if (insertRow) sizes(add("sorted", "insert", name, names, insertAll<C>), maxBuild, maxBuildAscending);
  sizes(add("sorted", "ordered walk", name, names, walk<C>), maxBuild, maxBuildAscending);
  // Removal needs a filled container too, so both limits hold: 5 and 4 give 10^4, and the
  // ascending binary tree with 4 and 6 also stays at 10^4.
  sizes(add("sorted", "remove", name, names, removeAll<C>), std::min(maxBuild, maxRemove),
        std::min(maxBuildAscending, maxRemove));
}

// The dictionaries: int keys to int values.
template <class Map>
void dictionaryRows(const std::string& name, bool zt) {
  const std::vector<std::string> names{"n", "order"};
  auto body = [zt](benchmark::State& state, bool lookup) {
    Data& d = data(state.range(0), Random);
    if (zt) {
      static ztbench::LastBuilt<std::int64_t, ZtBTreeDictionary> cache;
      auto fill = [&] {
        auto t = std::make_unique<ZtBTreeDictionary>();
        // The same object serves as key and value, so the dictionary points into d, which must
        // outlive it.
        for (auto& x : d.zt) t->insertKeyAndValue(x.get(), x.get());
        return t;
      };
      if (lookup) {
        ZtBTreeDictionary& t = cache.get(state.range(0), fill);
        std::size_t i = 0;
        for (auto _ : state) {
          benchmark::DoNotOptimize(t.findValue(d.ztProbe[i].get()));
          if (++i == d.ztProbe.size()) i = 0;
        }
        ops(state, 1);
      } else {
        for (auto _ : state) {
          auto t = fill();
          benchmark::DoNotOptimize(t.get());
          state.PauseTiming();
          t.reset();
          state.ResumeTiming();
        }
        ops(state, state.range(0));
      }
      return;
    }
    // Map is void for ZtBTreeDictionary, and make_unique<void> or a Map& would not compile, so
    // this part must be dropped at compile time and not just skipped by testing zt.
    if constexpr (!std::is_same_v<Map, void>) {
      static ztbench::LastBuilt<std::int64_t, Map> cache;
      auto fill = [&] {
        auto m = std::make_unique<Map>();
        for (auto& x : d.peer) m->emplace(x.get(), x.get());
        return m;
      };
      if (lookup) {
        Map& m = cache.get(state.range(0), fill);
        std::size_t i = 0;
        for (auto _ : state) {
          const auto it = m.find(d.peerProbe[i].get());
          // Fetching the value puts the read of the found entry inside the timed loop.
          benchmark::DoNotOptimize(it == m.end() ? nullptr : it->second);
          if (++i == d.peerProbe.size()) i = 0;
        }
        ops(state, 1);
      } else {
        for (auto _ : state) {
          auto m = fill();
          benchmark::DoNotOptimize(m.get());
          state.PauseTiming();
          m.reset();
          state.ResumeTiming();
        }
        ops(state, state.range(0));
      }
    }
  };
  for (const auto& [row, lookup] : {std::pair{std::string("dictionary insert"), false},
                                    std::pair{std::string("dictionary find hit"), true}}) {
    // body is copied into the row because the benchmark runs after this function has returned; it
    // captures zt by value for the same reason.
    auto* b = add("sorted", row, name, names, [body, lookup = lookup](benchmark::State& s) { body(s, lookup); });
    for (std::int64_t n : ztbench::decades(3, 6)) b->Args({n, Random});
  }
}

const bool registered = [] {
  // The numbers are exponents for the largest random build, the largest ascending build and the
  // largest removal; ZtBinaryTree's 6, 4, 6 means random keys to 10^6 but ascending ones to 10^4.
  registerAll<ZtSortedVector>("ZtSortedVector", 5, 5, 4);
  registerAll<IndexedSortedVector>("ZtSortedVector (index)", 5, 5, 4, true);
  registerAll<ZtBTree>("ZtBTree", 6, 6, 6);
  registerAll<ZtBinaryTree>("ZtBinaryTree", 6, 4, 6);
  // Filled as the plain binary tree is, then balanced: its insert row would repeat that one.
  registerAll<BalancedBinaryTree>("ZtBinaryTree (after balance)", 6, 4, 6, false, false);
  registerAll<StdSet>("std::set", 6, 6, 6);
#if ZT_PEER_ABSL
  registerAll<AbslSet>("absl::btree_set", 6, 6, 6);
#endif
  registerAll<SortedVec>("sorted std::vector + lower_bound", 5, 5, 4);
  dictionaryRows<void>("ZtBTreeDictionary", true);
  dictionaryRows<std::map<const PeerInt*, const PeerInt*, PeerLess>>("std::map", false);
#if ZT_PEER_ABSL
  dictionaryRows<absl::btree_map<const PeerInt*, const PeerInt*, PeerLess>>("absl::btree_map", false);
#endif
  return true;
}();

}  // namespace
