#include "zt/util/bit_vector.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <utility>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/stream/vstream.h"

// Invariants of a ZtBitVec, kept by every operation:
//   1. bytes_ holds bytesFor(length_) bytes (more only after a shrink that could not get a
//      smaller block; the bytes past byteCount() are never looked at) and is null exactly
//      when length_ is 0;
//   2. the spare bits of the last byte (those at and above length_ % 8) are clear.

namespace {

// A zero-filled array of n bytes; null (after a MAIN_NOMEM report) when it cannot be had.
unsigned char* newBytes(unsigned n) {
  if (n == 0) return nullptr;
  auto* p = new (std::nothrow) unsigned char[n]();
  if (p == nullptr) ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_BITVEC));
  return p;
}

// The mask of the used bits of a partial last byte; 0xFF when the length is a multiple of 8.
unsigned char lastByteMask(unsigned bits) {
  const unsigned rest = bits % 8;
  return rest == 0 ? 0xFF : static_cast<unsigned char>((1u << rest) - 1);
}

}  // namespace

ZtBitVec::ZtBitVec(unsigned n) : ZtBitVec() { adopt(newBytes(bytesFor(n)), n); }

ZtBitVec::ZtBitVec(unsigned n, int v) : ZtBitVec(n) { *this = v; }

ZtBitVec::ZtBitVec(const unsigned char* b, unsigned n) : ZtBitVec(n) {
  if (b != nullptr && bytes_ != nullptr) {
    std::memcpy(bytes_, b, byteCount());
    clearSpareBits();
  }
}

ZtBitVec::ZtBitVec(const ZtBitVec& other) : ZtBitVec(other.bytes_, other.length_) {}

ZtBitVec::ZtBitVec(ZtBitVec&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), length_(std::exchange(other.length_, 0)) {}

ZtBitVec::~ZtBitVec() { delete[] bytes_; }

ZtBitVec& ZtBitVec::operator=(const ZtBitVec& other) {
  if (this != &other) {
    ZtBitVec copy(other);
    std::swap(bytes_, copy.bytes_);
    std::swap(length_, copy.length_);
  }
  return *this;
}

