// The virtual stream interfaces, exercised the way saveGuts/restoreGuts use them: the same
// code over the portable and the binary pair.
#include "zt/stream/vstream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "zt/stream/bstream.h"
#include "zt/stream/pstream.h"

namespace {

// The factories return the base interfaces, so the tests run unchanged over either pair. Each
// takes the buffer by reference, and the tests declare it first so that it outlives the streams.
struct Pair {
  const char* name;
  std::function<std::unique_ptr<Ztvostream>(std::stringstream&)> out;
  std::function<std::unique_ptr<Ztvistream>(std::stringstream&)> in;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class VirtualStreams : public testing::TestWithParam<Pair> {};

// Every kind at the edges of its stored width (reals chosen to survive six digits).
struct AllKinds {
  char c = '\x7b';
  unsigned char uc = 0xFF;
  double d = -2.5;
  float f = 0.125f;
  int i = -32768;
  unsigned u = 65535;
  long l = -2147483647L - 1;
  unsigned long ul = 4294967295UL;
  short s = 32767;
  unsigned short us = 65535;
  char pc = '\xE9';
  unsigned char puc = 0xE9;
  // The leading NUL means the array must travel by count; code that stopped at a terminator would
  // lose all four.
  char chars[4] = {'\0', '\x7f', '\x80', '"'};
  unsigned char uchars[3] = {0, 128, 255};
  short shorts[3] = {-32768, 0, 32767};
  unsigned short ushorts[2] = {0, 65535};
  int ints[3] = {-32768, -1, 32767};
  unsigned uints[2] = {0, 65535};
  long longs[2] = {-2147483647L - 1, 2147483647L};
  unsigned long ulongs[2] = {0, 4294967295UL};
  float floats[2] = {1.5f, -0.25f};
  double doubles[2] = {1e10, -3.75};
  // Fifteen characters mixing quotes, braces, white space, a backslash, a control byte and a high
  // byte. It holds no NUL because save passes it as a C string.
  std::string text = "a \"b\" {c}\n\t\\ \x01\xff";
};

// Overwrites every field, so a read that stores nothing shows up.
void clearAll(AllKinds& v) {
  // 'z' is 122 and the numeric filler is 99. No default AllKinds field holds either, so leftover
  // filler can't pass for a value read.
  v.c = v.pc = 'z';
  v.uc = v.puc = 'z';
  v.d = v.f = 99;
  v.i = v.s = v.l = 99;
  v.u = v.us = 99;
  v.ul = 99;
  std::memset(v.chars, 'z', sizeof v.chars);
  std::memset(v.uchars, 'z', sizeof v.uchars);
  for (auto& x : v.shorts) x = 99;
  for (auto& x : v.ushorts) x = 99;
  for (auto& x : v.ints) x = 99;
  for (auto& x : v.uints) x = 99;
  for (auto& x : v.longs) x = 99;
  for (auto& x : v.ulongs) x = 99;
  for (auto& x : v.floats) x = 99;
  for (auto& x : v.doubles) x = 99;
  v.text.clear();
}

// restore must take the same kinds in the same order with the same counts, so a field added here
// needs its partner there.
void save(const AllKinds& v, Ztvostream& s) {
  s << v.c << v.uc << v.d << v.f << v.i << v.u << v.l << v.ul << v.s << v.us;
  s.put(v.pc).put(v.chars, 4).put(v.puc).put(v.uchars, 3).put(v.shorts, 3).put(v.ushorts, 2);
  s.put(v.ints, 3).put(v.uints, 2).put(v.longs, 2).put(v.ulongs, 2).put(v.floats, 2).put(v.doubles, 2);
  s << v.text.c_str() << "";
}

void restore(AllKinds& v, Ztvistream& s) {
  s >> v.c >> v.uc >> v.d >> v.f >> v.i >> v.u >> v.l >> v.ul >> v.s >> v.us;
  s.get(v.pc).get(v.chars, 4).get(v.puc).get(v.uchars, 3).get(v.shorts, 3).get(v.ushorts, 2);
  s.get(v.ints, 3).get(v.uints, 2).get(v.longs, 2).get(v.ulongs, 2).get(v.floats, 2).get(v.doubles, 2);
  char buf[64];
  s.getString(buf, sizeof buf);
  v.text = buf;
  // One byte has room for the terminator alone. The 'x' remains if getString stores nothing, and
  // the marker then added to text makes the round-trip comparison fail.
  char empty[1] = {'x'};
  s.getString(empty, 1);
  if (empty[0] != '\0') v.text += "<empty string lost>";
}

TEST_P(VirtualStreams, EveryKindRoundTrips) {
  std::stringstream buf;
  const AllKinds written;
  {
    // The inner block destroys the writer before the reader is made, so anything its destructor
    // writes is in buf before reading starts.
    auto out = GetParam().out(buf);
    save(written, *out);
    ASSERT_TRUE(out->good());
  }
  AllKinds read;
  clearAll(read);
  auto in = GetParam().in(buf);
  restore(read, *in);
  EXPECT_TRUE(in->good());
  EXPECT_EQ(read.c, written.c);
  EXPECT_EQ(read.uc, written.uc);
  EXPECT_EQ(read.d, written.d);
  EXPECT_EQ(read.f, written.f);
  EXPECT_EQ(read.i, written.i);
  EXPECT_EQ(read.u, written.u);
  EXPECT_EQ(read.l, written.l);
  EXPECT_EQ(read.ul, written.ul);
  EXPECT_EQ(read.s, written.s);
  EXPECT_EQ(read.us, written.us);
  EXPECT_EQ(read.pc, written.pc);
  EXPECT_EQ(read.puc, written.puc);
  EXPECT_EQ(std::memcmp(read.chars, written.chars, sizeof read.chars), 0);
  EXPECT_EQ(std::memcmp(read.uchars, written.uchars, sizeof read.uchars), 0);
  EXPECT_EQ(std::memcmp(read.shorts, written.shorts, sizeof read.shorts), 0);
  EXPECT_EQ(std::memcmp(read.ushorts, written.ushorts, sizeof read.ushorts), 0);
  EXPECT_EQ(std::memcmp(read.ints, written.ints, sizeof read.ints), 0);
  EXPECT_EQ(std::memcmp(read.uints, written.uints, sizeof read.uints), 0);
  EXPECT_EQ(std::memcmp(read.longs, written.longs, sizeof read.longs), 0);
  EXPECT_EQ(std::memcmp(read.ulongs, written.ulongs, sizeof read.ulongs), 0);
  EXPECT_EQ(std::memcmp(read.floats, written.floats, sizeof read.floats), 0);
  EXPECT_EQ(std::memcmp(read.doubles, written.doubles, sizeof read.doubles), 0);
  EXPECT_EQ(read.text, written.text);
  // Nothing is left over.
  EXPECT_EQ(in->get(), -1);
}

// A value outside its stored width is refused whole: fail bit, nothing written.
TEST_P(VirtualStreams, ValuesOutsideTheirWidthAreRefusedNotTruncated) {
  // The 1 fits and the 70000 doesn't, so put has to check the whole array before storing anything;
  // writing element by element would leave the 1 in buf.
  const int badInts[] = {1, 70000};
  const std::function<void(Ztvostream&)> cases[] = {
      [](Ztvostream& s) { s << 32768; },
      [](Ztvostream& s) { s << -32769; },
      [](Ztvostream& s) { s << 65536u; },
      [](Ztvostream& s) { s << 2147483648L; },
      [](Ztvostream& s) { s << -2147483649L; },
      [](Ztvostream& s) { s << 4294967296UL; },
      [&](Ztvostream& s) { s.put(badInts, 2); },
      [](Ztvostream& s) {
        const unsigned u[] = {0, 65536};
        s.put(u, 2);
      },
      [](Ztvostream& s) {
        // LONG_MIN lies below the 32-bit minimum only where long has 64 bits, which the shift by
        // 32 in the last case needs as well.
        const long l[] = {LONG_MIN};
        s.put(l, 1);
      },
      [](Ztvostream& s) {
        const unsigned long ul[] = {1, 1UL << 32};
        s.put(ul, 2);
      },
  };
  int index = 0;
  for (const auto& write : cases) {
    // A fresh buffer and stream for each case, because a fail bit left by one would let the next
    // pass untested.
    std::stringstream buf;
    auto out = GetParam().out(buf);
    write(*out);
    EXPECT_TRUE(out->fail()) << "case " << index;
    EXPECT_EQ(buf.str(), "") << "case " << index;
    ++index;
  }
}

// Values that fit are written: the limits themselves are not refused.
TEST_P(VirtualStreams, WidthLimitsThemselvesAreAccepted) {
  std::stringstream buf;
  auto out = GetParam().out(buf);
  *out << 32767 << -32768 << 65535u << 2147483647L << (-2147483647L - 1) << 4294967295UL;
  EXPECT_TRUE(out->good());
  auto in = GetParam().in(buf);
  // The variable types select the >> overloads, so they must follow the order of the writes: two
  // ints, an unsigned, two longs, an unsigned long. The zeros differ from all six limits.
  int a = 0, b = 0;
  unsigned c = 0;
  long d = 0, e = 0;
  unsigned long f = 0;
  *in >> a >> b >> c >> d >> e >> f;
  EXPECT_TRUE(in->good());
  EXPECT_EQ(a, 32767);
  EXPECT_EQ(b, -32768);
  EXPECT_EQ(c, 65535u);
  EXPECT_EQ(d, 2147483647L);
  EXPECT_EQ(e, -2147483647L - 1);
  EXPECT_EQ(f, 4294967295UL);
}

// The concrete stream and the standard stream it may also be share one state.
TEST(VirtualStreams, StateIsSharedWithTheStandardStream) {
  std::istringstream text("x");
  Ztpistream p(text);
  Ztvistream& v = p;
  std::istream& s = p;
  // The bit is set through one base and seen through the other, then cleared the opposite way, so
  // both directions are covered.
  s.setstate(std::ios::failbit);
  EXPECT_TRUE(v.fail());
  v.clear();
  EXPECT_TRUE(s.good());
  // Equal addresses show that both casts reach a single std::ios subobject; two separate ones
  // would lie at different addresses.
  EXPECT_EQ(&static_cast<std::ios&>(v), &static_cast<std::ios&>(s));
}

// Runs each TEST_P above once per pair. The last lambda supplies the name suffix, as in
// Pairs/VirtualStreams.EveryKindRoundTrips/binary, so pair names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VirtualStreams,
    testing::Values(
        Pair{"portable",
             [](std::stringstream& b) -> std::unique_ptr<Ztvostream> { return std::make_unique<Ztpostream>(b); },
             [](std::stringstream& b) -> std::unique_ptr<Ztvistream> { return std::make_unique<Ztpistream>(b); }},
        Pair{"binary",
             [](std::stringstream& b) -> std::unique_ptr<Ztvostream> { return std::make_unique<Ztbostream>(b); },
             [](std::stringstream& b) -> std::unique_ptr<Ztvistream> { return std::make_unique<Ztbistream>(b); }}),
    [](const testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

}  // namespace
