// The portable text stream checked against a plain reference writer.
//
// WriterModel below is the text form written out as literally as it can be: integers in
// decimal and a newline, reals in general notation with six significant digits and a newline,
// characters through the escape table, strings between double quotes, and the wrapping rule
// on `column`. Random sequences of every writer operation go to both; the texts must agree
// byte for byte and `column` must agree after every operation. The text is then read back
// with the inverse of each operation and every value compared.
//
// Integers are drawn inside their stored widths (int and unsigned 16 bits, long 32): a value
// outside is refused by the stream, which then writes nothing more.
#include "zt/stream/pstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- reference writer ------------------------------------------------------------------

struct WriterModel {
  std::string out;
  std::uint16_t column = 0;

  // One unit of `n` columns through the wrapping path.
  void unit(const std::string& text, unsigned n) {
    column = static_cast<std::uint16_t>(column + n);
    if (column > 80) {
      out += '\n';
      column = static_cast<std::uint16_t>(n);
    }
    out += text;
  }

  void escaped(unsigned char c) {
    switch (c) {
      case 0x08: unit("\\b", 2); return;
      case 0x09: unit("\\t", 2); return;
      case 0x0A: unit("\\n", 2); return;
      case 0x0C: unit("\\f", 2); return;
      case 0x0D: unit("\\r", 2); return;
      case 0x22: unit("\\\"", 2); return;
      case 0x5C: unit("\\\\", 2); return;
      case 0x7B: unit("\\[", 2); return;
      case 0x7D: unit("\\]", 2); return;
      default: break;
    }
    if (c >= 0x21 && c <= 0x7E) {
      unit(std::string(1, static_cast<char>(c)), 1);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      unit(hex, 4);
    }
  }

  void chars(const std::string& s) {
    for (unsigned char c : s) escaped(c);
  }

  void string(const std::string& s) {
    unit("\"", 1);
    chars(s);
    unit("\"", 1);
  }

  // Integer items: the value widened to 32 bits, in decimal, then a newline.
  void signedInt(std::int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%ld", static_cast<long>(v));
    out += b;
    out += '\n';
  }
  void unsignedInt(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%lu", static_cast<unsigned long>(v));
    out += b;
    out += '\n';
  }

  // Real items: widened to long double, six significant digits, general notation.
  static std::string realText(long double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%Lg", v);
    return b;
  }
  void real(long double v) {
    out += realText(v);
    out += '\n';
  }
};

// ---- random values -------------------------------------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Uniform in [lo, hi].
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool oneIn(unsigned n) { return next() % n == 0; }

  // An integer of a kind whose stored range is [lo, hi], often one of the range's edges.
  std::int64_t integer(std::int64_t lo, std::int64_t hi) {
    if (oneIn(4)) {
      const std::int64_t edges[] = {lo, hi, 0, 1, -1, lo + 1, hi - 1};
      const std::int64_t e = edges[in(0, 6)];
      return e < lo || e > hi ? 0 : e;
    }
    return in(lo, hi);
  }

  unsigned char byte() {
    switch (in(0, 5)) {
      case 0: return static_cast<unsigned char>(in(0, 255));
      case 1: {
        const unsigned char special[] = {0x08, 0x09, 0x0A, 0x0C, 0x0D, '"', '\\', '{', '}', ' ', 0x00, 0x7F, 0xFF, 0x80};
        return special[in(0, sizeof special - 1)];
      }
      default: return static_cast<unsigned char>(in(0x21, 0x7E));
    }
  }

  // Characters that a plain character read gives back unchanged when written raw.
  char plain() {
    char c;
    do c = static_cast<char>(in(0x21, 0x7E));
    while (c == '\\');
    return c;
  }

  std::string text(unsigned maxLen, bool nul) {
    std::string s(static_cast<size_t>(in(0, maxLen)), ' ');
    for (auto& c : s) {
      do c = static_cast<char>(byte());
      while (!nul && c == '\0');
    }
    return s;
  }

  double real() {
    switch (in(0, 7)) {
      case 0: {
        const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.718281828, 1e100, -1e-100, 123456789.0, 1.79e308};
        return edges[in(0, 9)];
      }
      default: {
        const double mantissa = static_cast<double>(in(-9999999999, 9999999999)) / 1e9;
        return mantissa * std::pow(10.0, static_cast<double>(in(-300, 300)));
      }
    }
  }
  float realFloat() {
    const double mantissa = static_cast<double>(in(-99999999, 99999999)) / 1e7;
    return static_cast<float>(mantissa * std::pow(10.0, static_cast<double>(in(-30, 30))));
  }

 private:
  std::uint64_t s_;
};

