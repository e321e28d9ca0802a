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
//   6. Outside a group the cache holds nothing the file lacks but the node written last,
//      which goes out before any other block is written and before the operation ends
//      (lastHeld_); inside a journaled group (group_) it may hold any changed node, which
//      goes out before its slot takes another block, before its block is freed, or at
//      commit.
// Invariants 1 to 3 are checked on every node read (readNode): numKeys <= 20, the NUL of every
// key, children all -1 or all inside the managed space. Depth is limited to kMaxHeight, and a
// walk of the whole tree visits at most as many nodes as the file can hold, so a corrupt file
// (a child pointing back up, two parents sharing a child) cannot make an operation recurse or
// loop without end. soundNode() is also asserted on every node written, in debug builds.
#include "zt/stream/disk_btree.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/byte_order.h"

using zt::detail::decodeLE;
using zt::detail::encodeLE;

namespace {

constexpr int kMax = ZtDiskTreeNode::kMaxKeys;
constexpr int kMin = ZtDiskTreeNode::kMinKeys;
constexpr unsigned kKey = ZtDiskTreeNode::kKeyBytes;
constexpr unsigned kNodeBytes = ZtDiskTreeNode::kStoredSize;
constexpr int kFailed = -1;  // ins/rem/restoreNode: stopped after a report

// Field offsets inside a stored node.
constexpr unsigned kAtChildren = 2;
constexpr unsigned kAtValues = 86;
constexpr unsigned kAtKeys = 166;
static_assert(kAtKeys + kMax * kKey == kNodeBytes);
static_assert(sizeof(ZtDiskTreeNode::children) == kAtValues - kAtChildren);
static_assert(sizeof(ZtDiskTreeNode::values) == kAtKeys - kAtValues);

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

void moveKey(ZtDiskTreeNode& to, int t, const ZtDiskTreeNode& from, int f) {
  std::memcpy(to.keys[t], from.keys[f], kKey);
  to.values[t] = from.values[f];
}

// The default comparison of two whole 16-byte key fields (both readable in full): the sign of
// the first difference at or before the first NUL of `a`, as zt::diskTreeKeyCompare answers
// with n = 16, found for all 16 places at once.
inline int fieldCompare(const char* a, const char* b) {
#if defined(__SSE2__)
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb))) & 0xFFFFu;
  const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, _mm_setzero_si128())));
  const unsigned stop = differ | ends;
  if (stop == 0) return 0;
  const int i = __builtin_ctz(stop);
  const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
  return ca == cb ? 0 : (ca < cb ? -1 : 1);
#else
  return zt::diskTreeKeyCompare(a, b, kKey);
#endif
}

// Removes key and value i and child c (c is i or i+1) from n.
void removeAt(ZtDiskTreeNode& n, int i, int c) {
  for (int k = i; k + 1 < n.numKeys; ++k) moveKey(n, k, n, k + 1);
  for (int k = c; k < n.numKeys; ++k) n.children[k] = n.children[k + 1];
  --n.numKeys;
}

#ifndef NDEBUG
bool soundNode(const ZtDiskTreeNode& n) {
  if (n.numKeys > kMax) return false;
  for (int i = 0; i < n.numKeys; ++i)
    if (n.keys[i][kKey - 1] != '\0') return false;
  const bool leaf = n.children[0] == -1;
  for (int i = 0; i <= n.numKeys; ++i)
    if ((n.children[i] == -1) != leaf) return false;
  return true;
}
#endif

}  // namespace

// --- ZtDiskTreeNode --------------------------------------------------------------------

ZtDiskTreeNode::ZtDiskTreeNode() : values{}, keys{} { initialize(); }

ZtDiskTreeNode::ZtDiskTreeNode(const char* key, long value) : ZtDiskTreeNode() {
  copyKey(keys[0], key, kKey);
  values[0] = static_cast<std::int32_t>(value);
  numKeys = 1;
}

void ZtDiskTreeNode::initialize() {
  numKeys = 0;
  std::fill(std::begin(children), std::end(children), -1);
}

int zt::diskTreeKeyCompare(const char* a, const char* b, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == '\0') break;
  }
  return 0;
}

