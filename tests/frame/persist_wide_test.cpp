// Wide graphs: graphs beyond the 16-bit numbers and counts are written in the wide form when
// the client asks for it, every reader takes both forms, and a graph that fits is written
// byte for byte as without the setting.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/dlist.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/collections/stack_queue.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/util/bit_vector.h"

using zt::test::ErrorCapture;
using zt::test::hex;
using zt::test::Medium;
using zt::test::restoreFrom;
using zt::test::saveOn;
using zt::test::unhex;

namespace {

constexpr Medium kMedia[] = {Medium::file, Medium::binary, Medium::portable};

// Turns the calling client's setting on or off for one scope.
struct WideGraphs {
  explicit WideGraphs(int on) : old(ztSetWideGraphs(on)) {}
  ~WideGraphs() { ztSetWideGraphs(old); }
  int old;
};

int valueOf(const ZtCollectable* o) { return static_cast<const ZtCollectableInt*>(o)->value(); }

std::vector<ZtCollectable*> itemsOf(ZtCollectable* c) {
  std::vector<ZtCollectable*> out;
  static_cast<ZtCollection*>(c)->apply(
      [](ZtCollectable* item, void* data) { static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item); },
      &out);
  return out;
}

// A vector holding the int 5 twice, as the wide form stores it.
struct WideExample {
  Medium medium;
  std::string bytes;
};

const WideExample kWideExamples[] = {
    {Medium::file, unhex("88 88 00 00 ff 80 28 80 02 00 00 00 0a 80 05 00 ff ff 02 00 00 00")},
    {Medium::binary, unhex("3a ff 80 7b 3a 28 80 7b 02 00 00 00 3a 0a 80 7b 05 00 7d 40 02 00 00 00 7d 7d")},
    {Medium::portable, ":33023\n\\[:32808\n\\[2\n:32778\n\\[5\n\\]@2\n\\]\\]"},
};

}  // namespace

TEST(WideGraphs, SettingIsPerClientAndAnswersThePreviousValue) {
  EXPECT_EQ(ztGetWideGraphs(), 0);
  EXPECT_EQ(ztSetWideGraphs(7), 0);
  EXPECT_EQ(ztGetWideGraphs(), 1);
  int other = -1;
  std::thread([&] { other = ztGetWideGraphs(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ztSetWideGraphs(0), 1);
  // No class is made for the marker's identifier.
  EXPECT_EQ(ztCreateFromFactory(ZT_ID_WIDE_GRAPH), nullptr);
}

// The worked examples of the wide form read back on every medium, whatever the setting.
TEST(WideGraphs, ReadersTakeTheWideFormWhateverTheSetting) {
  for (int setting : {0, 1}) {
    WideGraphs wide(setting);
    for (const WideExample& e : kWideExamples) {
      SCOPED_TRACE(zt::test::mediumName(e.medium));
      ErrorCapture errors;
      auto r = restoreFrom(e.medium, e.bytes);
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_FALSE(r.failed);
      ASSERT_NE(r.object, nullptr);
      ASSERT_EQ(r.object->isA(), ZT_ID_ORDERED);
      std::vector<ZtCollectable*> items = itemsOf(r.object);
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0], items[1]);
      EXPECT_EQ(valueOf(items[0]), 5);
      ztDestroyGraph(r.object);
    }
  }
}

