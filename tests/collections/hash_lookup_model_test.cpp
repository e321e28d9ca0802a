// Lookups of the hashed collections against a plain model of their buckets, with items of
// several classes in one table.
//
// The model keeps, for each bucket, its items in list order; the bucket of an item is its
// hash() (or, for the identity kinds, its address folded to 16 bits) modulo the bucket count,
// and a lookup walks that bucket asking each stored item isEqual, exactly as the buckets are
// defined to be searched. The tables answer through their lookup index, so every answer,
// every bucket's contents and apply()'s order must still be the model's.
//
// Items mix the library's strings (in several spellings, so the case setting, changed
// between calls, decides which are equal), ints and dates with two classes of a client: one
// that answers no strong hash and calls itself equal to library ints of its key, so that
// the index must not hide it, and one that answers a strong hash of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/string_settings.h"
#include "zt/calendar/date.h"
#include "zt/collections/bag.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/hash_table.h"
#include "zt/frame/simple_collectables.h"
#include "zt/frame/simple_collectables_lookup.h"
#include "zt/text/c_string.h"

namespace {

// A client's class without a strong hash: equal to another of its key and to a library int of
// the same value, hashing where that int does.
class LooseKey : public ZtCollectable {
 public:
  explicit LooseKey(int k) : key_(k) {}
  ZtClassID isA() const override { return 0x0301; }
  unsigned hash() const override { return static_cast<unsigned>(key_) & 0xFFFFu; }
  bool isEqual(const ZtCollectable* c) const override {
    if (auto* other = dynamic_cast<const LooseKey*>(c)) return other->key_ == key_;
    auto* i = dynamic_cast<const ZtCollectableInt*>(c);
    return i != nullptr && i->isA() == ZT_ID_COLLECTABLE_INT && i->value() == key_;
  }

 private:
  int key_;
};

// A client's class that opts in to the index with a strong hash of what its isEqual compares.
class TaggedKey : public ZtCollectable, public zt::StrongHashed {
 public:
  explicit TaggedKey(int k) : key_(k) {}
  ZtClassID isA() const override { return 0x0302; }
  unsigned hash() const override { return static_cast<unsigned>(key_ % 5); }
  bool isEqual(const ZtCollectable* c) const override {
    auto* other = dynamic_cast<const TaggedKey*>(c);
    return other != nullptr && other->key_ == key_;
  }
  ZtHashKind strongHash(std::uint64_t& h) const override {
    h = static_cast<std::uint64_t>(key_) * 0x9E3779B97F4A7C15ull;
    return ZtHashKind::value;
  }

 private:
  int key_;
};

enum class Kind { table, set, identitySet, dictionary, identityDictionary, bag };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::table: return "table";
    case Kind::set: return "set";
    case Kind::identitySet: return "identity set";
    case Kind::dictionary: return "dictionary";
    case Kind::identityDictionary: return "identity dictionary";
    case Kind::bag: return "bag";
  }
  return "?";
}

// One stored entry of the model: the item (a dictionary's key) and a dictionary's value.
struct Entry {
  ZtCollectable* item;
  ZtCollectable* value;
};

struct Model {
  Kind kind;
  std::vector<std::vector<Entry>> buckets;
  std::vector<bool> made;  // a bucket exists once something has been put in it
  unsigned count = 0;

  Model(Kind k, unsigned n) : kind(k), buckets(n == 0 ? 2 : n), made(n == 0 ? 2 : n, false) {}

