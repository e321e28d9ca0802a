// The file-space manager, block cache and disk B-tree against a frozen copy of themselves as
// they were before their internals were reworked for speed (stream/disk_oracle.h). Both get
// the same seeded random operations, on two files; every answer is compared, and so are the
// two files' bytes, after every step while the files are small and every few steps later on.
// Whatever is done inside (caches, decoded nodes, in-memory copies of the free list), the
// bytes stored must stay exactly what they were.
//
// Two workloads: a tree (inserts with duplicates and keys longer than 15 characters, removals
// of present and absent keys, both lookups, value replacement, walks, clearing, reopening,
// new cache sizes from 0 to many slots) and the bare manager (allocations of small and large
// blocks, frees in random order, reopening).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stream/disk_oracle.h"
#include "support/error_capture.h"
#include "support/temp_dir.h"
#include "zt/stream/disk_btree.h"

namespace {

// The whole file, read in large pieces (this test compares files often).
std::string readFileBytes(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
    std::fclose(f);
  }
  return out;
}

std::string randomKey(std::mt19937& rng, int pool) {
  // Keys from a small pool repeat (duplicates, removals that hit); a few are long.
  const unsigned n = rng() % static_cast<unsigned>(pool);
  std::string k = "k" + std::to_string(n * 7919u % 100003u);
  if (n % 13 == 0) k += "-with-a-long-tail";
  return k;
}

struct Pair {
  Pair(const std::string& a, const std::string& b) : pathA(a), pathB(b) { open(16); }
  void open(unsigned slots) {
    treeB.reset();
    treeA.reset();
    fileB.reset();
    fileA.reset();
    fileA = std::make_unique<ZtFileManager>(pathA.c_str());
    fileB = std::make_unique<zt_oracle::OldFileManager>(pathB.c_str());
    treeA = std::make_unique<ZtBTreeOnDisk>(*fileA, slots);
    treeB = std::make_unique<zt_oracle::OldBTreeOnDisk>(*fileB, slots);
  }
  void sameBytes(const std::string& where) {
    ASSERT_TRUE(fileA->Flush());
    ASSERT_TRUE(fileB->Flush());
    const std::string a = readFileBytes(pathA), b = readFileBytes(pathB);
    ASSERT_EQ(a.size(), b.size()) << where;
    if (a != b) {
      std::size_t i = 0;
      while (a[i] == b[i]) ++i;
      FAIL() << where << ": files differ first at byte " << i;
    }
  }
  std::string pathA, pathB;
  std::unique_ptr<ZtFileManager> fileA;
  std::unique_ptr<zt_oracle::OldFileManager> fileB;
  std::unique_ptr<ZtBTreeOnDisk> treeA;
  std::unique_ptr<zt_oracle::OldBTreeOnDisk> treeB;
};

void collect(const char* key, long value, void* data) {
  static_cast<std::vector<std::pair<std::string, long>>*>(data)->emplace_back(key, value);
}