// One graph beyond every 16-bit field: 70,000 ints in one vector, each referred to again from a
// second vector (back-references beyond 32767), and a string of 70,000 characters.
TEST(WideGraphs, AGraphBeyondTheDefinedFormsFailsOrGoesWide) {
  constexpr int kItems = 70000;
  ZtOrdered first(kItems), again(kItems), root;
  std::vector<ZtCollectableInt> ints;
  ints.reserve(kItems);
  for (int i = 0; i < kItems; ++i) ints.emplace_back(i % 30000);
  for (auto& x : ints) {
    first.insert(&x);
    again.insert(&x);
  }
  std::string text(kItems, 'x');
  for (int i = 0; i < kItems; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  ZtCollectableString longString(ZtCString(text.data(), kItems));
  root.insert(&first);
  root.insert(&again);
  root.insert(&longString);

  for (Medium m : kMedia) {
    SCOPED_TRACE(zt::test::mediumName(m));
    EXPECT_TRUE(saveOn(m, &root).failed);  // the setting is off: the save fails visibly

    WideGraphs wide(1);
    const zt::test::Saved saved = saveOn(m, &root);
    ASSERT_FALSE(saved.failed);
    if (m == Medium::file) {
      EXPECT_EQ(hex(saved.bytes.substr(0, 12)), "88 88 00 00 ff 80 28 80 03 00 00 00");
      EXPECT_EQ(root.recursiveStoreSize(), saved.bytes.size());
    }
    ErrorCapture errors;
    auto r = restoreFrom(m, saved.bytes);
    EXPECT_EQ(errors.count(), 0u);
    ASSERT_FALSE(r.failed);
    ASSERT_NE(r.object, nullptr);
    std::vector<ZtCollectable*> parts = itemsOf(r.object);
    ASSERT_EQ(parts.size(), 3u);
    std::vector<ZtCollectable*> a = itemsOf(parts[0]), b = itemsOf(parts[1]);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kItems));
    ASSERT_EQ(b, a);  // the same objects: the sharing survived
    for (int i = 0; i < kItems; i += 997) EXPECT_EQ(valueOf(a[static_cast<std::size_t>(i)]), i % 30000);
    const ZtCString& back = static_cast<ZtCollectableString*>(parts[2])->value();
    EXPECT_TRUE(std::string(back.data(), back.length()) == text);
    ztDestroyGraph(r.object);
  }
  EXPECT_EQ(root.recursiveStoreSize() > 0, true);
}