  bool byAddress() const { return kind == Kind::identitySet || kind == Kind::identityDictionary; }
  unsigned bucketOf(const ZtCollectable* x) const {
    unsigned h = byAddress() ? ztHashAddress(x) : x->hash();
    return h % static_cast<unsigned>(buckets.size());
  }
  // Whether the stored entry answers a search for x, as the stored object is asked: an item
  // asks its own isEqual; an association asks the searched key about its own key, and, when
  // a new association is inserted, its key asks the new one's (`entering`).
  bool matches(const Entry& e, const ZtCollectable* x, bool entering = false) const {
    switch (kind) {
      case Kind::identitySet:
      case Kind::identityDictionary: return e.item == x;
      case Kind::dictionary:
      case Kind::bag: return entering ? e.item->isEqual(x) : x->isEqual(e.item);
      default: return e.item->isEqual(x);
    }
  }
  const Entry* find(const ZtCollectable* x, bool entering = false) const {
    for (const Entry& e : buckets[bucketOf(x)])
      if (matches(e, x, entering)) return &e;
    return nullptr;
  }
  unsigned occurrencesOf(const ZtCollectable* x) const {
    unsigned n = 0;
    for (const Entry& e : buckets[bucketOf(x)]) n += matches(e, x) ? 1 : 0;
    return n;
  }
  void append(unsigned b, Entry e) {
    buckets[b].push_back(e);
    made[b] = true;
    ++count;
  }
  // A table takes every item; the other kinds answer the entry already present instead.
  const Entry* insert(Entry e) {
    if (kind != Kind::table)
      if (const Entry* present = find(e.item, true)) return present;
    append(bucketOf(e.item), e);
    return nullptr;
  }
  bool remove(const ZtCollectable* x, Entry& out) {
    auto& b = buckets[bucketOf(x)];
    for (auto it = b.begin(); it != b.end(); ++it)
      if (matches(*it, x)) {
        out = *it;
        b.erase(it);
        --count;
        return true;
      }
    return false;
  }
  void resize(unsigned n) {
    if (n == 0) n = count < 12 ? 16 : count * 3 / 2;
    auto old = std::move(buckets);
    buckets.assign(n, {});
    made.assign(n, false);
    count = 0;
    for (auto& b : old)
      for (const Entry& e : b) insert(e);
  }
  std::vector<ZtCollectable*> order() const {
    std::vector<ZtCollectable*> all;
    for (const auto& b : buckets)
      for (const Entry& e : b) all.push_back(e.item);
    return all;
  }
};

// Every bucket of the table, item by item, against the model's; for the dictionary kinds the
// items are associations and their keys and values are compared.
void expectSameBuckets(const ZtHashTable& t, const Model& m, Kind kind, const std::string& ctx) {
  ASSERT_EQ(t.capacity(), m.buckets.size()) << ctx;
  for (unsigned i = 0; i < t.capacity(); ++i) {
    ZtSlistCollectables* b = t.buckets[i];
    ASSERT_EQ(b != nullptr, static_cast<bool>(m.made[i])) << ctx << " bucket " << i;
    if (b == nullptr) continue;
    std::vector<Entry> got;
    ZtSlistCollectablesIterator it(*b);
    while (ZtCollectable* item = it()) {
      if (kind == Kind::dictionary || kind == Kind::identityDictionary || kind == Kind::bag) {
        auto* a = static_cast<ZtCollectableAssociation*>(item);
        got.push_back({a->key(), a->value()});
      } else {
        got.push_back({item, nullptr});
      }
    }
    ASSERT_EQ(got.size(), m.buckets[i].size()) << ctx << " bucket " << i;
    for (std::size_t j = 0; j < got.size(); ++j) {
      ASSERT_EQ(got[j].item, m.buckets[i][j].item) << ctx << " bucket " << i << " item " << j;
      if (kind == Kind::bag) {
        ASSERT_EQ(static_cast<ZtCollectableInt*>(got[j].value)->value(),
                  static_cast<ZtCollectableInt*>(m.buckets[i][j].value)->value())
            << ctx;
      } else {
        ASSERT_EQ(got[j].value, m.buckets[i][j].value) << ctx << " bucket " << i << " item " << j;
      }
    }
  }
  ASSERT_EQ(t.entries(), m.count) << ctx;
}

std::vector<ZtCollectable*> applyOrder(ZtHashTable& t) {
  std::vector<ZtCollectable*> out;
  t.apply([](ZtCollectable* item, void* v) { static_cast<std::vector<ZtCollectable*>*>(v)->push_back(item); },
          &out);
  return out;
}

