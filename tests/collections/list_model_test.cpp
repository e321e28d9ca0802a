// The linked lists against plain reference models of their rules.
//
// RingModel restates the ring lists (ZtSlist, ZtDlist and their collectable forms) as a vector
// of links, first to last, each with an identity of its own, and an iterator position that
// names one link or past the end. Its operations are the rules written out as loops:
//  - walks over the links (entries, at, index, apply, ZtSlist::remove) see every item, nil
//    ones included; searches built on an iterator (find, contains, occurrencesOf, copying,
//    operator==, ZtDlist::remove) stop at the first nil item;
//  - reset() stands on the last link, operator() steps to the next link and goes past the end
//    once the last link's item has been answered, key() and remove() past the end act on the
//    last link, a non-nil position moves to the left neighbour of a link removed through the
//    iterator, insertAfterPoint() inserts after the position and then stands on the last link
//    when it was past the end.
// IsvModel restates the intrusive lists the same way: a vector of the caller's links, the
// list's head for the position before the first link, nil past the end.
//
// Random but reproducible sequences run every operation on the library and on the model;
// after each step the results, the order of the links (walked through next, and through prev
// for the doubly linked lists), the iterator's position and the reports made are compared.
// Where the lists' rules leave a choice open, the model follows the library's documented one:
// a negative `+= n` moves back, a negative `-= n` moves forward, a nil item matches only a nil
// probe in the collectable lists' searches, and an intrusive removal with nothing to remove
// answers nil.
//
// The collectable lists' stored form on a binary stream is checked against a writer of the
// object-graph form: ':' id '{' count items '}', items numbered from 2 in the order first
// met, a repeat written as '@' and its number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/counted_item.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/dlist.h"
#include "zt/collections/intrusive_list.h"
#include "zt/collections/slist.h"
#include "zt/collections/slist_collectables.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"

namespace {

using zt::test::CapturedError;
using zt::test::CountedItem;
using zt::test::ErrorCapture;

// Items: eight objects with the values 0..3 twice over, so that a search by value and a
// search by identity answer different things, and nil.
constexpr int kPool = 8;

struct Pool {
  std::vector<std::unique_ptr<CountedItem>> items;
  Pool() {
    for (int k = 0; k < kPool; ++k) items.push_back(std::make_unique<CountedItem>(k % 4));
  }
  CountedItem* operator[](int k) const { return k < 0 ? nullptr : items[k].get(); }
};

int valueOf(const void* item) { return static_cast<const CountedItem*>(item)->value; }

// The equality every search uses: the stored item's value against the probe's. A nil stored
// item never matches (it has no isEqual to call), nor does a nil probe.
bool matches(const void* item, const void* probe) {
  return item != nullptr && probe != nullptr && valueOf(item) == valueOf(probe);
}
int sameValue(const void* item, const void* d) { return matches(item, d) ? 1 : 0; }

void collect(void* item, void* data) { static_cast<std::vector<void*>*>(data)->push_back(item); }
void collectCollectable(ZtCollectable* item, void* data) {
  static_cast<std::vector<void*>*>(data)->push_back(item);
}

std::string indexText(int i, int upper) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "[INDEX] Index (%d) out of range [0->%d]", i, upper);
  return buf;
}

struct Report {
  std::uint16_t code;
  ZtSeverity severity;
  std::uint16_t classID;
  std::string text;
};

// ---------------------------------------------------------------------------------------------
// Ring lists

class RingModel {
 public:
  explicit RingModel(bool iteratorRemoves) : iteratorRemoves_(iteratorRemoves) {}

  struct Link {
    int id;
    void* item;
  };
  std::vector<Link> links;  // first to last
  int here = 0;             // the link the iterator stands on; 0 = past the end
  bool hereLost = false;    // the iterator's link was removed behind its back

  int n() const { return static_cast<int>(links.size()); }
  std::vector<void*> items() const {
    std::vector<void*> v;
    for (const Link& l : links) v.push_back(l.item);
    return v;
  }
  // The items an iterator sees: up to the first nil item.
  std::vector<void*> prefix() const {
    std::vector<void*> v;
    for (const Link& l : links) {
      if (l.item == nullptr) break;
      v.push_back(l.item);
    }
    return v;
  }
  int pos(int id) const {
    for (int k = 0; k < n(); ++k)
      if (links[k].id == id) return k;
    return -1;
  }
  int herePos() const { return here == 0 ? -1 : pos(here); }

