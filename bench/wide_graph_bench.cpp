// Saving and restoring one graph of 1,000,000 objects with shared references in one call, in
// the wide form (ztSetWideGraphs(1)): a vector of 1,000 vectors that together hold 1,000,000
// ints, each group also referring back to 250 ints of earlier groups. The save includes the
// sizing walk that chooses the form.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <zt/zt.h>

namespace {

constexpr int kGroups = 1000;
constexpr int kNewPerGroup = 1000;
// This only adds to the size passed to each group; the number of shared references really comes
// from the i % 4 test in makeGraph, 1000 / 4 = 250, so change both together.
constexpr int kSharedPerGroup = 250;

ZtOrdered* makeGraph() {
  // The fixed seed gives the same graph on every run, which keeps timings and byte counts
  // comparable.
  std::mt19937 rng(1);
  auto* root = new ZtOrdered(kGroups);
  std::vector<ZtCollectable*> ints;
  ints.reserve(static_cast<std::size_t>(kGroups) * kNewPerGroup);
  for (int g = 0; g < kGroups; ++g) {
    auto* group = new ZtOrdered(kNewPerGroup + kSharedPerGroup);
    for (int i = 0; i < kNewPerGroup; ++i) {
      auto* x = new ZtCollectableInt(static_cast<int>(rng() % 30000));
      ints.push_back(x);
      group->insert(x);
      // The int just pushed makes ints.size() equal g * 1000 + i + 1, so the modulus is g * 1000
      // and the pick always falls in an earlier group. With g = 2 and i = 8 it is 2009 - 8 - 1 =
      // 2000. Group 0 has no earlier ints and would give a modulus of zero.
      if (g > 0 && i % 4 == 0) group->insert(ints[rng() % (ints.size() - static_cast<std::size_t>(i) - 1)]);
    }
    root->insert(group);
  }
  return root;
}

struct Graph {
  Graph() : root(makeGraph()) {}
  // An int can sit in several groups, so the graph is freed as a whole, not group by group.
  ~Graph() { ztDestroyGraph(root); }
  ZtCollectable* root;
};

ZtCollectable* graph() {
  // Built on the first call and shared by the benchmarks, which call this before their timed
  // loops.
  static Graph g;
  return g.root;
}

struct Wide {
  Wide() : old(ztSetWideGraphs(1)) {}
  ~Wide() { ztSetWideGraphs(old); }
  int old;
};

// The root, the groups and the distinct ints: 1 + 1,000 + 1,000,000 = 1,001,001. Repeated
// references are not counted.
constexpr std::int64_t kObjects = 1 + kGroups + static_cast<std::int64_t>(kGroups) * kNewPerGroup;

void BM_WideSaveBinaryStream(benchmark::State& state) {
  const Wide wide;
  ZtCollectable* g = graph();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh stream per iteration keeps bytes at the size of one save.
    std::ostringstream out;
    Ztbostream s(out);
    g->recursiveSaveOn(s);
    bytes = out.str().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WideSaveBinaryStream)->Unit(benchmark::kMillisecond);

void BM_WideRestoreBinaryStream(benchmark::State& state) {
  const Wide wide;
  std::ostringstream out;
  {
    Ztbostream s(out);
    graph()->recursiveSaveOn(s);
  }
  const std::string saved = out.str();
  for (auto _ : state) {
    std::istringstream in(saved);
    Ztbistream s(in);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(s);
    benchmark::DoNotOptimize(back);
    // Freeing the restored graph is left out of the timing, yet done each iteration so that graphs
    // do not pile up.
    state.PauseTiming();
    ztDestroyGraph(back);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WideRestoreBinaryStream)->Unit(benchmark::kMillisecond);

struct ScratchFile {
  ScratchFile() : name("/tmp/zt-wide-bench-" + std::to_string(::getpid()) + ".bin") {}
  ~ScratchFile() { ::unlink(name.c_str()); }
  std::string name;
};

void BM_WideSaveFile(benchmark::State& state) {
  const Wide wide;
  // Declared before the ZtFile, so the file object is destroyed before the name is unlinked.
  const ScratchFile scratch;
  ZtFile f(scratch.name.c_str());
  ZtCollectable* g = graph();
  for (auto _ : state) {
    // Each save overwrites the last from the start, so the offset after the loop is the size of
    // one save.
    f.SeekTo(0);
    g->recursiveSaveOn(f);
    f.Flush();
  }
  state.counters["bytes"] = static_cast<double>(f.CurOffset());
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WideSaveFile)->Unit(benchmark::kMillisecond);

void BM_WideRestoreFile(benchmark::State& state) {
  const Wide wide;
  const ScratchFile scratch;
  ZtFile f(scratch.name.c_str());
  graph()->recursiveSaveOn(f);
  f.Flush();
  for (auto _ : state) {
    f.SeekTo(0);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(f);
    benchmark::DoNotOptimize(back);
    state.PauseTiming();
    ztDestroyGraph(back);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WideRestoreFile)->Unit(benchmark::kMillisecond);

}  // namespace
