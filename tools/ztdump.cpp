// ztdump: prints the object graphs stored in a ZtFile, a binary stream file or a portable text
// file as an indented tree, without creating a single object: each object with its number in
// the graph and its class, back-references as @n, and the values of the library's classes
// decoded (integers, strings quoted and escaped, dates as dates, times as times in UTC).
//
//     ztdump stock.bin                 # the medium is found from the first bytes
//     ztdump --offsets stock.txt       # with the offset where each object starts
//
// The bytes are read by this program itself, one medium-specific reader under one decoder, so
// a damaged input is described with the offset where it stops making sense. An object of a
// class that is not the library's was written by a program's own class: its contents are that
// program's business, so the dump shows the object's identifier and offset and stops there
// with exit status 1. Damaged input also gives status 1; usage errors give 2.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "tool_support.h"

namespace {

const char* kUsage =
    "usage: ztdump [--offsets] [--from file|binary|portable] INPUT\n"
    "  prints every object graph stored in INPUT (- is standard input) as an indented tree;\n"
    "  the medium (ZtFile, binary stream, portable text) is found from the first bytes unless\n"
    "  --from names it; --offsets shows the offset where each object starts\n"
    "  --help, --version\n";

// Why the dump stops before the end of the input. `clientClass` marks an object of a class the
// library does not know, which is not damage.
struct Stop {
  std::string reason;
  bool clientClass = false;
};

[[noreturn]] void damaged(std::size_t at, const std::string& why) {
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

  virtual long i16() = 0;          // <<(int)
  virtual unsigned long u16() = 0; // <<(unsigned), counts and lengths
  virtual unsigned long u32() = 0; // <<(unsigned long), dates and times
  // A ZtCString's stored form: its length field and its characters (on a stream the
  // characters end at the first NUL, so they may be fewer than the length says).
  struct Text {
    unsigned long length;
    std::string chars;
  };
  virtual Text string() = 0;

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
    return {true, 0, signed16(little(2, "a back-reference"))};
  }
  long i16() override { return signed16(little(2, "an int")); }
  unsigned long u16() override { return little(2, "a count"); }
  unsigned long u32() override { return little(4, "a 4-byte value"); }
  Text string() override {
    const unsigned long length = little(2, "a string's length");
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
    if (c == '@') return {true, 0, signed16(little(2, "a back-reference"))};
    if (c != ':') damaged(at, "an object begins with neither ':' nor '@'");
    const unsigned long id = little(2, "an object's class identifier");
    if (byte("an object") != '{') damaged(pos_ - 1, "'{' is missing after the class identifier");
    return {false, static_cast<unsigned>(id), 0};
  }
  void endObject() override {
    if (byte("an object") != '}') damaged(pos_ - 1, "'}' is missing after an object's contents");
  }
  long i16() override { return signed16(little(2, "an int")); }
  unsigned long u16() override { return little(2, "a count"); }
  unsigned long u32() override { return little(4, "a 4-byte value"); }
  Text string() override {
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
    if (c == '@') return {true, 0, number(-32768, 32767, "a back-reference")};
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
  unsigned long u16() override { return static_cast<unsigned long>(number(0, 65535, "a count")); }
  unsigned long u32() override { return static_cast<unsigned long>(number(0, 4294967295L, "a 4-byte value")); }
  Text string() override {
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

const ClassInfo kClasses[] = {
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
};

const ClassInfo* findClass(unsigned id) {
  for (const ClassInfo& c : kClasses)
    if (c.id == id) return &c;
  return nullptr;
}

// A day number (the Julian day: 2415386 is 1 January 1901) as year-month-day.
std::string civilDate(unsigned long julian) {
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

std::string dateText(unsigned long julian) {
  if (julian == 0) return "invalid date (day 0)";
  return civilDate(julian) + " (day " + std::to_string(julian) + ")";
}

// Seconds since 00:00 GMT on 1 January 1901 as a UTC date and time.
std::string timeText(unsigned long seconds) {
  if (seconds == 0) return "invalid time (0)";
  const unsigned long inDay = seconds % 86400;
  char clock[32];
  std::snprintf(clock, sizeof clock, " %02lu:%02lu:%02lu UTC", inDay / 3600, inDay / 60 % 60, inDay % 60);
  return civilDate(2415386 + seconds / 86400) + clock;
}

std::string quoted(const std::string& s) {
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
  Dumper(Reader& in, bool offsets) : in_(in), offsets_(offsets) {}

  void graph(unsigned index) {
    std::printf("graph %u\n", index);
    in_.graphHeader();
    names_.assign(1, "null");
    object(1, "");
  }

 private:
  static constexpr int kMaxDepth = 512;

  void line(int depth, std::size_t at, const std::string& text) {
    if (offsets_) std::printf("%8zu  ", at);
    std::printf("%*s%s\n", 2 * depth, "", text.c_str());
  }

  void object(int depth, const std::string& label) {
    const std::size_t at = in_.offset();
    if (depth > kMaxDepth) damaged(at, "objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
    const Marker m = in_.marker();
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
      throw Stop{ztool::notALibraryClass(m.classID), true};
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
        const unsigned long count = in_.u16();
        line(depth, at, head + ", " + std::to_string(count) + (c->shape == Shape::bag ? " occurrence(s)" : " item(s)"));
        for (unsigned long i = 0; i < count; ++i) object(depth + 1, "");
        break;
      }
    }
    in_.endObject();
  }

  Reader& in_;
  bool offsets_;
  std::vector<std::string> names_;  // class of each object read in this graph, by number
};

}  // namespace

int main(int argc, char** argv) {
  ztool::Args args("ztdump", kUsage, {{"offsets", false}, {"from", true}});
  if (const int status = args.parse(argc, argv); status >= 0) return status;
  if (args.operands().size() != 1) return args.usageError("one INPUT is needed");
  const std::string input = args.operands()[0];

  std::string bytes;
  if (input == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ztdump: %s: cannot be read\n", input.c_str());
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "ztdump: %s: cannot be read\n", input.c_str());
      return 1;
    }
  }

  ztool::Medium medium = ztool::Medium::file;
  if (args.has("from")) {
    if (!ztool::parseMedium(args.value("from"), medium)) return args.usageError("unknown medium '" + args.value("from") + "'");
  } else if (bytes.empty()) {
    std::printf("%s: empty, no graph\n", input.c_str());
    return 0;
  } else if (!ztool::detectMedium(bytes.substr(0, 64), medium)) {
    std::fprintf(stderr, "ztdump: %s: not a stored object graph (no ZtFile, binary stream or portable text)\n",
                 input.c_str());
    return 1;
  }

  std::unique_ptr<Reader> reader;
  switch (medium) {
    case ztool::Medium::file: reader = std::make_unique<FileReader>(std::move(bytes)); break;
    case ztool::Medium::binary: reader = std::make_unique<BinaryReader>(std::move(bytes)); break;
    case ztool::Medium::portable: reader = std::make_unique<PortableReader>(std::move(bytes)); break;
  }
  std::printf("%s: %s\n", input.c_str(), reader->name());
  Dumper dump(*reader, args.has("offsets"));
  unsigned graphs = 0;
  try {
    while (!reader->atEnd()) dump.graph(++graphs);
  } catch (const Stop& stop) {
    std::fflush(stdout);
    std::fprintf(stderr, "ztdump: %s: %s\n", input.c_str(), stop.reason.c_str());
    return 1;
  }
  return 0;
}