int ZtDiskTreeNode::binarySearch(const char* key, ZtDiskTreeCompare compare) const {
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

bool ZtDiskTreeNode::insert(const char* key, long value, int pos, long child) {
  if (numKeys >= kMax || pos < 0 || pos > numKeys) return false;
  for (int k = numKeys; k > pos; --k) moveKey(*this, k, *this, k - 1);
  for (int k = numKeys + 1; k > pos + 1; --k) children[k] = children[k - 1];
  copyKey(keys[pos], key, kKey);
  values[pos] = static_cast<std::int32_t>(value);
  children[pos + 1] = static_cast<ZtOffset>(child);
  ++numKeys;
  return true;
}

// On a little-endian machine the stored fields are the in-memory ones, byte for byte.
constexpr bool kStoredAsHeld = std::endian::native == std::endian::little && sizeof(ZtOffset) == 4;

void ZtDiskTreeNode::toBytes(unsigned char out[kStoredSize]) const {
  if constexpr (kStoredAsHeld) {
    std::memcpy(out, &numKeys, 2);
    std::memcpy(out + kAtChildren, children, sizeof children);
    std::memcpy(out + kAtValues, values, sizeof values);
    std::memcpy(out + kAtKeys, keys, sizeof keys);
    return;
  }
  encodeLE(static_cast<unsigned short>(numKeys), out);
  for (int i = 0; i <= kMax; ++i) encodeLE(static_cast<long>(children[i]), out + kAtChildren + 4 * i);
  for (int i = 0; i < kMax; ++i) encodeLE(static_cast<long>(values[i]), out + kAtValues + 4 * i);
  std::memcpy(out + kAtKeys, keys, sizeof keys);
}

void ZtDiskTreeNode::fromBytes(const unsigned char in[kStoredSize]) {
  if constexpr (kStoredAsHeld) {
    std::memcpy(&numKeys, in, 2);
    std::memcpy(children, in + kAtChildren, sizeof children);
    std::memcpy(values, in + kAtValues, sizeof values);
    std::memcpy(keys, in + kAtKeys, sizeof keys);
    return;
  }
  numKeys = decodeLE<unsigned short>(in);
  for (int i = 0; i <= kMax; ++i) children[i] = static_cast<ZtOffset>(decodeLE<long>(in + kAtChildren + 4 * i));
  for (int i = 0; i < kMax; ++i) values[i] = static_cast<std::int32_t>(decodeLE<long>(in + kAtValues + 4 * i));
  std::memcpy(keys, in + kAtKeys, sizeof keys);
}

// --- construction ----------------------------------------------------------------------

ZtBTreeOnDisk::ZtBTreeOnDisk(ZtFileManager& f, unsigned blocks) : fileManager(f), cacheBlocks(blocks) {
  rollbacksSeen_ = f.rollbacks();
  // Memory that cannot be had for the cache or the decoded nodes is reported (MAIN_NOMEM) and
  // leaves the tree unusable with nothing of it held; a cache whose buffers alone cannot be
  // had passes every block straight to the file, which is reported and costs only speed.
  try {
    cache = std::make_unique<ZtCacheManager>(&f, kNodeBytes, blocks);
    if (blocks != 0 && cache->slots() == 0) noMemory();
    resetDecoded();
  } catch (const std::bad_alloc&) {
    cache.reset();
    decoded_.clear();
    decoded_.shrink_to_fit();
    noMemory();
    return;
  }
  if (!f.usable()) return;  // the file manager has reported why
  try {
    if (f.startOffset() == -1) {
      rootOffset = -1;
      f.beginChange();
      bool ok = false;
      try {
        ok = f.allocate(4) != -1;  // the anchor block
        if (!ok) {
          ++reports_;
          ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
        } else {
          ok = writeRootOffset();
        }
      } catch (const std::bad_alloc&) {
        noMemory();  // the change is rolled back: the file is as it was
        ok = false;
      }
      usable_ = f.endChange(ok);
    } else {
      usable_ = readRoot();
    }
  } catch (const std::bad_alloc&) {
    noMemory();
    usable_ = false;
  }
}

void ZtBTreeOnDisk::noMemory() const {
  ++reports_;
  ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_BTREE_ON_DISK));
}

ZtBTreeOnDisk::~ZtBTreeOnDisk() {
  fileManager.leave(member_);
  // Nodes kept back by an open group go out first. The cache flushes the file again as it
  // goes; a write or flush that fails here is reported, since it may hold back bytes of
  // changes already answered.
  if (usable_ && cache && (!cache->writeAllHeld() || !cache->flush())) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
  }
}

unsigned ZtBTreeOnDisk::cacheCount(unsigned n) {
  const unsigned previous = cacheBlocks;
  if (n != cacheBlocks) {
    if (cache && !cache->writeAllHeld()) {
      // Nodes of the open group are lost with the failed write: the group is rolled back.
      ++reports_;
      ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
      fileManager.leave(member_);
      cache->dropHeld();
      if (group_) fileManager.rollback();
      group_ = saveAhead_ = false;
      stale_ = true;
    }
    cache.reset();
    cache = std::make_unique<ZtCacheManager>(&fileManager, kNodeBytes, n);
    cacheBlocks = n;
    resetDecoded();
  }
  return previous;
}

ZtDiskTreeCompare ZtBTreeOnDisk::setComparison(ZtDiskTreeCompare c) {
  const ZtDiskTreeCompare previous = compare;
  compare = c != nullptr ? c : zt::diskTreeKeyCompare;
  return previous;
}

// --- file traffic ----------------------------------------------------------------------

void ZtBTreeOnDisk::corrupt() const {
  ++reports_;
  ZtThrow(ZtErrObject(MAIN_READERR, sevFatal, ZT_ID_BTREE_ON_DISK));
}

