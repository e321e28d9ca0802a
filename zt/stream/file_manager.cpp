// The file-space manager.
//
// NOTES ON THE DESIGN
//
// The file starts with a 10-byte header (anchor offset, end of the managed space, node size)
// and the root free-list node at offset 10; the managed space begins at 78. Every block in
// the space carries a 2-byte header holding its total size. Free extents are listed in
// 68-byte nodes that form a ring through `nextNode`, starting and ending at the root; nodes
// other than the root live in blocks of the managed space themselves.
//
// Invariants kept between operations (those marked * hold whatever the file contains and
// are checked by invariantsHold() in debug builds; the others hold for every file this
// class wrote, and are checked as nodes are read, so that a file from elsewhere cannot make
// the manager read or write outside what it manages):
//   1.* endOffset >= 78, and startOffset_ is -1 or >= 80.
//   2.* nodeOffset is 10 or lies in the managed space.
//   2a. node is the node stored at nodeOffset: each change is written back before the
//       operation returns, and a node read is only taken when it passes its checks.
//   3.* node.magic is 0x1234 and node.entryCount <= 10.
//   4.* every valid entry has a size > 0 and an offset >= 78, and offset + size does not
//       overflow an offset.
//   5.  every valid entry lies inside the managed space: offset + size <= endOffset.
//   6.  the nodes form one ring through the root; a walk round it from any node returns to
//       that node without passing any node twice.
//   7.  within a node the valid entries are in ascending order of offset and do not overlap.
//   8.  no two free extents overlap, and none overlaps a block holding a free-list node.
//   9.  while indexed_, ringNodes_ holds exactly the nodes of the ring as stored and extents_
//       exactly their entries. Each successful node write updates both; a reported failure
//       clears indexed_, and the next allocate() or deallocate() reads the ring afresh
//       (buildIndex, which also checks 6 to 8 across the whole file).
//
// A walk round the ring (invariant 6) is guarded by Brent's cycle test, so a corrupt ring
// that loops without returning to the walk's start ends the walk after a number of steps
// proportional to the nodes the file holds, with one remembered offset and no allocation.
//
// Nesting: allocate() may empty a node, whose block deleteFreeList() gives back through
// addToFreeList(); that may need a new node, whose block comes from allocate(). Such an inner
// allocate() only ever finds full nodes (it was called because every node was full), so it
// never empties one again: the nesting is at most three calls deep.
#include "zt/stream/file_manager.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/byte_order.h"

using zt::detail::decodeLE;
using zt::detail::encodeLE;

namespace {

constexpr unsigned kNodeBytes = ZtFreeListNode::kStoredSize;
constexpr unsigned kHeaderBytes = 10;
constexpr ZtOffset kRoot = ZtFileManager::kRootNodeOffset;
constexpr ZtOffset kSpace = ZtFileManager::kSpaceStart;
constexpr ZtOffset kOffsetMax = std::numeric_limits<ZtOffset>::max();

// Field offsets inside a stored node.
constexpr unsigned kAtOffsets = 2;
constexpr unsigned kAtSizes = 42;
constexpr unsigned kAtCount = 62;
constexpr unsigned kAtNext = 64;

void putI32(unsigned char* p, std::int32_t v) { encodeLE(static_cast<long>(v), p); }
void putU16(unsigned char* p, std::uint16_t v) { encodeLE(static_cast<unsigned short>(v), p); }
std::int32_t getI32(const unsigned char* p) { return static_cast<std::int32_t>(decodeLE<long>(p)); }
std::uint16_t getU16(const unsigned char* p) { return decodeLE<unsigned short>(p); }

// Brent's cycle test for a walk along `nextNode` links. The walk itself stops when it gets
// back to its start; step() answers false when the walk has entered a loop that does not pass
// its start.
class RingWalk {
 public:
  explicit RingWalk(ZtOffset start) : mark_(start) {}
  bool step(ZtOffset next) {
    if (next == mark_) return false;
    if (++steps_ == power_) {
      mark_ = next;
      power_ *= 2;
      steps_ = 0;
    }
    return true;
  }