  // The list itself.
  void* append(void* a) { return insertAt(n(), a); }
  void* prepend(void* a) { return insertAt(0, a); }
  void* insertAfter(int i, void* a) {
    if (i < 0 || i >= n()) return nullptr;
    return insertAt(i + 1, a);
  }
  bool inRange(int i) const { return i >= 0 && i < n(); }
  void* atConst(int i) const { return inRange(i) ? links[i].item : nullptr; }
  void* get() {
    if (links.empty()) return nullptr;
    void* item = links.front().item;
    erase(links.front().id);
    return item;
  }
  template <class Pred>
  void* removeWalk(Pred p) {
    for (const Link& l : links)
      if (p(l.item)) {
        void* item = l.item;
        erase(l.id);
        return item;
      }
    return nullptr;
  }
  template <class Pred>
  void* removeIter(Pred p) {
    for (const Link& l : links) {
      if (l.item == nullptr) return nullptr;
      if (p(l.item)) {
        void* item = l.item;
        erase(l.id);
        return item;
      }
    }
    return nullptr;
  }
  // ZtSlist::remove walks the links; ZtDlist::remove searches with an iterator.
  template <class Pred>
  void* remove(Pred p) {
    return iteratorRemoves_ ? removeIter(p) : removeWalk(p);
  }
  template <class Pred>
  void* findIter(Pred p) const {
    for (void* item : prefix())
      if (p(item)) return item;
    return nullptr;
  }
  template <class Pred>
  unsigned countIter(Pred p) const {
    unsigned c = 0;
    for (void* item : prefix()) c += p(item) ? 1 : 0;
    return c;
  }
  template <class Pred>
  int index(Pred p) const {
    for (int k = 0; k < n(); ++k)
      if (p(links[k].item)) return k;
    return -1;
  }
  void clear() {
    links.clear();
    if (here != 0) hereLost = true;
  }

  // The iterator.
  void reset() { here = lastId(); }
  void toFirst() { here = links.empty() ? 0 : links.front().id; }
  void* step() {
    if (here == 0) return nullptr;
    here = nextOf(here);
    void* item = itemOf(here);
    if (here == lastId()) here = 0;
    return item;
  }
  void inc() {
    if (here != 0) here = nextOf(here);
  }
  void dec() {
    if (here != 0) here = prevOf(here);
  }
  void plus(int k) {
    for (int s = 0; s < k; ++s) inc();
    for (int s = 0; s < -k; ++s) dec();
  }
  void minus(int k) { plus(-k); }
  void* key() const {
    if (here != 0) return itemOf(here);
    return links.empty() ? nullptr : links.back().item;
  }
  template <class Pred>
  void* findNext(Pred p) {
    for (;;) {
      void* item = step();
      if (item == nullptr) return nullptr;
      if (p(item)) return item;
    }
  }
  void* itRemove() {
    if (links.empty()) return nullptr;
    int target = here != 0 ? here : lastId();
    void* item = itemOf(target);
    if (here != 0) here = prevOf(target);
    bool lost = hereLost;
    erase(target);
    hereLost = lost;  // the iterator itself moved off the link it removes
    if (links.empty()) here = 0;
    return item;
  }
  template <class Pred>
  void* removeNext(Pred p) {
    return findNext(p) == nullptr ? nullptr : itRemove();
  }
  void* insertAfterPoint(void* a) {
    if (links.empty()) {
      insertAt(0, a);
    } else {
      int target = here != 0 ? here : lastId();
      insertAt(pos(target) + 1, a);
    }
    resetHere();
    return a;
  }
  void resetHere() {
    if (links.empty())
      here = 0;
    else if (here == 0)
      here = lastId();
  }

 private:
  void* insertAt(int p, void* a) {
    links.insert(links.begin() + p, Link{nextId_++, a});
    return a;
  }
  void erase(int id) {
    links.erase(links.begin() + pos(id));
    if (id == here) hereLost = true;
  }
  int lastId() const { return links.empty() ? 0 : links.back().id; }
  int nextOf(int id) const { return links[(pos(id) + 1) % n()].id; }
  int prevOf(int id) const { return links[(pos(id) + n() - 1) % n()].id; }
  void* itemOf(int id) const { return links[pos(id)].item; }

  bool iteratorRemoves_;
  int nextId_ = 1;
};

struct SlistKind {
  using List = ZtSlist;
  using Iter = ZtSlistIterator;
  static constexpr bool doubly = false, collectable = false;
};
struct DlistKind {
  using List = ZtDlist;
  using Iter = ZtDlistIterator;
  static constexpr bool doubly = true, collectable = false;
};
struct SlistCollectablesKind {
  using List = ZtSlistCollectables;
  using Iter = ZtSlistCollectablesIterator;
  static constexpr bool doubly = false, collectable = true;
  static constexpr ZtClassID id = 0x8033;
};
struct DlistCollectablesKind {
  using List = ZtDlistCollectables;
  using Iter = ZtDlistCollectablesIterator;
  static constexpr bool doubly = true, collectable = true;
  static constexpr ZtClassID id = 0x8010;
};

