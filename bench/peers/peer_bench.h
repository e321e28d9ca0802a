// Shared pieces of the side-by-side benchmarks.
//
// Every benchmark is registered as "<workload>/<operation>/<implementation>" followed by its
// named arguments ("n:100000", "cache:1024", ...). An implementation whose name starts with
// "Zt" is libzt; any other is a peer. bench/run-peers pairs each libzt result with every peer
// result of the same workload and operation whose arguments all appear, with equal values,
// among the libzt result's arguments (a peer has no bucket count or cache size, so its row
// pairs with every libzt setting), and reports libzt time / peer time.
//
// Time per operation comes from the items-processed rate: a benchmark counts the operations
// it performs with ops(). Sizes in bytes (bytes written, bytes per key, bytes per string) go
// in the "bytes" counter and are paired the same way. Times are the process's processor time
// (user and system), which a busy shared machine disturbs least; the disk B-tree rows, which
// wait for the device when they sync, are timed on the wall clock.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ztbench {

using Body = std::function<void(benchmark::State&)>;

/// Registers one implementation of an operation; chain ->Args(...)/->ArgNames(...) on the
/// result. `argNames` names the arguments in order.
inline benchmark::internal::Benchmark* add(const std::string& workload, const std::string& operation,
                                           const std::string& implementation,
                                           const std::vector<std::string>& argNames, Body body) {
  if (operation.find('/') != std::string::npos || implementation.find('/') != std::string::npos) {
    std::fprintf(stderr, "benchmark names may not hold '/': %s, %s\n", operation.c_str(), implementation.c_str());
    std::abort();
  }
  auto* b = benchmark::RegisterBenchmark((workload + "/" + operation + "/" + implementation).c_str(),
                                         [body](benchmark::State& s) { body(s); });
  b->ArgNames(argNames)->Unit(benchmark::kNanosecond);
  if (workload == "disk_btree") b->UseRealTime();
  return b;
}

/// Counts `n` operations per iteration (time per operation = time per iteration / n).
inline void ops(benchmark::State& state, std::int64_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

/// A size in bytes reported beside the time (written bytes, bytes per key, ...).
inline void bytes(benchmark::State& state, double b) { state.counters["bytes"] = b; }

/// The powers of ten from 10^lo to 10^hi, for growth rows.
inline std::vector<std::int64_t> decades(int lo, int hi) {
  std::vector<std::int64_t> out;
  std::int64_t v = 1;
  for (int i = 0; i < lo; ++i) v *= 10;
  for (int i = lo; i <= hi; ++i, v *= 10) out.push_back(v);
  return out;
}

/// One fixed random sequence for every implementation of a row.
inline std::mt19937_64& rng(std::uint64_t seed = 20270103) {
  static std::mt19937_64 g(seed);
  return g;
}

/// A random permutation of 0..n-1, the same for a given n and seed.
inline std::vector<std::uint32_t> permutation(std::size_t n, std::uint64_t seed = 7) {
  std::vector<std::uint32_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint32_t>(i);
  std::mt19937_64 g(seed);
  std::shuffle(p.begin(), p.end(), g);
  return p;
}

/// Keeps the most recent value built for a key, so that the trial runs Google Benchmark
/// makes of one benchmark build it only once. make() answers a std::unique_ptr<Value>.
template <class Key, class Value>
class LastBuilt {
 public:
  template <class Make>
  Value& get(const Key& key, Make make) {
    if (!value_ || !(key_ == key)) {
      value_.reset();
      value_ = make();
      key_ = key;
    }
    return *value_;
  }
  void drop() { value_.reset(); }

 private:
  Key key_{};
  std::unique_ptr<Value> value_;
};

/// Keeps every value built, for data sets that all implementations of a workload share.
template <class Key, class Value>
class AllBuilt {
 public:
  template <class Make>
  Value& get(const Key& key, Make make) {
    auto it = values_.find(key);
    if (it == values_.end()) it = values_.emplace(key, make()).first;
    return *it->second;
  }

 private:
  std::map<Key, std::unique_ptr<Value>> values_;
};

/// A wall-clock budget for rows whose cost may grow faster than their input: check() is
/// false once `seconds` have passed.
class Budget {
 public:
  explicit Budget(double seconds)
      : end_(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))) {}
  bool check() const { return std::chrono::steady_clock::now() < end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

/// A scratch path of this process under the temporary directory, removed (with the
/// companions a store keeps beside it) when it goes.
class ScratchPath {
 public:
  explicit ScratchPath(const std::string& stem) {
    const char* dir = std::getenv("TMPDIR");
    static int serial = 0;
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zt-peers-" + stem + "-" +
            std::to_string(::getpid()) + "-" + std::to_string(++serial);
    removeAll();
  }
  ~ScratchPath() { removeAll(); }
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  void removeAll() const {
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock"}) std::remove((path_ + suffix).c_str());
  }
  std::string path_;
};

}  // namespace ztbench