 private:
  ZtOffset mark_;
  unsigned long long power_ = 1;
  unsigned long long steps_ = 0;
};

bool mergeInto(ZtFreeListNode& n, ZtOffset first, unsigned size) {
  const int count = n.entryCount;
  for (int i = 0; i < count; ++i) {
    const unsigned own = n.extentSizes[i];
    // (a) the entry ends where the extent begins
    if (static_cast<long long>(n.extentOffsets[i]) + own == first && own + size <= 0xFFFF) {
      n.extentSizes[i] = static_cast<std::uint16_t>(own + size);
      if (i + 1 < count &&
          static_cast<long long>(n.extentOffsets[i]) + n.extentSizes[i] == n.extentOffsets[i + 1] &&
          unsigned{n.extentSizes[i]} + n.extentSizes[i + 1] <= 0xFFFF) {
        n.extentSizes[i] = static_cast<std::uint16_t>(n.extentSizes[i] + n.extentSizes[i + 1]);
        for (int k = i + 1; k + 1 < count; ++k) {
          n.extentOffsets[k] = n.extentOffsets[k + 1];
          n.extentSizes[k] = n.extentSizes[k + 1];
        }
        --n.entryCount;
      }
      return true;
    }
    // (b) the extent ends where the entry begins
    if (static_cast<long long>(first) + size == n.extentOffsets[i] && own + size <= 0xFFFF) {
      n.extentOffsets[i] = first;
      n.extentSizes[i] = static_cast<std::uint16_t>(own + size);
      return true;
    }
  }
  return false;
}

bool insertInto(ZtFreeListNode& n, ZtOffset first, unsigned size) {
  if (n.entryCount >= ZtFreeListNode::kMaxEntries) return false;
  int pos = 0;
  while (pos < n.entryCount && n.extentOffsets[pos] <= first) ++pos;
  for (int k = n.entryCount; k > pos; --k) {
    n.extentOffsets[k] = n.extentOffsets[k - 1];
    n.extentSizes[k] = n.extentSizes[k - 1];
  }
  n.extentOffsets[pos] = first;
  n.extentSizes[pos] = static_cast<std::uint16_t>(size);
  ++n.entryCount;
  return true;
}

}  // namespace

void ZtFreeListNode::toBytes(unsigned char out[kStoredSize]) const {
  putU16(out, magic);
  for (int i = 0; i < kMaxEntries; ++i) {
    putI32(out + kAtOffsets + 4 * i, extentOffsets[i]);
    putU16(out + kAtSizes + 2 * i, extentSizes[i]);
  }
  putU16(out + kAtCount, entryCount);
  putI32(out + kAtNext, nextNode);
}

void ZtFreeListNode::fromBytes(const unsigned char in[kStoredSize]) {
  magic = getU16(in);
  for (int i = 0; i < kMaxEntries; ++i) {
    extentOffsets[i] = getI32(in + kAtOffsets + 4 * i);
    extentSizes[i] = getU16(in + kAtSizes + 2 * i);
  }
  entryCount = getU16(in + kAtCount);
  nextNode = getI32(in + kAtNext);
}

ZtFileManager::ZtFileManager(const char* name) : ZtFile(name) {
  if (!Exists() || Error()) return;  // the open failed and the handler returned
  setDurability(zt::Durability::journal);
  // Memory that cannot be had for the in-memory free list is reported (MAIN_NOMEM) and leaves
  // the manager unusable, holding nothing; a new heap's change is rolled back, so the file
  // stays empty.
  try {
    if (IsEmpty()) {
      beginChange();
      bool ok = false;
      try {
        ok = initialise();
      } catch (const std::bad_alloc&) {
        noMemory();
      }
      usable_ = endChange(ok);
    } else {
      usable_ = openExisting();
    }
  } catch (const std::bad_alloc&) {
    noMemory();
    usable_ = false;
  }
  assert(!usable_ || invariantsHold());
}

void ZtFileManager::noMemory() {
  ringNodes_.clear();
  extents_.clear();
  prevNode_.clear();
  nextNode_.clear();
  nonFull_.clear();
  indexed_ = false;
  fileMgrErr(MAIN_NOMEM);
}

// --- changes -------------------------------------------------------------------------------

void ZtFileManager::beginChange() {
  if (changeDepth_++ > 0) return;
  changeFailed_ = false;
  // A rollback of the file since the last change left memory behind the file.
  if (rollbacks() != rollbacksSeen_) {
    rollbacksSeen_ = rollbacks();
    indexed_ = false;
    stale_ = true;
  }
  journaling_ = false;
  if (durability() != zt::Durability::none && !ZtFile::inChange()) {
    journaling_ = begin() == 1;
    if (!journaling_) changeFailed_ = true;  // nothing may be written unjournaled
  }
  // State that a rollback left behind is read again now, before the change's caller reads
  // blocks whose bounds it checks against endOffset (a tree reads its root first).
  if (stale_ && usable_) {
    try {
      if (!reload()) changeFailed_ = true;
    } catch (const std::bad_alloc&) {
      noMemory();
      changeFailed_ = true;
    }
  }
}