// The objects a run draws from: equal but distinct objects of each class, strings that differ
// only in case, and many strings that share a 16-bit hash value.
struct Pool {
  std::vector<std::unique_ptr<ZtCollectable>> items;
  std::vector<std::unique_ptr<ZtCollectable>> values;  // dictionary values
  std::vector<std::unique_ptr<ZtCollectableInt>> counts;

  explicit Pool(int extraKeys) {
    // Also: words past one 8-byte word (and odd-length tails), letters beside bytes above
    // 0x7F whose low seven bits are letters (never folded), and 'Z' + 1 / 'z' + 1.
    const char* words[] = {"apple", "Apple", "APPLE", "pear", "PeAr", "key-1", "KEY-1", "key-10", "key-100", "ab",
                           "ba", "aB", "", "q", "Longer-Key-17", "lONGER-kEY-17", "LONGER-KEY-18", "\xC1\xE1x",
                           "\xE1\xC1X", "\xC1\xC1x", "[`z", "[`Z", "{@a", "x\xFFy\x80zzzzzzzzzzzzzQ", "X\xFFY\x80ZZZZZZZZZZZZZq"};
    for (int copy = 0; copy < 2; ++copy) {
      for (const char* w : words) items.push_back(std::make_unique<ZtCollectableString>(w));
      for (int i = -3; i < 12; i += 2) items.push_back(std::make_unique<ZtCollectableInt>(i));
      items.push_back(std::make_unique<ZtCollectableInt>(65536 + 1));  // the bucket of 1, not equal
      for (int k = 1; k < 8; k += 3) items.push_back(std::make_unique<LooseKey>(k));
      for (int k = 0; k < 7; ++k) items.push_back(std::make_unique<TaggedKey>(k));
      items.push_back(std::make_unique<ZtCollectableDate>(ZtDate(12, 3, 1999)));
      items.push_back(std::make_unique<ZtCollectableDate>(ZtDate(13, 3, 1999)));
    }
    // Strings of the form the 16-bit hash serves worst: many share a value, so buckets are long.
    for (int i = 0; i < extraKeys; ++i) {
      const std::string k = (i % 2 ? "KEY-" : "key-") + std::to_string(i / 2);
      items.push_back(std::make_unique<ZtCollectableString>(k.c_str()));
    }
    for (int i = 0; i < 6; ++i) values.push_back(std::make_unique<ZtCollectableInt>(1000 + i));
  }
  ZtCollectable* pick(std::mt19937& rng) { return items[rng() % items.size()].get(); }
  ZtCollectable* value(std::mt19937& rng) { return values[rng() % values.size()].get(); }
};

