// ZtBitVec: a resizable vector of bits with whole-vector logical operators, comparison,
// hashing, a count of set bits, a readable text form and a stored form on virtual streams and
// on ZtFile. The disk page heap keeps the map of its pages in use in one.
//
//     ZtBitVec v(10, 1);           // ten set bits
//     v.resize(12);                // two more, clear: sum(v) == 10
//     v[11] = true;                // checked access; an index outside the vector reports
//     ZtBitVec w = v & !v;         // all clear; operands of different lengths report
//     std::cout << v;              // "[\n1 1 1 ... \n]"
//
// Bit i is the bit 1 << (i % 8) of byte i / 8: the lowest bit of the first byte is bit 0.
// Bits of the last byte beyond the length (spare bits) are kept clear by every operation here,
// including complement, assignment of a truth value, construction from bytes and restoring,
// so vectors that compare equal also hash alike and store the same bytes.
//
// Lengths are native unsigned counts; the stored forms hold the length in 16 bits, so a vector
// of more than 65,535 bits cannot be saved: the stream's fail bit or the file's Error() says so
// and no byte of the vector is written. Inside a graph, a class's saveGuts that writes its
// vector with zt::saveGraphBits (zt/frame/persist.h) gets saveOn's bytes in the defined form
// and a 32-bit length in the wide form.
//
// Errors (class id 0x8046, fatal unless the handler returns):
//  - an index outside 0 ... length - 1 reports MAIN_INDEX with the index and length - 1; the
//    access then reads a clear bit and writes nothing;
//  - logical operands of different lengths report MAIN_NEVECL with this length and the other's;
//    the left operand is then left as it was (a free operator answers a copy of it);
//  - memory that cannot be had for the bits reports MAIN_NOMEM: a construction or copy then
//    gives the empty vector, resize() leaves the vector as it was, and a reader leaves it as
//    it was and fails the stream (a ZtFile has no state for it: the report is what tells).
//    No allocation failure escapes a bit vector operation.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>

#include "zt/util/memory_pool.h"
#include "zt/zt_export.h"

class ZtFile;
class Ztvistream;
class Ztvostream;

/// A reference to one bit of a ZtBitVec, answered by its element access. A reference made for
/// an index outside the vector reads false and ignores writes.
class ZT_API ZtBitRef {
 public:
  ZtBitRef(unsigned char* byte, unsigned char mask) noexcept : byte_(byte), mask_(mask) {}
  operator bool() const noexcept { return byte_ != nullptr && (*byte_ & mask_) != 0; }
  ZtBitRef& operator=(bool b) noexcept {
    if (byte_ != nullptr) *byte_ = b ? (*byte_ | mask_) : (*byte_ & ~mask_);
    return *this;
  }
  ZtBitRef& operator=(const ZtBitRef& other) noexcept { return *this = static_cast<bool>(other); }
  ZtBitRef& operator&=(bool b) noexcept { return *this = (static_cast<bool>(*this) && b); }
  ZtBitRef& operator|=(bool b) noexcept { return *this = (static_cast<bool>(*this) || b); }
  ZtBitRef& operator^=(bool b) noexcept { return *this = (static_cast<bool>(*this) != b); }
  ZtBitRef(const ZtBitRef&) noexcept = default;

 private:
  unsigned char* byte_;  // null for an index outside the vector
  unsigned char mask_;
};

class ZT_API ZtBitVec : public ZtMemoryPool {
 public:
  /// An empty vector (length 0, no bytes).
  ZtBitVec() noexcept = default;
  /// n clear bits.
  explicit ZtBitVec(unsigned n);
  /// n bits, all set when v is non-zero, all clear otherwise.
  ZtBitVec(unsigned n, int v);
  /// n bits copied from the first (n + 7) / 8 bytes of b (spare bits of the last byte are not
  /// taken). A null b gives n clear bits.
  ZtBitVec(const unsigned char* b, unsigned n);
  ZtBitVec(const ZtBitVec& other);
  ZtBitVec(ZtBitVec&& other) noexcept;
  ~ZtBitVec();

  ZtBitVec& operator=(const ZtBitVec& other);
  ZtBitVec& operator=(ZtBitVec&& other) noexcept;
  /// Every bit becomes v's truth value; the length is kept.
  ZtBitVec& operator=(int v) noexcept;