// Damaged wide input is refused as the defined forms are: no count or length reserves space,
// back-references are checked, and a marker anywhere but at the start is an unknown class.
TEST(WideGraphs, DamagedWideInputFailsWithItsReport) {
  struct Case {
    const char* name;
    Medium medium;
    std::string input;
    std::uint16_t code;  // 0: no report, only the failure state
  };
  const Case cases[] = {
      {"count far beyond the input", Medium::file, unhex("88 88 00 00 ff 80 28 80 ff ff ff ff 0a 80 05 00"), 0},
      {"string length far beyond the input", Medium::file, unhex("88 88 00 00 ff 80 0b 80 f0 ff ff ff 61 62"), 0},
      {"string length far beyond the input on a stream", Medium::binary,
       unhex("3a ff 80 7b 3a 0b 80 7b f0 ff ff ff 61 62"), 0},
      {"back-reference beyond the objects read", Medium::file,
       unhex("88 88 00 00 ff 80 28 80 01 00 00 00 ff ff 00 00 01 00"), MAIN_INDEX},
      {"negative back-reference", Medium::binary, unhex("3a ff 80 7b 40 ff ff ff ff 7d"), MAIN_INDEX},
      {"marker inside a graph", Medium::file, unhex("88 88 00 00 28 80 01 00 ff 80 0a 80 05 00"), MAIN_NOCREATE},
      {"marker inside a wide graph", Medium::portable, ":33023\n\\[:32808\n\\[1\n:33023\n\\[\\]\\]\\]",
       MAIN_NOCREATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorCapture errors;
    auto r = restoreFrom(c.medium, c.input);
    if (c.code == 0) {
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_TRUE(r.failed);
    } else {
      EXPECT_TRUE(errors.has(c.code));
    }
    ztDestroyGraph(r.object);
  }
  // Cut anywhere, a wide graph fails or ends without harm. (On a binary stream the closing
  // braces are not checked, as in the defined form: a byte read at the end changes no state.)
  for (const WideExample& e : kWideExamples) {
    const std::size_t unchecked = e.medium == Medium::binary ? 2 : 0;
    for (std::size_t cut = 0; cut + unchecked < e.bytes.size(); ++cut) {
      ErrorCapture errors;
      auto r = restoreFrom(e.medium, e.bytes.substr(0, cut));
      EXPECT_TRUE(r.failed || r.atEnd) << zt::test::mediumName(e.medium) << " cut at " << cut;
      ztDestroyGraph(r.object);
    }
  }
}

namespace {

// A graph of every library class, with shared items, small enough for the defined forms.
// `made` owns every object made here (an item a set refuses included); the dictionaries own
// their associations.
ZtCollectable* randomGraph(std::mt19937& rng, std::vector<std::unique_ptr<ZtCollectable>>& made) {
  auto keep = [&](ZtCollectable* o) {
    made.emplace_back(o);
    return o;
  };
  std::vector<ZtCollectable*> leaves;
  auto leaf = [&]() -> ZtCollectable* {
    if (!leaves.empty() && rng() % 4 == 0) return leaves[rng() % leaves.size()];
    ZtCollectable* o = nullptr;
    switch (rng() % 5) {
      case 0: o = new ZtCollectableInt(static_cast<int>(rng() % 65536) - 32768); break;
      case 1: o = new ZtCollectableString(std::string(rng() % 40, static_cast<char>('a' + rng() % 26)).c_str()); break;
      case 2: { ZtDate d; d.julian = static_cast<unsigned long>(rng()); o = new ZtCollectableDate(d); break; }
      case 3: { ZtTime t; t.seconds = static_cast<unsigned long>(rng()); o = new ZtCollectableTime(t); break; }
      default: o = new ZtCollectableInt(static_cast<int>(rng() % 100)); break;
    }
    leaves.push_back(keep(o));
    return o;
  };
  auto* root = new ZtOrdered;
  keep(root);
  const int parts = 1 + static_cast<int>(rng() % 14);
  for (int p = 0; p < parts; ++p) {
    const int n = static_cast<int>(rng() % 12);
    ZtCollection* c = nullptr;
    switch (rng() % 17) {
      case 0: c = new ZtOrdered; break;
      case 1: c = new ZtSortedVector; break;
      case 2: c = new ZtSet; break;
      case 3: c = new ZtIdentitySet; break;
      case 4: c = new ZtBag; break;
      case 5: c = new ZtBTree; break;
      case 6: c = new ZtBinaryTree; break;
      case 7: c = new ZtSlistCollectables; break;
      case 8: c = new ZtSlistCollectablesQueue; break;
      case 9: c = new ZtSlistCollectablesStack; break;
      case 10: c = new ZtDlistCollectables; break;
      case 11: case 12: {
        auto* d = new ZtHashDictionary;
        for (int i = 0; i < n; ++i) d->insertKeyAndValue(keep(new ZtCollectableInt(static_cast<int>(rng() % 1000))), leaf());
        c = d;
        break;
      }
      case 13: {
        auto* d = new ZtIdentityDictionary;
        for (int i = 0; i < n; ++i) d->insertKeyAndValue(leaf(), leaf());
        c = d;
        break;
      }
      case 14: {
        auto* d = new ZtBTreeDictionary;
        for (int i = 0; i < n; ++i) d->insertKeyAndValue(keep(new ZtCollectableInt(static_cast<int>(rng() % 1000))), leaf());
        c = d;
        break;
      }
      default: {
        root->insert(keep(new ZtCollectableAssociation(leaf(), leaf())));
        continue;
      }
    }
    const ZtClassID id = c->isA();
    const bool dictionary = id == ZT_ID_HASH_DICTIONARY || id == ZT_ID_IDENTITY_DICTIONARY || id == ZT_ID_BTREE_DICTIONARY;
    if (!dictionary) {
      // Sorted and tree collections compare their items: keep those to ints.
      const bool ordered = id == ZT_ID_SORTED_VECTOR || id == ZT_ID_BTREE || id == ZT_ID_BINARY_TREE;
      for (int i = 0; i < n; ++i) c->insert(ordered ? keep(new ZtCollectableInt(static_cast<int>(rng() % 500))) : leaf());
    }
    root->insert(keep(c));
  }
  return root;
}

}  // namespace

// Every graph that fits the defined forms is written byte for byte alike with the setting on or
// off, and sized alike.
TEST(WideGraphs, GraphsThatFitAreWrittenAsWithoutTheSetting) {
  std::mt19937 rng(20270103);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::unique_ptr<ZtCollectable>> made;
    ZtCollectable* g = randomGraph(rng, made);
    for (Medium m : kMedia) {
      SCOPED_TRACE(zt::test::mediumName(m));
      const zt::test::Saved off = saveOn(m, g);
      const unsigned sizeOff = g->recursiveStoreSize();
      WideGraphs wide(1);
      const zt::test::Saved on = saveOn(m, g);
      EXPECT_FALSE(on.failed);
      EXPECT_EQ(off.failed, on.failed);
      ASSERT_EQ(hex(on.bytes), hex(off.bytes)) << "round " << round;
      EXPECT_EQ(g->recursiveStoreSize(), sizeOff);
    }
  }
}

