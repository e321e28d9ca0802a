// The hash table, set and identity set against a plain reference model of their buckets.
//
// TableModel below restates the hashed collections with a vector of optional vectors: the
// bucket of an item is its 16-bit hash modulo the bucket count (for the identity set, the
// address folded to 16 bits), a bucket comes into being on the first insertion into it and
// stays when emptied, a table appends every item, a set refuses an equal item (answering the
// stored one) and an identity set refuses only the very same object. resize() re-inserts
// bucket by bucket, first to last. IterModel walks the buckets as the iterator does, with a
// bucket position that, like the list iterator's, starts on the bucket's last link.
//
// Random but reproducible sequences of inserts, lookups, removals, resizes, copies,
// assignments, clears, iterator walks (with removals through the iterator) and saves to a
// binary stream are run on both; after every step the answer, every bucket with its items in
// order, the count, apply()'s order, the stored bytes and the layout of the restored copy
// are compared. Items are ZtCollectableInt values in a small range, negatives included, so
// buckets collide and equal but distinct objects are common.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "collections/int_graph_bytes.h"
#include "support/hex.h"
#include "zt/collections/hash_table.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"

namespace {

enum class Kind { table, set, identity };

const char* kindName(Kind k) { return k == Kind::table ? "table" : k == Kind::set ? "set" : "identity"; }

int valueOf(const ZtCollectable* c) { return static_cast<const ZtCollectableInt*>(c)->value(); }

// An address folded to 16 bits: the exclusive-or of all its 16-bit parts.
unsigned foldAddress(const void* p) {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  unsigned h = 0;
  for (unsigned shift = 0; shift < sizeof v * 8; shift += 16) h ^= static_cast<unsigned>((v >> shift) & 0xFFFF);
  return h;
}

using Bucket = std::vector<ZtCollectable*>;

struct TableModel {
  Kind kind;
  std::vector<std::optional<Bucket>> buckets;
  unsigned count = 0;

  TableModel(Kind k, unsigned n) : kind(k), buckets(n == 0 ? 2 : n) {}

  unsigned bucketOf(const ZtCollectable* x) const {
    unsigned h = kind == Kind::identity ? foldAddress(x) : static_cast<unsigned>(valueOf(x)) & 0xFFFF;
    return h % static_cast<unsigned>(buckets.size());
  }
  bool matches(const ZtCollectable* stored, const ZtCollectable* x) const {
    return kind == Kind::identity ? stored == x : valueOf(stored) == valueOf(x);
  }
  ZtCollectable* find(const ZtCollectable* x) const {
    const auto& b = buckets[bucketOf(x)];
    if (b)
      for (ZtCollectable* i : *b)
        if (matches(i, x)) return i;
    return nullptr;
  }
  ZtCollectable* insert(ZtCollectable* a) {
    if (kind != Kind::table)
      if (ZtCollectable* present = find(a)) return kind == Kind::set ? present : a;
    auto& b = buckets[bucketOf(a)];
    if (!b) b.emplace();
    b->push_back(a);
    ++count;
    return a;
  }
  unsigned occurrencesOf(const ZtCollectable* x) const {
    if (kind != Kind::table) return find(x) != nullptr ? 1 : 0;
    unsigned n = 0;
    if (const auto& b = buckets[bucketOf(x)])
      for (ZtCollectable* i : *b) n += matches(i, x) ? 1 : 0;
    return n;
  }
  ZtCollectable* remove(const ZtCollectable* x) {
    auto& b = buckets[bucketOf(x)];
    if (!b) return nullptr;
    for (auto it = b->begin(); it != b->end(); ++it)
      if (matches(*it, x)) {
        ZtCollectable* found = *it;
        b->erase(it);
        --count;
        return found;
      }
    return nullptr;
  }
  void resize(unsigned n) {
    if (n == 0) n = count < 12 ? 16 : count * 3 / 2;
    auto old = std::move(buckets);
    buckets.assign(n, std::nullopt);
    count = 0;
    for (auto& b : old)
      if (b)
        for (ZtCollectable* i : *b) insert(i);
  }
  void clear() {
    for (auto& b : buckets) b.reset();
    count = 0;
  }
  std::vector<ZtCollectable*> order() const {
    std::vector<ZtCollectable*> all;
    for (const auto& b : buckets)
      if (b) all.insert(all.end(), b->begin(), b->end());
    return all;
  }
};

// The list iterator over one bucket: `here` is the index of the link it stands on, -1 for
// nil (past the end). It starts on the last link, which is also the place before the first.
struct BucketIterModel {
  Bucket* list;
  int here;