// The tree workload. With `grouped`, the new tree runs its operations in groups of 1 to 800
// (begin() ... commit(), keeping changed nodes back until a slot is reused or the group
// commits) while the old one runs them one by one; the files are compared after each commit.
void runTreeWorkload(unsigned seed, bool grouped) {
  const unsigned slotChoices[] = {0, 1, 2, 16, 1024};
  {
    zt::test::ErrorCapture errors;
    zt::test::TempDir dir;
    Pair p(dir.path("a.dat"), dir.path("b.dat"));
    std::mt19937 rng(seed);
    const int pool = seed % 2 ? 600 : 4000;
    const int steps = 5000;
    int groupLeft = 0;
    for (int step = 0; step < steps; ++step) {
      if (grouped && groupLeft == 0) {
        ASSERT_EQ(p.treeA->begin(), 1);
        groupLeft = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 800 : 40));
      }
      const std::string key = randomKey(rng, pool);
      const unsigned op = rng() % 100;
      std::string what = "step " + std::to_string(step) + " op " + std::to_string(op) + " " + key;
      // Phases: mostly inserts at first, mostly removals near the end.
      const bool growing = step < steps * 3 / 5;
      if (op < (growing ? 60u : 25u)) {
        const long v = static_cast<long>(rng() % 1000000);
        const char* a = p.treeA->insertKeyAndValue(key.c_str(), v);
        const char* b = p.treeB->insertKeyAndValue(key.c_str(), v);
        ASSERT_EQ(a == nullptr, b == nullptr) << what;
      } else if (op < 85) {
        long va = 5, vb = 5;
        const char* a = p.treeA->removeKeyAndValue(key.c_str(), va);
        const char* b = p.treeB->removeKeyAndValue(key.c_str(), vb);
        ASSERT_EQ(a == nullptr, b == nullptr) << what;
        ASSERT_EQ(va, vb) << what;
      } else if (op < 92) {
        long va = 0, vb = 0;
        const char* a = p.treeA->findKeyAndValue(key.c_str(), va);
        const char* b = p.treeB->findKeyAndValue(key.c_str(), vb);
        ASSERT_EQ(a == nullptr, b == nullptr) << what;
        if (a != nullptr) {
          ASSERT_STREQ(a, b) << what;
        }
        ASSERT_EQ(va, vb) << what;
      } else if (op < 96) {
        const long v = static_cast<long>(rng() % 1000);
        ASSERT_EQ(p.treeA->findValue(key.c_str(), v), p.treeB->findValue(key.c_str(), v)) << what;
      } else if (op < 97) {
        std::vector<std::pair<std::string, long>> wa, wb;
        p.treeA->apl(p.treeA->rootOffset, collect, &wa);
        p.treeB->apl(p.treeB->rootOffset, collect, &wb);
        ASSERT_EQ(wa, wb) << what;
        ASSERT_EQ(p.treeA->entries(), p.treeB->entries()) << what;
        ASSERT_EQ(p.treeA->height(), p.treeB->height()) << what;
      } else if (op < 98) {
        const unsigned slots = slotChoices[rng() % 5];
        if (rng() % 2) {
          if (groupLeft > 0) {
            ASSERT_EQ(p.treeA->commit(), 1) << what;
            groupLeft = 0;
          }
          p.open(slots);
        } else
          ASSERT_EQ(p.treeA->cacheCount(slots), p.treeB->cacheCount(slots)) << what;
      } else if (op == 98 && rng() % 8 == 0) {
        p.treeA->clear();
        p.treeB->clear();
      }
      if (groupLeft > 0 && (--groupLeft == 0 || step + 1 == steps)) {
        ASSERT_EQ(p.treeA->commit(), 1) << what;
        groupLeft = 0;
      } else if (groupLeft > 0) {
        continue;  // compared when the group commits
      }
      const bool small = p.fileA->endOffset < 40000;
      if (grouped || small || step % 32 == 0 || op >= 97 || step + 1 == steps) {
        p.sameBytes(what);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST(DiskBytesModel, TreeFilesMatchTheOldImplementationByteForByte) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    runTreeWorkload(seed, false);
    if (HasFatalFailure()) return;
  }
}

// Inside groups, nodes kept back and written at eviction or commit leave the same bytes as
// writing every change at once.
TEST(DiskBytesModel, GroupedTreeFilesMatchTheOldImplementationAfterEachCommit) {
  for (unsigned seed = 11; seed <= 18; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    runTreeWorkload(seed, true);
    if (HasFatalFailure()) return;
  }
}

TEST(DiskBytesModel, ManagerFilesMatchTheOldImplementationByteForByte) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    zt::test::ErrorCapture errors;
    zt::test::TempDir dir;
    const std::string pa = dir.path("a.dat"), pb = dir.path("b.dat");
    auto a = std::make_unique<ZtFileManager>(pa.c_str());
    auto b = std::make_unique<zt_oracle::OldFileManager>(pb.c_str());
    std::mt19937 rng(seed * 101);
    std::vector<ZtOffset> live;
    for (int step = 0; step < 3000; ++step) {
      const unsigned op = rng() % 100;
      const std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
      if (op < 52 || live.empty()) {
        unsigned n = 1 + rng() % 300;
        if (rng() % 400 == 0) n = 60000 + rng() % 5534;  // near the largest block
        if (rng() % 200 == 0) n = 0;
        const ZtOffset x = a->allocate(n), y = b->allocate(n);
        ASSERT_EQ(x, y) << what;
        if (x != -1) live.push_back(x);
      } else if (op < 99) {
        const std::size_t i = rng() % live.size();
        a->deallocate(live[i]);
        b->deallocate(live[i]);
        live.erase(live.begin() + static_cast<long>(i));
      } else {
        a.reset();
        b.reset();
        a = std::make_unique<ZtFileManager>(pa.c_str());
        b = std::make_unique<zt_oracle::OldFileManager>(pb.c_str());
      }
      ASSERT_EQ(a->endOffset, b->endOffset) << what;
      ASSERT_EQ(a->nodeOffset, b->nodeOffset) << what;
      ASSERT_EQ(a->startOffset(), b->startOffset()) << what;
      if ((a->endOffset < 100000 ? step % 2 == 0 : step % 16 == 0) || op == 99) {
        ASSERT_TRUE(a->Flush());
        ASSERT_TRUE(b->Flush());
        ASSERT_EQ(readFileBytes(pa), readFileBytes(pb)) << what;
      }
    }
    EXPECT_EQ(errors.count(), 0u);
  }
}

}  // namespace
