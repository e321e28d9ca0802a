// The binary streams and ZtFile against a plain byte buffer: random sequences of every item
// kind are written and read back, through buffers that run out, and after every operation the
// bytes, the values read, the stream state (or Eof/Error/CurOffset of the file) must be what
// a vector of bytes with a position says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"

using zt::test::hex;

namespace {

// The item kinds and their stored widths; kString is a 2-byte length and the characters on a
// stream, the characters and a NUL on a file.
enum Item { kChar, kUChar, kShort, kUShort, kInt, kUnsigned, kLong, kULong, kFloat, kDouble, kString, kCount };
const int kWidth[] = {1, 1, 2, 2, 2, 2, 4, 4, 4, 8, 0};

std::uint64_t randomBits(std::mt19937& rng, int width) {
  std::uint64_t v = (std::uint64_t(rng()) << 32) | rng();
  return width == 8 ? v : v & ((std::uint64_t(1) << (8 * width)) - 1);
}

std::string le(std::uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string randomText(std::mt19937& rng) {
  std::string s;
  for (std::size_t n = rng() % 12; n > 0; --n) s += static_cast<char>(1 + rng() % 255);
  return s;
}

// One written value: its kind, its stored bits, and its text for strings.
struct Value {
  Item kind;
  std::uint64_t bits;
  std::string text;
};

Value randomValue(std::mt19937& rng) {
  Item k = static_cast<Item>(rng() % kCount);
  if (k == kString) return {k, 0, randomText(rng)};
  std::uint64_t b = randomBits(rng, kWidth[k]);
  if (k == kFloat) { float f = static_cast<float>(static_cast<std::int32_t>(b)) / 8; std::uint32_t u; std::memcpy(&u, &f, 4); b = u; }
  if (k == kDouble) { double d = static_cast<double>(static_cast<std::int64_t>(b)) / 16; std::memcpy(&b, &d, 8); }
  return {k, b, {}};
}

std::string streamBytes(const Value& v) {
  return v.kind == kString ? le(v.text.size(), 2) + v.text : le(v.bits, kWidth[v.kind]);
}
std::string fileBytes(const Value& v) {
  return v.kind == kString ? v.text + '\0' : le(v.bits, kWidth[v.kind]);
}

template <class T>
T as(std::uint64_t bits) {
  T v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Native values of the given stored bits (sign-extended for the signed kinds).
void write(Ztvostream& s, const Value& v) {
  switch (v.kind) {
    case kChar: s << static_cast<char>(v.bits); break;
    case kUChar: s << static_cast<unsigned char>(v.bits); break;
    case kShort: s << static_cast<short>(static_cast<std::int16_t>(v.bits)); break;
    case kUShort: s << static_cast<unsigned short>(v.bits); break;
    case kInt: s << static_cast<int>(static_cast<std::int16_t>(v.bits)); break;
    case kUnsigned: s << static_cast<unsigned>(v.bits); break;
    case kLong: s << static_cast<long>(static_cast<std::int32_t>(v.bits)); break;
    case kULong: s << static_cast<unsigned long>(v.bits); break;
    case kFloat: s << as<float>(v.bits); break;
    case kDouble: s << as<double>(v.bits); break;
    default: s << v.text.c_str();
  }
}
int write(ZtFile& f, const Value& v) {
  switch (v.kind) {
    case kChar: return f.Write(static_cast<char>(v.bits));
    case kUChar: return f.Write(static_cast<unsigned char>(v.bits));
    case kShort: return f.Write(static_cast<short>(static_cast<std::int16_t>(v.bits)));
    case kUShort: return f.Write(static_cast<unsigned short>(v.bits));
    case kInt: return f.Write(static_cast<int>(static_cast<std::int16_t>(v.bits)));
    case kUnsigned: return f.Write(static_cast<unsigned>(v.bits));
    case kLong: return f.Write(static_cast<long>(static_cast<std::int32_t>(v.bits)));
    case kULong: return f.Write(static_cast<unsigned long>(v.bits));
    case kFloat: return f.Write(as<float>(v.bits));
    case kDouble: return f.Write(as<double>(v.bits));
    default: return f.Write(v.text.c_str());
  }
}

// Reads one item of `kind` and answers its stored bits (as the value read, truncated to width).
template <class T, class R>
std::uint64_t bitsOf(R&& read) {
  T v{};
  read(v);
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof v < 8 ? sizeof v : 8);
  return b;
}
std::uint64_t narrow(std::uint64_t b, Item k) {
  return kWidth[k] == 8 ? b : b & ((std::uint64_t(1) << (8 * kWidth[k])) - 1);
}

std::uint64_t read(Ztvistream& s, Item k) {
  auto r = [&](auto& v) { s >> v; };
  switch (k) {
    case kChar: return narrow(bitsOf<char>(r), k);
    case kUChar: return narrow(bitsOf<unsigned char>(r), k);
    case kShort: return narrow(bitsOf<short>(r), k);
    case kUShort: return narrow(bitsOf<unsigned short>(r), k);
    case kInt: return narrow(bitsOf<int>(r), k);
    case kUnsigned: return narrow(bitsOf<unsigned>(r), k);
    case kLong: return narrow(bitsOf<long>(r), k);
    case kULong: return narrow(bitsOf<unsigned long>(r), k);
    case kFloat: return bitsOf<float>(r);
    default: return bitsOf<double>(r);
  }
}
std::uint64_t read(ZtFile& f, Item k, int& ok) {
  auto r = [&](auto& v) { ok = f.Read(v); };
  switch (k) {
    case kChar: return narrow(bitsOf<char>(r), k);
    case kUChar: return narrow(bitsOf<unsigned char>(r), k);
    case kShort: return narrow(bitsOf<short>(r), k);
    case kUShort: return narrow(bitsOf<unsigned short>(r), k);
    case kInt: return narrow(bitsOf<int>(r), k);
    case kUnsigned: return narrow(bitsOf<unsigned>(r), k);
    case kLong: return narrow(bitsOf<long>(r), k);
    case kULong: return narrow(bitsOf<unsigned long>(r), k);
    case kFloat: return bitsOf<float>(r);
    default: return bitsOf<double>(r);
  }
}

// A buffer that takes at most `n` bytes, so writes come up short.
class FixedBuf : public std::streambuf {
 public:
  explicit FixedBuf(std::size_t n) : data_(n + 1) { setp(data_.data(), data_.data() + n); }
  std::string str() const { return std::string(pbase(), pptr()); }

 private:
  std::vector<char> data_;
};

// A buffer that shows its input a few bytes at a time, so that reads find the end of its get
// area in the middle of values, lengths and strings and must refill there.
class DribbleBuf : public std::streambuf {
 public:
  DribbleBuf(std::string data, std::uint32_t seed) : data_(std::move(data)), rng_(seed) {}

 protected:
  int_type underflow() override {
    if (next_ >= data_.size()) return traits_type::eof();
    const std::size_t n = std::min<std::size_t>(1 + rng_() % 7, data_.size() - next_);
    char* p = data_.data() + next_;
    setg(p, p, p + n);
    next_ += n;
    return traits_type::to_int_type(*p);
  }

 private:
  std::string data_;
  std::mt19937 rng_;
  std::size_t next_ = 0;
};

class BinaryStreamModel : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BinaryStreamModel, WritesAndReadsMatchAByteBuffer) {
  std::mt19937 rng(GetParam());
  std::vector<Value> values;
  std::string model;
  for (int i = 0, n = 1 + static_cast<int>(rng() % 30); i < n; ++i) {
    values.push_back(randomValue(rng));
    model += streamBytes(values.back());
  }

