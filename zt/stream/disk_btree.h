// ZtBTreeOnDisk: a B-tree kept in a file, mapping short string keys (at most 15 characters)
// to 32-bit values, typically the offset of a record the caller keeps elsewhere in the same
// file. Nodes are blocks of a ZtFileManager, read and written through a ZtCacheManager; the
// root's offset lives in the file manager's anchor block, so the tree survives closing and
// reopening its file. Every operation's changes are in the file when it returns (inside a
// begin()/commit() group: when the group commits).
//
//     ZtFileManager file("index.dat");
//     ZtBTreeOnDisk index(file, 16);                // 16 cached nodes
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
// - when the anchor block cannot be read or written at construction, the file manager is
//   unusable, or no memory can be had for the cache or the decoded nodes (MAIN_NOMEM), the
//   tree is unusable: every operation answers its failure result and touches nothing; a cache
//   whose buffers alone cannot be had is reported the same way but the tree stays usable,
//   reading every node from the file;
// - apl() passes each key read-only and writes nothing; the function must not change the tree;
// - a walk (apl, entries, clear) that reaches a node a second time (a crafted file whose
//   nodes share a child) reports MAIN_READERR and stops; clear() then frees nothing;
// - an insertion allocates every block it needs (the halves of the nodes it splits, a new
//   root) before it writes any node, and writes each split's shrunk node only after the
//   levels above it: when an allocation or a write up to the topmost changed node fails, the
//   tree is left as it was and the blocks taken are given back; a removal records a new root
//   before it frees the old one, a merge writes the merged node before its parent, a borrow
//   writes the node that gains before the parent and the sibling that gives, an exchange with
//   the successor writes the internal node before the leaf, and clear() records the empty
//   tree before it frees the nodes (between two writes a key may be in two places, never in
//   none); a node written is kept back only until the next block is written, so a node
//   written twice in a row goes out once and the order above stands;
// - every seek, read, write and flush result is checked: a failure reports and the operation
//   answers its failure result, never success (the destructor reports a failed flush).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zt/stream/block_cache.h"
#include "zt/stream/file_manager.h"
#include "zt/zt_export.h"

/// The key comparison: two 16-byte key fields and the length 16; negative, zero or positive.
using ZtDiskTreeCompare = int (*)(const char*, const char*, std::size_t);
/// A function apl() calls for each key: the key, its value and the caller's data.
using ZtDiskTreeApply = void (*)(const char* key, long value, void* data);

namespace zt {
/// The tree's default comparison: the bounded string comparison. It compares at most n
/// characters as unsigned chars, stopping after the first NUL, and answers the sign of the
/// first difference (negative, zero or positive), as the C library's strncmp does; being the
/// library's own function, its address is a stable value that setComparison() can answer.
ZT_API int diskTreeKeyCompare(const char* a, const char* b, std::size_t n) noexcept;
}  // namespace zt

/// One node as it is held in memory (486 bytes when stored).
/// The tree keeps one decoded copy beside each block its cache holds, so a cache of n nodes
/// takes about 2 × 486 × n bytes.
class ZT_API ZtDiskTreeNode {
 public:
  static constexpr int kMaxKeys = 20;
  static constexpr int kMinKeys = 10;
  static constexpr unsigned kKeyBytes = 16;
  static constexpr unsigned kStoredSize = 486;

  /// An empty leaf: no keys, every child -1.
  ZtDiskTreeNode();
  /// A leaf holding one key (a bounded copy of 16 bytes, NUL-filled after its end) and its
  /// value, which must fit 32 bits.
  ZtDiskTreeNode(const char* key, long value);

  /// No keys, every child -1.
  void initialize();
  /// Position of the first key not less than `key` (compare(node key, key, 16) >= 0), or
  /// numKeys when every key is less.
  int binarySearch(const char* key, ZtDiskTreeCompare compare = zt::diskTreeKeyCompare) const;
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

class ZT_API ZtBTreeOnDisk {
 public:
  static constexpr unsigned kMaxHeight = 32;  // deeper trees are corrupt (a sound one in 2 GiB has 8 levels at most)

