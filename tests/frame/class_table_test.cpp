#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zt/collections/dictionary.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/frame/collection.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "frame/persist_media.h"

namespace {

struct Row {
  ZtClassID id;
  unsigned buckets;  // hash-based classes: the number of buckets made; 0 otherwise
  unsigned room;     // vector classes: the capacity made; 0 otherwise
};

// Every identifier the library creates without registration.
constexpr Row kCreated[] = {
    {0x8001, 0, 0},  {0x8003, 0, 0},  {0x8004, 0, 0},  {0x8007, 0, 0},  {0x8008, 0, 0},
    {0x8009, 0, 0},  {0x800A, 0, 0},  {0x800B, 0, 0},  {0x800C, 0, 0},  {0x8010, 0, 0},
    {0x801B, 0, 0},  {0x8022, 64, 0}, {0x8024, 64, 0}, {0x8025, 64, 0}, {0x8028, 0, 64},
    {0x802B, 64, 0}, {0x8033, 0, 0},  {0x8035, 0, 0},  {0x8036, 0, 0},  {0x804A, 0, 64},
};

TEST(ClassTable, CreatesAnEmptyObjectOfEachLibraryClass) {
  for (const Row& r : kCreated) {
    SCOPED_TRACE(r.id);
    std::unique_ptr<ZtCollectable> made(ztCreateFromDLLFactory(r.id));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isA(), r.id);
    if (auto* c = dynamic_cast<ZtCollection*>(made.get())) {
      EXPECT_TRUE(c->isEmpty());
    }
    if (r.buckets != 0) {
      EXPECT_EQ(dynamic_cast<ZtHashTable&>(*made).capacity(), r.buckets);
    }
    if (r.room != 0) {
      EXPECT_EQ(dynamic_cast<ZtOrdered&>(*made).capacity(), r.room);
    }
  }
}

TEST(ClassTable, OtherIdentifiersGiveNull) {
  // Classes that answer an identifier but are not made from it, the abstract collection, and
  // numbers no class uses.
  for (ZtClassID id : {0x805E, 0x805F, 0x8053, 0x8059, 0x801D, 0x8000, 0x8020,
                       0xFFFF, 0x0000, 0x1234}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ztCreateFromDLLFactory(id), nullptr);
  }
}

// Every class the table makes comes back from each medium as itself: empty, and (for the
// collections other than the dictionaries, which hold only associations) with items. Saving the
// result again gives the same bytes, except for the identity set, whose order follows addresses.
TEST(ClassTable, EveryClassRoundTripsEmptyAndFilledOnEveryMedium) {
  using zt::test::Medium;
  for (Medium m : {Medium::file, Medium::binary, Medium::portable}) {
    for (const Row& r : kCreated) {
      for (bool filled : {false, true}) {
        SCOPED_TRACE(std::string(zt::test::mediumName(m)) + (filled ? " filled " : " empty ") +
                     std::to_string(r.id));
        std::unique_ptr<ZtCollectable> made(ztCreateFromDLLFactory(r.id));
        ASSERT_NE(made, nullptr);
        auto* c = dynamic_cast<ZtCollection*>(made.get());
        const bool dictionary = r.id == 0x8004 || r.id == 0x8022 || r.id == 0x8024;
        if (filled && (c == nullptr || dictionary)) continue;
        ZtCollectableInt one(1), two(2), three(3);
        if (filled) {
          for (ZtCollectable* item : {&two, &one, &three}) c->insert(item);
        }
        const zt::test::Saved saved = zt::test::saveOn(m, made.get());
        ASSERT_FALSE(saved.failed);
        const zt::test::Restored back = zt::test::restoreFrom(m, saved.bytes);
        ASSERT_FALSE(back.failed);
        ASSERT_NE(back.object, nullptr);
        EXPECT_EQ(back.object->isA(), r.id);
        if (c != nullptr) {
          EXPECT_EQ(dynamic_cast<ZtCollection&>(*back.object).entries(), c->entries());
        }
        if (r.id != 0x8025) {
          EXPECT_EQ(zt::test::saveOn(m, back.object).bytes, saved.bytes);
        }
        ztDestroyGraph(back.object);
      }
    }
  }
}

}  // namespace