ZtBitVec& ZtBitVec::operator=(ZtBitVec&& other) noexcept {
  if (this != &other) {
    delete[] bytes_;
    bytes_ = std::exchange(other.bytes_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

ZtBitVec& ZtBitVec::operator=(int v) noexcept {
  if (bytes_ != nullptr) std::memset(bytes_, v != 0 ? 0xFF : 0x00, byteCount());
  clearSpareBits();
  return *this;
}

void ZtBitVec::adopt(unsigned char* bytes, unsigned bits) noexcept {
  delete[] bytes_;
  bytes_ = bytes;
  // A failed allocation leaves an empty vector rather than a length without storage.
  length_ = bytes == nullptr ? 0 : bits;
}

void ZtBitVec::clearSpareBits() noexcept {
  if (bytes_ != nullptr) bytes_[byteCount() - 1] &= lastByteMask(length_);
}

// Loops over the bytes go eight at a time: a 64-bit word is loaded and stored through
// memcpy (any alignment; one instruction each), the rest a byte at a time. Only bitwise
// operations and counts are done on the words, so the byte order of the host does not
// matter; where a bit's index is wanted, the byte holding it is found within the word.
namespace {

using Word = std::uint64_t;
constexpr unsigned kWordBytes = sizeof(Word);

inline Word loadWord(const unsigned char* p) noexcept {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline void storeWord(unsigned char* p, Word w) noexcept { std::memcpy(p, &w, sizeof w); }

// The last n % 8 bytes of n >= 8 bytes, as the high bytes of the word loaded at n - 8 (on a
// little-endian host; the low bytes on a big-endian one): a tail shorter than a word is
// handled with one load and a mask rather than a byte loop.
inline Word tailMask(unsigned n) noexcept {
  const unsigned rest = n % kWordBytes;  // 1 ... 7 where it is used
  if constexpr (std::endian::native == std::endian::little) return ~Word{0} << (8 * (kWordBytes - rest));
  else return ~Word{0} >> (8 * (kWordBytes - rest));
}

template <class Op>
void combineBytes(unsigned char* a, const unsigned char* b, unsigned n, Op op) noexcept {
  if (n % kWordBytes != 0 && n >= kWordBytes) {
    // A tail shorter than a word: the word ending at the last byte is combined before the
    // loop and stored after it. Its bytes before the tail get from it what the loop stored
    // there, both computed from the operands as they were, byte by byte.
    const unsigned last = n - kWordBytes;
    const Word tail = op(loadWord(a + last), loadWord(b + last));
    for (unsigned k = 0; k + kWordBytes <= n; k += kWordBytes) storeWord(a + k, op(loadWord(a + k), loadWord(b + k)));
    storeWord(a + last, tail);
    return;
  }
  unsigned k = 0;
  for (; k + kWordBytes <= n; k += kWordBytes) storeWord(a + k, op(loadWord(a + k), loadWord(b + k)));
  for (; k < n; ++k) a[k] = static_cast<unsigned char>(op(Word{a[k]}, Word{b[k]}));
}

// The position of the first bit of the n bytes at p that differs from the bits of every byte
// when Ones is false (0x00) or true (0xFF), bit b of byte k being position 8k + b; 8n when
// there is none (in 64 bits: a vector of 2^32 - 1 bits has 2^29 bytes).
template <bool Ones>
std::uint64_t firstBitNot(const unsigned char* p, unsigned n) noexcept {
  constexpr Word all = Ones ? ~Word{0} : Word{0};
  constexpr unsigned char skip = Ones ? 0xFF : 0x00;
  if constexpr (std::endian::native == std::endian::little) {
    // A word holds bytes k ... k + 7 with byte k lowest, so its lowest differing bit is the
    // first. Blocks of four words are passed over while they are skipped bytes only (the
    // four words loaded then say where the bit is), then single words; a tail of fewer than
    // eight bytes is the word ending at the last byte, which may take again bytes already
    // found skipped (they differ in no bit).
    const auto differs = [p](std::size_t k) noexcept { return loadWord(p + k) ^ all; };
    const auto at = [](std::size_t k, Word w) noexcept {
      return 8 * static_cast<std::uint64_t>(k) + static_cast<unsigned>(std::countr_zero(w));
    };
    std::size_t k = 0;
    for (; k + 4 * kWordBytes <= n; k += 4 * kWordBytes) {
      const Word w0 = differs(k), w1 = differs(k + 8), w2 = differs(k + 16), w3 = differs(k + 24);
      if ((w0 | w1 | w2 | w3) != 0) {
        if (w0 != 0) return at(k, w0);
        if (w1 != 0) return at(k + 8, w1);
        if (w2 != 0) return at(k + 16, w2);
        return at(k + 24, w3);
      }
    }
    for (; k + kWordBytes <= n; k += kWordBytes) {
      const Word w = differs(k);
      if (w != 0) return at(k, w);
    }
    if (k == n) return 8 * std::uint64_t{n};
    if (n >= kWordBytes) {
      const Word w = differs(n - kWordBytes);
      return w != 0 ? at(n - kWordBytes, w) : 8 * std::uint64_t{n};
    }
  }
  for (unsigned k = 0; k < n; ++k) {
    if (p[k] != skip)
      return 8 * std::uint64_t{k} + static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(p[k] ^ skip)));
  }
  return 8 * std::uint64_t{n};
}

}  // namespace

template <class Op>
ZtBitVec& ZtBitVec::combine(const ZtBitVec& other, Op op) noexcept {
  if (other.length_ != length_) {
    lengthErr(length_, other.length_);
    return *this;  // the handler returned: nothing is combined
  }
  // Both operands' spare bits are clear, and each operator keeps clear bits clear.
  combineBytes(bytes_, other.bytes_, byteCount(), op);
  return *this;
}

ZtBitVec& ZtBitVec::operator&=(const ZtBitVec& other) noexcept {
  return combine(other, [](Word a, Word b) { return a & b; });
}

ZtBitVec& ZtBitVec::operator^=(const ZtBitVec& other) noexcept {
  return combine(other, [](Word a, Word b) { return a ^ b; });
}

ZtBitVec& ZtBitVec::operator|=(const ZtBitVec& other) noexcept {
  return combine(other, [](Word a, Word b) { return a | b; });
}

int ZtBitVec::firstTrueLong() const noexcept {
  const unsigned n = byteCount();
  const std::uint64_t bit = firstBitNot<false>(bytes_, n);
  // The spare bits are clear. Positions are answered as int, as they always were.
  return bit < 8 * std::uint64_t{n} ? static_cast<int>(static_cast<unsigned>(bit)) : -1;
}

int ZtBitVec::firstFalseLong() const noexcept {
  const std::uint64_t bit = firstBitNot<true>(bytes_, byteCount());
  // A clear spare bit is no bit.
  return bit < length_ ? static_cast<int>(static_cast<unsigned>(bit)) : -1;
}

bool ZtBitVec::operator==(int v) const noexcept {
  const unsigned char full = v != 0 ? 0xFF : 0x00;
  const unsigned whole = length_ / 8;
  for (unsigned k = 0; k < whole; ++k)
    if (bytes_[k] != full) return false;
  if (length_ % 8 != 0) {
    const unsigned char mask = lastByteMask(length_);
    if ((bytes_[whole] & mask) != (full & mask)) return false;
  }
  return true;
}

bool ZtBitVec::isEqual(const ZtBitVec& other) const noexcept {
  if (length_ != other.length_) return false;
  const unsigned whole = length_ / 8;
  if (whole != 0 && std::memcmp(bytes_, other.bytes_, whole) != 0) return false;
  if (length_ % 8 != 0) {
    const unsigned char mask = lastByteMask(length_);
    if ((bytes_[whole] & mask) != (other.bytes_[whole] & mask)) return false;
  }
  return true;
}

unsigned ZtBitVec::hash() const noexcept {
  const unsigned n = byteCount();
  unsigned h = n & 0xFFFF;
  for (unsigned k = 0; k + 1 < n; k += 2) h ^= static_cast<unsigned>(bytes_[k] | (bytes_[k + 1] << 8));
  if (n % 2 != 0) h ^= bytes_[n - 1];
  return h & 0xFFFF;
}

unsigned sum(const ZtBitVec& v) noexcept {
  // Spare bits are clear, so every set bit of the bytes is a bit of the vector.
  unsigned count = 0;
  const unsigned char* p = v.data();
  const unsigned n = v.byteCount();
  unsigned k = 0;
  for (; k + kWordBytes <= n; k += kWordBytes) count += static_cast<unsigned>(std::popcount(loadWord(p + k)));
  if (k == n) return count;
  if (n >= kWordBytes)  // the tail as the masked part of the word ending at the last byte
    return count + static_cast<unsigned>(std::popcount(loadWord(p + (n - kWordBytes)) & tailMask(n)));
  for (; k < n; ++k) count += static_cast<unsigned>(std::popcount(static_cast<unsigned>(p[k])));
  return count;
}

void ZtBitVec::resize(unsigned n) {
  const unsigned oldBytes = byteCount();
  const unsigned nowBytes = bytesFor(n);
  if (nowBytes > oldBytes) {
    unsigned char* fresh = newBytes(nowBytes);
    if (fresh == nullptr) return;  // reported; the vector stays as it was
    if (bytes_ != nullptr) std::memcpy(fresh, bytes_, oldBytes);
    delete[] bytes_;
    bytes_ = fresh;
  } else if (nowBytes < oldBytes) {
    // Shrinking needs no memory: when a smaller block cannot be had, the vector keeps its
    // block (invariant 1 allows the spare bytes) and nothing is reported.
    unsigned char* fresh = nowBytes == 0 ? nullptr : new (std::nothrow) unsigned char[nowBytes];
    if (nowBytes == 0 || fresh != nullptr) {
      if (fresh != nullptr) std::memcpy(fresh, bytes_, nowBytes);
      delete[] bytes_;
      bytes_ = fresh;
    }
  }
  length_ = n;
  // Growing: the bits above the old length are clear already (invariant 2). Shrinking: the
  // bits now beyond the length become spare bits and are cleared.
  clearSpareBits();
}

void ZtBitVec::indexRangeErr(int i) const {
  ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_BITVEC), i, static_cast<int>(length_) - 1);
}

