// The decoder behind ztdump: reads stored object graphs from bytes held in memory, one reader
// per medium (ZtFile, binary stream, portable text) under one walk of the graph, and writes the
// indented tree to a string. It creates no object and trusts nothing it reads: every read is
// bounded by what is left, nesting is bounded as the library bounds it, and a problem stops
// the walk with a Stop that says where and why.
//
//     std::string tree;
//     const ztool::dump::Result r = ztool::dump::run(bytes, ztool::Medium::file, false, tree);
//     if (!r.ok) ... r.stop.reason ...
//
// A medium differs from another only in how it writes markers, numbers, counts and values, so
// another stored form is one more Reader.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"

namespace ztool::dump {

// Why the dump stops before the end of the input. `clientClass` marks an object of a class the
// library does not know, which is not damage.
struct Stop {
  std::string reason;
  bool clientClass = false;
};

[[noreturn]] inline void damaged(std::size_t at, const std::string& why) {
  char where[40];
  std::snprintf(where, sizeof where, "damaged at offset %zu: ", at);
  throw Stop{where + why};
}

// What begins an object: its first occurrence (a class identifier) or a further one (the
// number the object got when first met; 0 stands for a null pointer).
struct Marker {
  bool reference;
  unsigned classID;
  long number;
};

// One medium's primitives over the whole input held in memory. Every read checks what is
// left, so a short or damaged input stops the dump with the offset where it went wrong.
class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  virtual ~Reader() = default;
  virtual const char* name() const = 0;

  std::size_t offset() const { return pos_; }
  // True when the input ends where the next graph would begin.
  virtual bool atEnd() { return pos_ == bytes_.size(); }
  // Reads what comes before a graph's first object (a ZtFile's magic number).
  virtual void graphHeader() {}
  virtual Marker marker() = 0;
  // Reads what follows an object's contents (a stream's closing brace).
  virtual void endObject() {}

  virtual long i16() = 0;            // <<(int)
  virtual unsigned long count() = 0; // a collection's count: <<(unsigned), wide <<(unsigned long)
  virtual unsigned long u32() = 0;   // <<(unsigned long), dates and times
  // A ZtCString's stored form: its length field and its characters (on a stream the
  // characters of the defined form end at the first NUL, so they may be fewer than the
  // length says; the wide form writes them all).
  struct Text {
    unsigned long length;
    std::string chars;
  };
  virtual Text string() = 0;

  // Inside a wide graph (one whose outermost object is the marker class 0x80FF) numbers,
  // counts and string lengths take 32 bits.
  bool wide = false;

 protected:
  unsigned char byte(const char* what) {
    if (pos_ >= bytes_.size()) damaged(pos_, std::string("the input ends inside ") + what);
    return static_cast<unsigned char>(bytes_[pos_++]);
  }
  unsigned long little(int width, const char* what) {
    if (bytes_.size() - pos_ < static_cast<std::size_t>(width)) damaged(pos_, std::string("the input ends inside ") + what);
    unsigned long v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<unsigned long>(byte(what)) << (8 * i);
    return v;
  }
  static long signed16(unsigned long v) { return v >= 0x8000 ? static_cast<long>(v) - 0x10000 : static_cast<long>(v); }
  static long signed32(unsigned long v) {
    return v >= 0x80000000UL ? static_cast<long>(static_cast<long long>(v) - 0x100000000LL) : static_cast<long>(v);
  }
  // A back-reference's number after its marker, on a medium of little-endian values.
  long referenceNumber() {
    return wide ? signed32(little(4, "a back-reference")) : signed16(little(2, "a back-reference"));
  }
  // The characters of a wide string: `length` raw bytes.
  std::string rawChars(unsigned long length) {
    if (bytes_.size() - pos_ < length) damaged(pos_, "the input ends inside a string of " + std::to_string(length) + " bytes");
    std::string s = bytes_.substr(pos_, length);
    pos_ += length;
    return s;
  }

