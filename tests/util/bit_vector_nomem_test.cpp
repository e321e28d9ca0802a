// The bit vector readers driven through every allocation failure they can meet: the n-th
// allocation fails for n = 1, 2, ... until a run meets none. Each reader must report
// MAIN_NOMEM, leave the vector as it was, show the failure in the medium's state and free
// what it made (no leak under the sanitizers).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "support/error_capture.h"
#include "support/failing_allocation.h"
#include "support/temp_dir.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/util/bit_vector.h"

namespace {

// A vector of `bits` bits with every third one set.
ZtBitVec pattern(unsigned bits) {
  ZtBitVec v(bits);
  for (unsigned i = 0; i < bits; i += 3) v.setBit(static_cast<int>(i));
  return v;
}

// For n = 1, 2, ... until a run meets no failure: makes a medium with make() (every
// allocation succeeding), then reads a vector from it with the n-th allocation failing.
// read(medium, v) answers whether the medium shows a failure; `showsFailure` says whether
// it must after a failed allocation. The vector read into starts as `before`.
template <class Make, class Read>
void throughEveryFailure(const ZtBitVec& want, Make make, Read read, bool showsFailure = true) {
  const ZtBitVec before(5, 1);
  for (unsigned long n = 1;; ++n) {
    SCOPED_TRACE(n);
    auto medium = make();
    ZtBitVec v(before);
    zt::test::ErrorCapture errors;
    zt::test::failAllocation(n);
    const bool mediumFailed = read(*medium, v);
    const bool failed = zt::test::allocationFailed();
    zt::test::failAllocation(0);
    if (!failed) {
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_FALSE(mediumFailed);
      EXPECT_TRUE(v.isEqual(want));
      break;
    }
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, MAIN_NOMEM);
    EXPECT_EQ(errors.last().classID, ZT_ID_BITVEC);
    if (showsFailure) {
      EXPECT_TRUE(mediumFailed);
    }
    EXPECT_TRUE(v.isEqual(before));
  }
}

// A stream over a copy of `bytes`, with its standard stream kept alive alongside.
template <class Stream>
struct Medium {
  explicit Medium(const std::string& bytes) : in(bytes), s(in) {}
  std::stringstream in;
  Stream s;
};

TEST(BitVecNoMemory, StoredFormReadersReportAndLeaveTheVector) {
  const ZtBitVec want = pattern(300);

  std::stringstream binary;
  Ztbostream bo(binary);
  want.saveOn(bo);
  const std::string bytes = binary.str();
  throughEveryFailure(
      want, [&] { return std::make_unique<Medium<Ztbistream>>(bytes); },
      [](Medium<Ztbistream>& m, ZtBitVec& v) { return v.restoreFrom(m.s).fail(); });

  std::stringstream text;
  Ztpostream po(text);
  want.saveOn(po);
  po.flush();
  const std::string portable = text.str();
  throughEveryFailure(
      want, [&] { return std::make_unique<Medium<Ztpistream>>(portable); },
      [](Medium<Ztpistream>& m, ZtBitVec& v) { return v.restoreFrom(m.s).fail(); });

  zt::test::TempDir dir;
  const std::string path = dir.path("bits.bin");
  {
    ZtFile f(path.c_str());
    want.saveOn(f);
  }
  throughEveryFailure(
      want, [&] { return std::make_unique<ZtFile>(path.c_str()); },
      [](ZtFile& f, ZtBitVec& v) {
        v.restoreFrom(f);
        return f.Error() != 0 || f.Eof() != 0;
      },
      false);  // a file has no failure state for it: the report tells
}

TEST(BitVecNoMemory, TextReaderStopsWithTheBitsItCouldStore) {
  // The text reader grows the vector 32 bits at a time; a growth that cannot be had ends the
  // reading with a report and the stream failed, keeping the bits stored so far. Cutting
  // the vector down to the bits read needs no memory.
  std::ostringstream text;
  pattern(100).printOn(text);
  const std::string printed = text.str();
  for (unsigned long n = 1;; ++n) {
    SCOPED_TRACE(n);
    std::istringstream in(printed);
    ZtBitVec v;
    zt::test::ErrorCapture errors;
    zt::test::failAllocation(n);
    v.scanFrom(in);
    const bool failed = zt::test::allocationFailed();
    zt::test::failAllocation(0);
    if (!failed || errors.count() == 0) {
      EXPECT_EQ(errors.count(), 0u);
      EXPECT_FALSE(in.fail());
      EXPECT_TRUE(v.isEqual(pattern(100)));
      if (!failed) break;
      continue;
    }
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, MAIN_NOMEM);
    EXPECT_TRUE(in.fail());
    ASSERT_EQ(v.length() % 32, 0u);
    for (unsigned i = 0; i < v.length(); ++i)
      ASSERT_EQ(v.testBit(static_cast<int>(i)), i % 3 == 0) << i;
  }
}

}  // namespace
