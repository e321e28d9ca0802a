// The bag against a plain reference model of its dictionary of counts.
//
// BagModel below restates the bag with buckets of (item, count) entries: an entry goes into
// the bucket of its item's 16-bit hash modulo the bucket count, at the end, when no equal item
// is present; otherwise the stored entry's count rises. remove() lowers a count and drops the
// entry with its last occurrence; resize() re-inserts the entries bucket by bucket. The
// iterator hands each entry's item out as often as it occurs, in entry order, and findNext()
// finishes the current item's occurrences before it looks for the next equal entry.
//
// Random but reproducible sequences of insertions (with 1 to 3 occurrences), lookups,
// removals, resizes, copies, assignments, clears, iterator walks and saves to a binary stream
// run on both; after every step the answer, every bucket with its items and counts, the
// total, apply()'s order, the stored bytes and the restored bag are compared.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collections/int_graph_bytes.h"
#include "support/hex.h"
#include "zt/collections/bag.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"

namespace {

int valueOf(const ZtCollectable* c) { return static_cast<const ZtCollectableInt*>(c)->value(); }

struct Entry {
  ZtCollectable* item;
  unsigned count;
};

struct BagModel {
  std::vector<std::optional<std::vector<Entry>>> buckets;
  unsigned total = 0;
  unsigned distinct = 0;

  explicit BagModel(unsigned n) : buckets(n == 0 ? 2 : n) {}

  unsigned bucketOf(const ZtCollectable* x) const {
    return (static_cast<unsigned>(valueOf(x)) & 0xFFFF) % static_cast<unsigned>(buckets.size());
  }
  Entry* entry(const ZtCollectable* x) {
    auto& b = buckets[bucketOf(x)];
    if (b)
      for (Entry& e : *b)
        if (valueOf(e.item) == valueOf(x)) return &e;
    return nullptr;
  }
  ZtCollectable* insert(ZtCollectable* a, unsigned n) {
    total += n;
    if (Entry* e = entry(a)) {
      e->count += n;
      return e->item;
    }
    auto& b = buckets[bucketOf(a)];
    if (!b) b.emplace();
    b->push_back({a, n});
    ++distinct;
    return a;
  }
  ZtCollectable* remove(const ZtCollectable* x) {
    Entry* e = entry(x);
    if (e == nullptr) return nullptr;
    --total;
    if (--e->count != 0) return nullptr;
    ZtCollectable* item = e->item;
    auto& b = *buckets[bucketOf(x)];
    b.erase(b.begin() + (e - b.data()));
    --distinct;
    return item;
  }
  void resize(unsigned n) {
    if (n == 0) n = distinct < 12 ? 16 : distinct * 3 / 2;
    auto old = std::move(buckets);
    buckets.assign(n, std::nullopt);
    for (auto& b : old)
      if (b)
        for (Entry& e : *b) {
          auto& nb = buckets[bucketOf(e.item)];
          if (!nb) nb.emplace();
          nb->push_back(e);
        }
  }
  void clear() {
    for (auto& b : buckets) b.reset();
    total = distinct = 0;
  }
  std::vector<Entry> entries() const {
    std::vector<Entry> all;
    for (const auto& b : buckets)
      if (b) all.insert(all.end(), b->begin(), b->end());
    return all;
  }
  std::vector<ZtCollectable*> order() const {
    std::vector<ZtCollectable*> all;
    for (const Entry& e : entries()) all.insert(all.end(), e.count, e.item);
    return all;
  }
};

// Without removals during the walk, the dictionary iterator answers the entries in order, so
// its position is an index into them.
struct BagIterModel {
  std::vector<Entry> list;
  std::size_t pos = 0;
  unsigned remaining = 0;
  ZtCollectable* current = nullptr;

  explicit BagIterModel(const BagModel& m) : list(m.entries()) {}

