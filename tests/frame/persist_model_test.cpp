// Object graphs against a plain reference: random graphs of lists, vectors, queues,
// associations and simple collectables, with shared objects, cycles and null members, are
// encoded by a small writer of their own, built from the stored forms alone (the object-graph
// form, the collection contents, each medium's primitive items). The library's bytes must
// match exactly on a file, a binary stream and a portable stream, and recursiveStoreSize must
// count them. Damaged copies (cut at every byte, single bytes changed, back-references out of
// range) are then decoded by a plain reference reader and by the library, and the reports,
// the graph returned and the stream or file state must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/collections/dlist.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/collections/stack_queue.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"

using zt::test::CapturedError;
using zt::test::ErrorCapture;
using zt::test::hex;

namespace {

enum class Medium { file, binary, portable };

// ---------------------------------------------------------------------------------------------
// The graph as plain data: node i is an object, kids are node numbers (-1 is a null member).

enum Kind : std::uint16_t {
  kPlain = 0x8007, kAssoc = 0x8008, kDate = 0x8009, kInt = 0x800A, kString = 0x800B,
  kTime = 0x800C, kDlist = 0x8010, kOrdered = 0x8028, kSlist = 0x8033, kQueue = 0x8035,
};

bool isCollection(std::uint16_t k) {
  return k == kDlist || k == kOrdered || k == kSlist || k == kQueue;
}

struct Node {
  std::uint16_t kind;
  int ival = 0;             // int
  std::string text;         // string
  std::uint32_t word = 0;   // date or time
  std::vector<int> kids;    // collection items, or an association's key and value
};
using Graph = std::vector<Node>;  // node 0 is the root

std::string randomText(std::mt19937& rng) {
  static const char pool[] = "ab \t\n\"\\{}xyz\x01\x7f\xe9\xff";
  std::size_t len = rng() % 4 == 0 ? 70 + rng() % 60 : rng() % 8;
  std::string s;
  for (std::size_t i = 0; i < len; ++i) s += pool[rng() % (sizeof pool - 1)];
  return s;
}

Graph randomGraph(std::uint32_t seed) {
  std::mt19937 rng(seed);
  static const std::uint16_t colls[] = {kOrdered, kSlist, kDlist, kQueue};
  static const std::uint16_t leaves[] = {kInt, kString, kDate, kTime, kPlain, kAssoc, kAssoc};
  int n = 2 + static_cast<int>(rng() % 18);
  Graph g(n);
  for (int i = 0; i < n; ++i) {
    Node& x = g[i];
    x.kind = (i == 0 || rng() % 3 == 0) ? colls[rng() % 4] : leaves[rng() % 7];
    x.ival = static_cast<int>(rng() % 65536) - 32768;
    x.text = randomText(rng);
    x.word = rng() % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
  }
  for (int i = 0; i < n; ++i) {
    Node& x = g[i];
    if (isCollection(x.kind)) {
      int items = static_cast<int>(rng() % 6);
      for (int k = 0; k < items; ++k) {
        // Vectors may hold a null; any node may be an item, itself and its holders included.
        x.kids.push_back(x.kind == kOrdered && rng() % 8 == 0 ? -1 : static_cast<int>(rng() % n));
      }
    } else if (x.kind == kAssoc) {
      // The key is fixed when the association is made: a non-association, or null.
      int key = static_cast<int>(rng() % n);
      if (g[key].kind == kAssoc || rng() % 10 == 0) key = -1;
      int value = rng() % 10 == 0 ? -1 : static_cast<int>(rng() % n);
      if (rng() % 5 == 0 && key >= 0) value = key;
      x.kids = {key, value};
    }
  }
  return g;
}

// The library's objects for a graph; owns them all.
struct Built {
  std::vector<std::unique_ptr<ZtCollectable>> objects;
  ZtCollectable* root() const { return objects[0].get(); }
};

Built build(const Graph& g) {
  Built b;
  std::vector<ZtCollectable*> p(g.size(), nullptr);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const Node& x = g[i];
    ZtCollectable* o = nullptr;
    switch (x.kind) {
      case kPlain: o = new ZtCollectable; break;
      case kInt: o = new ZtCollectableInt(x.ival); break;
      case kString: o = new ZtCollectableString(x.text.c_str()); break;
      case kDate: { ZtDate d; d.julian = x.word; o = new ZtCollectableDate(d); break; }
      case kTime: { ZtTime t; t.seconds = x.word; o = new ZtCollectableTime(t); break; }
      case kOrdered: o = new ZtOrdered; break;
      case kSlist: o = new ZtSlistCollectables; break;
      case kDlist: o = new ZtDlistCollectables; break;
      case kQueue: o = new ZtSlistCollectablesQueue; break;
      default: break;
    }
    p[i] = o;
  }
  for (std::size_t i = 0; i < g.size(); ++i) {  // associations: keys are never associations
    if (g[i].kind == kAssoc) p[i] = new ZtCollectableAssociation(g[i].kids[0] < 0 ? nullptr : p[g[i].kids[0]], nullptr);
  }
  for (std::size_t i = 0; i < g.size(); ++i) {
    const Node& x = g[i];
    auto kid = [&](int k) { return k < 0 ? nullptr : p[k]; };
    if (x.kind == kAssoc) static_cast<ZtCollectableAssociation*>(p[i])->value(kid(x.kids[1]));
    if (isCollection(x.kind)) {
      auto* c = static_cast<ZtCollection*>(p[i]);
      for (int k : x.kids) {
        if (k >= 0) { c->insert(p[k]); continue; }
        auto* v = static_cast<ZtOrdered*>(c);
        v->insert(p[0]);
        v->at(static_cast<int>(v->entries()) - 1) = nullptr;
      }
    }
  }
  for (ZtCollectable* o : p) b.objects.emplace_back(o);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Reference writer: each medium's primitive items, then the object-graph form on top.

struct Writer {
  Medium m;
  std::string out;
  unsigned column = 0;  // portable: characters since the last newline the wrapping inserted

