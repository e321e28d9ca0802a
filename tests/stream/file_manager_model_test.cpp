// The file-space manager against a plain reference model of its algorithms.
//
// HeapModel below restates, step by step and without shortcuts, how the manager allocates and
// frees blocks: first fit within the current free-list node, the walk round the ring of nodes
// from where the previous operation stopped, growth at the end of the space, merging of
// neighbouring extents, a new node when every node is full, removal of an emptied node (the
// root taking over the next node's entries), and shortening of the space when the block at
// its end is freed. It keeps its own image of the file's bytes. Random but reproducible
// sequences of allocate, deallocate and reopen are run on both, and after every operation the
// returned offset, the manager's state (anchor, end of space, current node and where it is
// stored) and every byte of the file are compared.
//
// Where the manager makes a choice of its own, the model follows it:
// - a merge that would make an extent larger than 65,535 bytes is not made (the two extents
//   stay separate entries);
// - requests above 65,533 bytes are refused with -1.
// The sequences only free blocks that are allocated, so the checks the manager makes on a
// file from elsewhere (and the errors they report) play no part here; no error may be
// reported at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/temp_dir.h"
#include "zt/stream/file_manager.h"

namespace {

// One free-list node: magic, 10 extent offsets, 10 extent sizes, the count, the next node.
struct ModelNode {
  std::uint16_t magic = 0x1234;
  std::int32_t offsets[10] = {};
  std::uint16_t sizes[10] = {};
  std::uint16_t count = 0;
  std::int32_t next = 10;
};

class HeapModel {
 public:
  std::string file;  // every byte of the file
  std::int32_t startOffset = -1;
  std::int32_t endOffset = 78;
  std::int32_t nodeOffset = 10;
  ModelNode node;

  // What the sequences have made happen, so the test can tell it reached every rule.
  struct Seen {
    int newNodes = 0, rootTakeovers = 0, nodeRemovals = 0, shrinks = 0;
    int refusedAfter = 0, refusedBefore = 0, refusedBridge = 0;  // merges past 65,535 bytes
    int exactFits = 0, threeWayMerges = 0, atEnd = 0, fromFreeList = 0;
  } seen;

  // The constructor on an empty file.
  void create() {
    startOffset = -1;
    endOffset = 78;
    nodeOffset = 10;
    node = ModelNode{};
    put32(0, startOffset);
    put32(4, endOffset);
    put16(8, 68);
    writeFreeList(10);
  }

  // The constructor on an existing file: a new manager starts its walks at the root.
  void reopen() {
    startOffset = get32(0);
    endOffset = get32(4);
    readFreeList(10);
  }

  std::int32_t allocate(unsigned n) {
    if (n == 0 || n > 65533) return -1;
    const unsigned total = n + 2;
    const std::int32_t S = nodeOffset;
    std::int32_t result;
    for (;;) {
      result = allocateInFreeList(total);
      if (result != -1) break;
      if (node.next == S) {
        result = allocateAtEnd(total);
        break;
      }
      readFreeList(node.next);
    }
    if (startOffset == -1) {
      startOffset = result;
      put32(0, startOffset);
    }
    return result;
  }

  void deallocate(std::int32_t off) {
    if (off == -1 || off == startOffset) return;
    const unsigned size = get16(off - 2);
    addToFreeList(off - 2, size);
  }

 private:
  std::int32_t allocateInFreeList(unsigned total) {
    int i = 0;
    while (i < node.count && node.sizes[i] < total) ++i;
    if (i == node.count) return -1;
    ++seen.fromFreeList;
    const std::int32_t O = node.offsets[i];
    node.sizes[i] = static_cast<std::uint16_t>(node.sizes[i] - total);
    if (node.sizes[i] == 0) {
      ++seen.exactFits;
      removeEntry(i);
    } else {
      node.offsets[i] += static_cast<std::int32_t>(total);
    }
    put16(O, total);
    if (node.count > 0 || onlyRootFreeList())
      writeFreeList(nodeOffset);
    else
      deleteFreeList();
    return O + 2;
  }