// Runs one random sequence on a collection of `kind` and its model.
// `ballast` distinct ints (equal to nothing the run draws) go in first, so that the table is
// large: a large table answers searches from its index without reading short buckets.
void runSequence(Kind kind, unsigned seed, int extraKeys = 0, int steps = 400, int ballast = 0) {
  zt::test::StringSettingsGuard keepSettings;
  std::mt19937 rng(seed);
  Pool pool(extraKeys);
  unsigned start = std::vector<unsigned>{0, 1, 2, 7, 64}[rng() % 5];
  if (ballast > 0) start = seed % 2 != 0 ? 64 : static_cast<unsigned>(ballast) * 3 / 2;
  Model m(kind, start);

  std::unique_ptr<ZtHashTable> table;
  std::unique_ptr<ZtBag> bag;
  switch (kind) {
    case Kind::table: table = std::make_unique<ZtHashTable>(start); break;
    case Kind::set: table = std::make_unique<ZtSet>(start); break;
    case Kind::identitySet: table = std::make_unique<ZtIdentitySet>(start); break;
    case Kind::dictionary: table = std::make_unique<ZtHashDictionary>(start); break;
    case Kind::identityDictionary: table = std::make_unique<ZtIdentityDictionary>(start); break;
    case Kind::bag: bag = std::make_unique<ZtBag>(start); break;
  }
  ZtHashTable& t = bag ? bag->countTable : *table;
  auto* dict = dynamic_cast<ZtHashDictionary*>(&t);
  std::vector<std::unique_ptr<ZtCollectable>> ballastItems;
  for (int i = 0; i < ballast; ++i) {
    ballastItems.push_back(std::make_unique<ZtCollectableInt>(1000000 + i));
    ZtCollectable* x = ballastItems.back().get();
    ZtCollectable* v = dict != nullptr ? pool.value(rng) : nullptr;
    m.append(m.bucketOf(x), {x, v});
    ASSERT_EQ(dict != nullptr ? dict->insertKeyAndValue(x, v) : t.insert(x), x);
  }

  for (int step = 0; step < steps; ++step) {
    const std::string ctx = std::string(kindName(kind)) + " seed " + std::to_string(seed) + " step " +
                            std::to_string(step);
    ZtCollectable* x = pool.pick(rng);
    const unsigned op = rng() % 16;
    if (op < 5) {  // insert
      if (kind == Kind::bag) {
        const unsigned n = 1 + rng() % 3;
        const Entry* present = m.find(x);  // the bag looks for the item first, as a key
        ZtCollectable* expected = x;
        if (present != nullptr) {
          auto* c = static_cast<ZtCollectableInt*>(present->value);
          c->value(c->value() + static_cast<int>(n));
          expected = present->item;
        } else if (m.find(x, true) != nullptr) {
          expected = nullptr;  // a stored key that calls itself equal refuses the new entry
        } else {
          pool.counts.push_back(std::make_unique<ZtCollectableInt>(static_cast<int>(n)));
          m.append(m.bucketOf(x), {x, pool.counts.back().get()});
        }
        ASSERT_EQ(bag->insertWithOccurrences(x, n), expected) << ctx;
      } else if (dict != nullptr) {
        ZtCollectable* v = pool.value(rng);
        const Entry* present = m.insert({x, v});
        ASSERT_EQ(dict->insertKeyAndValue(x, v), present ? nullptr : x) << ctx;
      } else {
        const Entry* present = m.insert({x, nullptr});
        ZtCollectable* expected = kind == Kind::table || present == nullptr ? x
                                  : kind == Kind::identitySet                ? x
                                                                             : present->item;
        ASSERT_EQ(t.insert(x), expected) << ctx;
      }
    } else if (op < 8) {  // lookups
      const Entry* e = m.find(x);
      if (kind == Kind::bag) {
        ASSERT_EQ(bag->find(x), e ? e->item : nullptr) << ctx;
        ASSERT_EQ(bag->occurrencesOf(x), e ? static_cast<unsigned>(static_cast<ZtCollectableInt*>(e->value)->value()) : 0u)
            << ctx;
      } else if (dict != nullptr) {
        ASSERT_EQ(dict->find(x), e ? e->item : nullptr) << ctx;
        ASSERT_EQ(dict->findValue(x), e ? e->value : nullptr) << ctx;
        ASSERT_EQ(dict->contains(x), e != nullptr) << ctx;
        ASSERT_EQ(dict->occurrencesOf(x), e ? 1u : 0u) << ctx;
      } else {
        ASSERT_EQ(t.find(x), e ? e->item : nullptr) << ctx;
        ASSERT_EQ(t.contains(x), e != nullptr) << ctx;
        ASSERT_EQ(t.occurrencesOf(x), kind == Kind::table ? m.occurrencesOf(x) : (e ? 1u : 0u)) << ctx;
      }
    } else if (op < 11) {  // removals
      Entry gone{nullptr, nullptr};
      if (kind == Kind::bag) {
        const Entry* e = m.find(x);
        ZtCollectable* expected = nullptr;
        if (e != nullptr) {
          auto* c = static_cast<ZtCollectableInt*>(e->value);
          if (c->value() > 1) {
            c->value(c->value() - 1);  // a count above one goes down; nothing is answered
          } else {
            expected = e->item;
            m.remove(x, gone);
          }
        }
        ASSERT_EQ(bag->remove(x), expected) << ctx;
      } else if (dict != nullptr) {
        const bool had = m.remove(x, gone);
        ZtCollectable* value = nullptr;
        ASSERT_EQ(dict->removeKeyAndValue(x, value), had ? gone.item : nullptr) << ctx;
        ASSERT_EQ(value, had ? gone.value : nullptr) << ctx;
      } else if (op == 10 && kind != Kind::identitySet) {
        // removeReference: the object itself, looked for in its own bucket first.
        bool found = false;
        const unsigned n = static_cast<unsigned>(m.buckets.size());
        const unsigned home = x->hash() % n;
        for (unsigned k = 0; k < n && !found; ++k) {
          auto& b = m.buckets[(home + k) % n];
          for (auto it = b.begin(); it != b.end(); ++it)
            if (it->item == x) {
              b.erase(it);
              --m.count;
              found = true;
              break;
            }
        }
        ASSERT_EQ(t.removeReference(x), found ? x : nullptr) << ctx;
      } else {
        const bool had = m.remove(x, gone);
        ASSERT_EQ(t.remove(x), had ? gone.item : nullptr) << ctx;
      }
    } else if (op == 11) {  // the case setting changes between calls
      ZtCString::setCaseSensitive(ZtCString::getCaseSensitiveFlag() == 0);
    } else if (op == 12 && (extraKeys == 0 || rng() % 16 == 0)) {  // resize, to a count picked now and then by the table itself
      const unsigned n = std::vector<unsigned>{0, 1, 3, 16, 97}[rng() % 5];
      m.resize(n);
      if (bag) bag->resize(n);
      else t.resize(n);
      // Room in the index for more items (or fewer than held) changes nothing the model sees.
      if (!bag && rng() % 2 == 0) t.reserveIndex(static_cast<unsigned>(rng() % 3 == 0 ? 1 : t.entries() + rng() % 200));
    } else if (op == 13 && kind != Kind::bag && (extraKeys == 0 || rng() % 16 == 0)) {  // removals through an iterator
      std::vector<ZtCollectable*> expected = m.order();
      ZtHashTableIterator it(t);
      std::size_t visited = 0;
      while (ZtCollectable* item = it()) {
        ZtCollectable* shown = dict ? static_cast<ZtCollectableAssociation*>(item)->key() : item;
        ASSERT_LT(visited, expected.size()) << ctx;
        ASSERT_EQ(shown, expected[visited]) << ctx;
        if (visited % 3 == 1) {
          ZtCollectable* taken = it.remove();
          ASSERT_EQ(taken, item) << ctx;
          if (dict) delete taken;
        }
        ++visited;
      }
      // The model takes out the same positions of its apply order.
      std::size_t pos = 0;
      for (auto& b : m.buckets)
        for (auto e = b.begin(); e != b.end();) {
          if (pos++ % 3 == 1) {
            e = b.erase(e);
            --m.count;
          } else {
            ++e;
          }
        }
    } else if (op == 14 && kind != Kind::bag && (extraKeys == 0 || rng() % 16 == 0)) {  // copies keep buckets and answers
      if (kind == Kind::dictionary || kind == Kind::identityDictionary) {
        auto* copy = static_cast<ZtHashTable*>(t.copy());
        ASSERT_EQ(copy->entries(), t.entries()) << ctx;
        const Entry* e = m.find(x);
        ASSERT_EQ(copy->find(x), e ? e->item : nullptr) << ctx;
        delete copy;
      } else {
        std::unique_ptr<ZtHashTable> copy(static_cast<ZtHashTable*>(t.copy()));
        expectSameBuckets(*copy, m, kind, ctx + " (copy)");
        const Entry* e = m.find(x);
        ASSERT_EQ(copy->find(x), e ? e->item : nullptr) << ctx;
        // The original goes on from the copy assigned back to it.
        if (kind == Kind::table) static_cast<ZtHashTable&>(t) = *copy;
      }
    } else if (op == 15 && rng() % 8 == 0) {
      if (bag) bag->clear();
      else t.clear();
      for (auto& b : m.buckets) b.clear();
      m.made.assign(m.made.size(), false);
      m.count = 0;
    }
    if (extraKeys == 0 || step % 97 == 0 || step == steps - 1) {
      ASSERT_NO_FATAL_FAILURE(expectSameBuckets(t, m, kind, ctx));
    }
  }
  std::vector<ZtCollectable*> got = applyOrder(t);
  if (dict != nullptr)
    for (ZtCollectable*& a : got) a = static_cast<ZtCollectableAssociation*>(a)->key();
  EXPECT_EQ(got, m.order()) << kindName(kind) << " seed " << seed;
}

}  // namespace