template <class Kind>
class RingModelTest : public ::testing::Test {
 protected:
  using List = typename Kind::List;
  using Iter = typename Kind::Iter;
  using Item = std::conditional_t<Kind::collectable, ZtCollectable*, void*>;

  static Item asItem(CountedItem* c) { return c; }

  // The library's links, first to last, walked through next; at most `limit` of them.
  static std::vector<ZtSlink*> libLinks(const List& l, int limit) {
    std::vector<ZtSlink*> v;
    if (l.tail == nullptr) return v;
    ZtSlink* p = l.tail;
    do {
      p = p->next;
      v.push_back(p);
    } while (p != l.tail && static_cast<int>(v.size()) <= limit);
    return v;
  }

  static std::vector<void*> libItems(const List& l, int limit) {
    std::vector<void*> v;
    for (ZtSlink* p : libLinks(l, limit)) v.push_back(p->item);
    return v;
  }

  // Order through next (and prev), the iterator's position; gtest failures on a difference.
  static void expectSame(const List& l, const Iter& it, const RingModel& m, const std::string& ctx) {
    std::vector<ZtSlink*> ls = libLinks(l, m.n() + 1);
    std::vector<void*> items;
    for (ZtSlink* p : ls) items.push_back(p->item);
    ASSERT_EQ(items, m.items()) << ctx;
    if constexpr (Kind::doubly) {
      for (std::size_t k = 0; k < ls.size(); ++k)
        ASSERT_EQ(static_cast<ZtDlink*>(ls[k])->prev, ls[(k + ls.size() - 1) % ls.size()])
            << ctx << ": prev of link " << k;
    }
    int libPos = -1;
    if (it.here != nullptr) {
      auto found = std::find(ls.begin(), ls.end(), it.here);
      libPos = found == ls.end() ? -2 : static_cast<int>(found - ls.begin());
    }
    ASSERT_EQ(libPos, m.herePos()) << ctx << ": iterator position";
  }

  static void fill(List& l, const std::vector<void*>& items) {
    for (void* p : items) l.append(static_cast<Item>(static_cast<CountedItem*>(p)));
  }

  void run(unsigned seed, int steps);

  Pool pool;
};

using RingKinds = ::testing::Types<SlistKind, DlistKind, SlistCollectablesKind, DlistCollectablesKind>;
TYPED_TEST_SUITE(RingModelTest, RingKinds);

