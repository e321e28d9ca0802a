// Saving and restoring whole graphs: a dictionary of 10,000 string keys to int values and an
// ordered vector of 10,000 ints, on each medium (binary stream, portable text stream, file).
// Every object goes through the numbering table of the save or restore, so the cost per
// object includes one identity lookup (save) or one append (restore), the class identifier
// and the factory lookup that recreates it.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include <unistd.h>

#include <zt/zt.h>

namespace {

constexpr int kEntries = 10000;

ZtHashDictionary* makeDictionary() {
  auto* d = new ZtHashDictionary(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "key-" + std::to_string(i);
    d->insertKeyAndValue(new ZtCollectableString(key.c_str()), new ZtCollectableInt(i));
  }
  return d;
}

ZtOrdered* makeOrdered() {
  auto* v = new ZtOrdered(kEntries);
  for (int i = 0; i < kEntries; ++i) v->insert(new ZtCollectableInt(i));
  return v;
}

// One graph for the whole program: building it is not what is measured.
struct Graphs {
  Graphs() : dictionary(makeDictionary()), ordered(makeOrdered()) {}
  ~Graphs() {
    ztDestroyGraph(dictionary);
    ztDestroyGraph(ordered);
  }
  ZtCollectable* dictionary;
  ZtCollectable* ordered;
};

Graphs& graphs() {
  static Graphs g;
  return g;
}

ZtCollectable* graph(const benchmark::State& state) {
  return state.range(0) == 0 ? graphs().dictionary : graphs().ordered;
}

const char* label(const benchmark::State& state) { return state.range(0) == 0 ? "dictionary" : "ordered"; }

// A scratch file of this process, removed when the benchmark ends.
struct ScratchFile {
  ScratchFile() : name("/tmp/zt-persist-bench-" + std::to_string(::getpid()) + ".bin") {}
  ~ScratchFile() { ::unlink(name.c_str()); }
  std::string name;
};

template <class Out>
void saveOnStream(benchmark::State& state) {
  ZtCollectable* g = graph(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream text;
    Out out(text);
    g->recursiveSaveOn(out);
    bytes = text.str().size();
  }
  state.SetLabel(label(state));
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}

template <class Out, class In>
void restoreFromStream(benchmark::State& state) {
  std::ostringstream text;
  {
    Out out(text);
    graph(state)->recursiveSaveOn(out);
  }
  const std::string saved = text.str();
  for (auto _ : state) {
    std::istringstream source(saved);
    In in(source);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(in);
    benchmark::DoNotOptimize(back);
    state.PauseTiming();
    ztDestroyGraph(back);
    state.ResumeTiming();
  }
  state.SetLabel(label(state));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}

void BM_SaveBinaryStream(benchmark::State& state) { saveOnStream<Ztbostream>(state); }
BENCHMARK(BM_SaveBinaryStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RestoreBinaryStream(benchmark::State& state) { restoreFromStream<Ztbostream, Ztbistream>(state); }
BENCHMARK(BM_RestoreBinaryStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SavePortableStream(benchmark::State& state) { saveOnStream<Ztpostream>(state); }
BENCHMARK(BM_SavePortableStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RestorePortableStream(benchmark::State& state) { restoreFromStream<Ztpostream, Ztpistream>(state); }
BENCHMARK(BM_RestorePortableStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state) {
  const ScratchFile scratch;
  ZtFile f(scratch.name.c_str());
  ZtCollectable* g = graph(state);
  for (auto _ : state) {
    f.SeekTo(0);
    g->recursiveSaveOn(f);
    f.Flush();
  }
  state.SetLabel(label(state));
  state.counters["bytes"] = static_cast<double>(f.CurOffset());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_SaveFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RestoreFile(benchmark::State& state) {
  const ScratchFile scratch;
  ZtFile f(scratch.name.c_str());
  graph(state)->recursiveSaveOn(f);
  f.Flush();
  for (auto _ : state) {
    f.SeekTo(0);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(f);
    benchmark::DoNotOptimize(back);
    state.PauseTiming();
    ztDestroyGraph(back);
    state.ResumeTiming();
  }
  state.SetLabel(label(state));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_RestoreFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RecursiveStoreSize(benchmark::State& state) {
  ZtCollectable* g = graph(state);
  for (auto _ : state) benchmark::DoNotOptimize(g->recursiveStoreSize());
  state.SetLabel(label(state));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_RecursiveStoreSize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