  // Writing into a buffer of a random size: each multi-byte item that does not fit sets the
  // fail bit (its bytes go in as far as they fit); single bytes that do not fit are lost
  // without a trace in the state.
  std::size_t room = rng() % 2 ? model.size() : rng() % (model.size() + 1);
  FixedBuf buf(room);
  Ztbostream out(&buf);
  std::string expect;
  for (const Value& v : values) {
    std::string b = streamBytes(v);
    bool fits = expect.size() + b.size() <= room;
    write(out, v);
    if (v.kind == kString) {
      // Two buffer writes: the length, then the characters; either may come up short.
      expect += b.substr(0, room - std::min(room, expect.size()));
    } else {
      expect += b.substr(0, std::min(b.size(), room - expect.size()));
    }
    bool single = kWidth[v.kind] == 1;
    ASSERT_EQ(out.fail(), !fits && !single) << "item " << static_cast<int>(v.kind);
    ASSERT_EQ(hex(buf.str()), hex(expect));
    if (out.fail()) break;
  }

  // Reading back a random prefix of the bytes: values until the input runs out, then 0xFF for
  // single bytes (state unchanged) and eof + fail for wider ones.
  std::string input = model.substr(0, rng() % 3 ? model.size() : rng() % (model.size() + 1));
  // Half the seeds read from one block, half through a buffer that refills every few bytes.
  std::istringstream src(input);
  DribbleBuf dribble(input, GetParam());
  Ztbistream in(GetParam() % 2 == 0 ? src.rdbuf() : static_cast<std::streambuf*>(&dribble));
  std::size_t pos = 0;
  for (const Value& v : values) {
    std::size_t left = input.size() - pos;
    if (v.kind == kString) {
      unsigned N = rng() % 2 ? static_cast<unsigned>(v.text.size() + 1 + rng() % 3)
                             : static_cast<unsigned>(1 + rng() % (v.text.size() + 1));
      std::vector<char> s(N + 1, '#');
      in.getString(s.data(), N);
      if (left < 2) {
        ASSERT_TRUE(in.eof() && in.fail());
        break;
      }
      std::size_t L = v.text.size(), n = std::min<std::size_t>(L, N - 1);
      std::size_t got = std::min(n, left - 2);
      ASSERT_EQ(std::string(s.data()), v.text.substr(0, got));
      ASSERT_EQ(s[N], '#') << "wrote past the buffer";
      if (got < n || left - 2 < L) {
        ASSERT_TRUE(in.fail());
        break;
      }
      ASSERT_EQ(in.fail(), n < L) << "N " << N << " L " << L;
      ASSERT_FALSE(in.eof());
      pos += 2 + L;
      if (in.fail()) break;
      continue;
    }
    int w = kWidth[v.kind];
    if (w == 1 && rng() % 2) {
      int c = in.get();
      ASSERT_EQ(c, left ? static_cast<int>(v.bits) : -1);
    } else {
      std::uint64_t got = read(in, v.kind);
      if (w == 1) {
        ASSERT_EQ(got, left ? v.bits : 0xFFu);
      } else if (left >= static_cast<std::size_t>(w)) {
        ASSERT_EQ(hex(le(got, w)), hex(le(v.bits, w)));
      }
    }
    if (w > 1 && left < static_cast<std::size_t>(w)) {
      ASSERT_TRUE(in.eof() && in.fail());
      break;
    }
    ASSERT_TRUE(in.good());
    pos += std::min<std::size_t>(left, w);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BinaryStreamModel, ::testing::Range(1u, 201u));

// ZtFile against a byte vector with a position and the two indicators.
struct FileModel {
  std::string bytes;
  std::size_t pos = 0;
  bool eof = false;

