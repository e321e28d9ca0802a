// ZtFile's value-by-value reads and writes against the C library's stream doing the same (one
// fwrite or fread per value, as the file did before it kept its own buffer), and a journaled
// change against the same writes without a journal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <zt/stream/disk_btree.h>
#include <zt/stream/file.h>
#include <zt/stream/file_manager.h>

namespace {

// The process id in the name keeps two runs at the same time from sharing a file, and the suffix
// keeps the benchmarks of one run apart. Each benchmark removes its own file at the end.
std::string benchPath(const char* name) { return "/tmp/zt-file-bench-" + std::to_string(::getpid()) + "-" + name; }

constexpr int kValues = 1000000;

void ZtFileWriteInts(benchmark::State& state) {
  const std::string path = benchPath("zt-write");
  for (auto _ : state) {
    ZtFile f(path.c_str(), zt::FileStart::empty);
    // The mask keeps the value in 0..32767, so it fits a 16-bit field: 40000 is written as 7232.
    for (int i = 0; i < kValues; ++i) f.Write(static_cast<int>(i & 0x7FFF));
    // Flushing inside the loop charges the buffered tail to the measurement, as fflush does in the
    // stdio version.
    f.Flush();
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kValues);
}

void StdioWriteInts(benchmark::State& state) {
  const std::string path = benchPath("stdio-write");
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    for (int i = 0; i < kValues; ++i) {
      // Low byte first, with the top bit masked off, gives the same values as i & 0x7FFF: 40000 is
      // 0x9C40, so the bytes are 0x40 and 0x1C, which is 7232.
      const unsigned char b[2] = {static_cast<unsigned char>(i), static_cast<unsigned char>((i >> 8) & 0x7F)};
      std::fwrite(b, 2, 1, f);
    }
    std::fflush(f);
    std::fclose(f);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kValues);
}

void ZtFileReadInts(benchmark::State& state) {
  const std::string path = benchPath("zt-read");
  {
    // The inner block destroys the writer before the timed loop opens the same path for reading.
    ZtFile f(path.c_str(), zt::FileStart::empty);
    for (int i = 0; i < kValues; ++i) f.Write(static_cast<int>(i & 0x7FFF));
  }
  for (auto _ : state) {
    ZtFile f(path.c_str());
    int v = 0;
    long sum = 0;
    for (int i = 0; i < kValues; ++i) {
      f.Read(v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kValues);
}

void StdioReadInts(benchmark::State& state) {
  const std::string path = benchPath("stdio-read");
  {
    // ZtFile writes this input too, so both read benchmarks decode the same bytes.
    ZtFile f(path.c_str(), zt::FileStart::empty);
    for (int i = 0; i < kValues; ++i) f.Write(static_cast<int>(i & 0x7FFF));
  }
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    long sum = 0;
    for (int i = 0; i < kValues; ++i) {
      unsigned char b[2];
      // Puts the low byte first again: 0x40 and 0x1C give 7232. A failed read adds nothing, since
      // b would be unset.
      if (std::fread(b, 2, 1, f) == 1) sum += b[0] | b[1] << 8;
    }
    benchmark::DoNotOptimize(sum);
    std::fclose(f);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Rewrites every 4-byte field of an existing 4 MB file in one change: the journal saves each
// region once.
void RewriteInOneChange(benchmark::State& state) {
  // The argument is a Durability enumerator passed as an integer, as the registration below casts
  // it.
  const auto durability = static_cast<zt::Durability>(state.range(0));
  const std::string path = benchPath("change");
  constexpr int kFields = 1000000;
  {
    ZtFile f(path.c_str(), zt::FileStart::empty);
    for (int i = 0; i < kFields; ++i) f.Write(static_cast<long>(i));
  }
  for (auto _ : state) {
    // Opened without FileStart::empty, so the fields written during setup are still there to be
    // overwritten.
    ZtFile f(path.c_str());
    f.setDurability(durability);
    f.begin();
    // Runs from 1000000 down to 1, so the first iteration changes each field except number 500000;
    // later iterations write the same values again.
    for (int i = 0; i < kFields; ++i) f.Write(static_cast<long>(kFields - i));
    if (f.commit() != 1) state.SkipWithError("commit failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kFields);
}

// 15-character keys in a pseudo-random order, inserted into a disk B-tree (1,024 cached nodes)
// as one group or each as its own change, with each durability setting.
void keyOf(unsigned i, char* out) {
  // Unsigned arithmetic wraps modulo 2^32, so x has at most 10 digits and the 11-digit field fits:
  // i = 1 gives "key-02654435761". With the terminator that fills the 16 bytes out must have.
  const unsigned x = (i * 2654435761u) ^ (i >> 7);
  std::snprintf(out, 16, "key-%011u", x);
}

void DiskTreeInsert(benchmark::State& state) {
  const auto durability = static_cast<zt::Durability>(state.range(0));
  const auto n = static_cast<unsigned>(state.range(1));
  const bool grouped = state.range(2) != 0;
  const std::string path = benchPath("tree");
  for (auto _ : state) {
    // Removing the old file makes each iteration build its tree from nothing.
    std::remove(path.c_str());
    ZtFileManager file(path.c_str());
    file.setDurability(durability);
    // Declared after file, so the tree is destroyed before the file manager it refers to.
    ZtBTreeOnDisk tree(file, 1024);
    if (grouped) tree.begin();
    char key[16];
    for (unsigned i = 0; i < n; ++i) {
      keyOf(i, key);
      tree.insertKeyAndValue(key, static_cast<long>(i));
    }
    // The short circuit calls commit only when begin was called above.
    if (grouped && tree.commit() != 1) state.SkipWithError("commit failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// The rate is per inserted key, so rows with different n can still be compared.
BENCHMARK(DiskTreeInsert)
    ->ArgNames({"durability", "n", "grouped"})
    ->Args({0, 1000000, 1})
    ->Args({1, 1000000, 1})
    ->Args({2, 1000000, 1})
    ->Args({0, 10000, 0})
    ->Args({1, 10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ZtFileWriteInts)->Unit(benchmark::kMillisecond);
BENCHMARK(StdioWriteInts)->Unit(benchmark::kMillisecond);
BENCHMARK(ZtFileReadInts)->Unit(benchmark::kMillisecond);
BENCHMARK(StdioReadInts)->Unit(benchmark::kMillisecond);
BENCHMARK(RewriteInOneChange)
    ->Arg(static_cast<int>(zt::Durability::none))
    ->Arg(static_cast<int>(zt::Durability::journal))
    ->Arg(static_cast<int>(zt::Durability::journalAndSync))
    ->Unit(benchmark::kMillisecond);
