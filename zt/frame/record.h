// Writing a persistent class of your own without boilerplate. A class derives from
// zt::Record<Self, ID> and describes its fields once; the record derives isA(), newSpecies(),
// copy(), binaryStoreSize() and both saveGuts()/restoreGuts() pairs from that description.
//
//     class Contact : public zt::Record<Contact, 0x0100> {
//      public:
//       ZtCString name;
//       ZtDate birthday;
//       ZtSet tags;                               // a collection held by value
//       template <class Self, class Visit>
//       static void fields(Self& self, Visit&& visit) { visit(self.name, self.birthday, self.tags); }
//     };
//     ztAddToFactoryForAllClients(&Contact::create, Contact::classID);   // once, at start-up
//
// Fields are stored in the order `fields` names them, after what the base class stores (a
// record derived from ZtOrdered stores the vector's items first), each in its own stored form:
//  - numbers of the stream and file primitives' kinds (char, unsigned char, short, unsigned
//    short, int, unsigned, long, unsigned long, float, double; bool as an unsigned char 0/1),
//    at their stored widths: int and unsigned are 2 bytes, long 4, so a value that does not
//    fit fails the save as every primitive does;
//  - ZtCString, ZtDate, ZtTime and ZtBitVec in their own stored forms (saveOn/restoreFrom);
//  - a ZtCollectable held by value (a ZtSet, another record) by its saveGuts/restoreGuts: its
//    contents, without a class identifier of its own;
//  - a pointer to a ZtCollectable (or a class derived from it) as a nested object of the graph
//    (ztRecursiveSaveOn, recursiveRestoreFrom): it shares the numbering of the save, so an
//    object reached twice is stored once and comes back shared; null stays null. A typed
//    pointer that meets an object of another class reports MAIN_ID and stays null. The record
//    does not own what its pointers refer to: its class decides (and frees it in its
//    destructor when it owns it).
// Reading stops at the first field the medium fails on; the fields after it keep their values.
//
// Class identifiers: the library's own are 0x8000 and above; a program's classes use 0x0001 to
// 0x7FFF (0xFFFF marks a reference in the stored form and is never a class). A record's class
// is restored only when the restoring thread's factory, or the process-wide registrations,
// know its identifier (zt/frame/factory.h).
#pragma once

#include <type_traits>

#include "zt/calendar/clock_time.h"
#include "zt/calendar/date.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include "zt/text/c_string.h"
#include "zt/util/bit_vector.h"

