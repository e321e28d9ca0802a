// The hash and identity dictionaries against a plain reference model.
//
// DictModel below restates a dictionary as a vector of optional buckets of (key, value)
// entries: the bucket of a key is its 16-bit hash (an int key hashes as its value) or, for
// the identity dictionary, its address folded to 16 bits, modulo the bucket count; a bucket
// comes into being on the first entry and stays when emptied; a new key is appended to its
// bucket and a key that matches one present (equal value, or the very same object) is
// refused. Iteration is bucket by bucket, first to last; the iterator's bucket position
// follows the list iterator's convention (it starts on the bucket's last link, which is also
// what key() answers there, and a removal steps back to the link before).
//
// Two dictionaries of one kind take random but reproducible operations (inserts, lookups,
// value replacement, removals of every form, clear, clearAndDestroy, resize, copy,
// assignment, <=, select, iterator walks with removals, saves and restores on the three
// media). After every step each dictionary's entries, in apply() order and in
// applyToKeyAndValue() order, are compared with its model, and the associations of the two
// are checked to be their own. Keys and values are ints in a small range so that buckets
// collide and equal but distinct keys are common; values are sometimes null, shared between
// entries or the key of another entry. Every deletion of a key or value is logged and
// compared with the model's, so a missed, extra or repeated delete shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame/graph_bytes_model.h"
#include "frame/persist_media.h"
#include "support/hex.h"
#include "zt/collections/dictionary.h"
#include "zt/frame/factory.h"

namespace {

using zt::test::GraphBytes;
using zt::test::Medium;

std::vector<const ZtCollectable*>& deletions() {
  static std::vector<const ZtCollectable*> log;
  return log;
}

// An int key or value whose deletion is logged.
class Tracked : public ZtCollectableInt {
 public:
  explicit Tracked(int v) : ZtCollectableInt(v) {}
  ~Tracked() override { deletions().push_back(this); }
};

int valueOf(const ZtCollectable* c) { return static_cast<const ZtCollectableInt*>(c)->value(); }

unsigned foldAddress(const void* p) {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  unsigned h = 0;
  for (unsigned shift = 0; shift < sizeof v * 8; shift += 16) h ^= static_cast<unsigned>((v >> shift) & 0xFFFF);
  return h;
}

struct Entry {
  ZtCollectable* key;
  ZtCollectable* value;
  bool operator==(const Entry&) const = default;
};

std::string show(const std::vector<Entry>& es) {
  std::string s;
  for (const Entry& e : es) {
    s += std::to_string(valueOf(e.key)) + "->" + (e.value ? std::to_string(valueOf(e.value)) : "nil") + " ";
  }
  return s;
}

struct DictModel {
  bool identity;
  std::vector<std::optional<std::vector<Entry>>> buckets;
  unsigned count = 0;

  DictModel(bool id, unsigned n) : identity(id), buckets(n == 0 ? 2 : n) {}