bool ZtFileManager::endChange(bool ok) {
  if (!ok) changeFailed_ = true;
  if (changeDepth_ == 0) return ok;  // no matching beginChange()
  // What the change wrote goes out now, so that success is answered only for bytes the file
  // took; an inner change (an allocation inside a tree's insertion) goes out as it ends, before
  // the caller writes blocks that depend on it.
  if (!changeFailed_ && !Flush()) {
    fileMgrErr(MAIN_WRITEERR);
    changeFailed_ = true;
  }
  if (--changeDepth_ > 0) return ok && !changeFailed_;
  if (journaling_ || (changeFailed_ && ZtFile::inChange())) {
    // Success is answered only once the file's change is committed; a failed change (or a
    // failed call inside the caller's) is rolled back, so the file is as it was before.
    if (!changeFailed_ && commit() != 1) {
      fileMgrErr(MAIN_WRITEERR);
      changeFailed_ = true;
    } else if (changeFailed_) {
      rollback();
    }
    rollbacksSeen_ = rollbacks();
    journaling_ = false;
  }
  if (changeFailed_) {
    indexed_ = false;
    stale_ = true;
  }
  return !changeFailed_;
}

// The header's start of the free list, end of space and node size; MAIN_READERR when the
// file cannot give it.
bool ZtFileManager::readHeader(ZtOffset& start, ZtOffset& end, std::uint16_t& nodeSize) {
  unsigned char header[kHeaderBytes];
  if (!SeekTo(0) || !Read(reinterpret_cast<char*>(header), kHeaderBytes)) {
    fileMgrErr(MAIN_READERR);
    return false;
  }
  start = getI32(header);
  end = getI32(header + 4);
  nodeSize = getU16(header + 8);
  return true;
}

// After a failed change the file may hold other bytes than memory does: the header and the
// root node are read again (and the free list, by ensureIndex()) before the next change.
bool ZtFileManager::reload() {
  ZtOffset start = 0, end = 0;
  std::uint16_t nodeSize = 0;
  if (!readHeader(start, end, nodeSize)) return false;
  if (end < kSpace || (start != -1 && (start < kSpace + 2 || start >= end))) {
    fileMgrErr(MAIN_READERR);
    return false;
  }
  startOffset_ = start;
  endOffset = end;
  indexed_ = false;
  if (loadNode(kRoot) != NodeRead::ok) return false;
  if (!buildIndex()) return false;
  stale_ = false;
  return true;
}

bool ZtFileManager::initialise() {
  startOffset_ = -1;
  endOffset = kSpace;
  nodeOffset = kRoot;
  node = ZtFreeListNode{};
  unsigned char header[kHeaderBytes];
  putI32(header, startOffset_);
  putI32(header + 4, endOffset);
  putU16(header + 8, static_cast<std::uint16_t>(kNodeBytes));
  unsigned char bytes[kNodeBytes];
  node.toBytes(bytes);
  if (!SeekTo(0) || !Write(reinterpret_cast<const char*>(header), kHeaderBytes) ||
      !Write(reinterpret_cast<const char*>(bytes), kNodeBytes)) {
    fileMgrErr(MAIN_WRITEERR);
    return false;
  }
  ringNodes_.clear();
  extents_.clear();
  prevNode_.clear();
  nextNode_.clear();
  nonFull_.clear();
  ringNodes_.emplace(kRoot, node);
  prevNode_[kRoot] = kRoot;
  nextNode_[kRoot] = kRoot;
  nonFull_.insert(kRoot);
  indexed_ = true;
  return true;
}

