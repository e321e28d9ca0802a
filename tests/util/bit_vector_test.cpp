/*
 * Checks ZtBitVec through its public interface: counting and hashing, resizing, logical operators,
 * searches, copying, and reading and writing on streams and files. Two helpers turn a vector into
 * a string of 1s and 0s with bit 0 first, and back, so that expectations read as bit patterns. One
 * rule runs through the tests: the spare bits of the last byte stay clear after resizing,
 * complementing and restoring, because the hash takes in whole bytes. Where an operation is
 * refused, an ErrorCapture or the medium's state shows the failure and the vector must be
 * unchanged; the text reader differs, as it keeps the bits it had read.
 */
#include "zt/util/bit_vector.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/frame/collectable.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"

namespace {

using zt::test::ErrorCapture;
using zt::test::hex;
using zt::test::unhex;

// The bits of v as "1"/"0" characters, bit 0 first.
std::string bits(const ZtBitVec& v) {
  std::string s;
  for (unsigned i = 0; i < v.length(); ++i) s += v[static_cast<int>(i)] ? '1' : '0';
  return s;
}

// Inverse of bits(): character i becomes bit i, and any character other than '1' gives a clear
// bit. The vector gets its full length first, since writing through the subscript does not grow
// it.
ZtBitVec fromBits(const std::string& s) {
  ZtBitVec v(static_cast<unsigned>(s.size()));
  for (unsigned i = 0; i < s.size(); ++i) v[static_cast<int>(i)] = s[i] == '1';
  return v;
}

// The expected hash starts from the byte count and xors in the bytes as 16-bit words, low byte
// first, with an odd last byte on its own. For 17 set bits that is 3 ^ 0xFFFF ^ 0x01 = 0xFFFD. An
// empty vector equals both 1 and 0, as it has no bit that disagrees with either.
TEST(BitVec, CountsHashesAndTruthComparisons) {
  const unsigned char full = 0xFF;
  struct Case {
    const char* name;
    ZtBitVec v;
    unsigned sum, hash;
    bool allSet, allClear;
  } cases[] = {
      {"empty", ZtBitVec(), 0, 0, true, true},
      {"8 set from a byte", ZtBitVec(&full, 8), 8, 0xFE, true, false},  // 1 ^ 0xff
      {"8 set", ZtBitVec(8, 1), 8, 0xFE, true, false},
      {"10 set", ZtBitVec(10, 1), 10, 0x02 ^ 0x03FF, true, false},  // bytes ff 03
      {"16 clear", ZtBitVec(16, 0), 0, 2, false, true},
      {"17 set", ZtBitVec(17, 1), 17, 0x03 ^ 0xFFFF ^ 0x01, true, false},
      {"3 clear", ZtBitVec(3), 0, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sum(c.v), c.sum);
    EXPECT_EQ(c.v.hash(), c.hash);
    EXPECT_EQ(c.v == 1, c.allSet);
    EXPECT_EQ(c.v == 0, c.allClear);
  }
}

TEST(BitVec, ResizeKeepsCommonBitsAndClearsNewOnes) {
  ZtBitVec v(10, 1);
  v.resize(12);
  EXPECT_EQ(v.length(), 12u);
  EXPECT_FALSE(v == 1);
  EXPECT_EQ(sum(v), 10u);
  EXPECT_EQ(bits(v), "111111111100");

  // Bits dropped by shrinking do not come back when the vector grows again.
  ZtBitVec w(16, 1);
  // Shrinking to 3 bits must clear bits 3 to 7 of the byte that is kept, giving 07 and not ff;
  // otherwise growing to 20 would bring them back as set bits.
  w.resize(3);
  EXPECT_EQ(hex(w.data(), w.byteCount()), "07");
  w.resize(20);
  EXPECT_EQ(bits(w), "11100000000000000000");
  w.resize(0);
  EXPECT_EQ(w.data(), nullptr);
  EXPECT_EQ(w.byteCount(), 0u);
}

// Complementing three clear bits flips a whole byte to ff unless the five spare bits are masked
// off again. If they stayed set, the result would hash differently from an equal vector built with
// ZtBitVec(3, 1).
TEST(BitVec, ComplementAndTruthAssignmentLeaveNoSpareBits) {
  const ZtBitVec set3(3, 1);
  const ZtBitVec notClear = !ZtBitVec(3, 0);
  EXPECT_TRUE(notClear.isEqual(set3));
  EXPECT_EQ(notClear.hash(), set3.hash());
  EXPECT_EQ(hex(notClear.data(), 1), "07");

  // The length counts bits, not bytes: 12 bits take the low half of the second byte, so ff is
  // stored as 0f. Bit 0 is the lowest bit of the first byte.
  const unsigned char raw[] = {0xA5, 0xFF};
  ZtBitVec fromRaw(raw, 12);
  EXPECT_EQ(hex(fromRaw.data(), fromRaw.byteCount()), "a5 0f");
  EXPECT_EQ(bits(fromRaw), "101001011111");

  // Assigning a truth value sets the bits and keeps the length at 12.
  fromRaw = 1;
  EXPECT_EQ(hex(fromRaw.data(), fromRaw.byteCount()), "ff 0f");
  EXPECT_TRUE(fromRaw == 1);
}

TEST(BitVec, EqualityNeedsSameLengthAndBits) {
  EXPECT_TRUE(fromBits("1011").isEqual(fromBits("1011")));
  EXPECT_FALSE(fromBits("1011").isEqual(fromBits("1010")));
  // Both vectors are stored as the single byte 0d, so the lengths, 4 and 5, are all that tells
  // them apart.
  EXPECT_FALSE(fromBits("1011").isEqual(fromBits("10110")));
  EXPECT_TRUE(ZtBitVec().isEqual(ZtBitVec()));
  EXPECT_TRUE(fromBits("110") != fromBits("111"));
}

TEST(BitVec, LogicalOperatorsCombineBitByBit) {
  const ZtBitVec a = fromBits("1100110011");
  const ZtBitVec b = fromBits("1010101010");
  EXPECT_EQ(bits(a & b), "1000100010");
  EXPECT_EQ(bits(a | b), "1110111011");
  EXPECT_EQ(bits(a ^ b), "0110011001");
  EXPECT_EQ(bits(!a), "0011001100");
  // Traced in order: the and gives 1000100010, the or sets the last bit to give 1000100011, and
  // the xor clears the first to give 0000100011.
  ZtBitVec c = a;
  c &= b;
  c |= fromBits("0000000001");
  c ^= fromBits("1000000000");
  EXPECT_EQ(bits(c), "0000100011");
  EXPECT_EQ(bits(a), "1100110011");  // the operands are untouched
}

TEST(BitVec, UnequalLengthsReportAndLeaveTheLeftOperand) {
  ErrorCapture errors;
  ZtBitVec a(8, 1);
  const ZtBitVec b(9, 0);
  a &= b;
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_NEVECL);
  EXPECT_EQ(errors.last().severity, sevFatal);
  EXPECT_EQ(errors.last().classID, ZT_ID_BITVEC);
  EXPECT_EQ(errors.last().text, "[NEVECL] Unequal vector lengths: 8 versus 9");
  EXPECT_TRUE(a == 1);