  explicit BucketIterModel(Bucket* b) : list(b), here(b->empty() ? -1 : static_cast<int>(b->size()) - 1) {}

  int last() const { return static_cast<int>(list->size()) - 1; }
  ZtCollectable* next() {
    if (here < 0) return nullptr;
    here = (here + 1) % static_cast<int>(list->size());
    ZtCollectable* item = (*list)[here];
    if (here == last()) here = -1;
    return item;
  }
  ZtCollectable* key() const {
    if (list->empty()) return nullptr;
    return (*list)[here < 0 ? last() : here];
  }
  ZtCollectable* remove() {
    if (list->empty()) return nullptr;
    int pos = here < 0 ? last() : here;
    ZtCollectable* item = (*list)[pos];
    list->erase(list->begin() + pos);
    if (list->empty())
      here = -1;
    else if (here >= 0)
      here = pos == 0 ? last() : pos - 1;
    return item;
  }
  ZtCollectable* findNext(const ZtCollectable* x) {
    while (ZtCollectable* item = next())
      if (valueOf(item) == valueOf(x)) return item;
    return nullptr;
  }
  ZtCollectable* removeNext(const ZtCollectable* x) { return findNext(x) != nullptr ? remove() : nullptr; }
};

struct IterModel {
  TableModel* table;
  int bucketIndex = -1;
  std::optional<BucketIterModel> bucket;

  explicit IterModel(TableModel& t) : table(&t) { nextIterator(); }

  void nextIterator() {
    bucket.reset();
    int n = static_cast<int>(table->buckets.size());
    while (++bucketIndex < n && !table->buckets[bucketIndex]) {
    }
    if (bucketIndex < n) bucket.emplace(&*table->buckets[bucketIndex]);
  }
  ZtCollectable* next() {
    while (bucket) {
      if (ZtCollectable* item = bucket->next()) return item;
      nextIterator();
    }
    return nullptr;
  }
  ZtCollectable* findNext(const ZtCollectable* x) {
    while (bucket) {
      if (ZtCollectable* item = bucket->findNext(x)) return item;
      nextIterator();
    }
    return nullptr;
  }
  ZtCollectable* key() const { return bucket ? bucket->key() : nullptr; }
  void reset() {
    bucketIndex = -1;
    nextIterator();
  }
  ZtCollectable* remove() {
    if (!bucket) return nullptr;
    ZtCollectable* item = bucket->remove();
    if (item != nullptr) --table->count;
    return item;
  }
  ZtCollectable* removeNext(const ZtCollectable* x) {
    while (bucket) {
      if (ZtCollectable* item = bucket->removeNext(x)) {
        --table->count;
        return item;
      }
      nextIterator();
    }
    return nullptr;
  }
};

ZtHashTable* newTable(Kind k, unsigned n) {
  if (k == Kind::table) return new ZtHashTable(n);
  if (k == Kind::set) return new ZtSet(n);
  return new ZtIdentitySet(n);
}

ZtClassID classOf(Kind k) { return k == Kind::table ? 0x805E : k == Kind::set ? 0x802B : 0x8025; }

class Driver {
 public:
  Driver(Kind k, unsigned n, unsigned seed) : kind_(k), rng_(seed), table_(newTable(k, n)), model_(k, n) {}

  // Items are made on demand and live as long as the driver; `#n` names the n-th one made.
  ZtCollectable* fresh(int value) {
    pool_.push_back(std::make_unique<ZtCollectableInt>(value));
    names_[pool_.back().get()] = static_cast<int>(pool_.size()) - 1;
    return pool_.back().get();
  }
  // Mostly an item already made (the very object), sometimes a new one of a random value.
  ZtCollectable* someItem() {
    if (!pool_.empty() && pick(3) != 0) return pool_[pick(static_cast<unsigned>(pool_.size()))].get();
    return fresh(static_cast<int>(pick(19)) - 6);
  }
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  std::string name(const ZtCollectable* c) const {
    if (c == nullptr) return "nil";
    auto it = names_.find(c);
    return std::to_string(valueOf(c)) + (it != names_.end() ? "#" + std::to_string(it->second) : "#?");
  }