template <class Kind>
void RingModelTest<Kind>::run(unsigned seed, int steps) {
  constexpr bool collectable = Kind::collectable;
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // One item in eight is nil.
  auto anyItem = [&]() -> CountedItem* { return pick(0, 7) == 0 ? nullptr : pool[pick(0, kPool - 1)]; };

  // Insertions are weighted so that the lists grow to a dozen items or more before removals
  // and clear() bring them down again.
  std::vector<double> weights(31, 1.0);
  for (int k : {0, 1, 2, 3, 25}) weights[k] = 2.2;
  std::discrete_distribution<int> chooseOp(weights.begin(), weights.end());

  ErrorCapture errors;
  List list;
  Iter it(list);
  // ZtDlist::remove searches with an iterator; ZtSlist::remove walks every link.
  RingModel m(Kind::doubly);
  m.reset();

  auto sameAs = [](const void* probe) { return [probe](const void* item) { return item == probe; }; };
  // The collectable lists search through ztIsEqualFun, under which a nil item matches a nil
  // probe; the generic lists here search with sameValue, which never matches nil.
  auto likeValue = [](const void* probe) { return [probe](const void* item) { return matches(item, probe); }; };
  auto likeEqual = [](const void* probe) {
    return [probe](const void* item) { return item == nullptr ? probe == nullptr : matches(item, probe); };
  };

  for (int step = 0; step < steps; ++step) {
    std::vector<Report> expected;
    int op = chooseOp(rng);
    std::string ctx = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                      std::to_string(op);
    CountedItem* a = anyItem();
    int i = pick(-2, m.n() + 1);
    switch (op) {
      case 0:
        if constexpr (collectable) {
          if (pick(0, 1) == 0) {
            ASSERT_EQ(list.insert(a), a) << ctx;
            m.append(a);
            break;
          }
        }
        ASSERT_EQ(list.append(asItem(a)), a) << ctx;
        m.append(a);
        break;
      case 1:
        ASSERT_EQ(list.prepend(asItem(a)), a) << ctx;
        m.prepend(a);
        break;
      case 2:
      case 3:
        ASSERT_EQ(list.insertAfter(i, asItem(a)), m.insertAfter(i, a)) << ctx << " i " << i;
        break;
      case 4: {
        const List& cl = list;
        ASSERT_EQ(cl.at(i), m.atConst(i)) << ctx << " i " << i;
        break;
      }
      case 5: {
        // Replaced in place through the reference; out of range reports and changes nothing.
        auto& slot = list.at(i);
        if (m.inRange(i)) {
          ASSERT_EQ(slot, m.links[i].item) << ctx;
          slot = asItem(a);
          m.links[i].item = a;
        } else {
          ASSERT_EQ(slot, nullptr) << ctx;
          slot = asItem(a);
          expected.push_back({MAIN_INDEX, sevFatal, 0x8032, indexText(i, m.n() - 1)});
        }
        break;
      }
      case 6:
        ASSERT_EQ(list.get(), m.get()) << ctx;
        break;
      case 7:
        if constexpr (collectable) {
          ASSERT_EQ(list.remove(a), m.remove(likeEqual(a))) << ctx;
        } else {
          ASSERT_EQ(list.remove(sameValue, a), m.remove(likeValue(a))) << ctx;
        }
        break;
      case 8:
        ASSERT_EQ(list.removeReference(a), m.remove(sameAs(a))) << ctx;
        break;
      case 9:
        if (pick(0, 3) == 0) {
          list.clear();
          m.clear();
        }
        break;
      case 10: {
        ASSERT_EQ(list.entries(), static_cast<unsigned>(m.n())) << ctx;
        ASSERT_EQ(list.findReference(a), m.findIter(sameAs(a))) << ctx;
        ASSERT_EQ(list.containsReference(a), m.findIter(sameAs(a)) != nullptr) << ctx;
        ASSERT_EQ(list.occurrencesOfReference(a), m.countIter(sameAs(a))) << ctx;
        if constexpr (collectable) {
          ASSERT_EQ(list.find(a), m.findIter(likeEqual(a))) << ctx;
          ASSERT_EQ(list.contains(a), m.findIter(likeEqual(a)) != nullptr) << ctx;
          ASSERT_EQ(list.occurrencesOf(a), m.countIter(likeEqual(a))) << ctx;
          ASSERT_EQ(list.index(a), m.index(likeEqual(a))) << ctx;
          ASSERT_EQ(list.isEmpty(), m.n() == 0) << ctx;
          ASSERT_EQ(list.first(), m.atConst(0)) << ctx;
          ASSERT_EQ(list.last(), m.atConst(m.n() - 1)) << ctx;
        } else {
          ASSERT_EQ(list.find(sameValue, a), m.findIter(likeValue(a))) << ctx;
          ASSERT_EQ(list.contains(sameValue, a), m.findIter(likeValue(a)) != nullptr) << ctx;
          ASSERT_EQ(list.occurrencesOf(sameValue, a), m.countIter(likeValue(a))) << ctx;
          ASSERT_EQ(list.index(sameValue, a), m.index(likeValue(a))) << ctx;
        }
        break;
      }
      case 11: {
        std::vector<void*> seen;
        if constexpr (collectable)
          list.apply(collectCollectable, &seen);
        else
          list.apply(collect, &seen);
        ASSERT_EQ(seen, m.items()) << ctx;
        break;
      }
      case 12: {
        // Every item moves on to the next object of the pool; nil stays nil.
        Pool* p = &pool;
        list.applyReference(
            [](void*& item, void* d) {
              auto* pl = static_cast<Pool*>(d);
              for (int k = 0; k < kPool; ++k)
                if (item != nullptr && item == static_cast<ZtCollectable*>((*pl)[k])) {
                  item = static_cast<ZtCollectable*>((*pl)[(k + 1) % kPool]);
                  return;
                }
            },
            p);
        for (auto& l : m.links)
          for (int k = 0; k < kPool; ++k)
            if (l.item != nullptr && l.item == pool[k]) {
              l.item = pool[(k + 1) % kPool];
              break;
            }
        break;
      }
      case 13:
        it.reset();
        m.reset();
        break;
      case 14:
        it.toFirst();
        m.toFirst();
        break;
      case 15:
      case 16:
        ASSERT_EQ(it(), m.step()) << ctx;
        break;
      case 17:
        ++it;
        m.inc();
        break;
      case 18: {
        int k = pick(-4, 7);
        it += k;
        m.plus(k);
        break;
      }
      case 19:
        if constexpr (Kind::doubly) {
          if (pick(0, 1) == 0) {
            --it;
            m.dec();
          } else {
            int k = pick(-4, 7);
            it -= k;
            m.minus(k);
          }
        }
        break;
      case 20: {
        const Iter& ci = it;
        ASSERT_EQ(ci.key(), m.key()) << ctx;
        break;
      }
      case 21:
        if constexpr (collectable) {
          if (pick(0, 1) == 0) {
            ASSERT_EQ(it.findNext(a), m.findNext(likeEqual(a))) << ctx;
            break;
          }
        }
        if (pick(0, 1) == 0) {
          ASSERT_EQ(it.findNext(sameValue, a), m.findNext(likeValue(a))) << ctx;
        } else {
          ASSERT_EQ(it.findNextReference(a), m.findNext(sameAs(a))) << ctx;
        }
        break;
      case 22:
      case 23:
        ASSERT_EQ(it.remove(), m.itRemove()) << ctx;
        break;
      case 24:
        if (pick(0, 1) == 0) {
          ASSERT_EQ(it.removeNext(sameValue, a), m.removeNext(likeValue(a))) << ctx;
        } else {
          ASSERT_EQ(it.removeNextReference(a), m.removeNext(sameAs(a))) << ctx;
        }
        break;
      case 25:
        ASSERT_EQ(it.insertAfterPoint(asItem(a)), a) << ctx;
        m.insertAfterPoint(a);
        break;
      case 26:
        it.resetHere();
        m.resetHere();
        break;
      case 27: {
        // Copies read the source with an iterator: up to the first nil item.
        List copy(list);
        ASSERT_EQ(libItems(copy, m.n() + 1), m.prefix()) << ctx << ": copy";
        List assigned;
        fill(assigned, {pool[0], nullptr, pool[5]});
        assigned = list;
        ASSERT_EQ(libItems(assigned, m.n() + 1), m.prefix()) << ctx << ": assignment";
        List& self = list;
        list = self;
        if constexpr (collectable) {
          std::unique_ptr<ZtCollectable> c(list.copy());
          ASSERT_EQ(c->isA(), Kind::id) << ctx;
          ASSERT_EQ(libItems(*static_cast<List*>(c.get()), m.n() + 1), m.prefix()) << ctx << ": copy()";
          std::unique_ptr<ZtCollectable> s(list.newSpecies());
          ASSERT_EQ(s->isA(), Kind::id) << ctx;
          ASSERT_EQ(static_cast<List*>(s.get())->entries(), 0u) << ctx;
        }
        break;
      }
      case 28:
        if constexpr (collectable) {
          // Item by item with isEqual over what the iterators see, and of the same length.
          std::vector<void*> mine = m.prefix();
          std::vector<void*> theirs = mine;
          switch (pick(0, 4)) {
            case 0: if (!theirs.empty()) theirs.pop_back(); break;
            case 1: theirs.push_back(anyItem()); break;
            case 2: if (!theirs.empty()) theirs[pick(0, static_cast<int>(theirs.size()) - 1)] = anyItem(); break;
            case 3: theirs.insert(theirs.begin() + pick(0, static_cast<int>(theirs.size())), nullptr); break;
            default: break;
          }
          List other;
          fill(other, theirs);
          std::vector<void*> otherPrefix;
          for (void* p : theirs) {
            if (p == nullptr) break;
            otherPrefix.push_back(p);
          }
          bool equal = mine.size() == otherPrefix.size() &&
                       std::equal(mine.begin(), mine.end(), otherPrefix.begin(), matches);
          ASSERT_EQ(list == other, equal) << ctx;
          ASSERT_EQ(other == list, equal) << ctx;
        }
        break;
      case 29:
      case 30:
        if constexpr (collectable) {
          // += inserts every item of the other collection, -= removes once per item, both in
          // the other's apply order; the other may be the list itself.
          bool self = pick(0, 4) == 0;
          std::vector<void*> theirs;
          for (int k = pick(0, 3); k > 0; --k) theirs.push_back(anyItem());
          List other;
          fill(other, theirs);
          if (self) theirs = m.items();
          const List& source = self ? list : other;
          if (op == 29) {
            list += source;
            for (void* p : theirs) m.append(p);
          } else {
            list -= source;
            for (void* p : theirs) m.remove(likeEqual(p));
          }
        }
        break;
      default:
        break;
    }
    std::vector<CapturedError> got = errors.errors();
    errors.clear();
    ASSERT_EQ(got.size(), expected.size()) << ctx << ": reports";
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].code, expected[k].code) << ctx;
      ASSERT_EQ(got[k].severity, expected[k].severity) << ctx;
      ASSERT_EQ(got[k].classID, expected[k].classID) << ctx;
      ASSERT_EQ(got[k].text, expected[k].text) << ctx;
    }
    // A list-level removal of the iterator's own link leaves it nowhere: start it afresh.
    if (m.hereLost) {
      m.hereLost = false;
      if (m.here != 0 && m.pos(m.here) < 0) {
        it.reset();
        m.reset();
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(list, it, m, ctx));
  }
}