bool ZtFileManager::openExisting() {
  ZtOffset start = 0, end = 0;
  std::uint16_t nodeSize = 0;
  if (!readHeader(start, end, nodeSize)) return false;

  // A sound file holds every block header it handed out, so its end of space lies at most one
  // block (65,535 bytes) beyond the bytes present. Checking that keeps a header of a few
  // bytes from making the manager write gigabytes away.
  ZtOffset fileBytes = -1;
  if (SeekToEnd()) fileBytes = CurOffset();
  const bool headerSound = end >= kSpace && fileBytes >= 0 &&
                           static_cast<long long>(end) <= static_cast<long long>(fileBytes) + 0xFFFF &&
                           (start == -1 || (start >= kSpace + 2 && start < end));
  bool ok = headerSound;
  if (!headerSound) {
    fileMgrErr(MAIN_READERR);
  } else {
    startOffset_ = start;
    endOffset = end;
    nodeOffset = kRoot;
    // A root node that cannot be taken (unreadable, no magic number, not sound) has made its
    // own report; the open adds MAIN_READERR after it.
    if (loadNode(kRoot) != NodeRead::ok) {
      fileMgrErr(MAIN_READERR);
      ok = false;
    } else if (!buildIndex()) {
      ok = false;  // reported
    }
  }
  if (nodeSize != kNodeBytes) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_FLIST, sevFatal, ZT_ID_FILE_MANAGER), static_cast<long>(kNodeBytes),
            static_cast<long>(nodeSize));
    ok = false;
  }
  return ok;
}

void ZtFileManager::fileMgrErr(unsigned short code) {
  ++reports_;
  ZtThrow(ZtErrObject(code, sevFatal, ZT_ID_FILE_MANAGER));
}

bool ZtFileManager::seekFor(ZtOffset at, unsigned short code) {
  if (SeekTo(at)) return true;
  fileMgrErr(code);
  return false;
}

bool ZtFileManager::writeHeaderField(ZtOffset at, std::int32_t value) {
  unsigned char bytes[4];
  putI32(bytes, value);
  if (!seekFor(at, MAIN_SEEKERR)) return false;
  if (Write(reinterpret_cast<const char*>(bytes), 4)) return true;
  fileMgrErr(MAIN_WRITEERR);
  return false;
}

bool ZtFileManager::writeBlockHeader(ZtOffset first, unsigned total) {
  if (!seekFor(first, MAIN_SEEKERR)) return false;
  if (Write(static_cast<unsigned short>(total))) return true;
  fileMgrErr(MAIN_WRITEERR);
  return false;
}

ZtOffset ZtFileManager::allocate(unsigned n) {
  if (!usable_ || n == 0 || n > kMaxRequest) return -1;
  beginChange();
  ZtOffset result = -1;
  try {
    if ((!stale_ || reload()) && ensureIndex()) {
      const unsigned reportsBefore = reports_;
      result = allocateBlock(n + 2);
      if (reports_ != reportsBefore) {
        indexed_ = false;  // the file may differ from the copy now
        result = -1;
      }
    }
  } catch (const std::bad_alloc&) {
    // The in-memory free list could not grow: reported, and the change is rolled back.
    noMemory();
    result = -1;
  }
  if (!endChange(result != -1)) return -1;
  assert(invariantsHold());
  return result;
}

ZtOffset ZtFileManager::allocateBlock(unsigned total) {
  const ZtOffset start = nodeOffset;
  RingWalk walk(start);
  ZtOffset result;
  for (;;) {
    const unsigned before = reports_;
    result = allocateInFreeList(total);
    if (reports_ != before) return -1;
    if (result != -1) break;
    const ZtOffset next = node.nextNode;
    if (next == start) {
      result = allocateAtEnd(total);
      if (result == -1) return -1;
      break;
    }
    if (!walk.step(next)) {
      fileMgrErr(MAIN_READERR);  // the ring loops without coming back
      return -1;
    }
    if (!readFreeList(next)) return -1;
  }
  if (startOffset_ == -1) {
    // The first block becomes the anchor. When its offset cannot be recorded the allocation
    // fails (reported): a client would otherwise keep data that no reopening finds. The block
    // goes back to the free space as far as the file lets it.
    if (!writeHeaderField(0, result)) {
      addToFreeList(result - 2, total);
      return -1;
    }
    startOffset_ = result;
  }
  return result;
}

