// Saving and restoring object graphs: 200,000 objects, each an int, a short string and two
// references to earlier objects of its group (null for a group's first), in 8 groups of
// 25,000. libzt writes them two ways on its three media (binary stream, portable text stream,
// file): as one graph held by one root collection, in the wide form (with ztSetWideGraphs(1),
// since 200,000 objects need more than the defined forms' 16-bit numbers and counts), and as
// 8 graphs of one group each in the defined forms, one after another. The peers write all
// 200,000 objects in one archive: Boost's text and binary archives (raw pointers, tracked)
// and cereal's binary archive (shared pointers). Streams write into and read from one memory
// block; the file medium writes a scratch file. Time per object; "bytes" is the size written.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "memory_streams.h"
#include "peer_bench.h"

#if ZT_PEER_BOOST_SERIALIZATION
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#endif
#if ZT_PEER_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

constexpr std::int64_t kObjects = 200000;
constexpr std::int64_t kGroup = 25000;
constexpr int kGroups = static_cast<int>(kObjects / kGroup);
constexpr ZtClassID kNodeClass = 0x0200;

// The shape shared by every implementation: node i's value, name and the two earlier nodes it
// refers to (-1 for none).
struct Shape {
  Shape() {
    std::mt19937_64 g(2027);
    for (std::int64_t i = 0; i < kObjects; ++i) {
      value.push_back(static_cast<int>(i % 30000));
      name.push_back("node-" + std::to_string(i));
      const std::int64_t base = i - i % kGroup, before = i - base;
      first.push_back(before == 0 ? -1 : base + static_cast<std::int64_t>(g() % static_cast<std::uint64_t>(before)));
      second.push_back(before == 0 ? -1 : base + static_cast<std::int64_t>(g() % static_cast<std::uint64_t>(before)));
    }
  }
  std::vector<int> value;
  std::vector<std::string> name;
  std::vector<std::int64_t> first, second;
};

const Shape& shape() {
  static const Shape s;
  return s;
}

// ---- libzt ----

class GraphNode final : public ZtCollectable {
 public:
  ZtClassID isA() const override { return kNodeClass; }
  ZtCollectable* newSpecies() const override { return new GraphNode; }
  void saveGuts(Ztvostream& s) const override {
    s << value << name.c_str();
    ztRecursiveSaveOn(a, s);
    ztRecursiveSaveOn(b, s);
  }
  void restoreGuts(Ztvistream& s) override {
    char buf[32];
    s >> value;
    s.getString(buf, sizeof buf);
    name = buf;
    a = ZtCollectable::recursiveRestoreFrom(s);
    b = ZtCollectable::recursiveRestoreFrom(s);
  }
  void saveGuts(ZtFile& f) const override {
    f.Write(value);
    f.Write(name.c_str());
    ztRecursiveSaveOn(a, f);
    ztRecursiveSaveOn(b, f);
  }
  void restoreGuts(ZtFile& f) override {
    char buf[32];
    std::size_t length = 0;
    f.Read(value);
    f.Read(buf, sizeof buf, length);
    name.assign(buf, length);
    a = ZtCollectable::recursiveRestoreFrom(f);
    b = ZtCollectable::recursiveRestoreFrom(f);
  }

  int value = 0;
  std::string name;
  ZtCollectable* a = nullptr;  // not owned: the root holds every node
  ZtCollectable* b = nullptr;
};

// The graphs as libzt objects: one root per group, or one root for all (`one`, written in
// the wide form); the roots own their nodes.
struct ZtGraph {
  explicit ZtGraph(bool one) : wide(one) {
    ztAddToFactory([]() -> ZtCollectable* { return new GraphNode; }, kNodeClass);
    const Shape& s = shape();
    std::vector<GraphNode*> nodes;
    const std::int64_t perRoot = one ? kObjects : kGroup;
    for (std::int64_t i = 0; i < kObjects; ++i) {
      if (i % perRoot == 0) roots.push_back(new ZtOrdered(static_cast<unsigned>(perRoot)));
      auto* n = new GraphNode;
      n->value = s.value[static_cast<std::size_t>(i)];
      n->name = s.name[static_cast<std::size_t>(i)];
      if (s.first[static_cast<std::size_t>(i)] >= 0) {
        n->a = nodes[static_cast<std::size_t>(s.first[static_cast<std::size_t>(i)])];
        n->b = nodes[static_cast<std::size_t>(s.second[static_cast<std::size_t>(i)])];
      }
      nodes.push_back(n);
      roots.back()->insert(n);
    }
  }
  ~ZtGraph() {
    for (ZtOrdered* r : roots) ztDestroyGraph(r);
  }
  template <class Medium>
  void saveOn(Medium& m) const {
    const int previous = ztSetWideGraphs(wide ? 1 : 0);
    for (ZtOrdered* r : roots) r->recursiveSaveOn(m);
    ztSetWideGraphs(previous);
  }
  bool wide;
  std::vector<ZtOrdered*> roots;
};

