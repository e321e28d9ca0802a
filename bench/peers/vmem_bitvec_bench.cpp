// Virtual arrays next to std::vector, and bit vectors next to std::vector<bool>, std::bitset
// and boost::dynamic_bitset. The virtual arrays hold ints on 4 KiB pages (1,024 ints a
// page) of an in-memory buffered heap or a disk heap with 8 or 1,024 buffers; at 1,024
// buffers every page of a 10^6-element array is resident.
#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

#if ZT_PEER_BOOST_DYNAMIC_BITSET
#include <boost/dynamic_bitset.hpp>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

// Registers benchmarks that time paged int arrays against std::vector, and bit vectors against
// their standard and Boost peers. Registration happens in the initializer of the constant at the
// end, while test data is built later, when a run first asks for it. Array runs fetch their data
// from arrays() or the two vector caches and mostly let chunks() drive the timed loop; bit runs
// share one Bits object per size, which the writing operations change in place. Fixed random seeds
// give the competing types the same contents and the same access positions.
constexpr unsigned kPageSize = 4096;
// Also the stride through the tables of 65,536 random positions, which it divides evenly: 64
// iterations use each position once before the sequence repeats.
constexpr std::int64_t kChunk = 1024;  // elements touched per iteration

// A buffered heap whose backing store is memory: the cost measured is the heap's own. It keeps
// the buffered heap's lock(), unlock() and dirty(), so it declares direct access, as a user's
// heap of this kind would, and arrays reach its resident pages without a virtual call.
class MemoryHeap final : public ZtBufferedPageHeap {
 public:
  MemoryHeap(unsigned pageSize, unsigned buffers) : ZtBufferedPageHeap(pageSize, buffers) {
    // Direct access goes past the virtual functions, so an override of lock(), unlock() or dirty()
    // added to this class would not be seen by arrays reading resident pages.
    setDirectAccess(true);
  }
  // The handle is the page count after the append, so handles start at 1 and 0 is never handed
  // out. The new page holds no bytes until its first swapOut().
  unsigned allocate() override {
    pages_.emplace_back();
    return static_cast<unsigned>(pages_.size());
  }
  // Empties the slot instead of erasing it, because erasing would shift the index of every later
  // handle. Slots are not reused: allocate() only appends. The range check keeps handle 0 and
  // unknown handles away from pages_.
  void deallocate(unsigned h) override {
    ZtBufferedPageHeap::deallocate(h);
    if (h >= 1 && h <= pages_.size()) pages_[h - 1].clear();
  }
  // Fills the whole buffer in either case. A page without stored bytes reads as zeros, which must
  // be written out because the buffer may still hold another page. The handle is not checked here,
  // so it must be one that allocate() returned.
  bool swapIn(unsigned h, void* buf) override {
    auto& page = pages_[h - 1];
    if (page.empty())
      std::memset(buf, 0, pageSize);
    else
      std::memcpy(buf, page.data(), pageSize);
    return true;
  }
  bool swapOut(unsigned h, void* buf) override {
    auto& page = pages_[h - 1];
    // The first write allocates the page's bytes; later ones have the same size and reuse that
    // storage, so repeated swapping costs a copy and no allocation.
    page.assign(static_cast<char*>(buf), static_cast<char*>(buf) + pageSize);
    return true;
  }

 private:
  // Indexed by handle minus one. An empty inner vector stands for a page of zeros, either never
  // swapped out or already deallocated.
  std::vector<std::vector<char>> pages_;
};

// Unscoped, so that a kind converts by itself to the int that leads the cache key in arrays().
enum HeapKind { Memory = 0, Disk = 1 };