bool ZtBTreeOnDisk::readRoot() {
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

bool ZtBTreeOnDisk::writeRootOffset() const {
  if (!settle()) return false;  // the nodes written before it go out before it
  unsigned char bytes[4];
  encodeLE(static_cast<long>(rootOffset), bytes);
  if (!fileManager.SeekTo(fileManager.startOffset())) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_SEEKERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  // Written at once, as nodes are, so that the file takes the tree's writes in their order.
  if (!fileManager.WriteAt(static_cast<std::uint64_t>(fileManager.startOffset()), bytes, 4)) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  return true;
}

bool ZtBTreeOnDisk::readcache(ZtOffset off, void* buf) const {
  if (cache->read(off, buf)) return true;
  corrupt();
  return false;
}

bool ZtBTreeOnDisk::writecache(ZtOffset off, void* buf) {
  if (cache->write(off, buf)) return true;
  ++reports_;
  ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
  return false;
}

void ZtBTreeOnDisk::resetDecoded() {
  decoded_.clear();
  decoded_.resize(cache ? cache->slots() : 0);
}

// Invariants 1 to 3 as far as one node shows them, with `end` the end of the managed space.
bool ZtBTreeOnDisk::soundRead(const ZtDiskTreeNode& read, ZtOffset end) const {
  bool sound = read.numKeys <= kMax;
  for (int i = 0; sound && i < read.numKeys; ++i) sound = read.keys[i][kKey - 1] == '\0';
  const bool leaf = read.children[0] == -1;
  for (int i = 0; sound && i <= read.numKeys; ++i) {
    const ZtOffset c = read.children[i];
    sound = leaf ? c == -1
                 : c >= ZtFileManager::kSpaceStart + 2 && static_cast<long long>(c) + kNodeBytes <= end;
  }
  return sound;
}

// The node at `off`, decoded and checked, or null (reported). A node read from the file is
// used only when it can belong to a sound tree (soundRead); a node that cannot is reported as
// a read error. A node the cache holds is decoded once, when its slot takes its bytes, and
// checked again only when the end of the managed space has moved.
const ZtDiskTreeNode* ZtBTreeOnDisk::peekNode(ZtOffset off) const {
  const ZtOffset end = fileManager.endOffset;
  if (off < ZtFileManager::kSpaceStart + 2 || static_cast<long long>(off) + kNodeBytes > end) {
    corrupt();
    return nullptr;
  }
  if (cache->slots() == 0) {
    unsigned char bytes[kNodeBytes];
    if (!readcache(off, bytes)) return nullptr;
    scratch_.fromBytes(bytes);
    if (!soundRead(scratch_, end)) {
      corrupt();
      return nullptr;
    }
    return &scratch_;
  }
  const int s = cache->readSlot(off);
  if (s == -1) {
    corrupt();
    return nullptr;
  }
  DecodedSlot& d = decoded_[static_cast<std::size_t>(s)];
  if (d.stamp != cache->slotStamp(s)) {
    d.node.fromBytes(cache->slotData(s));
    d.stamp = cache->slotStamp(s);
    d.end = -1;
    d.sound = false;
  }
  if (d.end != end) {
    // A node whose children lie inside the space stays so while the space only grows.
    if (!d.sound || end < d.end) d.sound = soundRead(d.node, end);
    d.end = end;
  }
  if (!d.sound) {
    corrupt();
    return nullptr;
  }
  return &d.node;
}

// A walk's copy of a node: a node its slot holds decoded is copied from there; one just read
// from the file is decoded straight into `n`, leaving its slot to be decoded when looked at
// again (a walk meets each node once).
bool ZtBTreeOnDisk::walkNode(ZtOffset off, ZtDiskTreeNode& n) const {
  if (cache->slots() == 0) return readNode(off, n);
  const ZtOffset end = fileManager.endOffset;
  if (off < ZtFileManager::kSpaceStart + 2 || static_cast<long long>(off) + kNodeBytes > end) {
    corrupt();
    return false;
  }
  const int s = cache->readSlot(off);
  if (s == -1) {
    corrupt();
    return false;
  }
  const DecodedSlot& d = decoded_[static_cast<std::size_t>(s)];
  bool sound;
  if (d.stamp == cache->slotStamp(s)) {
    n = d.node;
    sound = (d.sound && end >= d.end) || soundRead(n, end);
  } else {
    n.fromBytes(cache->slotData(s));
    sound = soundRead(n, end);
  }
  if (!sound) corrupt();
  return sound;
}

bool ZtBTreeOnDisk::SeenNodes::insert(ZtOffset at) {
  if (2 * (count_ + 1) > places_.size()) {
    std::vector<ZtOffset> old(places_.size() < 64 ? 128 : 2 * places_.size(), 0);
    old.swap(places_);
    count_ = 0;
    for (const ZtOffset o : old)
      if (o != 0) insert(o);
  }
  const std::size_t mask = places_.size() - 1;
  for (std::size_t i = (static_cast<std::uint32_t>(at) * 0x9E3779B97F4A7C15ull) >> 20 & mask;; i = (i + 1) & mask) {
    if (places_[i] == at) return false;
    if (places_[i] == 0) {
      places_[i] = at;
      ++count_;
      return true;
    }
  }
}

bool ZtBTreeOnDisk::readNode(ZtOffset off, ZtDiskTreeNode& n) const {
  const ZtDiskTreeNode* p = peekNode(off);
  if (p == nullptr) return false;
  if (p != &n) n = *p;
  return true;
}

// A node written is kept back in its cache slot: inside a group until its slot is reused or
// the group commits; outside one only until another block is written or the operation ends,
// so the file takes the operation's writes in their order, and a node written twice in a row
// (a leaf that loses a key and then gains one from a sibling) goes out once.
bool ZtBTreeOnDisk::writeNode(ZtOffset off, const ZtDiskTreeNode& n) {
  assert(soundNode(n));
  unsigned char bytes[kNodeBytes];
  n.toBytes(bytes);
  if (!group_ && lastHeld_ != off && !settle()) return false;
  // With a synced journal, a node the group keeps back is saved in the journal now: the
  // journal is then synced once for the many nodes that go out together (ZtFile::saveAhead).
  if (saveAhead_ && !fileManager.saveAhead(static_cast<std::uint64_t>(off), kNodeBytes)) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  if (!cache->hold(off, bytes)) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  if (!group_ && cache->slots() != 0) lastHeld_ = off;
  // The slot now holds exactly these bytes: keep the node beside them (checked when read).
  const int s = cache->lastSlot();
  if (s != -1) {
    DecodedSlot& d = decoded_[static_cast<std::size_t>(s)];
    d.node = n;
    d.stamp = cache->slotStamp(s);
    d.end = -1;
    d.sound = false;
  }
  return true;
}

// Outside a group: writes the node kept back by the last writeNode().
bool ZtBTreeOnDisk::settle() const {
  if (lastHeld_ == -1) return true;
  const ZtOffset off = lastHeld_;
  lastHeld_ = -1;
  if (cache->writeHeld(off)) return true;
  ++reports_;
  ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
  return false;
}

// Gives a node's block back. What was written to it goes out first, so that the freed block
// holds what it held before, and nothing kept back lands later on space the file manager has
// taken over.
bool ZtBTreeOnDisk::freeNode(ZtOffset off) {
  if (!settle()) return false;
  if (!cache->writeHeld(off)) {
    ++reports_;
    ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
    return false;
  }
  fileManager.deallocate(off);
  return true;
}

// The open group has ended without commit() (a failure rolled it back, or the file's change
// was closed past the tree): the journaled file is as it was at begin(), so the nodes kept
// back are dropped.
void ZtBTreeOnDisk::endGroup() {
  fileManager.leave(member_);
  cache->dropHeld();
  group_ = saveAhead_ = false;
}

// The group's change is committed on the file: the nodes kept back go out inside it, as the
// tree's commit() writes them; a failed write makes the file roll the change back.
bool ZtBTreeOnDisk::GroupMember::writeHeld() {
  tree_.group_ = tree_.saveAhead_ = false;
  if (!tree_.cache || tree_.cache->writeAllHeld()) return true;
  ++tree_.reports_;
  ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
  return false;
}

// The group's change is rolled back on the file: what it kept back is dropped, and the
// tree's next operation reads the file again (it sees the file's rollbacks() move).
void ZtBTreeOnDisk::GroupMember::dropHeld() {
  tree_.group_ = tree_.saveAhead_ = false;
  if (tree_.cache) tree_.cache->dropHeld();
}

// binarySearch() and the presence test for a search key the tree made (a whole 16-byte field):
// with the default comparison, the same steps with the comparison done in place.
int ZtBTreeOnDisk::search(const ZtDiskTreeNode& n, const char* key, bool& found) const {
  int i;
  if (compare != zt::diskTreeKeyCompare) {
    i = n.binarySearch(key, compare);
    found = i < n.numKeys && compare(key, n.keys[i], kKey) == 0;
    return i;
  }
  found = false;
  if (n.numKeys == 0) return 0;
  const int first = fieldCompare(n.keys[0], key);
  if (first >= 0) {
    found = first == 0;
    return 0;
  }
  if (fieldCompare(n.keys[n.numKeys - 1], key) < 0) return n.numKeys;
  int lo = 0, hi = n.numKeys - 1;  // keys[lo] < key <= keys[hi]
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (fieldCompare(n.keys[mid], key) < 0)
      lo = mid;
    else
      hi = mid;
  }
  found = fieldCompare(n.keys[hi], key) == 0;
  return hi;
}