  void raw(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void decimal(long long v) { out += std::to_string(v) + "\n"; }
  void wrap(const std::string& unit) {
    column += static_cast<unsigned>(unit.size());
    if (column > 80) { out += '\n'; column = static_cast<unsigned>(unit.size()); }
    out += unit;
  }
  static std::string escape(unsigned char c) {
    switch (c) {
      case 0x08: return "\\b";
      case 0x09: return "\\t";
      case 0x0A: return "\\n";
      case 0x0C: return "\\f";
      case 0x0D: return "\\r";
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '{': return "\\[";
      case '}': return "\\]";
      default: break;
    }
    if (c >= 0x21 && c <= 0x7E) return std::string(1, static_cast<char>(c));
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
  }
  // Items of the virtual streams (the file writes the same widths as raw bytes).
  void chr(char c) {  // operator<<(char)
    if (m == Medium::portable) wrap(escape(static_cast<unsigned char>(c))); else raw(static_cast<unsigned char>(c), 1);
  }
  void i16(int v) { if (m == Medium::portable) decimal(v); else raw(static_cast<std::uint16_t>(v), 2); }
  void u16(unsigned v) { if (m == Medium::portable) decimal(v); else raw(v, 2); }
  void u32(std::uint32_t v) { if (m == Medium::portable) decimal(v); else raw(v, 4); }
  void str(const std::string& s) {  // operator<<(const char*); the file writes the bytes only
    if (m == Medium::file) { out += s; return; }
    if (m == Medium::binary) { raw(s.size(), 2); out += s; return; }
    wrap("\"");
    for (char c : s) wrap(escape(static_cast<unsigned char>(c)));
    wrap("\"");
  }
};

struct BackRef { std::size_t at; };  // where a file or binary back-reference's index begins

void encodeObject(const Graph& g, int n, Writer& w, std::map<int, int>& numbers,
                  std::vector<BackRef>* refs) {
  auto it = n < 0 ? numbers.end() : numbers.find(n);
  if (n < 0 || it != numbers.end()) {
    int index = n < 0 ? 0 : it->second;
    if (w.m == Medium::file) w.raw(0xFFFF, 2); else w.chr('@');
    if (refs && w.m != Medium::portable) refs->push_back({w.out.size()});
    w.i16(index);
    return;
  }
  int number = static_cast<int>(numbers.size()) + 1;
  numbers[n] = number;
  const Node& x = g[n];
  if (w.m == Medium::file) {
    w.raw(x.kind, 2);
  } else {
    w.chr(':');
    w.u16(x.kind);
    w.chr('{');
  }
  switch (x.kind) {
    case kInt: w.i16(x.ival); break;
    case kString: w.u16(static_cast<unsigned>(x.text.size())); w.str(x.text); break;
    case kDate: case kTime: w.u32(x.word); break;
    case kAssoc: for (int k : x.kids) encodeObject(g, k, w, numbers, refs); break;
    case kPlain: break;
    default:
      w.u16(static_cast<unsigned>(x.kids.size()));
      for (int k : x.kids) encodeObject(g, k, w, numbers, refs);
  }
  if (w.m != Medium::file) w.chr('}');
}

std::string encode(const Graph& g, Medium m, std::vector<BackRef>* refs = nullptr) {
  Writer w{m, {}, 0};
  if (m == Medium::file) w.raw(0x8888, 4);
  std::map<int, int> numbers;
  encodeObject(g, 0, w, numbers, refs);
  return w.out;
}

// ---------------------------------------------------------------------------------------------
// Reference reader for the file and the binary stream.

struct Expected {
  std::vector<CapturedError> reports;
  std::optional<Graph> graph;  // the graph reachable from the result; empty for null
  bool unmodelled = false;     // the input named a class this reader does not decode
  bool fail = false, eof = false;  // stream: fail and eof bits; file: Error() and Eof()
};

std::string format(const char* fmt, long a = 0, long b = 0) {
  char buf[80];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

struct Reader {
  Reader(Medium medium, const std::string& input) : m(medium), in(input) {}
  Medium m;
  const std::string& in;
  std::size_t pos = 0;
  bool fail = false, eof = false;
  Expected ex;
  std::vector<int> table;  // read table: node numbers of the decoded graph; [0] is the nil
  bool haveTable = false;
  bool uncreated = false;  // a class had no creator: the outermost restore answers null
  Graph out;

  bool good() const { return !fail && !eof; }
  bool avail(std::size_t n) const { return in.size() - pos >= n; }
  // One value of `width` bytes; false (end and fail, or the file's end indicator) when short.
  bool value(int width, std::uint64_t& v) {
    if (!avail(width)) {
      pos = in.size();
      eof = true;
      if (m == Medium::binary) fail = true;
      return false;
    }
    v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[pos++])) << (8 * i);
    return true;
  }
  unsigned char chr() {  // binary single byte: 0xFF at the end, state unchanged
    return avail(1) ? static_cast<unsigned char>(in[pos++]) : 0xFF;
  }
  int i16() { std::uint64_t v = 0; value(2, v); return static_cast<std::int16_t>(v); }
  unsigned u16() { std::uint64_t v = 0; value(2, v); return static_cast<unsigned>(v); }
  bool stopped() const { return m == Medium::file ? eof || fail : !good(); }