  // Byte-wise AND, XOR, OR of an operand of the same length into this vector.
  ZtBitVec& operator&=(const ZtBitVec& other) noexcept;
  ZtBitVec& operator^=(const ZtBitVec& other) noexcept;
  ZtBitVec& operator|=(const ZtBitVec& other) noexcept;

  /// Checked access to bit i (MAIN_INDEX outside 0 ... length - 1).
  ZtBitRef operator[](int i) {
    if (!inRange(i)) {
      indexRangeErr(i);
      return ZtBitRef(nullptr, 0);
    }
    return ZtBitRef(bytes_ + byteOf(i), maskOf(i));
  }
  bool operator[](int i) const { return testBit(i); }
  ZtBitRef operator()(int i) { return (*this)[i]; }
  bool operator()(int i) const { return testBit(i); }
  /// Checked single-bit operations.
  void setBit(int i) {
    if (inRange(i)) bytes_[byteOf(i)] |= maskOf(i);
    else indexRangeErr(i);
  }
  void clearBit(int i) {
    if (inRange(i)) bytes_[byteOf(i)] &= static_cast<unsigned char>(~maskOf(i));
    else indexRangeErr(i);
  }
  bool testBit(int i) const {
    if (inRange(i)) return (bytes_[byteOf(i)] & maskOf(i)) != 0;
    indexRangeErr(i);
    return false;
  }