  std::string bytes_;
  std::size_t pos_ = 0;
};

// A ZtFile: a magic number before each graph, 2-byte identifiers, ff ff and a 2-byte number
// for a further occurrence, no brackets around contents.
class FileReader : public Reader {
 public:
  using Reader::Reader;
  const char* name() const override { return "ZtFile"; }
  void graphHeader() override {
    const std::size_t at = pos_;
    if (little(4, "the magic number") != 0x8888) damaged(at, "the magic number is not 88 88 00 00");
  }
  Marker marker() override {
    const unsigned long id = little(2, "an object's class identifier");
    if (id != 0xFFFF) return {false, static_cast<unsigned>(id), 0};
    return {true, 0, referenceNumber()};
  }
  long i16() override { return signed16(little(2, "an int")); }
  unsigned long count() override { return little(wide ? 4 : 2, "a count"); }
  unsigned long u32() override { return little(4, "a 4-byte value"); }
  Text string() override {
    const unsigned long length = little(wide ? 4 : 2, "a string's length");
    if (bytes_.size() - pos_ < length) damaged(pos_, "the input ends inside a string of " + std::to_string(length) + " bytes");
    Text t{length, bytes_.substr(pos_, length)};
    pos_ += length;
    return t;
  }
};

// A binary stream: ':' identifier '{' contents '}' for a first occurrence, '@' and a 2-byte
// number for a further one; a string item is its 2-byte length and its characters.
class BinaryReader : public Reader {
 public:
  using Reader::Reader;
  const char* name() const override { return "binary stream"; }
  Marker marker() override {
    const std::size_t at = pos_;
    const unsigned char c = byte("an object");
    if (c == '@') return {true, 0, referenceNumber()};
    if (c != ':') damaged(at, "an object begins with neither ':' nor '@'");
    const unsigned long id = little(2, "an object's class identifier");
    if (byte("an object") != '{') damaged(pos_ - 1, "'{' is missing after the class identifier");
    return {false, static_cast<unsigned>(id), 0};
  }
  void endObject() override {
    if (byte("an object") != '}') damaged(pos_ - 1, "'}' is missing after an object's contents");
  }
  long i16() override { return signed16(little(2, "an int")); }
  unsigned long count() override { return little(wide ? 4 : 2, "a count"); }
  unsigned long u32() override { return little(4, "a 4-byte value"); }
  Text string() override {
    if (wide) {
      const unsigned long length = little(4, "a string's length");
      return {length, rawChars(length)};
    }
    const unsigned long length = little(2, "a string's length");
    const unsigned long chars = little(2, "a string item's length");
    if (bytes_.size() - pos_ < chars) damaged(pos_, "the input ends inside a string of " + std::to_string(chars) + " bytes");
    Text t{length, bytes_.substr(pos_, chars)};
    pos_ += chars;
    return t;
  }
};