namespace zt {

namespace detail {

template <class T>
inline constexpr bool isStoredNumber =
    std::is_same_v<T, char> || std::is_same_v<T, unsigned char> || std::is_same_v<T, short> ||
    std::is_same_v<T, unsigned short> || std::is_same_v<T, int> || std::is_same_v<T, unsigned> ||
    std::is_same_v<T, long> || std::is_same_v<T, unsigned long> || std::is_same_v<T, float> ||
    std::is_same_v<T, double>;

template <class T>
inline constexpr bool isStoredValue = std::is_same_v<T, ZtCString> || std::is_same_v<T, ZtDate> ||
                                      std::is_same_v<T, ZtTime> || std::is_same_v<T, ZtBitVec>;

template <class T>
constexpr unsigned storedWidth() noexcept {
  if constexpr (sizeof(T) == 1) return 1;
  else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, unsigned long> || std::is_same_v<T, float>) return 4;
  else if constexpr (std::is_same_v<T, double>) return 8;
  else return 2;  // short, unsigned short, int, unsigned
}

template <class T>
void assertField() {
  static_assert(std::is_same_v<T, bool> || isStoredNumber<T> || isStoredValue<T> ||
                    std::is_base_of_v<ZtCollectable, T> ||
                    (std::is_pointer_v<T> && std::is_base_of_v<ZtCollectable, std::remove_cv_t<std::remove_pointer_t<T>>>),
                "a record field is a number, ZtCString, ZtDate, ZtTime, ZtBitVec, a ZtCollectable held "
                "by value or a pointer to one");
}

/// The bytes saveGuts(ZtFile&) writes for one field.
template <class T>
unsigned fieldSize(const T& v) {
  assertField<T>();
  if constexpr (std::is_same_v<T, bool>) return 1;
  else if constexpr (isStoredNumber<T>) return storedWidth<T>();
  else if constexpr (std::is_same_v<T, ZtDate> || std::is_same_v<T, ZtTime>) return 4;
  else if constexpr (isStoredValue<T>) return v.binaryStoreSize();
  else if constexpr (std::is_pointer_v<T>) return ztRecursiveStoreSize(v);
  else return v.binaryStoreSize();
}

template <class T>
void saveField(ZtFile& f, const T& v) {
  if constexpr (std::is_same_v<T, bool>) f.Write(static_cast<unsigned char>(v ? 1 : 0));
  else if constexpr (isStoredNumber<T>) f.Write(v);
  else if constexpr (isStoredValue<T>) v.saveOn(f);
  else if constexpr (std::is_pointer_v<T>) ztRecursiveSaveOn(v, f);
  else v.saveGuts(f);
}

template <class T>
void saveField(Ztvostream& s, const T& v) {
  if constexpr (std::is_same_v<T, bool>) s << static_cast<unsigned char>(v ? 1 : 0);
  else if constexpr (isStoredNumber<T>) s << v;
  else if constexpr (isStoredValue<T>) v.saveOn(s);
  else if constexpr (std::is_pointer_v<T>) ztRecursiveSaveOn(v, s);
  else v.saveGuts(s);
}

inline bool mediumGood(ZtFile& f) { return !ztRestoreFailed(f); }
inline bool mediumGood(Ztvistream& s) { return !s.fail(); }

/// Reports a nested object of class `got` read into a pointer field of another class.
ZT_API void reportForeignField(ZtClassID got, ZtClassID where) noexcept;

template <class T>
void readNumber(ZtFile& f, T& v) {
  T x{};
  if (f.Read(x)) v = x;
}
template <class T>
void readNumber(Ztvistream& s, T& v) {
  T x{};
  if (s >> x) v = x;
}

/// Reads one field; false when the medium failed, so that reading stops.
template <class Medium, class T>
bool restoreField(Medium& m, T& v, ZtClassID where) {
  if constexpr (std::is_same_v<T, bool>) {
    unsigned char c = v ? 1 : 0;
    readNumber(m, c);
    v = c != 0;
  } else if constexpr (isStoredNumber<T>) {
    readNumber(m, v);
  } else if constexpr (isStoredValue<T>) {
    v.restoreFrom(m);
  } else if constexpr (std::is_pointer_v<T>) {
    using Target = std::remove_cv_t<std::remove_pointer_t<T>>;
    ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(m);
    if constexpr (std::is_same_v<Target, ZtCollectable>) {
      v = o;
    } else {
      v = dynamic_cast<Target*>(o);
      if (o != nullptr && v == nullptr) reportForeignField(o->isA(), where);
    }
  } else {
    v.restoreGuts(m);
  }
  return mediumGood(m);
}

}  // namespace detail

/// The base of a persistent class of a program's own (see above). `Self` is the class itself,
/// default-constructible and copy-constructible; `ID` its class identifier (0x0001..0x7FFF);
/// `Base` the collectable it extends (ZtCollectable, or a library class such as ZtOrdered).
template <class Self, ZtClassID ID, class Base = ZtCollectable>
class Record : public Base {
  static_assert(ID != 0xFFFF, "0xFFFF marks a reference in the stored form");

 public:
  /// The class identifier, for the factory and for typed views' reports.
  static constexpr ZtClassID classID = ID;
  /// The creator to register with the factory: a new default-constructed Self.
  static ZtCollectable* create() { return new Self; }

  ZtClassID isA() const override { return ID; }
  ZtCollectable* newSpecies() const override { return new Self; }
  ZtCollectable* copy() const override { return new Self(self()); }

  unsigned binaryStoreSize() const override {
    unsigned n = Base::binaryStoreSize();
    Self::fields(self(), [&n](const auto&... f) { ((n += detail::fieldSize(f)), ...); });
    return n;
  }
  void saveGuts(ZtFile& f) const override {
    Base::saveGuts(f);
    Self::fields(self(), [&f](const auto&... v) { (detail::saveField(f, v), ...); });
  }
  void saveGuts(Ztvostream& s) const override {
    Base::saveGuts(s);
    Self::fields(self(), [&s](const auto&... v) { (detail::saveField(s, v), ...); });
  }
  void restoreGuts(ZtFile& f) override { restoreAll(f); }
  void restoreGuts(Ztvistream& s) override { restoreAll(s); }

 protected:
  Record() = default;
  Record(const Record&) = default;
  Record& operator=(const Record&) = default;

 private:
  const Self& self() const noexcept { return static_cast<const Self&>(*this); }
  template <class Medium>
  void restoreAll(Medium& m) {
    Base::restoreGuts(m);
    if (!detail::mediumGood(m)) return;
    Self::fields(static_cast<Self&>(*this), [&m](auto&... v) { (detail::restoreField(m, v, ID) && ...); });
  }
};

}  // namespace zt
