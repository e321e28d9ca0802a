// The portable text reader checked against a plain reference reader on damaged and unusual
// text: strings cut at every byte, stray quotes and backslashes, every escape, \x with zero,
// one or two hex digits, strings longer than their buffer, buffers of 0 to 40 bytes.
//
// ReaderModel below reads a std::string the way the reader is meant to, one raw character at
// a time, with the standard stream rules spelt out (a failed sentry sets the fail bit, end of
// input sets the end-of-file and fail bits, a bounded line read that extracts nothing fails).
// Random operation sequences run on both; after every operation the buffer's bytes (and the
// guard bytes past it), the reports (code, severity, class id, formatted text), the
// characters left unread and the stream state must agree.
//
// The reader's own choices, followed here: \x not followed by a hex digit yields NUL and
// sets the fail bit; a string cut by the end of input or by a failed escape stops there,
// keeps what fitted, NUL-terminated, and makes no further report. A string that does not
// start with a double quote is reported (at the end of input too, after checkRead's reports)
// and reading goes on after the up to 30 characters the report consumed, to the next quote.
#include "zt/stream/pstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/xorshift.h"
#include "zt/frame/collectable.h"

namespace {

using zt::test::CapturedError;
using zt::test::ErrorCapture;
using zt::test::Xorshift;

constexpr int kEnd = -1;
constexpr unsigned char kGuard = 0xA5;

struct Report {
  std::uint16_t code;
  std::string text;
  bool operator==(const Report&) const = default;
};

std::string format80(const char* fmt, auto... args) {
  char buf[80];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// ---- reference reader ---------------------------------------------------------------------

struct ReaderModel {
  std::string in;
  size_t pos = 0;
  bool eofBit = false, failBit = false;
  std::vector<Report> reports;

  bool good() const { return !eofBit && !failBit; }
  bool atEnd() const { return pos >= in.size(); }

  // Unformatted single-character read.
  int raw() {
    if (!good()) {
      failBit = true;
      return kEnd;
    }
    if (atEnd()) {
      eofBit = failBit = true;
      return kEnd;
    }
    return static_cast<unsigned char>(in[pos++]);
  }

  // Unformatted read of at most n characters stopping before a newline.
  std::string line(unsigned n) {
    std::string got;
    if (!good()) {
      failBit = true;
      return got;
    }
    while (got.size() < n) {
      if (atEnd()) {
        eofBit = true;
        break;
      }
      if (in[pos] == '\n') break;
      got += in[pos++];
    }
    if (got.empty()) failBit = true;
    return got;
  }

  static bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  void skipWhite() {
    if (!good()) {
      failBit = true;
      return;
    }
    while (!atEnd() && space(in[pos])) ++pos;
    if (atEnd()) eofBit = failBit = true;
  }

  bool checkRead() {
    if (good()) return true;
    if (eofBit) reports.push_back({CORE_EOF, "[EOF] EOF on input"});
    reports.push_back({CORE_STREAM, "[STREAM] Bad input stream"});
    return false;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  char getCChar() {
    int c;
    do c = raw();
    while (c == '\n');
    if (c == kEnd) return '\0';
    if (c != '\\') return static_cast<char>(c);
    const int e = raw();
    switch (e) {
      case kEnd: return '\0';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case '[': return '{';
      case ']': return '}';
      case 'x': {
        const std::string digits = line(2);
        const int hi = digits.empty() ? -1 : hexDigit(digits[0]);
        if (hi < 0) {
          failBit = true;
          return '\0';
        }
        const int lo = digits.size() < 2 ? -1 : hexDigit(digits[1]);
        return static_cast<char>(lo < 0 ? hi : hi * 16 + lo);
      }
      default: return static_cast<char>(e);  // \\, \" and any other: the character itself
    }
  }

  void syntaxErr(const char* expected) {
    if (good()) --pos;  // the offending character goes back; at the end there is none
    const std::string rest = line(30);
    reports.push_back({CORE_SYNSTREAM, format80("[SYNSTREAM] Syntax error in input stream: expected %s, got %s",
                                                expected, rest.c_str())});
  }

  void overflowErr(unsigned N, const unsigned char* s) {
    const int shown = N == 0 ? 0 : static_cast<int>(N - 1);
    reports.push_back({CORE_OVFLOW, format80("[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)", shown,
                                             reinterpret_cast<const char*>(s), N)});
  }

  // `s` has N bytes (and guard bytes past them that must stay untouched).
  void getString(unsigned char* s, unsigned N) {
    skipWhite();
    const int first = raw();
    checkRead();
    if (first != '"') syntaxErr("\"");
    unsigned free = N, stored = 0;
    bool reported = false;
    for (;;) {
      const int c = raw();
      if (c == kEnd || c == '"') break;
      if (c == '\n') continue;
      --pos;
      const char got = getCChar();
      if (failBit) break;
      if (free == 0) {
        if (!reported) overflowErr(N, s);
        reported = true;
        continue;
      }
      --free;
      s[stored++] = static_cast<unsigned char>(got);
    }
    if (good() && free == 0 && !reported) overflowErr(N, s);
    if (stored < N)
      s[stored] = '\0';
    else if (N > 0)
      s[N - 1] = '\0';
  }

  std::string rest() const { return in.substr(std::min(pos, in.size())); }
};

// ---- driving both ---------------------------------------------------------------------

struct Library {
  std::istringstream src;
  Ztpistream q;
  explicit Library(const std::string& text) : src(text), q(src) {}
  std::string rest() {
    q.clear();
    return std::string(std::istreambuf_iterator<char>(q.rdbuf()), {});
  }
};

std::vector<Report> libraryReports(const ErrorCapture& errors, std::string& problem) {
  std::vector<Report> out;
  for (const CapturedError& e : errors.errors()) {
    if (e.severity != sevWarning || e.classID != ZT_ID_PISTREAM)
      problem = "report " + std::to_string(e.code) + " with severity " + std::to_string(e.severity) + ", class " +
                std::to_string(e.classID);
    out.push_back({e.code, e.text});
  }
  return out;
}

std::string show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%02x", c);
      out += b;
    }
  }
  return out;
}

