// ZtCollectable: the root of every object a collection can hold, compare, hash, copy, create
// from a class identifier, and store to or restore from a stream or file. Collections know
// their items only through this interface. Every class answers isA() with its 16-bit class
// identifier, which persistence writes ahead of an object's contents and the factory maps back
// to a creator.
//
//     class Point : public ZtCollectable {
//      public:
//       ZtClassID isA() const override { return 0x0100; }
//       bool isEqual(const ZtCollectable* c) const override;   // with hash(): equal => same hash
//       ...
//     };
//
// The twelve virtual operations below are the root's slots, in their fixed order; derived
// classes keep them first and add their own after them.
#pragma once

#include <cstdint>

#include "zt/zt_export.h"

using ZtClassID = std::uint16_t;

class ZtFile;
class Ztvistream;
class Ztvostream;

/// What an object's strong hash stands for (see ZtCollectable::strongHash).
enum class ZtHashKind : unsigned char {
  none,      ///< no strong hash: hashed collections search this object's bucket item by item
  value,     ///< a hash of the value isEqual compares
  identity,  ///< a hash of the address of the object isEqual compares by identity (id associations)
};

class ZT_API ZtCollectable {
 public:
  ZtCollectable() noexcept = default;
  ZtCollectable(const ZtCollectable&) noexcept = default;
  ZtCollectable& operator=(const ZtCollectable&) noexcept = default;

  /// The class identifier; 0x8007 for the root.
  virtual ZtClassID isA() const;
  /// A new default-constructed object of the same class, owned by the caller.
  virtual ZtCollectable* newSpecies() const;
  /// A new copy, owned by the caller. The root's copy is a plain root object: a class that
  /// does not override copy() gets a ZtCollectable back.
  virtual ZtCollectable* copy() const;
  virtual ~ZtCollectable();
  /// Bytes that saveGuts(ZtFile&) writes; nested objects count by recursiveStoreSize().
  virtual unsigned binaryStoreSize() const;
  /// Negative, 0 or positive. The root orders by address (0 only for the object itself).
  virtual int compareTo(const ZtCollectable* c) const;
  /// Agrees with isEqual. The root hashes its address folded to 16 bits.
  virtual unsigned hash() const;
  /// The root's equality is identity.
  virtual bool isEqual(const ZtCollectable* c) const;
  virtual void restoreGuts(ZtFile& f);
  virtual void restoreGuts(Ztvistream& s);
  virtual void saveGuts(ZtFile& f) const;
  virtual void saveGuts(Ztvostream& s) const;

  // Persistence of whole object graphs (shared references and cycles kept).
  /// Bytes that recursiveSaveOn(ZtFile&) writes for this object and everything it reaches.
  unsigned recursiveStoreSize() const;
  void recursiveSaveOn(Ztvostream& s) const;
  void recursiveSaveOn(ZtFile& f) const;
  /// Restores one object graph; the caller owns the result. Null at end of input or on failure.
  static ZtCollectable* recursiveRestoreFrom(Ztvistream& s);
  static ZtCollectable* recursiveRestoreFrom(ZtFile& f);
};

namespace zt {

/// Added: how a client's class opts in to the hashed collections' lookup index. A class
/// derives from it beside ZtCollectable (ZtCollectable first, so its virtual table keeps the
/// root's slots) and answers a strong 64-bit hash of what its isEqual compares:
///
///     class Point : public ZtCollectable, public zt::StrongHashed {
///       ...
///       ZtHashKind strongHash(std::uint64_t& h) const override { h = ...x, y...; return ZtHashKind::value; }
///     };
///
/// Answering ZtHashKind::value promises: whenever this object and another object that also
/// answers `value` are equal by either one's isEqual, both set the same `h`; and the answer
/// does not change while a collection holds the object. A class whose objects can be equal
/// to objects of other classes must answer `none` (or not derive from this interface): the
/// collections then search its objects' buckets item by item, as they do for every class
/// that does not opt in. Answering `identity` is reserved to the library.
class ZT_API StrongHashed {
 public:
  virtual ~StrongHashed() = default;
  virtual ZtHashKind strongHash(std::uint64_t& h) const = 0;

 protected:
  StrongHashed() = default;
  StrongHashed(const StrongHashed&) = default;
  StrongHashed& operator=(const StrongHashed&) = default;
};

/// Added: the strong hash of `c` (nil answers `none`). The library's ints, strings (folded to
/// lower case, so one hash serves both case settings), dates, times, plain root objects (by
/// address), associations (by their key, unless the key is itself an association) and
/// identity associations (by the key's address, kind `identity`) have one, each only for
/// objects of exactly that class; any other class answers through StrongHashed if it derives
/// from it, else `none`.
ZT_API ZtHashKind strongHashOf(const ZtCollectable* c, std::uint64_t& h);

}  // namespace zt

