// Saving and restoring object graphs: 200,000 and 1,000,000 objects, each an int, a short
// string and two references to earlier objects of its group (null for a group's first), in
// groups of 25,000. libzt writes them on its three media (binary stream, portable text stream,
// file) as one graph held by one root collection, in the wide form (with ztSetWideGraphs(1),
// since that many objects need more than the defined forms' 16-bit numbers and counts), and,
// at 200,000, also as 8 graphs of one group each in the defined forms, one after another. The
// peers write all the objects in one archive: Boost's text and binary archives (raw
// pointers, tracked) and cereal's binary archive (shared pointers). Streams write into and
// read from one memory block; the file medium writes a scratch file. Time per object; "bytes"
// is the size written by a save, and the heap the restored graph holds after a restore.
//
// The dictionary rows restore a ZtHashDictionary of 10,000 string -> int entries (defined
// forms) on each medium, paired with libzt's own save of that dictionary on the same medium
// (a row named as a peer, so that the report shows restore time / save time) and with Boost's
// binary archive and cereal restoring a std::unordered_map<std::string, int> of the same
// entries. Time per entry.
#include <malloc.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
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
#include <boost/serialization/unordered_map.hpp>
#include <boost/serialization/vector.hpp>
#endif
#if ZT_PEER_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/unordered_map.hpp>
#include <cereal/types/vector.hpp>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

constexpr std::int64_t kSmall = 200000;
constexpr std::int64_t kLarge = 1000000;
constexpr std::int64_t kGroup = 25000;
constexpr ZtClassID kNodeClass = 0x0200;

std::int64_t objectsOf(const benchmark::State& state) { return state.range(0); }

// Room for what any implementation writes for `n` objects.
std::size_t blockFor(std::int64_t n) { return static_cast<std::size_t>(n) * 128u; }

// The heap in use now (small blocks and mapped large ones): a restore's rows state what
// the graph it made holds.
double heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// The shape shared by every implementation: node i's value, name and the two earlier nodes it
// refers to (-1 for none).
struct Shape {
  explicit Shape(std::int64_t n) {
    std::mt19937_64 g(2027);
    for (std::int64_t i = 0; i < n; ++i) {
      value.push_back(static_cast<int>(i % 30000));
      name.push_back("node-" + std::to_string(i));
      const std::int64_t base = i - i % kGroup, before = i - base;
      first.push_back(before == 0 ? -1 : base + static_cast<std::int64_t>(g() % static_cast<std::uint64_t>(before)));
      second.push_back(before == 0 ? -1 : base + static_cast<std::int64_t>(g() % static_cast<std::uint64_t>(before)));
    }
  }
  std::size_t size() const { return value.size(); }
  std::vector<int> value;
  std::vector<std::string> name;
  std::vector<std::int64_t> first, second;
};

// One size's data at a time: the rows of each size run together.
const Shape& shape(std::int64_t n) {
  static ztbench::LastBuilt<std::int64_t, Shape> last;
  return last.get(n, [n] { return std::make_unique<Shape>(n); });
}

// Gives `node` the value and name of object i of the shape and its two references to earlier
// objects of `nodes` (which holds the objects made so far, in order).
template <class Node, class Ref>
void fillNode(Node& node, const Shape& s, std::int64_t i, const std::vector<Ref>& nodes) {
  const auto at = static_cast<std::size_t>(i);
  node.value = s.value[at];
  node.name = s.name[at];
  if (s.first[at] >= 0) {
    node.a = nodes[static_cast<std::size_t>(s.first[at])];
    node.b = nodes[static_cast<std::size_t>(s.second[at])];
  }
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
  ZtGraph(std::int64_t n, bool one) : wide(one) {
    ztAddToFactory([]() -> ZtCollectable* { return new GraphNode; }, kNodeClass);
    const Shape& s = shape(n);
    std::vector<GraphNode*> nodes;
    const std::int64_t perRoot = one ? n : kGroup;
    for (std::int64_t i = 0; i < n; ++i) {
      if (i % perRoot == 0) roots.push_back(new ZtOrdered(static_cast<unsigned>(perRoot)));
      auto* node = new GraphNode;
      fillNode(*node, s, i, nodes);
      nodes.push_back(node);
      roots.back()->insert(node);
    }
  }
  ~ZtGraph() {
    for (ZtOrdered* r : roots) ztDestroyGraph(r);
  }
  ZtGraph(const ZtGraph&) = delete;
  ZtGraph& operator=(const ZtGraph&) = delete;
  template <class Medium>
  void saveOn(Medium& m) const {
    const int previous = ztSetWideGraphs(wide ? 1 : 0);
    for (ZtOrdered* r : roots) r->recursiveSaveOn(m);
    ztSetWideGraphs(previous);
  }
  bool wide;
  std::vector<ZtOrdered*> roots;
};

