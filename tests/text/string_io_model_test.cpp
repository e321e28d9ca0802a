// String input, output and stored forms checked against a plain reference model.
//
// The model reads from a plain (text, position, eof, fail) stream and says, for each reader:
//   up to a delimiter: the characters before the first delimiter, which is consumed; without
//     one, the rest of the input and the end-of-file bit, and the fail bit too when nothing at
//     all was read; an empty field is the empty string with the stream still good;
//   a line: the same with the newline, after skipping white space (0x09-0x0D, 0x20, blank
//     lines included) when the skip-white-space setting is on;
//   a token: white space skipped (as the stream's skipws flag says), then the word up to the
//     next white space, which stays in the stream; the field width is 0 afterwards;
//   any reader on a stream that is not good: the empty string and the fail bit.
// Capacities: a shared representation is first cloned (roundCapacity(length)); a full buffer
// that must take one more character grows to roundCapacity(length + R); at the end the
// capacity drops to roundCapacity(length) when more than the maximum waste is spare.
// Stored forms are built byte by byte from their definitions (binary stream: 2-byte length and
// a counted string item; portable stream: a decimal length line and a quoted, escaped,
// wrapped string item; ZtFile: 2-byte length and the bytes) and read back.
//
// Random texts hold newlines, tabs, blanks, NULs, bytes above 0x7F and long lines, and the
// per-client settings are drawn at random (and restored after each test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/string_settings.h"
#include "support/temp_dir.h"
#include "support/xorshift.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/text/c_string.h"

namespace {

using SettingsGuard = zt::test::StringSettingsGuard;

class Rng : public zt::test::Xorshift {
 public:
  explicit Rng(std::uint64_t seed) : Xorshift(seed, 3) {}
  char ch() {
    static const char kMix[] = {' ', ' ', ' ', '\t', '\n', '\n', '\r', '\v', '\f', '\0', ',', 'x', '"', '\\', '{'};
    switch (in(0, 5)) {
      case 0:
        return kMix[in(0, sizeof kMix - 1)];
      case 1:
        return static_cast<char>(in(0, 255));
      default:
        return static_cast<char>(in('a', 'z'));
    }
  }
  // Mostly short pieces, sometimes a long line.
  std::string text(unsigned maxLen) {
    std::string s(oneIn(6) ? in(100, 700) : in(0, maxLen), ' ');
    for (auto& c : s) c = ch();
    return s;
  }
};

bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::string bytes(const ZtCString& s) { return std::string(s.data(), s.length()); }

// ---- the model ------------------------------------------------------------------------------

struct Settings {
  unsigned initial = 63, increment = 64, waste = 63;
  int skip = 1;
  unsigned roundCapacity(unsigned n) const {
    const auto n16 = static_cast<std::uint16_t>(n);
    const auto span = static_cast<std::uint16_t>(n16 - initial + increment - 1);
    return static_cast<std::uint16_t>(initial + static_cast<std::uint16_t>(span / increment) * increment);
  }
};

struct Rep {
  std::string chars;
  unsigned capacity;
};
using Handle = std::shared_ptr<Rep>;

struct MStream {
  std::string data;
  std::size_t pos = 0;
  bool eof = false, fail = false, skipws = true;
  bool good() const { return !eof && !fail; }
  std::string rest() const { return data.substr(pos); }
};

struct Model {
  Settings set;

  Handle make(const std::string& s) const {
    return std::make_shared<Rep>(Rep{s, set.roundCapacity(static_cast<unsigned>(s.size()))});
  }
  void clone(Handle& h) const {
    if (h.use_count() > 1) h = make(h->chars);
  }
  // Stores what was read, growing a full buffer one increment at a time, then trims it.
  void store(Rep& r, const std::string& got) const {
    r.chars = got;
    while (r.chars.size() > r.capacity) r.capacity = set.roundCapacity(r.capacity + set.increment);
    const unsigned fit = set.roundCapacity(static_cast<unsigned>(r.chars.size()));
    if (fit > r.capacity || set.waste < r.capacity - fit) r.capacity = fit;
  }

