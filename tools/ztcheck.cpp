// ztcheck: verifies a file-space manager file without changing it, and with --btree the disk
// B-tree kept in it. It reads the file itself, read-only (a journal beside the file is
// reported, never rolled back), and checks:
//   - the header: the node size 68, the end of the managed space (at least 78, and at most one
//     block past the file's bytes), the anchor block (-1, or a block inside the space);
//   - the free-list ring from the root at offset 10: every node's magic number, at most 10
//     entries in ascending order that do not overlap, every extent and link inside the space,
//     the ring closing at the root without meeting a node twice (a bounded walk), and no two
//     free extents or free-list node blocks overlapping anywhere;
//   - with --btree, the tree whose root the anchor block names: every node a block of 488
//     bytes inside the space, at most 20 keys (at least 10 below the root, at least 1 in the
//     root), each key NUL-terminated within its 16 bytes, keys in ascending order (the default
//     comparison) within the node and between its parent's keys, children all -1 or all
//     inside the space, every leaf at the same depth, no node reached twice, and no block
//     both free and in use.
// It prints what it found and each fault, and exits with status 0 when the file is sound, 1
// when it found a fault, 2 when the file cannot be read or the arguments are wrong.
//
//     ztcheck index.dat
//     ztcheck --btree index.dat
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zt/zt.h>

#include "tool_support.h"