  // Turning from reading to writing repositions the file, which clears its end indicator.
  void write(const std::string& b) {
    eof = false;
    if (pos > bytes.size()) bytes.resize(pos, '\0');
    bytes.replace(pos, std::min(b.size(), bytes.size() - pos), b);
    pos += b.size();
  }
  // Reads `n` bytes; false (and the end indicator) when fewer are there.
  bool read(std::size_t n, std::string& got) {
    std::size_t have = pos >= bytes.size() ? 0 : std::min(n, bytes.size() - pos);
    got = bytes.substr(std::min(pos, bytes.size()), have);
    pos += have;
    if (have < n) eof = true;
    return have == n;
  }
};

class FileModelTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FileModelTest, EveryOperationMatchesAByteBuffer) {
  std::mt19937 rng(GetParam());
  zt::test::TempDir dir;
  std::string path = dir.path("model.bin");
  FileModel m;
  if (rng() % 2) {  // an existing file is kept and read from position 0
    for (int n = static_cast<int>(rng() % 20); n > 0; --n) m.bytes += static_cast<char>(rng());
    zt::test::writeFileBytes(path, m.bytes);
  }
  ZtFile f(path.c_str());
  ASSERT_EQ(f.IsEmpty(), m.bytes.empty() ? 1 : 0);
  for (int step = 0; step < 60; ++step) {
    unsigned op = rng() % 8;
    SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(op));
    switch (op) {
      case 0: case 1: {  // one value of any width, or a string
        Value v = randomValue(rng);
        ASSERT_EQ(write(f, v), 1);
        m.write(fileBytes(v));
        break;
      }
      case 2: case 3: {  // reading one value
        Item k = static_cast<Item>(rng() % kString);
        int ok = -1;
        std::uint64_t got = read(f, k, ok);
        std::string want;
        bool whole = m.read(kWidth[k], want);
        ASSERT_EQ(ok, whole ? 1 : 0);
        if (whole) {
          ASSERT_EQ(hex(le(got, kWidth[k])), hex(want));
        }
        break;
      }
      case 4: {  // a stored string, unbounded or bounded
        std::string want;
        std::size_t start = m.pos, end = m.bytes.find('\0', std::min(start, m.bytes.size()));
        bool terminated = end != std::string::npos;
        m.read((terminated ? end + 1 : m.bytes.size()) - std::min(start, m.bytes.size()), want);
        if (!terminated) m.eof = true;
        std::string text = want.substr(0, want.find('\0'));
        if (rng() % 2) {
          std::vector<char> s(m.bytes.size() + 2, '#');
          ASSERT_EQ(f.Read(s.data()), 1);
          ASSERT_EQ(std::string(s.data()), text);
        } else {
          std::size_t size = rng() % 16, length = 99;
          std::vector<char> s(size + 1, '#');
          int ok = f.Read(s.data(), size, length);
          std::size_t kept = size ? std::min(text.size(), size - 1) : 0;
          ASSERT_EQ(ok, size > text.size() ? 1 : 0);
          ASSERT_EQ(length, kept);
          if (size) {
            ASSERT_EQ(std::string(s.data()), text.substr(0, kept));
          }
          ASSERT_EQ(s[size], '#') << "wrote past the buffer";
        }
        break;
      }
      case 5: {  // positioning anywhere, past the end too
        ZtOffset off = static_cast<ZtOffset>(rng() % (m.bytes.size() + 6));
        ASSERT_EQ(f.SeekTo(off), 1);
        m.pos = static_cast<std::size_t>(off);
        m.eof = false;
        break;
      }
      case 6:
        ASSERT_EQ(f.SeekToEnd(), 1);
        m.pos = m.bytes.size();
        m.eof = false;
        break;
      default:  // flushing settles the file at its position, which clears the end indicator
        ASSERT_EQ(f.Flush(), 1);
        m.eof = false;
        ASSERT_EQ(f.IsEmpty(), m.bytes.empty() ? 1 : 0);
    }
    ASSERT_EQ(f.CurOffset(), static_cast<ZtOffset>(m.pos));
    ASSERT_EQ(f.Eof() != 0, m.eof);
    ASSERT_EQ(f.Error(), 0);
  }
  ASSERT_EQ(f.Flush(), 1);
  ASSERT_EQ(hex(zt::test::readFileBytes(path)), hex(m.bytes));
}

INSTANTIATE_TEST_SUITE_P(Seeds, FileModelTest, ::testing::Range(1u, 101u));

}  // namespace