// Leaves workNode on the node holding `key` and answers its position; -1 when the key is
// absent or the tree could not be read.
int ZtBTreeOnDisk::locate(const char* key) const {
  ZtOffset at = rootOffset;
  for (unsigned level = 0; at != -1; ++level) {
    if (level >= kMaxHeight) {
      corrupt();
      return -1;
    }
    workOffset = at;
    const ZtDiskTreeNode* n = peekNode(at);
    if (n == nullptr) return -1;
    bool found;
    const int i = search(*n, key, found);
    const ZtOffset child = n->children[i];
    // The last node read stays in workNode, as every lookup leaves it.
    if (found || child == -1) {
      workNode = *n;
      return found ? i : -1;
    }
    at = child;
  }
  return -1;
}

// --- lookup ----------------------------------------------------------------------------

// A rollback of the manager's file made without the tree (ZtFile::rollback, a failed
// commit) leaves the cached nodes and the root behind the file: every operation looks at the
// file's count of rollbacks first and, when it moved, drops the cache and reads the root again.
// So does a lookup after a failed change (stale_): the root in memory may be one the failed
// change made, and the file manager's end of space one it had taken, neither in the file.
void ZtBTreeOnDisk::noticeRollback() const {
  if (!usable_ || (fileManager.rollbacks() == rollbacksSeen_ && !stale_)) return;
  // Everything endGroup() and readRoot() change is mutable, so a const tree may do this.
  auto* self = const_cast<ZtBTreeOnDisk*>(this);
  if (group_ && !fileManager.ZtFile::inChange()) self->endGroup();  // as startChange() does
  rollbacksSeen_ = fileManager.rollbacks();
  cache->invalidate();
  // The root is read inside a change of the file manager, which first reads its own state
  // again (the end of the space may have moved back).
  fileManager.beginChange();
  stale_ = !self->readRoot();
  fileManager.endChange(!stale_);
}