  std::string toDelim(MStream& s, char delim) const {
    if (!s.good()) {
      s.fail = true;
      return "";
    }
    const std::size_t k = s.data.find(delim, s.pos);
    if (k != std::string::npos) {
      std::string got = s.data.substr(s.pos, k - s.pos);
      s.pos = k + 1;
      return got;
    }
    std::string got = s.rest();
    s.pos = s.data.size();
    s.eof = true;
    if (got.empty()) s.fail = true;
    return got;
  }
  std::string line(MStream& s) const {
    if (set.skip != 0 && s.good()) {
      while (s.pos < s.data.size() && isWhite(s.data[s.pos])) ++s.pos;
      if (s.pos == s.data.size()) s.eof = s.fail = true;
    }
    return toDelim(s, '\n');
  }
  std::string token(MStream& s) const {
    if (!s.good()) {
      s.fail = true;
      return "";
    }
    if (s.skipws)
      while (s.pos < s.data.size() && isWhite(s.data[s.pos])) ++s.pos;
    const std::size_t from = s.pos;
    while (s.pos < s.data.size() && !isWhite(s.data[s.pos])) ++s.pos;
    if (s.pos == s.data.size()) s.eof = true;
    if (s.pos == from) s.fail = true;
    return s.data.substr(from, s.pos - from);
  }
};

Settings randomSettings(Rng& rng) {
  Settings set;
  set.initial = rng.oneIn(8) ? 0 : rng.in(1, 200);
  set.increment = rng.oneIn(8) ? 1 : rng.in(1, 150);
  set.waste = rng.oneIn(3) ? rng.in(0, 3) * set.increment : rng.in(0, 200);
  set.skip = static_cast<int>(rng.in(0, 2)) * 3;  // 0, 3 or 6: any non-zero value is "on"
  ZtCString::initialCapacity(set.initial);
  ZtCString::resizeIncrement(set.increment);
  ZtCString::maxWaste(set.waste);
  ZtCString::skipWhitespace(set.skip);
  return set;
}

// A stream buffer over a string that shows it a window of `window` characters at a time, or
// none at all (window 0: every character through underflow/uflow, no get area), so the
// readers meet delimiters and ends at every place relative to what the buffer holds.
class WindowBuf : public std::streambuf {
 public:
  WindowBuf(std::string text, std::size_t window) : text_(std::move(text)), window_(window) {}
  // Characters not yet taken.
  std::size_t remaining() const { return text_.size() - taken(); }

 protected:
  int_type underflow() override {
    const std::size_t at = taken();
    if (at == text_.size()) return traits_type::eof();
    if (window_ != 0) {
      char* p = text_.data() + at;
      setg(p, p, p + std::min(window_, text_.size() - at));
    }
    return traits_type::to_int_type(text_[at]);
  }
  int_type uflow() override {
    if (window_ != 0) return std::streambuf::uflow();
    if (pos_ == text_.size()) return traits_type::eof();
    return traits_type::to_int_type(text_[pos_++]);
  }
  int_type pbackfail(int_type c) override {
    const std::size_t at = taken();
    if (at == 0 || (!traits_type::eq_int_type(c, traits_type::eof()) && traits_type::to_char_type(c) != text_[at - 1]))
      return traits_type::eof();
    if (window_ != 0) {
      char* p = text_.data() + at - 1;
      setg(p, p, p + 1);
    } else {
      --pos_;
    }
    return traits_type::to_int_type(text_[at - 1]);
  }

