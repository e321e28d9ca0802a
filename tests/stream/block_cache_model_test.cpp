// The block cache against a plain reference model of its slot choice.
//
// CacheModel below restates how the cache picks a slot: every lookup ages every slot in use
// by 1 (16 bits, stopping at 65,535), the slot used is reset to 0, unused slots are taken in index
// order, and once all are in use the oldest slot makes room, the lowest index on equal ages.
// Random but reproducible sequences of reads, writes, lookups and invalidations are run on
// both. To see whether a read went to the file, the test rewrites the block in the file
// behind the cache's back before most reads: a read served from a slot still answers the old
// bytes, a read that went to the file answers the new ones. After every operation the result,
// the bytes answered, the slots in use, the block each slot holds, the slot LRU() names and
// every byte of the file are compared.
//
// Where the cache makes a choice of its own, the model follows it: a slot whose file read
// failed is emptied (it holds offset -1, and when it is the newest slot in use it goes back
// to being unused), and a negative offset is refused before any lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zt/stream/block_cache.h"

namespace {

class CacheModel {
 public:
  CacheModel(std::string& file, unsigned blockSize, unsigned slots)
      : offsets(slots, -1), ages(slots, 0), data(slots), file_(file), blockSize_(blockSize), slots_(slots) {}

  unsigned inUse = 0;
  std::vector<std::int32_t> offsets;
  std::vector<std::uint16_t> ages;
  std::vector<std::string> data;

  int ageAndFindSlot(std::int32_t off) {
    int found = -1;
    for (unsigned s = 0; s < inUse; ++s) {
      if (ages[s] != 0xFFFF) ++ages[s];
      if (offsets[s] == off) found = static_cast<int>(s);
    }
    return found;
  }

  int LRU() const {
    int oldest = -1;
    for (unsigned s = 0; s < inUse; ++s)
      if (oldest == -1 || ages[s] > ages[oldest]) oldest = static_cast<int>(s);
    return oldest;
  }

  // Flushing the file never fails in these sequences.
  int getFreeSlot() {
    if (inUse < slots_) return static_cast<int>(inUse++);
    return LRU();
  }

  bool read(std::int32_t off, std::string& out) {
    if (off < 0) return false;
    int s = ageAndFindSlot(off);
    if (s == -1) {
      s = getFreeSlot();
      offsets[s] = off;
      if (off + blockSize_ > file_.size()) {  // the file holds too few bytes there
        offsets[s] = -1;
        if (static_cast<unsigned>(s) + 1 == inUse) --inUse;
        return false;
      }
      data[s] = file_.substr(off, blockSize_);
    }
    ages[s] = 0;
    out = data[s];
    return true;
  }

  bool write(std::int32_t off, const std::string& bytes) {
    if (off < 0) return false;
    int s = ageAndFindSlot(off);
    if (s == -1) {
      s = getFreeSlot();
      offsets[s] = off;
    }
    ages[s] = 0;
    data[s] = bytes;
    putFile(off, bytes);
    return true;
  }

  void invalidate() { inUse = 0; }

  void putFile(std::int32_t off, const std::string& bytes) {
    if (file_.size() < off + bytes.size()) file_.resize(off + bytes.size(), '\0');
    file_.replace(off, bytes.size(), bytes);
  }

