// What the hashed collections' searches know of the library's own strings and ints, and of
// associations keyed by them, when an object is exactly of one of those classes: its hash()
// and strong hash from one pass over its value (the string's case setting read once), and
// equality decided without a virtual call. Every answer here is the one hash(), the strong
// hash (zt::strongHashOf) and isEqual give; a class derived from these, or any other class,
// is left to those calls.
#pragma once

#include <cstdint>
#include <cstring>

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

/// Fills `out` for an object of one of the classes above and answers its class; answers
/// `other` (and leaves `out` alone) for anything else, and for an association whose key
/// chain is too deep for it to ask its key (hash() then answers 0). `x` is not null.
ZT_API LookupClass lookupHashes(const ZtCollectable* x, LookupHashes& out);

/// The class of a stored item as lookupHashes sees it, without computing any hash.
ZT_API LookupClass lookupClassOf(const ZtCollectable* x) noexcept;

/// Whether an association may still follow `steps` more keys (its hash, isEqual and
/// compareTo stop following keys beyond a fixed depth).
ZT_API bool keyChainRoom(unsigned steps) noexcept;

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
  return foldCase ? sameFoldedBytes(p, q, n) : std::memcmp(p, q, n) == 0;
}

}  // namespace zt::detail
