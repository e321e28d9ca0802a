// A second, plain account of ZtBitVec: a std::vector<bool> with every operation written out
// bit by bit, driven side by side with the real vectors. After every operation the two must
// agree on the length, the stored bytes (spare bits clear), the hash, the count, the
// comparisons, the searches, the reports, the text form and the stored forms on binary and
// portable streams and on a ZtFile; the stored forms must also read back, and a cut-off one
// must leave the vector as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/temp_dir.h"
#include "zt/frame/error.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/util/bit_vector.h"

namespace {

using Bits = std::vector<bool>;

std::string bytesOf(const Bits& b) {
  std::string out((b.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i]) out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
  return out;
}

unsigned hashOf(const Bits& b) {
  std::string bytes = bytesOf(b);
  unsigned h = static_cast<unsigned>(bytes.size()) & 0xFFFF;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2)
    h ^= static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
  if (i < bytes.size()) h ^= static_cast<unsigned char>(bytes[i]);
  return h;
}

std::string textOf(const Bits& b) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0 && i % 25 == 0) out += "\n\t";
    out += b[i] ? "1 " : "0 ";
  }
  return out + "\n]";
}

std::string binaryFormOf(const Bits& b) {
  std::string out;
  out += static_cast<char>(b.size() & 0xFF);
  out += static_cast<char>((b.size() >> 8) & 0xFF);
  return out + bytesOf(b);
}

// The portable form: the length and then each byte as a decimal number (a char, so signed),
// one item to a line.
std::string portableFormOf(const Bits& b) {
  std::string out = std::to_string(b.size()) + "\n";
  for (char c : bytesOf(b))
    out += std::to_string(static_cast<int>(static_cast<signed char>(c))) + "\n";
  return out;
}

void grow(Bits& b, std::size_t n) { b.resize(n, false); }

// Reads bits as integers, the bracketed form or bare, into b, growing it 32 bits at a time.
// Every integer read whole is stored, also one that ends exactly at the end of the input, and
// reading goes on while the stream is good. Ending at the closing bracket or at the end of the
// input trims b to the bits read; text that is not an integer leaves the grown length.
void scanInto(Bits& b, std::istream& s) {
  std::size_t i = 0;
  auto store = [&](int v) {
    if (i == b.size()) grow(b, b.size() + 32);
    b[i++] = v != 0;
  };
  s >> std::ws;
  int c = s.get();
  if (s.fail()) return;
  if (c == '[') {
    for (;;) {
      s >> std::ws;
      if (s.fail()) break;
      int d = s.get();
      if (s.fail() || d == ']') break;
      s.unget();
      int v;
      s >> v;
      if (s.fail()) break;
      store(v);
      if (!s.good()) break;
    }
  } else {
    s.unget();
    for (;;) {
      int v;
      s >> v;
      if (s.fail()) break;
      store(v);
      if (!s.good()) break;
    }
  }
  if ((!s.fail() || s.eof()) && i != b.size()) b.resize(i);
}

ZtBitVec fromBits(const Bits& b) {
  std::string bytes = bytesOf(b);
  return ZtBitVec(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<unsigned>(b.size()));
}

void expectSame(const ZtBitVec& v, const Bits& m, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(v.length(), m.size());
  ASSERT_EQ(v.byteCount(), (m.size() + 7) / 8);
  ASSERT_EQ(v.data() == nullptr, m.empty());
  std::string bytes = bytesOf(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()), v.byteCount()), bytes);
  EXPECT_EQ(v.hash(), hashOf(m));
  std::size_t ones = 0;
  for (bool bit : m) ones += bit;
  EXPECT_EQ(sum(v), ones);
  EXPECT_EQ(v == 1, ones == m.size());
  EXPECT_EQ(v == 0, ones == 0);
  int firstTrue = -1, firstFalse = -1;
  for (std::size_t i = m.size(); i-- > 0;) (m[i] ? firstTrue : firstFalse) = static_cast<int>(i);
  EXPECT_EQ(v.firstTrue(), firstTrue);
  EXPECT_EQ(v.firstFalse(), firstFalse);
  for (std::size_t i = 0; i < m.size(); ++i) ASSERT_EQ(v.testBit(static_cast<int>(i)), m[i]) << i;

  std::ostringstream text;
  text << v;
  EXPECT_EQ(text.str(), textOf(m));
  std::ostringstream binary;
  Ztbostream bs(binary);
  v.saveOn(bs);
  EXPECT_EQ(binary.str(), binaryFormOf(m));
  std::ostringstream portable;
  Ztpostream ps(portable);
  v.saveOn(ps);
  EXPECT_EQ(portable.str(), portableFormOf(m));
}