std::string show(const std::vector<Report>& r) {
  std::string out;
  for (const auto& e : r) out += "{" + std::to_string(e.code) + " " + show(e.text) + "} ";
  return out;
}

enum class Kind { String, CChar, ShiftChar, CheckRead, SkipWhite, Clear };

struct Step {
  Kind kind;
  unsigned N = 0;
};

std::string name(const Step& s) {
  switch (s.kind) {
    case Kind::String: return "getString(N=" + std::to_string(s.N) + ")";
    case Kind::CChar: return "getCChar";
    case Kind::ShiftChar: return ">>(char&)";
    case Kind::CheckRead: return "checkRead";
    case Kind::SkipWhite: return "skipWhite";
    case Kind::Clear: return "clear";
  }
  return "?";
}

// Runs `steps` on `text` in both readers, comparing after each; false at the first mismatch.
void runBoth(const std::string& text, const std::vector<Step>& steps) {
  ErrorCapture errors;
  Library lib(text);
  ReaderModel model;
  model.in = text;
  std::string trail;
  for (const Step& step : steps) {
    trail += name(step) + " ";
    errors.clear();
    model.reports.clear();
    std::string libBuf, modelBuf;
    long libValue = 0, modelValue = 0;
    switch (step.kind) {
      case Kind::String: {
        std::vector<unsigned char> a(step.N + 8, kGuard), b(step.N + 8, kGuard);
        lib.q.getString(reinterpret_cast<char*>(a.data()), step.N);
        model.getString(b.data(), step.N);
        libBuf.assign(a.begin(), a.end());
        modelBuf.assign(b.begin(), b.end());
        break;
      }
      case Kind::CChar:
        libValue = static_cast<unsigned char>(lib.q.getCChar());
        modelValue = static_cast<unsigned char>(model.getCChar());
        break;
      case Kind::ShiftChar: {
        char a = '#', b = '#';
        lib.q >> a;
        model.skipWhite();
        const char got = model.getCChar();
        if (!model.failBit) b = got;
        libValue = static_cast<unsigned char>(a);
        modelValue = static_cast<unsigned char>(b);
        break;
      }
      case Kind::CheckRead:
        libValue = lib.q.checkRead() != 0;
        modelValue = model.checkRead();
        break;
      case Kind::SkipWhite:
        skipWhite(lib.q);
        model.skipWhite();
        break;
      case Kind::Clear:
        lib.q.clear();
        model.eofBit = model.failBit = false;
        break;
    }
    std::string problem;
    const std::vector<Report> libRep = libraryReports(errors, problem);
    const std::string where = "text \"" + show(text) + "\" after " + trail;
    ASSERT_EQ(problem, "") << where;
    ASSERT_EQ(show(libBuf), show(modelBuf)) << where;
    ASSERT_EQ(libValue, modelValue) << where;
    ASSERT_EQ(show(libRep), show(model.reports)) << where;
    ASSERT_EQ(lib.q.eof(), model.eofBit) << where;
    ASSERT_EQ(lib.q.fail(), model.failBit) << where;
    ASSERT_FALSE(lib.q.bad()) << where;
    // The unread rest; reading it clears the state, so the model's is cleared too.
    const std::ios::iostate keep = lib.q.rdstate();
    const std::string libRest = lib.rest();
    lib.src.clear();
    lib.q.clear(keep);
    // Put the library's stream back where it was: rebuild it over the unread rest.
    ASSERT_EQ(show(libRest), show(model.rest())) << where;
    lib.src.str(libRest);
    lib.q.rdbuf(lib.src.rdbuf());
    lib.q.clear(keep);
    model.in = model.rest();
    model.pos = 0;
  }
}