ZtOffset ZtFileManager::allocateInFreeList(unsigned total) {
  int i = 0;
  while (i < node.entryCount && node.extentSizes[i] < total) ++i;
  if (i == node.entryCount) return -1;
  const ZtOffset first = node.extentOffsets[i];
  if (!writeBlockHeader(first, total)) return -1;
  // The entry shrinks by `total` first and is removed when nothing is left, so a removed last
  // entry leaves a zero size behind in its (now unused) stored slot.
  const unsigned rest = node.extentSizes[i] - total;
  node.extentSizes[i] = static_cast<std::uint16_t>(rest);
  if (rest == 0) {
    for (int k = i; k + 1 < node.entryCount; ++k) {
      node.extentOffsets[k] = node.extentOffsets[k + 1];
      node.extentSizes[k] = node.extentSizes[k + 1];
    }
    --node.entryCount;
  } else {
    node.extentOffsets[i] = static_cast<ZtOffset>(first + static_cast<ZtOffset>(total));
  }
  if (node.entryCount > 0 || onlyRootFreeList()) {
    if (!writeFreeList(nodeOffset)) return -1;
  } else {
    const unsigned before = reports_;
    deleteFreeList();
    if (reports_ != before) return -1;
  }
  return first + 2;
}

ZtOffset ZtFileManager::allocateAtEnd(unsigned total) {
  if (endOffset > kOffsetMax - static_cast<ZtOffset>(total)) {
    fileMgrErr(MAIN_WRITEERR);  // the space would pass the largest file offset
    return -1;
  }
  const ZtOffset first = endOffset;
  if (!writeBlockHeader(first, total)) return -1;
  endOffset = first + static_cast<ZtOffset>(total);
  if (!writeHeaderField(4, endOffset)) return -1;
  return first + 2;
}

void ZtFileManager::deallocate(ZtOffset off) {
  if (!usable_ || off == -1 || off == startOffset_) return;
  if (off < kSpace + 2 || off - 2 >= endOffset) return;  // not a block of this space
  beginChange();
  bool ok = false;
  try {
    if ((!stale_ || reload()) && ensureIndex()) {
      const unsigned reportsBefore = reports_;
      freeBlock(off - 2);
      ok = reports_ == reportsBefore;
      if (!ok) indexed_ = false;
    }
  } catch (const std::bad_alloc&) {
    noMemory();  // as in allocate()
    ok = false;
  }
  if (endChange(ok)) assert(invariantsHold());
}

void ZtFileManager::freeBlock(ZtOffset first) {
  unsigned char stored[2];
  if (!ReadAt(static_cast<std::uint64_t>(first), stored, 2)) {
    fileMgrErr(MAIN_READERR);
    return;
  }
  const unsigned short size = getU16(stored);
  if (size == 0) return;
  if (static_cast<long long>(first) + size > endOffset) {
    fileMgrErr(MAIN_READERR);  // the stored size runs past the managed space
    return;
  }
  addToFreeList(first, size);
}

bool ZtFileManager::addToFreeList(ZtOffset first, unsigned size) {
  if (size == 0) return true;
  if (indexed_ && overlapsFree(first, size)) {
    fileMgrErr(MAIN_READERR);  // freed twice, or a block header that lies: nothing is written
    return false;
  }
  const unsigned before = reports_;
  if (checkForEnd(first, size)) return true;
  if (reports_ != before) return false;
  const ZtOffset start = nodeOffset;
  if (mergeInto(node, first, size) || insertInto(node, first, size)) return writeFreeList(nodeOffset);
  if (indexed_) {
    // The walk round the ring would stop at the first node after this one that can take the
    // extent; the in-memory copy names it without visiting the nodes in between.
    const ZtOffset taker = nodeTakingFreed(start, first, size);
    if (taker == -1) {
      // No node can: the walk ends at the node before this one, and a new node follows it.
      const auto before = prevNode_.find(start);
      if (before == prevNode_.end() || !readFreeList(before->second)) {
        fileMgrErr(MAIN_READERR);
        return false;
      }
      return addFreeList(first, size);
    }
    if (!readFreeList(taker) || !(mergeInto(node, first, size) || insertInto(node, first, size))) {
      fileMgrErr(MAIN_READERR);  // the copy disagrees with itself: not reached on a sound heap
      return false;
    }
    return writeFreeList(nodeOffset);
  }
  RingWalk walk(start);
  for (;;) {
    if (mergeInto(node, first, size) || insertInto(node, first, size)) return writeFreeList(nodeOffset);
    const ZtOffset next = node.nextNode;
    if (next == start) return addFreeList(first, size);
    if (!walk.step(next)) {
      fileMgrErr(MAIN_READERR);
      return false;
    }
    if (!readFreeList(next)) return false;
  }
}

