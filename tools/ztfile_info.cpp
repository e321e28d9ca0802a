// ztfile-info: shows what a file-space manager file holds, without changing it: its header
// (anchor block and end of the managed space) and its free list, node by node round the ring;
// with --btree, the entries of the disk B-tree whose root the anchor block names, in key order.
//
//     ztfile-info index.dat
//     ztfile-info --btree index.dat
//
// A missing or empty file is refused before it is opened, since opening either would set up a
// new heap in it; an existing file is only read. The library checks every header, node and
// block it reads; this program records those reports (its error handler returns), prints them
// on one line of standard error and exits with status 1.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <zt/zt.h>

namespace {

const char* kUsage =
    "usage: ztfile-info [--btree] FILE\n"
    "  prints the header and free list of a file-space manager file; with --btree, the\n"
    "  entries of the disk B-tree kept in it\n";

std::vector<std::string> reports;

void recordReport(ZtErrObject err, va_list* args) {
  char text[80];
  ztFormatError(text, sizeof text, err, args);
  reports.emplace_back(text);
}

int damaged(const char* path) {
  std::string line;
  for (const std::string& r : reports) line += (line.empty() ? "" : "; ") + r;
  std::fflush(stdout);
  std::fprintf(stderr, "ztfile-info: %s: damaged file: %s\n", path, line.c_str());
  return 1;
}

void printEntry(const char* key, long value, void*) { std::printf("    %-15s %ld\n", key, value); }

}  // namespace

int main(int argc, char** argv) {
  bool btree = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--btree") {
      btree = true;
    } else if (path == nullptr && !arg.empty() && arg[0] != '-') {
      path = argv[i];
    } else {
      std::fprintf(stderr, "ztfile-info: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (path == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  setZtErrHandler(recordReport);
  if (!ZtFile::Exists(path)) {
    std::fprintf(stderr, "ztfile-info: %s: no such file\n", path);
    return 1;
  }
  {
    // An empty file would be set up as a new heap by the manager: look at its size first.
    ZtFile probe(path);
    if (!reports.empty()) return damaged(path);
    if (probe.IsEmpty()) {
      std::fprintf(stderr, "ztfile-info: %s: empty file, no file-space manager in it\n", path);
      return 1;
    }
  }

  ZtFileManager heap(path);
  if (!heap.usable() || !reports.empty()) return damaged(path);
  std::printf("file-space manager %s\n", path);
  std::printf("  anchor block  %ld\n", static_cast<long>(heap.startOffset()));
  std::printf("  end of space  %ld\n", static_cast<long>(heap.endOffset));
  std::printf("  free list\n");

  // Each node other than the root takes 68 bytes of the managed space, so a sound ring has at
  // most this many nodes; the library reports a ring that loops without coming back, and this
  // bound ends the walk in any case.
  const long maxNodes = (static_cast<long>(heap.endOffset) - ZtFileManager::kSpaceStart) /
                            static_cast<long>(ZtFreeListNode::kStoredSize) + 1;
  long nodes = 0, extents = 0, freeBytes = 0;
  ZtOffset at = ZtFileManager::kRootNodeOffset;
  do {
    if (++nodes > maxNodes || !heap.readFreeList(at)) {
      if (reports.empty()) reports.emplace_back("the free-list ring does not come back to its root");
      return damaged(path);
    }
    std::printf("    node at %ld: %u extent(s)\n", static_cast<long>(at), heap.node.entryCount);
    for (int i = 0; i < heap.node.entryCount; ++i) {
      std::printf("      offset %ld, %u bytes\n", static_cast<long>(heap.node.extentOffsets[i]),
                  heap.node.extentSizes[i]);
      ++extents;
      freeBytes += heap.node.extentSizes[i];
    }
    at = heap.node.nextNode;
  } while (at != ZtFileManager::kRootNodeOffset);
  std::printf("  %ld node(s), %ld free extent(s), %ld free bytes\n", nodes, extents, freeBytes);

  if (btree) {
    // A file without an anchor block holds no tree; making one would write the anchor.
    if (heap.startOffset() == -1) {
      std::printf("  disk B-tree: none (no anchor block)\n");
      return 0;
    }
    ZtBTreeOnDisk tree(heap, 8);
    if (!tree.usable() || !reports.empty()) return damaged(path);
    std::printf("  disk B-tree (root at %ld)\n", static_cast<long>(tree.rootOffset));
    tree.apl(tree.rootOffset, printEntry, nullptr);
    if (!reports.empty()) return damaged(path);
  }
  return 0;
}