 private:
  std::string& file_;
  unsigned blockSize_;
  unsigned slots_;
};

struct Scenario {
  unsigned seed;
  unsigned blockSize;
  unsigned slots;
  int operations;
};

void runScenario(const Scenario& sc) {
  zt::test::TempDir dir;
  const std::string path = dir.path("blocks.bin");
  ZtFile file(path.c_str());
  std::mt19937 rng(sc.seed);
  const unsigned bs = sc.blockSize;
  // Blocks 0 to slots+2 exist in the file at first; more than the cache can hold.
  const unsigned blocks = sc.slots + 3;
  std::string image;
  auto randomBytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  image = randomBytes(std::size_t{blocks} * bs);
  ASSERT_TRUE(file.Write(image.data(), static_cast<int>(image.size())));

  ZtCacheManager cache(&file, bs, sc.slots);
  CacheModel model(image, bs, sc.slots);

  // A new version of the file's bytes at `off`, written behind the cache's back.
  auto rewriteBehind = [&](std::int32_t off) {
    const std::string bytes = randomBytes(bs);
    ASSERT_TRUE(file.SeekTo(off));
    ASSERT_TRUE(file.Write(bytes.data(), static_cast<int>(bs)));
    model.putFile(off, bytes);
  };
  auto read = [&](std::int32_t off) {
    std::string got(bs, '?');
    std::string want(bs, '?');
    const bool ok = cache.read(off, got.data());
    const bool wantOk = model.read(off, want);
    ASSERT_EQ(ok, wantOk) << "read " << off;
    if (ok) {
      ASSERT_EQ(got, want) << "read " << off << (got == image.substr(off, bs) ? ": went to the file" : ": served from a slot");
    }
  };
  auto compare = [&](const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(cache.slotsInUse(), model.inUse);
    for (unsigned s = 0; s < model.inUse; ++s) ASSERT_EQ(cache.slotOffset(static_cast<int>(s)), model.offsets[s]) << "slot " << s;
    ASSERT_EQ(cache.LRU(), model.LRU());
    std::string bytes(image.size(), '\0');
    ASSERT_TRUE(file.SeekTo(0));
    ASSERT_TRUE(file.Read(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_EQ(bytes, image);
    ASSERT_TRUE(file.SeekToEnd());
    ASSERT_EQ(static_cast<std::size_t>(file.CurOffset()), image.size());
  };

  for (int op = 0; op < sc.operations; ++op) {
    const unsigned roll = rng() % 100;
    const std::int32_t aligned = static_cast<std::int32_t>((rng() % blocks) * bs);
    std::string what;
    if (roll < 50) {
      if (rng() % 4 != 0) {
        ASSERT_NO_FATAL_FAILURE(rewriteBehind(aligned));
      }
      ASSERT_NO_FATAL_FAILURE(read(aligned));
      what = "read " + std::to_string(aligned);
    } else if (roll < 55) {
      // A block that overlaps two others.
      const std::int32_t off = static_cast<std::int32_t>(rng() % (image.size() - bs + 1));
      ASSERT_NO_FATAL_FAILURE(rewriteBehind(off));
      ASSERT_NO_FATAL_FAILURE(read(off));
      what = "read " + std::to_string(off);
    } else if (roll < 60) {
      // Past the end of the file, or running over it: the read fails.
      const std::int32_t off = static_cast<std::int32_t>(image.size() - 1 - rng() % (bs > 1 ? bs - 1 : 1) + rng() % 3 * bs);
      ASSERT_NO_FATAL_FAILURE(read(off));
      what = "failing read " + std::to_string(off);
    } else if (roll < 80) {
      // Writes also reach one block past the end, which grows the file.
      const std::int32_t off = static_cast<std::int32_t>(rng() % (image.size() / bs + 1) * bs);
      const std::string bytes = randomBytes(bs);
      const bool ok = cache.write(off, bytes.data());
      ASSERT_EQ(ok, model.write(off, bytes));
      what = "write " + std::to_string(off);
    } else if (roll < 88) {
      ASSERT_EQ(cache.ageAndFindSlot(aligned), model.ageAndFindSlot(aligned));
      what = "lookup " + std::to_string(aligned);
    } else if (roll < 91) {
      cache.invalidate();
      model.invalidate();
      what = "invalidate";
    } else if (roll < 93) {
      ASSERT_TRUE(cache.flush());
      what = "flush";
    } else if (roll < 94) {
      // Now and then, enough lookups of one block for the ages of the others to reach the top
      // of 16 bits, or to go well past it.
      if (rng() % 4 != 0) continue;
      const unsigned n = (rng() % 3 == 0 ? 131066u : 65530u) + rng() % 12;
      bool same = true;
      for (unsigned i = 0; i < n; ++i) same = cache.ageAndFindSlot(aligned) == model.ageAndFindSlot(aligned) && same;
      ASSERT_TRUE(same);
      ASSERT_NO_FATAL_FAILURE(read(aligned));
      what = std::to_string(n) + " lookups of " + std::to_string(aligned);
    } else {
      ASSERT_NO_FATAL_FAILURE(read(-static_cast<std::int32_t>(1 + rng() % 8)));
      what = "negative read";
    }
    ASSERT_NO_FATAL_FAILURE(compare("operation " + std::to_string(op) + ": " + what));
  }
}

TEST(BlockCacheModel, RandomSequencesChooseTheSameSlotsAndTraffic) {
  const Scenario scenarios[] = {
      {1, 4, 1, 600},
      {2, 4, 2, 1500},
      {3, 8, 3, 1500},
      {4, 16, 5, 1500},
      {5, 3, 8, 1500},
      {6, 4, 8, 6000},  // long enough for ages to reach the top, and to stay there, between uses
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE("seed " + std::to_string(sc.seed));
    runScenario(sc);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