TEST(HashLookupModel, EveryKindMatchesItsBucketsOverRandomMixedSequences) {
  for (Kind kind : {Kind::table, Kind::set, Kind::identitySet, Kind::dictionary, Kind::identityDictionary, Kind::bag})
    for (unsigned seed = 1; seed <= 40; ++seed) {
      ASSERT_NO_FATAL_FAILURE(runSequence(kind, seed));
    }
}

// Long buckets: a few thousand strings in tables of few buckets, so that the index holds many
// items of one bucket and of one strong hash (the two spellings of a key).
TEST(HashLookupModel, LongBucketsOfCollidingStringsMatchTheirModel) {
  for (Kind kind : {Kind::table, Kind::set, Kind::dictionary, Kind::bag, Kind::identitySet})
    for (unsigned seed = 1; seed <= 3; ++seed) {
      ASSERT_NO_FATAL_FAILURE(runSequence(kind, 100 + seed, 3000, 6000));
    }
}

// Large tables, where searches go to the index without reading the buckets: mixed sequences
// among tens of thousands of other items, in few buckets and in many.
TEST(HashLookupModel, LargeTablesMatchTheirModel) {
  for (Kind kind : {Kind::table, Kind::set, Kind::dictionary, Kind::identitySet, Kind::identityDictionary})
    for (unsigned seed = 1; seed <= 2; ++seed) {
      ASSERT_NO_FATAL_FAILURE(runSequence(kind, 200 + seed, 200, 1500, 33000));
    }
}