 private:
  std::size_t taken() const {
    if (window_ == 0) return pos_;
    return gptr() == nullptr ? 0 : static_cast<std::size_t>(gptr() - text_.data());
  }
  std::string text_;
  std::size_t window_;
  std::size_t pos_ = 0;
};

enum class Reader { line, delim, token, extract, file, string };
const char* const kReaderNames[] = {"readLine", "readToDelim", "readToken", "operator>>", "readFile", "readString"};

TEST(StringIoModel, ReadersAgreeWithTheModelOnRandomInput) {
  SettingsGuard guard;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    Model m;
    m.set = randomSettings(rng);
    constexpr unsigned kHandles = 5;
    std::vector<ZtCString> lib(kHandles);
    std::vector<Handle> mod(kHandles);
    for (auto& h : mod) h = std::make_shared<Rep>(Rep{"", m.set.initial});

    for (int round = 0; round < 400; ++round) {
      if (rng.oneIn(25)) {
        m.set = randomSettings(rng);
        continue;
      }
      // The input: pieces of text joined by newlines or the delimiter, sometimes led by blank
      // lines, sometimes ending without a terminator.
      const char delim = "\n,\0 x\t"[rng.in(0, 5)];
      std::string input;
      for (unsigned n = rng.in(0, 4); n > 0; --n) {
        if (rng.oneIn(4)) input += std::string(rng.in(1, 3), rng.oneIn(2) ? '\n' : delim);
        input += rng.text(90);
        if (!rng.oneIn(4)) input += rng.oneIn(2) ? '\n' : delim;
      }
      // The whole input in the buffer, a window of 1 to 9 characters, or no buffer at all.
      const std::size_t windows[] = {input.size() + 1, rng.in(1, 9), 0};
      WindowBuf buf(input, windows[rng.in(0, 2)]);
      std::istream in(&buf);
      MStream ms{input};
      if (rng.oneIn(6)) {
        in.unsetf(std::ios::skipws);
        ms.skipws = false;
      }
      for (unsigned reads = rng.in(1, 5); reads > 0; --reads) {
        const unsigned a = rng.in(0, kHandles - 1);
        if (rng.oneIn(3)) {  // read into a string that shares its representation
          const unsigned b = rng.in(0, kHandles - 1);
          lib[a] = lib[b];
          mod[a] = mod[b];
        }
        const auto r = static_cast<Reader>(rng.in(0, 5));
        std::string got;
        switch (r) {
          case Reader::line:
            lib[a].readLine(in);
            got = m.line(ms);
            break;
          case Reader::delim:
            lib[a].readToDelim(in, delim);
            got = m.toDelim(ms, delim);
            break;
          case Reader::token:
            lib[a].readToken(in);
            got = m.token(ms);
            break;
          case Reader::extract:
            in >> lib[a];
            got = m.token(ms);
            break;
          case Reader::file:
            lib[a].readFile(in);
            got = m.toDelim(ms, '\0');
            break;
          case Reader::string:
            lib[a].readString(in);
            got = m.toDelim(ms, '\0');
            break;
        }
        m.clone(mod[a]);
        m.store(*mod[a], got);
        const std::string where = std::string(kReaderNames[static_cast<int>(r)]) + " in round " +
                                  std::to_string(round) + ", delimiter " + zt::test::hex(std::string(1, delim)) +
                                  ", I/R/W/skip " + std::to_string(m.set.initial) + "/" +
                                  std::to_string(m.set.increment) + "/" + std::to_string(m.set.waste) + "/" +
                                  std::to_string(m.set.skip) + ", input " + zt::test::hex(input);
        ASSERT_EQ(zt::test::hex(bytes(lib[a])), zt::test::hex(got)) << where;
        ASSERT_EQ(in.eof(), ms.eof) << where;
        ASSERT_EQ(in.fail(), ms.fail) << where;
        ASSERT_FALSE(in.bad()) << where;
        ASSERT_EQ(in.width(), 0) << where;
        ASSERT_EQ(buf.remaining(), ms.data.size() - ms.pos) << where;
        for (unsigned k = 0; k < kHandles; ++k) {
          ASSERT_EQ(bytes(lib[k]), mod[k]->chars) << where << ", handle " << k;
          ASSERT_EQ(lib[k].capacity(), mod[k]->capacity) << where << ", handle " << k;
          ASSERT_EQ(lib[k].data()[lib[k].length()], '\0') << where << ", handle " << k;
        }
      }
      // What is left is exactly the rest of the input, put-back characters included.
      ASSERT_EQ(zt::test::hex(std::string(std::istreambuf_iterator<char>(in.rdbuf()), {})), zt::test::hex(ms.rest()))
          << "round " << round;
    }
  }
}

// Long lines, where the capacity figure takes thousands of steps while the buffer grows a few
// times: under power-of-two and other increments, through each kind of stream buffer.
TEST(StringIoModel, LongLinesTakeEveryCapacityStep) {
  SettingsGuard guard;
  struct Case {
    unsigned initial, increment, waste;
  };
  for (const Case c : {Case{4, 4, 0}, Case{200, 64, 1000}, Case{10, 96, 50}, Case{1, 1, 0}, Case{0, 1000, 5000}}) {
    Model m;
    ZtCString::initialCapacity(m.set.initial = c.initial);
    ZtCString::resizeIncrement(m.set.increment = c.increment);
    ZtCString::maxWaste(m.set.waste = c.waste);
    ZtCString::skipWhitespace(m.set.skip = 0);
    for (std::size_t window : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{0}}) {
      for (std::size_t length : {std::size_t{5000}, std::size_t{60001}}) {  // the model counts in 16 bits
        SCOPED_TRACE("I/R/W " + std::to_string(c.initial) + "/" + std::to_string(c.increment) + "/" +
                     std::to_string(c.waste) + ", window " + std::to_string(window) + ", length " +
                     std::to_string(length));
        const std::string input = std::string(length, 'x') + "\nrest";
        WindowBuf buf(input, window);
        std::istream in(&buf);
        MStream ms{input};
        ZtCString s;
        Handle h = std::make_shared<Rep>(Rep{"", m.set.initial});
        s.readLine(in);
        m.store(*h, m.line(ms));
        ASSERT_EQ(s.length(), h->chars.size());
        EXPECT_EQ(bytes(s), h->chars);
        EXPECT_EQ(s.capacity(), h->capacity);
        EXPECT_EQ(buf.remaining(), ms.data.size() - ms.pos);
      }
    }
  }
}