const char* ZtBTreeOnDisk::findKeyAndValue(const char* key, long& value) const {
  noticeRollback();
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

// Each changing operation is one change of the file manager (see ZtFileManager::beginChange):
// its writes go out when it ends, and it answers success only when they did. After a failed
// change the cache is dropped (it may hold bytes the file lacks) and the root is read again
// before the next change.
bool ZtBTreeOnDisk::startChange() {
  if (group_ && !fileManager.ZtFile::inChange()) endGroup();  // closed past the tree
  fileManager.beginChange();
  changeReports_ = reports_;
  if (fileManager.rollbacks() != rollbacksSeen_) {  // a change was undone under the tree
    rollbacksSeen_ = fileManager.rollbacks();
    stale_ = true;
  }
  if (!stale_) return true;
  cache->invalidate();
  if (!readRoot()) return false;
  stale_ = false;
  return true;
}

bool ZtBTreeOnDisk::finishChange() {
  settle();
  if (fileManager.endChange(reports_ == changeReports_)) return true;
  if (group_) endGroup();  // the failure rolled the whole group back
  cache->invalidate();
  stale_ = true;
  return false;
}

// Nodes are kept back only in a journaled group, which a failure rolls back as a whole.
// Without a journal a group is a bracket: nothing can be undone, so every operation writes
// its nodes as it ends, in the order that keeps each key in reach.
int ZtBTreeOnDisk::begin() {
  if (!usable_ || fileManager.begin() != 1) return 0;
  group_ = cache->slots() != 0 && fileManager.durability() != zt::Durability::none;
  if (group_) fileManager.join(member_);
  saveAhead_ = group_ && fileManager.durability() == zt::Durability::journalAndSync;
  return 1;
}

int ZtBTreeOnDisk::commit() {
  if (group_) {
    group_ = saveAhead_ = false;
    fileManager.leave(member_);
    if (!cache->writeAllHeld()) {
      // A node of the group could not be written: the group is rolled back instead.
      ++reports_;
      ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
      cache->dropHeld();
      fileManager.rollback();
      rollbacksSeen_ = fileManager.rollbacks();
      cache->invalidate();
      stale_ = true;
      return 0;
    }
  }
  const int ok = fileManager.commit();
  if (ok != 1 && fileManager.rollbacks() != rollbacksSeen_) {
    cache->invalidate();
    stale_ = true;
  }
  return ok;
}

int ZtBTreeOnDisk::rollback() {
  if (group_) endGroup();
  const int ok = fileManager.rollback();
  if (fileManager.rollbacks() != rollbacksSeen_ && usable_) {
    rollbacksSeen_ = fileManager.rollbacks();
    cache->invalidate();
    // The root is read inside a change of the file manager, which first reads its own state
    // again (the end of the space may have moved back).
    fileManager.beginChange();
    stale_ = !readRoot();
    fileManager.endChange(!stale_);
  }
  return ok;
}

long ZtBTreeOnDisk::findValue(const char* key, long newValue) {
  if (!usable_ || key == nullptr || !fits32(newValue)) return -1;
  const bool started = startChange();
  const long old = started ? replaceValue(key, newValue) : -1;
  return finishChange() ? old : -1;
}

long ZtBTreeOnDisk::replaceValue(const char* key, long newValue) {
  const SearchKey k(key);
  const int i = locate(k.bytes);
  if (i < 0) return -1;
  const long old = workNode.values[i];
  workNode.values[i] = static_cast<std::int32_t>(newValue);
  if (!writeNode(workOffset, workNode)) return -1;
  return old;
}

// --- insertion -------------------------------------------------------------------------

const char* ZtBTreeOnDisk::insertKeyAndValue(const char* key, long value) {
  if (!usable_ || key == nullptr || !fits32(value)) return nullptr;
  const bool started = startChange();
  const char* r = started ? insertOne(key, value) : nullptr;
  return finishChange() ? r : nullptr;
}

const char* ZtBTreeOnDisk::insertOne(const char* key, long value) {
  const SearchKey k(key);
  const unsigned before = reports_;
  spareCount_ = spareUsed_ = 0;
  pending_.clear();
  const int r = ins(k.bytes, value, rootOffset);
  if (r == kFailed || reports_ != before) {
    // Nothing above the failure was written: the shrunk nodes of the splits below are still
    // whole in the file, so the tree is as it was; the blocks taken for it go back.
    pending_.clear();
    releaseSpares();
    return nullptr;
  }
  if (r == 2) return nullptr;
  if (r == 0) {
    // The tree grows a level. The new root is built over the copy of the old one, so its
    // entries past the first key are what that copy held (nothing reads them).
    ZtDiskTreeNode root = rootNode;
    std::memcpy(root.keys[0], carryKey, kKey);
    root.values[0] = carryValue;
    root.children[0] = rootOffset;
    root.children[1] = carryChild;
    root.numKeys = 1;
    if (spareUsed_ >= spareCount_) {
      corrupt();  // the path changed under the descent: only a corrupt file shares nodes
      pending_.clear();
      releaseSpares();
      return nullptr;
    }
    const ZtOffset at = spares_[spareUsed_++];
    const ZtOffset oldRoot = rootOffset;
    rootOffset = at;
    if (!writeNode(at, root) || !writeRootOffset()) {
      rootOffset = oldRoot;
      pending_.clear();
      releaseSpares();
      return nullptr;
    }
    rootNode = root;
  }
  // The levels above are written: now the shrunk halves of the splits, top down.
  if (!writePending()) return nullptr;
  return key;
}

// Takes every block the insertion will need before anything is written: one per split (the
// full nodes at the bottom of the path, `levels` nodes long) and one for a new root when the
// splits reach the top. Answers false (reported, every block given back) when one cannot be
// had.
bool ZtBTreeOnDisk::reserveBlocks(unsigned levels) {
  unsigned splits = 0;
  while (splits < levels && pathFull_[levels - 1 - splits]) ++splits;
  const unsigned need = splits + (splits == levels ? 1 : 0);
  spareCount_ = spareUsed_ = 0;
  if (need > 0 && !settle()) return false;
  for (unsigned k = 0; k < need; ++k) {
    const ZtOffset at = fileManager.allocate(kNodeBytes);
    if (at == -1) {
      ++reports_;
      ZtThrow(ZtErrObject(MAIN_WRITEERR, sevFatal, ZT_ID_BTREE_ON_DISK));
      releaseSpares();
      return false;
    }
    spares_[spareCount_++] = at;
  }
  return true;
}

// Gives back the blocks reserveBlocks() took, the last first (so blocks taken at the end of
// the space shorten it again).
void ZtBTreeOnDisk::releaseSpares() {
  while (spareCount_ > 0) freeNode(spares_[--spareCount_]);
  spareUsed_ = 0;
}

bool ZtBTreeOnDisk::writePending() {
  bool ok = true;
  for (auto p = pending_.rbegin(); ok && p != pending_.rend(); ++p) ok = writeNode(p->at, p->node);
  pending_.clear();
  while (ok && spareCount_ > spareUsed_) ok = freeNode(spares_[--spareCount_]);
  spareCount_ = spareUsed_ = 0;
  return ok;
}

int ZtBTreeOnDisk::ins(const char* key, long value, ZtOffset at) {
  if (at == -1) {
    copyKey(carryKey, key, kKey - 1);  // cut to 15 characters: the sixteenth byte is NUL
    carryValue = static_cast<std::int32_t>(value);
    carryChild = -1;
    return reserveBlocks(depth_) ? 0 : kFailed;
  }
  if (depth_ >= kMaxHeight) {
    corrupt();
    return kFailed;
  }
  const DepthGuard guard(depth_);
  workOffset = at;
  // The way down only looks at each node where its cache slot keeps it decoded; the node is
  // taken into workNode when this level changes.
  const ZtDiskTreeNode* n = peekNode(at);
  if (n == nullptr) return kFailed;
  bool found;
  const int i = search(*n, key, found);
  if (found) {
    workNode = *n;
    return 2;
  }
  pathFull_[depth_ - 1] = n->numKeys >= kMax;
  // Below a leaf nothing touches the cache, so the leaf is still where n points; above one,
  // n is not used past the call and the node is read again.
  const ZtOffset child = n->children[i];
  const ZtDiskTreeNode* leaf = child == -1 ? n : nullptr;
  const int r = ins(key, value, child);
  if (r != 0) return r;
  workOffset = at;
  if (leaf != nullptr)
    workNode = *leaf;
  else if (!readNode(at, workNode))
    return kFailed;
  if (workNode.numKeys >= kMax) return splitNode(i) ? 0 : kFailed;
  if (!workNode.insert(carryKey, carryValue, i, carryChild)) {
    corrupt();  // the node changed under the descent: only a corrupt file shares nodes
    return kFailed;
  }
  return writeNode(at, workNode) ? 1 : kFailed;
}

bool ZtBTreeOnDisk::splitNode(int i) {
  ZtDiskTreeNode& n = workNode;
  ZtDiskTreeNode right;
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
  if (spareUsed_ >= spareCount_) {
    corrupt();  // the path changed under the descent: only a corrupt file shares nodes
    return false;
  }
  const ZtOffset at = spares_[spareUsed_++];
  carryChild = at;
  // The new right half goes out now (nothing refers to it yet); the shrunk node waits until
  // the level above refers to the right half, so that no key is ever out of reach.
  if (!writeNode(at, right)) return false;
  pending_.push_back(PendingNode{workOffset, n});
  return true;
}

// --- traversal and clearing ------------------------------------------------------------

// The most nodes a walk of a sound tree can meet: every node is a whole block inside the
// file and inside the managed space.
unsigned long ZtBTreeOnDisk::walkBudget() const {
  long long bytes = fileManager.endOffset;
  if (fileManager.SeekToEnd()) {
    const ZtOffset size = fileManager.CurOffset();
    if (size >= 0) bytes = std::min<long long>(bytes, size);
  }
  // Nodes an open group keeps back may lie past the file's end.
  return static_cast<unsigned long>(bytes / kNodeBytes + 1 + (cache ? cache->heldCount() : 0));
}

// A walk takes each node once: a node reached a second time (a child shared by two parents,
// or a link back up), a walk deeper than any sound tree, or one longer than the file can
// hold is reported as corrupt.
bool ZtBTreeOnDisk::enter(ZtOffset at, unsigned depth, WalkState& w) const {
  if (depth >= kMaxHeight || w.budget == 0 || !w.seen.insert(at)) {
    corrupt();
    return false;
  }
  --w.budget;
  return true;
}

void ZtBTreeOnDisk::walk(ZtOffset at, ZtDiskTreeApply fn, void* data, unsigned depth, WalkState& w) const {
  if (at == -1) return;
  if (!enter(at, depth, w)) return;
  ZtDiskTreeNode n;  // one per level: fn may look keys up without disturbing the walk
  if (!walkNode(at, n)) return;
  const unsigned before = reports_;
  for (int i = 0; i < n.numKeys; ++i) {
    walk(n.children[i], fn, data, depth + 1, w);
    if (reports_ != before) return;
    fn(n.keys[i], n.values[i], data);
  }
  walk(n.children[n.numKeys], fn, data, depth + 1, w);
}

void ZtBTreeOnDisk::apl(ZtOffset node, ZtDiskTreeApply fn, void* data) {
  if (!usable_ || fn == nullptr) return;
  // apl(rootOffset, ...) walks the whole tree, also when a rollback moved the root.
  const ZtOffset root = rootOffset;
  noticeRollback();
  if (node == root) node = rootOffset;
  WalkState w{walkBudget(), {}};
  walk(node, fn, data, 0, w);
}

long ZtBTreeOnDisk::entries() const {
  if (!usable_) return 0;
  noticeRollback();
  long count = 0;
  WalkState w{walkBudget(), {}};
  walk(rootOffset, [](const char*, long, void* data) { ++*static_cast<long*>(data); }, &count, 0, w);
  return count;
}

unsigned ZtBTreeOnDisk::height() const {
  if (!usable_) return 0;
  noticeRollback();
  unsigned levels = 0;
  ZtDiskTreeNode n;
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

// The nodes of the subtree at `at`, children before their parent.
void ZtBTreeOnDisk::collect(ZtOffset at, unsigned depth, WalkState& w, std::vector<ZtOffset>& out) const {
  if (at == -1) return;
  if (!enter(at, depth, w)) return;
  ZtDiskTreeNode n;
  if (!walkNode(at, n)) return;
  const unsigned before = reports_;
  if (!n.isLeaf()) {
    for (int i = 0; i <= n.numKeys; ++i) {
      collect(n.children[i], depth + 1, w, out);
      if (reports_ != before) return;
    }
  }
  out.push_back(at);
}

// Frees the subtree at `at`, children before their parent; a corrupt subtree (reported) is
// not freed at all.
void ZtBTreeOnDisk::del(ZtOffset at) {
  WalkState w{walkBudget(), {}};
  std::vector<ZtOffset> nodes;
  const unsigned before = reports_;
  collect(at, 0, w, nodes);
  if (reports_ != before) return;
  for (const ZtOffset n : nodes)
    if (!freeNode(n)) return;
}

void ZtBTreeOnDisk::clear() {
  if (!usable_) return;
  if (startChange()) clearAll();
  finishChange();
}

void ZtBTreeOnDisk::clearAll() {
  if (rootOffset == -1) return;
  WalkState w{walkBudget(), {}};
  std::vector<ZtOffset> nodes;
  const unsigned before = reports_;
  collect(rootOffset, 0, w, nodes);
  if (reports_ != before) return;  // a corrupt tree is left as it is
  // The empty tree is recorded first: a failure then leaves the whole tree in place, and no
  // reopening ever finds a root whose blocks were freed.
  const ZtOffset oldRoot = rootOffset;
  rootOffset = -1;
  if (!writeRootOffset()) {
    rootOffset = oldRoot;
    return;
  }
  rootNode.initialize();
  for (const ZtOffset n : nodes)
    if (!freeNode(n)) return;
}

// --- removal ---------------------------------------------------------------------------

const char* ZtBTreeOnDisk::removeKeyAndValue(const char* key, long& value) {
  if (!usable_ || key == nullptr) return nullptr;
  long removed = value;
  const bool started = startChange();
  const char* r = started ? removeOne(key, removed) : nullptr;
  if (!finishChange() || r == nullptr) return nullptr;
  value = removed;
  return r;
}

const char* ZtBTreeOnDisk::removeOne(const char* key, long& value) {
  const SearchKey k(key);
  const unsigned before = reports_;
  long removed = value;
  const int r = rem(k.bytes, rootOffset, removed);
  if (r == kFailed || r == 2 || reports_ != before) return nullptr;
  if (r == 0) {
    // The root has no key left: its only child (or nothing) takes its place.
    // The new root is recorded before the old one's block is freed.
    ZtDiskTreeNode root;
    if (!readNode(rootOffset, root)) return nullptr;
    const ZtOffset oldRoot = rootOffset;
    rootOffset = root.children[0];
    if (!writeRootOffset()) {
      rootOffset = oldRoot;
      return nullptr;
    }
    if (!freeNode(oldRoot)) return nullptr;
    if (rootOffset == -1)
      rootNode.initialize();
    else if (!readNode(rootOffset, rootNode))
      return nullptr;
  }
  value = removed;
  return key;
}

int ZtBTreeOnDisk::rem(const char* key, ZtOffset at, long& value) {
  if (at == -1) return 2;
  if (depth_ >= kMaxHeight) {
    corrupt();
    return kFailed;
  }
  const DepthGuard guard(depth_);
  workOffset = at;
  const ZtDiskTreeNode* n = peekNode(at);
  if (n == nullptr) return kFailed;
  bool found;
  int i = search(*n, key, found);
  ZtOffset child;
  if (!found) {
    // Not here: the node is only looked at on the way down (workNode takes it when this
    // level is repaired, or when the search ends here).
    child = n->children[i];
    if (child == -1) {
      workNode = *n;
      return 2;
    }
  } else if ((workNode = *n).isLeaf()) {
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

bool ZtBTreeOnDisk::swapWithSuccessor(int i) {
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
  // X takes the successor before S gives it up, so that between the two writes no key but
  // the one being removed is out of reach.
  ZtDiskTreeNode leaf = workNode;
  const ZtOffset leafOffset = workOffset;
  workOffset = xOffset;
  if (!readNode(xOffset, workNode)) return false;
  std::memcpy(workNode.keys[i], leaf.keys[0], kKey);
  workNode.values[i] = leaf.values[0];
  std::memcpy(leaf.keys[0], carryKey, kKey);
  leaf.values[0] = carryValue;
  return writeNode(xOffset, workNode) && writeNode(leafOffset, leaf);
}

int ZtBTreeOnDisk::restoreNode(int i) {
  const ZtOffset p = workOffset;
  const int n = workNode.numKeys;
  if (n == 0 || i > n || workNode.isLeaf()) {
    corrupt();  // a sound parent has keys and the child that reported
    return kFailed;
  }
  ZtOffset siblings[ZtDiskTreeNode::kMaxKeys + 1];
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
bool ZtBTreeOnDisk::moveItRight(int i, ZtOffset parent) {
  ZtDiskTreeNode& left = workNode;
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

  ZtDiskTreeNode p;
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

  const ZtOffset nodeOffset = p.children[i];
  ZtDiskTreeNode node;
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
  // The node that gains is written first and the sibling that gives last, so that between
  // the writes a key may be in two places but never in none.
  const ZtDiskTreeNode shrunk = left;
  if (!writeNode(nodeOffset, node) || !writeNode(parent, p) || !writeNode(leftOffset, shrunk)) return false;

  workOffset = parent;
  return readNode(parent, workNode);
}

// Borrow through the parent from the right sibling (child i+1, in workNode) into child i.
bool ZtBTreeOnDisk::moveItLeft(int i, ZtOffset parent) {
  ZtDiskTreeNode& right = workNode;
  const ZtOffset rightOffset = workOffset;
  if (right.numKeys == 0) {
    corrupt();
    return false;
  }
  std::memcpy(carryKey, right.keys[0], kKey);
  carryValue = right.values[0];
  carryChild = right.children[0];
  removeAt(right, 0, 0);
  const ZtDiskTreeNode shrunk = right;

  ZtDiskTreeNode p;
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

  const ZtOffset nodeOffset = p.children[i];
  ZtDiskTreeNode node;
  if (!readNode(nodeOffset, node)) return false;
  if (node.numKeys >= kMax || node.isLeaf() != (carryChild == -1)) {
    corrupt();
    return false;
  }
  std::memcpy(node.keys[node.numKeys], asideKey, kKey);
  node.values[node.numKeys] = asideValue;
  node.children[node.numKeys + 1] = carryChild;
  ++node.numKeys;
  // The node that gains is written first and the sibling that gives last (see moveItRight).
  if (!writeNode(nodeOffset, node) || !writeNode(parent, p) || !writeNode(rightOffset, shrunk)) return false;

  workOffset = parent;
  return readNode(parent, workNode);
}

// Merge child i, the parent's key i and child i+1 (in workNode) into child i.
bool ZtBTreeOnDisk::combineNodes(int i, ZtOffset parent) {
  const ZtDiskTreeNode right = workNode;
  const ZtOffset rightOffset = workOffset;

  ZtDiskTreeNode p;
  if (!readNode(parent, p)) return false;
  if (i < 0 || i >= p.numKeys || p.children[i + 1] != rightOffset) {
    corrupt();
    return false;
  }
  std::memcpy(carryKey, p.keys[i], kKey);
  carryValue = p.values[i];
  const ZtOffset leftOffset = p.children[i];
  removeAt(p, i, i + 1);

  // The merged node is written before the parent drops the separator and the right node, so
  // that every key stays in reach between the two writes.
  ZtDiskTreeNode temp;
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
  if (!writeNode(parent, p)) return false;

  if (!freeNode(rightOffset)) return false;
  workOffset = parent;
  return readNode(parent, workNode);
}
