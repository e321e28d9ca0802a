// Owners for what the library hands out, so that a restored graph or the items of a
// collection are freed when the owner goes out of scope.
//
//     zt::GraphPtr g = zt::restore(file);                       // null on failure
//     auto book = zt::restoreAs<ZtHashDictionary>(file);        // checked, typed owner
//     if (book) for (auto [name, rec] : zt::entries(*book)) ...
//     // both graphs are freed here with ztDestroyGraph (each shared object once)
//
//     ZtOrdered list;
//     zt::DestroyItemsGuard own(list);                          // list.clearAndDestroy() at exit
//     list.insert(new ZtCollectableInt(1));
//
// Ownership, container by container: collections never own their items (clear() and the
// destructor leave them; clearAndDestroy() deletes each distinct item once); dictionaries
// own their associations but not keys or values; a graph from recursiveRestoreFrom belongs to
// the caller, with everything it reaches, and ztDestroyGraph frees it whole. A GraphPtr holds
// such a graph; DestroyItemsGuard gives a collection's items to the collection for its scope.
#pragma once

#include <memory>
#include <type_traits>

#include "zt/frame/collection.h"
#include "zt/frame/persist.h"
#include "zt/zt_export.h"

class ZtFile;
class Ztvistream;

namespace zt {

/// Frees a whole graph with ztDestroyGraph (null does nothing).
struct GraphDeleter {
  void operator()(ZtCollectable* root) const noexcept { ztDestroyGraph(root); }
};

/// The owner of a restored graph: moving it hands the graph on, its end frees the graph.
template <class T = ZtCollectable>
using GraphPtrOf = std::unique_ptr<T, GraphDeleter>;
using GraphPtr = GraphPtrOf<ZtCollectable>;

/// ZtCollectable::recursiveRestoreFrom(s) in an owner; null when nothing was restored.
ZT_API GraphPtr restore(Ztvistream& s);
/// ZtCollectable::recursiveRestoreFrom(f) in an owner; null when nothing was restored.
ZT_API GraphPtr restore(ZtFile& f);

namespace detail {
/// Reports a restored root of class `got` where a T of class `expected` was asked for.
ZT_API void reportForeignRoot(ZtClassID got, ZtClassID expected) noexcept;
}  // namespace detail

/// restore(medium) when the root is a T: a typed owner. A root of another class is reported
/// with MAIN_ID (warning, its class id, then T's when T names one with a static `classID`, else
/// 0), freed, and null is answered.
template <class T, class Medium>
  requires std::is_base_of_v<ZtCollectable, T>
GraphPtrOf<T> restoreAs(Medium& m) {
  GraphPtr g = restore(m);
  if (!g) return nullptr;
  if (auto* t = dynamic_cast<T*>(g.get())) {
    g.release();
    return GraphPtrOf<T>(t);
  }
  ZtClassID expected = 0;
  if constexpr (requires { T::classID; }) expected = T::classID;
  detail::reportForeignRoot(g->isA(), expected);
  return nullptr;
}

/// Calls clearAndDestroy() on a collection when the guard ends, unless release() was called:
/// for a collection that holds what it owns for the length of a scope.
class DestroyItemsGuard {
 public:
  explicit DestroyItemsGuard(ZtCollection& c) noexcept : c_(&c) {}
  ~DestroyItemsGuard() {
    if (c_ != nullptr) c_->clearAndDestroy();
  }
  DestroyItemsGuard(const DestroyItemsGuard&) = delete;
  DestroyItemsGuard& operator=(const DestroyItemsGuard&) = delete;
  /// The items stay when the guard ends.
  void release() noexcept { c_ = nullptr; }

 private:
  ZtCollection* c_;
};

}  // namespace zt