void expectReport(const zt::test::ErrorCapture& errors, std::uint16_t code, long a, long b,
                  const char* format) {
  ASSERT_EQ(errors.count(), 1u);
  zt::test::CapturedError e = errors.last();
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.severity, sevFatal);
  EXPECT_EQ(e.classID, 0x8046);
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  EXPECT_EQ(e.text, text);
}

// Lengths around the byte and 64-bit word boundaries the loops work in, with tails of a
// part of a word after whole words, and on either side of the inline searches' limit.
const unsigned kLengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 24, 25, 31, 33, 50, 64, 65, 127, 128, 129, 300, 1000, 1100};

class BitVecModel : public testing::TestWithParam<unsigned> {};

// Random sequences over a few vectors and their models: construction, assignment, the
// logical operators (equal and unequal lengths), single bits in and out of range, resizing.
TEST_P(BitVecModel, RandomOperationsAgreeWithTheModel) {
  std::mt19937 rng(GetParam());
  auto below = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
  auto randomBits = [&](unsigned n) {
    Bits b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = below(2) != 0;
    return b;
  };
  auto anyLength = [&] { return kLengths[below(std::size(kLengths))]; };
  // Half the time an operand of the same length, so the operators mostly apply.
  auto lengthLike = [&](unsigned n) { return below(2) != 0 ? n : anyLength(); };

  constexpr unsigned kVectors = 3;
  std::vector<ZtBitVec> v;
  std::vector<Bits> m;
  for (unsigned k = 0; k < kVectors; ++k) {
    m.push_back(randomBits(anyLength()));
    v.push_back(fromBits(m.back()));
  }
  zt::test::ErrorCapture errors;
  for (unsigned step = 0; step < 600 && !HasFailure(); ++step) {
    unsigned a = below(kVectors), b = below(kVectors), op = below(17);
    std::ostringstream what;
    what << "step " << step << " op " << op << " on " << a << ", " << b;
    SCOPED_TRACE(what.str());
    errors.clear();
    switch (op) {
      case 0: {
        unsigned n = anyLength();
        v[a] = ZtBitVec(n);
        m[a] = Bits(n, false);
        break;
      }
      case 1: {
        unsigned n = anyLength();
        int fill = static_cast<int>(below(3)) - 1;  // -1, 0 or 1
        v[a] = ZtBitVec(n, fill);
        m[a] = Bits(n, fill != 0);
        break;
      }
      case 2: {
        // From bytes whose spare bits are set: they are not taken.
        unsigned n = anyLength();
        std::string raw((n + 7) / 8, '\0');
        for (char& c : raw) c = static_cast<char>(rng());
        if (!raw.empty()) raw.back() = static_cast<char>(raw.back() | 0x80);
        v[a] = ZtBitVec(reinterpret_cast<const unsigned char*>(raw.data()), n);
        Bits bits(n);
        for (unsigned i = 0; i < n; ++i) bits[i] = ((raw[i / 8] >> (i % 8)) & 1) != 0;
        m[a] = bits;
        break;
      }
      case 3:
        v[a] = v[b];  // also a = b
        m[a] = m[b];
        break;
      case 4: {
        ZtBitVec copy(v[b]);
        v[a] = copy;
        m[a] = m[b];
        break;
      }
      case 5: {
        int truth = static_cast<int>(below(3)) - 1;
        v[a] = truth;
        m[a].assign(m[a].size(), truth != 0);
        break;
      }
      case 6:
      case 7:
      case 8: {
        // a op= b, or a op= a fresh operand of a length like a's.
        ZtBitVec rhsVec;
        Bits rhs;
        if (below(2) != 0) {
          rhs = m[b];
          rhsVec = v[b];
        } else {
          rhs = randomBits(lengthLike(static_cast<unsigned>(m[a].size())));
          rhsVec = fromBits(rhs);
        }
        if (op == 6) v[a] &= rhsVec;
        if (op == 7) v[a] ^= rhsVec;
        if (op == 8) v[a] |= rhsVec;
        if (rhs.size() != m[a].size()) {
          expectReport(errors, MAIN_NEVECL, static_cast<long>(m[a].size()),
                       static_cast<long>(rhs.size()),
                       "[NEVECL] Unequal vector lengths: %ld versus %ld");
        } else {
          EXPECT_EQ(errors.count(), 0u);
          for (std::size_t i = 0; i < rhs.size(); ++i)
            m[a][i] = op == 6   ? (m[a][i] && rhs[i])
                      : op == 7 ? (m[a][i] != rhs[i])
                                : (m[a][i] || rhs[i]);
        }
        break;
      }
      case 9: {
        // The free operators answer new vectors and leave both operands alone.
        unsigned which = below(3);
        ZtBitVec r = which == 0 ? (v[a] & v[b]) : which == 1 ? (v[a] ^ v[b]) : (v[a] | v[b]);
        Bits expect = m[a];
        if (m[a].size() != m[b].size()) {
          expectReport(errors, MAIN_NEVECL, static_cast<long>(m[a].size()),
                       static_cast<long>(m[b].size()),
                       "[NEVECL] Unequal vector lengths: %ld versus %ld");
        } else {
          for (std::size_t i = 0; i < expect.size(); ++i)
            expect[i] = which == 0   ? (m[a][i] && m[b][i])
                        : which == 1 ? (m[a][i] != m[b][i])
                                     : (m[a][i] || m[b][i]);
        }
        expectSame(r, expect, "free operator result");
        break;
      }
      case 10: {
        ZtBitVec r = !v[b];
        m[a] = m[b];
        m[a].flip();
        v[a] = r;
        break;
      }
      case 11:
      case 12: {
        // A bit in range or just outside it, through each kind of access.
        long n = static_cast<long>(m[a].size());
        int i = static_cast<int>(below(static_cast<unsigned>(n) + 3)) - 1;  // -1 ... n + 1
        bool inRange = i >= 0 && i < n;
        bool value = below(2) != 0;
        switch (below(5)) {
          case 0: v[a][i] = value; break;
          case 1: value ? v[a].setBit(i) : v[a].clearBit(i); break;
          case 2:
            v[a](i) ^= value;
            value = inRange && (m[a][static_cast<std::size_t>(i)] != value);
            break;
          case 3:
            v[a][i] |= value;
            value = inRange && (m[a][static_cast<std::size_t>(i)] || value);
            break;
          default: {
            const ZtBitVec& cv = v[a];
            bool got = op == 11 ? cv[i] : cv(i);
            EXPECT_EQ(got, inRange && m[a][static_cast<std::size_t>(i)]);
            value = got;
          }
        }
        if (inRange) {
          m[a][static_cast<std::size_t>(i)] = value;
          EXPECT_EQ(errors.count(), 0u);
        } else {
          expectReport(errors, MAIN_INDEX, i, n - 1, "[INDEX] Index (%ld) out of range [0->%ld]");
        }
        break;
      }
      case 13:
      case 14: {
        unsigned n = anyLength();
        v[a].resize(n);
        grow(m[a], n);
        break;
      }
      case 15: {
        // isEqual against every vector, and a stored form read back into another.
        for (unsigned k = 0; k < kVectors; ++k)
          EXPECT_EQ(v[a].isEqual(v[k]), m[a] == m[k]) << "against " << k;
        std::stringstream binary;
        Ztbostream bo(binary);
        v[a].saveOn(bo);
        Ztbistream bi(binary);
        v[b].restoreFrom(bi);
        EXPECT_TRUE(bi.good());
        m[b] = m[a];
        break;
      }
      default: {
        // The text form read back into another vector, through both stream operators.
        std::stringstream text;
        text << v[a];
        text >> v[b];
        EXPECT_FALSE(text.fail());
        m[b] = m[a];
        break;
      }
    }
    for (unsigned k = 0; k < kVectors; ++k) expectSame(v[k], m[k], "vector " + std::to_string(k));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BitVecModel, testing::Values(1u, 2u, 3u, 4u));

// Every stored form reads back on each medium; every cut-off prefix of it fails and leaves
// the vector as it was.
TEST(BitVecModelStored, RoundTripsAndCutOffFormsOnEveryMedium) {
  std::mt19937 rng(11);
  zt::test::TempDir dir;
  for (unsigned n : kLengths) {
    SCOPED_TRACE(n);
    Bits bits(n);
    for (std::size_t i = 0; i < n; ++i) bits[i] = (rng() & 1) != 0;
    ZtBitVec v = fromBits(bits);
    const Bits before = {true, false, true, true, false, false, true, false, true, true};

    std::string full = binaryFormOf(bits);
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE(cut);
      bool whole = cut == full.size();
      {
        std::istringstream in(full.substr(0, cut));
        Ztbistream s(in);
        ZtBitVec r = fromBits(before);
        r.restoreFrom(s);
        EXPECT_EQ(s.fail(), !whole);
        expectSame(r, whole ? bits : before, "binary stream");
      }
      {
        std::string path = dir.path("bits" + std::to_string(cut) + ".bin");
        zt::test::writeFileBytes(path, full.substr(0, cut));
        ZtFile f(path.c_str());
        ZtBitVec r = fromBits(before);
        r.restoreFrom(f);
        EXPECT_EQ(f.Eof() != 0 || f.Error() != 0, !whole);
        expectSame(r, whole ? bits : before, "file");
      }
    }
    {
      std::string path = dir.path("saved.bin");
      {
        ZtFile f(path.c_str());
        v.saveOn(f);
        EXPECT_EQ(f.Error(), 0);
      }
      EXPECT_EQ(zt::test::readFileBytes(path), full);
      EXPECT_EQ(v.binaryStoreSize(), full.size());
    }
    std::string portable = portableFormOf(bits);
    for (std::size_t cut = 0; cut <= portable.size(); ++cut) {
      // Whole lines only: a number cut in the middle is a different number.
      if (cut != 0 && portable[cut - 1] != '\n') continue;
      bool whole = cut == portable.size();
      SCOPED_TRACE(cut);
      std::istringstream in(portable.substr(0, cut));
      Ztpistream s(in);
      ZtBitVec r = fromBits(before);
      r.restoreFrom(s);
      EXPECT_EQ(s.fail(), !whole);
      expectSame(r, whole ? bits : before, "portable stream");
    }
  }
}