  /// The lowest index of a set bit; -1 when there is none.
  int firstTrue() const noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      if (length_ <= kShortBits) return firstShort<false>();
    }
    return firstTrueLong();
  }
  /// The lowest index of a clear bit; -1 when there is none.
  int firstFalse() const noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      if (length_ <= kShortBits) return firstShort<true>();
    }
    return firstFalseLong();
  }

  /// True when every bit equals v's truth value (also for an empty vector).
  bool operator==(int v) const noexcept;
  /// True when both have the same length and the same bits.
  bool isEqual(const ZtBitVec& other) const noexcept;
  bool operator==(const ZtBitVec& other) const noexcept { return isEqual(other); }
  /// 16 bits: the byte count, XORed with the bytes read as little-endian 16-bit words and,
  /// for an odd byte count, with the last byte.
  unsigned hash() const noexcept;

  /// Changes the length to n. Bits below both lengths are kept; new bits are clear.
  void resize(unsigned n);

  unsigned length() const noexcept { return length_; }
  /// The (length + 7) / 8 bytes of the vector; null when the length is 0.
  const unsigned char* data() const noexcept { return bytes_; }
  /// The number of bytes the vector occupies: (length + 7) / 8.
  unsigned byteCount() const noexcept { return bytesFor(length_); }

  /// Writes "[\n", each bit as "1 " or "0 " with "\n\t" before every index that is a positive
  /// multiple of 25, then "\n]".
  void printOn(std::ostream& s) const;
  /// Reads bits written as integers (non-zero is a set bit): either "[" bits "]", as printOn
  /// writes them, or bare integers up to the first text that is not one. Bits are stored from
  /// index 0, growing the vector 32 bits at a time; when reading ends at the closing bracket
  /// or at the end of the input, the length becomes the number of bits read. Text that is not
  /// an integer fails the stream and leaves the grown length in place; so does a growth for
  /// which no memory can be had (after the MAIN_NOMEM report), keeping the bits stored.
  void scanFrom(std::istream& s);

  /// The stored form: the length (16 bits, unsigned), then the bytes.
  void saveOn(Ztvostream& s) const;
  void saveOn(ZtFile& f) const;
  /// Reads what saveOn wrote. When the input ends early or is corrupt, the vector is left as
  /// it was, and the stream's state (the file's Eof()/Error()) shows the failure.
  Ztvistream& restoreFrom(Ztvistream& s);
  ZtFile& restoreFrom(ZtFile& f);
  /// The bytes saveOn(ZtFile&) writes: 2 + (length + 7) / 8.
  unsigned binaryStoreSize() const noexcept { return 2 + byteCount(); }

  /// Reports MAIN_INDEX for index i of this vector.
  void indexRangeErr(int i) const;
  /// Reports MAIN_NEVECL with the two lengths.
  void lengthErr(unsigned mine, unsigned theirs) const;

 private:
  static unsigned bytesFor(unsigned bits) noexcept { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }
  // One unsigned comparison: a negative i turns into a number beyond every length.
  bool inRange(int i) const noexcept { return static_cast<unsigned>(i) < length_; }
  static unsigned byteOf(int i) noexcept { return static_cast<unsigned>(i) >> 3; }
  static unsigned char maskOf(int i) noexcept {
    return static_cast<unsigned char>(1u << (static_cast<unsigned>(i) & 7u));
  }
  // Vectors of up to kShortBits bits are searched inline, a 64-bit word at a time (on a
  // little-endian host, where a word's lowest differing bit is its first); longer ones out of
  // line, four words at a time.
  static constexpr unsigned kShortBits = 1024;
  template <bool Ones>
  int firstShort() const noexcept {
    // Ones: the first clear bit, else the first set one. Blocks of four words are passed over
    // while they hold skipped bits only; what is left of fewer than four words is the block
    // ending at the last byte, which may take again bytes already found skipped (they differ
    // in no bit). Vectors of fewer than 32 bytes go a word at a time, ending likewise with the
    // word ending at the last byte, and those of fewer than eight bytes a byte at a time.
    constexpr std::uint64_t all = Ones ? ~std::uint64_t{0} : std::uint64_t{0};
    const unsigned n = byteCount();
    const auto word = [this](unsigned k) noexcept {
      std::uint64_t w;
      std::memcpy(&w, bytes_ + k, sizeof w);
      return w ^ all;
    };
    const auto found = [this](unsigned k, std::uint64_t w) noexcept {
      const unsigned bit = 8 * k + static_cast<unsigned>(std::countr_zero(w));
      // A spare bit is clear: it is no answer to the search for a clear bit.
      return !Ones || bit < length_ ? static_cast<int>(bit) : -1;
    };
    if (n >= 32) {
      const auto block = [&](unsigned k) noexcept {
        const std::uint64_t w0 = word(k), w1 = word(k + 8), w2 = word(k + 16), w3 = word(k + 24);
        if ((w0 | w1 | w2 | w3) == 0) return -2;  // all skipped
        if (w0 != 0) return found(k, w0);
        if (w1 != 0) return found(k + 8, w1);
        if (w2 != 0) return found(k + 16, w2);
        return found(k + 24, w3);
      };
      unsigned k = 0;
      for (; k + 32 <= n; k += 32) {
        const int r = block(k);
        if (r != -2) return r;
      }
      if (k == n) return -1;
      const int r = block(n - 32);
      return r == -2 ? -1 : r;
    }
    if (n >= 8) {
      unsigned k = 0;
      for (; k + 8 <= n; k += 8) {
        const std::uint64_t w = word(k);
        if (w != 0) return found(k, w);
      }
      if (k == n) return -1;
      const std::uint64_t w = word(n - 8);
      return w != 0 ? found(n - 8, w) : -1;
    }
    for (unsigned k = 0; k < n; ++k) {
      const std::uint64_t w = bytes_[k] ^ (all & 0xFFu);
      if (w != 0) return found(k, w);
    }
    return -1;
  }
  int firstTrueLong() const noexcept;
  int firstFalseLong() const noexcept;
  void clearSpareBits() noexcept;
  // Replaces the storage by `bytes` (owned) holding `bits` bits.
  void adopt(unsigned char* bytes, unsigned bits) noexcept;
  template <class Op>
  ZtBitVec& combine(const ZtBitVec& other, Op op) noexcept;

  friend ZT_API ZtBitVec operator!(const ZtBitVec& v);

  unsigned char* bytes_ = nullptr;  // bytesFor(length_) bytes, null when length_ is 0; owned
  unsigned length_ = 0;             // number of bits
};

/// The copy of a combined with b (the lengths must be equal).
ZT_API ZtBitVec operator&(const ZtBitVec& a, const ZtBitVec& b);
ZT_API ZtBitVec operator^(const ZtBitVec& a, const ZtBitVec& b);
ZT_API ZtBitVec operator|(const ZtBitVec& a, const ZtBitVec& b);
/// A copy with every bit complemented.
ZT_API ZtBitVec operator!(const ZtBitVec& v);
/// The number of set bits.
ZT_API unsigned sum(const ZtBitVec& v) noexcept;

/// printOn and scanFrom.
ZT_API std::ostream& operator<<(std::ostream& s, const ZtBitVec& v);
ZT_API std::istream& operator>>(std::istream& s, ZtBitVec& v);