  void report(std::uint16_t code, ZtSeverity sev, std::uint16_t cls, std::string text) {
    ex.reports.push_back({code, sev, cls, std::move(text)});
  }

  // Restores one object; answers its node in `out`, or -1 for null.
  int restore() {
    bool top = false;
    unsigned char c = 0;
    if (m == Medium::binary) {
      if (!good()) return -1;
      if (!avail(1)) { eof = fail = true; return -1; }
      c = chr();
    }
    if (!haveTable) {
      if (m == Medium::file) {
        std::uint64_t magic = 0;
        // A file too short for its header holds no object: null, nothing reported.
        if (!value(4, magic)) return -1;
        if (magic != 0x8888) {
          report(MAIN_MAGIC, sevFatal, 0x8007,
                 format("[MAGIC] Bad magic number: %ld (should be %ld)",
                        static_cast<long>(static_cast<std::int32_t>(magic)), 0x8888L));
        }
      }
      haveTable = top = true;
      table = {-1};
    }
    int result = -1;
    auto streamError = [&] {
      report(MAIN_STREAM, sevWarning, 0x8007, "[STREAM] Bad input stream");
      fail = true;
      result = -1;
    };
    bool ref = false, first = false;
    std::uint16_t id = 0;
    if (m == Medium::file) {
      std::uint64_t v = 0;
      if (!value(2, v)) { if (top) haveTable = false; return -1; }
      id = static_cast<std::uint16_t>(v);
      ref = id == 0xFFFF;
      first = !ref;
    } else if (c == '@') {
      ref = true;
    } else if (c == ':') {
      id = static_cast<std::uint16_t>(u16());
      unsigned char b = chr();
      if (!good() || b != '{') streamError(); else first = true;
    } else {
      streamError();
    }
    if (ref) {
      int i = i16();
      if (m == Medium::binary && !good()) {
        streamError();
      } else if (m == Medium::file && stopped()) {
        result = -1;
      } else if (i < 0 || i >= static_cast<int>(table.size())) {
        report(MAIN_INDEX, sevFatal, 0x8028,
               format("[INDEX] Index (%d) out of range [0->%d]", i, static_cast<int>(table.size()) - 1));
      } else {
        result = table[i];
      }
    } else if (first) {
      result = create(id);
      if (result >= 0) {
        table.push_back(result);
        contents(result);
      }
      if (m == Medium::binary) chr();  // the closing brace, not checked
    }
    if (top) haveTable = false;
    return result;
  }