  unsigned bucketOf(const ZtCollectable* k) const {
    unsigned h = identity ? foldAddress(k) : static_cast<std::uint16_t>(valueOf(k));
    return h % static_cast<unsigned>(buckets.size());
  }
  bool matches(const ZtCollectable* stored, const ZtCollectable* probe) const {
    return identity ? stored == probe : valueOf(stored) == valueOf(probe);
  }
  Entry* findEntry(const ZtCollectable* k) {
    auto& b = buckets[bucketOf(k)];
    if (!b) return nullptr;
    for (Entry& e : *b)
      if (matches(e.key, k)) return &e;
    return nullptr;
  }
  bool insert(ZtCollectable* k, ZtCollectable* v) {
    if (findEntry(k)) return false;
    auto& b = buckets[bucketOf(k)];
    if (!b) b.emplace();
    b->push_back({k, v});
    ++count;
    return true;
  }
  std::optional<Entry> remove(const ZtCollectable* k) {
    auto& b = buckets[bucketOf(k)];
    if (!b) return std::nullopt;
    for (auto it = b->begin(); it != b->end(); ++it) {
      if (matches(it->key, k)) {
        Entry e = *it;
        b->erase(it);
        --count;
        return e;
      }
    }
    return std::nullopt;
  }
  std::vector<Entry> order() const {
    std::vector<Entry> all;
    for (auto& b : buckets)
      if (b) all.insert(all.end(), b->begin(), b->end());
    return all;
  }
  void clear() {
    for (auto& b : buckets) b.reset();
    count = 0;
  }
  void resize(unsigned n) {
    if (n == 0) n = count < 12 ? 16 : count * 3 / 2;
    std::vector<Entry> all = order();
    buckets.assign(n, std::nullopt);
    count = 0;
    for (const Entry& e : all) insert(e.key, e.value);
  }
};

// The iterator's position: a bucket index and, within the bucket, the index of the link it
// stands on (-1 past the bucket's end). A fresh bucket position is its last link.
struct IterModel {
  DictModel* d;
  int bucketIndex = -1;
  bool onBucket = false;
  int here = -1;

  explicit IterModel(DictModel& m) : d(&m) { nextIterator(); }

  std::vector<Entry>& list() { return *d->buckets[bucketIndex]; }
  void nextIterator() {
    int n = static_cast<int>(d->buckets.size());
    while (++bucketIndex < n && !d->buckets[bucketIndex]) {
    }
    onBucket = bucketIndex < n;
    if (onBucket) here = static_cast<int>(list().size()) - 1;
  }
  void reset() {
    bucketIndex = -1;
    nextIterator();
  }
  Entry* bucketNext() {
    auto& l = list();
    if (here < 0) return nullptr;
    here = (here + 1) % static_cast<int>(l.size());
    Entry* e = &l[here];
    if (here == static_cast<int>(l.size()) - 1) here = -1;
    return e;
  }
  Entry* next(const ZtCollectable* probe = nullptr) {
    while (onBucket) {
      while (Entry* e = bucketNext())
        if (probe == nullptr || d->matches(e->key, probe)) return e;
      nextIterator();
    }
    return nullptr;
  }
  Entry* current() {
    if (!onBucket || list().empty()) return nullptr;
    return here < 0 ? &list().back() : &list()[here];
  }
  std::optional<Entry> remove() {
    if (!current()) return std::nullopt;
    auto& l = list();
    int pos = here < 0 ? static_cast<int>(l.size()) - 1 : here;
    Entry e = l[pos];
    l.erase(l.begin() + pos);
    --d->count;
    if (l.empty()) {
      here = -1;
    } else if (here >= 0) {
      here = pos == 0 ? static_cast<int>(l.size()) - 1 : pos - 1;
    }
    return e;
  }
};

struct Slot {
  std::unique_ptr<ZtHashDictionary> dict;
  DictModel model;
};

ZtCollectable* newIDAssociation() { return new ZtCollectableIDAssociation; }

struct SelectParity {
  static int test(const ZtCollectable* a, const void* d) {
    auto* assoc = static_cast<const ZtCollectableAssociation*>(a);
    return (valueOf(assoc->key()) & 1) == *static_cast<const int*>(d);
  }
};

void destroyRestored(ZtCollectable* o) {
  if (o == nullptr) return;
  static_cast<ZtHashDictionary*>(o)->clearAndDestroy();
  delete o;
}

class DictionaryModel : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {
 protected:
  bool identity = std::get<0>(GetParam());
  std::mt19937 rng{std::get<1>(GetParam())};
  std::set<ZtCollectable*> live;  // every Tracked the test made and nobody deleted
  Slot slots[2] = {{make(7), DictModel(identity, 7)}, {make(3), DictModel(identity, 3)}};

