#include "zt/frame/collectable.h"

ZtClassID ZtCollectable::isA() const { return ZT_ID_COLLECTABLE; }

ZtCollectable* ZtCollectable::newSpecies() const { return new ZtCollectable; }

ZtCollectable* ZtCollectable::copy() const { return new ZtCollectable; }

ZtCollectable::~ZtCollectable() = default;

unsigned ZtCollectable::binaryStoreSize() const { return 0; }

int ZtCollectable::compareTo(const ZtCollectable* c) const {
  if (c == this) return 0;
  // Compare as integers: relational operators on unrelated pointers are unspecified.
  auto self = reinterpret_cast<std::uintptr_t>(this);
  auto other = reinterpret_cast<std::uintptr_t>(c);
  return self > other ? 1 : -1;
}

unsigned ZtCollectable::hash() const { return ztHashAddress(this); }

bool ZtCollectable::isEqual(const ZtCollectable* c) const { return c == this; }

void ZtCollectable::restoreGuts(ZtFile&) {}
void ZtCollectable::restoreGuts(Ztvistream&) {}
void ZtCollectable::saveGuts(ZtFile&) const {}
void ZtCollectable::saveGuts(Ztvostream&) const {}

int ztIsEqualFun(const void* a, const void* b) {
  // Lists keep nil items and some of their searches walk every link, nil ones included.
  if (a == nullptr) return b == nullptr ? 1 : 0;
  return static_cast<const ZtCollectable*>(a)->isEqual(static_cast<const ZtCollectable*>(b)) ? 1 : 0;
}