  int create(std::uint16_t id) {
    static const std::uint16_t known[] = {kPlain, kAssoc, kDate, kInt, kString, kTime,
                                          kDlist, kOrdered, kSlist, kQueue};
    static const std::uint16_t others[] = {0x8001, 0x8003, 0x8004, 0x801B, 0x8022, 0x8024,
                                           0x8025, 0x802B, 0x8036, 0x804A, 0x805F};
    for (auto k : known) {
      if (k == id) {
        Node x;
        x.kind = id;
        out.push_back(x);
        return static_cast<int>(out.size()) - 1;
      }
    }
    for (auto k : others) {
      if (k == id) ex.unmodelled = true;
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "[NOCREATE] ZtFactory: no create function for class with ID %hu (0x%hx)", id, id);
    report(MAIN_NOCREATE, sevWarning, 0x8007, buf);
    fail = true;  // the medium fails: what follows cannot be read in step
    uncreated = true;
    return -1;
  }

  void contents(int n) {
    switch (out[n].kind) {
      case kInt: out[n].ival = i16(); break;
      case kDate: case kTime: { std::uint64_t v = 0; value(4, v); out[n].word = static_cast<std::uint32_t>(v); break; }
      case kString: {
        unsigned len = u16();
        if (m == Medium::file) {
          if (stopped()) break;
          std::size_t got = std::min<std::size_t>(len, in.size() - pos);
          out[n].text = in.substr(pos, got);
          pos += got;
          if (got < len) eof = true;
          break;
        }
        // The string item: its own length, then its bytes, cut to the room restored above.
        unsigned L = u16();
        if (fail) break;
        unsigned take = std::min(L, len);
        std::size_t got = std::min<std::size_t>(take, in.size() - pos);
        out[n].text = in.substr(pos, got);
        // A string read from a stream ends at its first NUL.
        out[n].text = out[n].text.substr(0, out[n].text.find('\0'));
        pos += got;
        if (got < take) { eof = fail = true; break; }
        if (take < L) {
          // The rest of a cut string is skipped; running out of input there is its end.
          if (!avail(L - take)) eof = true;
          pos = std::min(in.size(), pos + (L - take));
          fail = true;
        }
        break;
      }
      case kAssoc: {
        int key = restore();
        // On a file the value is not read once the key failed the file.
        int value = m == Medium::file && stopped() ? -1 : restore();
        out[n].kids = {key, value};
        break;
      }
      case kPlain: break;
      default: {
        unsigned count = u16();
        if (stopped()) break;
        for (unsigned k = 0; k < count; ++k) {
          int item = restore();
          if (stopped()) break;
          // A vector refuses a null item (it cannot order or compare a nil).
          if (item >= 0 || out[n].kind != kOrdered) out[n].kids.push_back(item);
        }
      }
    }
  }
};

Expected decodeModel(Medium m, const std::string& in) {
  Reader r(m, in);
  int root = r.restore();
  Expected ex = r.ex;
  ex.fail = r.fail;
  ex.eof = r.eof;
  if (root >= 0 && !r.uncreated) {
    // Renumber so that the result is node 0, as in a built graph.
    Graph g = r.out;
    std::vector<int> map(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) map[i] = static_cast<int>(i);
    std::swap(map[0], map[root]);
    Graph h(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
      h[map[i]] = g[i];
      for (int& k : h[map[i]].kids) if (k >= 0) k = map[k];
    }
    ex.graph = h;
  }
  return ex;
}

// ---------------------------------------------------------------------------------------------
// Comparing a library object with a node of a plain graph, object identity for identity.

struct Matcher {
  const Graph& g;
  std::map<int, const ZtCollectable*> toObject;
  std::map<const ZtCollectable*, int> toNode;
  std::string why;