// ---- one operation: what the stream is told, what the model writes, how it reads back ----

struct Op {
  std::string what;
  std::function<void(Ztpostream&)> write;
  std::function<void(WriterModel&)> model;
  std::function<void(Ztpistream&)> read;  // reads the item back, checking every value
};

// What a real item reads back as: the value of the text the model wrote.
double parsedDouble(long double v) { return std::strtod(WriterModel::realText(v).c_str(), nullptr); }
float parsedFloat(long double v) { return std::strtof(WriterModel::realText(v).c_str(), nullptr); }

template <class T>
void expectSame(T got, T want, const std::string& what) {
  EXPECT_EQ(got, want) << what;
  if constexpr (std::is_floating_point_v<T>) {
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << what;
  }
}

// `<<` of an integer kind, read back with `>>` of the same kind.
template <class T>
Op shiftInteger(Rng& rng, const char* name, std::int64_t lo, std::int64_t hi) {
  const T v = static_cast<T>(rng.integer(lo, hi));
  Op op;
  op.what = std::string("<<(") + name + ") " + std::to_string(v);
  op.write = [v](Ztpostream& p) { p << v; };
  op.model = [v](WriterModel& m) {
    if constexpr (std::is_signed_v<T>)
      m.signedInt(static_cast<std::int32_t>(v));
    else
      m.unsignedInt(static_cast<std::uint32_t>(v));
  };
  op.read = [v, w = op.what](Ztpistream& q) {
    T got{};
    q >> got;
    expectSame(got, v, w);
  };
  return op;
}

// `put` of an array of an integer kind, read back with `get` of an array of that kind.
template <class T>
Op putIntegers(Rng& rng, const char* name, std::int64_t lo, std::int64_t hi) {
  std::vector<T> v(static_cast<size_t>(rng.in(0, 5)));
  for (auto& x : v) x = static_cast<T>(rng.integer(lo, hi));
  Op op;
  op.what = std::string("put(") + name + "*, " + std::to_string(v.size()) + ")";
  op.write = [v](Ztpostream& p) { p.put(v.data(), static_cast<unsigned>(v.size())); };
  op.model = [v](WriterModel& m) {
    for (T x : v) {
      if constexpr (std::is_signed_v<T>)
        m.signedInt(static_cast<std::int32_t>(x));
      else
        m.unsignedInt(static_cast<std::uint32_t>(x));
    }
  };
  op.read = [v, w = op.what](Ztpistream& q) {
    std::vector<T> got(v.size() + 1, T{});
    q.get(got.data(), static_cast<unsigned>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) expectSame(got[i], v[i], w + " #" + std::to_string(i));
    EXPECT_EQ(got[v.size()], T{}) << w << ": read past N";
  };
  return op;
}

template <class T>
Op real(Rng& rng, const char* name) {
  const T v = std::is_same_v<T, float> ? static_cast<T>(rng.realFloat()) : static_cast<T>(rng.real());
  Op op;
  op.what = std::string("<<(") + name + ") " + WriterModel::realText(v);
  op.write = [v](Ztpostream& p) { p << v; };
  op.model = [v](WriterModel& m) { m.real(v); };
  op.read = [v, w = op.what](Ztpistream& q) {
    T got{};
    q >> got;
    if constexpr (std::is_same_v<T, float>)
      expectSame(got, parsedFloat(v), w);
    else
      expectSame(got, parsedDouble(v), w);
  };
  return op;
}