  ZtCollectable* next() {
    if (remaining == 0) {
      if (pos == list.size()) return current = nullptr;
      current = list[pos].item;
      remaining = list[pos++].count;
    }
    --remaining;
    return current;
  }
  ZtCollectable* findNext(const ZtCollectable* x) {
    if (remaining != 0 && current != nullptr && valueOf(current) == valueOf(x)) {
      --remaining;
      return current;
    }
    while (pos < list.size() && valueOf(list[pos].item) != valueOf(x)) ++pos;
    if (pos == list.size()) {
      remaining = 0;
      return current = nullptr;
    }
    current = list[pos].item;
    remaining = list[pos++].count - 1;
    return current;
  }
  void reset() {
    pos = 0;
    remaining = 0;
    current = nullptr;
  }
};

class Driver {
 public:
  Driver(unsigned n, unsigned seed) : rng_(seed), bag_(std::make_unique<ZtBag>(n)), model_(n) {}

  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  ZtCollectable* someItem() {
    if (!pool_.empty() && pick(3) != 0) return pool_[pick(static_cast<unsigned>(pool_.size()))].get();
    pool_.push_back(std::make_unique<ZtCollectableInt>(static_cast<int>(pick(17)) - 5));
    names_[pool_.back().get()] = static_cast<int>(pool_.size()) - 1;
    return pool_.back().get();
  }
  std::string name(const ZtCollectable* c) const {
    if (c == nullptr) return "nil";
    auto it = names_.find(c);
    return std::to_string(valueOf(c)) + (it != names_.end() ? "#" + std::to_string(it->second) : "");
  }

  std::string layout(const ZtBag& b, bool byValue) const {
    std::string s = "total=" + std::to_string(b.entries()) + " distinct=" + std::to_string(b.countTable.entries()) + " |";
    for (unsigned i = 0; i < b.countTable.buckets.length(); ++i) {
      ZtSlistCollectables* list = b.countTable.buckets[i];
      if (list == nullptr) {
        s += " -";
        continue;
      }
      s += " [";
      ZtSlistCollectablesIterator it(*list);
      while (ZtCollectable* a = it()) {
        auto* assoc = static_cast<ZtCollectableAssociation*>(a);
        s += " " + (byValue ? std::to_string(valueOf(assoc->key())) : name(assoc->key())) + "x" +
             std::to_string(valueOf(assoc->value()));
      }
      s += " ]";
    }
    return s;
  }
  std::string layout(const BagModel& m, bool byValue) const {
    std::string s = "total=" + std::to_string(m.total) + " distinct=" + std::to_string(m.distinct) + " |";
    for (const auto& b : m.buckets) {
      if (!b) {
        s += " -";
        continue;
      }
      s += " [";
      for (const Entry& e : *b)
        s += " " + (byValue ? std::to_string(valueOf(e.item)) : name(e.item)) + "x" + std::to_string(e.count);
      s += " ]";
    }
    return s;
  }

  void expectSame(const std::string& step) {
    ASSERT_EQ(layout(*bag_, false), layout(model_, false)) << step;
    std::vector<ZtCollectable*> applied;
    bag_->apply([](ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); },
                &applied);
    ASSERT_EQ(applied, model_.order()) << step << ": apply order";
    ASSERT_EQ(bag_->isEmpty(), model_.total == 0) << step;
  }

