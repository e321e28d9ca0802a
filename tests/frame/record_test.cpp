// zt::Record: one description of the fields gives the stored form on every medium, its size,
// the class identifier, copies and nested shared objects.
#include "zt/frame/record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/zt.h"

namespace {

class Sample : public zt::Record<Sample, 0x0142> {
 public:
  int small = 0;
  long big = 0;
  double ratio = 0;
  bool flag = false;
  ZtCString name;
  ZtDate day = ZtDate::invalid();
  ZtOrdered list;                       // by value: its contents, not an object of the graph
  ZtCollectable* other = nullptr;       // a nested object, shared numbering
  ZtCollectableInt* counted = nullptr;  // typed nested object

  template <class Self, class Visit>
  static void fields(Self& s, Visit&& visit) {
    visit(s.small, s.big, s.ratio, s.flag, s.name, s.day, s.list, s.other, s.counted);
  }
};

class Records : public testing::Test {
 protected:
  void SetUp() override { ztAddToFactory(&Sample::create, Sample::classID); }
  void TearDown() override { ztRemoveFromFactory(Sample::classID); }
};

TEST_F(Records, TheStoredFormIsTheFieldsInOrderAndItsSizeIsBinaryStoreSize) {
  ZtCollectableInt shared(7);
  Sample s;
  s.small = -2;
  s.big = 70000;
  s.ratio = 0.5;
  s.flag = true;
  s.name = "ab";
  s.day = ZtDate(5u, 1u, 1991u);
  s.list.insert(&shared);
  s.other = &shared;  // met again: a back-reference
  s.counted = nullptr;

  zt::test::TempDir dir;
  {
    ZtFile f(dir.path("r.bin").c_str());
    s.recursiveSaveOn(f);
    ASSERT_FALSE(f.Error());
  }
  const std::string bytes = zt::test::readFileBytes(dir.path("r.bin"));
  EXPECT_EQ(zt::test::hex(bytes),
            "88 88 00 00 42 01 "           // magic, the record's class
            "fe ff 70 11 01 00 "          // int (2 bytes), long (4 bytes)
            "00 00 00 00 00 00 e0 3f 01 "  // double, bool
            "02 00 61 62 "                 // the string
            "86 5b 25 00 "                 // the day number 2448262
            "01 00 0a 80 07 00 "           // the list's contents: one int
            "ff ff 02 00 "                 // the same int again, by reference
            "ff ff 00 00");                // the null pointer
  EXPECT_EQ(s.recursiveStoreSize(), bytes.size());

  ZtFile f(dir.path("r.bin").c_str());
  zt::GraphPtrOf<Sample> back = zt::restoreAs<Sample>(f);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->small, -2);
  EXPECT_EQ(back->big, 70000);
  EXPECT_EQ(back->ratio, 0.5);
  EXPECT_TRUE(back->flag);
  EXPECT_EQ(back->name, "ab");
  EXPECT_EQ(back->day, s.day);
  ASSERT_EQ(back->list.entries(), 1u);
  EXPECT_EQ(back->other, back->list.at(0));  // sharing kept
  EXPECT_EQ(back->counted, nullptr);
  delete back->other;  // the record does not own what its pointers reach
  back->list.clear();
}

TEST_F(Records, EveryMediumRoundTrips) {
  Sample s;
  s.small = 300;
  s.name = "portable";
  s.counted = new ZtCollectableInt(9);
  for (int medium = 0; medium < 2; ++medium) {
    std::stringstream bytes;
    if (medium == 0) {
      Ztbostream out(bytes);
      s.recursiveSaveOn(out);
    } else {
      Ztpostream out(bytes);
      s.recursiveSaveOn(out);
    }
    ZtCollectable* r = nullptr;
    if (medium == 0) {
      Ztbistream in(bytes);
      r = ZtCollectable::recursiveRestoreFrom(in);
    } else {
      Ztpistream in(bytes);
      r = ZtCollectable::recursiveRestoreFrom(in);
    }
    auto* back = dynamic_cast<Sample*>(r);
    ASSERT_NE(back, nullptr) << medium;
    EXPECT_EQ(back->small, 300);
    EXPECT_EQ(back->name, "portable");
    ASSERT_NE(back->counted, nullptr);
    EXPECT_EQ(back->counted->value(), 9);
    delete back->counted;
    delete back;
  }
  delete s.counted;
}

// The same fields as Sample, but an untyped last pointer: its bytes, relabelled as a Sample,
// put a string where Sample expects an int.
class Loose : public zt::Record<Loose, 0x0143> {
 public:
  int small = 0;
  long big = 0;
  double ratio = 0;
  bool flag = false;
  ZtCString name;
  ZtDate day = ZtDate::invalid();
  ZtOrdered list;
  ZtCollectable* other = nullptr;
  ZtCollectable* counted = nullptr;

  template <class Self, class Visit>
  static void fields(Self& s, Visit&& visit) {
    visit(s.small, s.big, s.ratio, s.flag, s.name, s.day, s.list, s.other, s.counted);
  }
};

TEST_F(Records, ANestedObjectOfTheWrongClassIsReportedAndATruncatedInputStopsReading) {
  ZtCollectableString notAnInt("not an int");
  Loose l;
  l.other = &notAnInt;  // read first; the last field then refers back to it
  l.counted = &notAnInt;
  std::stringstream saved;
  {
    Ztbostream out(saved);
    l.recursiveSaveOn(out);
  }
  std::string relabelled = saved.str();
  const std::size_t at = relabelled.find(std::string("\x43\x01", 2));
  ASSERT_NE(at, std::string::npos);
  relabelled[at] = 0x42;
  std::stringstream bytes(relabelled);
  {
    zt::test::ErrorCapture errors;
    Ztbistream in(bytes);
    ZtCollectable* r = ZtCollectable::recursiveRestoreFrom(in);
    auto* back = dynamic_cast<Sample*>(r);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->counted, nullptr);
    ASSERT_NE(dynamic_cast<ZtCollectableString*>(back->other), nullptr);
    EXPECT_TRUE(errors.has(MAIN_ID));
    delete back->other;
    delete back;
  }
  // The same bytes cut inside the string: the fields before it are read, the rest keep their values.
  std::string cut = relabelled.substr(0, relabelled.find("not an int") - 4);
  std::stringstream shortInput(cut);
  Ztbistream in(shortInput);
  ZtCollectable* r = ZtCollectable::recursiveRestoreFrom(in);
  auto* back = dynamic_cast<Sample*>(r);
  ASSERT_NE(back, nullptr);  // the record itself was read; its last fields were not
  EXPECT_EQ(back->small, 0);
  EXPECT_EQ(back->counted, nullptr);
  EXPECT_TRUE(in.fail());
  delete back->other;  // whatever the record's pointer took is the record's class's to free
  delete back;
}

TEST_F(Records, CopyAndNewSpeciesMakeTheRecordsClass) {
  Sample s;
  s.small = 4;
  s.name = "x";
  std::unique_ptr<ZtCollectable> c(s.copy());
  auto* copy = dynamic_cast<Sample*>(c.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->small, 4);
  EXPECT_EQ(copy->name, "x");
  std::unique_ptr<ZtCollectable> fresh(s.newSpecies());
  EXPECT_EQ(fresh->isA(), 0x0142);
  EXPECT_EQ(zt::classIdOf<Sample>(), 0x0142);
}

}  // namespace
