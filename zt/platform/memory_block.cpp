/*
 * Hands out zeroed heap blocks under integer handles and counts their locks. One process-wide
 * table maps handles to blocks, and its mutex is held during each access. Locking merely counts:
 * it does not hold off memFree, so an address from memLock is valid until the handle is freed.
 */
#include "zt/platform/memory_block.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace zt::platform {

namespace {

struct Block {
  void* address;
  std::size_t size;
  unsigned flags;
  unsigned locks;
};

struct BlockTable {
  std::mutex mutex;
  std::unordered_map<ZtMemHandle, Block> blocks;
  ZtMemHandle next = 1;
};

BlockTable& table() {
  // Never destroyed: blocks may be freed by static destructors of client code at exit.
  static BlockTable* t = new BlockTable;
  return *t;
}

}  // namespace

ZtMemHandle memAlloc(unsigned flags, std::size_t size) noexcept {
  // calloc may return null for 0 bytes, which would look like a failure, so one byte is requested
  // while the table records size 0.
  void* p = std::calloc(size == 0 ? 1 : size, 1);
  if (p == nullptr) return 0;
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  ZtMemHandle h = t.next;
  // Handles are not reused until the 32-bit counter wraps; skip 0 and live handles then.
  while (h == 0 || t.blocks.count(h) != 0) ++h;
  t.next = h + 1;
  try {
    t.blocks.emplace(h, Block{p, size, flags, 0});
  } catch (...) {
    std::free(p);
    return 0;
  }
  return h;
}

void* memLock(ZtMemHandle h) noexcept {
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(h);
  if (it == t.blocks.end()) return nullptr;
  ++it->second.locks;
  return it->second.address;
}

bool memUnlock(ZtMemHandle h) noexcept {
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(h);
  // Without the zero test the unsigned count would wrap and the block would seem locked.
  if (it == t.blocks.end() || it->second.locks == 0) return false;
  return --it->second.locks != 0;
}

std::size_t memSize(ZtMemHandle h) noexcept {
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(h);
  return it == t.blocks.end() ? 0 : it->second.size;
}

unsigned memFlags(ZtMemHandle h) noexcept {
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(h);
  return it == t.blocks.end() ? 0 : it->second.flags;
}

ZtMemHandle memFree(ZtMemHandle h) noexcept {
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(h);
  if (it == t.blocks.end()) return h;
  // Freeing and erasing under one hold of the mutex keeps a new block that gets the same address
  // from being entered beside the old entry.
  std::free(it->second.address);
  t.blocks.erase(it);
  return 0;
}

ZtMemHandle memHandle(const void* p) noexcept {
  if (p == nullptr) return 0;
  BlockTable& t = table();
  std::lock_guard lock(t.mutex);
  // A linear search that matches start addresses; a pointer into the middle of a block gives 0.
  for (const auto& [h, b] : t.blocks)
    if (b.address == p) return h;
  return 0;
}

}  // namespace zt::platform