TYPED_TEST(RingModelTest, RandomSequencesMatchTheModel) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    this->run(seed, 500);
    if (this->HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Collectable lists on a binary stream

template <class List>
void storedOrderMatches(ZtClassID id) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<ZtCollectableInt>> objects;
    for (int k = pick(1, 4); k > 0; --k) objects.push_back(std::make_unique<ZtCollectableInt>(pick(-300, 300)));
    List list;
    std::vector<ZtCollectableInt*> order;
    for (int k = pick(0, 7); k > 0; --k) {
      ZtCollectableInt* o = objects[pick(0, static_cast<int>(objects.size()) - 1)].get();
      if (pick(0, 1) == 0) {
        list.append(o);
        order.push_back(o);
      } else {
        list.prepend(o);
        order.insert(order.begin(), o);
      }
    }

    // The object-graph form: the list is number 1, its items numbered from 2 as first met.
    std::string want;
    auto put16 = [&](int v) {
      want += static_cast<char>(v & 0xFF);
      want += static_cast<char>((v >> 8) & 0xFF);
    };
    want += ':';
    put16(id);
    want += '{';
    put16(static_cast<int>(order.size()));
    std::vector<const ZtCollectableInt*> numbered;
    for (const ZtCollectableInt* o : order) {
      auto seen = std::find(numbered.begin(), numbered.end(), o);
      if (seen != numbered.end()) {
        want += '@';
        put16(static_cast<int>(seen - numbered.begin()) + 2);
      } else {
        numbered.push_back(o);
        want += ':';
        put16(0x800A);
        want += '{';
        put16(o->value());
        want += '}';
      }
    }
    want += '}';

    std::ostringstream out;
    Ztbostream bout(out);
    list.recursiveSaveOn(bout);
    ASSERT_TRUE(bout.good());
    ASSERT_EQ(zt::test::hex(out.str()), zt::test::hex(want)) << "round " << round;

    // Restored, the items come back in the stored order, shared objects still shared.
    std::istringstream in(out.str());
    Ztbistream bin(in);
    ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(bin);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), id);
    auto* restored = static_cast<List*>(back);
    ASSERT_EQ(restored->entries(), order.size());
    for (std::size_t x = 0; x < order.size(); ++x) {
      auto* got = static_cast<ZtCollectableInt*>(restored->at(static_cast<int>(x)));
      ASSERT_EQ(got->value(), order[x]->value()) << "round " << round << " item " << x;
      for (std::size_t y = 0; y < x; ++y)
        ASSERT_EQ(got == restored->at(static_cast<int>(y)), order[x] == order[y]) << "round " << round;
    }
    ztDestroyGraph(back);
  }
}