const ZtGraph& ztGraph(std::int64_t n, bool one) {
  static ztbench::LastBuilt<std::pair<std::int64_t, bool>, ZtGraph> last;
  return last.get({n, one}, [n, one] { return std::make_unique<ZtGraph>(n, one); });
}

// Restores the graphs (one, or one per group); true when they hold their objects with their
// references. Frees them, after counting in "bytes" the heap they held.
template <class Medium>
bool restoreAndCheck(Medium& m, benchmark::State& state, std::int64_t n, bool one) {
  const double before = heapInUse();
  const auto graphs = static_cast<std::size_t>(one ? 1 : n / kGroup);
  std::vector<ZtCollectable*> back(graphs, nullptr);
  for (ZtCollectable*& b : back) b = ZtCollectable::recursiveRestoreFrom(m);
  state.PauseTiming();
  ztbench::bytes(state, heapInUse() - before);
  const Shape& s = shape(n);
  const std::int64_t perRoot = one ? n : kGroup;
  bool ok = true;
  for (std::size_t g = 0; g < graphs; ++g) {
    if (back[g] == nullptr || back[g]->isA() != ZT_ID_ORDERED) {
      ok = false;
      continue;
    }
    auto* ordered = static_cast<ZtOrdered*>(back[g]);
    ok = ordered->entries() == static_cast<unsigned>(perRoot) && ok;
    const auto base = static_cast<std::int64_t>(g) * perRoot;
    for (std::int64_t k = 0; ok && k < perRoot; k += 997) {
      const auto i = static_cast<std::size_t>(base + k);
      auto* node = static_cast<GraphNode*>(ordered->at(static_cast<int>(k)));
      ok = node->value == s.value[i] && node->name == s.name[i] &&
           (s.first[i] < 0 || node->a == ordered->at(static_cast<int>(s.first[i] - base)));
    }
  }
  for (ZtCollectable* b : back) ztDestroyGraph(b);
  state.ResumeTiming();
  return ok;
}

template <class Out, bool One>
void ztSaveStream(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  const ZtGraph& g = ztGraph(n, One);
  ztbench::MemoryOut buf(blockFor(n));
  for (auto _ : state) {
    buf.rewind();
    Out out(&buf);
    g.saveOn(out);
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, n);
}

template <class Out, class In, bool One>
void ztRestoreStream(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  std::string saved;
  {
    ztbench::MemoryOut buf(blockFor(n));
    Out out(&buf);
    ztGraph(n, One).saveOn(out);
    saved = buf.str();
  }
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    In in(&source);
    ok = restoreAndCheck(in, state, n, One) && ok;
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, n);
}

template <bool One>
void ztSaveFile(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  const ZtGraph& g = ztGraph(n, One);
  const ztbench::ScratchPath path("graph");
  ZtFile f(path.c_str());
  for (auto _ : state) {
    f.SeekTo(0);
    g.saveOn(f);
    f.Flush();
  }
  ztbench::bytes(state, static_cast<double>(f.CurOffset()));
  ops(state, n);
}

template <bool One>
void ztRestoreFile(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  const ztbench::ScratchPath path("graph");
  ZtFile f(path.c_str());
  ztGraph(n, One).saveOn(f);
  f.Flush();
  bool ok = true;
  for (auto _ : state) {
    f.SeekTo(0);
    ok = restoreAndCheck(f, state, n, One) && ok;
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, n);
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
  explicit BoostGraph(std::int64_t n) {
    const Shape& s = shape(n);
    for (std::int64_t i = 0; i < n; ++i) {
      auto* node = new BoostNode;
      fillNode(*node, s, i, nodes);
      nodes.push_back(node);
    }
  }
  ~BoostGraph() {
    for (BoostNode* node : nodes) delete node;
  }
  BoostGraph(const BoostGraph&) = delete;
  BoostGraph& operator=(const BoostGraph&) = delete;
  std::vector<BoostNode*> nodes;
};