const ZtGraph& ztGraph(bool one) {
  static const ZtGraph groups(false);
  static const ZtGraph all(true);
  return one ? all : groups;
}

// Restores the graphs (one, or one per group); true when they hold their objects with their
// references. Frees them.
template <class Medium>
bool restoreAndCheck(Medium& m, benchmark::State& state, bool one) {
  ZtCollectable* back[kGroups] = {};
  const int graphs = one ? 1 : kGroups;
  for (int g = 0; g < graphs; ++g) back[g] = ZtCollectable::recursiveRestoreFrom(m);
  state.PauseTiming();
  const Shape& s = shape();
  const std::int64_t perRoot = one ? kObjects : kGroup;
  bool ok = true;
  for (int g = 0; g < graphs; ++g) {
    if (back[g] == nullptr || back[g]->isA() != ZT_ID_ORDERED) {
      ok = false;
      continue;
    }
    auto* ordered = static_cast<ZtOrdered*>(back[g]);
    ok = ordered->entries() == static_cast<unsigned>(perRoot) && ok;
    for (std::int64_t k = 0; ok && k < perRoot; k += 997) {
      const auto i = static_cast<std::size_t>(g * perRoot + k);
      auto* n = static_cast<GraphNode*>(ordered->at(static_cast<int>(k)));
      ok = n->value == s.value[i] && n->name == s.name[i] &&
           (s.first[i] < 0 || n->a == ordered->at(static_cast<int>(s.first[i] - g * perRoot)));
    }
  }
  for (ZtCollectable* b : back) ztDestroyGraph(b);
  state.ResumeTiming();
  return ok;
}

template <class Out, bool One>
void ztSaveStream(benchmark::State& state) {
  const ZtGraph& g = ztGraph(One);
  ztbench::MemoryOut buf(64u << 20);
  for (auto _ : state) {
    buf.rewind();
    Out out(&buf);
    g.saveOn(out);
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, kObjects);
}

template <class Out, class In, bool One>
void ztRestoreStream(benchmark::State& state) {
  ztbench::MemoryOut buf(64u << 20);
  {
    Out out(&buf);
    ztGraph(One).saveOn(out);
  }
  const std::string saved = buf.str();
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    In in(&source);
    ok = restoreAndCheck(in, state, One) && ok;
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, kObjects);
}

template <bool One>
void ztSaveFile(benchmark::State& state) {
  const ZtGraph& g = ztGraph(One);
  const ztbench::ScratchPath path("graph");
  ZtFile f(path.c_str());
  for (auto _ : state) {
    f.SeekTo(0);
    g.saveOn(f);
    f.Flush();
  }
  ztbench::bytes(state, static_cast<double>(f.CurOffset()));
  ops(state, kObjects);
}

template <bool One>
void ztRestoreFile(benchmark::State& state) {
  const ztbench::ScratchPath path("graph");
  ZtFile f(path.c_str());
  ztGraph(One).saveOn(f);
  f.Flush();
  bool ok = true;
  for (auto _ : state) {
    f.SeekTo(0);
    ok = restoreAndCheck(f, state, One) && ok;
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, kObjects);
}

// ---- Boost ----
#if ZT_PEER_BOOST_SERIALIZATION
struct BoostNode {
  int value = 0;
  std::string name;
  BoostNode* a = nullptr;
  BoostNode* b = nullptr;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & value & name & a & b;
  }
};

struct BoostGraph {
  BoostGraph() {
    const Shape& s = shape();
    for (std::int64_t i = 0; i < kObjects; ++i) {
      auto* n = new BoostNode;
      n->value = s.value[static_cast<std::size_t>(i)];
      n->name = s.name[static_cast<std::size_t>(i)];
      if (s.first[static_cast<std::size_t>(i)] >= 0) {
        n->a = nodes[static_cast<std::size_t>(s.first[static_cast<std::size_t>(i)])];
        n->b = nodes[static_cast<std::size_t>(s.second[static_cast<std::size_t>(i)])];
      }
      nodes.push_back(n);
    }
  }
  ~BoostGraph() {
    for (BoostNode* n : nodes) delete n;
  }
  std::vector<BoostNode*> nodes;
};

const BoostGraph& boostGraph() {
  static const BoostGraph g;
  return g;
}

template <class OArchive>
void boostSave(benchmark::State& state) {
  const BoostGraph& g = boostGraph();
  ztbench::MemoryOut buf(64u << 20);
  for (auto _ : state) {
    buf.rewind();
    std::ostream os(&buf);
    OArchive ar(os);
    ar << g.nodes;
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, kObjects);
}