// An array of n ints i over a heap of its own, and the same ints in a vector.
struct Arrays {
  // Needs n of at least 1, since the random indices are taken modulo n. The array gets a bare
  // pointer to the heap, so the heap has to be built first.
  Arrays(HeapKind kind, std::int64_t n, unsigned buffers) {
    if (kind == Memory)
      heap = std::make_unique<MemoryHeap>(kPageSize, buffers);
    else
      heap = std::make_unique<ZtDiskPageHeap>(nullptr, buffers, kPageSize);
    zt = std::make_unique<ZtVirtualArray<int>>(n, heap.get());
    vec.resize(static_cast<std::size_t>(n));
    // Filling before any timing means each page has been written once. For n = 1,000,000 that is
    // 977 pages, of which a heap with 8 buffers can keep only 8 resident; n = 1,000 fits on a
    // single page.
    for (std::int64_t i = 0; i < n; ++i) {
      zt->set(i, static_cast<int>(i));
      vec[static_cast<std::size_t>(i)] = static_cast<int>(i);
    }
    // The seed, the count and the modulus match randomOf below, so for equal n the virtual array
    // and the vector are visited at the same indices in the same order.
    std::mt19937_64 g(99);
    for (int i = 0; i < 1 << 16; ++i) randomIndex.push_back(static_cast<long>(g() % static_cast<std::uint64_t>(n)));
  }
  // The array works on the heap's pages through that bare pointer, so it must be gone before the
  // heap is.
  ~Arrays() {
    zt.reset();
    heap.reset();
  }
  std::unique_ptr<ZtVirtualPageHeap> heap;
  std::unique_ptr<ZtVirtualArray<int>> zt;
  std::vector<int> vec;
  std::vector<long> randomIndex;
};

// The key holds everything the build depends on: kind, element count and buffer count. The factory
// captures by reference, so it may only run inside the call to get().
Arrays& arrays(HeapKind kind, const benchmark::State& s) {
  static ztbench::LastBuilt<std::tuple<int, std::int64_t, std::int64_t>, Arrays> cache;
  const std::int64_t buffers = s.range(1);
  return cache.get({kind, s.range(0), buffers},
                   [&] { return std::make_unique<Arrays>(kind, s.range(0), static_cast<unsigned>(buffers)); });
}

// Calls the body with a start and a count, and moves the start on by one chunk per iteration. With
// n = 10,000 the starts are 0, 1,024 and so on up to 8,192; the next would be 9,216, whose chunk
// ends at 10,240, so it goes back to 0. A body is therefore never given a range that passes n.
// Random-access bodies use the start as an offset into their index table instead.
template <class Body>
void chunks(benchmark::State& state, Body body) {
  const long n = static_cast<long>(state.range(0));
  // For n = 1,000 the chunk shrinks to 1,000 elements and each iteration covers the whole array.
  // The count passed to ops() below shrinks with it.
  const long chunk = std::min<long>(kChunk, n);
  long at = 0;
  for (auto _ : state) {
    body(at, chunk);
    at += chunk;
    if (at + chunk > n) at = 0;
  }
  ops(state, chunk);
}