namespace zt::detail {
/// The final mix of the library's strong hashes: spreads every bit of `x` over all 64.
constexpr std::uint64_t mixHash(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}
}  // namespace zt::detail

/// Test function of the list searches: `a->isEqual(b)`, both taken as collectables, as 1 or 0.
/// A null `a` (a nil item stored in a list) matches only a null `b`.
ZT_API int ztIsEqualFun(const void* a, const void* b);

/// Deleting callback of clearAndDestroy. `seen`, when non-null, is a ZtCollection of items
/// already deleted: an item found there is skipped, otherwise it is entered there. A non-null
/// item is then deleted. So an item held several times is deleted once.
ZT_API void ztDestroy(ZtCollectable* item, void* seen);

/// The dictionaries' companion of ztDestroy: destroys the key, then the value, with one `seen`.
ZT_API void ztDestroyKeyAndValue(ZtCollectable* key, ZtCollectable* value, void* seen);

/// An address folded to 16 bits: the exclusive-or of all its 16-bit parts.
inline unsigned ztHashAddress(const void* p) noexcept {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  unsigned h = 0;
  for (unsigned i = 0; i < sizeof v / 2; ++i) h ^= static_cast<unsigned>((v >> (16 * i)) & 0xFFFFu);
  return h;
}

// Class identifiers answered by isA().
inline constexpr ZtClassID ZT_ID_BINARY_TREE = 0x8001;
inline constexpr ZtClassID ZT_ID_BTREE = 0x8003;
inline constexpr ZtClassID ZT_ID_BTREE_DICTIONARY = 0x8004;
inline constexpr ZtClassID ZT_ID_COLLECTABLE = 0x8007;
inline constexpr ZtClassID ZT_ID_COLLECTABLE_ASSOCIATION = 0x8008;
inline constexpr ZtClassID ZT_ID_COLLECTABLE_DATE = 0x8009;
inline constexpr ZtClassID ZT_ID_COLLECTABLE_INT = 0x800A;
inline constexpr ZtClassID ZT_ID_COLLECTABLE_STRING = 0x800B;
inline constexpr ZtClassID ZT_ID_COLLECTABLE_TIME = 0x800C;
inline constexpr ZtClassID ZT_ID_DLIST_COLLECTABLES = 0x8010;
inline constexpr ZtClassID ZT_ID_BAG = 0x801B;
inline constexpr ZtClassID ZT_ID_COLLECTION = 0x801D;
inline constexpr ZtClassID ZT_ID_HASH_DICTIONARY = 0x8022;
inline constexpr ZtClassID ZT_ID_IDENTITY_DICTIONARY = 0x8024;
inline constexpr ZtClassID ZT_ID_IDENTITY_SET = 0x8025;
inline constexpr ZtClassID ZT_ID_ORDERED = 0x8028;
inline constexpr ZtClassID ZT_ID_SET = 0x802B;
inline constexpr ZtClassID ZT_ID_SLIST_COLLECTABLES = 0x8033;
inline constexpr ZtClassID ZT_ID_SLIST_COLLECTABLES_QUEUE = 0x8035;
inline constexpr ZtClassID ZT_ID_SLIST_COLLECTABLES_STACK = 0x8036;
inline constexpr ZtClassID ZT_ID_SORTED_VECTOR = 0x804A;
inline constexpr ZtClassID ZT_ID_PROCESS = 0x8053;
inline constexpr ZtClassID ZT_ID_THREAD = 0x8059;
inline constexpr ZtClassID ZT_ID_HASH_TABLE = 0x805E;
inline constexpr ZtClassID ZT_ID_COLLECTABLE_ID_ASSOCIATION = 0x805F;

// Identifiers that only name the raising class of an error report.
inline constexpr ZtClassID ZT_ID_BTREE_ON_DISK = 0x8006;
inline constexpr ZtClassID ZT_ID_FILE_MANAGER = 0x8013;
inline constexpr ZtClassID ZT_ID_FILE = 0x8020;
inline constexpr ZtClassID ZT_ID_CSTRING = 0x802D;
inline constexpr ZtClassID ZT_ID_CSUBSTRING = 0x802F;
inline constexpr ZtClassID ZT_ID_SLIST = 0x8032;
inline constexpr ZtClassID ZT_ID_BITVEC = 0x8046;
inline constexpr ZtClassID ZT_ID_REGEXP = 0x8049;
inline constexpr ZtClassID ZT_ID_VIRTUAL_REF = 0x805C;
inline constexpr ZtClassID ZT_ID_DISK_PAGE_HEAP = 0x8060;  // also its base, the buffered heap
inline constexpr ZtClassID ZT_ID_PISTREAM = 0xF007;