  /// A tree in `f` (not owned; it must outlive the tree) behind a cache of `cacheBlocks`
  /// nodes. When `f` has no block yet the tree is new: its anchor block is allocated and holds
  /// -1. Otherwise the root is read from the anchor block (MAIN_SEEKERR, MAIN_READERR).
  ZtBTreeOnDisk(ZtFileManager& f, unsigned cacheBlocks);
  /// Destroys the cache, which flushes the file.
  ~ZtBTreeOnDisk();
  ZtBTreeOnDisk(const ZtBTreeOnDisk&) = delete;
  ZtBTreeOnDisk& operator=(const ZtBTreeOnDisk&) = delete;

  /// Replaces the cache by one of n nodes when n differs; answers the previous count.
  unsigned cacheCount(unsigned n);
  /// Installs a comparison (null restores the default, zt::diskTreeKeyCompare); answers the
  /// previous one.
  ZtDiskTreeCompare setComparison(ZtDiskTreeCompare c);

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
  void apl(ZtOffset node, ZtDiskTreeApply fn, void* data);
  /// Number of keys (a walk of the whole tree); 0 for an empty tree.
  long entries() const;
  /// Number of levels, following first children from the root; 0 for an empty tree.
  unsigned height() const;
  /// Removes every node; the tree is then empty.
  void clear();
  /// False when the tree could not be set up; every operation then fails.
  bool usable() const { return usable_; }

  // Additions: grouping operations. Each changing operation is one change of the file; these
  // make one of many (a batch of inserts then costs one journal). They act on the file
  // manager's file (ZtFile::begin, commit, rollback); open and close a group through the
  // tree, since inside one on a journaled file the tree keeps the nodes it changes in their
  // cache slots and writes each once: when its slot is taken for another node, before its
  // block is freed, or at commit(). After commit() the file holds exactly the bytes the same
  // operations leave one by one. An operation that fails inside a group rolls the whole group
  // back (the nodes kept back are dropped), and commit() then answers 0. Destroying the tree
  // or changing its cache size inside a group writes the nodes kept back. A group closed on
  // the file instead (ZtFile::commit or rollback) ends as commit() or rollback() here would:
  // the tree has joined the file's change (zt::ChangeParticipant), so the file writes the
  // nodes kept back before it settles the change, or drops them. With
  // zt::Durability::journalAndSync each node kept back is saved in the journal as it is kept
  // (ZtFile::saveAhead), so the nodes going out later share one sync of the journal. Without
  // a journal (zt::Durability::none) nothing can be undone, so a group is only a bracket and
  // each operation writes its nodes as it ends.

  /// Opens a group; 0 when one is open already or the tree is unusable.
  int begin();
  /// Commits the open group; 1 when everything in it is in the file.
  int commit();
  /// Abandons the open group: the file is as it was at begin() and the tree reads it again.
  int rollback();

