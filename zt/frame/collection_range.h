// Range-for and the standard algorithms over any collection. Every ZtCollection has begin()
// and end(); the iterator hands out the items as ZtCollectable*, in apply() order.
//
//     ZtSet tags;
//     for (ZtCollectable* t : tags) ...                       // apply() order
//     auto n = std::count_if(tags.begin(), tags.end(), isShort);
//     auto it = std::ranges::find_if(tags, isShort);
//
// begin() takes a snapshot of the items (one apply() walk into an array shared by the
// iterator and its copies), so a loop sees the items the collection held when the loop began:
// inserting into or removing from the collection inside the loop is safe and does not change
// what the loop visits. An item deleted inside the loop is still handed out later if the
// snapshot holds it again; delete after the loop (or use clearAndDestroy()). The snapshot
// costs one pointer per item for the life of the iterators.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "zt/zt_export.h"

class ZtBTreeDictionary;
class ZtCollectable;
class ZtCollection;
class ZtHashDictionary;

namespace zt {

/// A forward iterator over a snapshot of a collection's items. A default-constructed
/// iterator is the end of every range.
class ItemIterator {
 public:
  using Snapshot = std::shared_ptr<const std::vector<ZtCollectable*>>;
  using iterator_category = std::forward_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = ZtCollectable*;
  using difference_type = std::ptrdiff_t;
  using pointer = ZtCollectable* const*;
  using reference = ZtCollectable* const&;

  ItemIterator() noexcept = default;
  explicit ItemIterator(Snapshot items) noexcept : items_(std::move(items)) {}

  reference operator*() const noexcept { return (*items_)[pos_]; }
  pointer operator->() const noexcept { return &(*items_)[pos_]; }
  ItemIterator& operator++() noexcept {
    ++pos_;
    return *this;
  }
  ItemIterator operator++(int) noexcept {
    ItemIterator before = *this;
    ++pos_;
    return before;
  }
  /// Two iterators are equal when both are at the end, or both point at the same place of
  /// the same snapshot.
  friend bool operator==(const ItemIterator& a, const ItemIterator& b) noexcept {
    const bool endA = a.atEnd();
    const bool endB = b.atEnd();
    if (endA || endB) return endA == endB;
    return a.items_ == b.items_ && a.pos_ == b.pos_;
  }

 private:
  bool atEnd() const noexcept { return !items_ || pos_ >= items_->size(); }

  Snapshot items_;
  std::size_t pos_ = 0;
};

namespace detail {
/// The items of `c` in apply() order (null when it holds none, so an empty range allocates
/// nothing).
ZT_API ItemIterator::Snapshot snapshotItems(const ZtCollection& c);
/// The keys of a dictionary in applyToKeyAndValue() order (null when it is empty).
ZT_API ItemIterator::Snapshot snapshotKeys(const ZtHashDictionary& d);
ZT_API ItemIterator::Snapshot snapshotKeys(const ZtBTreeDictionary& d);
}  // namespace detail

}  // namespace zt