  static void collect(ZtCollectable* item, void* data) {
    static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item);
  }

  bool same(int n, const ZtCollectable* o) {
    if (n < 0 || o == nullptr) {
      if ((n < 0) != (o == nullptr)) why = "null against non-null";
      return (n < 0) == (o == nullptr);
    }
    auto a = toObject.find(n);
    auto b = toNode.find(o);
    if (a != toObject.end() || b != toNode.end()) {
      if (a == toObject.end() || b == toNode.end() || a->second != o || b->second != n) {
        why = "sharing differs at node " + std::to_string(n);
        return false;
      }
      return true;
    }
    toObject[n] = o;
    toNode[o] = n;
    const Node& x = g[n];
    if (o->isA() != x.kind) { why = "class differs at node " + std::to_string(n); return false; }
    switch (x.kind) {
      case kInt:
        if (static_cast<const ZtCollectableInt*>(o)->value() != x.ival) { why = "int differs"; return false; }
        return true;
      case kString: {
        const ZtCString& s = static_cast<const ZtCollectableString*>(o)->value();
        if (std::string(s.data(), s.length()) != x.text) { why = "string differs at node " + std::to_string(n) + ": " + hex(std::string(s.data(), s.length())) + " against " + hex(x.text); return false; }
        return true;
      }
      case kDate:
        if (static_cast<const ZtCollectableDate*>(o)->value().julian != x.word) { why = "date differs"; return false; }
        return true;
      case kTime:
        if (static_cast<const ZtCollectableTime*>(o)->value().seconds != x.word) { why = "time differs"; return false; }
        return true;
      case kAssoc: {
        auto* as = static_cast<const ZtCollectableAssociation*>(o);
        return same(x.kids[0], as->key()) && same(x.kids[1], as->value());
      }
      case kPlain: return true;
      default: {
        std::vector<ZtCollectable*> items;
        const_cast<ZtCollection*>(static_cast<const ZtCollection*>(o))->apply(collect, &items);
        if (items.size() != x.kids.size()) { why = "item count differs at node " + std::to_string(n); return false; }
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (!same(x.kids[i], items[i])) return false;
        }
        return true;
      }
    }
  }
};

std::string dump(const Graph& g) {
  std::string s = "\n";
  for (std::size_t i = 0; i < g.size(); ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu: %04x", i, g[i].kind);
    s += buf;
    for (int k : g[i].kids) s += " " + std::to_string(k);
    s += "\n";
  }
  return s;
}

