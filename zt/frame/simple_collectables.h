// Simple collectables: the library's value classes wrapped so that collections can hold them
// and object graphs can store them (an int, a date, a time, a string), and the two
// associations that pair a key object with a value object, which the dictionaries keep.
//
//     ZtSet s;
//     s.insert(new ZtCollectableString("apple"));
//     ZtCollectableString probe("apple");
//     s.contains(&probe);                                  // true: equal by value
//     ZtCollectableAssociation a(new ZtCollectableInt(1), new ZtCollectableInt(2));
//
// The wrappers own their value; the associations own neither key nor value (the dictionaries
// delete those explicitly). Equality and order follow the wrapped values; an object of another
// class is never equal, and compareTo with one orders by class identifier (then address), so
// a sorted collection holding mixed classes stays consistent and no object is read as a class
// it is not.
//
// An association's hash, isEqual and compareTo ask its key. A key that leads back to the
// association through other associations would make that question endless, so such chains
// are followed at most ZT_MAX_RESTORE_DEPTH steps deep: beyond that an association hashes
// to 0 and equals only itself.
#pragma once

#include "zt/calendar/clock_time.h"
#include "zt/calendar/date.h"
#include "zt/frame/collectable.h"
#include "zt/text/c_string.h"
#include "zt/zt_export.h"

/// A plain int value with its stored form: the int inserter/extractor of a virtual stream, or
/// 2 bytes on a ZtFile. A value beyond 16 bits cannot be stored: the stream or file fails.
class ZT_API ZtInteger {
 public:
  ZtInteger(int v = 0) noexcept : value_(v) {}

  int value() const noexcept { return value_; }
  /// Sets the value; returns the previous one.
  int value(int v) noexcept {
    int old = value_;
    value_ = v;
    return old;
  }

  void saveOn(Ztvostream& s) const;
  void saveOn(ZtFile& f) const;
  /// A failed read leaves the value unchanged (the stream or file shows the failure).
  void restoreFrom(Ztvistream& s);
  void restoreFrom(ZtFile& f);

 private:
  int value_;
};

/// An int as a collectable (0x800A). Equal to another ZtCollectableInt of the same value;
/// hash() is the value (its 16 bits).
class ZT_API ZtCollectableInt : public ZtCollectable {
 public:
  ZtCollectableInt(int v = 0) noexcept : value_(v) {}

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  unsigned binaryStoreSize() const override;
  /// Numeric order over the whole range.
  int compareTo(const ZtCollectable* c) const override;
  unsigned hash() const override;
  bool isEqual(const ZtCollectable* c) const override;
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;
  void saveGuts(ZtFile& f) const override;
  void saveGuts(Ztvostream& s) const override;

  int value() const noexcept { return value_.value(); }
  /// Sets the value; returns the previous one.
  int value(int v) noexcept { return value_.value(v); }

 private:
  ZtInteger value_;
};

/// A ZtDate as a collectable (0x8009). The default object holds today's date.
class ZT_API ZtCollectableDate : public ZtCollectable {
 public:
  ZtCollectableDate() = default;
  ZtCollectableDate(const ZtDate& d) noexcept : value_(d) {}

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  unsigned binaryStoreSize() const override;
  int compareTo(const ZtCollectable* c) const override;
  unsigned hash() const override;
  bool isEqual(const ZtCollectable* c) const override;
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;
  void saveGuts(ZtFile& f) const override;
  void saveGuts(Ztvostream& s) const override;

  const ZtDate& value() const noexcept { return value_; }
  /// Sets the date; returns the previous one.
  ZtDate value(const ZtDate& d) noexcept {
    ZtDate old = value_;
    value_ = d;
    return old;
  }

 private:
  ZtDate value_;
};

/// A ZtTime as a collectable (0x800C). The default object holds the current time.
class ZT_API ZtCollectableTime : public ZtCollectable {
 public:
  ZtCollectableTime() = default;
  ZtCollectableTime(const ZtTime& t) noexcept : value_(t) {}

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  unsigned binaryStoreSize() const override;
  int compareTo(const ZtCollectable* c) const override;
  unsigned hash() const override;
  bool isEqual(const ZtCollectable* c) const override;
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;
  void saveGuts(ZtFile& f) const override;
  void saveGuts(Ztvostream& s) const override;