template <class OArchive, class IArchive>
void boostRestore(benchmark::State& state) {
  ztbench::MemoryOut buf(64u << 20);
  {
    std::ostream os(&buf);
    OArchive ar(os);
    ar << boostGraph().nodes;
  }
  const std::string saved = buf.str();
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    std::istream is(&source);
    std::vector<BoostNode*> back;
    {
      IArchive ar(is);
      ar >> back;
    }
    state.PauseTiming();
    ok = back.size() == static_cast<std::size_t>(kObjects) && back[1]->a == back[0] && ok;
    for (BoostNode* n : back) delete n;
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, kObjects);
}
#endif

// ---- cereal ----
#if ZT_PEER_CEREAL
struct CerealNode {
  int value = 0;
  std::string name;
  std::shared_ptr<CerealNode> a, b;
  template <class Archive>
  void serialize(Archive& ar) {
    ar(value, name, a, b);
  }
};

struct CerealGraph {
  CerealGraph() {
    const Shape& s = shape();
    for (std::int64_t i = 0; i < kObjects; ++i) {
      auto n = std::make_shared<CerealNode>();
      n->value = s.value[static_cast<std::size_t>(i)];
      n->name = s.name[static_cast<std::size_t>(i)];
      if (s.first[static_cast<std::size_t>(i)] >= 0) {
        n->a = nodes[static_cast<std::size_t>(s.first[static_cast<std::size_t>(i)])];
        n->b = nodes[static_cast<std::size_t>(s.second[static_cast<std::size_t>(i)])];
      }
      nodes.push_back(std::move(n));
    }
  }
  std::vector<std::shared_ptr<CerealNode>> nodes;
};

const CerealGraph& cerealGraph() {
  static const CerealGraph g;
  return g;
}

void cerealSave(benchmark::State& state) {
  const CerealGraph& g = cerealGraph();
  ztbench::MemoryOut buf(64u << 20);
  for (auto _ : state) {
    buf.rewind();
    std::ostream os(&buf);
    cereal::BinaryOutputArchive ar(os);
    ar(g.nodes);
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, kObjects);
}

void cerealRestore(benchmark::State& state) {
  ztbench::MemoryOut buf(64u << 20);
  {
    std::ostream os(&buf);
    cereal::BinaryOutputArchive ar(os);
    ar(cerealGraph().nodes);
  }
  const std::string saved = buf.str();
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    std::istream is(&source);
    std::vector<std::shared_ptr<CerealNode>> back;
    {
      cereal::BinaryInputArchive ar(is);
      ar(back);
    }
    state.PauseTiming();
    ok = back.size() == static_cast<std::size_t>(kObjects) && back[1]->a == back[0] && ok;
    back.clear();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, kObjects);
}
#endif

const bool registered = [] {
  add("graphs", "save", "Ztbostream (binary stream, one wide graph)", {}, ztSaveStream<Ztbostream, true>);
  add("graphs", "save", "Ztpostream (portable text stream, one wide graph)", {}, ztSaveStream<Ztpostream, true>);
  add("graphs", "save", "ZtFile (file, one wide graph)", {}, ztSaveFile<true>);
  add("graphs", "restore", "Ztbostream (binary stream, one wide graph)", {},
      ztRestoreStream<Ztbostream, Ztbistream, true>);
  add("graphs", "restore", "Ztpostream (portable text stream, one wide graph)", {},
      ztRestoreStream<Ztpostream, Ztpistream, true>);
  add("graphs", "restore", "ZtFile (file, one wide graph)", {}, ztRestoreFile<true>);
  add("graphs", "save", "Ztbostream (binary stream, 8 graphs)", {}, ztSaveStream<Ztbostream, false>);
  add("graphs", "save", "Ztpostream (portable text stream, 8 graphs)", {}, ztSaveStream<Ztpostream, false>);
  add("graphs", "save", "ZtFile (file, 8 graphs)", {}, ztSaveFile<false>);
  add("graphs", "restore", "Ztbostream (binary stream, 8 graphs)", {},
      ztRestoreStream<Ztbostream, Ztbistream, false>);
  add("graphs", "restore", "Ztpostream (portable text stream, 8 graphs)", {},
      ztRestoreStream<Ztpostream, Ztpistream, false>);
  add("graphs", "restore", "ZtFile (file, 8 graphs)", {}, ztRestoreFile<false>);
#if ZT_PEER_BOOST_SERIALIZATION
  add("graphs", "save", "Boost text archive", {}, boostSave<boost::archive::text_oarchive>);
  add("graphs", "save", "Boost binary archive", {}, boostSave<boost::archive::binary_oarchive>);
  add("graphs", "restore", "Boost text archive", {},
      boostRestore<boost::archive::text_oarchive, boost::archive::text_iarchive>);
  add("graphs", "restore", "Boost binary archive", {},
      boostRestore<boost::archive::binary_oarchive, boost::archive::binary_iarchive>);
#endif
#if ZT_PEER_CEREAL
  add("graphs", "save", "cereal binary archive", {}, cerealSave);
  add("graphs", "restore", "cereal binary archive", {}, cerealRestore);
#endif
  return true;
}();

}  // namespace
