// Test helper: reads the free space of a file-space manager's file straight from its bytes,
// independently of the manager's own code, so tests can check what is stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::test {

struct HeapExtent {
  std::int32_t offset;
  unsigned size;
  bool operator==(const HeapExtent&) const = default;
};

struct HeapLayout {
  std::int32_t startOffset = 0;
  std::int32_t endOffset = 0;
  unsigned nodeSize = 0;
  std::vector<std::int32_t> nodes;               // ring order from the root (10)
  std::vector<std::vector<HeapExtent>> entries;  // valid entries of each node
  bool ringClosed = false;                       // the walk came back to the root

  /// Every free extent of every node.
  std::vector<HeapExtent> extents() const {
    std::vector<HeapExtent> all;
    for (const auto& e : entries) all.insert(all.end(), e.begin(), e.end());
    return all;
  }
  /// Bytes of the managed space held by free extents and by nodes other than the root.
  long long freeBytes() const {
    long long n = 68LL * (nodes.empty() ? 0 : static_cast<long long>(nodes.size()) - 1);
    for (const auto& e : extents()) n += e.size;
    return n;
  }
};

inline std::uint32_t heapU(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i)
    if (at + i < b.size()) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

inline HeapLayout readHeapLayout(const std::string& b) {
  HeapLayout h;
  h.startOffset = static_cast<std::int32_t>(heapU(b, 0, 4));
  h.endOffset = static_cast<std::int32_t>(heapU(b, 4, 4));
  h.nodeSize = heapU(b, 8, 2);
  std::int32_t at = 10;
  for (int guard = 0; guard < 100000; ++guard) {
    h.nodes.push_back(at);
    std::vector<HeapExtent> e;
    const unsigned count = heapU(b, at + 62, 2);
    for (unsigned i = 0; i < count && i < 10; ++i)
      e.push_back({static_cast<std::int32_t>(heapU(b, at + 2 + 4 * i, 4)), heapU(b, at + 42 + 2 * i, 2)});
    h.entries.push_back(e);
    at = static_cast<std::int32_t>(heapU(b, at + 64, 4));
    if (at == 10) {
      h.ringClosed = true;
      break;
    }
  }
  return h;
}

}  // namespace zt::test
