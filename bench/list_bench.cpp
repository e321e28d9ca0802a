// Linked lists of collectables: appending, walking with an iterator, applying a function and
// searching for an equal item, next to std::list of the same pointers. Every append allocates
// one link, as std::list allocates one node.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <vector>

#include <zt/zt.h>

namespace {

// Item i holds the value i, so the last of n items holds n - 1, which the search benchmarks rely
// on for their probe. The returned vector owns the items and has to outlive any list holding their
// raw pointers.
std::vector<std::unique_ptr<ZtCollectableInt>> makeItems(int n) {
  std::vector<std::unique_ptr<ZtCollectableInt>> items;
  for (int i = 0; i < n; ++i) items.push_back(std::make_unique<ZtCollectableInt>(i));
  return items;
}

// Common body for both list classes. The list is made and destroyed inside the timed loop, so each
// iteration starts empty and releasing the links is part of the measured time.
template <class List>
void appendAll(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    List list;
    for (auto& item : items) list.append(item.get());
    benchmark::DoNotOptimize(list.first());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SlistAppend(benchmark::State& state) { appendAll<ZtSlistCollectables>(state); }
// Two sizes show how the cost scales: if an append does not depend on the length of the list, the
// items per second stay about the same at 1,000 and 10,000.
BENCHMARK(BM_SlistAppend)->Arg(1000)->Arg(10000);

void BM_DlistAppend(benchmark::State& state) { appendAll<ZtDlistCollectables>(state); }
BENCHMARK(BM_DlistAppend)->Arg(1000)->Arg(10000);

void BM_StdListPushBack(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::list<ZtCollectable*> list;
    for (auto& item : items) list.push_back(item.get());
    // front() requires a list that is not empty, which holds because the smallest argument is
    // 1,000.
    benchmark::DoNotOptimize(list.front());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdListPushBack)->Arg(1000)->Arg(10000);

// The list is filled once, before timing starts, so only the walk is measured. Iterator has to be
// a class that can be constructed from List.
template <class List, class Iterator>
void iterateAll(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  List list;
  for (auto& item : items) list.append(item.get());
  for (auto _ : state) {
    // Each pass needs a new iterator, because calling it moves it forward and a null answer marks
    // the end. A null pointer stored in the list would end the walk early; makeItems() produces
    // none.
    Iterator it(list);
    while (ZtCollectable* c = it()) benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SlistIterate(benchmark::State& state) {
  iterateAll<ZtSlistCollectables, ZtSlistCollectablesIterator>(state);
}
BENCHMARK(BM_SlistIterate)->Arg(10000);

void BM_DlistIterate(benchmark::State& state) {
  iterateAll<ZtDlistCollectables, ZtDlistCollectablesIterator>(state);
}
BENCHMARK(BM_DlistIterate)->Arg(10000);

void BM_StdListIterate(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  std::list<ZtCollectable*> list;
  for (auto& item : items) list.push_back(item.get());
  for (auto _ : state) {
    // This loop ends by comparing iterators, not by testing the item for null as the collectable
    // iterators do.
    for (ZtCollectable* c : list) benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdListIterate)->Arg(10000);

void BM_SlistApply(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  ZtSlistCollectables list;
  for (auto& item : items) list.append(item.get());
  for (auto _ : state) {
    // The lambda captures nothing, so it can serve as a plain function pointer. It ignores its
    // void* parameter, hence the nullptr.
    list.apply([](ZtCollectable* c, void*) { benchmark::DoNotOptimize(c); }, nullptr);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SlistApply)->Arg(10000);

// Searching for an equal item that is last in the list: one isEqual per item.
template <class List>
void findLast(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  List list;
  for (auto& item : items) list.append(item.get());
  // For 10,000 items the probe holds 9,999, which equals the last item only. It is a separate
  // object, so comparing addresses would not find it.
  const ZtCollectableInt probe(static_cast<int>(state.range(0)) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(list.find(&probe));
  // The count is of items passed over, not of searches: one search through 10,000 items adds
  // 10,000.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SlistFind(benchmark::State& state) { findLast<ZtSlistCollectables>(state); }
BENCHMARK(BM_SlistFind)->Arg(10000);

void BM_DlistFind(benchmark::State& state) { findLast<ZtDlistCollectables>(state); }
BENCHMARK(BM_DlistFind)->Arg(10000);

void BM_StdListFindIf(benchmark::State& state) {
  const auto items = makeItems(static_cast<int>(state.range(0)));
  std::list<ZtCollectable*> list;
  for (auto& item : items) list.push_back(item.get());
  const ZtCollectableInt probe(static_cast<int>(state.range(0)) - 1);
  for (auto _ : state) {
    // Stays null if nothing matches. Stopping at the first match and keeping the item's pointer
    // gives the loop the same kind of result as find().
    ZtCollectable* found = nullptr;
    for (ZtCollectable* c : list) {
      if (c->isEqual(&probe)) {
        found = c;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdListFindIf)->Arg(10000);

}  // namespace
