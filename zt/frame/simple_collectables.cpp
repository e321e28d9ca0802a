#include "zt/frame/simple_collectables.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables_lookup.h"
#include "zt/platform/ascii.h"
#include "zt/platform/byte_search.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace {

// Order against an object of another class: by class identifier, then by address, so that
// a.compareTo(b) and b.compareTo(a) always disagree in sign. Any object follows null.
int compareForeign(const ZtCollectable* self, const ZtCollectable* c) {
  if (c == nullptr) return 1;
  if (self->isA() != c->isA()) return self->isA() < c->isA() ? -1 : 1;
  // The identifiers can match although the caller's cast failed, when an unrelated class reports
  // the same one; the address then decides.
  if (self == c) return 0;
  // The built-in < on unrelated pointers has an unspecified result, so the addresses are compared
  // as integers.
  return reinterpret_cast<std::uintptr_t>(self) < reinterpret_cast<std::uintptr_t>(c) ? -1 : 1;
}

// Plain -r overflows for INT_MIN, which ZtCollectableInt::compareTo can return. INT_MAX keeps the
// flipped sign, which is what an ordering needs.
int negate(int r) { return r == INT_MIN ? INT_MAX : -r; }

// `c` as a T: a plain cast when it is exactly a T (the common case, and the cheapest test),
// else the checked one, which also accepts classes derived from T.
template <class T>
const T* asClass(const ZtCollectable* c) {
  if (c == nullptr) return nullptr;
  if (typeid(*c) == typeid(T)) return static_cast<const T*>(c);
  return dynamic_cast<const T*>(c);
}

using zt::detail::foldedStringHash;
using zt::detail::foldWord;
using zt::detail::intStrongHash;
using zt::detail::strongTagged;


// Bounds how far an association's questions follow keys that are associations again (a key
// chain that leads back to the association would otherwise never end).
thread_local unsigned keyChainDepth = 0;

// Scope guard for one step along a key chain. The association's hash, isEqual and compareTo share
// the one counter, so a chain that mixes these questions is bounded as a whole. Callers must test
// ok() before asking the next object.
class KeyChainStep {
 public:
  KeyChainStep() noexcept : ok_(keyChainDepth < ZT_MAX_RESTORE_DEPTH) {
    if (ok_) ++keyChainDepth;
  }
  ~KeyChainStep() {
    // A refused step was not counted, so taking it off here would unbalance the steps still open
    // further up the call chain.
    if (ok_) --keyChainDepth;
  }
  KeyChainStep(const KeyChainStep&) = delete;
  KeyChainStep& operator=(const KeyChainStep&) = delete;
  bool ok() const noexcept { return ok_; }