bool ZtFileManager::addFreeList(ZtOffset first, unsigned size) {
  const ZtOffset block = allocate(kNodeBytes - 2);
  if (block == -1) return false;
  const ZtOffset fresh = block - 2;
  // The new node is stored before the ring links to it, so the ring never leads to a block
  // that does not yet hold a node.
  ZtFreeListNode added;
  added.nextNode = node.nextNode;
  insertInto(added, first, size);
  if (!storeNode(fresh, added)) return false;
  node.nextNode = fresh;
  if (!writeFreeList(nodeOffset)) return false;
  nodeOffset = fresh;
  node = added;
  return true;
}

bool ZtFileManager::deleteFreeList() {
  if (onlyRootFreeList()) return true;
  const ZtOffset emptied = nodeOffset;
  const ZtOffset after = node.nextNode;
  if (emptied == kRoot) {
    // The root takes over the next node's entries and link; that node's block is freed.
    if (!readFreeList(after)) return false;
    unindexNode(after);  // its entries move to the root
    if (!writeFreeList(kRoot)) return false;
    nodeOffset = kRoot;
    addToFreeList(after, kNodeBytes);
    return false;
  }
  if (!readFreeList(kRoot)) return false;
  RingWalk walk(kRoot);
  while (node.nextNode != emptied) {
    const ZtOffset next = node.nextNode;
    if (next == kRoot || !walk.step(next)) {
      fileMgrErr(MAIN_READERR);  // the emptied node is not on the root's ring
      return false;
    }
    if (!readFreeList(next)) return false;
  }
  node.nextNode = after;
  if (!writeFreeList(nodeOffset)) return false;
  unindexNode(emptied);
  addToFreeList(emptied, kNodeBytes);
  return false;
}

bool ZtFileManager::checkForEnd(ZtOffset first, unsigned size) {
  if (static_cast<long long>(first) + size < endOffset) return false;
  endOffset = first;
  writeHeaderField(4, endOffset);
  return true;
}

bool ZtFileManager::validNode(const ZtFreeListNode& n) const {
  if (n.entryCount > ZtFreeListNode::kMaxEntries) return false;
  for (int i = 0; i < n.entryCount; ++i) {
    if (n.extentSizes[i] == 0 || n.extentOffsets[i] < kSpace ||
        static_cast<long long>(n.extentOffsets[i]) + n.extentSizes[i] > endOffset)
      return false;
    // ascending and apart: each entry ends at or before the next one begins
    if (i > 0 && static_cast<long long>(n.extentOffsets[i - 1]) + n.extentSizes[i - 1] > n.extentOffsets[i])
      return false;
  }
  return n.nextNode == kRoot ||
         (n.nextNode >= kSpace && static_cast<long long>(n.nextNode) + kNodeBytes <= endOffset);
}

ZtFileManager::NodeRead ZtFileManager::loadNode(ZtOffset at) {
  unsigned char bytes[kNodeBytes];
  if (!SeekTo(at) || !Read(reinterpret_cast<char*>(bytes), kNodeBytes)) {
    fileMgrErr(MAIN_READERR);
    return NodeRead::failed;
  }
  ZtFreeListNode read;
  read.fromBytes(bytes);
  if (read.magic != ZtFreeListNode::kMagic) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_MAGIC, sevWarning, ZT_ID_FILE_MANAGER), static_cast<long>(read.magic),
            static_cast<long>(ZtFreeListNode::kMagic));
    return NodeRead::badMagic;
  }
  if (!validNode(read)) {
    fileMgrErr(MAIN_READERR);
    return NodeRead::failed;
  }
  node = read;
  nodeOffset = at;
  return NodeRead::ok;
}

bool ZtFileManager::readFreeList(ZtOffset at) {
  if (indexed_) {
    const auto found = ringNodes_.find(at);
    if (found != ringNodes_.end()) {
      node = found->second;  // the node as stored: no file read
      nodeOffset = at;
      return true;
    }
  }
  return loadNode(at) == NodeRead::ok;
}

bool ZtFileManager::writeFreeList(ZtOffset at) {
  if (indexed_ && ringNodes_.find(at) == ringNodes_.end()) indexed_ = false;  // not a ring node
  return storeNode(at, node);
}