  // The binary form hands back a copy of its left operand when the lengths differ, and the message
  // names the left length first, so swapping the operands swaps 8 and 9.
  const ZtBitVec r = b | a;
  ASSERT_EQ(errors.count(), 2u);
  EXPECT_EQ(errors.last().text, "[NEVECL] Unequal vector lengths: 9 versus 8");
  EXPECT_TRUE(r.isEqual(b));
}

TEST(BitVec, IndexOutsideTheVectorReportsAndTouchesNothing) {
  ErrorCapture errors;
  ZtBitVec v(10, 0);
  struct Case {
    int index;
    const char* text;
  } cases[] = {
      {10, "[INDEX] Index (10) out of range [0->9]"},
      {-1, "[INDEX] Index (-1) out of range [0->9]"},
  };
  // Four accesses, four reports: writing through the subscript, reading through the const one,
  // setBit and testBit. The write to a bad index must land nowhere, which the check after the loop
  // confirms for both indexes.
  for (const auto& c : cases) {
    errors.clear();
    v[c.index] = true;
    // The cast selects the const subscript, which yields a value; on a non-const vector the
    // subscript yields something assignable.
    EXPECT_FALSE(static_cast<const ZtBitVec&>(v)[c.index]);
    v.setBit(c.index);
    EXPECT_FALSE(v.testBit(c.index));
    ASSERT_EQ(errors.count(), 4u);
    for (const auto& e : errors.errors()) {
      EXPECT_EQ(e.code, MAIN_INDEX);
      EXPECT_EQ(e.severity, sevFatal);
      EXPECT_EQ(e.classID, ZT_ID_BITVEC);
      EXPECT_EQ(e.text, c.text);
    }
  }
  EXPECT_TRUE(v == 0);

  // The upper bound in the message is the length minus one, so an empty vector reports the range
  // 0->-1 and even index 0 is outside it.
  errors.clear();
  ZtBitVec empty;
  EXPECT_FALSE(empty(0));
  EXPECT_EQ(errors.last().text, "[INDEX] Index (0) out of range [0->-1]");
}

