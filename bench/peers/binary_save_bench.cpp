// Saving a flat vector of ints in binary form (values that fit the 16 bits an int takes in
// libzt's binary form; the peers write 32 bits each, see "bytes"): libzt's binary stream (the whole array at
// once, and value by value) into a preallocated memory block, and ZtFile to a file, next to
// memcpy into the same block (what the machine can do at all), Boost's binary archive and
// cereal's binary archive into the same block.
#include <sstream>
#include <vector>

#include <zt/zt.h>

#include "memory_streams.h"
#include "peer_bench.h"

#if ZT_PEER_BOOST_SERIALIZATION
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#endif
#if ZT_PEER_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/types/vector.hpp>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

std::vector<int> ints(std::int64_t n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i % 30000) - 15000;
  return v;
}

template <class Body>
void save(benchmark::State& state, Body body) {
  const std::vector<int> v = ints(state.range(0));
  ztbench::MemoryOut out(v.size() * sizeof(int) + 4096);
  std::size_t written = 0;
  for (auto _ : state) {
    out.rewind();
    body(v, out);
    written = out.size();
    benchmark::ClobberMemory();
  }
  if (written < v.size() * 2) state.SkipWithError("short write");
  ztbench::bytes(state, static_cast<double>(written));
  ops(state, state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : ztbench::decades(3, 6)) b->Args({n});
}

const bool registered = [] {
  const std::vector<std::string> names{"n"};
  sizes(add("binary_save", "save ints", "Ztbostream::put (one array)", names, [](auto& s) {
    save(s, [](const std::vector<int>& v, ztbench::MemoryOut& out) {
      Ztbostream b(&out);
      b.put(v.data(), static_cast<unsigned>(v.size()));
    });
  }));
  sizes(add("binary_save", "save ints", "Ztbostream << (each value)", names, [](auto& s) {
    save(s, [](const std::vector<int>& v, ztbench::MemoryOut& out) {
      Ztbostream b(&out);
      for (int x : v) b << x;
    });
  }));
  sizes(add("binary_save", "save ints", "ZtFile::Write (one array, to a file)", names, [](auto& s) {
    const ztbench::ScratchPath path("ints");
    ZtFile f(path.c_str());
    const std::vector<int> v = ints(s.range(0));
    for ([[maybe_unused]] auto _ : s) {
      f.SeekTo(0);
      f.Write(v.data(), static_cast<int>(v.size()));
      f.Flush();
    }
    if (f.CurOffset() < s.range(0) * 2) s.SkipWithError("short write");
    ztbench::bytes(s, static_cast<double>(f.CurOffset()));
    ops(s, s.range(0));
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * s.range(0) * 4);
  }));
  sizes(add("binary_save", "save ints", "memcpy", names, [](auto& s) {
    save(s, [](const std::vector<int>& v, ztbench::MemoryOut& out) {
      out.sputn(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(int)));
    });
  }));
#if ZT_PEER_BOOST_SERIALIZATION
  sizes(add("binary_save", "save ints", "Boost binary archive", names, [](auto& s) {
    save(s, [](const std::vector<int>& v, ztbench::MemoryOut& out) {
      boost::archive::binary_oarchive a(out, boost::archive::no_header);
      a << v;
    });
  }));
#endif
#if ZT_PEER_CEREAL
  sizes(add("binary_save", "save ints", "cereal binary archive", names, [](auto& s) {
    save(s, [](const std::vector<int>& v, ztbench::MemoryOut& out) {
      std::ostream os(&out);
      cereal::BinaryOutputArchive a(os);
      a(v);
    });
  }));
#endif
  return true;
}();

}  // namespace
