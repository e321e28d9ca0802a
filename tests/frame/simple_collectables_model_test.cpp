// The simple collectables (int, date, time, string, and the two associations) against a plain
// reference model of every slot.
//
// The model restates each class from its rules: the identifier; hash() (an int's 16 bits, a
// date's or time's low 16 bits, a string's length exclusive-or its 16-bit words with an odd
// last character on its own, an association's key hash, an identity association's folded key
// address); isEqual and compareTo (same class and same value; an association asks its
// argument about its key, an identity association compares key addresses); binaryStoreSize
// (2, 4, 4, length + 2, and an association's key and value sized as outermost objects); and
// the stored form on a ZtFile, a binary and a portable stream, written out by hand
// (graph_bytes_model.h).
//
// Random but reproducible objects are made, values over the whole range (strings of any byte
// but NUL, long enough to wrap the portable text), associations nesting and sharing earlier
// objects, with key and value sometimes one object or null. For each, the slots, the stored
// bytes on all three media, the restored object's own save (the same bytes again), copy()
// and newSpecies() are compared with the model, and every pair of objects is compared with
// isEqual and compareTo.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frame/graph_bytes_model.h"
#include "frame/persist_media.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/frame/factory.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/file.h"

namespace {

using zt::test::GraphBytes;
using zt::test::Medium;

unsigned foldAddress(const void* p) {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  unsigned h = 0;
  for (unsigned shift = 0; shift < sizeof v * 8; shift += 16) h ^= static_cast<unsigned>((v >> shift) & 0xFFFF);
  return h;
}

const ZtCollectableAssociation* asAssoc(const ZtCollectable* o) {
  return static_cast<const ZtCollectableAssociation*>(o);
}
int intOf(const ZtCollectable* o) { return static_cast<const ZtCollectableInt*>(o)->value(); }
std::uint32_t dateOf(const ZtCollectable* o) { return static_cast<const ZtCollectableDate*>(o)->value().julian; }
std::uint32_t timeOf(const ZtCollectable* o) { return static_cast<const ZtCollectableTime*>(o)->value().seconds; }
std::string stringOf(const ZtCollectable* o) {
  const ZtCString& s = static_cast<const ZtCollectableString*>(o)->value();
  return std::string(s.data(), s.length());
}
bool isAssoc(const ZtCollectable* o) { return o->isA() == 0x8008 || o->isA() == 0x805F; }
// Whether following keys from `o` ends at a value object (not at a null key).
bool keyChainEnds(const ZtCollectable* o) {
  while (o != nullptr && isAssoc(o)) o = static_cast<const ZtCollectableAssociation*>(o)->key();
  return o != nullptr;
}

// --- The model ----------------------------------------------------------------------------

unsigned modelStringHash(std::string s, bool caseSensitive) {
  if (!caseSensitive)
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  unsigned h = static_cast<unsigned>(s.size()) & 0xFFFF;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    h ^= static_cast<unsigned char>(s[i]) | (static_cast<unsigned char>(s[i + 1]) << 8);
  if (s.size() % 2) h ^= static_cast<unsigned char>(s.back());
  return h;
}

unsigned modelHash(const ZtCollectable* o, bool caseSensitive = true) {
  if (o == nullptr) return 0;  // an association without a key
  switch (o->isA()) {
    case 0x800A: return static_cast<std::uint16_t>(intOf(o));
    case 0x8009: return dateOf(o) & 0xFFFF;
    case 0x800C: return timeOf(o) & 0xFFFF;
    case 0x800B: return modelStringHash(stringOf(o), caseSensitive);
    case 0x8008: return modelHash(asAssoc(o)->key(), caseSensitive);
    case 0x805F: return foldAddress(asAssoc(o)->key());
    default: return 0;
  }
}

bool modelEqual(const ZtCollectable* a, const ZtCollectable* b, bool caseSensitive = true) {
  switch (a->isA()) {
    case 0x800A: return b->isA() == 0x800A && intOf(a) == intOf(b);
    case 0x8009: return b->isA() == 0x8009 && dateOf(a) == dateOf(b);
    case 0x800C: return b->isA() == 0x800C && timeOf(a) == timeOf(b);
    case 0x800B: {
      if (b->isA() != 0x800B) return false;
      std::string x = stringOf(a), y = stringOf(b);
      if (caseSensitive) return x == y;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(x[i])) != std::toupper(static_cast<unsigned char>(y[i])))
          return false;
      return true;
    }
    case 0x8008: return modelEqual(b, asAssoc(a)->key(), caseSensitive);  // the argument is asked
    case 0x805F:
      if (b->isA() == 0x805F) return asAssoc(a)->key() == asAssoc(b)->key();
      return asAssoc(a)->key() == b;
    default: return false;
  }
}

int sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The sign of a->compareTo(b) where the rules fix it (same class of value); nullopt otherwise.
std::optional<int> modelCompare(const ZtCollectable* a, const ZtCollectable* b) {
  if (a->isA() == 0x805F) {
    auto ka = reinterpret_cast<std::uintptr_t>(asAssoc(a)->key()), kb = reinterpret_cast<std::uintptr_t>(b);
    return ka < kb ? -1 : ka == kb ? 0 : 1;
  }
  if (a->isA() == 0x8008) {
    const ZtCollectable* key = asAssoc(a)->key();
    if (key == nullptr) return std::nullopt;
    auto inner = modelCompare(b, key);  // the negation of b->compareTo(key)
    if (!inner) return std::nullopt;
    return -*inner;
  }
  if (a->isA() != b->isA()) return std::nullopt;
  switch (a->isA()) {
    case 0x800A: return sign(static_cast<long long>(intOf(a)) - intOf(b));
    case 0x8009: return sign(static_cast<long long>(dateOf(a)) - dateOf(b));
    case 0x800C: return sign(static_cast<long long>(timeOf(a)) - timeOf(b));
    case 0x800B: return sign(std::strcmp(stringOf(a).c_str(), stringOf(b).c_str()));
    default: return std::nullopt;
  }
}

// The bytes an object takes on a ZtFile inside a save that already numbered `seen`.
unsigned modelSizeIn(const ZtCollectable* o, std::vector<const ZtCollectable*>& seen) {
  if (o == nullptr || std::find(seen.begin(), seen.end(), o) != seen.end()) return 4;
  seen.push_back(o);
  if (isAssoc(o)) return 2 + modelSizeIn(asAssoc(o)->key(), seen) + modelSizeIn(asAssoc(o)->value(), seen);
  return 2 + (o->isA() == 0x800A ? 2 : o->isA() == 0x800B ? static_cast<unsigned>(stringOf(o).size()) + 2 : 4);
}
// As an outermost object: the magic number, then the object in a save of its own.
unsigned modelStoreSize(const ZtCollectable* o) {
  std::vector<const ZtCollectable*> seen;
  return 4 + modelSizeIn(o, seen);
}
unsigned modelBinaryStoreSize(const ZtCollectable* o) {
  switch (o->isA()) {
    case 0x800A: return 2;
    case 0x8009:
    case 0x800C: return 4;
    case 0x800B: return static_cast<unsigned>(stringOf(o).size()) + 2;
    default: return modelStoreSize(asAssoc(o)->key()) + modelStoreSize(asAssoc(o)->value());
  }
}

std::string modelBytes(Medium m, const ZtCollectable* o) {
  GraphBytes g(m);
  g.object(o);
  return g.bytes();
}

// --- The driver ---------------------------------------------------------------------------

ZtCollectable* newIDAssociation() { return new ZtCollectableIDAssociation; }

class SimpleCollectablesModel : public ::testing::TestWithParam<unsigned> {
 protected:
  std::mt19937 rng{GetParam()};
  std::vector<std::unique_ptr<ZtCollectable>> pool;

  SimpleCollectablesModel() { ztAddToFactory(&newIDAssociation, 0x805F); }
  ~SimpleCollectablesModel() override { ztRemoveFromFactory(0x805F); }

