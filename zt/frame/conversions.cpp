// The conversions of ZtCollection: any collection viewed as a bag, a set, an ordered or a
// sorted collection. Each result is built empty with its capacity, filled with every item of
// this collection in apply order through its own insert() (operator+=), and handed back as a
// copy made by its class's copy constructor; the local collection leaves the items alone.
#include <utility>
#include <vector>

#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/frame/collection.h"

ZtBag ZtCollection::asBag() const {
  ZtBag local(entries() / 2);
  local += *this;
  return ZtBag(local);
}

ZtSet ZtCollection::asSet() const {
  ZtSet local(entries() / 2);
  local += *this;
  return ZtSet(local);
}

ZtOrdered ZtCollection::asOrderedCollection() const {
  ZtOrdered local(entries());
  local += *this;
  return ZtOrdered(local);
}

ZtBinaryTree ZtCollection::asSortedCollection() const {
  // Inserting the items one by one and copying the tree (which balances it) gives the tree
  // that buildBalancedTree makes from the items in the same order; it does so without the
  // chain that inserting an already sorted source would grow on the way.
  std::vector<ZtCollectable*> items;
  items.reserve(entries());
  const_cast<ZtCollection*>(this)->apply(
      [](ZtCollectable* item, void* data) { static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item); },
      &items);
  ZtBinaryTree sorted;
  zt::detail::buildBalancedTree(sorted, std::move(items));
  return sorted;
}
