// The collection protocol's own operations (contains, removeAndDestroy, +=, -=, addContentsTo,
// select) checked against a plain vector model. They run on a client sequence collection
// that implements nothing but the pure operations, so every default is the library's own;
// random operation sequences compare both after every step.
#include "zt/frame/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/counted_item.h"
#include "support/xorshift.h"

namespace {

using zt::test::CountedItem;
using Items = std::vector<ZtCollectable*>;

// A client sequence collection kept in a vector. A unique one refuses an item equal to one it
// holds (insert answers null), as a set does; otherwise it keeps every item, as a bag does.
class ClientSeq : public ZtSequenceCollection {
 public:
  explicit ClientSeq(bool unique) : unique(unique) {}
  ZtCollectable* newSpecies() const override { return new ClientSeq(unique); }

  void apply(ApplyFun fn, void* data) override {
    for (ZtCollectable* item : items) fn(item, data);
  }
  void clear() override { items.clear(); }
  unsigned entries() const override { return static_cast<unsigned>(items.size()); }
  ZtCollectable* find(const ZtCollectable* x) const override {
    int i = index(x);
    return i < 0 ? nullptr : items[static_cast<unsigned>(i)];
  }
  ZtCollectable* insert(ZtCollectable* a) override { return unique && find(a) ? nullptr : append(a); }
  bool isEmpty() const override { return items.empty(); }
  unsigned occurrencesOf(const ZtCollectable* x) const override {
    return static_cast<unsigned>(std::count_if(items.begin(), items.end(), [x](auto* i) { return i->isEqual(x); }));
  }
  ZtCollectable* remove(const ZtCollectable* x) override {
    int i = index(x);
    if (i < 0) return nullptr;
    ZtCollectable* r = items[static_cast<unsigned>(i)];
    items.erase(items.begin() + i);
    return r;
  }
  ZtCollectable* append(ZtCollectable* a) override {
    items.push_back(a);
    return a;
  }
  ZtCollectable*& at(int i) override { return items.at(static_cast<unsigned>(i)); }
  ZtCollectable* at(int i) const override { return items.at(static_cast<unsigned>(i)); }
  ZtCollectable* first() const override { return items.empty() ? nullptr : items.front(); }
  int index(const ZtCollectable* x) const override {
    for (unsigned i = 0; i < items.size(); ++i)
      if (items[i]->isEqual(x)) return static_cast<int>(i);
    return -1;
  }
  ZtCollectable* insertAfter(int i, ZtCollectable* a) override {
    items.insert(items.begin() + i + 1, a);
    return a;
  }
  ZtCollectable* last() const override { return items.empty() ? nullptr : items.back(); }
  ZtCollectable* prepend(ZtCollectable* a) override {
    items.insert(items.begin(), a);
    return a;
  }

  const bool unique;
  Items items;
};

// ---- the model --------------------------------------------------------------------------

struct Model {
  bool unique;
  Items items;

  long firstMatch(const ZtCollectable* x) const {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i]->isEqual(x)) return static_cast<long>(i);
    return -1;
  }
  bool contains(const ZtCollectable* x) const { return firstMatch(x) >= 0; }
  void insert(ZtCollectable* a) {
    if (!unique || !contains(a)) items.push_back(a);
  }
  ZtCollectable* remove(const ZtCollectable* x) {
    long i = firstMatch(x);
    if (i < 0) return nullptr;
    ZtCollectable* r = items[static_cast<std::size_t>(i)];
    items.erase(items.begin() + i);
    return r;
  }
  // this += other and other.addContentsTo(this): every item of other, in its order, as it
  // was when the call began (so a collection may be its own source).
  void add(Items other) {
    for (auto* item : other) insert(item);
  }
  // this -= other: one removal per item of other.
  void subtract(Items other) {
    for (auto* item : other) remove(item);
  }
};

int inMask(const ZtCollectable* c, const void* data) {
  return (*static_cast<const unsigned*>(data) >> static_cast<const CountedItem*>(c)->value) & 1;
}