// The text reader against the model on the printed form and on hand-made texts, starting from
// vectors that already hold bits.
TEST(BitVecModelText, ScanAgreesWithTheModel) {
  std::mt19937 rng(12);
  std::vector<std::string> texts = {
      "",
      "   ",
      "[",
      "[\n]",
      "[]",
      "[ 1 0 1 ]",
      "[1 0 1",
      "[1 0 1 ",
      "[1 0 x]",
      "[ 2 -1 0 ]",
      "1 0 1",
      "1 0 1 ",
      "1 0 1 x",
      "x",
      "]",
      "1 ] 0",
      "[1 [ 0]",
      "\t\n[\n0 1\n\t1 ]  tail",
      "+1 -0 7",
      "[-]",
      "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 ]"};
  const char* tokens[] = {"0", "1", "5", "-1", "+1", "x", "]", "[", " ", "\n", "\t", " ", " "};
  for (int k = 0; k < 200; ++k) {
    std::string t = (rng() & 1) ? "[" : "";
    for (unsigned n = rng() % 12; n > 0; --n)
      t += std::string(tokens[rng() % std::size(tokens)]) + " ";
    if (rng() % 3 == 0 && !t.empty()) t.pop_back();
    texts.push_back(t);
  }
  for (unsigned n : {0u, 5u, 40u}) {
    Bits b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = (rng() & 1) != 0;
    texts.push_back(textOf(b));
  }
  for (const std::string& t : texts) {
    for (unsigned start : {0u, 3u, 40u}) {
      SCOPED_TRACE("text '" + t + "' into " + std::to_string(start) + " bits");
      Bits m(start);
      for (std::size_t i = 0; i < start; ++i) m[i] = (rng() & 1) != 0;
      ZtBitVec v = fromBits(m);
      std::istringstream real(t), model(t);
      real >> v;
      scanInto(m, model);
      EXPECT_EQ(real.rdstate(), model.rdstate());
      if (!model.fail()) {
        EXPECT_EQ(real.tellg(), model.tellg());
      }
      expectSame(v, m, "scanned");
    }
  }
}

}  // namespace