  std::int32_t allocateAtEnd(unsigned total) {
    ++seen.atEnd;
    put16(endOffset, total);
    const std::int32_t O = endOffset;
    endOffset += static_cast<std::int32_t>(total);
    put32(4, endOffset);
    return O + 2;
  }

  void addToFreeList(std::int32_t first, unsigned size) {
    if (size == 0 || checkForEnd(first, size)) return;
    const std::int32_t S = nodeOffset;
    for (;;) {
      if (mergeIntoNode(first, size) || insertIntoNode(first, size)) {
        writeFreeList(nodeOffset);
        return;
      }
      if (node.next == S) {
        addFreeList(first, size);
        return;
      }
      readFreeList(node.next);
    }
  }

  // A merge is made only when the merged size still fits 16 bits.
  bool fits(unsigned a, unsigned b, int& refused) {
    if (a + b <= 65535) return true;
    ++refused;
    return false;
  }

  bool mergeIntoNode(std::int32_t first, unsigned size) {
    for (int i = 0; i < node.count; ++i) {
      if (node.offsets[i] + node.sizes[i] == first && fits(node.sizes[i], size, seen.refusedAfter)) {
        node.sizes[i] = static_cast<std::uint16_t>(node.sizes[i] + size);
        if (i + 1 < node.count && node.offsets[i] + node.sizes[i] == node.offsets[i + 1] &&
            fits(node.sizes[i], node.sizes[i + 1], seen.refusedBridge)) {
          ++seen.threeWayMerges;
          node.sizes[i] = static_cast<std::uint16_t>(node.sizes[i] + node.sizes[i + 1]);
          removeEntry(i + 1);
        }
        return true;
      }
      if (first + static_cast<std::int32_t>(size) == node.offsets[i] && fits(node.sizes[i], size, seen.refusedBefore)) {
        node.offsets[i] = first;
        node.sizes[i] = static_cast<std::uint16_t>(node.sizes[i] + size);
        return true;
      }
    }
    return false;
  }

  bool insertIntoNode(std::int32_t first, unsigned size) {
    if (node.count == 10) return false;
    int pos = 0;
    while (pos < node.count && !(node.offsets[pos] > first)) ++pos;
    for (int k = node.count; k > pos; --k) {
      node.offsets[k] = node.offsets[k - 1];
      node.sizes[k] = node.sizes[k - 1];
    }
    node.offsets[pos] = first;
    node.sizes[pos] = static_cast<std::uint16_t>(size);
    ++node.count;
    return true;
  }

  // Later entries move down one place; the slot after the last valid entry keeps its bytes.
  void removeEntry(int i) {
    for (int k = i; k + 1 < node.count; ++k) {
      node.offsets[k] = node.offsets[k + 1];
      node.sizes[k] = node.sizes[k + 1];
    }
    --node.count;
  }

  bool checkForEnd(std::int32_t first, unsigned size) {
    if (first + static_cast<std::int32_t>(size) >= endOffset) {
      ++seen.shrinks;
      endOffset = first;
      put32(4, endOffset);
      return true;
    }
    return false;
  }

  void addFreeList(std::int32_t first, unsigned size) {
    ++seen.newNodes;
    const std::int32_t N = allocate(66) - 2;
    const std::int32_t X = node.next;
    node.next = N;
    writeFreeList(nodeOffset);
    nodeOffset = N;
    node = ModelNode{};
    node.next = X;
    insertIntoNode(first, size);
    writeFreeList(N);
  }

  bool deleteFreeList() {
    if (onlyRootFreeList()) return true;
    const std::int32_t E = nodeOffset;
    const std::int32_t X = node.next;
    if (E == 10) {
      ++seen.rootTakeovers;
      readFreeList(X);
      writeFreeList(10);
      nodeOffset = 10;
      addToFreeList(X, 68);
    } else {
      ++seen.nodeRemovals;
      readFreeList(10);
      while (node.next != E) readFreeList(node.next);
      node.next = X;
      writeFreeList(nodeOffset);
      addToFreeList(E, 68);
    }
    return false;
  }