// A graph that needs the wide form is written wide wherever the field that does not fit sits
// (the choice is settled as soon as one is met), and is sized in full: the parts after that
// field count too.
TEST(WideGraphs, AGraphNeedingTheWideFormIsSizedAndWrittenWhole) {
  std::mt19937 rng(20270104);
  for (int round = 0; round < 12; ++round) {
    std::vector<std::unique_ptr<ZtCollectable>> made;
    auto* root = static_cast<ZtOrdered*>(randomGraph(rng, made));
    // A string longer than the defined 16-bit length, at a random place among the parts.
    const std::size_t at = rng() % (root->entries() + 1);
    std::vector<ZtCollectable*> parts = itemsOf(root);
    auto* longString = new ZtCollectableString(std::string(70000 + rng() % 100, 'w').c_str());
    made.emplace_back(longString);
    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), longString);
    root->clear();
    for (ZtCollectable* p : parts) root->insert(p);

    WideGraphs wide(1);
    for (Medium m : kMedia) {
      SCOPED_TRACE(zt::test::mediumName(m));
      const zt::test::Saved saved = saveOn(m, root);
      ASSERT_FALSE(saved.failed) << "round " << round;
      if (m == Medium::file) {
        EXPECT_EQ(hex(saved.bytes.substr(0, 6)), "88 88 00 00 ff 80");
        EXPECT_EQ(root->recursiveStoreSize(), saved.bytes.size()) << "round " << round;
      }
      auto r = restoreFrom(m, saved.bytes);
      ASSERT_FALSE(r.failed);
      ASSERT_NE(r.object, nullptr);
      EXPECT_EQ(static_cast<ZtOrdered*>(r.object)->entries(), root->entries());
      // The graph read back is written in as many bytes. Collections hashed by address hold
      // the objects read back in another order, so the portable text may wrap its lines
      // elsewhere; the binary forms' sizes do not depend on the order.
      if (m != Medium::portable) {
        EXPECT_EQ(saveOn(m, r.object).bytes.size(), saved.bytes.size()) << "round " << round;
      }
      ztDestroyGraph(r.object);
    }
  }
}

namespace {

// A client class with a count of its own that may go beyond 16 bits.
class Samples : public ZtCollectable {
 public:
  static constexpr ZtClassID kID = 0x0123;
  ZtClassID isA() const override { return kID; }
  ZtCollectable* newSpecies() const override { return new Samples; }
  unsigned binaryStoreSize() const override {
    return zt::graphCountStoreSize(values.size()) + 2 * static_cast<unsigned>(values.size());
  }
  void saveGuts(ZtFile& f) const override {
    zt::saveGraphCount(f, values.size());
    for (int v : values) f.Write(v);
  }
  void saveGuts(Ztvostream& s) const override {
    zt::saveGraphCount(s, values.size());
    for (int v : values) s << v;
  }
  void restoreGuts(ZtFile& f) override {
    unsigned long n = 0;
    if (!zt::restoreGraphCount(f, n)) return;
    for (unsigned long i = 0; i < n; ++i) {
      int v = 0;
      if (!f.Read(v)) return;
      values.push_back(v);
    }
  }
  void restoreGuts(Ztvistream& s) override {
    unsigned long n = 0;
    if (!zt::restoreGraphCount(s, n)) return;
    for (unsigned long i = 0; i < n; ++i) {
      int v = 0;
      s >> v;
      if (!s.good()) return;
      values.push_back(v);
    }
  }
  std::vector<int> values;
};

ZtCollectable* newSamples() { return new Samples; }

}  // namespace