  std::unique_ptr<ZtHashDictionary> make(unsigned n) {
    if (identity) return std::make_unique<ZtIdentityDictionary>(n);
    return std::make_unique<ZtHashDictionary>(n);
  }

  ~DictionaryModel() override {
    for (Slot& s : slots) s.dict.reset();
    for (ZtCollectable* o : live) delete o;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  ZtCollectable* fresh(int v) {
    auto* t = new Tracked(v);
    live.insert(t);
    return t;
  }
  // A key: often an object already in a dictionary, sometimes an equal but distinct one.
  ZtCollectable* anyKey() {
    Slot& s = slots[pick(2)];
    auto all = s.model.order();
    if (!all.empty() && pick(3) != 0) return all[pick(static_cast<int>(all.size()))].key;
    return fresh(pick(14) - 4);
  }
  ZtCollectable* anyValue() {
    switch (pick(10)) {
      case 0: return nullptr;
      case 1:
      case 2: {
        auto all = slots[0].model.order();
        if (all.empty()) break;
        const Entry& e = all[pick(static_cast<int>(all.size()))];
        return pick(2) && e.value ? e.value : e.key;
      }
      default: break;
    }
    return fresh(pick(6));
  }

  // How many entries of both dictionaries name `o` (as key or value).
  int uses(const ZtCollectable* o) {
    int n = 0;
    for (Slot& s : slots)
      for (const Entry& e : s.model.order()) n += (e.key == o) + (e.value == o && e.value != e.key);
    return n;
  }

  void forget(const std::vector<const ZtCollectable*>& gone) {
    for (const ZtCollectable* o : gone) live.erase(const_cast<ZtCollectable*>(o));
  }

  static std::vector<Entry> entriesOf(ZtHashDictionary& d, std::set<const void*>* assocs = nullptr,
                                      ZtClassID assocID = 0) {
    struct Walk {
      std::vector<Entry> es;
      std::set<const void*>* assocs;
      ZtClassID id;
      bool wrongKind = false;
    } w{{}, assocs, assocID};
    d.apply(
        [](ZtCollectable* item, void* p) {
          auto* walk = static_cast<Walk*>(p);
          auto* a = static_cast<ZtCollectableAssociation*>(item);
          if (a->isA() != walk->id) walk->wrongKind = true;
          if (walk->assocs) walk->assocs->insert(a);
          walk->es.push_back({a->key(), a->value()});
        },
        &w);
    EXPECT_FALSE(assocID != 0 && w.wrongKind) << "an association of the wrong class";
    return w.es;
  }

  ZtClassID assocID() const { return identity ? 0x805F : 0x8008; }
  ZtClassID dictID() const { return identity ? 0x8024 : 0x8022; }

  void check(const std::string& where) {
    std::set<const void*> assocs[2];
    for (int i = 0; i < 2; ++i) {
      Slot& s = slots[i];
      std::vector<Entry> want = s.model.order();
      std::vector<Entry> got = entriesOf(*s.dict, &assocs[i], assocID());
      ASSERT_EQ(show(got), show(want)) << where << " slot " << i;
      ASSERT_EQ(got, want) << where << " slot " << i;
      ASSERT_EQ(s.dict->entries(), s.model.count) << where;
      std::vector<Entry> viaKV;
      s.dict->applyToKeyAndValue(
          [](ZtCollectable* k, ZtCollectable* v, void* p) { static_cast<std::vector<Entry>*>(p)->push_back({k, v}); },
          &viaKV);
      ASSERT_EQ(viaKV, want) << where << " applyToKeyAndValue, slot " << i;
    }
    for (const void* a : assocs[0]) ASSERT_EQ(assocs[1].count(a), 0u) << where << ": an association is shared";
  }

  void expectDeleted(const std::vector<const ZtCollectable*>& want, const std::string& what) {
    EXPECT_EQ(deletions(), want) << what;
    forget(deletions());
  }

  void step() {
    int i = pick(2);
    Slot& s = slots[i];
    Slot& other = slots[1 - i];
    ZtHashDictionary& d = *s.dict;
    DictModel& m = s.model;
    deletions().clear();
    int op = pick(3) == 0 ? 0 : pick(24);
    if (op < 6) {
      ZtCollectable* k = anyKey();
      ZtCollectable* v = anyValue();
      bool in = m.insert(k, v);
      EXPECT_EQ(d.insertKeyAndValue(k, v), in ? k : nullptr) << "insertKeyAndValue " << valueOf(k);
    } else if (op < 8) {
      ZtCollectable* k = anyKey();
      Entry* e = m.findEntry(k);
      EXPECT_EQ(d.find(k), e ? e->key : nullptr) << "find";
      EXPECT_EQ(d.contains(k), e != nullptr);
      EXPECT_EQ(d.occurrencesOf(k), e ? 1u : 0u);
      EXPECT_EQ(d.findValue(k), e ? e->value : nullptr) << "findValue";
      ZtCollectable* v = reinterpret_cast<ZtCollectable*>(1);
      EXPECT_EQ(d.findKeyAndValue(k, v), e ? e->key : nullptr);
      EXPECT_EQ(v, e ? e->value : nullptr) << "findKeyAndValue's value";
      ZtCollectableAssociation* a = d.findAssociation(k);
      ASSERT_EQ(a != nullptr, e != nullptr);
      if (a) {
        EXPECT_EQ(a->key(), e->key);
      }
    } else if (op < 10) {
      ZtCollectable* k = anyKey();
      ZtCollectable* nv = anyValue();
      Entry* e = m.findEntry(k);
      ZtCollectable* old = e ? e->value : nullptr;
      if (e) e->value = nv;
      EXPECT_EQ(d.findValue(k, nv), old) << "findValue(k, new)";
    } else if (op < 12) {
      ZtCollectable* k = anyKey();
      auto e = m.remove(k);
      if (pick(2)) {
        ZtCollectable* v = reinterpret_cast<ZtCollectable*>(1);
        EXPECT_EQ(d.removeKeyAndValue(k, v), e ? e->key : nullptr) << "removeKeyAndValue";
        EXPECT_EQ(v, e ? e->value : nullptr);
      } else {
        EXPECT_EQ(d.remove(k), e ? e->key : nullptr) << "remove";
      }
      expectDeleted({}, "a removal deletes no key or value");
    } else if (op == 12) {
      // removeAndDestroy only of an entry whose key and value nothing else names.
      ZtCollectable* k = anyKey();
      Entry* e = m.findEntry(k);
      if (e == nullptr || uses(e->key) != 1 || (e->value && e->value != e->key && uses(e->value) != 1)) return;
      std::vector<const ZtCollectable*> want;
      if (e->value) want.push_back(e->value);
      if (e->key != e->value) want.push_back(e->key);
      m.remove(k);
      d.removeAndDestroy(k);
      expectDeleted(want, "removeAndDestroy: the value, then the key");
    } else if (op == 13) {
      if (pick(8)) return;
      m.clear();
      d.clear();
      expectDeleted({}, "clear deletes no key or value");
    } else if (op == 14) {
      if (pick(8)) return;
      // The other dictionary must not keep pointers to what is about to go.
      std::set<const ZtCollectable*> gone;
      for (const Entry& e : m.order()) gone.insert({e.key, e.value});
      for (const Entry& e : other.model.order()) {
        if (gone.count(e.key) || (e.value && gone.count(e.value))) {
          other.model.clear();
          other.dict->clear();
          break;
        }
      }
      std::vector<const ZtCollectable*> want;
      std::set<const ZtCollectable*> seen;
      for (const Entry& e : m.order()) {
        for (const ZtCollectable* o : {e.key, e.value})
          if (o && seen.insert(o).second) want.push_back(o);
      }
      m.clear();
      d.clearAndDestroy();
      expectDeleted(want, "clearAndDestroy: every distinct key and value once, in order");
    } else if (op == 15) {
      static const unsigned sizes[] = {0, 1, 2, 5, 16, 64};
      unsigned n = sizes[pick(6)];
      m.resize(n);
      d.resize(n);
    } else if (op == 16) {
      // A new dictionary in the other slot: a copy of this one.
      if (pick(2)) {
        other.dict.reset(static_cast<ZtHashDictionary*>(d.copy()));
        EXPECT_EQ(other.dict->isA(), dictID());
      } else if (identity) {
        other.dict = std::make_unique<ZtIdentityDictionary>(static_cast<ZtIdentityDictionary&>(d));
      } else {
        other.dict = std::make_unique<ZtHashDictionary>(d);
      }
      other.model = m;
      expectDeleted({}, "replacing a dictionary deletes no key or value");
    } else if (op == 17) {
      if (pick(4) == 0) {
        ZtHashDictionary& self = d;
        d = self;
      } else {
        *other.dict = d;
        other.model.buckets = m.buckets;
        other.model.count = m.count;
      }
      expectDeleted({}, "assignment deletes no key or value");
    } else if (op == 18) {
      for (int dir = 0; dir < 2; ++dir) {
        Slot& a = slots[dir];
        Slot& b = slots[1 - dir];
        bool want = a.model.count <= b.model.count;
        for (const Entry& e : a.model.order()) {
          if (!want) break;
          Entry* f = b.model.findEntry(e.key);
          if (f == nullptr) {
            want = false;
          } else if (e.value == nullptr) {
            want = f->value == nullptr;
          } else {
            want = f->value != nullptr && valueOf(e.value) == valueOf(f->value);
          }
        }
        EXPECT_EQ(*a.dict <= *b.dict, want) << "operator<= " << dir << ": " << show(a.model.order()) << "<= "
                                             << show(b.model.order());
      }
      EXPECT_FALSE(slots[0].dict->isEqual(slots[1].dict.get()));
    } else if (op == 19) {
      int parity = pick(2);
      DictModel want(identity, 64);
      for (const Entry& e : m.order())
        if ((valueOf(e.key) & 1) == parity) want.insert(e.key, e.value);
      std::unique_ptr<ZtCollection> picked;
      if (pick(2)) {
        picked.reset(d.select(&SelectParity::test, &parity));
      } else {
        picked.reset(static_cast<const ZtCollection&>(d).select(&SelectParity::test, &parity));
      }
      ASSERT_NE(picked, nullptr);
      ASSERT_EQ(picked->isA(), dictID());
      std::set<const void*> mine, theirs;
      entriesOf(d, &mine);
      auto got = entriesOf(static_cast<ZtHashDictionary&>(*picked), &theirs, assocID());
      EXPECT_EQ(show(got), show(want.order())) << "select";
      EXPECT_EQ(got, want.order());
      for (const void* a : theirs) EXPECT_EQ(mine.count(a), 0u) << "select shares an association";
      picked.reset();
      expectDeleted({}, "destroying a selection deletes no key or value");
    } else if (op < 22) {
      iterate(d, m);
    } else {
      saveAndRestore(d, m);
    }
  }

  void iterate(ZtHashDictionary& d, DictModel& m) {
    ZtHashDictionaryIterator it(d);
    IterModel im(m);
    for (int n = 0; n < 30; ++n) {
      Entry* cur = im.current();
      ASSERT_EQ(it.key(), cur ? cur->key : nullptr) << "iterator key() at step " << n;
      ASSERT_EQ(it.value(), cur ? cur->value : nullptr) << "iterator value() at step " << n;
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {
          Entry* e = im.next();
          ASSERT_EQ(it(), e ? e->key : nullptr) << "iterator () at step " << n;
          break;
        }
        case 3: {
          ZtCollectable* k = anyKey();
          Entry* e = im.next(k);
          ASSERT_EQ(it.findNext(k), e ? e->key : nullptr) << "iterator findNext at step " << n;
          break;
        }
        case 4: {
          auto e = im.remove();
          ASSERT_EQ(it.remove(), e ? e->key : nullptr) << "iterator remove at step " << n;
          break;
        }
        case 5: {
          ZtCollectable* k = anyKey();
          Entry* e = im.next(k);
          std::optional<Entry> gone;
          if (e) gone = im.remove();
          ASSERT_EQ(it.removeNext(k), gone ? gone->key : nullptr) << "iterator removeNext at step " << n;
          break;
        }
        case 6: {
          ZtCollectable* nv = anyValue();
          ZtCollectable* old = cur ? cur->value : nullptr;
          if (cur) cur->value = nv;
          ASSERT_EQ(it.value(nv), old) << "iterator value(new) at step " << n;
          break;
        }
        default:
          im.reset();
          it.reset();
          break;
      }
      ASSERT_EQ(d.entries(), m.count);
    }
    EXPECT_TRUE(deletions().empty()) << "the iterator deletes no key or value";
  }