  static std::string layout(const ZtHashTable& t, std::string (*describe)(const Driver*, const ZtCollectable*),
                            const Driver* d) {
    std::string s = "n=" + std::to_string(t.entries()) + " count=" + std::to_string(t.itemCount) + " |";
    for (unsigned i = 0; i < t.buckets.length(); ++i) {
      ZtSlistCollectables* b = t.buckets[i];
      if (b == nullptr) {
        s += " -";
        continue;
      }
      s += " [";
      ZtSlistCollectablesIterator it(*b);
      while (ZtCollectable* item = it()) s += " " + describe(d, item);
      s += " ]";
    }
    return s;
  }
  static std::string layout(const TableModel& m, std::string (*describe)(const Driver*, const ZtCollectable*),
                            const Driver* d) {
    std::string s = "n=" + std::to_string(m.count) + " count=" + std::to_string(m.count) + " |";
    for (const auto& b : m.buckets) {
      if (!b) {
        s += " -";
        continue;
      }
      s += " [";
      for (ZtCollectable* item : *b) s += " " + describe(d, item);
      s += " ]";
    }
    return s;
  }
  static std::string byName(const Driver* d, const ZtCollectable* c) { return d->name(c); }
  static std::string byValue(const Driver*, const ZtCollectable* c) { return std::to_string(valueOf(c)); }

  void expectSame(const std::string& step) {
    ASSERT_EQ(layout(*table_, byName, this), layout(model_, byName, this)) << step;
    std::vector<ZtCollectable*> applied;
    table_->apply([](ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); },
                  &applied);
    ASSERT_EQ(applied, model_.order()) << step << ": apply order";
    ASSERT_EQ(table_->isEmpty(), model_.count == 0) << step;
  }