  const ZtTime& value() const noexcept { return value_; }
  /// Sets the time; returns the previous one.
  ZtTime value(const ZtTime& t) noexcept {
    ZtTime old = value_;
    value_ = t;
    return old;
  }

 private:
  ZtTime value_;
};

/// A ZtCString as a collectable (0x800B). Comparison and equality follow the calling
/// client's case-sensitivity setting, as the string's own do.
class ZT_API ZtCollectableString : public ZtCollectable {
 public:
  ZtCollectableString() = default;
  ZtCollectableString(const ZtCString& s) : value_(s) {}
  ZtCollectableString(const char* s) : value_(s) {}

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  /// A new object sharing the string's representation (copy-on-write).
  ZtCollectable* copy() const override;
  /// The length + 2.
  unsigned binaryStoreSize() const override;
  int compareTo(const ZtCollectable* c) const override;
  unsigned hash() const override;
  bool isEqual(const ZtCollectable* c) const override;
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;
  void saveGuts(ZtFile& f) const override;
  void saveGuts(Ztvostream& s) const override;

  const ZtCString& value() const noexcept { return value_; }
  /// Sets the string; returns the previous one.
  ZtCString value(const ZtCString& s) {
    ZtCString old = value_;
    value_ = s;
    return old;
  }

 private:
  ZtCString value_;
};

/// A key object paired with a value object (0x8008), equal by key value: it equals every
/// object that considers itself equal to its key, so a dictionary finds an association with a
/// bare key. Owns neither; either may be null. Its contents are the key and then the value,
/// each an object of the graph.
class ZT_API ZtCollectableAssociation : public ZtCollectable {
 public:
  ZtCollectableAssociation() noexcept : key_(nullptr), value_(nullptr) {}
  ZtCollectableAssociation(ZtCollectable* key, ZtCollectable* value) noexcept : key_(key), value_(value) {}

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  /// A new association with the same key and value pointers (the objects are shared).
  ZtCollectable* copy() const override;
  /// key->recursiveStoreSize() + value->recursiveStoreSize().
  unsigned binaryStoreSize() const override;
  /// The negation of c->compareTo(key).
  int compareTo(const ZtCollectable* c) const override;
  /// key->hash(); 0 for a null key.
  unsigned hash() const override;
  /// c->isEqual(key): the argument is asked.
  bool isEqual(const ZtCollectable* c) const override;
  /// Reads the key, then the value (the previous ones are dropped, not deleted).
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;
  void saveGuts(ZtFile& f) const override;
  void saveGuts(Ztvostream& s) const override;

  ZtCollectable* key() const noexcept { return key_; }
  ZtCollectable* value() const noexcept { return value_; }
  /// Stores `v` as the value; returns the previous value.
  ZtCollectable* value(ZtCollectable* v) noexcept {
    ZtCollectable* old = value_;
    value_ = v;
    return old;
  }

 protected:
  ZtCollectable* key_;
  ZtCollectable* value_;
};

/// An association equal by key identity (0x805F), kept by ZtIdentityDictionary: it hashes
/// the key's address and matches only the very same key object. The library's built-in class
/// table has no creator for it; a client that restores identity dictionaries registers one.
class ZT_API ZtCollectableIDAssociation : public ZtCollectableAssociation {
 public:
  ZtCollectableIDAssociation() noexcept = default;
  ZtCollectableIDAssociation(ZtCollectable* key, ZtCollectable* value) noexcept
      : ZtCollectableAssociation(key, value) {}

  ZtClassID isA() const override;
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  /// -1, 0 or +1 as the key's address is below, equal to or above the address `c`.
  int compareTo(const ZtCollectable* c) const override;
  /// The key's address folded to 16 bits.
  unsigned hash() const override;
  /// Another ZtCollectableIDAssociation: the same key pointer. Anything else: `c` is the key.
  bool isEqual(const ZtCollectable* c) const override;
};