TEST(BitVec, ElementAccessAndSearches) {
  ZtBitVec v(20);
  EXPECT_EQ(v.firstTrue(), -1);
  EXPECT_EQ(v.firstFalse(), 0);
  v.setBit(13);
  v(2) = true;
  // Bit 2 was just set, so the xor clears it again and the first set bit is 13, not 2.
  v[2] ^= true;
  EXPECT_EQ(v.firstTrue(), 13);
  v = 1;
  v.clearBit(17);
  EXPECT_EQ(v.firstFalse(), 17);
  // Both sides are element references; the assignment must copy the value of bit 16 into bit 17,
  // which fills the one hole.
  v[17] = v[16];
  EXPECT_EQ(v.firstFalse(), -1);  // the clear spare bits of the last byte are not bits
  EXPECT_TRUE(v == 1);
}

TEST(BitVec, SearchesFindTheOnlyDifferingBitWherever) {
  // Lengths on either side of the byte, word and four-word steps the searches take, and of
  // the length where the inline search gives way to the out-of-line one.
  for (unsigned n : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 71u, 72u, 255u, 256u, 257u, 263u, 511u, 512u, 513u,
                     1000u, 1023u, 1024u, 1025u, 1100u}) {
    SCOPED_TRACE(n);
    ZtBitVec zeros(n), ones(n);
    ones = 1;
    EXPECT_EQ(zeros.firstTrue(), -1);
    EXPECT_EQ(ones.firstFalse(), -1);
    for (unsigned p = 0; p < n; ++p) {
      ZtBitVec one = zeros, hole = ones;
      one.setBit(static_cast<int>(p));
      hole.clearBit(static_cast<int>(p));
      ASSERT_EQ(one.firstTrue(), static_cast<int>(p));
      ASSERT_EQ(hole.firstFalse(), static_cast<int>(p));
      // The first bit that differs from the lone one is bit 0, unless the lone one is bit 0
      // itself: then it is bit 1, or -1 when the vector has a single bit.
      ASSERT_EQ(one.firstFalse(), p == 0 ? (n > 1 ? 1 : -1) : 0);
      ASSERT_EQ(hole.firstTrue(), p == 0 ? (n > 1 ? 1 : -1) : 0);
    }
  }
}

TEST(BitVec, CopiesAreIndependent) {
  ZtBitVec a = fromBits("1010");
  ZtBitVec b(a);
  b[0] = false;
  const ZtBitVec& same = a;
  a = same;  // self-assignment keeps the bits
  EXPECT_EQ(bits(a), "1010");
  EXPECT_EQ(bits(b), "0010");
  b = a;
  // Equal contents must sit in separate buffers, or a later write to one vector would show in the
  // other.
  EXPECT_NE(b.data(), a.data());
  EXPECT_TRUE(b.isEqual(a));
  ZtBitVec moved(std::move(b));
  EXPECT_EQ(bits(moved), "1010");
}

// Text form ---------------------------------------------------------------------------------

TEST(BitVecText, PrintBreaksTheLineEveryTwentyFiveBits) {
  ZtBitVec v(30, 0);
  v[0] = v[25] = v[29] = true;
  std::ostringstream out;
  out << v;
  std::string expected = "[\n1 ";
  for (int i = 1; i < 25; ++i) expected += "0 ";
  expected += "\n\t1 0 0 0 1 \n]";
  EXPECT_EQ(out.str(), expected);

  std::ostringstream none;
  none << ZtBitVec();
  EXPECT_EQ(none.str(), "[\n\n]");
}