// A few inputs where the chunk boundaries of the readers meet the delimiter or the end.
TEST(StringIoModel, ChunkEdgesAgreeWithTheModel) {
  SettingsGuard guard;
  Model m;
  ZtCString::initialCapacity(m.set.initial = 4);
  ZtCString::resizeIncrement(m.set.increment = 4);
  ZtCString::maxWaste(m.set.waste = 0);
  ZtCString::skipWhitespace(m.set.skip = 0);
  for (const char* input : {"abcd\nefgh", "abcd", "abcdefgh\n", "abcdefghi", "\n\n", "", "abcd efgh", "abcdefgh ij"}) {
    for (int reader = 0; reader < 2; ++reader) {
      SCOPED_TRACE(std::string(reader == 0 ? "readLine of " : "readToken of ") + zt::test::hex(input));
      std::istringstream in(input);
      MStream ms{input};
      for (int k = 0; k < 3; ++k) {
        ZtCString s;
        Handle h = std::make_shared<Rep>(Rep{"", m.set.initial});
        if (reader == 0) {
          s.readLine(in);
          m.store(*h, m.line(ms));
        } else {
          s.readToken(in);
          m.store(*h, m.token(ms));
        }
        EXPECT_EQ(bytes(s), h->chars) << "read " << k;
        EXPECT_EQ(s.capacity(), h->capacity) << "read " << k;
        EXPECT_EQ(in.eof(), ms.eof) << "read " << k;
        EXPECT_EQ(in.fail(), ms.fail) << "read " << k;
      }
    }
  }
}

TEST(StringIoModel, OutputIsThePaddedCharacters) {
  Rng rng(77);
  for (int i = 0; i < 300; ++i) {
    std::string text = rng.text(40);
    const auto width = static_cast<std::streamsize>(rng.in(0, 60));
    const char fill = rng.oneIn(2) ? '*' : ' ';
    const bool left = rng.oneIn(2);
    std::ostringstream got, want;
    for (auto* o : {static_cast<std::ostream*>(&got), static_cast<std::ostream*>(&want)}) {
      o->width(width);
      o->fill(fill);
      if (left) o->setf(std::ios::left, std::ios::adjustfield);
    }
    got << ZtCString(std::string_view(text)) << '|';
    want << std::string_view(text) << '|';
    ASSERT_EQ(zt::test::hex(got.str()), zt::test::hex(want.str())) << "width " << width << ", left " << left;
  }
}