void ZtBitVec::lengthErr(unsigned mine, unsigned theirs) const {
  ZtThrow(ZtErrObject(MAIN_NEVECL, sevFatal, ZT_ID_BITVEC), mine, theirs);
}

ZtBitVec operator&(const ZtBitVec& a, const ZtBitVec& b) {
  ZtBitVec r(a);
  r &= b;
  return r;
}

ZtBitVec operator^(const ZtBitVec& a, const ZtBitVec& b) {
  ZtBitVec r(a);
  r ^= b;
  return r;
}

ZtBitVec operator|(const ZtBitVec& a, const ZtBitVec& b) {
  ZtBitVec r(a);
  r |= b;
  return r;
}

ZtBitVec operator!(const ZtBitVec& v) {
  ZtBitVec r(v);
  combineBytes(r.bytes_, r.bytes_, r.byteCount(), [](Word a, Word) { return ~a; });
  r.clearSpareBits();
  return r;
}

// Text form --------------------------------------------------------------------------------

void ZtBitVec::printOn(std::ostream& s) const {
  s << "[\n";
  for (unsigned i = 0; i < length_; ++i) {
    if (i != 0 && i % 25 == 0) s << "\n\t";
    s << (((bytes_[i / 8] >> (i % 8)) & 1u) != 0 ? "1 " : "0 ");
  }
  s << "\n]";
}