bool ZtFileManager::storeNode(ZtOffset at, const ZtFreeListNode& n) {
  unsigned char bytes[kNodeBytes];
  n.toBytes(bytes);
  if (!SeekTo(at) || !Write(reinterpret_cast<const char*>(bytes), kNodeBytes)) {
    fileMgrErr(MAIN_WRITEERR);
    indexed_ = false;
    return false;
  }
  if (indexed_) indexNode(at, n);
  return true;
}

// --- the in-memory copy of the free list -----------------------------------------------

bool ZtFileManager::ensureIndex() {
  if (indexed_) return true;
  return buildIndex();
}

bool ZtFileManager::readRawNode(ZtOffset at, ZtFreeListNode& n) {
  unsigned char bytes[kNodeBytes];
  if (!SeekTo(at) || !Read(reinterpret_cast<char*>(bytes), kNodeBytes)) {
    fileMgrErr(MAIN_READERR);
    return false;
  }
  n.fromBytes(bytes);
  if (n.magic != ZtFreeListNode::kMagic) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_MAGIC, sevWarning, ZT_ID_FILE_MANAGER), static_cast<long>(n.magic),
            static_cast<long>(ZtFreeListNode::kMagic));
    fileMgrErr(MAIN_READERR);
    return false;
  }
  if (!validNode(n)) {
    fileMgrErr(MAIN_READERR);
    return false;
  }
  return true;
}

// Reads the whole ring from the root, checks it (every node sound, the ring closing at the
// root, no node twice, no overlap among the extents and the nodes' blocks) and makes it the
// in-memory copy. `node` and `nodeOffset` are not changed.
bool ZtFileManager::buildIndex() {
  indexed_ = false;
  ringNodes_.clear();
  extents_.clear();
  std::vector<std::pair<ZtOffset, long long>> spans;  // first byte, end, of every extent and node block
  ZtOffset at = kRoot;
  for (;;) {
    ZtFreeListNode n;
    if (!readRawNode(at, n)) return false;
    ringNodes_.emplace(at, n);
    if (at != kRoot) spans.emplace_back(at, static_cast<long long>(at) + kNodeBytes);
    for (int i = 0; i < n.entryCount; ++i)
      spans.emplace_back(n.extentOffsets[i], static_cast<long long>(n.extentOffsets[i]) + n.extentSizes[i]);
    at = n.nextNode;
    if (at == kRoot) break;
    if (ringNodes_.count(at) != 0) {
      fileMgrErr(MAIN_READERR);  // the ring loops without coming back to the root
      ringNodes_.clear();
      return false;
    }
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i - 1].second > spans[i].first) {
      fileMgrErr(MAIN_READERR);  // two free extents, or an extent and a node, overlap
      ringNodes_.clear();
      return false;
    }
  }
  prevNode_.clear();
  nextNode_.clear();
  nonFull_.clear();
  for (const auto& [offset, n] : ringNodes_) {
    for (int i = 0; i < n.entryCount; ++i) extents_[n.extentOffsets[i]] = FreeExtent{n.extentSizes[i], offset};
    prevNode_[n.nextNode] = offset;
    nextNode_[offset] = n.nextNode;
    if (n.entryCount < ZtFreeListNode::kMaxEntries) nonFull_.insert(offset);
  }
  indexed_ = true;
  return true;
}

// The first node after `start` round the ring that can take the freed extent (first, size):
// one holding an entry it merges with (the extent ending at `first` or the one starting where
// it ends, within the 16-bit size), or one with a free entry. -1 when there is none.
ZtOffset ZtFileManager::nodeTakingFreed(ZtOffset start, ZtOffset first, unsigned size) const {
  ZtOffset merging[2] = {-1, -1};
  const long long end = static_cast<long long>(first) + size;
  const auto after = extents_.lower_bound(first);
  if (after != extents_.begin()) {
    const auto before = std::prev(after);
    if (static_cast<long long>(before->first) + before->second.size == first && before->second.size + size <= 0xFFFF)
      merging[0] = before->second.node;
  }
  if (end <= std::numeric_limits<ZtOffset>::max()) {
    const auto next = extents_.find(static_cast<ZtOffset>(end));
    if (next != extents_.end() && next->second.size + size <= 0xFFFF) merging[1] = next->second.node;
  }
  auto takes = [&](ZtOffset at) { return at == merging[0] || at == merging[1] || nonFull_.count(at) != 0; };
  // Few candidates: the only one is the answer, whatever lies between.
  std::size_t candidates = nonFull_.size() - nonFull_.count(start);
  for (int k = 0; k < 2; ++k)
    if (merging[k] != -1 && merging[k] != start && nonFull_.count(merging[k]) == 0 &&
        (k == 0 || merging[1] != merging[0]))
      ++candidates;
  if (candidates == 0) return -1;
  if (candidates == 1) {
    for (const ZtOffset m : merging)
      if (m != -1 && m != start) return m;
    for (const ZtOffset at : nonFull_)
      if (at != start) return at;
  }
  // Otherwise the nearest one round the ring.
  auto next = [&](ZtOffset from) {
    const auto link = nextNode_.find(from);
    return link == nextNode_.end() ? start : link->second;
  };
  ZtOffset at = next(start);
  for (std::size_t steps = 0; at != start && steps <= ringNodes_.size(); ++steps) {
    if (takes(at)) return at;
    at = next(at);
  }
  return -1;
}