  void stepInsert() {
    ZtCollectable* a = someItem();
    std::string step = "insert " + name(a);
    ZtCollectable* want = model_.insert(a);
    ASSERT_EQ(name(table_->insert(a)), name(want)) << step;
    expectSame(step);
  }
  void stepLookup() {
    ZtCollectable* x = someItem();
    std::string step = "lookup " + name(x);
    ASSERT_EQ(name(table_->find(x)), name(model_.find(x))) << step;
    ASSERT_EQ(table_->occurrencesOf(x), model_.occurrencesOf(x)) << step;
    ASSERT_EQ(table_->contains(x), model_.find(x) != nullptr) << step;
  }
  void stepRemove() {
    ZtCollectable* x = someItem();
    std::string step = "remove " + name(x);
    ZtCollectable* want = model_.remove(x);
    ASSERT_EQ(name(table_->remove(x)), name(want)) << step;
    expectSame(step);
  }
  void stepResize() {
    unsigned n = pick(3) == 0 ? 0 : 1 + pick(9);
    std::string step = "resize " + std::to_string(n);
    table_->resize(n);
    model_.resize(n);
    expectSame(step);
  }
  void stepClear() {
    table_->clear();
    model_.clear();
    expectSame("clear");
  }
  // A copy shares the items in the same buckets and order; an assignment over a table of
  // another size does the same. The copy then replaces the original, so later steps also
  // run on a table made that way.
  void stepCopy() {
    std::unique_ptr<ZtHashTable> c(static_cast<ZtHashTable*>(table_->copy()));
    ASSERT_EQ(c->isA(), classOf(kind_));
    ASSERT_EQ(layout(*c, byName, this), layout(model_, byName, this)) << "copy";
    std::unique_ptr<ZtHashTable> assigned(newTable(kind_, 1 + pick(5)));
    assigned->insert(fresh(1));
    *assigned = *table_;
    ASSERT_EQ(layout(*assigned, byName, this), layout(model_, byName, this)) << "assignment";
    table_ = pick(2) == 0 ? std::move(c) : std::move(assigned);
    expectSame("after copy");
  }
  // <= and == through the table's own comparison, against a copy with a few items taken out
  // or added: each distinct item of this side (the first of its value in apply order, as a
  // set of them keeps it) must occur here no more often than there.
  void stepCompare() {
    std::unique_ptr<ZtHashTable> other(static_cast<ZtHashTable*>(table_->copy()));
    TableModel otherModel = model_;
    for (unsigned i = pick(3); i > 0; --i) {
      ZtCollectable* x = someItem();
      if (pick(2) == 0) {
        other->insert(x);
        otherModel.insert(x);
      } else {
        other->remove(x);
        otherModel.remove(x);
      }
    }
    auto leq = [](const TableModel& a, const TableModel& b) {
      std::map<int, ZtCollectable*> distinct;
      for (ZtCollectable* item : a.order()) distinct.emplace(valueOf(item), item);
      for (auto& [value, item] : distinct)
        if (a.occurrencesOf(item) > b.occurrencesOf(item)) return false;
      return true;
    };
    const ZtHashTable& self = *table_;
    ASSERT_EQ(self <= *other, leq(model_, otherModel)) << "<=";
    ASSERT_EQ(*other <= self, leq(otherModel, model_)) << ">=";
    ASSERT_EQ(self == *other, model_.count == otherModel.count && leq(model_, otherModel)) << "==";
  }
  // A walk with a few iterator operations, removals through the iterator among them.
  void stepIterate() {
    ZtHashTableIterator it(*table_);
    IterModel im(model_);
    unsigned ops = 1 + pick(12);
    for (unsigned i = 0; i < ops; ++i) {
      std::string step;
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {
          ZtCollectable* want = im.next();
          step = "iterator next";
          ASSERT_EQ(name(it()), name(want)) << step;
          break;
        }
        case 3: {
          ZtCollectable* x = someItem();
          step = "iterator findNext " + name(x);
          ZtCollectable* want = im.findNext(x);
          ASSERT_EQ(name(it.findNext(x)), name(want)) << step;
          break;
        }
        case 4: {
          step = "iterator remove";
          ZtCollectable* want = im.remove();
          ASSERT_EQ(name(it.remove()), name(want)) << step;
          break;
        }
        case 5: {
          ZtCollectable* x = someItem();
          step = "iterator removeNext " + name(x);
          ZtCollectable* want = im.removeNext(x);
          ASSERT_EQ(name(it.removeNext(x)), name(want)) << step;
          break;
        }
        case 6:
          step = "iterator reset";
          it.reset();
          im.reset();
          break;
        default:
          step = "iterator key";
          break;
      }
      ASSERT_EQ(name(it.key()), name(im.key())) << step << ": key";
      expectSame(step);
    }
  }
  // The stored form is the class, the count and the items in iteration order; restoring
  // makes a 64-bucket collection of the same class and inserts the items in that order.
  void stepSave() {
    std::ostringstream out;
    {
      Ztbostream s(out);
      ztRecursiveSaveOn(table_.get(), s);
      ASSERT_FALSE(s.fail());
    }
    std::string want = zt::test::intCollectionBytes(classOf(kind_), model_.order());
    ASSERT_EQ(zt::test::hex(out.str()), zt::test::hex(want)) << "stored bytes";

    // The library's class table has no plain hash table; a client registers one.
    if (kind_ == Kind::table) ztAddToFactory([]() -> ZtCollectable* { return new ZtHashTable; }, 0x805E);
    std::istringstream in(out.str());
    Ztbistream s(in);
    std::unique_ptr<ZtCollectable> back(ZtCollectable::recursiveRestoreFrom(s));
    if (kind_ == Kind::table) ztRemoveFromFactory(0x805E);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), classOf(kind_));
    auto* restored = static_cast<ZtHashTable*>(back.get());
    ASSERT_EQ(restored->buckets.length(), 64u);
    std::vector<ZtCollectable*> items;
    restored->apply([](ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); },
                    &items);
    if (kind_ != Kind::identity) {
      // Which stand-in objects are shared follows the stored back-references.
      TableModel replay(kind_, 64);
      std::map<ZtCollectable*, ZtCollectable*> standIn;
      std::vector<std::unique_ptr<ZtCollectableInt>> standIns;
      for (ZtCollectable* item : model_.order()) {
        auto& si = standIn[item];
        if (si == nullptr) {
          standIns.push_back(std::make_unique<ZtCollectableInt>(valueOf(item)));
          si = standIns.back().get();
        }
        replay.insert(si);
      }
      ASSERT_EQ(layout(*restored, byValue, this), layout(replay, byValue, this)) << "restored layout";
    } else {
      // New objects at new addresses: each sits in the bucket of its own address, and each
      // bucket keeps the stored order.
      ASSERT_EQ(items.size(), model_.count);
      std::vector<int> stored;
      for (ZtCollectable* item : model_.order()) stored.push_back(valueOf(item));
      TableModel where(Kind::identity, 64);
      for (unsigned b = 0; b < 64; ++b) {
        if (restored->buckets[b] == nullptr) continue;
        std::size_t pos = 0;
        ZtSlistCollectablesIterator it(*restored->buckets[b]);
        while (ZtCollectable* item = it()) {
          ASSERT_EQ(where.bucketOf(item), b) << "restored item in the bucket of its address";
          while (pos < stored.size() && stored[pos] != valueOf(item)) ++pos;
          ASSERT_LT(pos, stored.size()) << "bucket " << b << " out of stored order";
          ++pos;
        }
      }
    }
    restored->clearAndDestroy();
  }

  void run(unsigned steps) {
    for (unsigned i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: stepInsert(); break;
        case 7: case 8: case 9: stepLookup(); break;
        case 10: case 11: case 12: stepRemove(); break;
        case 13: stepResize(); break;
        case 14: if (pick(4) == 0) stepClear(); break;
        case 15: if (pick(2) == 0) stepCopy(); else stepCompare(); break;
        case 16: case 17: stepIterate(); break;
        default: stepSave(); break;
      }
    }
  }

  Kind kind_;
  std::mt19937 rng_;
  std::vector<std::unique_ptr<ZtCollectableInt>> pool_;
  std::map<const ZtCollectable*, int> names_;
  std::unique_ptr<ZtHashTable> table_;
  TableModel model_;
};