// Portable text: items that are decimal numbers (each followed by a newline), escaped
// characters and quoted strings, with newlines wherever a line was wrapped.
class PortableReader : public Reader {
 public:
  using Reader::Reader;
  const char* name() const override { return "portable text"; }
  bool atEnd() override {
    skipNewlines();
    return pos_ == bytes_.size();
  }
  Marker marker() override {
    skipNewlines();
    const std::size_t at = pos_;
    const int c = character("an object");
    if (c == '@')
      return {true, 0, wide ? number(-2147483647L - 1, 2147483647L, "a back-reference") : number(-32768, 32767, "a back-reference")};
    if (c != ':') damaged(at, "an object begins with neither ':' nor '@'");
    const long id = number(0, 65535, "an object's class identifier");
    skipNewlines();
    const std::size_t brace = pos_;
    if (character("an object") != '{') damaged(brace, "'\\[' is missing after the class identifier");
    return {false, static_cast<unsigned>(id), 0};
  }
  void endObject() override {
    skipNewlines();
    const std::size_t at = pos_;
    if (character("an object") != '}') damaged(at, "'\\]' is missing after an object's contents");
  }
  long i16() override { return number(-32768, 32767, "an int"); }
  unsigned long count() override {
    return static_cast<unsigned long>(wide ? number(0, 4294967295L, "a count") : number(0, 65535, "a count"));
  }
  unsigned long u32() override { return static_cast<unsigned long>(number(0, 4294967295L, "a 4-byte value")); }
  Text string() override {
    if (wide) {
      // The length, then each character as an integer item (signed, as put(char) writes it).
      const auto length = static_cast<unsigned long>(number(0, 4294967295L, "a string's length"));
      std::string s;
      for (unsigned long i = 0; i < length; ++i) s += static_cast<char>(number(-128, 255, "a string's character"));
      return {length, s};
    }
    const auto length = static_cast<unsigned long>(number(0, 65535, "a string's length"));
    skipNewlines();
    const std::size_t at = pos_;
    if (byte("a string") != '"') damaged(at, "a string does not begin with '\"'");
    std::string s;
    for (;;) {
      if (pos_ < bytes_.size() && bytes_[pos_] == '\n') {  // a wrapped line
        ++pos_;
        continue;
      }
      if (pos_ < bytes_.size() && bytes_[pos_] == '"') {
        ++pos_;
        break;
      }
      s += static_cast<char>(character("a string"));
    }
    return {length, s};
  }

