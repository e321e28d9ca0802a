// Hashed collections: inserting, finding and removing ZtCollectableInt items, next to
// std::unordered_set of the same pointers hashed and compared through the items' own hash()
// and isEqual(), so both sides do the same virtual calls. A table keeps the bucket count it
// was made with, so each is built with as many buckets as it will hold items (a table left at
// the default 64 buckets is measured too: its buckets simply get longer). The dictionary
// lookup is next to std::unordered_map<std::string, int>.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zt/zt.h>

namespace {

// Calls the item's own virtual hash(), so items of equal value get equal codes. The default
// std::hash for a pointer would work on the address instead, and a lookup through a separate but
// equal probe would miss.
struct ItemHash {
  std::size_t operator()(const ZtCollectable* c) const { return c->hash(); }
};
// Has to agree with ItemHash: when isEqual() is true for two items, their hash() must be the same
// too, or the standard set may look in another bucket and not get as far as this comparison.
struct ItemEqual {
  bool operator()(const ZtCollectable* a, const ZtCollectable* b) const { return a->isEqual(b); }
};
using StdItemSet = std::unordered_set<ZtCollectable*, ItemHash, ItemEqual>;

// n items with distinct values, and a second set of n equal-valued probes.
struct Items {
  // Position i holds the value i * 7 in both vectors: items[3] and probes[3] are both 21 but are
  // different objects. The largest value for 10,000 items is 9,999 * 7 = 69,993, well within int.
  explicit Items(int n) {
    for (int i = 0; i < n; ++i) {
      items.push_back(std::make_unique<ZtCollectableInt>(i * 7));
      probes.push_back(std::make_unique<ZtCollectableInt>(i * 7));
    }
  }
  // These vectors own the items; the collections are given raw pointers. Each benchmark declares
  // its Items ahead of the collection, so the collection is destroyed first and is not left with
  // pointers to freed items.
  std::vector<std::unique_ptr<ZtCollectableInt>> items, probes;
};

constexpr int kItems = 10000;

void BM_SetInsert(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The set is built inside the timed loop so that each iteration starts empty. The result
    // therefore includes constructing and destroying the set as well as the inserts.
    ZtSet set(static_cast<unsigned>(state.range(0)));
    for (auto& item : data.items) set.insert(item.get());
    benchmark::DoNotOptimize(set.entries());
  }
  // One iteration handles range(0) items, so this product is the total for the run: 300 iterations
  // of 10,000 inserts count as 3,000,000 items, from which the library reports a rate per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetInsert)->Arg(kItems);

void BM_StdUnorderedSetInsert(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The argument is the least number of buckets the standard set may start with. At its default
    // maximum load factor of 1, holding that many items causes no rehash, so no regrowth is
    // measured.
    StdItemSet set(static_cast<std::size_t>(state.range(0)));
    for (auto& item : data.items) set.insert(item.get());
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdUnorderedSetInsert)->Arg(kItems);

void BM_HashTableInsert(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ZtHashTable table(static_cast<unsigned>(state.range(0)));
    // All values are distinct, so the number of items stored does not depend on how a collection
    // treats duplicates.
    for (auto& item : data.items) table.insert(item.get());
    benchmark::DoNotOptimize(table.entries());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashTableInsert)->Arg(kItems);

// Finding an equal (not identical) item: the probes are separate objects.
void BM_SetFind(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  // The bucket count is range(1), independent of the item count. With 10,000 items, 10,000 buckets
  // average one item each, while 64 buckets average about 156, so the second run mostly measures
  // walking along a bucket.
  ZtSet set(static_cast<unsigned>(state.range(1)));
  for (auto& item : data.items) set.insert(item.get());
  for (auto _ : state) {
    for (auto& probe : data.probes) benchmark::DoNotOptimize(set.find(probe.get()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetFind)->Args({kItems, kItems})->Args({kItems, 64});

void BM_StdUnorderedSetFind(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  StdItemSet set(static_cast<std::size_t>(state.range(0)));
  for (auto& item : data.items) set.insert(item.get());
  for (auto _ : state) {
    for (auto& probe : data.probes) benchmark::DoNotOptimize(set.find(probe.get()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdUnorderedSetFind)->Arg(kItems);

// Searches with the very pointers that were inserted, not with the probes, so every search has its
// item to find even when matching goes by address. The baseline is the pointer-keyed standard set
// below.
void BM_IdentitySetFind(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  ZtIdentitySet set(static_cast<unsigned>(state.range(0)));
  for (auto& item : data.items) set.insert(item.get());
  for (auto _ : state) {
    for (auto& item : data.items) benchmark::DoNotOptimize(set.find(item.get()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IdentitySetFind)->Arg(kItems);

void BM_StdUnorderedSetFindPointer(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  // With no hash or equality type given, the standard set works on the addresses alone and makes
  // no virtual call on the items.
  std::unordered_set<const ZtCollectable*> set(static_cast<std::size_t>(state.range(0)));
  for (auto& item : data.items) set.insert(item.get());
  for (auto _ : state) {
    for (auto& item : data.items) benchmark::DoNotOptimize(set.find(item.get()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdUnorderedSetFindPointer)->Arg(kItems);

// Filling, then removing every item through its equal probe.
void BM_SetInsertRemove(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  // One set serves all iterations. Each pass takes out everything it put in, so the next one
  // starts empty again without the set being rebuilt.
  ZtSet set(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    for (auto& item : data.items) set.insert(item.get());
    for (auto& probe : data.probes) set.remove(probe.get());
    benchmark::DoNotOptimize(set.entries());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetInsertRemove)->Arg(kItems);

void BM_StdUnorderedSetInsertErase(benchmark::State& state) {
  const Items data(static_cast<int>(state.range(0)));
  StdItemSet set(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (auto& item : data.items) set.insert(item.get());
    // The probe is used only to find the matching entry. Erasing drops the stored pointer and
    // leaves the item alive in data, ready for the next pass.
    for (auto& probe : data.probes) set.erase(probe.get());
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdUnorderedSetInsertErase)->Arg(kItems);

// Dictionary of string keys to int values: lookup by an equal key object.
struct Words {
  explicit Words(int n) {
    // The keys are distinct and differ in length: word-0, word-7919, word-15838 and so on. The
    // largest product, 9,999 * 7919 = 79,182,081, still fits in int.
    for (int i = 0; i < n; ++i) words.push_back("word-" + std::to_string(i * 7919));
  }
  std::vector<std::string> words;
};

void BM_HashDictionaryFindValue(benchmark::State& state) {
  const Words w(static_cast<int>(state.range(0)));
  ZtHashDictionary dict(static_cast<unsigned>(state.range(0)));
  std::vector<std::unique_ptr<ZtCollectableString>> probes;
  for (std::size_t i = 0; i < w.words.size(); ++i) {
    dict.insertKeyAndValue(new ZtCollectableString(w.words[i].c_str()),
                           new ZtCollectableInt(static_cast<int>(i)));
    probes.push_back(std::make_unique<ZtCollectableString>(w.words[i].c_str()));
  }
  for (auto _ : state) {
    for (auto& probe : probes) benchmark::DoNotOptimize(dict.findValue(probe.get()));
  }
  // The keys and values were made with new for the dictionary alone, so they are destroyed here,
  // after the timed loop. The probes were never inserted and are freed by their own vector.
  dict.clearAndDestroy();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashDictionaryFindValue)->Arg(kItems);

void BM_StdUnorderedMapFind(benchmark::State& state) {
  const Words w(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, int> map(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> probes;
  for (std::size_t i = 0; i < w.words.size(); ++i) {
    map.emplace(w.words[i], static_cast<int>(i));
    probes.push_back(w.words[i]);
  }
  for (auto _ : state) {
    for (auto& probe : probes) benchmark::DoNotOptimize(map.find(probe));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdUnorderedMapFind)->Arg(kItems);

}  // namespace