  // The tree's state: members of the class as it is defined (the tools and tests read them);
  // change it only through the operations above.
  ZtFileManager& fileManager;
  std::unique_ptr<ZtCacheManager> cache;
  unsigned cacheBlocks;
  mutable ZtOffset rootOffset = -1;       // mutable: a lookup reads it again after a rollback
  mutable ZtDiskTreeNode rootNode;        // the root as of its last creation or reading
  mutable ZtDiskTreeNode workNode;    // the node every operation works on
  mutable ZtOffset workOffset = -1;   // where workNode is stored
  ZtDiskTreeCompare compare = zt::diskTreeKeyCompare;
  char carryKey[ZtDiskTreeNode::kKeyBytes] = {};  // a key on its way up (or moved by rebalancing)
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
  bool readNode(ZtOffset off, ZtDiskTreeNode& n) const;
  const ZtDiskTreeNode* peekNode(ZtOffset off) const;
  bool soundRead(const ZtDiskTreeNode& n, ZtOffset end) const;
  void resetDecoded();
  bool writeNode(ZtOffset off, const ZtDiskTreeNode& n);
  bool settle() const;
  bool freeNode(ZtOffset off);
  void endGroup();
  void corrupt() const;
  void noMemory() const;
  int search(const ZtDiskTreeNode& n, const char* key, bool& found) const;
  int locate(const char* key) const;
  unsigned long walkBudget() const;
  // The nodes a walk has entered: open addressing over their offsets (never 0).
  class SeenNodes {
   public:
    bool insert(ZtOffset at);  // false when it was there already
   private:
    std::vector<ZtOffset> places_;
    std::size_t count_ = 0;
  };
  struct WalkState {
    unsigned long budget;
    SeenNodes seen;
  };
  bool walkNode(ZtOffset off, ZtDiskTreeNode& n) const;
  bool enter(ZtOffset at, unsigned depth, WalkState& w) const;
  void walk(ZtOffset at, ZtDiskTreeApply fn, void* data, unsigned depth, WalkState& w) const;
  void collect(ZtOffset at, unsigned depth, WalkState& w, std::vector<ZtOffset>& out) const;
  void noticeRollback() const;
  bool startChange();
  bool finishChange();
  long replaceValue(const char* key, long newValue);
  const char* insertOne(const char* key, long value);
  const char* removeOne(const char* key, long& value);
  void clearAll();
  bool reserveBlocks(unsigned levels);
  void releaseSpares();
  bool writePending();

  mutable unsigned reports_ = 0;  // reports made so far; an operation fails when it grows
  mutable bool group_ = false;     // a group opened with begin() keeps changed nodes back
  mutable bool saveAhead_ = false;  // the group saves each node in the journal as it keeps it back
  mutable ZtOffset lastHeld_ = -1;  // outside a group: the node written last, not yet in the file
  unsigned depth_ = 0;            // nesting of ins/rem, bounded by kMaxHeight
  bool usable_ = false;
  mutable bool stale_ = false;     // a change failed: the root is read again before the next
  unsigned changeReports_ = 0;     // reports_ when the open change began
  mutable std::uint32_t rollbacksSeen_ = 0;  // the file's rollbacks() when memory last matched it
  // An insertion in progress: whether each node on the path down was full, the blocks taken
  // for it before anything is written, and the shrunk nodes of its splits, written last.
  bool pathFull_[kMaxHeight] = {};
  ZtOffset spares_[kMaxHeight + 1] = {};
  unsigned spareCount_ = 0;
  unsigned spareUsed_ = 0;
  struct PendingNode {
    ZtOffset at;
    ZtDiskTreeNode node;
  };
  std::vector<PendingNode> pending_;
  // Decoded nodes beside the cache's slots: slot s's node as of the cache's stamp for it, and
  // whether it passed the checks for the end of space `end` (a lookup of a cached node
  // decodes nothing).
  struct DecodedSlot {
    std::uint64_t stamp = ~std::uint64_t{0};
    ZtOffset end = -1;
    bool sound = false;
    ZtDiskTreeNode node;
  };
  mutable std::vector<DecodedSlot> decoded_;
  mutable ZtDiskTreeNode scratch_;  // the node read when the cache has no slots
  // Joined to the file's change while a group keeps nodes back, so that a change closed on
  // the file itself (ZtFile::commit, rollback) writes them or drops them as the tree's own
  // commit() and rollback() do.
  class GroupMember final : public zt::ChangeParticipant {
   public:
    explicit GroupMember(ZtBTreeOnDisk& t) : tree_(t) {}
    bool writeHeld() override;
    void dropHeld() override;

   private:
    ZtBTreeOnDisk& tree_;
  };
  GroupMember member_{*this};
};
