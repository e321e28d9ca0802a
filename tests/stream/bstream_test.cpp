/*
 * Checks a binary stream pair against exact bytes: output cases compare the hex of what was
 * written, and input cases decode hex and read it back through the stream. In this format an int
 * takes two bytes, a long four, and a string carries a two-byte length in front and no terminator.
 * Beyond the layout, the tests pin down which operations set the state bits and which leave them
 * alone, and what a stream still does once it has failed. The last test holds the portable text
 * stream to the same failure rule.
 */
#include "zt/stream/bstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/hex.h"
#include "zt/stream/pstream.h"

using zt::test::hex;
using zt::test::unhex;

namespace {

// The state is checked before the bytes are returned, so a table case whose write fails is
// reported even if its bytes happen to match.
std::string writtenBy(const std::function<void(Ztbostream&)>& write) {
  std::ostringstream out;
  Ztbostream b(out);
  write(b);
  EXPECT_TRUE(b.good());
  return out.str();
}

// A buffer that holds at most `n` bytes, so writes come up short.
class FixedBuf : public std::streambuf {
 public:
  // The base class's overflow() accepts nothing, so once these n bytes are used a block write
  // returns a short count and a single byte is refused.
  explicit FixedBuf(std::size_t n) : data_(n) { setp(data_.data(), data_.data() + n); }
  std::string str() const { return std::string(pbase(), pptr()); }