template <class T>
Op putReals(Rng& rng, const char* name) {
  std::vector<T> v(static_cast<size_t>(rng.in(0, 4)));
  for (auto& x : v) x = std::is_same_v<T, float> ? static_cast<T>(rng.realFloat()) : static_cast<T>(rng.real());
  Op op;
  op.what = std::string("put(") + name + "*, " + std::to_string(v.size()) + ")";
  op.write = [v](Ztpostream& p) { p.put(v.data(), static_cast<unsigned>(v.size())); };
  op.model = [v](WriterModel& m) {
    for (T x : v) m.real(x);
  };
  op.read = [v, w = op.what](Ztpistream& q) {
    std::vector<T> got(v.size(), T{});
    q.get(got.data(), static_cast<unsigned>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) {
      if constexpr (std::is_same_v<T, float>)
        expectSame(got[i], parsedFloat(v[i]), w);
      else
        expectSame(got[i], parsedDouble(v[i]), w);
    }
  };
  return op;
}

Op randomOp(Rng& rng) {
  switch (rng.in(0, 23)) {
    case 0: return shiftInteger<short>(rng, "short", -32768, 32767);
    case 1: return shiftInteger<unsigned short>(rng, "unsigned short", 0, 65535);
    case 2: return shiftInteger<int>(rng, "int", -32768, 32767);
    case 3: return shiftInteger<unsigned>(rng, "unsigned", 0, 65535);
    case 4: return shiftInteger<long>(rng, "long", INT32_MIN, INT32_MAX);
    case 5: return shiftInteger<unsigned long>(rng, "unsigned long", 0, UINT32_MAX);
    case 6: return real<float>(rng, "float");
    case 7: return real<double>(rng, "double");
    case 8: return putIntegers<char>(rng, "char", -128, 127);
    case 9: return putIntegers<unsigned char>(rng, "unsigned char", 0, 255);
    case 10: return putIntegers<short>(rng, "short", -32768, 32767);
    case 11: return putIntegers<unsigned short>(rng, "unsigned short", 0, 65535);
    case 12: return putIntegers<int>(rng, "int", -32768, 32767);
    case 13: return putIntegers<unsigned>(rng, "unsigned", 0, 65535);
    case 14: return putIntegers<long>(rng, "long", INT32_MIN, INT32_MAX);
    case 15: return putIntegers<unsigned long>(rng, "unsigned long", 0, UINT32_MAX);
    case 16: return putReals<float>(rng, "float");
    case 17: return putReals<double>(rng, "double");
    case 18: {  // put of one character: a signed or an unsigned integer item; read by get()
      const auto b = static_cast<unsigned char>(rng.in(0, 255));
      const bool asSigned = rng.oneIn(2);
      const int mode = static_cast<int>(rng.in(0, 1));  // 0: get(char&)/get(unsigned char&), 1: get()
      Op op;
      op.what = std::string(asSigned ? "put(char) " : "put(unsigned char) ") + std::to_string(b);
      op.write = [=](Ztpostream& p) {
        if (asSigned)
          p.put(static_cast<char>(b));
        else
          p.put(b);
      };
      op.model = [=](WriterModel& m) {
        if (asSigned)
          m.signedInt(static_cast<signed char>(b));
        else
          m.unsignedInt(b);
      };
      op.read = [=, w = op.what](Ztpistream& q) {
        if (mode == 1) {
          EXPECT_EQ(q.get(), asSigned ? static_cast<int>(static_cast<signed char>(b)) : static_cast<int>(b)) << w;
        } else if (asSigned) {
          char c = 0;
          q.get(c);
          EXPECT_EQ(static_cast<unsigned char>(c), b) << w;
        } else {
          unsigned char c = 0;
          q.get(c);
          EXPECT_EQ(c, b) << w;
        }
      };
      return op;
    }
    case 19: {  // a character item, read back with >> of the same kind
      const unsigned char b = rng.byte();
      const bool asSigned = rng.oneIn(2);
      Op op;
      op.what = std::string(asSigned ? "<<(char) " : "<<(unsigned char) ") + std::to_string(b);
      op.write = [=](Ztpostream& p) {
        if (asSigned)
          p << static_cast<char>(b);
        else
          p << b;
      };
      op.model = [=](WriterModel& m) { m.escaped(b); };
      op.read = [=, w = op.what](Ztpistream& q) {
        if (asSigned) {
          char c = 0;
          q >> c;
          EXPECT_EQ(static_cast<unsigned char>(c), b) << w;
        } else {
          unsigned char c = 0;
          q >> c;
          EXPECT_EQ(c, b) << w;
        }
      };
      return op;
    }
    case 20:
    case 21: {  // a string item, read back into a buffer that fits it exactly or with room
      const std::string s = rng.text(rng.oneIn(4) ? 200 : 30, false);
      const unsigned N = static_cast<unsigned>(s.size()) + 1 + (rng.oneIn(2) ? 0 : static_cast<unsigned>(rng.in(1, 5)));
      Op op;
      op.what = "<<(const char*) of " + std::to_string(s.size());
      op.write = [s](Ztpostream& p) { p << s.c_str(); };
      op.model = [s](WriterModel& m) { m.string(s); };
      op.read = [s, N, w = op.what](Ztpistream& q) {
        std::string buf(N, '#');
        q.getString(buf.data(), N);
        EXPECT_EQ(std::string(buf.c_str()), s) << w;
      };
      return op;
    }
    case 22: {  // putCChars: escaped characters without quotes, read back one at a time
      const std::string s = rng.text(20, false);
      Op op;
      op.what = "putCChars of " + std::to_string(s.size());
      op.write = [s](Ztpostream& p) { p.putCChars(s.c_str()); };
      op.model = [s](WriterModel& m) { m.chars(s); };
      op.read = [s, w = op.what](Ztpistream& q) {
        for (unsigned char want : s) {
          unsigned char c = 0;
          q >> c;
          EXPECT_EQ(c, want) << w;
        }
      };
      return op;
    }
    default: {  // putwrap of one character, or of a text counted as n columns
      std::string s;
      unsigned n;
      const bool one = rng.oneIn(2);
      if (one) {
        s = std::string(1, rng.plain());
        n = 1;
      } else {
        s.resize(static_cast<size_t>(rng.in(0, 5)));
        for (auto& c : s) c = rng.plain();
        n = static_cast<unsigned>(rng.oneIn(8) ? rng.in(70, 120) : rng.in(0, 6));
      }
      Op op;
      op.what = "putwrap of \"" + s + "\" as " + std::to_string(n);
      op.write = [=](Ztpostream& p) {
        if (one)
          p.putwrap(s[0]);
        else
          p.putwrap(s.c_str(), n);
      };
      op.model = [=](WriterModel& m) { m.unit(s, n); };
      op.read = [s, w = op.what](Ztpistream& q) {
        for (char want : s) {
          char c = 0;
          q >> c;
          EXPECT_EQ(c, want) << w;
        }
      };
      return op;
    }
  }
}