  void saveAndRestore(ZtHashDictionary& d, DictModel& m) {
    for (Medium medium : {Medium::file, Medium::binary, Medium::portable}) {
      SCOPED_TRACE(zt::test::mediumName(medium));
      auto expected = [&](const DictModel& layout) {
        GraphBytes g(medium);
        g.open(&d, dictID());
        g.unsignedItem(layout.count);
        for (const Entry& e : layout.order()) {
          g.openFresh(assocID());
          g.object(e.key);
          g.object(e.value);
          g.close();
        }
        g.close();
        return g.bytes();
      };
      zt::test::Saved saved = zt::test::saveOn(medium, &d);
      EXPECT_FALSE(saved.failed);
      ASSERT_EQ(zt::test::hex(saved.bytes), zt::test::hex(expected(m))) << show(m.order());

      if (identity) ztAddToFactory(&newIDAssociation, 0x805F);
      zt::test::Restored back = zt::test::restoreFrom(medium, saved.bytes);
      if (identity) ztRemoveFromFactory(0x805F);
      ASSERT_NE(back.object, nullptr);
      ASSERT_EQ(back.object->isA(), dictID());
      auto* r = static_cast<ZtHashDictionary*>(back.object);
      EXPECT_EQ(r->entries(), m.count);
      if (!identity) {
        // Read back into 64 buckets in the stored order: its own save is the model's bytes of
        // that layout (the numbering mirrors the sharing of keys and values).
        DictModel relaid(false, 64);
        for (const Entry& e : m.order()) relaid.insert(e.key, e.value);
        EXPECT_EQ(zt::test::hex(zt::test::saveOn(medium, r).bytes), zt::test::hex(expected(relaid)));
      } else {
        // New keys, new addresses: the buckets follow the restored keys' addresses, and the
        // same pairs come back in some order.
        std::multiset<std::pair<int, int>> want, got;
        for (const Entry& e : m.order()) want.insert({valueOf(e.key), e.value ? valueOf(e.value) : -99});
        unsigned lastBucket = 0;
        for (const Entry& e : entriesOf(*r, nullptr, 0x805F)) {
          got.insert({valueOf(e.key), e.value ? valueOf(e.value) : -99});
          unsigned b = foldAddress(e.key) % 64;
          EXPECT_LE(lastBucket, b);
          lastBucket = b;
        }
        EXPECT_EQ(got, want);
      }
      destroyRestored(back.object);
    }
  }
};

TEST_P(DictionaryModel, RandomOperationsAgreeWithTheModel) {
  check("start");
  for (int n = 0; n < 700; ++n) {
    step();
    if (HasFatalFailure()) return;
    check("after step " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DictionaryModel,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "identity" : "hash") + "_seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
