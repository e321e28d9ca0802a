// ztfile-info: shows what a file-space manager file holds, without changing it: its header
// (anchor block and end of the managed space) and its free list, node by node round the ring;
// with --btree, the entries of the disk B-tree whose root the anchor block names, in key order.
//
//     ztfile-info index.dat
//     ztfile-info --btree index.dat
//
// A missing, empty or foreign file is refused before it is opened, since opening one would set up a
// new heap in it; an existing file is only read. The library checks every header, node and
// block it reads; this program records those reports (its error handler returns), prints them
// on one line of standard error and exits with status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <zt/zt.h>

#include "tool_support.h"

namespace {

const char* kUsage =
    "usage: ztfile-info [--btree] FILE\n"
    "  prints the header and free list of a file-space manager file; with --btree, the\n"
    "  entries of the disk B-tree kept in it (bytes of a key outside printable ASCII as \\xNN)\n"
    "  --help, --version\n";

int damaged(const char* path) {
  std::fflush(stdout);
  std::fprintf(stderr, "ztfile-info: %s: damaged file: %s\n", path, ztool::joinedReports().c_str());
  return 1;
}

int refuse(const char* path, const char* reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "ztfile-info: %s: %s\n", path, reason);
  return 1;
}

// A key comes from the file: its bytes reach the terminal only escaped.
void printEntry(const char* key, long value, void*) {
  std::printf("    %-15s %ld\n", ztool::escaped(key).c_str(), value);
}

// The fixed start of a file-space manager file: the node size 68 at offset 8 and the root
// node's magic number 0x1234 at offset 10, in a file of at least the 78 bytes of a new one.
bool looksLikeFileManager(const std::string& head) {
  return head.size() >= 78 && static_cast<unsigned char>(head[8]) == 68 && head[9] == 0 &&
         static_cast<unsigned char>(head[10]) == 0x34 && static_cast<unsigned char>(head[11]) == 0x12;
}

}  // namespace

int main(int argc, char** argv) {
  ztool::Args args("ztfile-info", kUsage, {{"btree", false}});
  if (const int status = args.parse(argc, argv); status >= 0) return status;
  if (args.operands().size() != 1) return args.usageError("one FILE is needed");
  const bool btree = args.has("btree");
  const std::string pathText = args.operands()[0];
  const char* path = pathText.c_str();

  setZtErrHandler(ztool::recordReport);
  if (!ZtFile::Exists(path)) return refuse(path, "no such file");
  {
    // Opening an empty or foreign file as a manager would set up a new heap in it: look at its
    // first bytes before the library opens it.
    std::ifstream in(pathText, std::ios::binary);
    if (!in) return refuse(path, "cannot be read");
    std::string head(78, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.empty()) return refuse(path, "empty file, no file-space manager in it");
    if (!looksLikeFileManager(head)) return refuse(path, "not a file-space manager file");
  }

  ZtFileManager heap(path);
  if (!heap.usable() || !ztool::reports().empty()) return damaged(path);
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
      if (ztool::reports().empty())
        ztool::reports().push_back({0, 0, "the free-list ring does not come back to its root"});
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
    if (!tree.usable() || !ztool::reports().empty()) return damaged(path);
    std::printf("  disk B-tree (root at %ld)\n", static_cast<long>(tree.rootOffset));
    tree.apl(tree.rootOffset, printEntry, nullptr);
    if (!ztool::reports().empty()) return damaged(path);
  }
  return 0;
}