// The one-pass hashes of a search agree with hash() and the strong hash for strings of every
// length and byte under both case settings, and with hash() for ints and associations.
TEST(HashLookupModel, SearchHashesAgreeWithHashAndStrongHash) {
  zt::test::StringSettingsGuard keepSettings;
  std::mt19937 rng(7);
  const char alphabet[] = "aAzZ@[`{09-\x80\xC1\xE1\xFF";
  for (int caseSensitive : {1, 0}) {
    ZtCString::setCaseSensitive(caseSensitive);
    for (unsigned len = 0; len <= 40; ++len)
      for (int round = 0; round < 20; ++round) {
        std::string text;
        for (unsigned i = 0; i < len; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
        ZtCollectableString str(ZtCString(text.data(), static_cast<unsigned>(text.size())));
        ZtCollectableInt key(static_cast<int>(rng()));
        ZtCollectableAssociation byString(&str, nullptr);
        ZtCollectableAssociation byInt(&key, nullptr);
        for (const ZtCollectable* x : {static_cast<const ZtCollectable*>(&str), static_cast<const ZtCollectable*>(&key),
                                       static_cast<const ZtCollectable*>(&byString),
                                       static_cast<const ZtCollectable*>(&byInt)}) {
          zt::detail::LookupHashes got;
          ASSERT_NE(zt::detail::lookupHashes(x, got), zt::detail::LookupClass::other);
          std::uint64_t strong = 0;
          ASSERT_EQ(zt::strongHashOf(x, strong), ZtHashKind::value);
          EXPECT_EQ(got.hash, x->hash()) << "length " << len << " case " << caseSensitive;
          EXPECT_EQ(got.strong, strong) << "length " << len;
        }
      }
  }
  // Classes it does not know exactly are left to their own calls.
  ZtCollectableDate date(ZtDate(1, 1, 2000));
  ZtCollectableAssociation byDate(&date, nullptr);
  zt::detail::LookupHashes none;
  EXPECT_EQ(zt::detail::lookupHashes(&date, none), zt::detail::LookupClass::other);
  EXPECT_EQ(zt::detail::lookupHashes(&byDate, none), zt::detail::LookupClass::other);
}
