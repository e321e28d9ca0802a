// A collectable with a value key for the collection tests: equal keys are isEqual, compare
// by key and hash to the key (or to a chosen value, to steer an item into a bucket). It counts
// its deletions and the isEqual calls made on it.
#pragma once

#include "zt/frame/collectable.h"

namespace zt::test {

class KeyedItem : public ZtCollectable {
 public:
  explicit KeyedItem(int key) : key_(key), hash_(static_cast<unsigned>(key)) {}
  KeyedItem(int key, unsigned hashValue) : key_(key), hash_(hashValue) {}
  ~KeyedItem() override { ++deleted; }

  int key() const { return key_; }

  unsigned hash() const override { return hash_; }
  bool isEqual(const ZtCollectable* c) const override {
    ++isEqualCalls;
    auto* other = dynamic_cast<const KeyedItem*>(c);
    return other != nullptr && other->key_ == key_;
  }
  int compareTo(const ZtCollectable* c) const override {
    int other = static_cast<const KeyedItem*>(c)->key_;
    return key_ < other ? -1 : key_ > other ? 1 : 0;
  }

  static inline int deleted = 0;
  static inline int isEqualCalls = 0;

 private:
  int key_;
  unsigned hash_;
};

}  // namespace zt::test