// Pieces of damaged and unusual text.
std::string piece(Xorshift& r) {
  static const char* const escapes[] = {"\\b", "\\t", "\\n", "\\f", "\\r", "\\\"", "\\\\", "\\[", "\\]", "\\q", "\\ "};
  static const char hex[] = "0123456789abcdefABCDEF";
  static const char nonHex[] = "gG xz\"\\-+\n";
  switch (r.in(0, 11)) {
    case 0: return "\"";
    case 1: return "\\";
    case 2: return escapes[r.in(0, sizeof escapes / sizeof *escapes - 1)];
    case 3: {  // \x with 0, 1 or 2 hex digits, then maybe something else
      std::string s = "\\x";
      const unsigned digits = r.in(0, 2);
      for (unsigned i = 0; i < digits; ++i) s += hex[r.in(0, sizeof hex - 2)];
      if (r.oneIn(2)) s += nonHex[r.in(0, sizeof nonHex - 2)];
      return s;
    }
    case 4: return "\n";
    case 5: return " ";
    case 6: return std::string(r.in(20, 60), static_cast<char>('a' + r.in(0, 25)));
    case 7: return std::string(1, static_cast<char>(r.in(0, 255)));
    default: return std::string(1, static_cast<char>(r.in(0x21, 0x7E)));
  }
}

std::string randomText(Xorshift& r) {
  std::string s;
  if (r.oneIn(3)) s += std::string(r.in(0, 2), r.oneIn(2) ? ' ' : '\n');
  if (!r.oneIn(8)) s += '"';
  const unsigned n = r.in(0, 14);
  for (unsigned i = 0; i < n; ++i) s += piece(r);
  if (!r.oneIn(4)) s += '"';
  return s;
}

Step randomStep(Xorshift& r) {
  switch (r.in(0, 9)) {
    case 0: return {Kind::CChar};
    case 1: return {Kind::ShiftChar};
    case 2: return {Kind::CheckRead};
    case 3: return {Kind::SkipWhite};
    case 4: return {Kind::Clear};
    default: return {Kind::String, r.in(0, 40)};
  }
}