namespace {

// One integer of the text form, read as a 16-bit int: text for a number outside
// -32768 ... 32767 fails the stream, as a 16-bit extraction would.
bool extractBit(std::istream& s, bool& bit) {
  long v = 0;
  s >> v;
  if (s.fail()) return false;
  if (v < -32768 || v > 32767) {
    s.setstate(std::ios::failbit);
    return false;
  }
  bit = v != 0;
  return true;
}

}  // namespace

void ZtBitVec::scanFrom(std::istream& s) {
  unsigned i = 0;
  auto store = [&](bool bit) {
    if (i >= length_) {
      const unsigned before = length_;
      resize(length_ + 32);
      if (length_ == before) {
        // No memory for more bits (reported): the reading fails, keeping the bits stored.
        s.setstate(std::ios::failbit);
        return false;
      }
    }
    if (bit) bytes_[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    else bytes_[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8)));
    ++i;
    return true;
  };

  skipWhite(s);
  const int c = s.get();
  if (s.fail()) return;
  // A number is stored once it has been read whole, even when it ends exactly at the end of
  // the input; reading goes on only while the stream is still good.
  if (c == '[') {
    for (;;) {
      skipWhite(s);
      if (s.fail()) break;
      const int next = s.get();
      if (next == ']') break;
      s.unget();
      bool bit = false;
      if (!extractBit(s, bit) || !store(bit) || !s.good()) break;
    }
  } else {
    s.unget();
    for (;;) {
      bool bit = false;
      if (!extractBit(s, bit) || !store(bit) || !s.good()) break;
    }
  }
  // Reading stopped at the closing bracket or at the end of the input: the bits read are the
  // vector. Text that is not a number leaves the grown length, the failure in the stream.
  const bool endOfInput = s.eof();
  if ((!s.fail() || endOfInput) && i != length_) resize(i);
}

std::ostream& operator<<(std::ostream& s, const ZtBitVec& v) {
  v.printOn(s);
  return s;
}

std::istream& operator>>(std::istream& s, ZtBitVec& v) {
  v.scanFrom(s);
  return s;
}

// Stored form ------------------------------------------------------------------------------

void ZtBitVec::saveOn(Ztvostream& s) const {
  // A length beyond 16 bits is refused by the stream (its fail bit); the bytes then stay out.
  s << length_;
  if (s.fail() || byteCount() == 0) return;
  s.put(reinterpret_cast<const char*>(bytes_), byteCount());
}

void ZtBitVec::saveOn(ZtFile& f) const {
  if (!f.Write(length_)) return;
  if (byteCount() != 0) f.Write(reinterpret_cast<const char*>(bytes_), static_cast<int>(byteCount()));
}

Ztvistream& ZtBitVec::restoreFrom(Ztvistream& s) {
  unsigned n = 0;
  s >> n;
  if (s.fail()) return s;
  // The stored length is 16 bits, so at most 8 KiB are reserved, whatever the input holds.
  unsigned char* fresh = newBytes(bytesFor(n));
  if (n != 0 && fresh == nullptr) {
    s.setstate(std::ios::failbit);
    return s;
  }
  if (fresh != nullptr) s.get(reinterpret_cast<char*>(fresh), bytesFor(n));
  if (s.fail()) {
    delete[] fresh;
    return s;
  }
  adopt(fresh, n);
  clearSpareBits();
  return s;
}

ZtFile& ZtBitVec::restoreFrom(ZtFile& f) {
  unsigned n = 0;
  if (!f.Read(n)) return f;
  unsigned char* fresh = newBytes(bytesFor(n));
  if (n != 0 && fresh == nullptr) return f;
  if (fresh != nullptr && !f.Read(reinterpret_cast<char*>(fresh), static_cast<int>(bytesFor(n)))) {
    delete[] fresh;
    return f;
  }
  adopt(fresh, n);
  clearSpareBits();
  return f;
}