// A client's class asks for wide counts through saveGraphCount: 16 bits in the defined form,
// 32 in the wide one, where the sizing walk also sees that its count needs the wide form.
TEST(WideGraphs, ClientClassesCountThroughTheGraphCountCalls) {
  ztAddToFactory(&newSamples, Samples::kID);
  for (std::size_t count : {std::size_t{3}, std::size_t{70000}}) {
    Samples s;
    for (std::size_t i = 0; i < count; ++i) s.values.push_back(static_cast<int>(i % 1000));
    for (Medium m : kMedia) {
      SCOPED_TRACE(zt::test::mediumName(m));
      WideGraphs wide(1);
      const zt::test::Saved saved = saveOn(m, &s);
      ASSERT_FALSE(saved.failed);
      if (m == Medium::file) {
        EXPECT_EQ(hex(saved.bytes.substr(0, 6)), count == 3 ? "88 88 00 00 23 01" : "88 88 00 00 ff 80");
        EXPECT_EQ(s.recursiveStoreSize(), saved.bytes.size());
      }
      auto r = restoreFrom(m, saved.bytes);
      ASSERT_NE(r.object, nullptr);
      EXPECT_EQ(static_cast<Samples*>(r.object)->values, s.values);
      delete r.object;
    }
  }
  ztRemoveFromFactory(Samples::kID);
}

namespace {

// A client class holding a bit vector that may pass 16 bits, written through saveGraphBits.
class Marks : public ZtCollectable {
 public:
  static constexpr ZtClassID kID = 0x0124;
  ZtClassID isA() const override { return kID; }
  ZtCollectable* newSpecies() const override { return new Marks; }
  unsigned binaryStoreSize() const override { return zt::graphBitsStoreSize(bits); }
  void saveGuts(ZtFile& f) const override { zt::saveGraphBits(f, bits); }
  void saveGuts(Ztvostream& s) const override { zt::saveGraphBits(s, bits); }
  void restoreGuts(ZtFile& f) override { zt::restoreGraphBits(f, bits); }
  void restoreGuts(Ztvistream& s) override { zt::restoreGraphBits(s, bits); }
  ZtBitVec bits;
};

ZtCollectable* newMarks() { return new Marks; }

}  // namespace

// A bit vector in a graph: ZtBitVec::saveOn's bytes while the graph fits the defined form
// (setting on or off), a 32-bit length in the wide form, and a visible failure beyond 16 bits
// with the setting off. A wide length promising more than the input holds fails the medium.
TEST(WideGraphs, ClientBitVectorsTakeTheFormOfTheGraph) {
  ztAddToFactory(&newMarks, Marks::kID);
  for (unsigned length : {0u, 41u, 100001u}) {
    Marks m;
    m.bits = ZtBitVec(length);
    for (unsigned i = 0; i < length; i += 3) m.bits.setBit(static_cast<int>(i));
    for (Medium medium : kMedia) {
      SCOPED_TRACE(std::string(zt::test::mediumName(medium)) + " length " + std::to_string(length));
      zt::test::Saved off;
      {
        WideGraphs wide(0);
        off = saveOn(medium, &m);
      }
      WideGraphs wide(1);
      const zt::test::Saved on = saveOn(medium, &m);
      ASSERT_FALSE(on.failed);
      EXPECT_EQ(off.failed, length > 0xFFFF);
      if (!off.failed) {
        EXPECT_EQ(hex(on.bytes), hex(off.bytes));
      }
      if (medium == Medium::file) {
        EXPECT_EQ(hex(on.bytes.substr(4, 2)), length > 0xFFFF ? "ff 80" : "24 01");
        EXPECT_EQ(m.recursiveStoreSize(), on.bytes.size());
      }
      auto r = restoreFrom(medium, on.bytes);
      ASSERT_NE(r.object, nullptr);
      EXPECT_TRUE(static_cast<Marks*>(r.object)->bits == m.bits);
      delete r.object;
      if (length > 0xFFFF) {
        auto cut = restoreFrom(medium, on.bytes.substr(0, on.bytes.size() / 2));
        EXPECT_TRUE(cut.failed);
        delete cut.object;
      }
    }
  }
  ztRemoveFromFactory(Marks::kID);
}