void registerArrays() {
  const std::vector<std::string> names{"n", "buffers"};
  // The order of the arguments is fixed by the readers: range(0) is the element count and range(1)
  // the buffer count, as arrays() expects.
  auto sizes = [](benchmark::internal::Benchmark* b) {
    for (std::int64_t n : ztbench::decades(3, 6))
      for (std::int64_t buffers : {8, 1024}) b->Args({n, buffers});
  };
  // A vector has no buffers, so its runs take the element count alone and must not read range(1).
  auto peerSizes = [](benchmark::internal::Benchmark* b) {
    for (std::int64_t n : ztbench::decades(3, 6)) b->Args({n});
  };
  for (const auto& [kind, name] : {std::pair{Memory, std::string("ZtVirtualArray (memory heap)")},
                                   std::pair{Disk, std::string("ZtVirtualArray (disk heap)")}}) {
    // The lambdas run long after this loop has ended, so each takes the kind by value. The plain
    // copy is needed because a structured binding cannot be captured before C++20.
    const HeapKind k = kind;
    sizes(add("vmem_bitvec", "array sequential read", name, names, [k](benchmark::State& s) {
      Arrays& a = arrays(k, s);
      chunks(s, [&](long at, long count) {
        long sum = 0;
        for (long i = at; i < at + count; ++i) sum += a.zt->val(i);
        // Without a use of the sum the compiler could drop the loop that produces it.
        benchmark::DoNotOptimize(sum);
      });
    }));
    // The same elements copied out a range at a time (each page locked once), then summed.
    sizes(add("vmem_bitvec", "array range read", name, names, [k](benchmark::State& s) {
      Arrays& a = arrays(k, s);
      // Allocated once per run, outside the timed loop. chunks() never asks for more than kChunk
      // elements, so the buffer is large enough for every call.
      std::vector<int> out(static_cast<std::size_t>(kChunk));
      chunks(s, [&](long at, long count) {
        a.zt->read(at, count, out.data());
        long sum = 0;
        for (long i = 0; i < count; ++i) sum += out[static_cast<std::size_t>(i)];
        benchmark::DoNotOptimize(sum);
      });
    }));
    sizes(add("vmem_bitvec", "array random read", name, names, [k](benchmark::State& s) {
      Arrays& a = arrays(k, s);
      chunks(s, [&](long at, long count) {
        long sum = 0;
        // The mask wraps the offset inside the 65,536 entries: 65,535 is the last one, and 65,536
        // comes back to 0. It works only while the table length is that power of two.
        for (long i = 0; i < count; ++i) sum += a.zt->val(a.randomIndex[static_cast<std::size_t>((at + i) & 0xFFFF)]);
        benchmark::DoNotOptimize(sum);
      });
    }));
    // Overwrites elements of the cached Arrays with values from 0 to 1,023. Later runs may receive
    // the same object, so no benchmark here may count on element i still holding i.
    sizes(add("vmem_bitvec", "array random write", name, names, [k](benchmark::State& s) {
      Arrays& a = arrays(k, s);
      chunks(s, [&](long at, long count) {
        for (long i = 0; i < count; ++i) a.zt->set(a.randomIndex[static_cast<std::size_t>((at + i) & 0xFFFF)], static_cast<int>(i));
      });
    }));
  }
  const std::string vec = "std::vector<int>";
  // The static cache belongs to the lambda's body, so the copies captured by the benchmarks below
  // share one cache. The contents match what Arrays puts in its virtual array.
  auto vectorOf = [](const benchmark::State& s) -> std::vector<int>& {
    static ztbench::LastBuilt<std::int64_t, std::vector<int>> cache;
    return cache.get(s.range(0), [&] {
      auto v = std::make_unique<std::vector<int>>(static_cast<std::size_t>(s.range(0)));
      std::iota(v->begin(), v->end(), 0);
      return v;
    });
  };
  // Kept in a cache apart from the vector's, so runs that need no random order do not build it.
  auto randomOf = [](const benchmark::State& s) -> const std::vector<long>& {
    static ztbench::LastBuilt<std::int64_t, std::vector<long>> cache;
    return cache.get(s.range(0), [&] {
      auto r = std::make_unique<std::vector<long>>();
      std::mt19937_64 g(99);
      for (int i = 0; i < 1 << 16; ++i) r->push_back(static_cast<long>(g() % static_cast<std::uint64_t>(s.range(0))));
      return r;
    });
  };
  peerSizes(add("vmem_bitvec", "array sequential read", vec, {"n"}, [vectorOf](benchmark::State& s) {
    auto& v = vectorOf(s);
    chunks(s, [&](long at, long count) {
      long sum = 0;
      for (long i = at; i < at + count; ++i) sum += v[static_cast<std::size_t>(i)];
      benchmark::DoNotOptimize(sum);
    });
  }));
  peerSizes(add("vmem_bitvec", "array range read", vec, {"n"}, [vectorOf](benchmark::State& s) {
    auto& v = vectorOf(s);
    std::vector<int> out(static_cast<std::size_t>(kChunk));
    chunks(s, [&](long at, long count) {
      // The copy is not needed to get the sum; it is there to mirror read() into a caller's buffer
      // in the virtual array's version.
      std::copy(v.begin() + at, v.begin() + at + count, out.begin());
      long sum = 0;
      for (long i = 0; i < count; ++i) sum += out[static_cast<std::size_t>(i)];
      benchmark::DoNotOptimize(sum);
    });
  }));
  peerSizes(add("vmem_bitvec", "array random read", vec, {"n"}, [vectorOf, randomOf](benchmark::State& s) {
    auto& v = vectorOf(s);
    const auto& r = randomOf(s);
    chunks(s, [&](long at, long count) {
      long sum = 0;
      for (long i = 0; i < count; ++i) sum += v[static_cast<std::size_t>(r[static_cast<std::size_t>((at + i) & 0xFFFF)])];
      benchmark::DoNotOptimize(sum);
    });
  }));
  peerSizes(add("vmem_bitvec", "array random write", vec, {"n"}, [vectorOf, randomOf](benchmark::State& s) {
    auto& v = vectorOf(s);
    const auto& r = randomOf(s);
    chunks(s, [&](long at, long count) {
      for (long i = 0; i < count; ++i) v[static_cast<std::size_t>(r[static_cast<std::size_t>((at + i) & 0xFFFF)])] = static_cast<int>(i);
      // Makes the compiler treat the stores as seen from outside, so it cannot discard them or
      // merge them across iterations.
      benchmark::ClobberMemory();
    });
  }));
  // One element in and out again in the middle of 10^4: everything after it moves twice.
  add("vmem_bitvec", "array insert and remove in the middle", "ZtVirtualArray (memory heap)", names,
      [](benchmark::State& s) {
        Arrays& a = arrays(Memory, s);
        const long mid = static_cast<long>(s.range(0) / 2);
        for (auto _ : s) {
          // With n = 10,000 the middle is 5,000, and the ints span 10 pages: more than 8 buffers
          // can hold, but well within 1,024. The second slide starts one past the new element and
          // takes back the shift of the first, so iterations do not add up to a growing array.
          a.zt->slide(mid, 1);
          a.zt->set(mid, 7);
          a.zt->slide(mid + 1, -1);
        }
        ops(s, 1);
      })
      ->Args({10000, 8})
      ->Args({10000, 1024});
  add("vmem_bitvec", "array insert and remove in the middle", vec, {"n"}, [vectorOf](benchmark::State& s) {
    auto& v = vectorOf(s);
    const auto mid = static_cast<std::ptrdiff_t>(s.range(0) / 2);
    for (auto _ : s) {
      // The iterator is taken afresh each time because an insert may reallocate. Only the first
      // insert can need to: erase keeps the capacity, so later rounds just shift elements. The
      // pair leaves the cached vector as it was for other runs.
      v.insert(v.begin() + mid, 7);
      v.erase(v.begin() + mid);
      benchmark::ClobberMemory();
    }
    ops(s, 1);
  })->Args({10000});
}

