// What the hashed collections' searches know of the library's own strings and ints, and of
// associations keyed by them, when an object is exactly of one of those classes: its hash()
// and strong hash from one pass over its value (the string's case setting read once), and
// equality decided without a virtual call. Every answer here is the one hash(), the strong
// hash (zt::strongHashOf) and isEqual give; a class derived from these, or any other class,
// is left to those calls.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "zt/frame/simple_collectables.h"
#include "zt/zt_export.h"

namespace zt::detail {

/// The exact library class an object's equality comes down to.
enum class LookupClass : unsigned char {
  other,               ///< anything else: ask hash(), strongHashOf and isEqual
  string,              ///< exactly a ZtCollectableString
  integer,             ///< exactly a ZtCollectableInt
  stringAssociation,   ///< exactly a ZtCollectableAssociation whose key is exactly a string
  integerAssociation,  ///< the same with a key that is exactly an int
};

/// Whether objects of class `c` compare an association's key.
constexpr bool isAssociation(LookupClass c) noexcept {
  return c == LookupClass::stringAssociation || c == LookupClass::integerAssociation;
}

/// The value class `c` compares: string or integer (other for other).
constexpr LookupClass subjectClass(LookupClass c) noexcept {
  if (c == LookupClass::stringAssociation) return LookupClass::string;
  if (c == LookupClass::integerAssociation) return LookupClass::integer;
  return c;
}

struct LookupHashes {
  unsigned hash = 0;                       // what x->hash() answers now
  std::uint64_t strong = 0;                // what zt::strongHashOf(x) sets (kind value)
  LookupClass cls = LookupClass::other;
  const ZtCollectable* subject = nullptr;  // the string or int compared: x, or its key
  bool foldCase = false;                   // strings compare without case (the setting now)
};

/// Whether an association may still follow `steps` more keys (its hash, isEqual and
/// compareTo stop following keys beyond a fixed depth).
ZT_API bool keyChainRoom(unsigned steps) noexcept;

// ---- the strong hashes of the simple values (what zt::strongHashOf answers for them) ----

/// Each class mixes its value with a tag of its own, so an int and a date of the same number
/// rarely share one (they are never equal anyway).
constexpr std::uint64_t strongTagged(std::uint64_t tag, std::uint64_t v) noexcept { return mixHash(v ^ (tag << 48)); }

/// An int's: one multiplication by an odd constant, which is one to one and leaves every bit of
/// the value in the high bits, the ones the hashed collections' index places and tags by.
constexpr std::uint64_t intStrongHash(int v) noexcept {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) ^ (std::uint64_t{ZT_ID_COLLECTABLE_INT} << 48)) *
         0xD6E8FEB86659FD93ull;
}

/// Eight bytes of a string folded to lower case (ASCII letters only, as the case-insensitive
/// comparison folds them): in the word, the bytes from 'A' to 'Z' gain 0x20.
constexpr std::uint64_t foldWord(std::uint64_t w) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  const std::uint64_t low7 = w & ~high;
  const std::uint64_t atLeastA = low7 + (0x80 - 'A') * ones;  // high bit set for bytes >= 'A'
  const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;  // high bit set for bytes > 'Z'
  const std::uint64_t upper = atLeastA & ~aboveZ & ~w & high;   // and not a byte of 0x80 or more
  return w | (upper >> 2);
}

/// Eight bytes with every a-z mapped to A-Z.
constexpr std::uint64_t upperWord(std::uint64_t x) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t low = x & (0x7F * ones);
  const std::uint64_t fromA = low + (0x80 - 'a') * ones;
  const std::uint64_t pastZ = low + (0x80 - 'z' - 1) * ones;
  const std::uint64_t lower = fromA & ~pastZ & ~x & (0x80 * ones);
  return x ^ (lower >> 2);
}

/// The last 1..7 bytes of the n at p, from byte i on, as the low bytes of a word (as a
/// little-endian copy into a zeroed word gives them), without a copy of variable length.
inline std::uint64_t tailWord(const char* p, unsigned i, unsigned n) noexcept {
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p + n - 8, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    w >>= 8 * (8 - (n - i));
  } else {
    for (unsigned k = n; k-- > i;) w = (w << 8) | static_cast<unsigned char>(p[k]);
  }
  return w;
}

/// The strong hash of a string's n characters at p: folded to lower case, so that strings
/// equal under either case setting share it.
inline std::uint64_t foldedStringHash(const char* p, unsigned n) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ foldWord(w)) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  if (i < n) h = (h ^ foldWord(tailWord(p, i, n))) * 0x100000001B3ull;
  return mixHash(h);
}