void ZtFileManager::indexNode(ZtOffset at, const ZtFreeListNode& n) {
  const bool known = ringNodes_.count(at) != 0;
  auto& held = ringNodes_[at];
  if (known && held.nextNode != n.nextNode) {
    const auto link = prevNode_.find(held.nextNode);
    if (link != prevNode_.end() && link->second == at) prevNode_.erase(link);
  }
  prevNode_[n.nextNode] = at;
  nextNode_[at] = n.nextNode;
  if (n.entryCount < ZtFreeListNode::kMaxEntries)
    nonFull_.insert(at);
  else
    nonFull_.erase(at);
  // Only the entries that changed are touched: most writes change one.
  for (int i = 0; i < held.entryCount; ++i) {
    bool kept = false;
    for (int k = 0; k < n.entryCount && !kept; ++k)
      kept = n.extentOffsets[k] == held.extentOffsets[i] && n.extentSizes[k] == held.extentSizes[i];
    if (kept) continue;
    const auto found = extents_.find(held.extentOffsets[i]);
    if (found != extents_.end() && found->second.node == at) extents_.erase(found);
  }
  for (int k = 0; k < n.entryCount; ++k) extents_[n.extentOffsets[k]] = FreeExtent{n.extentSizes[k], at};
  held = n;
}

void ZtFileManager::unindexNode(ZtOffset at) {
  const auto found = ringNodes_.find(at);
  if (found == ringNodes_.end()) return;
  const ZtFreeListNode& held = found->second;
  for (int i = 0; i < held.entryCount; ++i) {
    const auto e = extents_.find(held.extentOffsets[i]);
    if (e != extents_.end() && e->second.node == at) extents_.erase(e);
  }
  const auto link = prevNode_.find(held.nextNode);
  if (link != prevNode_.end() && link->second == at) prevNode_.erase(link);
  nextNode_.erase(at);
  nonFull_.erase(at);
  ringNodes_.erase(found);
}

bool ZtFileManager::overlapsFree(ZtOffset first, unsigned size) const {
  const long long end = static_cast<long long>(first) + size;
  // The extent starting at or after `first`, and the one before it.
  auto next = extents_.lower_bound(first);
  if (next != extents_.end() && next->first < end) return true;
  if (next != extents_.begin() && static_cast<long long>(std::prev(next)->first) + std::prev(next)->second.size > first)
    return true;
  auto block = ringNodes_.lower_bound(first);
  if (block != ringNodes_.end() && block->first != kRoot && block->first < end) return true;
  if (block != ringNodes_.begin()) {
    const auto before = std::prev(block);
    if (before->first != kRoot && static_cast<long long>(before->first) + kNodeBytes > first) return true;
  }
  return false;
}

#ifndef NDEBUG
bool ZtFileManager::invariantsHold() const {
  // 1
  if (endOffset < kSpace || (startOffset_ != -1 && startOffset_ < kSpace + 2)) return false;
  // 2 (position; the stored copy is compared below)
  if (nodeOffset != kRoot && nodeOffset < kSpace) return false;
  // 3
  if (node.magic != ZtFreeListNode::kMagic || node.entryCount > ZtFreeListNode::kMaxEntries) return false;
  // 4
  for (int i = 0; i < node.entryCount; ++i) {
    if (node.extentSizes[i] == 0 || node.extentOffsets[i] < kSpace ||
        node.extentOffsets[i] > kOffsetMax - node.extentSizes[i])
      return false;
  }
  return true;
}
#endif