// ---- bit vectors ----

// Two vectors of n bits with random contents (one bit in four set), and the last bit alone
// for the searches.
template <std::size_t N>
struct Bits {
  // Both draws are made for every bit, whether or not Boost is present, so the contents are the
  // same in each build. Only set bits are written, which relies on all the vectors starting out
  // clear.
  Bits() {
    std::mt19937_64 g(5);
    for (std::size_t i = 0; i < N; ++i) {
      const bool x = g() % 4 == 0, y = g() % 4 == 0;
      if (x) zt.setBit(static_cast<int>(i)), vb[i] = true, bs.set(i);
      if (y) zt2.setBit(static_cast<int>(i)), vb2[i] = true, bs2.set(i);
#if ZT_PEER_BOOST_DYNAMIC_BITSET
      if (x) db.set(i);
      if (y) db2.set(i);
#endif
    }
    // A search for the first set bit has to pass N - 1 clear ones, the longest successful search
    // for this size.
    ztLast.setBit(static_cast<int>(N - 1));
    vbLast[N - 1] = true;
    bsLast.set(N - 1);
#if ZT_PEER_BOOST_DYNAMIC_BITSET
    dbLast.set(N - 1);
#endif
    // Drawn modulo N, so each position is a valid bit index. The count has to stay 65,536 to agree
    // with the 0xFFFF masks in the single-bit loops.
    for (int i = 0; i < 1 << 16; ++i) positions.push_back(static_cast<int>(g() % N));
  }
  ZtBitVec zt{static_cast<unsigned>(N)}, zt2{static_cast<unsigned>(N)}, ztLast{static_cast<unsigned>(N)};
  std::vector<bool> vb = std::vector<bool>(N), vb2 = std::vector<bool>(N), vbLast = std::vector<bool>(N);
  // A bitset keeps its bits inside the object. For N = 1,000,000 these three take about 375,000
  // bytes, so a Bits object of that size does not belong on the stack.
  std::bitset<N> bs, bs2, bsLast;
#if ZT_PEER_BOOST_DYNAMIC_BITSET
  boost::dynamic_bitset<> db = boost::dynamic_bitset<>(N), db2 = boost::dynamic_bitset<>(N),
                          dbLast = boost::dynamic_bitset<>(N);
#endif
  std::vector<int> positions;
};