namespace {

const char* kUsage =
    "usage: ztcheck [--btree] FILE\n"
    "  verifies the header and free list of a file-space manager file, and with --btree the\n"
    "  disk B-tree kept in it, without changing the file; exit status 0 when sound, 1 when a\n"
    "  fault was found, 2 when the file cannot be read\n"
    "  --help, --version\n";

constexpr long long kSpaceStart = 78;
constexpr long long kRootNode = 10;
constexpr long long kNodeBytes = 68;    // a free-list node
constexpr long long kTreeBytes = 486;   // a tree node's usable bytes
constexpr int kMaxKeys = 20;
constexpr int kMinKeys = 10;
constexpr unsigned kMaxDepth = 32;
constexpr std::size_t kFaultsShown = 50;

std::int32_t i32(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
unsigned u16(const unsigned char* p) { return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8; }

// A region of the file: [first, end).
struct Span {
  long long first, end;
  std::string what;
};

class Checker {
 public:
  Checker(std::FILE* f, long long length) : f_(f), length_(length) {}

  bool readAt(long long at, void* p, std::size_t n) {
    if (at < 0 || at + static_cast<long long>(n) > length_) return false;
    return std::fseek(f_, static_cast<long>(at), SEEK_SET) == 0 && std::fread(p, 1, n, f_) == n;
  }

  void fault(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    faults_.emplace_back(text);
  }

  // Returns false when the header is too damaged to go on.
  bool header() {
    unsigned char h[10];
    if (length_ < kSpaceStart || !readAt(0, h, sizeof h)) {
      fault("the file has %lld bytes, fewer than the 78 of a file-space manager's header", length_);
      return false;
    }
    anchor_ = i32(h);
    end_ = i32(h + 4);
    const unsigned nodeSize = u16(h + 8);
    std::printf("  header: anchor block %lld, end of space %lld, %lld bytes in the file\n", anchor_, end_, length_);
    bool ok = true;
    if (nodeSize != kNodeBytes) {
      fault("the header gives a free-list node size of %u, not 68", nodeSize);
      ok = false;
    }
    if (end_ < kSpaceStart || end_ > length_ + 0xFFFF) {
      fault("the end of space %lld lies outside 78 to %lld", end_, length_ + 0xFFFF);
      ok = false;
    }
    if (!ok) return false;
    if (anchor_ != -1) {
      unsigned char b[2];
      if (anchor_ < kSpaceStart + 2 || anchor_ >= end_ || !readAt(anchor_ - 2, b, 2)) {
        fault("the anchor block %lld lies outside the managed space", anchor_);
        anchor_ = -1;
      } else {
        const long long total = u16(b);
        if (total < 3 || anchor_ - 2 + total > end_) {
          fault("the anchor block at %lld has a header of %lld bytes, outside the managed space", anchor_, total);
        } else {
          used_.push_back({anchor_ - 2, anchor_ - 2 + total, "the anchor block"});
        }
      }
    }
    return true;
  }

  void freeList() {
    std::set<long long> seen;
    long long at = kRootNode, extents = 0, freeBytes = 0, nodes = 0;
    const long long bound = end_ / kNodeBytes + 2;
    while (true) {
      if (static_cast<long long>(seen.size()) > bound || !seen.insert(at).second) {
        fault("the free-list ring meets the node at %lld again without coming back to the root", at);
        break;
      }
      unsigned char n[kNodeBytes];
      if (!readAt(at, n, sizeof n)) {
        fault("the free-list node at %lld lies past the end of the file", at);
        break;
      }
      ++nodes;
      if (at != kRootNode) free_.push_back({at, at + kNodeBytes, "the free-list node at " + std::to_string(at)});
      const unsigned magic = u16(n);
      if (magic != 0x1234) {
        fault("the free-list node at %lld has the magic number 0x%04X, not 0x1234", at, magic);
        break;
      }
      const unsigned count = u16(n + 62);
      if (count > 10) {
        fault("the free-list node at %lld claims %u entries, more than 10", at, count);
        break;
      }
      long long previousEnd = -1;
      for (unsigned i = 0; i < count; ++i) {
        const long long first = i32(n + 2 + 4 * i), size = u16(n + 42 + 2 * i);
        if (size == 0 || first < kSpaceStart || first + size > end_) {
          fault("the free-list node at %lld: extent %u (%lld, %lld bytes) lies outside the managed space", at, i,
                first, size);
          continue;
        }
        if (first < previousEnd)
          fault("the free-list node at %lld: extent %u at %lld is out of order or overlaps the one before", at, i,
                first);
        previousEnd = first + size;
        ++extents;
        freeBytes += size;
        free_.push_back({first, first + size, "the free extent at " + std::to_string(first)});
      }
      const long long next = i32(n + 64);
      if (next == kRootNode) break;
      if (next < kSpaceStart || next + kNodeBytes > end_) {
        fault("the free-list node at %lld links to %lld, outside the managed space", at, next);
        break;
      }
      at = next;
    }
    std::printf("  free list: %lld node(s), %lld extent(s), %lld free bytes\n", nodes, extents, freeBytes);
    overlaps(free_, "");
  }

  void tree() {
    if (anchor_ == -1) {
      fault("no anchor block, so no disk B-tree");
      return;
    }
    unsigned char b[4];
    if (!readAt(anchor_, b, 4)) {
      fault("the anchor block at %lld cannot be read", anchor_);
      return;
    }
    const long long root = i32(b);
    if (root == -1) {
      std::printf("  disk B-tree: empty\n");
      return;
    }
    root_ = root;
    node(root, 0, nullptr, nullptr);
    std::printf("  disk B-tree: %lld key(s), %lld node(s), height %d\n", keys_, treeNodes_, leafDepth_ + 1);
    // Nodes and the anchor must not overlap each other, nor any free extent or node.
    overlaps(used_, "");
    std::sort(free_.begin(), free_.end(), [](const Span& x, const Span& y) { return x.first < y.first; });
    for (const Span& u : used_) {
      auto f = std::lower_bound(free_.begin(), free_.end(), u.first,
                                [](const Span& x, long long first) { return x.first < first; });
      if (f != free_.begin() && std::prev(f)->end > u.first) --f;
      for (; f != free_.end() && f->first < u.end; ++f)
        if (f->end > u.first)
          fault("both free and in use: %s (%lld to %lld) overlaps %s (%lld to %lld)", u.what.c_str(), u.first, u.end,
                f->what.c_str(), f->first, f->end);
    }
  }

  const std::vector<std::string>& faults() const { return faults_; }

 private:
  // Checks the subtree at `at`; lo and hi are the keys it must lie between (null: no bound).
  void node(long long at, unsigned depth, const char* lo, const char* hi) {
    if (depth >= kMaxDepth) {
      fault("the tree is deeper than %u levels at the node at %lld", kMaxDepth, at);
      return;
    }
    if (at < kSpaceStart + 2 || at + kTreeBytes > end_) {
      fault("the tree node at %lld lies outside the managed space", at);
      return;
    }
    if (!seen_.insert(at).second) {
      fault("the tree node at %lld is reached twice", at);
      return;
    }
    unsigned char n[kTreeBytes + 2];
    if (!readAt(at - 2, n, sizeof n)) {
      fault("the tree node at %lld lies past the end of the file", at);
      return;
    }
    ++treeNodes_;
    used_.push_back({at - 2, at + kTreeBytes, "the tree node at " + std::to_string(at)});
    if (u16(n) != kTreeBytes + 2) fault("the tree node at %lld is in a block of %u bytes, not 488", at, u16(n));
    const unsigned char* p = n + 2;
    const int count = static_cast<int>(u16(p));
    if (count > kMaxKeys) {
      fault("the tree node at %lld claims %d keys, more than 20", at, count);
      return;
    }
    if (at == root_ ? count < 1 : count < kMinKeys)
      fault("the tree node at %lld holds %d key(s), fewer than %d", at, count, at == root_ ? 1 : kMinKeys);
    char keys[kMaxKeys][17];
    for (int i = 0; i < count; ++i) {
      std::memcpy(keys[i], p + 166 + 16 * i, 16);
      keys[i][16] = '\0';
      if (keys[i][15] != '\0') fault("the tree node at %lld: key %d has no NUL within its 16 bytes", at, i);
      const char* before = i == 0 ? lo : keys[i - 1];
      if (before != nullptr && std::strncmp(before, keys[i], 16) >= 0)
        fault("the tree node at %lld: key %d \"%s\" is out of order", at, i, ztool::escaped(keys[i]).c_str());
    }
    if (count > 0 && hi != nullptr && std::strncmp(keys[count - 1], hi, 16) >= 0)
      fault("the tree node at %lld: key \"%s\" is not below its parent's key", at,
            ztool::escaped(keys[count - 1]).c_str());
    keys_ += count;
    long long children[kMaxKeys + 1];
    for (int i = 0; i <= count; ++i) children[i] = i32(p + 2 + 4 * i);
    const bool leaf = children[0] == -1;
    for (int i = 0; i <= count; ++i) {
      if ((children[i] == -1) != leaf) {
        fault("the tree node at %lld mixes children and empty child entries", at);
        return;
      }
    }
    if (leaf) {
      if (leafDepth_ == -1) leafDepth_ = static_cast<int>(depth);
      if (leafDepth_ != static_cast<int>(depth))
        fault("the leaf at %lld lies at depth %u, another at depth %d", at, depth, leafDepth_);
      return;
    }
    for (int i = 0; i <= count; ++i)
      node(children[i], depth + 1, i == 0 ? lo : keys[i - 1], i == count ? hi : keys[i]);
  }

  void overlaps(std::vector<Span> spans, const char* prefix) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (spans[i - 1].end > spans[i].first)
        fault("%s%s (%lld to %lld) overlaps %s (%lld to %lld)", prefix, spans[i - 1].what.c_str(), spans[i - 1].first,
              spans[i - 1].end, spans[i].what.c_str(), spans[i].first, spans[i].end);
    }
  }