 private:
  void skipNewlines() {
    while (pos_ < bytes_.size() && (bytes_[pos_] == '\n' || bytes_[pos_] == '\r')) ++pos_;
  }
  // One escaped character.
  int character(const char* what) {
    const std::size_t at = pos_;
    const unsigned char c = byte(what);
    if (c != '\\') {
      if (c < 0x21 || c > 0x7E) damaged(at, "a byte that portable text never holds");
      return c;
    }
    switch (byte(what)) {
      case 'b': return 0x08;
      case 't': return 0x09;
      case 'n': return 0x0A;
      case 'f': return 0x0C;
      case 'r': return 0x0D;
      case '"': return '"';
      case '\\': return '\\';
      case '[': return '{';
      case ']': return '}';
      case 'x': {
        int v = 0;
        for (int i = 0; i < 2; ++i) {
          const int h = byte(what);
          if (!std::isxdigit(h)) damaged(at, "a \\x escape without two hex digits");
          v = v * 16 + (std::isdigit(h) ? h - '0' : std::tolower(h) - 'a' + 10);
        }
        return v;
      }
      default:
        damaged(at, "an unknown escape");
    }
  }
  // A decimal number item within [lo, hi].
  long number(long lo, long hi, const char* what) {
    skipNewlines();
    const std::size_t at = pos_;
    bool negative = false;
    if (pos_ < bytes_.size() && bytes_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    long long v = 0;
    std::size_t digits = 0;
    while (pos_ < bytes_.size() && std::isdigit(static_cast<unsigned char>(bytes_[pos_]))) {
      if (v < 100000000000LL) v = v * 10 + (bytes_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0) {
      if (pos_ == bytes_.size()) damaged(at, std::string("the input ends inside ") + what);
      damaged(at, std::string("no number where ") + what + " belongs");
    }
    if (negative) v = -v;
    if (v < lo || v > hi) damaged(at, std::string(what) + " out of range");
    return static_cast<long>(v);
  }
};

// How the library's classes store their contents.
enum class Shape { nothing, integer, date, time, string, association, collection, bag };

struct ClassInfo {
  unsigned id;
  const char* name;
  Shape shape;
};

inline const ClassInfo kClasses[] = {
    {0x8001, "ZtBinaryTree", Shape::collection},
    {0x8003, "ZtBTree", Shape::collection},
    {0x8004, "ZtBTreeDictionary", Shape::collection},
    {0x8007, "ZtCollectable", Shape::nothing},
    {0x8008, "ZtCollectableAssociation", Shape::association},
    {0x8009, "ZtCollectableDate", Shape::date},
    {0x800A, "ZtCollectableInt", Shape::integer},
    {0x800B, "ZtCollectableString", Shape::string},
    {0x800C, "ZtCollectableTime", Shape::time},
    {0x8010, "ZtDlistCollectables", Shape::collection},
    {0x801B, "ZtBag", Shape::bag},
    {0x8022, "ZtHashDictionary", Shape::collection},
    {0x8024, "ZtIdentityDictionary", Shape::collection},
    {0x8025, "ZtIdentitySet", Shape::collection},
    {0x8028, "ZtOrdered", Shape::collection},
    {0x802B, "ZtSet", Shape::collection},
    {0x8033, "ZtSlistCollectables", Shape::collection},
    {0x8035, "ZtSlistCollectablesQueue", Shape::collection},
    {0x8036, "ZtSlistCollectablesStack", Shape::collection},
    {0x804A, "ZtSortedVector", Shape::collection},
    {0x805E, "ZtHashTable", Shape::collection},
    {0x805F, "ZtCollectableIDAssociation", Shape::association},
    // The per-client records store nothing of their own; the restore cannot make them, but
    // what was written can be shown.
    {0x8053, "ZtProcess", Shape::nothing},
    {0x8059, "ZtThread", Shape::nothing},
};

// The identifier of the abstract collection classes: an object carrying it is of a program's
// own class derived from them.
constexpr unsigned kAbstractCollection = 0x801D;

// The marker class around the outermost object of a wide graph.
constexpr unsigned kWideGraph = 0x80FF;

inline const ClassInfo* findClass(unsigned id) {
  for (const ClassInfo& c : kClasses)
    if (c.id == id) return &c;
  return nullptr;
}

// A day number (the Julian day: 2415386 is 1 January 1901) as year-month-day.
inline std::string civilDate(unsigned long julian) {
  long long l = static_cast<long long>(julian) + 68569;
  const long long n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  const long long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const long long j = 80 * l / 2447;
  const long long day = l - 2447 * j / 80;
  l = j / 11;
  const long long month = j + 2 - 12 * l;
  const long long year = 100 * (n - 49) + i + l;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", year, month, day);
  return text;
}

inline std::string dateText(unsigned long julian) {
  if (julian == 0) return "invalid date (day 0)";
  return civilDate(julian) + " (day " + std::to_string(julian) + ")";
}

// Seconds since 00:00 GMT on 1 January 1901 as a UTC date and time.
inline std::string timeText(unsigned long seconds) {
  if (seconds == 0) return "invalid time (0)";
  const unsigned long inDay = seconds % 86400;
  char clock[32];
  std::snprintf(clock, sizeof clock, " %02lu:%02lu:%02lu UTC", inDay / 3600, inDay / 60 % 60, inDay % 60);
  return civilDate(2415386 + seconds / 86400) + clock;
}

inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += ztool::escaped(std::string(1, ch));
    }
  }
  return out + "\"";
}

// Walks one medium's graphs and prints them. Nesting is bounded as the library bounds it.
class Dumper {
 public:
  // Appends the tree to `out`.
  Dumper(Reader& in, bool offsets, std::string& out) : in_(in), offsets_(offsets), out_(out) {}

  void graph(unsigned index) {
    in_.graphHeader();
    names_.assign(1, "null");
    in_.wide = false;
    const std::size_t at = in_.offset();
    const Marker m = in_.marker();
    if (!m.reference && m.classID == kWideGraph) {
      // The marker takes no number and no level; the root follows inside it.
      out_ += "graph " + std::to_string(index) + " (wide form)\n";
      in_.wide = true;
      object(1, "");
      in_.endObject();
      return;
    }
    out_ += "graph " + std::to_string(index) + "\n";
    objectFrom(1, "", at, m);
  }

 private:
  static constexpr int kMaxDepth = 512;

