// A frozen copy of the file-space manager, block cache and disk B-tree as they were before
// their internals were reworked for speed: the oracle of disk_bytes_model_test, which demands
// that the reworked classes leave every file byte exactly as this copy does. Apart from the
// class names it is the code as it was. Do not mend faults here: it records the old behaviour.
#pragma once
// NOLINTBEGIN
#include "zt/stream/byte_order.h"
#include "zt/stream/file.h"
namespace zt_oracle {
using zt::detail::decodeLE;
using zt::detail::encodeLE;
}
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/byte_order.h"
#include "zt/stream/file.h"
#include "zt/zt_export.h"
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace zt_oracle {
// OldFileManager: a heap of variable-size blocks inside one file. A caller asks for a block of
// n bytes and gets the file offset where it may store them; it gives blocks back by offset.
// Freed space is kept in a free list stored in the file itself, so a file can be closed and
// reopened with its free space intact. The first block ever allocated is the file's anchor:
// its owner keeps there whatever it needs to find its data again (the disk B-tree keeps its
// root offset there). OldFileManager is a ZtFile, so the owner of a block reads and writes it
// with the inherited Read, Write and SeekTo.
//
//     OldFileManager heap("records.dat");
//     ZtOffset at = heap.allocate(12);      // 12 usable bytes at `at`
//     heap.SeekTo(at);
//     heap.Write("hello world");            // 11 characters and the NUL
//     heap.deallocate(at);                  // the space goes back to the free list
//
// Policy: first fit within a free-list node, visiting the nodes round their ring from where
// the previous operation stopped; the file grows only when no node holds a large enough
// extent. A block freed at the end of the managed space shortens the space instead of
// entering the list. Every change is written at once, so the object may be destroyed between
// any two operations; a reopened manager starts its searches at the root node.
// The stored layout is documented in docs/formats.md ("File-space manager").
//
// Choices this library makes where the layout leaves room:
// - an extent never grows past 65,535 bytes (its size field is 16 bits): neighbours whose
//   union would be larger stay separate entries;
// - an existing file is checked as it is read: a header, node or block size that cannot
//   belong to a sound file (a node outside the managed space, more than 10 entries, a ring
//   that never returns to where the walk began, a block running past the managed space) is
//   reported as MAIN_READERR and the operation stops without writing anything;
// - after a failed open (the file could not be opened, or its header or root node is not
//   sound) the manager is unusable: allocate() answers -1 and deallocate() does nothing.



/// One node of the free list as it is held in memory (68 bytes when stored). Entries 0 to
/// entryCount-1 are valid and kept in ascending order of offset; the others mean nothing.
struct OldFreeListNode {
  static constexpr unsigned kStoredSize = 68;
  static constexpr int kMaxEntries = 10;
  static constexpr std::uint16_t kMagic = 0x1234;

  std::uint16_t magic = kMagic;
  ZtOffset extentOffsets[kMaxEntries] = {};      // first byte of each free extent
  std::uint16_t extentSizes[kMaxEntries] = {};   // its size in bytes
  std::uint16_t entryCount = 0;
  ZtOffset nextNode = 10;                        // next node of the ring; the root is at 10

  /// The 68 stored bytes, little-endian, every entry included.
  void toBytes(unsigned char out[kStoredSize]) const;
  /// The node stored in `in`; nothing is checked here.
  void fromBytes(const unsigned char in[kStoredSize]);
};

class OldFileManager : public ZtFile {
 public:
  static constexpr ZtOffset kRootNodeOffset = 10;  // the root free-list node
  static constexpr ZtOffset kSpaceStart = 78;      // first byte of the managed space
  static constexpr unsigned kMaxRequest = 65533;   // n + 2 must fit the 16-bit block header

  /// Opens `name` as ZtFile does. An empty file is set up as a new heap (78 bytes); an
  /// existing one is read and checked (MAIN_READERR, MAIN_MAGIC, MAIN_FLIST on a file that
  /// is not a sound heap, class id 0x8013). Failures leave the manager unusable.
  explicit OldFileManager(const char* name);

  /// Offset of n usable bytes; -1 when n is 0 or above 65533, when the manager is unusable
  /// or when the file could not be extended (reported).
  ZtOffset allocate(unsigned n);
  /// Gives back the block whose usable bytes start at `off`. -1, the anchor block, and an
  /// offset that lies outside the managed space are ignored.
  void deallocate(ZtOffset off);

  /// The anchor block's offset (the first block ever allocated); -1 while none has been.
  ZtOffset startOffset() const { return startOffset_; }
  /// False after a failed open; every operation then fails without touching the file.
  bool usable() const { return usable_; }

  // The free-list primitives allocate() and deallocate() are built from. `total` and `size`
  // count the 2-byte block header; `first` is the offset of a block's first byte (its
  // header). Each reports its own failures and leaves memory and file in agreement.

  /// Takes `total` bytes from the first extent of the current node that holds them; the
  /// block's offset + 2, or -1 when no entry is large enough (or on a reported failure).
  ZtOffset allocateInFreeList(unsigned total);
  /// Takes `total` bytes at the end of the managed space; the offset + 2, or -1 (reported).
  ZtOffset allocateAtEnd(unsigned total);
  /// Adds an extent to the free list (merging it where it touches an entry); false on a
  /// reported failure.
  bool addToFreeList(ZtOffset first, unsigned size);
  /// Adds a node to the ring (every node being full) holding the extent as its only entry.
  bool addFreeList(ZtOffset first, unsigned size);
  /// Takes the emptied current node out of the ring; true only when it is the only node.
  bool deleteFreeList();
  /// When the extent reaches the end of the managed space, shortens the space to `first`
  /// instead and answers true.
  bool checkForEnd(ZtOffset first, unsigned size);
  /// Makes the node stored at `at` the current node; false (reported, the current node kept)
  /// when it cannot be read, lacks the magic number or is not a sound node.
  bool readFreeList(ZtOffset at);
  /// Stores the current node at `at`; false (reported) on failure.
  bool writeFreeList(ZtOffset at);
  bool isRootFreeList() const { return nodeOffset == kRootNodeOffset; }
  bool onlyRootFreeList() const { return isRootFreeList() && node.nextNode == kRootNodeOffset; }
  /// Reports `code` (fatal, class id 0x8013).
  void fileMgrErr(unsigned short code);

  // The manager's state, open for inspection; change it only through the operations above.
  OldFreeListNode node;                    // the free-list node held in memory
  ZtOffset endOffset = kSpaceStart;       // first byte after the managed space
  ZtOffset nodeOffset = kRootNodeOffset;  // where `node` is stored; the next search starts there

 private:
  bool seekFor(ZtOffset at, unsigned short code);
  bool writeHeaderField(ZtOffset at, std::int32_t value);
  bool writeBlockHeader(ZtOffset first, unsigned total);
  enum class NodeRead { ok, failed, badMagic };
  NodeRead loadNode(ZtOffset at);
  bool validNode(const OldFreeListNode& n) const;
  bool initialise();
  bool openExisting();
#ifndef NDEBUG
  bool invariantsHold() const;
#endif

  ZtOffset startOffset_ = -1;
  unsigned reports_ = 0;  // reports made so far; an operation fails when it grows
  bool usable_ = false;
};
// OldCacheManager: a write-through cache of fixed-size blocks of a ZtFile, identified by their
// file offsets. Repeated reads of a cached block do not go to the file; every write goes to
// the file at once, so the cache never holds bytes the file lacks and dropping it loses
// nothing. When every slot is in use, the block used least recently makes room.
//
//     OldCacheManager cache(&file, 486, 8);  // 8 blocks of 486 bytes
//     unsigned char node[486];
//     cache.read(off, node);                // from the file the first time, then from memory
//     cache.write(off, node);               // to the cache and to the file
//
// Ages: each lookup adds 1 to the age of every slot in use and sets the slot it uses to 0;
// ages are 16 bits and wrap after 65,535 lookups without use. The victim is the oldest slot,
// the lowest index on equal ages.
//
// Choices this library makes:
// - a slot whose file read or write failed is emptied (it holds offset -1, which no read or
//   write matches), so no later read answers bytes that never came from the file; a slot
//   that was newly taken for that block goes back to being unused, so the next block takes
//   it again;
// - the buffer is sized in native widths (slots × block size is not cut to 16 bits); if it
//   cannot be allocated, or slots is 0, the cache holds nothing and every read and write goes
//   straight to the file.



class OldCacheManager {
 public:
  /// A cache of `slots` blocks of `blockSize` bytes over `file` (not owned; it must outlive
  /// the cache). No slot is in use.
  OldCacheManager(ZtFile* file, unsigned blockSize, unsigned slots);
  /// Flushes the file.
  ~OldCacheManager();
  OldCacheManager(const OldCacheManager&) = delete;
  OldCacheManager& operator=(const OldCacheManager&) = delete;

  /// Copies the block at `off` into `buf` (blockSize bytes). False when no slot can be had or
  /// the file's seek or read fails (`buf` is then unchanged), or `off` is negative.
  bool read(ZtOffset off, void* buf);
  /// Stores the blockSize bytes of `buf` as the block at `off`, in the cache and the file.
  /// False when no slot can be had or the file's seek or write fails, or `off` is negative.
  bool write(ZtOffset off, const void* buf);
  /// Flushes the file's buffer (ZtFile::Flush); no slot ever holds unwritten bytes, so the
  /// slot argument plays no part.
  bool flush();
  bool flush(int slot);
  /// Forgets every slot; nothing is written.
  void invalidate();

  /// Ages every slot in use by 1 and answers the slot holding `off`, or -1.
  int ageAndFindSlot(ZtOffset off);
  /// A slot to (re)use, now counted in use: the next unused one while there is one, else the
  /// least recently used after a successful flush; -1 when that flush fails or there are no
  /// slots.
  int getFreeSlot();
  /// The slot in use with the greatest age (the lowest index on ties); -1 when none is in use.
  int LRU() const;

  unsigned slots() const { return slots_; }
  unsigned slotsInUse() const { return inUse_; }
  unsigned blockSize() const { return blockSize_; }
  /// The offset of the block slot `s` holds; -1 for an emptied slot or one not in use.
  ZtOffset slotOffset(int s) const;

 private:
  unsigned char* slot(int s) { return buffer_.get() + static_cast<std::size_t>(s) * blockSize_; }
  bool fileRead(ZtOffset off, void* buf);
  bool fileWrite(ZtOffset off, const void* buf);
  void emptySlot(int s);

  ZtFile* file_;
  unsigned blockSize_;
  unsigned slots_;
  unsigned inUse_ = 0;
  std::unique_ptr<ZtOffset[]> offsets_;
  std::unique_ptr<std::uint16_t[]> ages_;
  std::unique_ptr<unsigned char[]> buffer_;
};
// OldBTreeOnDisk: a B-tree kept in a file, mapping short string keys (at most 15 characters)
// to 32-bit values, typically the offset of a record the caller keeps elsewhere in the same
// file. Nodes are blocks of a OldFileManager, read and written through a OldCacheManager; the
// root's offset lives in the file manager's anchor block, so the tree survives closing and
// reopening its file. Every change is written at once.
//
//     OldFileManager file("index.dat");
//     OldBTreeOnDisk index(file, 16);                // 16 cached nodes
//     index.insertKeyAndValue("smith", 4711);
//     long v;
//     if (index.findKeyAndValue("smith", v)) ...    // v == 4711
//     index.removeKeyAndValue("smith", v);
//
// A node holds at most 20 keys and, unless it is the root, at least 10. A key longer than 15
// characters is stored as its first 15, and every operation takes it as its first 15: the full
// key finds, replaces and removes the entry it made, and inserting it again is refused as a
// key already present. The stored layout is documented in docs/formats.md ("Disk B-tree").
//
// Choices this library makes where the layout leaves room:
// - values are 32 bits in the file: a value outside that range is refused (insertion answers
//   nil, findValue answers -1), never cut;
// - a null key is absent: nothing finds, inserts or removes it;
// - the comparison gets the search key as a 16-byte field (its first 15 characters, NUL after
//   them), so a comparison that reads all 16 bytes never reads past the caller's string;
// - a tree read from a file is checked node by node (see docs/formats.md); a node that is not
//   sound reports MAIN_READERR and the operation stops with its failure result;
// - when the anchor block cannot be read or written at construction, or the file manager is
//   unusable, the tree is unusable: every operation answers its failure result and touches
//   nothing;
// - apl() passes each key read-only and writes nothing; the function must not change the tree.



/// The key comparison: two 16-byte key fields and the length 16; negative, zero or positive.
using OldDiskTreeCompare = int (*)(const char*, const char*, std::size_t);
/// A function apl() calls for each key: the key, its value and the caller's data.
using OldDiskTreeApply = void (*)(const char* key, long value, void* data);

/// One node as it is held in memory (486 bytes when stored).
class OldDiskTreeNode {
 public:
  static constexpr int kMaxKeys = 20;
  static constexpr int kMinKeys = 10;
  static constexpr unsigned kKeyBytes = 16;
  static constexpr unsigned kStoredSize = 486;

  /// An empty leaf: no keys, every child -1.
  OldDiskTreeNode();
  /// A leaf holding one key (a bounded copy of 16 bytes, NUL-filled after its end) and its
  /// value, which must fit 32 bits.
  OldDiskTreeNode(const char* key, long value);

  /// No keys, every child -1.
  void initialize();
  /// Position of the first key not less than `key` (compare(node key, key, 16) >= 0), or
  /// numKeys when every key is less.
  int binarySearch(const char* key, OldDiskTreeCompare compare = std::strncmp) const;
  /// Opens position `pos` (keys, values and children pos+1.. move up), stores the key (a
  /// bounded copy of 16 bytes), the value and `child` as children[pos+1]. False, and nothing
  /// changed, when the node is full or pos is not in 0..numKeys.
  bool insert(const char* key, long value, int pos, long child);
  /// A leaf has no first child.
  bool isLeaf() const { return children[0] == -1; }

  /// The 486 stored bytes, little-endian, every entry included.
  void toBytes(unsigned char out[kStoredSize]) const;
  /// The node stored in `in`; nothing is checked here.
  void fromBytes(const unsigned char in[kStoredSize]);

  std::uint16_t numKeys;
  ZtOffset children[kMaxKeys + 1];
  std::int32_t values[kMaxKeys];
  char keys[kMaxKeys][kKeyBytes];
};

class OldBTreeOnDisk {
 public:
  static constexpr unsigned kMaxHeight = 32;  // deeper trees are corrupt (a sound one in 2 GiB has 8 levels at most)

  /// A tree in `f` (not owned; it must outlive the tree) behind a cache of `cacheBlocks`
  /// nodes. When `f` has no block yet the tree is new: its anchor block is allocated and holds
  /// -1. Otherwise the root is read from the anchor block (MAIN_SEEKERR, MAIN_READERR).
  OldBTreeOnDisk(OldFileManager& f, unsigned cacheBlocks);
  /// Destroys the cache, which flushes the file.
  ~OldBTreeOnDisk();
  OldBTreeOnDisk(const OldBTreeOnDisk&) = delete;
  OldBTreeOnDisk& operator=(const OldBTreeOnDisk&) = delete;

  /// Replaces the cache by one of n nodes when n differs; answers the previous count.
  unsigned cacheCount(unsigned n);
  /// Installs a comparison (null restores strncmp); answers the previous one.
  OldDiskTreeCompare setComparison(OldDiskTreeCompare c);

  /// Inserts `key` with `value`; answers `key`, or nil when the key is present (nothing
  /// changes), the value does not fit 32 bits, or the tree could not be read or written.
  const char* insertKeyAndValue(const char* key, long value);
  /// When `key` is present: sets `value` and answers the stored key (inside the tree's node
  /// buffer, valid until the next operation on the tree). Otherwise sets `value` to -1 and
  /// answers nil.
  const char* findKeyAndValue(const char* key, long& value) const;
  /// When `key` is present: stores `newValue` as its value and answers the value it had.
  /// Otherwise, or when newValue does not fit 32 bits, answers -1 and changes nothing.
  long findValue(const char* key, long newValue);
  /// Removes `key`: answers `key` with the removed value in `value`, or nil with `value`
  /// unchanged when the key is absent (nothing is written then).
  const char* removeKeyAndValue(const char* key, long& value);
  /// Calls fn(key, value, data) for each key of the subtree at `node` in ascending order;
  /// apl(rootOffset, fn, data) walks the whole tree.
  void apl(ZtOffset node, OldDiskTreeApply fn, void* data);
  /// Number of keys (a walk of the whole tree); 0 for an empty tree.
  long entries() const;
  /// Number of levels, following first children from the root; 0 for an empty tree.
  unsigned height() const;
  /// Removes every node; the tree is then empty.
  void clear();
  /// False when the tree could not be set up; every operation then fails.
  bool usable() const { return usable_; }

  // The tree's state, open for inspection; change it only through the operations above.
  OldFileManager& fileManager;
  std::unique_ptr<OldCacheManager> cache;
  unsigned cacheBlocks;
  ZtOffset rootOffset = -1;
  OldDiskTreeNode rootNode;            // the root as of its last creation or reading
  mutable OldDiskTreeNode workNode;    // the node every operation works on
  mutable ZtOffset workOffset = -1;   // where workNode is stored
  OldDiskTreeCompare compare = std::strncmp;
  char carryKey[OldDiskTreeNode::kKeyBytes] = {};  // a key on its way up (or moved by rebalancing)
  std::int32_t carryValue = 0;
  ZtOffset carryChild = -1;

 protected:
  bool readRoot();
  bool writeRootOffset() const;
  bool readcache(ZtOffset off, void* buf) const;
  bool writecache(ZtOffset off, void* buf);
  int ins(const char* key, long value, ZtOffset at);
  bool splitNode(int i);
  void del(ZtOffset at);
  int rem(const char* key, ZtOffset at, long& value);
  bool swapWithSuccessor(int i);
  int restoreNode(int i);
  bool moveItLeft(int i, ZtOffset parent);
  bool moveItRight(int i, ZtOffset parent);
  bool combineNodes(int i, ZtOffset parent);

 private:
  bool readNode(ZtOffset off, OldDiskTreeNode& n) const;
  bool writeNode(ZtOffset off, const OldDiskTreeNode& n);
  void corrupt() const;
  bool present(const char* key, int i) const;
  int locate(const char* key) const;
  unsigned long walkBudget() const;
  void walk(ZtOffset at, OldDiskTreeApply fn, void* data, unsigned depth, unsigned long& budget) const;
  void freeSubtree(ZtOffset at, unsigned depth, unsigned long& budget);

  mutable unsigned reports_ = 0;  // reports made so far; an operation fails when it grows
  unsigned depth_ = 0;            // nesting of ins/rem, bounded by kMaxHeight
  bool usable_ = false;
};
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
//   7.  within a node the valid entries are in ascending order of offset.
//
// A walk round the ring (invariant 6) is guarded by Brent's cycle test, so a corrupt ring
// that loops without returning to the walk's start ends the walk after a number of steps
// proportional to the nodes the file holds, with one remembered offset and no allocation.
//
// Nesting: allocate() may empty a node, whose block deleteFreeList() gives back through
// addToFreeList(); that may need a new node, whose block comes from allocate(). Such an inner
// allocate() only ever finds full nodes (it was called because every node was full), so it
// never empties one again: the nesting is at most three calls deep.




namespace old_detail_1 {

constexpr unsigned kNodeBytes = OldFreeListNode::kStoredSize;
constexpr unsigned kHeaderBytes = 10;
constexpr ZtOffset kRoot = OldFileManager::kRootNodeOffset;
constexpr ZtOffset kSpace = OldFileManager::kSpaceStart;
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

bool mergeInto(OldFreeListNode& n, ZtOffset first, unsigned size) {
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

bool insertInto(OldFreeListNode& n, ZtOffset first, unsigned size) {
  if (n.entryCount >= OldFreeListNode::kMaxEntries) return false;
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

}  // namespace old_detail_1
using namespace old_detail_1;

void OldFreeListNode::toBytes(unsigned char out[kStoredSize]) const {
  putU16(out, magic);
  for (int i = 0; i < kMaxEntries; ++i) {
    putI32(out + kAtOffsets + 4 * i, extentOffsets[i]);
    putU16(out + kAtSizes + 2 * i, extentSizes[i]);
  }
  putU16(out + kAtCount, entryCount);
  putI32(out + kAtNext, nextNode);
}

void OldFreeListNode::fromBytes(const unsigned char in[kStoredSize]) {
  magic = getU16(in);
  for (int i = 0; i < kMaxEntries; ++i) {
    extentOffsets[i] = getI32(in + kAtOffsets + 4 * i);
    extentSizes[i] = getU16(in + kAtSizes + 2 * i);
  }
  entryCount = getU16(in + kAtCount);
  nextNode = getI32(in + kAtNext);
}

OldFileManager::OldFileManager(const char* name) : ZtFile(name) {
  if (!Exists() || Error()) return;  // the open failed and the handler returned
  usable_ = IsEmpty() ? initialise() : openExisting();
  assert(!usable_ || invariantsHold());
}

bool OldFileManager::initialise() {
  startOffset_ = -1;
  endOffset = kSpace;
  nodeOffset = kRoot;
  node = OldFreeListNode{};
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
  return true;
}

bool OldFileManager::openExisting() {
  unsigned char header[kHeaderBytes];
  if (!SeekTo(0) || !Read(reinterpret_cast<char*>(header), kHeaderBytes)) {
    fileMgrErr(MAIN_READERR);
    return false;
  }
  const ZtOffset start = getI32(header);
  const ZtOffset end = getI32(header + 4);
  const std::uint16_t nodeSize = getU16(header + 8);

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

void OldFileManager::fileMgrErr(unsigned short code) {
  ++reports_;
  ZtThrow(ZtErrObject(code, sevFatal, ZT_ID_FILE_MANAGER));
}

bool OldFileManager::seekFor(ZtOffset at, unsigned short code) {
  if (SeekTo(at)) return true;
  fileMgrErr(code);
  return false;
}

bool OldFileManager::writeHeaderField(ZtOffset at, std::int32_t value) {
  unsigned char bytes[4];
  putI32(bytes, value);
  if (!seekFor(at, MAIN_SEEKERR)) return false;
  if (Write(reinterpret_cast<const char*>(bytes), 4)) return true;
  fileMgrErr(MAIN_WRITEERR);
  return false;
}

bool OldFileManager::writeBlockHeader(ZtOffset first, unsigned total) {
  if (!seekFor(first, MAIN_SEEKERR)) return false;
  if (Write(static_cast<unsigned short>(total))) return true;
  fileMgrErr(MAIN_WRITEERR);
  return false;
}

ZtOffset OldFileManager::allocate(unsigned n) {
  if (!usable_ || n == 0 || n > kMaxRequest) return -1;
  const unsigned total = n + 2;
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
    startOffset_ = result;
    unsigned char bytes[4];
    putI32(bytes, startOffset_);
    if (SeekTo(0)) Write(reinterpret_cast<const char*>(bytes), 4);
  }
  assert(invariantsHold());
  return result;
}

ZtOffset OldFileManager::allocateInFreeList(unsigned total) {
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

ZtOffset OldFileManager::allocateAtEnd(unsigned total) {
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

void OldFileManager::deallocate(ZtOffset off) {
  if (!usable_ || off == -1 || off == startOffset_) return;
  if (off < kSpace + 2 || off - 2 >= endOffset) return;  // not a block of this space
  const ZtOffset first = off - 2;
  if (!seekFor(first, MAIN_SEEKERR)) return;
  unsigned short size = 0;
  if (!Read(size)) {
    fileMgrErr(MAIN_READERR);
    return;
  }
  if (size == 0) return;
  if (static_cast<long long>(first) + size > endOffset) {
    fileMgrErr(MAIN_READERR);  // the stored size runs past the managed space
    return;
  }
  addToFreeList(first, size);
  assert(invariantsHold());
}

bool OldFileManager::addToFreeList(ZtOffset first, unsigned size) {
  if (size == 0) return true;
  const unsigned before = reports_;
  if (checkForEnd(first, size)) return true;
  if (reports_ != before) return false;
  const ZtOffset start = nodeOffset;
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

bool OldFileManager::addFreeList(ZtOffset first, unsigned size) {
  const ZtOffset block = allocate(kNodeBytes - 2);
  if (block == -1) return false;
  const ZtOffset fresh = block - 2;
  const ZtOffset after = node.nextNode;
  node.nextNode = fresh;
  if (!writeFreeList(nodeOffset)) return false;
  nodeOffset = fresh;
  node = OldFreeListNode{};
  node.nextNode = after;
  insertInto(node, first, size);
  return writeFreeList(fresh);
}

bool OldFileManager::deleteFreeList() {
  if (onlyRootFreeList()) return true;
  const ZtOffset emptied = nodeOffset;
  const ZtOffset after = node.nextNode;
  if (emptied == kRoot) {
    // The root takes over the next node's entries and link; that node's block is freed.
    if (!readFreeList(after)) return false;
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
  addToFreeList(emptied, kNodeBytes);
  return false;
}

bool OldFileManager::checkForEnd(ZtOffset first, unsigned size) {
  if (static_cast<long long>(first) + size < endOffset) return false;
  endOffset = first;
  writeHeaderField(4, endOffset);
  return true;
}

bool OldFileManager::validNode(const OldFreeListNode& n) const {
  if (n.entryCount > OldFreeListNode::kMaxEntries) return false;
  for (int i = 0; i < n.entryCount; ++i) {
    if (n.extentSizes[i] == 0 || n.extentOffsets[i] < kSpace ||
        static_cast<long long>(n.extentOffsets[i]) + n.extentSizes[i] > endOffset)
      return false;
  }
  return n.nextNode == kRoot ||
         (n.nextNode >= kSpace && static_cast<long long>(n.nextNode) + kNodeBytes <= endOffset);
}

OldFileManager::NodeRead OldFileManager::loadNode(ZtOffset at) {
  unsigned char bytes[kNodeBytes];
  if (!SeekTo(at) || !Read(reinterpret_cast<char*>(bytes), kNodeBytes)) {
    fileMgrErr(MAIN_READERR);
    return NodeRead::failed;
  }
  OldFreeListNode read;
  read.fromBytes(bytes);
  if (read.magic != OldFreeListNode::kMagic) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_MAGIC, sevWarning, ZT_ID_FILE_MANAGER), static_cast<long>(read.magic),
            static_cast<long>(OldFreeListNode::kMagic));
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

bool OldFileManager::readFreeList(ZtOffset at) { return loadNode(at) == NodeRead::ok; }

bool OldFileManager::writeFreeList(ZtOffset at) {
  unsigned char bytes[kNodeBytes];
  node.toBytes(bytes);
  if (SeekTo(at) && Write(reinterpret_cast<const char*>(bytes), kNodeBytes)) return true;
  fileMgrErr(MAIN_WRITEERR);
  return false;
}

#ifndef NDEBUG
bool OldFileManager::invariantsHold() const {
  // 1
  if (endOffset < kSpace || (startOffset_ != -1 && startOffset_ < kSpace + 2)) return false;
  // 2 (position; the stored copy is compared below)
  if (nodeOffset != kRoot && nodeOffset < kSpace) return false;
  // 3
  if (node.magic != OldFreeListNode::kMagic || node.entryCount > OldFreeListNode::kMaxEntries) return false;
  // 4
  for (int i = 0; i < node.entryCount; ++i) {
    if (node.extentSizes[i] == 0 || node.extentOffsets[i] < kSpace ||
        node.extentOffsets[i] > kOffsetMax - node.extentSizes[i])
      return false;
  }
  return true;
}
#endif
// The block cache.
//
// NOTES ON THE DESIGN
//
// Invariants kept between calls (checked by slotSound() in debug builds for the slot each
// call uses):
//   1. inUse_ <= slots_; slots are taken in index order, so slots 0 to inUse_-1 are in use.
//   2. A slot in use holds offset -1 (emptied) or a block offset >= 0, and then exactly the
//      blockSize_ bytes the file holds there (writes go to the file before they return; a
//      slot whose read or write failed is emptied).
//   3. No two slots in use hold the same block offset.
//   4. Slots not in use are never read.


OldCacheManager::OldCacheManager(ZtFile* file, unsigned blockSize, unsigned slots)
    : file_(file), blockSize_(blockSize), slots_(slots) {
  if (slots_ == 0) return;
  const std::size_t bytes = static_cast<std::size_t>(slots_) * blockSize_;  // never cut to 16 bits
  offsets_.reset(new (std::nothrow) ZtOffset[slots_]);
  ages_.reset(new (std::nothrow) std::uint16_t[slots_]);
  buffer_.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]);
  if (!offsets_ || !ages_ || !buffer_) {
    // Too large to hold: the cache passes everything straight to the file.
    offsets_.reset();
    ages_.reset();
    buffer_.reset();
    slots_ = 0;
  }
}

OldCacheManager::~OldCacheManager() { flush(); }

bool OldCacheManager::fileRead(ZtOffset off, void* buf) {
  return file_ != nullptr && file_->SeekTo(off) &&
         file_->Read(static_cast<char*>(buf), static_cast<int>(blockSize_));
}

bool OldCacheManager::fileWrite(ZtOffset off, const void* buf) {
  return file_ != nullptr && file_->SeekTo(off) &&
         file_->Write(static_cast<const char*>(buf), static_cast<int>(blockSize_));
}

void OldCacheManager::emptySlot(int s) {
  offsets_[s] = -1;
  if (static_cast<unsigned>(s) + 1 == inUse_) --inUse_;  // the newest slot simply goes unused again
}

#ifndef NDEBUG
namespace old_detail_2 {
bool slotSound(const ZtOffset* offsets, unsigned inUse, unsigned slots, int s) {
  if (inUse > slots || s < 0 || static_cast<unsigned>(s) >= inUse) return false;
  if (offsets[s] == -1) return true;
  for (unsigned k = 0; k < inUse; ++k)
    if (static_cast<int>(k) != s && offsets[k] == offsets[s]) return false;
  return true;
}
}  // namespace old_detail_2
using namespace old_detail_2;
#endif

bool OldCacheManager::read(ZtOffset off, void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) {
    // Read through a scratch block so that a failed read leaves `buf` unchanged.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[blockSize_ == 0 ? 1 : blockSize_]);
    if (!scratch || !fileRead(off, scratch.get())) return false;
    std::memcpy(buf, scratch.get(), blockSize_);
    return true;
  }
  int s = ageAndFindSlot(off);
  if (s == -1) {
    s = getFreeSlot();
    if (s == -1) return false;
    offsets_[s] = off;
    if (!fileRead(off, slot(s))) {
      emptySlot(s);
      return false;
    }
  }
  ages_[s] = 0;
  std::memcpy(buf, slot(s), blockSize_);
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return true;
}

bool OldCacheManager::write(ZtOffset off, const void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) return fileWrite(off, buf);
  int s = ageAndFindSlot(off);
  if (s == -1) {
    s = getFreeSlot();
    if (s == -1) return false;
    offsets_[s] = off;
  }
  ages_[s] = 0;
  std::memcpy(slot(s), buf, blockSize_);
  if (!fileWrite(off, slot(s))) {
    emptySlot(s);  // the file may not hold these bytes
    return false;
  }
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return true;
}

bool OldCacheManager::flush() { return file_ != nullptr && file_->Flush() != 0; }

bool OldCacheManager::flush(int) { return flush(); }

void OldCacheManager::invalidate() { inUse_ = 0; }

int OldCacheManager::ageAndFindSlot(ZtOffset off) {
  int found = -1;
  for (unsigned s = 0; s < inUse_; ++s) {
    ages_[s] = static_cast<std::uint16_t>(ages_[s] + 1);  // wraps after 65,535 lookups
    if (offsets_[s] == off && off != -1) found = static_cast<int>(s);
  }
  return found;
}

int OldCacheManager::getFreeSlot() {
  if (slots_ == 0) return -1;
  if (inUse_ < slots_) return static_cast<int>(inUse_++);
  const int s = LRU();
  if (s == -1 || !flush(s)) return -1;
  return s;
}

int OldCacheManager::LRU() const {
  int oldest = -1;
  for (unsigned s = 0; s < inUse_; ++s)
    if (oldest == -1 || ages_[s] > ages_[oldest]) oldest = static_cast<int>(s);
  return oldest;
}

ZtOffset OldCacheManager::slotOffset(int s) const {
  if (s < 0 || static_cast<unsigned>(s) >= inUse_) return -1;
  return offsets_[s];
}
// The disk B-tree.
//
// NOTES ON THE DESIGN
//
// Nodes are 486-byte blocks of the file manager; the anchor block holds the root's offset.
// Insertion descends to a leaf and carries a key, its value and its right child back up:
// a full node splits into two halves of 10 keys around the middle key, which goes up in turn,
// and a root that splits gets a new root above it. Removal first exchanges a key held by an
// internal node with its successor, so that every removal happens in a leaf; a node left with
// fewer than 10 keys borrows one from a sibling through the parent (the left sibling first)
// when the sibling has 11 or more, and is otherwise merged with a sibling and the separating
// key. A root left without keys is replaced by its only child.
//
// Invariants of a sound tree, kept by every operation (the recursion follows the tree's
// height, never its number of keys):
//   1. A node has at most 20 keys, and every node but the root at least 10; the root of a
//      non-empty tree has at least 1.
//   2. Keys 0..numKeys-1 are in ascending order of the comparison; every key's sixteenth byte
//      is NUL (keys are cut to 15 characters).
//   3. A leaf has every child -1; an internal node with k keys has k+1 children, all node
//      offsets; child i leads to the keys before key i, child k to those after key k-1.
//   4. Every leaf is at the same depth, so height() (first children down) is the depth of
//      every leaf; a sound tree in a file of at most 2 GiB has at most 8 levels.
//   5. The anchor block holds rootOffset; rootNode.children[0] is the root's first child
//      (splits add children on the right, merges keep the left node, borrowing changes only
//      keys and the siblings' own entries).
//   6. The cache holds nothing the file lacks (it writes through).
// Invariants 1 to 3 are checked on every node read (readNode): numKeys <= 20, the NUL of every
// key, children all -1 or all inside the managed space. Depth is limited to kMaxHeight, and a
// walk of the whole tree visits at most as many nodes as the file can hold, so a corrupt file
// (a child pointing back up, two parents sharing a child) cannot make an operation recurse or
// loop without end. soundNode() is also asserted on every node written, in debug builds.




namespace old_detail_3 {

constexpr int kMax = OldDiskTreeNode::kMaxKeys;
constexpr int kMin = OldDiskTreeNode::kMinKeys;
constexpr unsigned kKey = OldDiskTreeNode::kKeyBytes;
constexpr unsigned kTreeNodeBytes = OldDiskTreeNode::kStoredSize;
constexpr int kFailed = -1;  // ins/rem/restoreNode: stopped after a report

// Field offsets inside a stored node.
constexpr unsigned kAtChildren = 2;
constexpr unsigned kAtValues = 86;
constexpr unsigned kAtKeys = 166;
static_assert(kAtKeys + kMax * kKey == kTreeNodeBytes);

bool fits32(long v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A bounded copy of at most `limit` characters, NUL bytes in the rest of the 16-byte field.
void copyKey(char* field, const char* key, unsigned limit) {
  unsigned i = 0;
  if (key != nullptr)
    for (; i < limit && key[i] != '\0'; ++i) field[i] = key[i];
  for (; i < kKey; ++i) field[i] = '\0';
}

// The search key as the comparison sees it: cut to 15 characters as the tree stores keys,
// NUL after them, so a long key finds the entry it was stored as (and is not stored twice).
struct SearchKey {
  explicit SearchKey(const char* key) {
    copyKey(bytes, key, kKey - 1);
    bytes[kKey] = '\0';
  }
  char bytes[kKey + 1];
};

struct DepthGuard {
  explicit DepthGuard(unsigned& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
  unsigned& depth;
};

void moveKey(OldDiskTreeNode& to, int t, const OldDiskTreeNode& from, int f) {
  std::memcpy(to.keys[t], from.keys[f], kKey);
  to.values[t] = from.values[f];
}

// Removes key and value i and child c (c is i or i+1) from n.
void removeAt(OldDiskTreeNode& n, int i, int c) {
  for (int k = i; k + 1 < n.numKeys; ++k) moveKey(n, k, n, k + 1);
  for (int k = c; k < n.numKeys; ++k) n.children[k] = n.children[k + 1];
  --n.numKeys;
}

#ifndef NDEBUG
bool soundNode(const OldDiskTreeNode& n) {
  if (n.numKeys > kMax) return false;
  for (int i = 0; i < n.numKeys; ++i)
    if (n.keys[i][kKey - 1] != '\0') return false;
  const bool leaf = n.children[0] == -1;
  for (int i = 0; i <= n.numKeys; ++i)
    if ((n.children[i] == -1) != leaf) return false;
  return true;
}
#endif

}  // namespace old_detail_3
using namespace old_detail_3;

// --- OldDiskTreeNode --------------------------------------------------------------------

OldDiskTreeNode::OldDiskTreeNode() : values{}, keys{} { initialize(); }

OldDiskTreeNode::OldDiskTreeNode(const char* key, long value) : OldDiskTreeNode() {
  copyKey(keys[0], key, kKey);
  values[0] = static_cast<std::int32_t>(value);
  numKeys = 1;
}

void OldDiskTreeNode::initialize() {
  numKeys = 0;
  std::fill(std::begin(children), std::end(children), -1);
}

int OldDiskTreeNode::binarySearch(const char* key, OldDiskTreeCompare compare) const {
  if (numKeys == 0 || compare(keys[0], key, kKey) >= 0) return 0;
  if (compare(keys[numKeys - 1], key, kKey) < 0) return numKeys;
  int lo = 0, hi = numKeys - 1;  // keys[lo] < key <= keys[hi]
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (compare(keys[mid], key, kKey) < 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

bool OldDiskTreeNode::insert(const char* key, long value, int pos, long child) {
  if (numKeys >= kMax || pos < 0 || pos > numKeys) return false;
  for (int k = numKeys; k > pos; --k) moveKey(*this, k, *this, k - 1);
  for (int k = numKeys + 1; k > pos + 1; --k) children[k] = children[k - 1];
  copyKey(keys[pos], key, kKey);
  values[pos] = static_cast<std::int32_t>(value);
  children[pos + 1] = static_cast<ZtOffset>(child);
  ++numKeys;
  return true;
}

void OldDiskTreeNode::toBytes(unsigned char out[kStoredSize]) const {
  encodeLE(static_cast<unsigned short>(numKeys), out);
  for (int i = 0; i <= kMax; ++i) encodeLE(static_cast<long>(children[i]), out + kAtChildren + 4 * i);
  for (int i = 0; i < kMax; ++i) encodeLE(static_cast<long>(values[i]), out + kAtValues + 4 * i);
  std::memcpy(out + kAtKeys, keys, sizeof keys);
}

void OldDiskTreeNode::fromBytes(const unsigned char in[kStoredSize]) {
  numKeys = decodeLE<unsigned short>(in);
  for (int i = 0; i <= kMax; ++i) children[i] = static_cast<ZtOffset>(decodeLE<long>(in + kAtChildren + 4 * i));
  for (int i = 0; i < kMax; ++i) values[i] = static_cast<std::int32_t>(decodeLE<long>(in + kAtValues + 4 * i));
  std::memcpy(keys, in + kAtKeys, sizeof keys);
}

// --- construction ----------------------------------------------------------------------

OldBTreeOnDisk::OldBTreeOnDisk(OldFileManager& f, unsigned blocks)
    : fileManager(f), cache(std::make_unique<OldCacheManager>(&f, kTreeNodeBytes, blocks)), cacheBlocks(blocks) {
  if (!f.usable()) return;  // the file manager has reported why
  if (f.startOffset() == -1) {
    rootOffset = -1;
    f.allocate(4);  // the anchor block; when it fails, the write below reports
    usable_ = writeRootOffset();
  } else {
    usable_ = readRoot();
  }
}

OldBTreeOnDisk::~OldBTreeOnDisk() = default;

unsigned OldBTreeOnDisk::cacheCount(unsigned n) {
  const unsigned previous = cacheBlocks;
  if (n != cacheBlocks) {
    cache.reset();
    cache = std::make_unique<OldCacheManager>(&fileManager, kTreeNodeBytes, n);
    cacheBlocks = n;
  }
  return previous;
}

OldDiskTreeCompare OldBTreeOnDisk::setComparison(OldDiskTreeCompare c) {
  const OldDiskTreeCompare previous = compare;
  compare = c != nullptr ? c : std::strncmp;
  return previous;
}

// --- file traffic ----------------------------------------------------------------------

void OldBTreeOnDisk::corrupt() const {
  ++reports_;
  ZtThrow(ZtErrObject(MAIN_READERR, sevFatal, ZT_ID_BTREE_ON_DISK));
}

bool OldBTreeOnDisk::readRoot() {
  unsigned char bytes[4];
  if (!fileManager.SeekTo(fileManager.startOffset())) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_SEEKERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  if (!fileManager.Read(reinterpret_cast<char*>(bytes), 4)) {
    corrupt();
    return false;
  }
  rootOffset = static_cast<ZtOffset>(decodeLE<long>(bytes));
  if (rootOffset == -1) {
    rootNode.initialize();
    return true;
  }
  return readNode(rootOffset, rootNode);
}

bool OldBTreeOnDisk::writeRootOffset() const {
  unsigned char bytes[4];
  encodeLE(static_cast<long>(rootOffset), bytes);
  if (!fileManager.SeekTo(fileManager.startOffset())) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_SEEKERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  if (!fileManager.Write(reinterpret_cast<const char*>(bytes), 4)) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  return true;
}

bool OldBTreeOnDisk::readcache(ZtOffset off, void* buf) const {
  if (cache->read(off, buf)) return true;
  corrupt();
  return false;
}

bool OldBTreeOnDisk::writecache(ZtOffset off, void* buf) {
  if (cache->write(off, buf)) return true;
  ++reports_;
  ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
  return false;
}

// A node read from the file is used only when it can belong to a sound tree (invariants 1 to
// 3 as far as one node shows them); a node that cannot is reported as a read error.
bool OldBTreeOnDisk::readNode(ZtOffset off, OldDiskTreeNode& n) const {
  const ZtOffset end = fileManager.endOffset;
  if (off < OldFileManager::kSpaceStart + 2 || static_cast<long long>(off) + kTreeNodeBytes > end) {
    corrupt();
    return false;
  }
  unsigned char bytes[kTreeNodeBytes];
  if (!readcache(off, bytes)) return false;
  OldDiskTreeNode read;
  read.fromBytes(bytes);
  bool sound = read.numKeys <= kMax;
  for (int i = 0; sound && i < read.numKeys; ++i) sound = read.keys[i][kKey - 1] == '\0';
  const bool leaf = read.children[0] == -1;
  for (int i = 0; sound && i <= read.numKeys; ++i) {
    const ZtOffset c = read.children[i];
    sound = leaf ? c == -1
                 : c >= OldFileManager::kSpaceStart + 2 && static_cast<long long>(c) + kTreeNodeBytes <= end;
  }
  if (!sound) {
    corrupt();
    return false;
  }
  n = read;
  return true;
}

bool OldBTreeOnDisk::writeNode(ZtOffset off, const OldDiskTreeNode& n) {
  assert(soundNode(n));
  unsigned char bytes[kTreeNodeBytes];
  n.toBytes(bytes);
  return writecache(off, bytes);
}

bool OldBTreeOnDisk::present(const char* key, int i) const {
  return i < workNode.numKeys && compare(key, workNode.keys[i], kKey) == 0;
}

// Leaves workNode on the node holding `key` and answers its position; -1 when the key is
// absent or the tree could not be read.
int OldBTreeOnDisk::locate(const char* key) const {
  ZtOffset at = rootOffset;
  for (unsigned level = 0; at != -1; ++level) {
    if (level >= kMaxHeight) {
      corrupt();
      return -1;
    }
    workOffset = at;
    if (!readNode(at, workNode)) return -1;
    const int i = workNode.binarySearch(key, compare);
    if (present(key, i)) return i;
    at = workNode.children[i];
  }
  return -1;
}

// --- lookup ----------------------------------------------------------------------------

const char* OldBTreeOnDisk::findKeyAndValue(const char* key, long& value) const {
  if (usable_ && key != nullptr) {
    const SearchKey k(key);
    const int i = locate(k.bytes);
    if (i >= 0) {
      value = workNode.values[i];
      return workNode.keys[i];
    }
  }
  value = -1;
  return nullptr;
}

long OldBTreeOnDisk::findValue(const char* key, long newValue) {
  if (!usable_ || key == nullptr || !fits32(newValue)) return -1;
  const SearchKey k(key);
  const int i = locate(k.bytes);
  if (i < 0) return -1;
  const long old = workNode.values[i];
  workNode.values[i] = static_cast<std::int32_t>(newValue);
  if (!writeNode(workOffset, workNode)) return -1;
  return old;
}

// --- insertion -------------------------------------------------------------------------

const char* OldBTreeOnDisk::insertKeyAndValue(const char* key, long value) {
  if (!usable_ || key == nullptr || !fits32(value)) return nullptr;
  const SearchKey k(key);
  const unsigned before = reports_;
  const int r = ins(k.bytes, value, rootOffset);
  if (r == kFailed || r == 2 || reports_ != before) return nullptr;
  if (r == 0) {
    // The tree grows a level. The new root is built over the copy of the old one, so its
    // entries past the first key are what that copy held (nothing reads them).
    OldDiskTreeNode root = rootNode;
    std::memcpy(root.keys[0], carryKey, kKey);
    root.values[0] = carryValue;
    root.children[0] = rootOffset;
    root.children[1] = carryChild;
    root.numKeys = 1;
    const ZtOffset at = fileManager.allocate(kTreeNodeBytes);
    if (at == -1) {
      ++reports_;
      ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
      return nullptr;
    }
    if (!writeNode(at, root)) return nullptr;
    rootNode = root;
    rootOffset = at;
    if (!writeRootOffset()) return nullptr;
  }
  return key;
}

int OldBTreeOnDisk::ins(const char* key, long value, ZtOffset at) {
  if (at == -1) {
    copyKey(carryKey, key, kKey - 1);  // cut to 15 characters: the sixteenth byte is NUL
    carryValue = static_cast<std::int32_t>(value);
    carryChild = -1;
    return 0;
  }
  if (depth_ >= kMaxHeight) {
    corrupt();
    return kFailed;
  }
  const DepthGuard guard(depth_);
  workOffset = at;
  if (!readNode(at, workNode)) return kFailed;
  const int i = workNode.binarySearch(key, compare);
  if (present(key, i)) return 2;
  const int r = ins(key, value, workNode.children[i]);
  if (r != 0) return r;
  if (workOffset != at) {
    workOffset = at;
    if (!readNode(at, workNode)) return kFailed;
  }
  if (workNode.numKeys >= kMax) return splitNode(i) ? 0 : kFailed;
  if (!workNode.insert(carryKey, carryValue, i, carryChild)) {
    corrupt();  // the node changed under the descent: only a corrupt file shares nodes
    return kFailed;
  }
  return writeNode(at, workNode) ? 1 : kFailed;
}

bool OldBTreeOnDisk::splitNode(int i) {
  OldDiskTreeNode& n = workNode;
  OldDiskTreeNode right;
  if (i < kMin) {
    for (int k = 0; k < kMin; ++k) moveKey(right, k, n, kMin + k);
    for (int k = 0; k <= kMin; ++k) right.children[k] = n.children[kMin + k];
    right.numKeys = kMin;
    n.numKeys = kMin;
    n.insert(carryKey, carryValue, i, carryChild);  // 11 keys
    std::memcpy(carryKey, n.keys[kMin], kKey);
    carryValue = n.values[kMin];
    n.numKeys = kMin;  // its children[11] is already right's children[0]
  } else if (i == kMin) {
    for (int k = 0; k < kMin; ++k) moveKey(right, k, n, kMin + k);
    for (int k = 1; k <= kMin; ++k) right.children[k] = n.children[kMin + k];
    right.children[0] = carryChild;
    right.numKeys = kMin;
    n.numKeys = kMin;
  } else {
    char asideKey[kKey];
    std::memcpy(asideKey, carryKey, kKey);
    const std::int32_t asideValue = carryValue;
    const ZtOffset asideChild = carryChild;
    std::memcpy(carryKey, n.keys[kMin], kKey);
    carryValue = n.values[kMin];
    for (int k = 0; k < kMin - 1; ++k) moveKey(right, k, n, kMin + 1 + k);
    for (int k = 0; k < kMin; ++k) right.children[k] = n.children[kMin + 1 + k];
    right.numKeys = kMin - 1;
    n.numKeys = kMin;
    right.insert(asideKey, asideValue, i - (kMin + 1), asideChild);
  }
  const ZtOffset at = fileManager.allocate(kTreeNodeBytes);
  if (at == -1) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  carryChild = at;
  return writeNode(at, right) && writeNode(workOffset, n);
}

// --- traversal and clearing ------------------------------------------------------------

// The most nodes a walk of a sound tree can meet: every node is a whole block inside the
// file and inside the managed space.
unsigned long OldBTreeOnDisk::walkBudget() const {
  long long bytes = fileManager.endOffset;
  if (fileManager.SeekToEnd()) {
    const ZtOffset size = fileManager.CurOffset();
    if (size >= 0) bytes = std::min<long long>(bytes, size);
  }
  return static_cast<unsigned long>(bytes / kTreeNodeBytes + 1);
}

void OldBTreeOnDisk::walk(ZtOffset at, OldDiskTreeApply fn, void* data, unsigned depth,
                         unsigned long& budget) const {
  if (at == -1) return;
  if (depth >= kMaxHeight || budget == 0) {
    corrupt();
    return;
  }
  --budget;
  OldDiskTreeNode n;  // one per level: fn may look keys up without disturbing the walk
  if (!readNode(at, n)) return;
  const unsigned before = reports_;
  for (int i = 0; i < n.numKeys; ++i) {
    walk(n.children[i], fn, data, depth + 1, budget);
    if (reports_ != before) return;
    fn(n.keys[i], n.values[i], data);
  }
  walk(n.children[n.numKeys], fn, data, depth + 1, budget);
}

void OldBTreeOnDisk::apl(ZtOffset node, OldDiskTreeApply fn, void* data) {
  if (!usable_ || fn == nullptr) return;
  unsigned long budget = walkBudget();
  walk(node, fn, data, 0, budget);
}

long OldBTreeOnDisk::entries() const {
  if (!usable_) return 0;
  long count = 0;
  unsigned long budget = walkBudget();
  walk(rootOffset, [](const char*, long, void* data) { ++*static_cast<long*>(data); }, &count, 0, budget);
  return count;
}

unsigned OldBTreeOnDisk::height() const {
  if (!usable_) return 0;
  unsigned levels = 0;
  OldDiskTreeNode n;
  for (ZtOffset at = rootOffset; at != -1; at = n.children[0]) {
    if (levels >= kMaxHeight) {
      corrupt();
      break;
    }
    if (!readNode(at, n)) break;
    ++levels;
  }
  return levels;
}

void OldBTreeOnDisk::freeSubtree(ZtOffset at, unsigned depth, unsigned long& budget) {
  if (at == -1) return;
  if (depth >= kMaxHeight || budget == 0) {
    corrupt();
    return;
  }
  --budget;
  OldDiskTreeNode n;
  if (!readNode(at, n)) return;
  const unsigned before = reports_;
  if (!n.isLeaf()) {
    for (int i = 0; i <= n.numKeys; ++i) {
      freeSubtree(n.children[i], depth + 1, budget);
      if (reports_ != before) return;  // what is left of a corrupt tree is not freed
    }
  }
  fileManager.deallocate(at);
}

void OldBTreeOnDisk::del(ZtOffset at) {
  unsigned long budget = walkBudget();
  freeSubtree(at, 0, budget);
}

void OldBTreeOnDisk::clear() {
  if (!usable_ || rootOffset == -1) return;
  del(rootOffset);
  rootOffset = -1;
  writeRootOffset();
  rootNode.initialize();
}

// --- removal ---------------------------------------------------------------------------

const char* OldBTreeOnDisk::removeKeyAndValue(const char* key, long& value) {
  if (!usable_ || key == nullptr) return nullptr;
  const SearchKey k(key);
  const unsigned before = reports_;
  long removed = value;
  const int r = rem(k.bytes, rootOffset, removed);
  if (r == kFailed || r == 2 || reports_ != before) return nullptr;
  if (r == 0) {
    // The root has no key left: its only child (or nothing) takes its place.
    OldDiskTreeNode root;
    if (!readNode(rootOffset, root)) return nullptr;
    fileManager.deallocate(rootOffset);
    rootOffset = root.children[0];
    if (!writeRootOffset()) return nullptr;
    if (rootOffset == -1)
      rootNode.initialize();
    else if (!readNode(rootOffset, rootNode))
      return nullptr;
  }
  value = removed;
  return key;
}

int OldBTreeOnDisk::rem(const char* key, ZtOffset at, long& value) {
  if (at == -1) return 2;
  if (depth_ >= kMaxHeight) {
    corrupt();
    return kFailed;
  }
  const DepthGuard guard(depth_);
  workOffset = at;
  if (!readNode(at, workNode)) return kFailed;
  int i = workNode.binarySearch(key, compare);
  ZtOffset child;
  if (!present(key, i)) {
    if (workNode.children[i] == -1) return 2;
    child = workNode.children[i];
  } else if (workNode.isLeaf()) {
    value = workNode.values[i];
    removeAt(workNode, i, i);
    if (!writeNode(at, workNode)) return kFailed;
    return workNode.numKeys >= (at == rootOffset ? 1 : kMin) ? 1 : 0;
  } else {
    if (!swapWithSuccessor(i)) return kFailed;
    ++i;
    child = workNode.children[i];
  }
  const int r = rem(key, child, value);
  if (r != 0) return r;
  workOffset = at;
  if (!readNode(at, workNode)) return kFailed;
  return restoreNode(i);
}

bool OldBTreeOnDisk::swapWithSuccessor(int i) {
  const ZtOffset xOffset = workOffset;
  std::memcpy(carryKey, workNode.keys[i], kKey);
  carryValue = workNode.values[i];
  ZtOffset at = workNode.children[i + 1];
  for (unsigned level = depth_;; ++level) {
    if (level >= kMaxHeight) {
      corrupt();
      return false;
    }
    workOffset = at;
    if (!readNode(at, workNode)) return false;
    if (workNode.isLeaf()) break;
    at = workNode.children[0];
  }
  if (workNode.numKeys == 0) {
    corrupt();  // a sound tree has no empty leaf below the root
    return false;
  }
  char successorKey[kKey];
  std::memcpy(successorKey, workNode.keys[0], kKey);
  const std::int32_t successorValue = workNode.values[0];
  std::memcpy(workNode.keys[0], carryKey, kKey);
  workNode.values[0] = carryValue;
  if (!writeNode(workOffset, workNode)) return false;
  workOffset = xOffset;
  if (!readNode(xOffset, workNode)) return false;
  std::memcpy(workNode.keys[i], successorKey, kKey);
  workNode.values[i] = successorValue;
  return writeNode(xOffset, workNode);
}

int OldBTreeOnDisk::restoreNode(int i) {
  const ZtOffset p = workOffset;
  const int n = workNode.numKeys;
  if (n == 0 || i > n || workNode.isLeaf()) {
    corrupt();  // a sound parent has keys and the child that reported
    return kFailed;
  }
  ZtOffset siblings[OldDiskTreeNode::kMaxKeys + 1];
  std::copy(std::begin(workNode.children), std::end(workNode.children), siblings);
  auto readChild = [&](int c) {
    workOffset = siblings[c];
    return readNode(siblings[c], workNode);
  };
  bool ok;
  if (i == 0) {
    if (!readChild(1)) return kFailed;
    if (workNode.numKeys > kMin) return moveItLeft(0, p) ? 1 : kFailed;
    ok = combineNodes(0, p);
  } else if (i == n) {
    if (!readChild(i - 1)) return kFailed;
    if (workNode.numKeys > kMin) return moveItRight(i, p) ? 1 : kFailed;
    ok = readChild(i) && combineNodes(i - 1, p);
  } else {
    if (!readChild(i - 1)) return kFailed;
    if (workNode.numKeys > kMin) return moveItRight(i, p) ? 1 : kFailed;
    if (!readChild(i + 1)) return kFailed;
    if (workNode.numKeys > kMin) return moveItLeft(i, p) ? 1 : kFailed;
    ok = combineNodes(i, p);
  }
  if (!ok) return kFailed;
  return workNode.numKeys >= (p == rootOffset ? 1 : kMin) ? 1 : 0;
}

// Borrow through the parent from the left sibling (child i-1, in workNode) into child i.
bool OldBTreeOnDisk::moveItRight(int i, ZtOffset parent) {
  OldDiskTreeNode& left = workNode;
  const ZtOffset leftOffset = workOffset;
  if (left.numKeys == 0) {
    corrupt();
    return false;
  }
  const int last = left.numKeys - 1;
  std::memcpy(carryKey, left.keys[last], kKey);
  carryValue = left.values[last];
  carryChild = left.children[left.numKeys];
  --left.numKeys;
  if (!writeNode(leftOffset, left)) return false;

  OldDiskTreeNode p;
  if (!readNode(parent, p)) return false;
  if (i < 1 || i > p.numKeys) {
    corrupt();
    return false;
  }
  char asideKey[kKey];
  std::memcpy(asideKey, p.keys[i - 1], kKey);
  const std::int32_t asideValue = p.values[i - 1];
  std::memcpy(p.keys[i - 1], carryKey, kKey);
  p.values[i - 1] = carryValue;
  if (!writeNode(parent, p)) return false;

  const ZtOffset nodeOffset = p.children[i];
  OldDiskTreeNode node;
  if (!readNode(nodeOffset, node)) return false;
  if (node.numKeys >= kMax || node.isLeaf() != (carryChild == -1)) {
    corrupt();
    return false;
  }
  for (int k = node.numKeys; k > 0; --k) moveKey(node, k, node, k - 1);
  for (int k = node.numKeys + 1; k > 0; --k) node.children[k] = node.children[k - 1];
  std::memcpy(node.keys[0], asideKey, kKey);
  node.values[0] = asideValue;
  node.children[0] = carryChild;
  ++node.numKeys;
  if (!writeNode(nodeOffset, node)) return false;

  workOffset = parent;
  return readNode(parent, workNode);
}

// Borrow through the parent from the right sibling (child i+1, in workNode) into child i.
bool OldBTreeOnDisk::moveItLeft(int i, ZtOffset parent) {
  OldDiskTreeNode& right = workNode;
  const ZtOffset rightOffset = workOffset;
  if (right.numKeys == 0) {
    corrupt();
    return false;
  }
  std::memcpy(carryKey, right.keys[0], kKey);
  carryValue = right.values[0];
  carryChild = right.children[0];
  removeAt(right, 0, 0);
  if (!writeNode(rightOffset, right)) return false;

  OldDiskTreeNode p;
  if (!readNode(parent, p)) return false;
  if (i < 0 || i >= p.numKeys) {
    corrupt();
    return false;
  }
  char asideKey[kKey];
  std::memcpy(asideKey, p.keys[i], kKey);
  const std::int32_t asideValue = p.values[i];
  std::memcpy(p.keys[i], carryKey, kKey);
  p.values[i] = carryValue;
  if (!writeNode(parent, p)) return false;

  const ZtOffset nodeOffset = p.children[i];
  OldDiskTreeNode node;
  if (!readNode(nodeOffset, node)) return false;
  if (node.numKeys >= kMax || node.isLeaf() != (carryChild == -1)) {
    corrupt();
    return false;
  }
  std::memcpy(node.keys[node.numKeys], asideKey, kKey);
  node.values[node.numKeys] = asideValue;
  node.children[node.numKeys + 1] = carryChild;
  ++node.numKeys;
  if (!writeNode(nodeOffset, node)) return false;

  workOffset = parent;
  return readNode(parent, workNode);
}

// Merge child i, the parent's key i and child i+1 (in workNode) into child i.
bool OldBTreeOnDisk::combineNodes(int i, ZtOffset parent) {
  const OldDiskTreeNode right = workNode;
  const ZtOffset rightOffset = workOffset;

  OldDiskTreeNode temp;
  if (!readNode(parent, temp)) return false;
  if (i < 0 || i >= temp.numKeys || temp.children[i + 1] != rightOffset) {
    corrupt();
    return false;
  }
  std::memcpy(carryKey, temp.keys[i], kKey);
  carryValue = temp.values[i];
  const ZtOffset leftOffset = temp.children[i];
  removeAt(temp, i, i + 1);
  if (!writeNode(parent, temp)) return false;

  if (!readNode(leftOffset, temp)) return false;
  if (temp.numKeys + 1 + right.numKeys > kMax || temp.isLeaf() != right.isLeaf()) {
    corrupt();  // only nodes of a corrupt tree are too large to merge
    return false;
  }
  const int base = temp.numKeys;
  std::memcpy(temp.keys[base], carryKey, kKey);
  temp.values[base] = carryValue;
  for (int k = 0; k < right.numKeys; ++k) moveKey(temp, base + 1 + k, right, k);
  for (int k = 0; k <= right.numKeys; ++k) temp.children[base + 1 + k] = right.children[k];
  temp.numKeys = static_cast<std::uint16_t>(base + 1 + right.numKeys);
  if (!writeNode(leftOffset, temp)) return false;

  fileManager.deallocate(rightOffset);
  workOffset = parent;
  return readNode(parent, workNode);
}
}  // namespace zt_oracle
// NOLINTEND
