// The conversions checked against a plain model: the result's capacity and the order in which
// it hands out the source's items, for random sources of several kinds (items equal by value
// but distinct, and the same object held more than once). The model works from the source's
// apply order: a bag and a set keep a bucket per hash value modulo their capacity (a key at
// most once, equal items counted in a bag), an ordered collection keeps the order, and a sorted
// one is the stable order by compareTo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/frame/simple_collectables.h"

namespace {

using Items = std::vector<ZtCollectable*>;

Items applyOrder(ZtCollection& c) {
  Items out;
  c.apply([](ZtCollectable* x, void* d) { static_cast<Items*>(d)->push_back(x); }, &out);
  return out;
}

unsigned hashedCapacity(std::size_t n) { return n / 2 == 0 ? 2u : static_cast<unsigned>(n / 2); }

// Bucket by bucket, each bucket in insertion order; `counted` keeps each key once with its
// number of occurrences and hands it out that many times in a row (a bag), otherwise only the
// first of equal items is kept (a set).
Items hashedOrder(const Items& seq, unsigned buckets, bool counted) {
  struct Entry {
    ZtCollectable* key;
    unsigned count;
  };
  std::vector<std::vector<Entry>> b(buckets);
  for (ZtCollectable* x : seq) {
    auto& bucket = b[static_cast<std::uint16_t>(x->hash()) % buckets];
    auto it = std::find_if(bucket.begin(), bucket.end(),
                           [&](const Entry& e) { return e.key->isEqual(x); });
    if (it == bucket.end()) bucket.push_back({x, 1});
    else ++it->count;
  }
  Items out;
  for (auto& bucket : b)
    for (const Entry& e : bucket)
      for (unsigned k = 0; k < (counted ? e.count : 1u); ++k) out.push_back(e.key);
  return out;
}

Items sortedOrder(Items seq) {
  std::stable_sort(seq.begin(), seq.end(),
                   [](ZtCollectable* a, ZtCollectable* b) { return a->compareTo(b) < 0; });
  return seq;
}

enum class Source { ordered, hashTable, tree, bag };

class ConversionsModelTest : public ::testing::TestWithParam<Source> {};

TEST_P(ConversionsModelTest, CapacityAndOrderFollowTheModel) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 7);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::unique_ptr<ZtCollectableInt>> owned;
    std::size_t n = round < 4 ? static_cast<std::size_t>(round) : rng() % 200;
    Items items;
    for (std::size_t i = 0; i < n; ++i) {
      if (!items.empty() && rng() % 5 == 0) {
        items.push_back(items[rng() % items.size()]);  // the same object again
      } else {
        owned.push_back(std::make_unique<ZtCollectableInt>(static_cast<int>(rng() % 150) - 20));
        items.push_back(owned.back().get());
      }
    }
    std::unique_ptr<ZtCollection> src;
    switch (GetParam()) {
      case Source::ordered: src = std::make_unique<ZtOrdered>(); break;
      case Source::hashTable: src = std::make_unique<ZtHashTable>(17); break;
      case Source::tree: src = std::make_unique<ZtBinaryTree>(); break;
      case Source::bag: src = std::make_unique<ZtBag>(9); break;
    }
    for (ZtCollectable* x : items) src->insert(x);
    const Items seq = applyOrder(*src);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << seq.size() << " items");

    ZtOrdered ordered = src->asOrderedCollection();
    EXPECT_EQ(ordered.capacity(), seq.size());
    EXPECT_EQ(applyOrder(ordered), seq);

    ZtSet set = src->asSet();
    EXPECT_EQ(set.capacity(), hashedCapacity(seq.size()));
    EXPECT_EQ(applyOrder(set), hashedOrder(seq, hashedCapacity(seq.size()), false));

    ZtBag bag = src->asBag();
    EXPECT_EQ(bag.capacity(), hashedCapacity(seq.size()));
    EXPECT_EQ(bag.entries(), seq.size());
    EXPECT_EQ(applyOrder(bag), hashedOrder(seq, hashedCapacity(seq.size()), true));

    ZtBinaryTree sorted = src->asSortedCollection();
    EXPECT_EQ(applyOrder(sorted), sortedOrder(seq));

    EXPECT_EQ(applyOrder(*src), seq);  // the source is unchanged
    if (!owned.empty()) {  // the result takes more items, from capacity 0 too
      ordered.insert(owned[0].get());
      EXPECT_EQ(ordered.entries(), seq.size() + 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConversionsModelTest,
                         ::testing::Values(Source::ordered, Source::hashTable, Source::tree,
                                           Source::bag));

}  // namespace