  void line(int depth, std::size_t at, const std::string& text) {
    if (offsets_) {
      char where[32];
      std::snprintf(where, sizeof where, "%8zu  ", at);
      out_ += where;
    }
    out_.append(static_cast<std::size_t>(2 * depth), ' ');
    out_ += text;
    out_ += '\n';
  }

  void object(int depth, const std::string& label) {
    const std::size_t at = in_.offset();
    if (depth > kMaxDepth) damaged(at, "objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
    objectFrom(depth, label, at, in_.marker());
  }

  // The object whose marker `m`, read at `at`, was just read.
  void objectFrom(int depth, const std::string& label, std::size_t at, const Marker& m) {
    if (!m.reference && m.classID == kWideGraph)
      damaged(at, "the wide-graph marker (class 0x80ff) where only a graph's outermost object may stand");
    if (m.reference) {
      if (m.number < 0 || static_cast<std::size_t>(m.number) >= names_.size())
        damaged(at, "a back-reference to object " + std::to_string(m.number) + ", of " +
                        std::to_string(names_.size() - 1) + " read");
      line(depth, at, label + "@" + std::to_string(m.number) + " (" + names_[static_cast<std::size_t>(m.number)] + ")");
      return;
    }
    const std::string number = "#" + std::to_string(names_.size());
    const ClassInfo* c = findClass(m.classID);
    if (c == nullptr) {
      char text[64];
      std::snprintf(text, sizeof text, " class 0x%04x at offset %zu", m.classID, at);
      line(depth, at, label + number + text);
      throw Stop{m.classID == kAbstractCollection ? ztool::abstractCollectionClass() : ztool::notALibraryClass(m.classID),
                 true};
    }
    names_.emplace_back(c->name);
    const std::string head = label + number + " " + c->name;
    switch (c->shape) {
      case Shape::nothing: line(depth, at, head); break;
      case Shape::integer: line(depth, at, head + " " + std::to_string(in_.i16())); break;
      case Shape::date: line(depth, at, head + " " + dateText(in_.u32())); break;
      case Shape::time: line(depth, at, head + " " + timeText(in_.u32())); break;
      case Shape::string: {
        const Reader::Text t = in_.string();
        std::string text = head + " " + quoted(t.chars);
        if (t.length != t.chars.size()) text += " (length field " + std::to_string(t.length) + ")";
        line(depth, at, text);
        break;
      }
      case Shape::association:
        line(depth, at, head);
        object(depth + 1, "key: ");
        object(depth + 1, "value: ");
        break;
      case Shape::collection:
      case Shape::bag: {
        const unsigned long count = in_.count();
        line(depth, at, head + ", " + std::to_string(count) + (c->shape == Shape::bag ? " occurrence(s)" : " item(s)"));
        for (unsigned long i = 0; i < count; ++i) object(depth + 1, "");
        break;
      }
    }
    in_.endObject();
  }

  Reader& in_;
  bool offsets_;
  std::string& out_;
  std::vector<std::string> names_;  // class of each object read in this graph, by number
};

// What a whole run gives: the number of graphs read and, when it stopped early, why.
struct Result {
  bool ok;
  unsigned graphs;
  Stop stop;
};

// The reader of `medium` over `bytes`.
inline std::unique_ptr<Reader> readerFor(Medium medium, std::string bytes) {
  switch (medium) {
    case Medium::file: return std::make_unique<FileReader>(std::move(bytes));
    case Medium::binary: return std::make_unique<BinaryReader>(std::move(bytes));
    case Medium::portable: break;
  }
  return std::make_unique<PortableReader>(std::move(bytes));
}

// Dumps every graph in `in` to `out` until the end of the input or the first problem.
inline Result run(Reader& in, bool offsets, std::string& out) {
  Dumper dumper(in, offsets, out);
  unsigned graphs = 0;
  try {
    while (!in.atEnd()) dumper.graph(++graphs);
  } catch (const Stop& stop) {
    return {false, graphs, stop};
  }
  return {true, graphs, {}};
}

}  // namespace ztool::dump
