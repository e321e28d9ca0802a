// The entry operations that both dictionary kinds, hashed and B-tree, build on the association
// they find or take out by key; each kind supplies only its own lookup.
#pragma once

#include "zt/frame/simple_collectables.h"

namespace zt::detail {

/// The function applyToKeyAndValue runs on each entry, with the caller's data.
struct KeyValueCall {
  void (*fn)(ZtCollectable* key, ZtCollectable* value, void* data);
  void* data;
};

/// An apply function over a dictionary's associations, with a KeyValueCall as its data.
inline void callWithKeyAndValue(ZtCollectable* association, void* call) {
  auto* c = static_cast<KeyValueCall*>(call);
  auto* a = static_cast<ZtCollectableAssociation*>(association);
  c->fn(a->key(), a->value(), c->data);
}

/// The value of a found association; nil when none was found.
inline ZtCollectable* valueOf(const ZtCollectableAssociation* a) { return a == nullptr ? nullptr : a->value(); }

/// Gives a found association `newValue` and answers its old value; nil (nothing changed) when
/// none was found.
inline ZtCollectable* replaceValue(ZtCollectableAssociation* a, ZtCollectable* newValue) {
  return a == nullptr ? nullptr : a->value(newValue);
}

/// The key of a found association, its value in `value`; nil and nil when none was found.
inline ZtCollectable* keyAndValueOf(const ZtCollectableAssociation* a, ZtCollectable*& value) {
  value = valueOf(a);
  return a == nullptr ? nullptr : a->key();
}

/// As keyAndValueOf, for an association taken out of its dictionary: it is deleted, while its
/// key and value stay alive with the caller.
inline ZtCollectable* takeKeyAndValue(ZtCollectableAssociation* a, ZtCollectable*& value) {
  ZtCollectable* key = keyAndValueOf(a, value);
  delete a;
  return key;
}

}  // namespace zt::detail