TEST(ListModel, CollectableListsStoreAndRestoreInListOrder) {
  ErrorCapture errors;
  storedOrderMatches<ZtSlistCollectables>(0x8033);
  storedOrderMatches<ZtDlistCollectables>(0x8010);
  EXPECT_EQ(errors.count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Intrusive lists

struct Node : ZtIsvDlink {
  int id = 0;
};

class IsvModel {
 public:
  explicit IsvModel(const ZtIsvSlink* head) : head_(head) {}

  std::vector<Node*> links;
  const ZtIsvSlink* here = nullptr;  // head_: before the first link; nil: past the end
  bool hereLost = false;

  int n() const { return static_cast<int>(links.size()); }
  int pos(const ZtIsvSlink* a) const {
    for (int k = 0; k < n(); ++k)
      if (links[k] == a) return k;
    return -1;
  }
  bool inList(const ZtIsvSlink* a) const { return pos(a) >= 0; }
  Node* at(int i) const { return i >= 0 && i < n() ? links[i] : nullptr; }
  Node* last() const { return links.empty() ? nullptr : links.back(); }
  // The link whose next is `a`: the head for the first link.
  const ZtIsvSlink* findLeft(const ZtIsvSlink* a) const {
    int p = pos(a);
    if (p < 0) return nullptr;
    return p == 0 ? head_ : links[p - 1];
  }
  void insertAt(int i, Node* a) {
    if (i >= 0 && i <= n()) links.insert(links.begin() + i, a);
  }
  // After `left`: the head or one of the links.
  void insertAfter(const ZtIsvSlink* left, Node* a) {
    if (left == head_)
      insertAt(0, a);
    else if (inList(left))
      insertAt(pos(left) + 1, a);
  }
  Node* removeRight(const ZtIsvSlink* left) {
    int p = left == head_ ? 0 : inList(left) ? pos(left) + 1 : -1;
    return p >= 0 && p < n() ? erase(p) : nullptr;
  }
  Node* removeAt(int i) { return i >= 0 && i < n() ? erase(i) : nullptr; }
  Node* removeReference(const ZtIsvSlink* a) { return inList(a) ? erase(pos(a)) : nullptr; }
  void clear() {
    links.clear();
    if (here != nullptr && here != head_) hereLost = true;
  }

  // The iterator.
  void reset() { here = head_; }
  const ZtIsvSlink* next(const ZtIsvSlink* a) const {
    if (a == head_) return links.empty() ? nullptr : links.front();
    int p = pos(a);
    return p + 1 < n() ? links[p + 1] : nullptr;
  }
  const ZtIsvSlink* plus(int k) {
    for (int s = 0; s < k; ++s)
      if (here != nullptr) here = next(here);
    return here;
  }
  const ZtIsvSlink* key() const { return here == head_ ? nullptr : here; }
  void insertAfterPoint(Node* a) {
    if (here != nullptr) insertAfter(here, a);
  }
  // Singly linked: back to the left neighbour, then the link after it goes.
  Node* itRemoveSingly() {
    if (here == nullptr) return nullptr;
    if (here == head_) {
      here = nullptr;
      return nullptr;
    }
    int p = pos(here);
    here = p == 0 ? head_ : links[p - 1];
    bool lost = hereLost;
    Node* r = erase(p);
    hereLost = lost;  // the iterator itself moved off the link it removes
    return r;
  }
  // Doubly linked: the same, and past the end once the list is empty.
  Node* itRemoveDoubly() {
    Node* r = itRemoveSingly();
    if (links.empty()) here = nullptr;
    return r;
  }
  const ZtIsvSlink* dec() {
    if (here == nullptr)
      here = links.empty() ? head_ : links.back();
    else if (here != head_)
      here = findLeft(here);
    return here;
  }
  const ZtIsvSlink* minus(int k) {
    for (int s = 0; s < k; ++s) dec();
    return here;
  }

 private:
  Node* erase(int p) {
    Node* a = links[p];
    links.erase(links.begin() + p);
    if (a == here) hereLost = true;
    return a;
  }
  const ZtIsvSlink* head_;
};

struct IsvSlistKind {
  using List = ZtIsvSlist;
  using Iter = ZtIsvSlistIterator;
  static constexpr bool doubly = false;
};
struct IsvDlistKind {
  using List = ZtIsvDlist;
  using Iter = ZtIsvDlistIterator;
  static constexpr bool doubly = true;
};

template <class Kind>
class IsvModelTest : public ::testing::Test {
 protected:
  using List = typename Kind::List;
  using Iter = typename Kind::Iter;

  static void expectSame(const List& l, const Iter& it, const IsvModel& m, const std::string& ctx) {
    std::vector<Node*> got;
    for (ZtIsvSlink* p = l.head.next; p != nullptr && static_cast<int>(got.size()) <= m.n(); p = p->next)
      got.push_back(static_cast<Node*>(p));
    ASSERT_EQ(got, m.links) << ctx;
    ASSERT_EQ(l.entries(), static_cast<unsigned>(m.n())) << ctx;
    ASSERT_EQ(l.tail, m.links.empty() ? static_cast<const ZtIsvSlink*>(&l.head) : m.links.back()) << ctx;
    if constexpr (Kind::doubly) {
      for (int k = 0; k < m.n(); ++k)
        ASSERT_EQ(m.links[k]->prev, k == 0 ? &l.head : m.links[k - 1]) << ctx << ": prev of link " << k;
    }
    ASSERT_EQ(it.here, m.here) << ctx << ": iterator position";
  }

  void run(unsigned seed, int steps);

  Node nodes[10];
};

using IsvKinds = ::testing::Types<IsvSlistKind, IsvDlistKind>;
TYPED_TEST_SUITE(IsvModelTest, IsvKinds);

template <class Kind>
void IsvModelTest<Kind>::run(unsigned seed, int steps) {
  constexpr int kNodes = 10;
  for (int k = 0; k < kNodes; ++k) {
    nodes[k] = Node{};
    nodes[k].id = k;
  }
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  // Half the seeds start from the one-link constructor.
  std::unique_ptr<List> owned = seed % 2 == 0 ? std::make_unique<List>(&nodes[0]) : std::make_unique<List>();
  List& list = *owned;
  Iter it(list);
  IsvModel m(&list.head);
  if (seed % 2 == 0) m.links.push_back(&nodes[0]);
  m.reset();

  // A link of another list, which this list must not take for one of its own (singly linked
  // lists search for it).
  Node foreign;
  ZtIsvSlist other(&foreign);

  auto freeNode = [&]() -> Node* {
    std::vector<Node*> free;
    for (Node& nd : nodes)
      if (!m.inList(&nd)) free.push_back(&nd);
    return free.empty() ? nullptr : free[pick(0, static_cast<int>(free.size()) - 1)];
  };
  auto anyNode = [&]() -> Node* {
    int k = pick(-1, kNodes);
    if constexpr (!Kind::doubly)
      if (k == kNodes) return &foreign;
    return k < 0 || k >= kNodes ? nullptr : &nodes[k];
  };
  // The head, a link of the list, or nil.
  auto anyLeft = [&]() -> ZtIsvDlink* {
    int k = pick(-1, m.n());
    if (k < 0) return nullptr;
    return k == m.n() ? &list.head : m.links[k];
  };

  // Insertions weigh more, so that most of the ten links are in the list most of the time.
  std::vector<double> weights(22, 1.0);
  for (int k : {0, 1, 2, 16}) weights[k] = 3.0;
  std::discrete_distribution<int> chooseOp(weights.begin(), weights.end());

  for (int step = 0; step < steps; ++step) {
    int op = chooseOp(rng);
    std::string ctx = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                      std::to_string(op);
    int i = pick(-1, m.n() + 1);
    switch (op) {
      case 0:
      case 1:
        if (Node* a = freeNode()) {
          list.insertAt(i, a);
          m.insertAt(i, a);
        }
        break;
      case 2:
        if (Node* a = freeNode()) {
          ZtIsvDlink* left = anyLeft();
          list.insertAfterLink(left, a);
          m.insertAfter(left, a);
        }
        break;
      case 3:
        ASSERT_EQ(list.at(i), m.at(i)) << ctx;
        ASSERT_EQ(list.last(), m.last()) << ctx;
        break;
      case 4: {
        Node* a = anyNode();
        ASSERT_EQ(list.containsReference(a), m.inList(a)) << ctx;
        ASSERT_EQ(list.findLeftIsv(a), m.findLeft(a)) << ctx;
        break;
      }
      case 5: {
        ZtIsvDlink* left = anyLeft();
        Node* want = m.removeRight(left);
        ASSERT_EQ(list.removeRight(left), want) << ctx;
        if (want != nullptr) {
          ASSERT_EQ(want->next, nullptr) << ctx;
        }
        break;
      }
      case 6:
        ASSERT_EQ(list.removeAt(i), m.removeAt(i)) << ctx;
        break;
      case 7:
        ASSERT_EQ(list.removeFirst(), m.removeAt(0)) << ctx;
        break;
      case 8:
        ASSERT_EQ(list.removeLast(), m.removeAt(m.n() - 1)) << ctx;
        break;
      case 9: {
        Node* a = anyNode();
        ASSERT_EQ(list.removeReference(a), m.removeReference(a)) << ctx;
        if (pick(0, 5) == 0) {
          ASSERT_EQ(list.removeReference(&list.head), nullptr) << ctx;
        }
        break;
      }
      case 10:
        if (pick(0, 4) == 0) {
          // The former links keep their pointers; the caller unthreads them itself.
          std::vector<ZtIsvSlink*> nexts;
          for (Node* nd : m.links) nexts.push_back(nd->next);
          list.clear();
          for (std::size_t k = 0; k < nexts.size(); ++k) ASSERT_EQ(m.links[k]->next, nexts[k]) << ctx;
          for (Node* nd : m.links) nd->next = nd->prev = nullptr;
          m.clear();
        }
        break;
      case 11:
        if (pick(0, 1) == 0)
          it.reset(list);
        else
          it.reset();
        m.reset();
        break;
      case 12: {
        int k = pick(-1, 4);
        ASSERT_EQ(it += k, m.plus(k)) << ctx;
        break;
      }
      case 13:
        ASSERT_EQ(++it, m.plus(1)) << ctx;
        break;
      case 14:
        ASSERT_EQ(it(), m.plus(1)) << ctx;
        break;
      case 15:
        ASSERT_EQ(it.key(), m.key()) << ctx;
        break;
      case 16:
        if (Node* a = freeNode()) {
          it.insertAfterPoint(a);
          m.insertAfterPoint(a);
        }
        break;
      case 17:
      case 18:
        if constexpr (Kind::doubly) {
          Node* want = m.itRemoveDoubly();
          ASSERT_EQ(it.remove(), want) << ctx;
        } else {
          Node* want = m.itRemoveSingly();
          ASSERT_EQ(it.remove(), want) << ctx;
        }
        break;
      case 19:
      case 20:
        if constexpr (Kind::doubly) {
          ASSERT_EQ(--it, m.dec()) << ctx;
        }
        break;
      case 21:
        if constexpr (Kind::doubly) {
          int k = pick(-1, 4);
          ASSERT_EQ(it -= k, m.minus(k)) << ctx;
        }
        break;
      default:
        break;
    }
    if (m.hereLost) {
      m.hereLost = false;
      if (m.here != nullptr && !m.inList(m.here) && m.here != &list.head) {
        it.reset(list);
        m.reset();
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(list, it, m, ctx));
    ASSERT_EQ(other.head.next, &foreign) << ctx << ": the other list";
    ASSERT_EQ(other.entries(), 1u) << ctx;
  }
}

TYPED_TEST(IsvModelTest, RandomSequencesMatchTheModel) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    this->run(seed, 400);
    if (this->HasFatalFailure()) return;
  }
}

}  // namespace
