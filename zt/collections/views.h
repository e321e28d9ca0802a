// Typed views over collections and dictionaries, for range-for with the item classes a
// program knows it stored.
//
//     ZtSet tags;                                   // holds ZtCollectableString items
//     for (ZtCollectableString* t : zt::items<ZtCollectableString>(tags)) use(t->data());
//
//     ZtHashDictionary ages;                        // ZtCollectableString -> ZtCollectableInt
//     for (auto [name, age] : zt::entries(ages)) ...                         // ZtCollectable*
//     for (auto [name, age] : zt::entries<ZtCollectableString, ZtCollectableInt>(ages)) ...
//
// Each view walks a snapshot taken when its begin() is called, in the collection's apply()
// order (a dictionary's: applyToKeyAndValue() order), like range-for over the collection
// itself (zt/frame/collection_range.h).
//
// The typed views check every item: an item that is not a T (dynamic_cast) is reported with
// MAIN_ID ("[ID] Unexpected class ID %hu; should be %hu": the item's isA(), then T's class
// identifier, 0 when the library does not know it; severity warning, the collection's class
// id) and handed out as null, never cast blindly. A null item is handed out as null without a
// report. A class of a program's own names its identifier for these reports with a static
// member `classID` (zt::Record classes have one).
#pragma once

#include <concepts>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/frame/collection.h"
#include "zt/frame/simple_collectables.h"
#include "zt/zt_export.h"

namespace zt {

/// The class identifier a typed view names in its report: T::classID when T has one, the
/// library's identifier for its own simple collectables, else 0.
template <class T>
constexpr ZtClassID classIdOf() noexcept {
  if constexpr (requires { { T::classID } -> std::convertible_to<ZtClassID>; }) return T::classID;
  else if constexpr (std::is_same_v<T, ZtCollectableString>) return ZT_ID_COLLECTABLE_STRING;
  else if constexpr (std::is_same_v<T, ZtCollectableInt>) return ZT_ID_COLLECTABLE_INT;
  else if constexpr (std::is_same_v<T, ZtCollectableDate>) return ZT_ID_COLLECTABLE_DATE;
  else if constexpr (std::is_same_v<T, ZtCollectableTime>) return ZT_ID_COLLECTABLE_TIME;
  else if constexpr (std::is_same_v<T, ZtCollectableAssociation>) return ZT_ID_COLLECTABLE_ASSOCIATION;
  else if constexpr (std::is_same_v<T, ZtCollectableIDAssociation>) return ZT_ID_COLLECTABLE_ID_ASSOCIATION;
  else if constexpr (std::is_same_v<T, ZtCollectable>) return ZT_ID_COLLECTABLE;
  else return 0;
}

namespace detail {
/// Reports an item of class `got` met where a `expected` was asked for (MAIN_ID, warning,
/// raised for the collection of class `where`).
ZT_API void reportForeignItem(ZtClassID got, ZtClassID expected, ZtClassID where) noexcept;

template <class T>
T* checkedItem(ZtCollectable* item, ZtClassID where) noexcept {
  if (item == nullptr) return nullptr;
  if constexpr (std::is_same_v<T, ZtCollectable>) {
    return item;
  } else {
    if (auto* t = dynamic_cast<T*>(item)) return t;
    reportForeignItem(item->isA(), classIdOf<T>(), where);
    return nullptr;
  }
}
}  // namespace detail

/// A key and its value, as a dictionary holds them (structured bindings: auto [k, v]).
template <class K = ZtCollectable, class V = ZtCollectable>
struct Entry {
  K* key;
  V* value;
};

namespace detail {
using EntrySnapshot = std::shared_ptr<const std::vector<Entry<>>>;
ZT_API EntrySnapshot snapshotEntries(const ZtHashDictionary& d);
ZT_API EntrySnapshot snapshotEntries(const ZtBTreeDictionary& d);
}  // namespace detail

/// The items of a collection as T*, checked (see above). Built by zt::items<T>(c).
template <class T>
class ItemsView {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using reference = T*;

    iterator() noexcept = default;
    iterator(ItemIterator it, ZtClassID where) noexcept : it_(std::move(it)), where_(where) {}
    T* operator*() const noexcept { return detail::checkedItem<T>(*it_, where_); }
    iterator& operator++() noexcept {
      ++it_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++it_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.it_ == b.it_; }

   private:
    ItemIterator it_;
    ZtClassID where_ = 0;
  };

  explicit ItemsView(const ZtCollection& c) noexcept : c_(&c) {}
  iterator begin() const { return {c_->begin(), c_->isA()}; }
  iterator end() const noexcept { return {}; }

 private:
  const ZtCollection* c_;
};

/// The items of `c` as T* (T a ZtCollectable class), in apply() order.
template <class T>
ItemsView<T> items(const ZtCollection& c) noexcept {
  return ItemsView<T>(c);
}

/// The entries of a dictionary as Entry<K, V>, checked like items<T>() (a key or value of
/// another class is reported and handed out as null). Built by zt::entries(d).
template <class Dict, class K, class V>
class EntriesView {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = Entry<K, V>;
    using difference_type = std::ptrdiff_t;
    using reference = Entry<K, V>;

    iterator() noexcept = default;
    iterator(detail::EntrySnapshot s, ZtClassID where) noexcept : s_(std::move(s)), where_(where) {}
    Entry<K, V> operator*() const noexcept {
      const Entry<>& e = (*s_)[pos_];
      return {detail::checkedItem<K>(e.key, where_), detail::checkedItem<V>(e.value, where_)};
    }
    iterator& operator++() noexcept {
      ++pos_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++pos_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      const bool endA = a.atEnd();
      const bool endB = b.atEnd();
      if (endA || endB) return endA == endB;
      return a.s_ == b.s_ && a.pos_ == b.pos_;
    }

   private:
    bool atEnd() const noexcept { return !s_ || pos_ >= s_->size(); }
    detail::EntrySnapshot s_;
    std::size_t pos_ = 0;
    ZtClassID where_ = 0;
  };

  explicit EntriesView(const Dict& d) noexcept : d_(&d) {}
  iterator begin() const { return {detail::snapshotEntries(*d_), d_->isA()}; }
  iterator end() const noexcept { return {}; }

 private:
  const Dict* d_;
};

/// The entries of a hash or identity dictionary, in applyToKeyAndValue() order.
template <class K = ZtCollectable, class V = ZtCollectable>
EntriesView<ZtHashDictionary, K, V> entries(const ZtHashDictionary& d) noexcept {
  return EntriesView<ZtHashDictionary, K, V>(d);
}
/// The entries of a B-tree dictionary, in ascending key order.
template <class K = ZtCollectable, class V = ZtCollectable>
EntriesView<ZtBTreeDictionary, K, V> entries(const ZtBTreeDictionary& d) noexcept {
  return EntriesView<ZtBTreeDictionary, K, V>(d);
}

/// The keys of a dictionary as K*, checked like items<T>().
template <class K = ZtCollectable, class Dict>
  requires std::is_base_of_v<ZtHashDictionary, Dict> || std::is_base_of_v<ZtBTreeDictionary, Dict>
auto keys(const Dict& d) noexcept {
  struct KeysView {
    const Dict* d;
    typename ItemsView<K>::iterator begin() const { return {d->begin(), d->isA()}; }
    typename ItemsView<K>::iterator end() const noexcept { return {}; }
  };
  return KeysView{&d};
}

}  // namespace zt