class CollectionModel : public testing::TestWithParam<std::uint64_t> {};

TEST_P(CollectionModel, DefaultsFollowTheModelThroughRandomSequences) {
  zt::test::Xorshift r(GetParam());
  const int liveBefore = CountedItem::live;
  constexpr int poolSize = 8;
  constexpr unsigned values = 6;  // fewer values than items: distinct objects compare equal

  std::vector<ZtCollectable*> pool;
  for (int i = 0; i < poolSize; ++i) pool.push_back(new CountedItem(static_cast<int>(r.in(0, values - 1))));

  // The second collection is set-like for odd seeds, bag-like for even ones.
  ClientSeq real[2] = {ClientSeq(false), ClientSeq(GetParam() % 2 == 1)};
  Model model[2] = {{false, {}}, {real[1].unique, {}}};

  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const unsigned t = r.in(0, 1), s = r.in(0, 1);  // target and source (may be the same)
    ZtCollection& target = real[t];
    const ZtCollection& source = real[s];
    CountedItem probeValue(static_cast<int>(r.in(0, values - 1)));
    const ZtCollectable* probe = r.oneIn(10) ? nullptr : r.oneIn(2) ? pool[r.in(0, poolSize - 1)] : &probeValue;

    switch (r.in(0, 9)) {
      case 0:
      case 1:
      case 2: {  // the client's own insert, to grow the collections
        ZtCollectable* item = pool[r.in(0, poolSize - 1)];
        target.insert(item);
        model[t].insert(item);
        break;
      }
      case 3:
        ASSERT_EQ(target.contains(probe), model[t].contains(probe));
        break;
      case 4: {  // removeAndDestroy deletes the item taken out, never the probe
        long k = model[t].firstMatch(probe);
        ZtCollectable* gone = k < 0 ? nullptr : model[t].items[static_cast<std::size_t>(k)];
        model[t].remove(probe);
        target.removeAndDestroy(probe);
        if (gone != nullptr) {
          // Forget the deleted object everywhere, in both, and give its pool slot a new item.
          for (int c = 0; c < 2; ++c) {
            std::erase(real[c].items, gone);
            std::erase(model[c].items, gone);
          }
          *std::find(pool.begin(), pool.end(), gone) = new CountedItem(static_cast<int>(r.in(0, values - 1)));
        }
        ASSERT_EQ(CountedItem::live - liveBefore, poolSize + 1);  // the pool and the probe value
        break;
      }
      case 5: {
        Items snapshot = model[s].items;
        target += source;
        model[t].add(snapshot);
        break;
      }
      case 6: {
        Items snapshot = model[s].items;
        target -= source;
        model[t].subtract(snapshot);
        break;
      }
      case 7: {
        Items snapshot = model[s].items;
        source.addContentsTo(&target);
        model[t].add(snapshot);
        break;
      }
      case 8: {
        unsigned mask = r.in(0, (1u << values) - 1);
        std::unique_ptr<ZtCollection> picked(source.select(inMask, &mask));
        auto* result = dynamic_cast<ClientSeq*>(picked.get());
        ASSERT_NE(result, nullptr);
        Model expected{model[s].unique, {}};
        for (auto* item : model[s].items)
          if ((mask >> static_cast<CountedItem*>(item)->value) & 1) expected.insert(item);
        EXPECT_EQ(result->unique, real[s].unique);
        EXPECT_EQ(result->items, expected.items);
        break;
      }
      default:
        if (r.oneIn(3)) {  // start over now and then, so the collections stay small
          target.clear();
          model[t].items.clear();
        }
    }
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(real[c].items, model[c].items) << "collection " << c;
      if (model[c].items.size() > 40) {
        real[c].clear();
        model[c].items.clear();
      }
    }
  }
  for (auto* item : pool) delete item;
  EXPECT_EQ(CountedItem::live, liveBefore);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CollectionModel, testing::Range<std::uint64_t>(1, 13));