TEST(BitVecText, PrintedTextReadsBackWhole) {
  // The lengths cover the empty vector and both sides of the line break after 25 bits, whose
  // newline and tab the reader must skip as blanks.
  for (unsigned n : {0u, 1u, 24u, 25u, 26u, 60u}) {
    ZtBitVec v(n, 0);
    for (unsigned i = 0; i < n; i += 3) v[static_cast<int>(i)] = true;
    std::stringstream text;
    text << v;
    ZtBitVec back(5, 1);  // reading replaces whatever was there
    text >> back;
    EXPECT_FALSE(text.fail()) << n;
    EXPECT_TRUE(back.isEqual(v)) << n << ": " << bits(back);
  }
}

TEST(BitVecText, BareIntegersReadUpToTheFirstNonNumber) {
  struct Case {
    const char* text;
    const char* bits;  // the vector read
    // Whether the stream must end up failed, which is separate from the bits kept: "1 0 1" and "
    // 3 0 -2\n" both give 101, yet the trailing newline makes the second fail. Any nonzero number
    // reads as a set bit, hence 3 and -2 count as 1.
    bool failed;
  } cases[] = {
      // A word that is no number fails the stream; the vector keeps its grown length.
      {"1 0 1 x", "10100000000000000000000000000000", true},
      // The last number ends the input: it is stored and the length trimmed to it.
      {"1 0 1", "101", false},
      {"  3 0 -2\n", "101", true},  // the search for a fourth number meets the end
      {"[ 1 1 0 ]", "110", false},
      {"[]", "", false},
      {"[ 1 0 1", "101", false},  // the end of the input before the closing bracket
      {"[ 1 0 y ]", "10000000000000000000000000000000", true},
      {"1 99999 0", "10000000000000000000000000000000", true},  // beyond 16 bits: no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    ZtBitVec v;
    in >> v;
    EXPECT_EQ(bits(v), c.bits);
    EXPECT_EQ(in.fail(), c.failed);
  }
}

TEST(BitVecText, GrowsBeyondThirtyTwoBits) {
  std::string text;
  // Multiples of 7 below 70 are set, which makes ten. Storage grows 32 bits at a time, so 70 bits
  // need three steps to 96 before the length is trimmed.
  for (int i = 0; i < 70; ++i) text += (i % 7 == 0) ? "1 " : "0 ";
  std::istringstream in("[" + text + "]");
  ZtBitVec v;
  in >> v;
  EXPECT_EQ(v.length(), 70u);
  EXPECT_EQ(sum(v), 10u);
}

// Stored form -------------------------------------------------------------------------------

TEST(BitVecStore, BytesOnEachMedium) {
  const ZtBitVec v = fromBits("10000000111111110");  // 17 bits: 01 ff 00

  std::ostringstream binary;
  Ztbostream bs(binary);
  v.saveOn(bs);
  EXPECT_EQ(hex(binary.str()), "11 00 01 ff 00");

  std::ostringstream text;
  Ztpostream ps(text);
  v.saveOn(ps);
  ps.flush();
  EXPECT_EQ(text.str(), "17\n1\n-1\n0\n");  // the length, then each byte as a signed char

  zt::test::TempDir dir;
  const std::string path = dir.path("bits.bin");
  {
    ZtFile f(path.c_str());
    v.saveOn(f);
    EXPECT_EQ(f.CurOffset(), 5);
    EXPECT_EQ(v.binaryStoreSize(), 5u);
  }
  EXPECT_EQ(hex(zt::test::readFileBytes(path)), "11 00 01 ff 00");
}

