// Appending to an ordered vector: the capacity grows by a fixed step of 64, so what keeps a
// long run of appends from turning quadratic is the array being extended in place rather than
// copied at each step. The vector of pointers is the baseline.
#include <benchmark/benchmark.h>

#include <vector>

#include <zt/zt.h>

namespace {

void BM_OrderedAppend(benchmark::State& state) {
  ZtCollectable item;
  const auto n = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    ZtOrdered v;
    for (unsigned i = 0; i < n; ++i) v.insert(&item);
    benchmark::DoNotOptimize(v.entries());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OrderedAppend)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();

void BM_PointerVectorPushBack(benchmark::State& state) {
  ZtCollectable item;
  const auto n = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    std::vector<ZtCollectable*> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(&item);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PointerVectorPushBack)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();

}  // namespace