TEST(PortableStreamModel, RandomSequencesWriteTheModelsTextAndReadBack) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    std::vector<Op> ops;
    for (int i = 0; i < 1500; ++i) ops.push_back(randomOp(rng));

    std::ostringstream out;
    Ztpostream p(out);
    WriterModel m;
    std::vector<size_t> ends;  // end of each operation's text in the model's output
    for (size_t i = 0; i < ops.size(); ++i) {
      ops[i].write(p);
      ops[i].model(m);
      ends.push_back(m.out.size());
      ASSERT_EQ(p.column, m.column) << "after op " << i << ": " << ops[i].what;
    }
    ASSERT_TRUE(p.good());

    const std::string text = out.str();
    if (text != m.out) {
      size_t at = 0;
      while (at < text.size() && at < m.out.size() && text[at] == m.out[at]) ++at;
      size_t op = 0;
      while (op < ends.size() && ends[op] <= at) ++op;
      FAIL() << "texts differ at byte " << at << ", op " << op << " ("
             << (op < ops.size() ? ops[op].what : "end") << "): library \"" << text.substr(at, 40)
             << "\", model \"" << m.out.substr(at, 40) << "\"";
    }

    std::istringstream in(text);
    Ztpistream q(in);
    for (size_t i = 0; i < ops.size(); ++i) {
      ops[i].read(q);
      ASSERT_TRUE(q.good()) << "reading op " << i << ": " << ops[i].what;
      if (HasFailure()) FAIL() << "reading op " << i << ": " << ops[i].what;
    }
    EXPECT_EQ(q.get(), -1);
  }
}

}  // namespace