 private:
  bool ok_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtInteger

void ZtInteger::saveOn(Ztvostream& s) const { s << value_; }

void ZtInteger::saveOn(ZtFile& f) const { f.Write(value_); }

void ZtInteger::restoreFrom(Ztvistream& s) {
  // Read into a local, so that whatever a failed extraction leaves behind does not reach value_.
  int v = 0;
  s >> v;
  if (!s.fail()) value_ = v;
}

void ZtInteger::restoreFrom(ZtFile& f) { f.Read(value_); }

// ---------------------------------------------------------------------------------------------
// ZtCollectableInt

ZtClassID ZtCollectableInt::isA() const { return ZT_ID_COLLECTABLE_INT; }

ZtCollectable* ZtCollectableInt::newSpecies() const { return new ZtCollectableInt; }

ZtCollectable* ZtCollectableInt::copy() const { return new ZtCollectableInt(value()); }

// Agrees with the 2 bytes ZtInteger takes on a ZtFile; the two must change together.
unsigned ZtCollectableInt::binaryStoreSize() const { return 2; }

int ZtCollectableInt::compareTo(const ZtCollectable* c) const {
  auto* other = asClass<ZtCollectableInt>(c);
  if (other == nullptr) return compareForeign(this, c);
  // Wide enough for any two ints; clamped only beyond the 16-bit values the format holds.
  const long long d = static_cast<long long>(value()) - other->value();
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

// Keeps the low 16 bits: -1 hashes to 65535, and 65537 hashes to 1 just as 1 does. Such collisions
// are left for isEqual to tell apart.
unsigned ZtCollectableInt::hash() const { return static_cast<unsigned>(value()) & 0xFFFFu; }

bool ZtCollectableInt::isEqual(const ZtCollectable* c) const {
  if (c == nullptr || c->isA() != ZT_ID_COLLECTABLE_INT) return false;
  auto* other = asClass<ZtCollectableInt>(c);
  return other != nullptr && other->value() == value();
}

void ZtCollectableInt::restoreGuts(ZtFile& f) { value_.restoreFrom(f); }
void ZtCollectableInt::restoreGuts(Ztvistream& s) { value_.restoreFrom(s); }
void ZtCollectableInt::saveGuts(ZtFile& f) const { value_.saveOn(f); }
void ZtCollectableInt::saveGuts(Ztvostream& s) const { value_.saveOn(s); }


// ---------------------------------------------------------------------------------------------
// ZtCollectableDate

ZtClassID ZtCollectableDate::isA() const { return ZT_ID_COLLECTABLE_DATE; }

ZtCollectable* ZtCollectableDate::newSpecies() const { return new ZtCollectableDate; }

ZtCollectable* ZtCollectableDate::copy() const { return new ZtCollectableDate(value_); }

unsigned ZtCollectableDate::binaryStoreSize() const { return 4; }

int ZtCollectableDate::compareTo(const ZtCollectable* c) const {
  if (c == nullptr) return value_.compareTo(nullptr);
  auto* other = asClass<ZtCollectableDate>(c);
  if (other == nullptr) return compareForeign(this, c);
  return value_.compareTo(&other->value_);
}

unsigned ZtCollectableDate::hash() const { return value_.hash(); }

bool ZtCollectableDate::isEqual(const ZtCollectable* c) const {
  if (c == nullptr || c->isA() != ZT_ID_COLLECTABLE_DATE) return false;
  auto* other = asClass<ZtCollectableDate>(c);
  return other != nullptr && other->value_.julian == value_.julian;
}

void ZtCollectableDate::restoreGuts(ZtFile& f) { value_.restoreFrom(f); }
void ZtCollectableDate::restoreGuts(Ztvistream& s) { value_.restoreFrom(s); }
void ZtCollectableDate::saveGuts(ZtFile& f) const { value_.saveOn(f); }
void ZtCollectableDate::saveGuts(Ztvostream& s) const { value_.saveOn(s); }


// ---------------------------------------------------------------------------------------------
// ZtCollectableTime

ZtClassID ZtCollectableTime::isA() const { return ZT_ID_COLLECTABLE_TIME; }

ZtCollectable* ZtCollectableTime::newSpecies() const { return new ZtCollectableTime; }

ZtCollectable* ZtCollectableTime::copy() const { return new ZtCollectableTime(value_); }

unsigned ZtCollectableTime::binaryStoreSize() const { return 4; }

int ZtCollectableTime::compareTo(const ZtCollectable* c) const {
  if (c == nullptr) return value_.compareTo(nullptr);
  auto* other = asClass<ZtCollectableTime>(c);
  if (other == nullptr) return compareForeign(this, c);
  return value_.compareTo(&other->value_);
}

unsigned ZtCollectableTime::hash() const { return value_.hash(); }

bool ZtCollectableTime::isEqual(const ZtCollectable* c) const {
  if (c == nullptr || c->isA() != ZT_ID_COLLECTABLE_TIME) return false;
  auto* other = asClass<ZtCollectableTime>(c);
  return other != nullptr && other->value_.seconds == value_.seconds;
}

void ZtCollectableTime::restoreGuts(ZtFile& f) { value_.restoreFrom(f); }
void ZtCollectableTime::restoreGuts(Ztvistream& s) { value_.restoreFrom(s); }
void ZtCollectableTime::saveGuts(ZtFile& f) const { value_.saveOn(f); }
void ZtCollectableTime::saveGuts(Ztvostream& s) const { value_.saveOn(s); }


// ---------------------------------------------------------------------------------------------
// ZtCollectableString

ZtClassID ZtCollectableString::isA() const { return ZT_ID_COLLECTABLE_STRING; }

ZtCollectable* ZtCollectableString::newSpecies() const { return new ZtCollectableString; }

ZtCollectable* ZtCollectableString::copy() const { return new ZtCollectableString(value_); }

unsigned ZtCollectableString::binaryStoreSize() const { return zt::detail::stringStoreSize(value_); }

int ZtCollectableString::compareTo(const ZtCollectable* c) const {
  auto* other = asClass<ZtCollectableString>(c);
  if (other == nullptr) return compareForeign(this, c);
  return value_.compareTo(other->value_);
}

unsigned ZtCollectableString::hash() const { return value_.hash(); }

bool ZtCollectableString::isEqual(const ZtCollectable* c) const {
  if (c == nullptr || c->isA() != ZT_ID_COLLECTABLE_STRING) return false;
  auto* other = asClass<ZtCollectableString>(c);
  // Equal exactly when they compare as 0: same length, same characters under the case setting
  // (read only when the lengths agree).
  return other != nullptr && value_ == other->value_;
}

// In a wide graph the length is 32 bits wide; zt::detail picks the form being read or written.
void ZtCollectableString::restoreGuts(ZtFile& f) { zt::detail::restoreString(value_, f); }
void ZtCollectableString::restoreGuts(Ztvistream& s) { zt::detail::restoreString(value_, s); }
void ZtCollectableString::saveGuts(ZtFile& f) const { zt::detail::saveString(value_, f); }
void ZtCollectableString::saveGuts(Ztvostream& s) const { zt::detail::saveString(value_, s); }


// ---------------------------------------------------------------------------------------------
// ZtCollectableAssociation

ZtClassID ZtCollectableAssociation::isA() const { return ZT_ID_COLLECTABLE_ASSOCIATION; }

ZtCollectable* ZtCollectableAssociation::newSpecies() const { return new ZtCollectableAssociation; }

ZtCollectable* ZtCollectableAssociation::copy() const { return new ZtCollectableAssociation(key_, value_); }

unsigned ZtCollectableAssociation::binaryStoreSize() const {
  // The operands of + may be evaluated in either order; a separate statement makes sure the key is
  // sized before the value, the order in which saveGuts writes them.
  unsigned size = ztRecursiveStoreSize(key_);
  return size + ztRecursiveStoreSize(value_);
}

int ZtCollectableAssociation::compareTo(const ZtCollectable* c) const {
  if (c == nullptr) return 1;
  KeyChainStep step;
  if (!step.ok()) return ZtCollectable::compareTo(c);
  // Asking c lets a bare key and another association be handled alike. With key 1 against an
  // association with key 3, c asks 1 to compare itself with 3 and gets -2, negates that to 2, and
  // the negation here gives -2. Against a bare 3 the answer is -2 as well.
  return negate(c->compareTo(key_));
}

// An association hashes like its bare key, 5 for an int key of 5, so a hashed lookup with the key
// alone arrives at the same hash value.
unsigned ZtCollectableAssociation::hash() const {
  if (key_ == nullptr) return 0;
  KeyChainStep step;
  return step.ok() ? key_->hash() : 0;
}

// The answer depends on which side is asked: an association with key "apple" equals the string
// "apple", but that string, asked about the association, sees another class and says no. Between
// two associations the question passes through both and ends as one key asked about the other.
bool ZtCollectableAssociation::isEqual(const ZtCollectable* c) const {
  if (c == nullptr) return false;
  KeyChainStep step;
  if (!step.ok()) return c == this;
  return c->isEqual(key_);
}

void ZtCollectableAssociation::restoreGuts(ZtFile& f) {
  key_ = recursiveRestoreFrom(f);
  // Once the key has failed nothing more is read, and null replaces the old pointer so that the
  // new key is not paired with a value from before the restore.
  value_ = ztRestoreFailed(f) ? nullptr : recursiveRestoreFrom(f);
}

void ZtCollectableAssociation::restoreGuts(Ztvistream& s) {
  key_ = recursiveRestoreFrom(s);
  value_ = recursiveRestoreFrom(s);
}

void ZtCollectableAssociation::saveGuts(ZtFile& f) const {
  // Key before value: both restoreGuts read by position, with nothing here to mark which is which.
  ztRecursiveSaveOn(key_, f);
  ztRecursiveSaveOn(value_, f);
}

void ZtCollectableAssociation::saveGuts(Ztvostream& s) const {
  ztRecursiveSaveOn(key_, s);
  ztRecursiveSaveOn(value_, s);
}


// ---------------------------------------------------------------------------------------------
// ZtCollectableIDAssociation

ZtClassID ZtCollectableIDAssociation::isA() const { return ZT_ID_COLLECTABLE_ID_ASSOCIATION; }

ZtCollectable* ZtCollectableIDAssociation::newSpecies() const { return new ZtCollectableIDAssociation; }

ZtCollectable* ZtCollectableIDAssociation::copy() const { return new ZtCollectableIDAssociation(key_, value_); }

int ZtCollectableIDAssociation::compareTo(const ZtCollectable* c) const {
  // Here c is taken as the key itself and is not unwrapped if it is an association. A null c
  // matches a null key, where the base class would answer 1.
  if (key_ == c) return 0;
  return reinterpret_cast<std::uintptr_t>(key_) < reinterpret_cast<std::uintptr_t>(c) ? -1 : 1;
}

unsigned ZtCollectableIDAssociation::hash() const { return ztHashAddress(key_); }

bool ZtCollectableIDAssociation::isEqual(const ZtCollectable* c) const {
  if (c != nullptr && c->isA() == ZT_ID_COLLECTABLE_ID_ASSOCIATION) {
    // Two identity associations match through their keys, though they are different objects
    // themselves; comparing key_ with c would miss that.
    if (auto* other = dynamic_cast<const ZtCollectableIDAssociation*>(c)) return other->key_ == key_;
  }
  return key_ == c;
}


// ---------------------------------------------------------------------------------------------
// Strong hashes for the hashed collections' lookup index. Each library class is recognised by
// its identifier and then by its exact type, since a derived class may compare otherwise.

ZtHashKind zt::strongHashOf(const ZtCollectable* c, std::uint64_t& h) {
  if (c == nullptr) return ZtHashKind::none;
  switch (c->isA()) {
    case ZT_ID_COLLECTABLE_STRING:
      if (typeid(*c) != typeid(ZtCollectableString)) break;
      {
        // Equal under either case setting means equal once folded, so one hash serves both.
        const ZtCString& v = static_cast<const ZtCollectableString*>(c)->value();
        h = foldedStringHash(v.data(), v.length());
      }
      return ZtHashKind::value;
    case ZT_ID_COLLECTABLE_INT:
      if (typeid(*c) != typeid(ZtCollectableInt)) break;
      h = intStrongHash(static_cast<const ZtCollectableInt*>(c)->value());
      return ZtHashKind::value;
    case ZT_ID_COLLECTABLE_DATE:
      if (typeid(*c) != typeid(ZtCollectableDate)) break;
      h = strongTagged(ZT_ID_COLLECTABLE_DATE, static_cast<const ZtCollectableDate*>(c)->value().julian);
      return ZtHashKind::value;
    case ZT_ID_COLLECTABLE_TIME:
      if (typeid(*c) != typeid(ZtCollectableTime)) break;
      h = strongTagged(ZT_ID_COLLECTABLE_TIME, static_cast<const ZtCollectableTime*>(c)->value().seconds);
      return ZtHashKind::value;
    case ZT_ID_COLLECTABLE_ASSOCIATION: {
      // Equal to what its key is equal to, so it hashes as its key. A key that is itself an
      // association is left to the bucket walk: a chain of keys could lead back round.
      if (typeid(*c) != typeid(ZtCollectableAssociation)) break;
      const ZtCollectable* key = static_cast<const ZtCollectableAssociation*>(c)->key();
      if (key == nullptr) return ZtHashKind::none;
      // A key of exactly a simple value class is no association; only other keys need the check.
      const std::type_info& keyType = typeid(*key);
      const bool simpleKey = keyType == typeid(ZtCollectableString) || keyType == typeid(ZtCollectableInt) ||
                             keyType == typeid(ZtCollectableDate) || keyType == typeid(ZtCollectableTime);
      if (!simpleKey && dynamic_cast<const ZtCollectableAssociation*>(key) != nullptr) return ZtHashKind::none;
      return strongHashOf(key, h) == ZtHashKind::value ? ZtHashKind::value : ZtHashKind::none;
    }
    case ZT_ID_COLLECTABLE_ID_ASSOCIATION:
      if (typeid(*c) != typeid(ZtCollectableIDAssociation)) break;
      h = zt::detail::mixHash(reinterpret_cast<std::uintptr_t>(static_cast<const ZtCollectableIDAssociation*>(c)->key()));
      return ZtHashKind::identity;
    case ZT_ID_COLLECTABLE:
      if (typeid(*c) != typeid(ZtCollectable)) break;
      h = zt::detail::mixHash(reinterpret_cast<std::uintptr_t>(c));  // equal only to itself
      return ZtHashKind::value;
    default:
      break;
  }
  if (auto* opted = dynamic_cast<const zt::StrongHashed*>(c)) {
    const ZtHashKind k = opted->strongHash(h);
    return k == ZtHashKind::value ? k : ZtHashKind::none;
  }
  return ZtHashKind::none;
}

// ---------------------------------------------------------------------------------------------
// The searches' shortcuts for exact strings, ints and associations keyed by them.

using zt::detail::LookupClass;

bool zt::detail::keyChainRoom(unsigned steps) noexcept { return keyChainDepth + steps <= ZT_MAX_RESTORE_DEPTH; }

bool zt::detail::sameFoldedBytes(const char* a, const char* b, unsigned n) noexcept {
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y && foldWord(x) != foldWord(y)) return false;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y && zt::detail::asciiLower(x) != zt::detail::asciiLower(y)) return false;
  }
  return true;
}