  std::uint32_t any32() {
    switch (pick(4)) {
      case 0: return static_cast<std::uint32_t>(pick(3));  // 0 is the invalid value
      case 1: return 0xFFFFFFFFu - static_cast<std::uint32_t>(pick(3));
      default: return std::uniform_int_distribution<std::uint32_t>()(rng);
    }
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  ZtCollectable* existing(bool allowNull) {
    if (pool.empty() || (allowNull && pick(8) == 0)) return nullptr;
    return pool[pick(static_cast<int>(pool.size()))].get();
  }

  ZtCollectable* make() {
    switch (pick(7)) {
      case 0: {
        static const int specials[] = {0, 1, -1, 5, 30000, -30000, 32767, -32768};
        int v = pick(2) ? specials[pick(8)] : pick(65536) - 32768;
        return new ZtCollectableInt(v);
      }
      case 1: {
        ZtDate d;
        d.julian = any32();
        return new ZtCollectableDate(d);
      }
      case 2: {
        ZtTime t;
        t.seconds = any32();
        return new ZtCollectableTime(t);
      }
      case 3: {
        int n = pick(3) == 0 ? pick(3) : pick(260);
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(pick(4) ? 'a' + pick(26) : 1 + pick(255));
        return new ZtCollectableString(s.c_str());
      }
      default: {
        ZtCollectable* k = existing(true);
        ZtCollectable* v = pick(4) == 0 ? k : existing(true);
        if (pick(3) == 0) return new ZtCollectableIDAssociation(k, v);
        return new ZtCollectableAssociation(k, v);
      }
    }
  }

  void checkSlots(const ZtCollectable* o) {
    EXPECT_EQ(o->hash(), modelHash(o)) << "hash";
    EXPECT_EQ(o->binaryStoreSize(), modelBinaryStoreSize(o)) << "binaryStoreSize";
    EXPECT_EQ(o->recursiveStoreSize(), modelStoreSize(o)) << "recursiveStoreSize";
    if (keyChainEnds(o)) {
      EXPECT_TRUE(o->isEqual(o)) << "an object equals itself";
    }

    // binaryStoreSize is what saveGuts(ZtFile&) writes.
    zt::test::TempDir dir;
    std::string path = dir.path("guts.bin");
    {
      ZtFile f(path.c_str());
      o->saveGuts(f);
      EXPECT_EQ(f.Error(), 0);
    }
    EXPECT_EQ(zt::test::readFileBytes(path).size(), modelBinaryStoreSize(o)) << "saveGuts(ZtFile&)";

    std::unique_ptr<ZtCollectable> copy(o->copy());
    ASSERT_NE(copy.get(), o);
    EXPECT_EQ(copy->isA(), o->isA()) << "copy";
    for (Medium m : {Medium::file, Medium::binary, Medium::portable})
      EXPECT_EQ(zt::test::hex(modelBytes(m, copy.get())), zt::test::hex(modelBytes(m, o))) << "copy's contents";
    if (isAssoc(o)) {
      EXPECT_EQ(asAssoc(copy.get())->key(), asAssoc(o)->key()) << "a copied association shares its key";
      EXPECT_EQ(asAssoc(copy.get())->value(), asAssoc(o)->value());
    } else {
      EXPECT_TRUE(copy->isEqual(o) && o->isEqual(copy.get())) << "copy";
    }
    if (o->isA() == 0x800B) {
      EXPECT_EQ(static_cast<ZtCollectableString*>(copy.get())->value().data(),
                static_cast<const ZtCollectableString*>(o)->value().data())
          << "a copied string shares its characters";
    }

    std::unique_ptr<ZtCollectable> species(o->newSpecies());
    EXPECT_EQ(species->isA(), o->isA()) << "newSpecies";
    if (isAssoc(o)) {
      EXPECT_EQ(asAssoc(species.get())->key(), nullptr);
      EXPECT_EQ(asAssoc(species.get())->value(), nullptr);
    } else if (o->isA() == 0x800A) {
      EXPECT_EQ(intOf(species.get()), 0);
    } else if (o->isA() == 0x800B) {
      EXPECT_EQ(stringOf(species.get()), "");
    }
  }

  void checkStored(const ZtCollectable* o) {
    for (Medium m : {Medium::file, Medium::binary, Medium::portable}) {
      SCOPED_TRACE(zt::test::mediumName(m));
      zt::test::Saved saved = zt::test::saveOn(m, o);
      EXPECT_FALSE(saved.failed);
      std::string want = modelBytes(m, o);
      ASSERT_EQ(zt::test::hex(saved.bytes), zt::test::hex(want));
      if (m == Medium::file) {
        EXPECT_EQ(saved.bytes.size(), o->recursiveStoreSize());
      }

      zt::test::Restored back = zt::test::restoreFrom(m, saved.bytes);
      ASSERT_NE(back.object, nullptr);
      std::unique_ptr<ZtCollectable> restored(back.object);
      EXPECT_EQ(restored->isA(), o->isA());
      // Its own save writes the same bytes: same values, same sharing (key and value one
      // object again where they were).
      EXPECT_EQ(zt::test::hex(zt::test::saveOn(m, restored.get()).bytes), zt::test::hex(want)) << "restored";
      if (!isAssoc(o)) {
        EXPECT_TRUE(restored->isEqual(o)) << "restored value";
      }
      destroyParts(restored.get());
    }
  }

  // Deletes what a restored association graph holds, each object once.
  static void destroyParts(ZtCollectable* o) {
    std::vector<ZtCollectable*> seen;
    struct Walk {
      static void go(ZtCollectable* x, std::vector<ZtCollectable*>& seen) {
        if (x == nullptr || !isAssoc(x) || std::find(seen.begin(), seen.end(), x) != seen.end()) return;
        seen.push_back(x);
        auto* a = static_cast<ZtCollectableAssociation*>(x);
        for (ZtCollectable* part : {a->key(), a->value()}) {
          if (part == nullptr || std::find(seen.begin(), seen.end(), part) != seen.end()) continue;
          go(part, seen);
          if (std::find(seen.begin(), seen.end(), part) == seen.end()) seen.push_back(part);
          delete part;
        }
      }
    };
    Walk::go(o, seen);  // `o` itself stays the caller's
  }
};

TEST_P(SimpleCollectablesModel, EverySlotAgreesWithTheModel) {
  for (int n = 0; n < 90; ++n) {
    pool.emplace_back(make());
    const ZtCollectable* o = pool.back().get();
    SCOPED_TRACE("object " + std::to_string(n) + ", class " + std::to_string(o->isA()));
    checkSlots(o);
    checkStored(o);
    if (HasFatalFailure()) return;
  }
  for (auto& a : pool) {
    for (auto& b : pool) {
      SCOPED_TRACE("classes " + std::to_string(a->isA()) + ", " + std::to_string(b->isA()));
      if (isAssoc(a.get()) && asAssoc(a.get())->key() == nullptr) continue;
      if (a->isA() == 0x8008 && isAssoc(asAssoc(a.get())->key())) continue;  // asks b about an association
      if (!isAssoc(a.get()) || a->isA() == 0x805F || !isAssoc(b.get())) {
        ASSERT_EQ(a->isEqual(b.get()), modelEqual(a.get(), b.get())) << "isEqual";
      }
      if (auto want = modelCompare(a.get(), b.get())) {
        ASSERT_EQ(sign(a->compareTo(b.get())), *want) << "compareTo";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimpleCollectablesModel, ::testing::Values(1u, 2u, 3u));

// With the case setting off, strings that differ only in case are one value: equal, one hash.
TEST(SimpleCollectablesModelCase, CaseInsensitiveStringsFollowTheSetting) {
  std::mt19937 rng(9);
  std::vector<std::unique_ptr<ZtCollectable>> strings;
  for (int n = 0; n < 40; ++n) {
    std::string s;
    int len = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < len; ++i) s += "aAbB1_"[std::uniform_int_distribution<int>(0, 5)(rng)];
    strings.emplace_back(new ZtCollectableString(s.c_str()));
  }
  int previous = ZtCString::setCaseSensitive(0);
  for (auto& a : strings) {
    EXPECT_EQ(a->hash(), modelHash(a.get(), false)) << stringOf(a.get());
    for (auto& b : strings)
      EXPECT_EQ(a->isEqual(b.get()), modelEqual(a.get(), b.get(), false)) << stringOf(a.get()) << " " << stringOf(b.get());
  }
  ZtCString::setCaseSensitive(previous);
}

}  // namespace