// Fixed sequences the random walk reaches only by chance.
TEST(CollectionModelFixed, SelfAndDuplicateCases) {
  CountedItem a1(1), a2(1), b(2), c(3);
  ClientSeq bag(false);
  Model m{false, {}};
  for (ZtCollectable* x : Items{&a1, &b, &a2, &c, &a1}) {
    bag.insert(x);
    m.insert(x);
  }
  // -= with an item held twice in the source removes two matches here, the first ones.
  ClientSeq twice(false);
  twice.items = {&a2, &a2};
  bag -= twice;
  m.subtract(twice.items);
  EXPECT_EQ(bag.items, (Items{&b, &c, &a1}));
  EXPECT_EQ(bag.items, m.items);

  // A collection as its own source: += doubles a bag; -= then empties it.
  const ZtCollection& sameBag = bag;  // through a reference: `bag -= bag` reads as a self-assignment
  bag += sameBag;
  EXPECT_EQ(bag.items, (Items{&b, &c, &a1, &b, &c, &a1}));
  bag.addContentsTo(&bag);
  EXPECT_EQ(bag.entries(), 12u);
  bag -= sameBag;
  EXPECT_TRUE(bag.items.empty());

  // Into a set-like target, equal items after the first are refused, and a set is its own
  // source without change.
  ClientSeq set(true);
  bag.items = {&a1, &a2, &b};
  bag.addContentsTo(&set);
  EXPECT_EQ(set.items, (Items{&a1, &b}));
  const ZtCollection& sameSet = set;
  set += sameSet;
  EXPECT_EQ(set.items, (Items{&a1, &b}));
  set -= sameSet;
  EXPECT_TRUE(set.items.empty());

  // select accepting nothing: an empty collection of the same kind; the source unchanged.
  unsigned none = 0;
  std::unique_ptr<ZtCollection> empty(bag.select(inMask, &none));
  ASSERT_NE(dynamic_cast<ClientSeq*>(empty.get()), nullptr);
  EXPECT_TRUE(empty->isEmpty());
  EXPECT_EQ(bag.items, (Items{&a1, &a2, &b}));
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte offset of its
// virtual-table entry; the root's virtual destructor takes two entries, so the protocol's
// slot n (from 12 on) is entry n + 1.
template <class M>
long entryOf(M m) {
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof m == sizeof raw);
  std::memcpy(&raw, &m, sizeof raw);
  EXPECT_EQ(raw.ptr & 1, 1u) << "not virtual";
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

TEST(CollectionModelSlots, ProtocolSlotsFollowTheRootsInOrder) {
  using C = ZtCollection;
  using S = ZtSequenceCollection;
  using I = ZtCollectionIterator;
  const long collection[] = {
      entryOf(&C::apply),    entryOf(&C::clear),         entryOf(&C::clearAndDestroy), entryOf(&C::contains),
      entryOf(&C::entries),  entryOf(&C::find),          entryOf(&C::insert),          entryOf(&C::isEmpty),
      entryOf(&C::occurrencesOf), entryOf(&C::remove),   entryOf(&C::removeAndDestroy),
      entryOf(&S::append),
      entryOf(static_cast<ZtCollectable*& (S::*)(int)>(&S::at)),
      entryOf(static_cast<ZtCollectable* (S::*)(int) const>(&S::at)),
      entryOf(&S::first),    entryOf(&S::index),         entryOf(&S::insertAfter),     entryOf(&S::last),
      entryOf(&S::prepend),
  };
  for (long i = 0; i < static_cast<long>(std::size(collection)); ++i)
    EXPECT_EQ(collection[i], 12 + i + 1) << "slot " << 12 + i;

  const long iterator[] = {entryOf(&I::findNext), entryOf(&I::key), entryOf(&I::operator()), entryOf(&I::reset)};
  for (long i = 0; i < 4; ++i) EXPECT_EQ(iterator[i], i) << "iterator slot " << i;
}
#endif

}  // namespace