  std::FILE* f_;
  long long length_;
  long long anchor_ = -1, end_ = 0, root_ = -1;
  long long keys_ = 0, treeNodes_ = 0;
  int leafDepth_ = -1;
  std::set<long long> seen_;
  std::vector<Span> free_, used_;
  std::vector<std::string> faults_;
};

}  // namespace

int main(int argc, char** argv) {
  ztool::Args args("ztcheck", kUsage, {{"btree", false}});
  if (const int status = args.parse(argc, argv); status >= 0) return status;
  if (args.operands().size() != 1) return args.usageError("one FILE is needed");
  const std::string path = args.operands()[0];

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "ztcheck: %s: cannot be read\n", path.c_str());
    return 2;
  }
  long long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0) {
    std::fclose(f);
    std::fprintf(stderr, "ztcheck: %s: cannot be read\n", path.c_str());
    return 2;
  }
  std::printf("%s\n", path.c_str());
  const std::string journal = path + "-journal";
  // An empty journal is the one a process keeps between changes: it undoes nothing.
  std::FILE* j = std::fopen(journal.c_str(), "rb");
  const bool holdsChange = j != nullptr && std::fseek(j, 0, SEEK_END) == 0 && std::ftell(j) > 0;
  if (j != nullptr) std::fclose(j);
  if (holdsChange) {
    std::printf("  journal: %s is present: a change was interrupted; the library rolls it back when it "
                "opens the file (checked here as it stands)\n",
                journal.c_str());
  }
  Checker check(f, length);
  if (check.header()) {
    check.freeList();
    if (args.has("btree")) check.tree();
  }
  std::fclose(f);
  const auto& faults = check.faults();
  for (std::size_t i = 0; i < faults.size() && i < kFaultsShown; ++i) std::printf("  fault: %s\n", faults[i].c_str());
  if (faults.size() > kFaultsShown) std::printf("  ... and %zu more fault(s)\n", faults.size() - kFaultsShown);
  if (faults.empty()) {
    std::printf("%s: sound\n", path.c_str());
    return 0;
  }
  std::printf("%s: %zu fault(s)\n", path.c_str(), faults.size());
  return 1;
}