 private:
  // The put area points into this storage, so it must keep its size for the buffer's whole life.
  std::vector<char> data_;
};

TEST(Ztbostream, ValuesAreTheirLittleEndianBytes) {
  // Wider values are cut to the stored width: -2 goes out as the 16-bit pattern 0xfffe, low byte
  // first, giving "fe ff".
  const struct {
    std::function<void(Ztbostream&)> write;
    const char* bytes;
  } cases[] = {
      {[](Ztbostream& b) { b << "abc"; }, "03 00 61 62 63"},
      {[](Ztbostream& b) { b << ""; }, "00 00"},
      {[](Ztbostream& b) { b << -2; }, "fe ff"},
      {[](Ztbostream& b) { b << 65535u << static_cast<short>(0x1234); }, "ff ff 34 12"},
      {[](Ztbostream& b) { b << 1L; }, "01 00 00 00"},
      {[](Ztbostream& b) { b << -2L << 0x89abcdefUL; }, "fe ff ff ff ef cd ab 89"},
      {[](Ztbostream& b) { b << 1.0; }, "00 00 00 00 00 00 f0 3f"},
      {[](Ztbostream& b) { b << 1.0f; }, "00 00 80 3f"},
      {[](Ztbostream& b) { b << 'A' << static_cast<unsigned char>(0xE9); }, "41 e9"},
      {[](Ztbostream& b) { b.put('\xE9').put(static_cast<unsigned char>(7)); }, "e9 07"},
      {[](Ztbostream& b) {
         const int v[] = {1, -1};
         b.put(v, 2);
       },
       "01 00 ff ff"},
      {[](Ztbostream& b) {
         const double v[] = {1.0};
         b.put(v, 1).put(v, 0);
       },
       "00 00 00 00 00 00 f0 3f"},
      {[](Ztbostream& b) { b.put("xyz", 3); }, "78 79 7a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(writtenBy(c.write)), c.bytes);
}

TEST(Ztbostream, ShortWritesSetTheFailBitButSingleBytesDoNot) {
  {
    FixedBuf buf(3);
    Ztbostream b(&buf);
    b << 1 << 2L;  // 2 bytes fit, the long does not
    EXPECT_TRUE(b.fail());
  }
  {
    FixedBuf buf(1);
    Ztbostream b(&buf);
    b << 'a' << 'b';  // the second byte has no room
    EXPECT_TRUE(b.good());
    EXPECT_EQ(buf.str(), "a");
  }
  {
    FixedBuf buf(4);
    Ztbostream b(&buf);
    b << "abc";  // the length fits, the characters do not
    EXPECT_TRUE(b.fail());
  }
}

TEST(Ztbostream, StringLongerThanItsLengthFieldIsRefused) {
  const std::string longest(65535, 'x');
  const std::string tooLong(65536, 'x');
  std::ostringstream out;
  Ztbostream b(out);
  b << tooLong.c_str();
  EXPECT_TRUE(b.fail());
  // Not even the length may be written, or a reader would take the bytes after it for the string.
  EXPECT_EQ(out.str().size(), 0u);
  // Without this the next write would be ignored, since a failed stream writes nothing.
  b.clear();
  b << longest.c_str();
  EXPECT_TRUE(b.good());
  // Two length bytes plus 65535 characters.
  EXPECT_EQ(out.str().size(), 65537u);
}

// N counts the terminator: 4 just holds "abc", 3 cuts it to "ab" and sets the fail bit, and 0
// leaves no room even for the NUL.
TEST(Ztbistream, GetStringCutsAndStillConsumesTheWholeString) {
  const struct {
    unsigned N;
    const char* stored;
    bool fails;
  } cases[] = {{4, "abc", false}, {3, "ab", true}, {1, "", true}, {0, nullptr, true}};
  for (const auto& c : cases) {
    std::istringstream in(unhex("03 00 61 62 63 7a"));
    Ztbistream b(in);
    // The four extra '#' characters are a guard area that shows any write past N.
    std::string buf(c.N + 4, '#');
    b.getString(buf.data(), c.N);
    if (c.stored != nullptr) {
      EXPECT_STREQ(buf.c_str(), c.stored) << c.N;
    }
    EXPECT_EQ(buf.substr(c.N), "####") << c.N;
    EXPECT_EQ(b.fail(), c.fails) << c.N;
    // The byte arrives even in the cases where the fail bit is already set.
    EXPECT_EQ(b.get(), 0x7a) << c.N;  // positioned after the string
  }
}

TEST(Ztbistream, GetStringOnTruncatedInput) {
  const struct {
    const char* bytes;
    const char* stored;
  } cases[] = {{"", ""}, {"05", ""}, {"0a 00 61 62 63", "abc"}};
  for (const auto& c : cases) {
    std::istringstream in(unhex(c.bytes));
    Ztbistream b(in);
    char buf[16];
    // A non-zero fill means the terminator found below must have come from getString().
    std::memset(buf, '#', sizeof buf);
    b.getString(buf, sizeof buf);
    EXPECT_STREQ(buf, c.stored) << c.bytes;
    EXPECT_TRUE(b.eof() && b.fail()) << c.bytes;
  }
}

TEST(Ztbistream, ShortReadsSetEofAndFail) {
  std::istringstream in(unhex("2a"));
  Ztbistream b(in);
  int v = 7;
  b >> v;
  EXPECT_TRUE(b.eof() && b.fail());
  EXPECT_EQ(v, 7);

  // One and a half elements: the stray 02 must not reach a[1].
  std::istringstream in2(unhex("01 00 02"));
  Ztbistream b2(in2);
  short a[2] = {9, 9};
  b2.get(a, 2);
  EXPECT_TRUE(b2.eof() && b2.fail());
  EXPECT_EQ(a[0], 1);  // the element that arrived whole
  EXPECT_EQ(a[1], 9);
}

// Reading no elements (from an empty vector's null data, say) reads nothing and fails nothing.
TEST(Ztbistream, EmptyReadsTakeNothing) {
  std::istringstream in(unhex("05 00"));
  Ztbistream b(in);
  b.get(static_cast<char*>(nullptr), 0);
  b.get(static_cast<int*>(nullptr), 0);
  b.get(static_cast<unsigned char*>(nullptr), 0);
  EXPECT_TRUE(b.good());
  // Reading 5 proves that the empty reads left both bytes in place.
  int v = 0;
  b >> v;
  EXPECT_EQ(v, 5);
}

// The end shows only in the -1 of get(); the other two forms store its low byte, 0xFF, which looks
// the same as a real 0xFF byte.
TEST(Ztbistream, SingleByteReadsAtEndLeaveTheStateAlone) {
  std::istringstream in("");
  Ztbistream b(in);
  EXPECT_EQ(b.get(), -1);
  char c = 0;
  unsigned char u = 0;
  b.get(c) >> u;
  EXPECT_EQ(static_cast<unsigned char>(c), 0xFF);
  EXPECT_EQ(u, 0xFF);
  EXPECT_TRUE(b.good());
}

TEST(Ztbistream, ValuesAreSignOrZeroExtended) {
  // Split as 2 + 2 + 4 + 4 bytes, so each signed and unsigned pair reads the same pattern.
  std::istringstream in(unhex("fe ff fe ff fe ff ff ff fe ff ff ff"));
  Ztbistream b(in);
  int i = 0;
  unsigned u = 0;
  long l = 0;
  unsigned long ul = 0;
  b >> i >> u >> l >> ul;
  EXPECT_TRUE(b.good());
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 65534u);
  EXPECT_EQ(l, -2L);
  EXPECT_EQ(ul, 4294967294UL);
}

// Counts are not limited to 16-bit byte counts: 40000 bytes go in one operation.
TEST(Ztbistream, LargeArraysRoundTrip) {
  std::vector<int> values(20000);
  for (int i = 0; i < 20000; ++i) values[static_cast<std::size_t>(i)] = i - 10000;
  std::stringstream buf;
  Ztbostream out(buf);
  out.put(values.data(), 20000);
  EXPECT_EQ(buf.str().size(), 40000u);
  std::vector<int> back(20000, 0);
  Ztbistream in(buf);
  in.get(back.data(), 20000);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(back, values);
  // Nothing is left over, so the read took exactly the bytes written.
  EXPECT_EQ(in.get(), -1);
}

// Once a stream has failed, nothing more is written to it, whatever the kind of value, so what
// a failed save leaves ends where the failure began; clear() makes it write again. The
// portable stream keeps the same rule.
TEST(Ztbostream, WritesNothingOnceFailed) {
  auto after = [](Ztvostream& s) {
    s << 7 << 'c' << "str" << 3L << 1.5;
    s.put('p').put("xy", 2).put(static_cast<unsigned char>(1));
    const int v[] = {1, 2};
    s.put(v, 2);
  };
  // Three ways to fail, run on both streams through their common base: an int too big for 16 bits,
  // a null string, and a state bit set from outside.
  const std::function<void(Ztvostream&)> failures[] = {
      [](Ztvostream& s) { s << 70000; },
      [](Ztvostream& s) { s << static_cast<const char*>(nullptr); },
      [](Ztvostream& s) { s.setstate(std::ios::badbit); },
  };
  for (const auto& failure : failures) {
    std::ostringstream bout;
    Ztbostream b(bout);
    b << 1;
    failure(b);
    EXPECT_TRUE(b.fail());
    after(b);
    EXPECT_EQ(hex(bout.str()), "01 00");
    b.clear();
    b << 2;
    EXPECT_EQ(hex(bout.str()), "01 00 02 00");

    std::ostringstream pout;
    Ztpostream p(pout);
    p << 1;
    failure(p);
    EXPECT_TRUE(p.fail());
    after(p);
    p.flush();
    EXPECT_EQ(pout.str(), "1\n");
  }
  // A write the buffer refuses fails the stream; a single byte after it is not written either.
  struct RefusesWide : std::stringbuf {
    std::streamsize xsputn(const char* p, std::streamsize n) override {
      return n > 2 ? 0 : std::stringbuf::xsputn(p, n);
    }
  } buf;
  Ztbostream b(&buf);
  // The long's four bytes are refused, while 'b' and the two-byte 3 would fit; only the failed
  // state keeps them out.
  b << 'a' << 2L << 'b' << 3;
  EXPECT_TRUE(b.fail());
  EXPECT_EQ(buf.str(), "a");
}

}  // namespace