  void readFreeList(std::int32_t at) {
    nodeOffset = at;
    node.magic = get16(at);
    for (int i = 0; i < 10; ++i) {
      node.offsets[i] = get32(at + 2 + 4 * i);
      node.sizes[i] = get16(at + 42 + 2 * i);
    }
    node.count = get16(at + 62);
    node.next = get32(at + 64);
  }

  void writeFreeList(std::int32_t at) {
    put16(at, node.magic);
    for (int i = 0; i < 10; ++i) {
      put32(at + 2 + 4 * i, node.offsets[i]);
      put16(at + 42 + 2 * i, node.sizes[i]);
    }
    put16(at + 62, node.count);
    put32(at + 64, node.next);
  }

  bool onlyRootFreeList() const { return nodeOffset == 10 && node.next == 10; }

 public:
  // The file image: writing past its end fills the gap with zero bytes, as a file does.
  void putBytes(std::int32_t at, const std::string& bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
  }
  void put16(std::int32_t at, unsigned v) {
    putBytes(at, std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)});
  }
  void put32(std::int32_t at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    put16(at, u & 0xFFFF);
    put16(at + 2, u >> 16);
  }
  unsigned get16(std::int32_t at) const {
    return static_cast<unsigned char>(file.at(at)) | static_cast<unsigned char>(file.at(at + 1)) << 8;
  }
  std::int32_t get32(std::int32_t at) const {
    return static_cast<std::int32_t>(get16(at) | static_cast<std::uint32_t>(get16(at + 2)) << 16);
  }
};

// The file's bytes, read in one go (the files of the large scenarios reach megabytes).
std::string fileBytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    std::fclose(f);
  }
  return bytes;
}

// How a sequence chooses its requests.
struct Scenario {
  unsigned seed;
  int operations;
  unsigned smallMax;   // most requests are 1..smallMax bytes
  unsigned largeMin;   // a few are largeMin..largeMax bytes
  unsigned largeMax;
  int largePercent;
};

void runScenario(const Scenario& sc, HeapModel::Seen& seen) {
  zt::test::TempDir dir;
  const std::string path = dir.path("heap.bin");
  zt::test::ErrorCapture errors;
  std::mt19937 rng(sc.seed);
  auto fm = std::make_unique<ZtFileManager>(path.c_str());
  HeapModel model;
  model.create();

  struct Block {
    ZtOffset off;
    unsigned n;
  };
  std::vector<Block> live;

  auto compare = [&](const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(errors.count(), 0u) << errors.last().text;
    ASSERT_EQ(fm->startOffset(), model.startOffset);
    ASSERT_EQ(fm->endOffset, model.endOffset);
    ASSERT_EQ(fm->nodeOffset, model.nodeOffset);  // where the next walk starts
    ASSERT_EQ(fm->node.magic, model.node.magic);
    ASSERT_EQ(fm->node.entryCount, model.node.count);
    ASSERT_EQ(fm->node.nextNode, model.node.next);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(fm->node.extentOffsets[i], model.node.offsets[i]) << "entry " << i;
      ASSERT_EQ(fm->node.extentSizes[i], model.node.sizes[i]) << "entry " << i;
    }
    fm->Flush();
    const std::string bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), model.file.size());
    if (bytes != model.file) {
      std::size_t at = 0;
      while (bytes[at] == model.file[at]) ++at;
      FAIL() << "file differs first at byte " << at;
    }
  };
  ASSERT_NO_FATAL_FAILURE(compare("new file"));

  // Phases that mostly allocate alternate with phases that mostly free, so that the free list
  // fills several nodes and empties them again.
  for (int op = 0; op < sc.operations; ++op) {
    const bool growing = (op / 150) % 2 == 0;
    const unsigned roll = rng() % 100;
    std::string what;
    if (roll < 2) {
      fm.reset();
      fm = std::make_unique<ZtFileManager>(path.c_str());
      model.reopen();
      what = "reopen";
    } else if (roll < 4) {
      // Requests that are refused, and offsets that are never freed.
      const unsigned n = rng() % 2 ? 0u : 65534u;
      const ZtOffset off = fm->allocate(n);
      EXPECT_EQ(off, model.allocate(n));
      const ZtOffset ignored = rng() % 2 ? ZtOffset{-1} : fm->startOffset();
      fm->deallocate(ignored);
      model.deallocate(ignored);
      what = "refused " + std::to_string(n);
    } else if (live.size() < 2 || roll < (growing ? 70u : 35u)) {
      const unsigned n = static_cast<int>(rng() % 100) < sc.largePercent
                             ? sc.largeMin + rng() % (sc.largeMax - sc.largeMin + 1)
                             : 1 + rng() % sc.smallMax;
      const ZtOffset off = fm->allocate(n);
      ASSERT_EQ(off, model.allocate(n)) << "allocate(" << n << ") at operation " << op;
      // The owner usually fills its block; a block left unwritten leaves a gap in the file.
      if (rng() % 8 != 0) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        fm->SeekTo(off);
        fm->Write(data.data(), static_cast<int>(n));
        model.putBytes(off, data);
      }
      live.push_back({off, n});
      what = "allocate " + std::to_string(n) + " -> " + std::to_string(off);
    } else {
      const std::size_t k = 1 + rng() % (live.size() - 1);  // live[0] is the anchor
      const ZtOffset off = live[k].off;
      live.erase(live.begin() + static_cast<long>(k));
      fm->deallocate(off);
      model.deallocate(off);
      what = "deallocate " + std::to_string(off);
    }
    ASSERT_NO_FATAL_FAILURE(compare("operation " + std::to_string(op) + ": " + what));
  }
  // Everything given back but the anchor, in any order.
  while (live.size() > 1) {
    const std::size_t k = 1 + rng() % (live.size() - 1);
    const ZtOffset off = live[k].off;
    live.erase(live.begin() + static_cast<long>(k));
    fm->deallocate(off);
    model.deallocate(off);
    ASSERT_NO_FATAL_FAILURE(compare("final deallocate " + std::to_string(off)));
  }
  seen = model.seen;
}

