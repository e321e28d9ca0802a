// ZtFileManager: a heap of variable-size blocks inside one file. A caller asks for a block of
// n bytes and gets the file offset where it may store them; it gives blocks back by offset.
// Freed space is kept in a free list stored in the file itself, so a file can be closed and
// reopened with its free space intact. The first block ever allocated is the file's anchor:
// its owner keeps there whatever it needs to find its data again (the disk B-tree keeps its
// root offset there). ZtFileManager is a ZtFile, so the owner of a block reads and writes it
// with the inherited Read, Write and SeekTo.
//
//     ZtFileManager heap("records.dat");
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
//   belong to a sound file (a node outside the managed space, more than 10 entries, entries
//   of a node out of order or overlapping, a ring that never returns to where the walk began,
//   a block running past the managed space) is reported as MAIN_READERR and the operation
//   stops without writing anything. Opening walks the whole ring once: free extents and the
//   blocks holding the nodes must not overlap one another anywhere in the file;
// - a block is never free twice: freeing an extent that overlaps a free extent or a free-list
//   node (a block freed twice, or a block header that lies) reports MAIN_READERR and writes
//   nothing, so no offset is ever handed out twice;
// - the free list is also kept in memory (every node of the ring and every free extent), so
//   a walk round the ring reads no file; the file stays the record, and after any reported
//   failure the copy is read afresh from the file before it is used again;
// - after a failed open (the file could not be opened, its header or root node is not sound,
//   or no memory could be had for the in-memory free list, reported as MAIN_NOMEM) the
//   manager is unusable: allocate() answers -1 and deallocate() does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "zt/stream/file.h"
#include "zt/zt_export.h"

/// One node of the free list as it is held in memory (68 bytes when stored). Entries 0 to
/// entryCount-1 are valid and kept in ascending order of offset; the others mean nothing.
struct ZT_API ZtFreeListNode {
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

class ZT_API ZtFileManager : public ZtFile {
 public:
  static constexpr ZtOffset kRootNodeOffset = 10;  // the root free-list node
  static constexpr ZtOffset kSpaceStart = 78;      // first byte of the managed space
  static constexpr unsigned kMaxRequest = 65533;   // n + 2 must fit the 16-bit block header

  /// Opens `name` as ZtFile does. An empty file is set up as a new heap (78 bytes); an
  /// existing one is read and checked (MAIN_READERR, MAIN_MAGIC, MAIN_FLIST on a file that
  /// is not a sound heap, class id 0x8013). Failures leave the manager unusable.
  explicit ZtFileManager(const char* name);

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

  // Changes: each allocate() and deallocate() is one change, and a client may bracket several
  // calls as one (the disk B-tree brackets each of its operations). Brackets nest; each
  // endChange() writes out what was written so far (ZtFile::Flush), so an allocation is in the
  // file before its caller writes the block, and answers whether the change and that
  // write-out succeeded; a failure anywhere inside fails the outermost change too. A failed write-out is
  // reported (MAIN_WRITEERR) and the calls inside answer failure, never success; the manager
  // then reads its state afresh from the file before its next change.
  //
  // The file is journaled (zt::Durability::journal unless setDurability() says otherwise), so
  // the outermost change is also one change of the file (ZtFile::begin): it is committed when
  // it succeeds and rolled back when it fails, leaving the file as it was before it. Calls
  // made inside a change the caller opened with begin() join it; when one of them fails the
  // caller's whole change is rolled back and its commit() answers 0.

  /// Opens a change (or a change inside the open one).
  void beginChange();
  /// Closes the change opened by the matching beginChange(); `ok` says whether the calls in it
  /// succeeded. Answers false when they did not, or when the outermost write-out failed.
  bool endChange(bool ok);
  /// How many beginChange() brackets are open (0 outside any). Not ZtFile::inChange(), which
  /// answers whether the file's own change (ZtFile::begin up to commit or rollback) is open:
  /// a bracket opens one only when none is open and the file is journaled.
  unsigned changeDepth() const { return changeDepth_; }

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

  // The manager's state: members of the class as it is defined (the tools and tests read
  // them); change it only through the operations above.
  ZtFreeListNode node;                    // the free-list node held in memory
  ZtOffset endOffset = kSpaceStart;       // first byte after the managed space
  ZtOffset nodeOffset = kRootNodeOffset;  // where `node` is stored; the next search starts there

 private:
  ZtOffset allocateBlock(unsigned total);
  void freeBlock(ZtOffset first);
  bool seekFor(ZtOffset at, unsigned short code);
  bool writeHeaderField(ZtOffset at, std::int32_t value);
  bool writeBlockHeader(ZtOffset first, unsigned total);
  enum class NodeRead { ok, failed, badMagic };
  NodeRead loadNode(ZtOffset at);
  bool validNode(const ZtFreeListNode& n) const;
  bool initialise();
  bool openExisting();
  bool reload();
  bool readHeader(ZtOffset& start, ZtOffset& end, std::uint16_t& nodeSize);
  void noMemory();
  // The in-memory copy of the free list.
  struct FreeExtent {
    std::uint16_t size;
    ZtOffset node;  // the ring node that lists it
  };
  bool ensureIndex();
  bool buildIndex();
  void indexNode(ZtOffset at, const ZtFreeListNode& n);
  void unindexNode(ZtOffset at);
  bool overlapsFree(ZtOffset first, unsigned size) const;
  bool readRawNode(ZtOffset at, ZtFreeListNode& n);
  ZtOffset nodeTakingFreed(ZtOffset start, ZtOffset first, unsigned size) const;
  bool storeNode(ZtOffset at, const ZtFreeListNode& n);
#ifndef NDEBUG
  bool invariantsHold() const;
#endif

  std::map<ZtOffset, ZtFreeListNode> ringNodes_;  // every node of the ring, by offset
  std::map<ZtOffset, FreeExtent> extents_;        // every free extent, by its first byte
  std::unordered_map<ZtOffset, ZtOffset> prevNode_;  // the ring node linking to each node
  std::unordered_map<ZtOffset, ZtOffset> nextNode_;  // each ring node's link
  std::unordered_set<ZtOffset> nonFull_;          // ring nodes with fewer than 10 entries
  bool indexed_ = false;                          // the maps match the file

  unsigned changeDepth_ = 0;                      // nesting of beginChange()
  bool changeFailed_ = false;                     // a call inside the open change failed
  bool stale_ = false;                            // memory may differ from the file: reload()
  bool journaling_ = false;                       // the outermost change began the file's change
  std::uint32_t rollbacksSeen_ = 0;               // rollbacks() when memory last matched the file

  ZtOffset startOffset_ = -1;
  unsigned reports_ = 0;  // reports made so far; an operation fails when it grows
  bool usable_ = false;
};