const BoostGraph& boostGraph(std::int64_t n) {
  static ztbench::LastBuilt<std::int64_t, BoostGraph> last;
  return last.get(n, [n] { return std::make_unique<BoostGraph>(n); });
}

template <class OArchive>
void boostSave(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  const BoostGraph& g = boostGraph(n);
  ztbench::MemoryOut buf(blockFor(n));
  for (auto _ : state) {
    buf.rewind();
    std::ostream os(&buf);
    OArchive ar(os);
    ar << g.nodes;
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, n);
}

template <class OArchive, class IArchive>
void boostRestore(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  std::string saved;
  {
    ztbench::MemoryOut buf(blockFor(n));
    std::ostream os(&buf);
    {
      OArchive ar(os);
      ar << boostGraph(n).nodes;
    }
    saved = buf.str();
  }
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    const double before = heapInUse();
    std::istream is(&source);
    std::vector<BoostNode*> back;
    {
      IArchive ar(is);
      ar >> back;
    }
    state.PauseTiming();
    ztbench::bytes(state, heapInUse() - before);
    ok = back.size() == static_cast<std::size_t>(n) && back[1]->a == back[0] && ok;
    for (BoostNode* node : back) delete node;
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, n);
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
  explicit CerealGraph(std::int64_t n) {
    const Shape& s = shape(n);
    for (std::int64_t i = 0; i < n; ++i) {
      auto node = std::make_shared<CerealNode>();
      fillNode(*node, s, i, nodes);
      nodes.push_back(std::move(node));
    }
  }
  std::vector<std::shared_ptr<CerealNode>> nodes;
};

const CerealGraph& cerealGraph(std::int64_t n) {
  static ztbench::LastBuilt<std::int64_t, CerealGraph> last;
  return last.get(n, [n] { return std::make_unique<CerealGraph>(n); });
}

void cerealSave(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  const CerealGraph& g = cerealGraph(n);
  ztbench::MemoryOut buf(blockFor(n));
  for (auto _ : state) {
    buf.rewind();
    std::ostream os(&buf);
    cereal::BinaryOutputArchive ar(os);
    ar(g.nodes);
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, n);
}

void cerealRestore(benchmark::State& state) {
  const std::int64_t n = objectsOf(state);
  std::string saved;
  {
    ztbench::MemoryOut buf(blockFor(n));
    std::ostream os(&buf);
    {
      cereal::BinaryOutputArchive ar(os);
      ar(cerealGraph(n).nodes);
    }
    saved = buf.str();
  }
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    const double before = heapInUse();
    std::istream is(&source);
    std::vector<std::shared_ptr<CerealNode>> back;
    {
      cereal::BinaryInputArchive ar(is);
      ar(back);
    }
    state.PauseTiming();
    ztbench::bytes(state, heapInUse() - before);
    ok = back.size() == static_cast<std::size_t>(n) && back[1]->a == back[0] && ok;
    back.clear();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the restored graph differs");
  ops(state, n);
}
#endif

// ---- A string -> int dictionary of 10,000 entries: restore next to its save ----

constexpr int kEntries = 10000;

std::string entryKey(int i) { return "key-" + std::to_string(i); }

struct ZtDictionary {
  ZtDictionary() : d(new ZtHashDictionary(kEntries)) {
    for (int i = 0; i < kEntries; ++i)
      d->insertKeyAndValue(new ZtCollectableString(entryKey(i).c_str()), new ZtCollectableInt(i));
  }
  ~ZtDictionary() { ztDestroyGraph(d); }
  ZtDictionary(const ZtDictionary&) = delete;
  ZtDictionary& operator=(const ZtDictionary&) = delete;
  ZtHashDictionary* d;
};

const ZtHashDictionary* ztDictionary() {
  static const ZtDictionary dictionary;
  return dictionary.d;
}

// True when `o` is a dictionary of every entry.
bool isTheDictionary(const ZtCollectable* o) {
  if (o == nullptr || o->isA() != ZT_ID_HASH_DICTIONARY) return false;
  const auto* d = static_cast<const ZtHashDictionary*>(o);
  if (d->entries() != static_cast<unsigned>(kEntries)) return false;
  for (int i = 0; i < kEntries; i += 997) {
    const ZtCollectableString key(entryKey(i).c_str());
    const auto* v = static_cast<const ZtCollectableInt*>(d->findValue(&key));
    if (v == nullptr || v->value() != i) return false;
  }
  return true;
}