TEST(PortableReaderModel, GetStringOnEveryCutOfDamagedTextForEveryBufferSize) {
  Xorshift r(11, 3);
  for (int t = 0; t < 120; ++t) {
    const std::string text = randomText(r);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      for (unsigned N = 0; N <= 40; N += (N < 12 ? 1 : 7)) {
        runBoth(text.substr(0, cut), {{Kind::String, N}, {Kind::CheckRead}});
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(PortableReaderModel, RandomSequencesOfReaderOperations) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Xorshift r(seed, 5);
    std::string text;
    const unsigned items = r.in(1, 5);
    for (unsigned i = 0; i < items; ++i) text += randomText(r);
    std::vector<Step> steps;
    const unsigned n = r.in(1, 12);
    for (unsigned i = 0; i < n; ++i) steps.push_back(randomStep(r));
    runBoth(text, steps);
    if (HasFatalFailure()) return;
  }
}

TEST(PortableReaderModel, FixedTrickyTexts) {
  const std::string tricky[] = {
      "",
      "\"",
      "\"\\",
      "\"\\x",
      "\"\\x4",
      "\"\\x4\"",
      "\"\\x4g\"",
      "\"\\xg4\"",
      "\"\\x\n41\"",
      "\"\\x4\n1\"",
      "\"\\x-1\"",
      "\"\\x 1\"",
      "\"\\\n\"",
      "\"\\\"\"",
      "abc\"def\"",
      "   x" + std::string(40, 'y') + "\nz",
      "\"" + std::string(100, 'a') + "\"",
      "\"\\x00\\x00\"",
      "\n\n\"a\nb\n\"",
  };
  for (const std::string& text : tricky) {
    for (unsigned N : {0u, 1u, 2u, 3u, 39u}) {
      runBoth(text, {{Kind::String, N}, {Kind::CheckRead}, {Kind::Clear}, {Kind::String, N}});
      if (HasFatalFailure()) return;
    }
    runBoth(text, {{Kind::CChar}, {Kind::CChar}, {Kind::ShiftChar}, {Kind::CChar}});
    if (HasFatalFailure()) return;
  }
}

// ---- numeric extraction on out-of-width and damaged values ---------------------------------

// What a standard extraction of the stored width gives: value, state and unread rest.
template <class Stored>
std::string standardOf(const std::string& text) {
  std::istringstream s(text);
  Stored v{};
  s >> v;
  const bool ok = !s.fail();
  const bool eof = s.eof();
  s.clear();
  std::string rest(std::istreambuf_iterator<char>(s.rdbuf()), {});
  return (ok ? "value " + std::to_string(v) : std::string("failed")) + (eof ? " eof" : "") + " rest \"" + show(rest) +
         "\"";
}

template <class T>
std::string libraryOf(const std::string& text) {
  std::istringstream src(text);
  Ztpistream q(src);
  T v{};
  q >> v;
  const bool ok = !q.fail();
  const bool eof = q.eof();
  q.clear();
  std::string rest(std::istreambuf_iterator<char>(q.rdbuf()), {});
  return (ok ? "value " + std::to_string(v) : std::string("failed")) + (eof ? " eof" : "") + " rest \"" + show(rest) +
         "\"";
}

TEST(PortableReaderModel, NumbersReadAsAStandardExtractionOfTheirStoredWidth) {
  const std::string texts[] = {
      "0\n", "32767\n", "32768\n", "-32768\n", "-32769\n", "65535\n", "65536\n", "-1\n", "-65535\n", "-65536\n",
      "2147483647\n", "2147483648\n", "-2147483648\n", "-2147483649\n", "4294967295\n", "4294967296\n",
      "99999999999999999999\n", "-99999999999999999999\n", "+12\n", " \n 7x", "x7\n", "-\n", "", "   ", "12",
      "0x1f\n", "1e3\n", "--1\n",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE("text \"" + show(t) + "\"");
    EXPECT_EQ(libraryOf<short>(t), standardOf<std::int16_t>(t)) << "short";
    EXPECT_EQ(libraryOf<unsigned short>(t), standardOf<std::uint16_t>(t)) << "unsigned short";
    EXPECT_EQ(libraryOf<int>(t), standardOf<std::int16_t>(t)) << "int";
    EXPECT_EQ(libraryOf<unsigned>(t), standardOf<std::uint16_t>(t)) << "unsigned";
    EXPECT_EQ(libraryOf<long>(t), standardOf<std::int32_t>(t)) << "long";
    EXPECT_EQ(libraryOf<unsigned long>(t), standardOf<std::uint32_t>(t)) << "unsigned long";

    // get() and get(char&) read an int: -1 and an unchanged character when none is read or
    // the input ended, else the value and its low 8 bits.
    std::istringstream model(t);
    std::int16_t v = 0;
    model >> v;
    const bool read = !model.fail();
    {
      std::istringstream src(t);
      Ztpistream q(src);
      EXPECT_EQ(q.get(), read && !model.eof() ? v : -1) << "get()";
    }
    {
      std::istringstream src(t);
      Ztpistream q(src);
      char c = '#';
      q.get(c);
      EXPECT_EQ(c, read ? static_cast<char>(v & 0xFF) : '#') << "get(char&)";
      EXPECT_EQ(q.fail(), !read) << "get(char&)";
    }
  }
}

}  // namespace
