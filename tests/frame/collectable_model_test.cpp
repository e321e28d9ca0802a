// The root class checked against a plain model: the defaults of the twelve virtual operations
// over a mix of root and derived objects, their place in the virtual table, and ztDestroy
// driven with an identity set of already-deleted items through random call sequences.
#include "zt/frame/collectable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "support/temp_dir.h"
#include "support/xorshift.h"
#include "zt/collections/hash_table.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"

namespace {

struct Plain : ZtCollectable {};                 // overrides nothing
struct WithData : ZtCollectable {                // overrides nothing, has state
  long payload[3] = {1, 2, 3};
};
struct OwnId : ZtCollectable {                   // answers its own id, keeps the root's copy
  ZtClassID isA() const override { return 0x0200; }
};

// The address folded to 16 bits: exclusive-or of every 16-bit part of its bytes.
unsigned foldModel(const void* p) {
  unsigned char bytes[sizeof p];
  std::memcpy(bytes, &p, sizeof p);
  std::uint16_t parts[sizeof p / 2];
  std::memcpy(parts, bytes, sizeof parts);
  unsigned h = 0;
  for (std::uint16_t part : parts) h ^= part;
  return h;
}

int compareModel(const void* a, const void* b) {
  if (a == b) return 0;
  return std::less<const void*>()(b, a) ? 1 : -1;
}

TEST(CollectableModel, RootDefaultsOverRootAndDerivedObjects) {
  ZtCollectable roots[3];
  Plain plain;
  WithData data;
  OwnId own;
  auto heap1 = std::make_unique<ZtCollectable>();
  auto heap2 = std::make_unique<Plain>();
  const ZtCollectable* all[] = {&roots[0], &roots[1], &roots[2], &plain, &data, &own, heap1.get(), heap2.get()};
  for (const ZtCollectable* a : all) {
    EXPECT_EQ(a->isA(), a == &own ? 0x0200 : 0x8007);
    EXPECT_EQ(a->binaryStoreSize(), 0u);
    EXPECT_EQ(a->hash(), foldModel(a));
    EXPECT_LE(a->hash(), 0xFFFFu);
    for (const ZtCollectable* b : all) {
      EXPECT_EQ(a->compareTo(b), compareModel(a, b));
      EXPECT_EQ(a->isEqual(b), a == b);
      EXPECT_EQ(ztIsEqualFun(a, b), a == b ? 1 : 0);
    }
  }
}

TEST(CollectableModel, NewSpeciesAndCopyOfAClassWithoutOverridesAreRootObjects) {
  ZtCollectable root;
  Plain plain;
  WithData data;
  OwnId own;
  for (const ZtCollectable* source : std::initializer_list<const ZtCollectable*>{&root, &plain, &data, &own}) {
    std::unique_ptr<ZtCollectable> species(source->newSpecies());
    std::unique_ptr<ZtCollectable> copied(source->copy());
    for (const ZtCollectable* made : {species.get(), copied.get()}) {
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(typeid(*made), typeid(ZtCollectable));
      EXPECT_EQ(made->isA(), 0x8007);
      EXPECT_NE(made, source);
      EXPECT_FALSE(made->isEqual(source));
      EXPECT_FALSE(source->isEqual(made));
    }
    EXPECT_NE(species.get(), copied.get());
  }
}

TEST(CollectableModel, RootSaveAndRestoreTouchNothing) {
  Plain plain;
  ZtCollectable& object = plain;  // through the virtual slots, as the persistence engine calls them

  std::ostringstream binaryOut, textOut;
  {
    Ztbostream b(binaryOut);
    Ztpostream p(textOut);
    object.saveGuts(b);
    object.saveGuts(p);
    p.flush();
    EXPECT_FALSE(b.fail());
    EXPECT_FALSE(p.fail());
  }
  EXPECT_EQ(binaryOut.str(), "");
  EXPECT_EQ(textOut.str(), "");

  std::istringstream binaryIn("AB"), textIn("CD");
  Ztbistream bi(binaryIn);
  Ztpistream pi(textIn);
  object.restoreGuts(bi);
  object.restoreGuts(pi);
  EXPECT_TRUE(bi.good());
  EXPECT_EQ(binaryIn.get(), 'A');
  EXPECT_EQ(textIn.get(), 'C');

  zt::test::TempDir dir;
  const std::string path = dir.path("root.bin");
  zt::test::writeFileBytes(path, "xyz");
  {
    ZtFile f(path.c_str());
    ASSERT_TRUE(f.SeekTo(1));
    object.saveGuts(f);
    EXPECT_EQ(f.CurOffset(), 1);
    object.restoreGuts(f);
    EXPECT_EQ(f.CurOffset(), 1);
    EXPECT_EQ(f.Error(), 0);
  }
  EXPECT_EQ(zt::test::readFileBytes(path), "xyz");
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte offset of its
// virtual-table entry; the virtual destructor takes two entries (complete and deleting).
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

TEST(CollectableModel, TheTwelveOperationsHoldTheirSlotsInOrder) {
  using C = ZtCollectable;
  const long entries[] = {
      entryOf(&C::isA),
      entryOf(&C::newSpecies),
      entryOf(&C::copy),
      -1,  // slot 3: the destructor
      entryOf(&C::binaryStoreSize),
      entryOf(&C::compareTo),
      entryOf(&C::hash),
      entryOf(&C::isEqual),
      entryOf(static_cast<void (C::*)(ZtFile&)>(&C::restoreGuts)),
      entryOf(static_cast<void (C::*)(Ztvistream&)>(&C::restoreGuts)),
      entryOf(static_cast<void (C::*)(ZtFile&) const>(&C::saveGuts)),
      entryOf(static_cast<void (C::*)(Ztvostream&) const>(&C::saveGuts)),
  };
  for (long slot = 0; slot < 12; ++slot) {
    if (slot == 3) continue;
    EXPECT_EQ(entries[slot], slot < 3 ? slot : slot + 1) << "slot " << slot;
  }
}
#endif

// ---- ztDestroy with a seen set ------------------------------------------------------------

// Items whose equality is by a shared value, so an identity set must still tell them apart.
struct Tracked : ZtCollectable {
  explicit Tracked(int i) : id(i) {}
  ~Tracked() override { destroyed.push_back(id); }
  unsigned hash() const override { return static_cast<unsigned>(id % 3); }
  bool isEqual(const ZtCollectable* c) const override {
    auto* t = dynamic_cast<const Tracked*>(c);
    return t != nullptr && t->id % 3 == id % 3;
  }
  int id;
  static inline std::vector<int> destroyed;
};

TEST(CollectableModel, DestroyDeletesEachObjectOnceThroughItsSeenSet) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    zt::test::Xorshift r(seed);
    constexpr int n = 10;
    std::vector<Tracked*> items;
    std::vector<bool> alive(n, true);
    for (int i = 0; i < n; ++i) items.push_back(new Tracked(i));
    Tracked::destroyed.clear();

    ZtIdentitySet seen;
    std::set<int> modelSeen;
    std::vector<int> modelDestroyed;
    // What ztDestroy(item i, seen or null) must do.
    auto model = [&](int i, bool withSeen) {
      if (withSeen) {
        if (modelSeen.count(i)) return;
        modelSeen.insert(i);
      }
      alive[i] = false;
      modelDestroyed.push_back(i);
    };
    // A call is valid while the item is alive, or when the seen set already holds it.
    auto callable = [&](int i, bool withSeen) { return alive[i] || (withSeen && modelSeen.count(i)); };

    for (int step = 0; step < 150; ++step) {
      int i = static_cast<int>(r.in(0, n - 1));
      int j = static_cast<int>(r.in(0, n - 1));
      switch (r.in(0, 4)) {
        case 0:
          if (!callable(i, false)) continue;
          ztDestroy(items[i], nullptr);
          model(i, false);
          break;
        case 1:
          ztDestroy(nullptr, &seen);  // nothing to delete, nothing to remember
          break;
        case 2:
          if (!callable(i, true) || !callable(j, true)) continue;
          ztDestroyKeyAndValue(items[i], items[j], &seen);
          model(i, true);
          model(j, true);
          break;
        default:
          if (!callable(i, true)) continue;
          ztDestroy(items[i], &seen);
          model(i, true);
      }
      ASSERT_EQ(Tracked::destroyed, modelDestroyed) << "step " << step;
      ASSERT_EQ(seen.entries(), modelSeen.size()) << "step " << step;
    }
    for (int i = 0; i < n; ++i)
      if (alive[i]) delete items[i];
  }
}

}  // namespace