TEST(BitVecStore, RestoresOnEachMedium) {
  for (const char* pattern : {"", "1", "10110", "1111111100000000101"}) {
    SCOPED_TRACE(pattern);
    const ZtBitVec v = fromBits(pattern);

    std::stringstream binary;
    Ztbostream bo(binary);
    // Two copies are stored back to back so that the second restore succeeds only if the first
    // consumed exactly its own bytes.
    v.saveOn(bo);
    v.saveOn(bo);
    Ztbistream bi(binary);
    ZtBitVec b1(3, 1), b2;
    b1.restoreFrom(bi);
    b2.restoreFrom(bi);
    EXPECT_TRUE(b1.isEqual(v));
    EXPECT_TRUE(b2.isEqual(v));
    EXPECT_TRUE(bi.good());

    std::stringstream text;
    Ztpostream po(text);
    v.saveOn(po);
    po.flush();
    Ztpistream pi(text);
    ZtBitVec p(40, 1);
    p.restoreFrom(pi);
    EXPECT_TRUE(p.isEqual(v));
    EXPECT_FALSE(pi.fail());

    zt::test::TempDir dir;
    ZtFile f(dir.path("bits.bin").c_str());
    v.saveOn(f);
    // Saving leaves the file position after the stored bytes, so it must go back to the start
    // before reading.
    f.SeekTo(0);
    ZtBitVec fv(9, 1);
    fv.restoreFrom(f);
    EXPECT_TRUE(fv.isEqual(v));
    EXPECT_EQ(f.Error(), 0);
  }
}

TEST(BitVecStore, RestoredSpareBitsAreCleared) {
  std::istringstream in(unhex("0a 00 ff ff"));  // 10 bits whose last byte is all ones
  Ztbistream s(in);
  ZtBitVec v;
  v.restoreFrom(s);
  EXPECT_TRUE(v.isEqual(ZtBitVec(10, 1)));
  EXPECT_EQ(v.hash(), ZtBitVec(10, 1).hash());
  EXPECT_EQ(hex(v.data(), v.byteCount()), "ff 03");
}

TEST(BitVecStore, ShortInputLeavesTheVectorAsItWas) {
  const ZtBitVec before = fromBits("101");
  // In turn: no input, half a length, 17 bits needing three bytes with two present, and a length
  // of 0x0100 = 256 bits needing 32 bytes with one present.
  for (const char* bytes : {"", "11", "11 00 01 ff", "00 01 ff"}) {
    SCOPED_TRACE(bytes);
    std::istringstream in(unhex(bytes));
    Ztbistream s(in);
    ZtBitVec v = before;
    v.restoreFrom(s);
    EXPECT_TRUE(s.fail());
    EXPECT_TRUE(v.isEqual(before));

    zt::test::TempDir dir;
    const std::string path = dir.path("short.bin");
    zt::test::writeFileBytes(path, unhex(bytes));
    ZtFile f(path.c_str());
    ZtBitVec fv = before;
    fv.restoreFrom(f);
    EXPECT_NE(f.Eof(), 0);
    EXPECT_TRUE(fv.isEqual(before));
  }

  ErrorCapture quiet;  // the portable reader reports what it cannot parse
  // Nine bits need two bytes; the first parses as 1 and the second does not, so the failure comes
  // after part of the data has been read.
  std::istringstream text("9\n1\nnope\n");
  Ztpistream ps(text);
  ZtBitVec pv = before;
  pv.restoreFrom(ps);
  EXPECT_TRUE(ps.fail());
  EXPECT_TRUE(pv.isEqual(before));
}

TEST(BitVecStore, LengthBeyondSixteenBitsFailsVisibly) {
  // The stored length has 16 bits, so 70000 would be cut to 4464 if written. Saving must fail
  // before anything is output, which is why both media are checked to be empty.
  const ZtBitVec big(70000, 1);

  std::ostringstream binary;
  Ztbostream bs(binary);
  big.saveOn(bs);
  EXPECT_TRUE(bs.fail());
  EXPECT_EQ(binary.str(), "");

  zt::test::TempDir dir;
  const std::string path = dir.path("big.bin");
  {
    ZtFile f(path.c_str());
    big.saveOn(f);
    EXPECT_NE(f.Error(), 0);
  }
  EXPECT_EQ(zt::test::readFileBytes(path), "");

  // 65535 is the largest length that fits: 8192 data bytes with one spare bit in the last.
  ZtBitVec largest(65535, 1);
  std::stringstream ok;
  Ztbostream os(ok);
  largest.saveOn(os);
  Ztbistream is(ok);
  ZtBitVec back;
  back.restoreFrom(is);
  EXPECT_TRUE(back.isEqual(largest));
}

}  // namespace