// One object per size, built by the first benchmark that runs and shared by all the others of that
// size.
template <std::size_t N>
Bits<N>& bits() {
  static auto* b = new Bits<N>();  // kept to the end of the program
  return *b;
}

// The size is a template parameter because std::bitset needs it at compile time. The benchmark
// argument only reports the size; no body reads it.
template <std::size_t N>
void registerBits() {
  const std::vector<std::string> names{"bits"};
  // The body and the count are captured by value because the registered lambda outlives this
  // function. bits<N>() is called inside it, so registering builds no data.
  auto reg = [&](const std::string& op, const std::string& impl, std::function<void(Bits<N>&, benchmark::State&)> body,
                 std::int64_t perIteration) {
    add("vmem_bitvec", op, impl, names, [body, perIteration](benchmark::State& s) {
      Bits<N>& b = bits<N>();
      body(b, s);
      ops(s, perIteration);
    })->Args({static_cast<std::int64_t>(N)});
  };
  // Whole-vector operations: one per iteration.
  reg("bits and", "ZtBitVec", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.zt &= b.zt2; benchmark::ClobberMemory(); } }, 1);
  reg("bits and", "std::bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.bs &= b.bs2; benchmark::ClobberMemory(); } }, 1);
  // And and or settle after one application: repeating them with the same right operand leaves the
  // left one unchanged.
  reg("bits or", "ZtBitVec", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.zt |= b.zt2; benchmark::ClobberMemory(); } }, 1);
  reg("bits or", "std::bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.bs |= b.bs2; benchmark::ClobberMemory(); } }, 1);
  // Xor with the same operand undoes itself, so the left side alternates between two states from
  // one iteration to the next.
  reg("bits xor", "ZtBitVec", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.zt ^= b.zt2; benchmark::ClobberMemory(); } }, 1);
  reg("bits xor", "std::bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.bs ^= b.bs2; benchmark::ClobberMemory(); } }, 1);
  reg("bits sum", "ZtBitVec", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(sum(b.zt)); }, 1);
  reg("bits sum", "std::bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(b.bs.count()); }, 1);
  reg("bits sum", "std::vector<bool>", [](Bits<N>& b, benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(std::count(b.vb.begin(), b.vb.end(), true));
  }, 1);
  reg("bits firstTrue (last bit)", "ZtBitVec", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(b.ztLast.firstTrue()); }, 1);
  // _Find_first() is an extension of libstdc++, so this line ties the benchmark to that library.
  reg("bits firstTrue (last bit)", "std::bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(b.bsLast._Find_first()); }, 1);
  reg("bits firstTrue (last bit)", "std::vector<bool>", [](Bits<N>& b, benchmark::State& s) {
    // Subtracting begin() turns the iterator into an index, N - 1 here, the same kind of result
    // the other searches give.
    for (auto _ : s) benchmark::DoNotOptimize(std::find(b.vbLast.begin(), b.vbLast.end(), true) - b.vbLast.begin());
  }, 1);
  // Single bits at random positions: 1,024 per iteration.
  auto single = [](auto op) {
    // Turns an operation on one bit into a body for a whole run. The operation keeps its own type,
    // so it can be inlined in the inner loop; the std::function around the body is called just
    // once per run.
    return [op](Bits<N>& b, benchmark::State& s) {
      std::size_t at = 0;
      for (auto _ : s) {
        for (std::size_t i = 0; i < kChunk; ++i) op(b, b.positions[(at + i) & 0xFFFF]);
        at += kChunk;
        benchmark::ClobberMemory();
      }
    };
  };
  reg("bits setBit random", "ZtBitVec", single([](Bits<N>& b, int i) { b.zt.setBit(i); }), kChunk);
  reg("bits setBit random", "std::bitset", single([](Bits<N>& b, int i) { b.bs.set(static_cast<std::size_t>(i)); }), kChunk);
  reg("bits setBit random", "std::vector<bool>", single([](Bits<N>& b, int i) { b.vb[static_cast<std::size_t>(i)] = true; }), kChunk);
  // Written out instead of going through single(), because the tests must be added up and the
  // total kept alive, or the loop could be removed.
  reg("bits testBit random", "ZtBitVec", [](Bits<N>& b, benchmark::State& s) {
    std::size_t at = 0;
    for (auto _ : s) {
      long c = 0;
      for (std::size_t i = 0; i < kChunk; ++i) c += b.zt.testBit(b.positions[(at + i) & 0xFFFF]);
      at += kChunk;
      benchmark::DoNotOptimize(c);
    }
  }, kChunk);
  reg("bits testBit random", "std::bitset", [](Bits<N>& b, benchmark::State& s) {
    std::size_t at = 0;
    for (auto _ : s) {
      long c = 0;
      for (std::size_t i = 0; i < kChunk; ++i) c += b.bs.test(static_cast<std::size_t>(b.positions[(at + i) & 0xFFFF]));
      at += kChunk;
      benchmark::DoNotOptimize(c);
    }
  }, kChunk);
  reg("bits testBit random", "std::vector<bool>", [](Bits<N>& b, benchmark::State& s) {
    std::size_t at = 0;
    for (auto _ : s) {
      long c = 0;
      for (std::size_t i = 0; i < kChunk; ++i) c += b.vb[static_cast<std::size_t>(b.positions[(at + i) & 0xFFFF])];
      at += kChunk;
      benchmark::DoNotOptimize(c);
    }
  }, kChunk);
#if ZT_PEER_BOOST_DYNAMIC_BITSET
  // The optional peer repeats the same operations on its own copies of the same bits, under the
  // same names.
  reg("bits and", "boost::dynamic_bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.db &= b.db2; benchmark::ClobberMemory(); } }, 1);
  reg("bits or", "boost::dynamic_bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.db |= b.db2; benchmark::ClobberMemory(); } }, 1);
  reg("bits xor", "boost::dynamic_bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) { b.db ^= b.db2; benchmark::ClobberMemory(); } }, 1);
  reg("bits sum", "boost::dynamic_bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(b.db.count()); }, 1);
  reg("bits firstTrue (last bit)", "boost::dynamic_bitset", [](Bits<N>& b, benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(b.dbLast.find_first()); }, 1);
  reg("bits setBit random", "boost::dynamic_bitset", single([](Bits<N>& b, int i) { b.db.set(static_cast<std::size_t>(i)); }), kChunk);
  reg("bits testBit random", "boost::dynamic_bitset", [](Bits<N>& b, benchmark::State& s) {
    std::size_t at = 0;
    for (auto _ : s) {
      long c = 0;
      for (std::size_t i = 0; i < kChunk; ++i) c += b.db.test(static_cast<std::size_t>(b.positions[(at + i) & 0xFFFF]));
      at += kChunk;
      benchmark::DoNotOptimize(c);
    }
  }, kChunk);
#endif
}

// The value is never read; the constant exists so that its initializer registers everything at
// start-up. A further size needs one more call here, which creates its own Bits type.
const bool registered = [] {
  registerArrays();
  registerBits<1000>();
  registerBits<10000>();
  registerBits<100000>();
  registerBits<1000000>();
  return true;
}();

}  // namespace