  void stepInsert() {
    ZtCollectable* a = someItem();
    unsigned n = pick(3) == 0 ? 1 + pick(3) : 1;
    std::string step = "insert " + name(a) + " x" + std::to_string(n);
    ZtCollectable* want = model_.insert(a, n);
    ASSERT_EQ(name(n == 1 && pick(2) == 0 ? bag_->insert(a) : bag_->insertWithOccurrences(a, n)), name(want)) << step;
    expectSame(step);
  }
  void stepLookup() {
    ZtCollectable* x = someItem();
    Entry* e = model_.entry(x);
    std::string step = "lookup " + name(x);
    ASSERT_EQ(name(bag_->find(x)), name(e != nullptr ? e->item : nullptr)) << step;
    ASSERT_EQ(bag_->occurrencesOf(x), e != nullptr ? e->count : 0u) << step;
    ASSERT_EQ(bag_->contains(x), e != nullptr) << step;
  }
  void stepRemove() {
    ZtCollectable* x = someItem();
    std::string step = "remove " + name(x);
    ZtCollectable* want = model_.remove(x);
    ASSERT_EQ(name(bag_->remove(x)), name(want)) << step;
    expectSame(step);
  }
  void stepResize() {
    unsigned n = pick(3) == 0 ? 0 : 1 + pick(8);
    bag_->resize(n);
    model_.resize(n);
    expectSame("resize " + std::to_string(n));
  }
  void stepClear() {
    bag_->clear();
    model_.clear();
    expectSame("clear");
  }
  // Copies and assignments keep the buckets and counts, with count objects of their own; the
  // copy then replaces the original for the steps that follow.
  void stepCopy() {
    std::unique_ptr<ZtBag> c(static_cast<ZtBag*>(bag_->copy()));
    ASSERT_EQ(layout(*c, false), layout(model_, false)) << "copy";
    auto assigned = std::make_unique<ZtBag>(1 + pick(4));
    assigned->insertWithOccurrences(someItem(), 2);
    *assigned = *bag_;
    ASSERT_EQ(layout(*assigned, false), layout(model_, false)) << "assignment";
    std::set<ZtCollectable*> counts;
    for (ZtBag* b : {bag_.get(), c.get(), assigned.get()})
      b->countTable.applyToKeyAndValue([](ZtCollectable*, ZtCollectable* v, void* d) {
        static_cast<std::set<ZtCollectable*>*>(d)->insert(v);
      }, &counts);
    ASSERT_EQ(counts.size(), 3 * model_.distinct) << "each bag has count objects of its own";
    bag_ = pick(2) == 0 ? std::move(c) : std::move(assigned);
    expectSame("after copy");
  }
  void stepIterate() {
    ZtBagIterator it(*bag_);
    BagIterModel im(model_);
    unsigned ops = 1 + pick(14);
    for (unsigned i = 0; i < ops; ++i) {
      std::string step;
      unsigned op = pick(6);
      if (op <= 2) {
        step = "iterator next";
        ZtCollectable* want = im.next();
        ASSERT_EQ(name(it()), name(want)) << step;
      } else if (op <= 4) {
        ZtCollectable* x = someItem();
        step = "iterator findNext " + name(x);
        ZtCollectable* want = im.findNext(x);
        ASSERT_EQ(name(it.findNext(x)), name(want)) << step;
      } else {
        step = "iterator reset";
        it.reset();
        im.reset();
      }
      ASSERT_EQ(name(it.key()), name(im.current)) << step << ": key";
    }
  }
  // Stored: the total and every occurrence in iteration order, repeats as back-references.
  // Restored: a 64-bucket bag into which the occurrences are inserted one by one.
  void stepSave() {
    std::ostringstream out;
    {
      Ztbostream s(out);
      ztRecursiveSaveOn(bag_.get(), s);
      ASSERT_FALSE(s.fail());
    }
    ASSERT_EQ(zt::test::hex(out.str()), zt::test::hex(zt::test::intCollectionBytes(0x801B, model_.order())))
        << "stored bytes";
    std::istringstream in(out.str());
    Ztbistream s(in);
    std::unique_ptr<ZtCollectable> back(ZtCollectable::recursiveRestoreFrom(s));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), 0x801B);
    auto* restored = static_cast<ZtBag*>(back.get());
    BagModel replay(64);
    for (ZtCollectable* item : model_.order()) replay.insert(item, 1);
    ASSERT_EQ(layout(*restored, true), layout(replay, true)) << "restored bag";
    restored->clearAndDestroy();
  }

  void run(unsigned steps) {
    for (unsigned i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: stepInsert(); break;
        case 7: case 8: case 9: stepLookup(); break;
        case 10: case 11: case 12: case 13: stepRemove(); break;
        case 14: stepResize(); break;
        case 15: if (pick(4) == 0) stepClear(); break;
        case 16: stepCopy(); break;
        case 17: case 18: stepIterate(); break;
        default: stepSave(); break;
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<ZtCollectableInt>> pool_;
  std::map<const ZtCollectable*, int> names_;
  std::unique_ptr<ZtBag> bag_;
  BagModel model_;
};

class BagModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(BagModelTest, RandomSequencesKeepTheSameCountsOrderAndStoredForm) {
  for (unsigned seed = 1; seed <= 40 && !HasFatalFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Driver d(GetParam(), seed);
    d.run(150);
  }
}

INSTANTIATE_TEST_SUITE_P(Buckets, BagModelTest, ::testing::Values(0u, 3u, 7u, 64u));

}  // namespace