/// A string's hash() (its 16-bit words folded by exclusive-or into the length, letters
/// upper-cased when `upper`) and foldedStringHash, in one pass over the bytes, on a machine
/// that stores words low byte first. The last 1..7 bytes are read as one zero-padded word:
/// its 16-bit lanes are the last pairs, an odd last character paired with the NUL after it,
/// as hash() takes them.
inline unsigned stringHashes(const char* p, unsigned n, bool upper, std::uint64_t& strong) noexcept {
  std::uint64_t acc = 0;
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    acc ^= upper ? upperWord(w) : w;
    h = (h ^ foldWord(w)) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  if (i < n) {
    const std::uint64_t w = tailWord(p, i, n);
    h = (h ^ foldWord(w)) * 0x100000001B3ull;
    acc ^= upper ? upperWord(w) : w;
  }
  strong = mixHash(h);
  return (n & 0xFFFFu) ^ static_cast<std::uint16_t>(acc ^ (acc >> 16) ^ (acc >> 32) ^ (acc >> 48));
}

// ---- the classes ----

/// Whether `x` is exactly of class T. The type's identity is compared by address, which is
/// one for the whole program where the library is one shared object; where it is not, the
/// answer is false and the caller takes the general path, which is never wrong.
template <class T>
inline bool exactly(const ZtCollectable& x) noexcept {
  return &typeid(x) == &typeid(T);
}

/// The class of an object as the searches see it, without computing any hash.
inline LookupClass lookupClassOf(const ZtCollectable* x) noexcept {
  if (x == nullptr) return LookupClass::other;
  if (exactly<ZtCollectableString>(*x)) return LookupClass::string;
  if (exactly<ZtCollectableInt>(*x)) return LookupClass::integer;
  if (!exactly<ZtCollectableAssociation>(*x)) return LookupClass::other;
  const ZtCollectable* key = static_cast<const ZtCollectableAssociation*>(x)->key();
  if (key == nullptr) return LookupClass::other;
  if (exactly<ZtCollectableString>(*key)) return LookupClass::stringAssociation;
  if (exactly<ZtCollectableInt>(*key)) return LookupClass::integerAssociation;
  return LookupClass::other;
}

/// Fills `out` for an object of one of the classes above and answers its class; answers
/// `other` (and leaves `out` alone) for anything else, and for an association whose key
/// chain is too deep for it to ask its key (hash() then answers 0). `x` is not null.
inline LookupClass lookupHashes(const ZtCollectable* x, LookupHashes& out) {
  const LookupClass cls = lookupClassOf(x);
  if (cls == LookupClass::other) return cls;
  const ZtCollectable* subject = x;
  if (isAssociation(cls)) {
    // An association hashes as its key while it may still ask the key (one step).
    if (!keyChainRoom(1)) return LookupClass::other;
    subject = static_cast<const ZtCollectableAssociation*>(x)->key();
  }
  if (subjectClass(cls) == LookupClass::integer) {
    const int v = static_cast<const ZtCollectableInt*>(subject)->value();
    out.hash = static_cast<unsigned>(v) & 0xFFFFu;
    out.strong = intStrongHash(v);
  } else {
    const ZtCString& v = static_cast<const ZtCollectableString*>(subject)->value();
    out.foldCase = ZtCString::getCaseSensitiveFlag() == 0;
    if constexpr (std::endian::native == std::endian::little) {
      out.hash = stringHashes(v.data(), v.length(), out.foldCase, out.strong);
    } else {
      out.hash = v.hash();
      out.strong = foldedStringHash(v.data(), v.length());
    }
  }
  out.cls = cls;
  out.subject = subject;
  return cls;
}

/// Whether the values of two subjects of class `c` (string or integer) are equal, as the
/// subjects' isEqual answers (strings under the case setting given by `foldCase`).
inline bool subjectsEqual(LookupClass c, const ZtCollectable* a, const ZtCollectable* b, bool foldCase) noexcept;

/// Equal-length strings' bytes equal with ASCII letters folded.
ZT_API bool sameFoldedBytes(const char* a, const char* b, unsigned n) noexcept;

inline bool subjectsEqual(LookupClass c, const ZtCollectable* a, const ZtCollectable* b, bool foldCase) noexcept {
  if (c == LookupClass::integer)
    return static_cast<const ZtCollectableInt*>(a)->value() == static_cast<const ZtCollectableInt*>(b)->value();
  const ZtCString& x = static_cast<const ZtCollectableString*>(a)->value();
  const ZtCString& y = static_cast<const ZtCollectableString*>(b)->value();
  const unsigned n = x.length();
  if (n != y.length()) return false;
  const char* p = x.data();
  const char* q = y.data();
  if (p == q) return true;
  if (foldCase) return sameFoldedBytes(p, q, n);
  if (n >= 8 && n <= 16) {
    // Two words that cover the bytes between them, overlapping for fewer than 16.
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, p, 8);
    std::memcpy(&b0, q, 8);
    std::memcpy(&a1, p + n - 8, 8);
    std::memcpy(&b1, q + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return std::memcmp(p, q, n) == 0;
}

}  // namespace zt::detail