template <class Out>
void ztDictionarySaveStream(benchmark::State& state) {
  const ZtHashDictionary* d = ztDictionary();
  ztbench::MemoryOut buf(4u << 20);
  for (auto _ : state) {
    buf.rewind();
    Out out(&buf);
    d->recursiveSaveOn(out);
  }
  ztbench::bytes(state, static_cast<double>(buf.size()));
  ops(state, kEntries);
}

// Times `restore` (which answers the dictionary read back) and checks each result.
template <class Restore>
void timeDictionaryRestores(benchmark::State& state, Restore restore) {
  bool ok = true;
  for (auto _ : state) {
    ZtCollectable* back = restore();
    state.PauseTiming();
    ok = isTheDictionary(back) && ok;
    ztDestroyGraph(back);
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the restored dictionary differs");
  ops(state, kEntries);
}

template <class Out, class In>
void ztDictionaryRestoreStream(benchmark::State& state) {
  std::string saved;
  {
    ztbench::MemoryOut buf(4u << 20);
    Out out(&buf);
    ztDictionary()->recursiveSaveOn(out);
    saved = buf.str();
  }
  ztbench::MemoryIn source(saved);
  timeDictionaryRestores(state, [&] {
    source.rewind();
    In in(&source);
    return ZtCollectable::recursiveRestoreFrom(in);
  });
}

void ztDictionarySaveFile(benchmark::State& state) {
  const ZtHashDictionary* d = ztDictionary();
  const ztbench::ScratchPath path("dictionary");
  ZtFile f(path.c_str());
  for (auto _ : state) {
    f.SeekTo(0);
    d->recursiveSaveOn(f);
    f.Flush();
  }
  ztbench::bytes(state, static_cast<double>(f.CurOffset()));
  ops(state, kEntries);
}

void ztDictionaryRestoreFile(benchmark::State& state) {
  const ztbench::ScratchPath path("dictionary");
  ZtFile f(path.c_str());
  ztDictionary()->recursiveSaveOn(f);
  f.Flush();
  timeDictionaryRestores(state, [&] {
    f.SeekTo(0);
    return ZtCollectable::recursiveRestoreFrom(f);
  });
}

#if ZT_PEER_BOOST_SERIALIZATION || ZT_PEER_CEREAL
const std::unordered_map<std::string, int>& stdDictionary() {
  static const std::unordered_map<std::string, int> map = [] {
    std::unordered_map<std::string, int> m;
    for (int i = 0; i < kEntries; ++i) m.emplace(entryKey(i), i);
    return m;
  }();
  return map;
}

bool isTheMap(const std::unordered_map<std::string, int>& m) {
  if (m.size() != static_cast<std::size_t>(kEntries)) return false;
  for (int i = 0; i < kEntries; i += 997) {
    auto it = m.find(entryKey(i));
    if (it == m.end() || it->second != i) return false;
  }
  return true;
}
#endif

#if ZT_PEER_BOOST_SERIALIZATION || ZT_PEER_CEREAL
// A peer's restore of the same entries into a std::unordered_map: `write` saves the map on a
// stream once, `read` restores it from one in each iteration.
template <class Write, class Read>
void peerDictionaryRestore(benchmark::State& state, Write write, Read read) {
  std::string saved;
  {
    ztbench::MemoryOut buf(4u << 20);
    std::ostream os(&buf);
    write(os, stdDictionary());
    saved = buf.str();
  }
  ztbench::MemoryIn source(saved);
  bool ok = true;
  for (auto _ : state) {
    source.rewind();
    std::istream is(&source);
    std::unordered_map<std::string, int> back;
    read(is, back);
    state.PauseTiming();
    ok = isTheMap(back) && ok;
    back = {};
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the restored map differs");
  ops(state, kEntries);
}
#endif

#if ZT_PEER_BOOST_SERIALIZATION
void boostDictionaryRestore(benchmark::State& state) {
  peerDictionaryRestore(
      state,
      [](std::ostream& os, const std::unordered_map<std::string, int>& m) {
        boost::archive::binary_oarchive ar(os);
        ar << m;
      },
      [](std::istream& is, std::unordered_map<std::string, int>& m) {
        boost::archive::binary_iarchive ar(is);
        ar >> m;
      });
}
#endif

#if ZT_PEER_CEREAL
void cerealDictionaryRestore(benchmark::State& state) {
  peerDictionaryRestore(
      state,
      [](std::ostream& os, const std::unordered_map<std::string, int>& m) {
        cereal::BinaryOutputArchive ar(os);
        ar(m);
      },
      [](std::istream& is, std::unordered_map<std::string, int>& m) {
        cereal::BinaryInputArchive ar(is);
        ar(m);
      });
}
#endif

// The graph rows of one size; the 8-graph rows only where a group is an eighth of the graph.
void addGraphRows(std::int64_t n) {
  const std::vector<std::string> args{"n"};
  auto row = [&](const char* operation, const char* implementation, ztbench::Body body) {
    add("graphs", operation, implementation, args, std::move(body))->Arg(n);
  };
  row("save", "Ztbostream (binary stream, one wide graph)", ztSaveStream<Ztbostream, true>);
  row("save", "Ztpostream (portable text stream, one wide graph)", ztSaveStream<Ztpostream, true>);
  row("save", "ZtFile (file, one wide graph)", ztSaveFile<true>);
  row("restore", "Ztbostream (binary stream, one wide graph)", ztRestoreStream<Ztbostream, Ztbistream, true>);
  row("restore", "Ztpostream (portable text stream, one wide graph)", ztRestoreStream<Ztpostream, Ztpistream, true>);
  row("restore", "ZtFile (file, one wide graph)", ztRestoreFile<true>);
  if (n == 8 * kGroup) {
    row("save", "Ztbostream (binary stream, 8 graphs)", ztSaveStream<Ztbostream, false>);
    row("save", "Ztpostream (portable text stream, 8 graphs)", ztSaveStream<Ztpostream, false>);
    row("save", "ZtFile (file, 8 graphs)", ztSaveFile<false>);
    row("restore", "Ztbostream (binary stream, 8 graphs)", ztRestoreStream<Ztbostream, Ztbistream, false>);
    row("restore", "Ztpostream (portable text stream, 8 graphs)", ztRestoreStream<Ztpostream, Ztpistream, false>);
    row("restore", "ZtFile (file, 8 graphs)", ztRestoreFile<false>);
  }
#if ZT_PEER_BOOST_SERIALIZATION
  row("save", "Boost text archive", boostSave<boost::archive::text_oarchive>);
  row("save", "Boost binary archive", boostSave<boost::archive::binary_oarchive>);
  row("restore", "Boost text archive", boostRestore<boost::archive::text_oarchive, boost::archive::text_iarchive>);
  row("restore", "Boost binary archive",
      boostRestore<boost::archive::binary_oarchive, boost::archive::binary_iarchive>);
#endif
#if ZT_PEER_CEREAL
  row("save", "cereal binary archive", cerealSave);
  row("restore", "cereal binary archive", cerealRestore);
#endif
}

// The dictionary rows of one medium: libzt's restore next to libzt's save and the peers'
// restores.
void addDictionaryRows(const std::string& medium, ztbench::Body save, ztbench::Body restore) {
  const std::string operation = "dictionary restore, " + medium;
  add("graphs", operation, "ZtHashDictionary restore", {}, std::move(restore));
  add("graphs", operation, "libzt's own save of it (save time)", {}, std::move(save));
#if ZT_PEER_BOOST_SERIALIZATION
  add("graphs", operation, "Boost binary archive (std::unordered_map)", {}, boostDictionaryRestore);
#endif
#if ZT_PEER_CEREAL
  add("graphs", operation, "cereal binary archive (std::unordered_map)", {}, cerealDictionaryRestore);
#endif
}

const bool registered = [] {
  addGraphRows(kSmall);
  addGraphRows(kLarge);
  addDictionaryRows("binary stream", ztDictionarySaveStream<Ztbostream>,
                    ztDictionaryRestoreStream<Ztbostream, Ztbistream>);
  addDictionaryRows("portable text stream", ztDictionarySaveStream<Ztpostream>,
                    ztDictionaryRestoreStream<Ztpostream, Ztpistream>);
  addDictionaryRows("file", ztDictionarySaveFile, ztDictionaryRestoreFile);
  return true;
}();

}  // namespace
