// Per-client state: once the calling thread's instances exist, finding them again is a read
// of the thread's own cache. These run after the first access has made them, so they measure
// the steady state every string operation and every nested save or restore pays; the plain
// thread-local read is the floor.
#include <benchmark/benchmark.h>

#include <zt/zt.h>

namespace {

thread_local int plainThreadLocal = 1;

void BM_PlainThreadLocalRead(benchmark::State& state) {
  for (auto _ : state) {
    int* p = &plainThreadLocal;
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(*p);
  }
}
BENCHMARK(BM_PlainThreadLocalRead)->ThreadRange(1, 4);

void BM_ClientSettingsCurrent(benchmark::State& state) {
  benchmark::DoNotOptimize(&ZtClientSettings::current());
  for (auto _ : state) benchmark::DoNotOptimize(&ZtClientSettings::current());
}
BENCHMARK(BM_ClientSettingsCurrent)->ThreadRange(1, 4);

void BM_GetZtFactory(benchmark::State& state) {
  benchmark::DoNotOptimize(getZtFactory());
  for (auto _ : state) benchmark::DoNotOptimize(getZtFactory());
}
BENCHMARK(BM_GetZtFactory)->ThreadRange(1, 4);

void BM_GetCaseSensitiveFlag(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZtCString::getCaseSensitiveFlag());
}
BENCHMARK(BM_GetCaseSensitiveFlag)->ThreadRange(1, 4);

void BM_GetInitialCapacity(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZtCString::getInitialCapacity());
}
BENCHMARK(BM_GetInitialCapacity);

}  // namespace