// ---- stored forms -----------------------------------------------------------------------------

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// The text form: the length as a decimal line, then the characters up to the first NUL as one
// quoted string item, each escape one unit, a newline before any unit that would pass column
// 80 (the column counts from 0 on a fresh stream; the length line does not move it).
std::string portableForm(const std::string& chars) {
  const std::string item = chars.substr(0, chars.find('\0'));
  std::string out = std::to_string(chars.size()) + "\n";
  unsigned column = 0;
  auto unit = [&](const std::string& u) {
    column += static_cast<unsigned>(u.size());
    if (column > 80) {
      out += '\n';
      column = static_cast<unsigned>(u.size());
    }
    out += u;
  };
  unit("\"");
  for (char c : item) {
    const auto u = static_cast<unsigned char>(c);
    const char* esc = nullptr;
    switch (c) {
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '{': esc = "\\["; break;
      case '}': esc = "\\]"; break;
      default: break;
    }
    if (esc != nullptr) {
      unit(esc);
    } else if (u >= 0x21 && u <= 0x7E) {
      unit(std::string(1, c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      unit(buf);
    }
  }
  unit("\"");
  return out;
}

TEST(StringIoModel, StoredFormsAreByteExactAndReadBack) {
  SettingsGuard guard;
  zt::test::TempDir dir;
  Rng rng(5);
  for (int round = 0; round < 150; ++round) {
    Model m;
    m.set = randomSettings(rng);
    std::vector<std::string> texts(rng.in(1, 5));
    for (auto& t : texts) t = rng.oneIn(3) ? std::string() : rng.text(120);

    std::ostringstream binOut, txtOut;
    std::string binWant, txtWant, fileWant;
    const std::string path = dir.path("s" + std::to_string(round));
    {
      ZtFile f(path.c_str());
      for (const auto& t : texts) {
        ZtCString s{std::string_view(t)};
        const std::string item = t.substr(0, t.find('\0'));
        {
          Ztbostream b(binOut);
          s.saveOn(b);
          ASSERT_TRUE(b.good());
        }
        binWant += le16(static_cast<unsigned>(t.size())) + le16(static_cast<unsigned>(item.size())) + item;
        {
          // A fresh stream for each, so that each item starts at column 0.
          Ztpostream p(txtOut);
          s.saveOn(p);
          ASSERT_TRUE(p.good());
        }
        txtWant += portableForm(t);
        s.saveOn(f);
        ASSERT_EQ(f.Error(), 0);
        fileWant += le16(static_cast<unsigned>(t.size())) + t;
      }
    }
    ASSERT_EQ(zt::test::hex(binOut.str()), zt::test::hex(binWant)) << "round " << round;
    ASSERT_EQ(txtOut.str(), txtWant) << "round " << round;
    ASSERT_EQ(zt::test::hex(zt::test::readFileBytes(path)), zt::test::hex(fileWant)) << "round " << round;

    // Read back; every restore sets the capacity to roundCapacity(length), up or down.
    std::istringstream binIn(binOut.str()), txtIn(txtOut.str());
    Ztbistream bi(binIn);
    Ztpistream pi(txtIn);
    ZtFile f(path.c_str());
    for (const auto& t : texts) {
      const std::string item = t.substr(0, t.find('\0'));
      const unsigned cap = m.set.roundCapacity(static_cast<unsigned>(t.size()));
      // The target is shared with a bystander, or a private string with room to spare.
      const bool shared = rng.oneIn(2);
      const ZtCString bystander("keep me");
      ZtCString fromBin = shared ? bystander : ZtCString(300, 'q');
      ZtCString fromTxt = shared ? bystander : ZtCString(300, 'q');
      ZtCString fromFile = shared ? bystander : ZtCString(300, 'q');
      fromBin.restoreFrom(bi);
      fromTxt.restoreFrom(pi);
      fromFile.restoreFrom(f);
      ASSERT_TRUE(bi.good()) << "round " << round;
      ASSERT_TRUE(pi.good()) << "round " << round;
      ASSERT_EQ(f.Error() | f.Eof(), 0) << "round " << round;
      EXPECT_EQ(zt::test::hex(bytes(fromBin)), zt::test::hex(item)) << "round " << round;
      EXPECT_EQ(zt::test::hex(bytes(fromTxt)), zt::test::hex(item)) << "round " << round;
      EXPECT_EQ(zt::test::hex(bytes(fromFile)), zt::test::hex(t)) << "round " << round;
      EXPECT_EQ(fromFile.capacity(), cap) << "round " << round << ", length " << t.size();
      if (item.size() == t.size()) {
        EXPECT_EQ(fromBin.capacity(), cap) << "round " << round << ", length " << t.size();
        EXPECT_EQ(fromTxt.capacity(), cap) << "round " << round << ", length " << t.size();
      }
      EXPECT_EQ(bytes(bystander), "keep me");
    }
    // One more restore at the end of the input fails in the state; the file form leaves the
    // string as it was.
    ZtCString after("unchanged");
    after.restoreFrom(bi);
    EXPECT_TRUE(bi.fail() && bi.eof());
    EXPECT_LE(after.length(), after.capacity());
    EXPECT_EQ(after.data()[after.length()], '\0');
    ZtCString untouched("unchanged");
    untouched.restoreFrom(f);
    EXPECT_NE(f.Eof(), 0);
    EXPECT_EQ(bytes(untouched), "unchanged");
  }
}

}  // namespace