struct Case {
  Kind kind;
  unsigned buckets;
};

class HashFamilyModel : public ::testing::TestWithParam<Case> {};

TEST_P(HashFamilyModel, RandomSequencesKeepTheSameBucketsOrderAndStoredForm) {
  for (unsigned seed = 1; seed <= 40 && !HasFatalFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Driver d(GetParam().kind, GetParam().buckets, seed);
    d.run(150);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HashFamilyModel,
                         ::testing::Values(Case{Kind::table, 0}, Case{Kind::table, 3}, Case{Kind::table, 7},
                                           Case{Kind::set, 0}, Case{Kind::set, 5}, Case{Kind::identity, 1},
                                           Case{Kind::identity, 6}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(kindName(info.param.kind)) + std::to_string(info.param.buckets);
                         });

// Negative values hash as their 16 bits: -1 is 65535, which lands in bucket 65535 % 7 = 1.
TEST(HashFamilyModel, NegativeValuesHashAsSixteenBits) {
  ZtCollectableInt minusOne(-1), minusTwo(-2);
  ZtHashTable t(7);
  t.insert(&minusOne);
  t.insert(&minusTwo);
  ASSERT_NE(t.buckets[1], nullptr);
  EXPECT_EQ(t.buckets[1]->first(), &minusOne);
  ASSERT_NE(t.buckets[0], nullptr);
  EXPECT_EQ(t.buckets[0]->first(), &minusTwo);
}

// An iterator fresh on a table stands on the last item of the first bucket that exists, and
// a bucket emptied by removals still exists: the walk stops there, answering nil from key().
TEST(HashFamilyModel, IteratorStartsOnTheLastLinkAndVisitsEmptiedBuckets) {
  ZtCollectableInt a(0), b(2), c(1);
  ZtHashTable t(2);
  t.insert(&a);
  t.insert(&b);
  t.insert(&c);
  ZtHashTableIterator it(t);
  EXPECT_EQ(it.key(), &b);
  EXPECT_EQ(it.remove(), &b);  // the last link of bucket 0
  EXPECT_EQ(it.remove(), &a);
  EXPECT_EQ(t.entries(), 1u);
  ASSERT_NE(t.buckets[0], nullptr);
  it.reset();
  EXPECT_EQ(it.key(), nullptr);  // on the emptied bucket 0
  EXPECT_EQ(it(), &c);
  EXPECT_EQ(it(), nullptr);
  EXPECT_EQ(it.key(), nullptr);
}

}  // namespace