std::string describe(const std::vector<CapturedError>& v) {
  std::string s;
  for (const auto& e : v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04x/%d/%04x ", e.code, static_cast<int>(e.severity), e.classID);
    s += buf + e.text + "\n";
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Running the library on one medium.

struct Outcome {
  ZtCollectable* object;
  std::vector<CapturedError> reports;
  bool fail, eof;
};

class Media {
 public:
  std::string save(Medium m, const ZtCollectable* o, bool& failed) {
    if (m == Medium::file) {
      std::remove(path_.c_str());
      {
        ZtFile f(path_.c_str());
        o->recursiveSaveOn(f);
        failed = f.Error() != 0;
      }
      return zt::test::readFileBytes(path_);
    }
    std::ostringstream out;
    if (m == Medium::binary) {
      Ztbostream s(out);
      o->recursiveSaveOn(s);
      failed = s.fail();
    } else {
      Ztpostream s(out);
      o->recursiveSaveOn(s);
      s.flush();
      failed = s.fail();
    }
    return out.str();
  }

  Outcome restore(Medium m, const std::string& bytes) {
    ErrorCapture errors;
    Outcome r{};
    if (m == Medium::file) {
      zt::test::writeFileBytes(path_, bytes);
      ZtFile f(path_.c_str());
      r.object = ZtCollectable::recursiveRestoreFrom(f);
      r.fail = f.Error() != 0;
      r.eof = f.Eof() != 0;
    } else {
      std::istringstream in(bytes);
      if (m == Medium::binary) {
        Ztbistream s(in);
        r.object = ZtCollectable::recursiveRestoreFrom(s);
        r.fail = s.fail();
        r.eof = s.eof();
      } else {
        Ztpistream s(in);
        r.object = ZtCollectable::recursiveRestoreFrom(s);
        r.fail = s.fail();
        r.eof = s.eof();
      }
    }
    r.reports = errors.errors();
    return r;
  }

 private:
  zt::test::TempDir dir_;
  std::string path_ = dir_.path("graph.bin");
};

// Restores `bytes` with the library and with the reference reader and compares everything.
// `modelled` counts the variants that could be compared.
void compareDamaged(Media& media, Medium m, const std::string& bytes, const std::string& what,
                    int& modelled) {
  Expected ex = decodeModel(m, bytes);
  Outcome got = media.restore(m, bytes);
  if (!ex.unmodelled) {
    ++modelled;
    EXPECT_EQ(describe(got.reports), describe(ex.reports)) << what << "\n" << hex(bytes);
    EXPECT_EQ(got.fail, ex.fail) << what << " fail/error\n" << hex(bytes);
    EXPECT_EQ(got.eof, ex.eof) << what << " eof\n" << hex(bytes);
    ASSERT_EQ(got.object != nullptr, ex.graph.has_value()) << what << "\n" << hex(bytes);
    if (got.object) {
      Matcher match{*ex.graph, {}, {}, {}};
      EXPECT_TRUE(match.same(0, got.object)) << what << ": " << match.why << "\n" << hex(bytes);
    }
  }
  zt::detail::destroyGraph(got.object);
}

const Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};
const char* name(Medium m) { return m == Medium::file ? "file" : m == Medium::binary ? "binary" : "portable"; }

class GraphModel : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(GraphModel, StoredBytesSizeAndRoundTripMatchTheReference) {
  Graph g = randomGraph(GetParam());
  Built b = build(g);
  Media media;
  for (Medium m : kMedia) {
    SCOPED_TRACE(name(m));
    bool failed = true;
    std::string bytes = media.save(m, b.root(), failed);
    EXPECT_FALSE(failed);
    std::string want = encode(g, m);
    ASSERT_EQ(hex(bytes), hex(want)) << (m == Medium::portable ? bytes : "");
    if (m == Medium::file) {
      EXPECT_EQ(b.root()->recursiveStoreSize(), want.size());
    }
    Outcome back = media.restore(m, bytes);
    EXPECT_EQ(describe(back.reports), "");
    EXPECT_FALSE(back.fail);
    // What the reference reader makes of the clean file: the graph less a vector's null items.
    Expected ex = decodeModel(Medium::file, encode(g, Medium::file));
    ASSERT_TRUE(ex.graph.has_value());
    EXPECT_EQ(describe(ex.reports), "");
    Matcher match{*ex.graph, {}, {}, {}};
    EXPECT_TRUE(match.same(0, back.object)) << match.why << dump(g);
    zt::detail::destroyGraph(back.object);
  }
}

TEST_P(GraphModel, DamagedInputIsReportedAsTheReferenceReaderSays) {
  Graph g = randomGraph(GetParam());
  std::mt19937 rng(GetParam() * 7919u + 1);
  Media media;
  int modelled = 0, tried = 0;
  for (Medium m : {Medium::file, Medium::binary}) {
    SCOPED_TRACE(name(m));
    std::vector<BackRef> refs;
    std::string good = encode(g, m, &refs);
    for (std::size_t cut = 0; cut < good.size(); ++cut, ++tried) {
      compareDamaged(media, m, good.substr(0, cut), "cut at " + std::to_string(cut), modelled);
    }
    for (int k = 0; k < 40; ++k, ++tried) {
      std::string bad = good;
      std::size_t at = rng() % bad.size();
      bad[at] = static_cast<char>(rng() % 3 == 0 ? bad[at] ^ (1 << (rng() % 8)) : rng());
      compareDamaged(media, m, bad, "byte " + std::to_string(at) + " changed", modelled);
    }
    for (const BackRef& r : refs) {
      for (int index : {-1, -32768, 1000, static_cast<int>(rng() % 40)}) {
        std::string bad = good;
        bad[r.at] = static_cast<char>(index & 0xFF);
        bad[r.at + 1] = static_cast<char>((index >> 8) & 0xFF);
        compareDamaged(media, m, bad, "back-reference " + std::to_string(index), modelled);
        ++tried;
      }
    }
  }
  // Text cut anywhere: the restore ends, the cut shows in the state, and what comes back is
  // the root or null.
  std::string text = encode(g, Medium::portable);
  for (std::size_t cut = GetParam() % 3; cut < text.size(); cut += 3) {
    Outcome got = media.restore(Medium::portable, text.substr(0, cut));
    EXPECT_TRUE(got.fail || got.eof) << "cut at " << cut;
    if (got.object) {
      EXPECT_EQ(got.object->isA(), g[0].kind) << "cut at " << cut;
    }
    for (const auto& e : got.reports) {
      EXPECT_TRUE(e.code == MAIN_STREAM || e.code == MAIN_NOCREATE || e.code == MAIN_INDEX ||
                  (e.code >> 12) == 1)
          << "cut at " << cut << ": " << e.text;
    }
    zt::detail::destroyGraph(got.object);
  }
  // Most variants stay within the classes the reference reader decodes.
  EXPECT_GT(modelled * 4, tried * 3);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GraphModel, ::testing::Range(1u, 41u));

// A big, shallow graph: a vector of `groups` collections, each of up to `perGroup` items that
// are new leaves, associations of leaves, or references back to any node met before, so the
// numbering and the read table grow far past their first sizes and sharing crosses groups.
Graph bigGraph(std::uint32_t seed, int groups, int perGroup) {
  std::mt19937 rng(seed);
  static const std::uint16_t colls[] = {kOrdered, kSlist, kDlist, kQueue};
  static const std::uint16_t leaves[] = {kInt, kString, kDate, kTime, kPlain};
  Graph g(1);
  g[0].kind = kOrdered;
  std::vector<int> leafNodes;
  auto leaf = [&] {
    Node x;
    x.kind = leaves[rng() % 5];
    x.ival = static_cast<int>(rng() % 65536) - 32768;
    x.text = randomText(rng);
    x.word = static_cast<std::uint32_t>(rng());
    g.push_back(x);
    leafNodes.push_back(static_cast<int>(g.size()) - 1);
    return static_cast<int>(g.size()) - 1;
  };
  for (int c = 0; c < groups; ++c) {
    Node coll;
    coll.kind = colls[rng() % 4];
    g.push_back(coll);
    const int ci = static_cast<int>(g.size()) - 1;
    g[0].kids.push_back(ci);
    const int items = static_cast<int>(rng() % static_cast<unsigned>(perGroup + 1));
    for (int k = 0; k < items; ++k) {
      const unsigned pick = rng() % 4;
      int item;
      if (pick == 0 && !leafNodes.empty()) {
        item = leafNodes[rng() % leafNodes.size()];  // shared with an earlier group
      } else if (pick == 1) {
        Node a;
        a.kind = kAssoc;
        const int key = leaf();
        const int value = rng() % 3 == 0 ? key : leaf();
        a.kids = {key, value};
        g.push_back(a);
        item = static_cast<int>(g.size()) - 1;
      } else {
        item = leaf();
      }
      g[ci].kids.push_back(item);
    }
  }
  return g;
}

// Stored bytes, size and the restored graph (sharing included) of big graphs, on every medium.
TEST(GraphModelBig, ThousandsOfSharedObjectsMatchTheReference) {
  for (std::uint32_t seed : {7u, 8u}) {
    Graph g = bigGraph(seed, 300, 60);
    ASSERT_GT(g.size(), 10000u);
    ASSERT_LT(g.size(), 32000u);
    Built b = build(g);
    Media media;
    Expected ex = decodeModel(Medium::file, encode(g, Medium::file));
    ASSERT_TRUE(ex.graph.has_value());
    for (Medium m : kMedia) {
      SCOPED_TRACE(name(m));
      bool failed = true;
      const std::string bytes = media.save(m, b.root(), failed);
      EXPECT_FALSE(failed);
      const std::string want = encode(g, m);
      ASSERT_EQ(bytes.size(), want.size());
      ASSERT_TRUE(bytes == want);
      if (m == Medium::file) {
        EXPECT_EQ(b.root()->recursiveStoreSize(), want.size());
      }
      Outcome back = media.restore(m, bytes);
      EXPECT_EQ(describe(back.reports), "");
      EXPECT_FALSE(back.fail);
      Matcher match{*ex.graph, {}, {}, {}};
      EXPECT_TRUE(match.same(0, back.object)) << match.why;
      zt::detail::destroyGraph(back.object);
    }
  }
}

}  // namespace