TEST(FileManagerModel, RandomSequencesMatchTheModelByteForByte) {
  const Scenario scenarios[] = {
      {1, 900, 60, 200, 400, 5},        // many small blocks: several nodes
      {2, 900, 30, 68, 68, 10},         // node-sized holes
      {3, 900, 120, 1000, 3000, 10},
      {4, 250, 200, 20000, 40000, 20},   // merges that would pass 65,535 bytes
      {5, 150, 10, 32000, 34000, 20},
      {6, 900, 1, 1, 1, 0},             // one size only: holes fit exactly and nodes empty
      {7, 900, 3, 66, 66, 5},
      {8, 80, 10, 30000, 34000, 90},     // mostly large blocks, freed in any order
  };
  HeapModel::Seen all;
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE("seed " + std::to_string(sc.seed));
    HeapModel::Seen seen;
    runScenario(sc, seen);
    if (HasFatalFailure()) return;
    all.newNodes += seen.newNodes;
    all.rootTakeovers += seen.rootTakeovers;
    all.nodeRemovals += seen.nodeRemovals;
    all.refusedAfter += seen.refusedAfter;
    all.refusedBefore += seen.refusedBefore;
    all.refusedBridge += seen.refusedBridge;
    all.shrinks += seen.shrinks;
    all.exactFits += seen.exactFits;
    all.threeWayMerges += seen.threeWayMerges;
    all.atEnd += seen.atEnd;
    all.fromFreeList += seen.fromFreeList;
  }
  // The sequences reached every rule of the model.
  EXPECT_GT(all.newNodes, 0);
  EXPECT_GT(all.rootTakeovers, 0);
  EXPECT_GT(all.nodeRemovals, 0);
  EXPECT_GT(all.refusedAfter, 0);
  EXPECT_GT(all.refusedBefore, 0);
  EXPECT_GT(all.refusedBridge, 0);
  EXPECT_GT(all.shrinks, 0);
  EXPECT_GT(all.exactFits, 0);
  EXPECT_GT(all.threeWayMerges, 0);
  EXPECT_GT(all.atEnd, 0);
  EXPECT_GT(all.fromFreeList, 0);
}

}  // namespace
