// Two small allocation facilities.
//
// ZtMemoryPool is an empty base class whose class-specific allocation operators are inherited
// by the library's small, frequently created objects (list links, tree nodes, string
// representations, substrings, bit vectors). It is the one place where the allocation of such
// objects can be changed; today it hands out memory from the general allocator.
//
//     struct Node : ZtMemoryPool { Node* next; };
//     Node* n = new Node;   // ZtMemoryPool::operator new
//
// ZtFixedMemory manages one zero-filled memory block split into a fixed number of equal slots,
// with a bitmap of the slots in use at the start of the block:
//
//     ZtFixedMemory pool;
//     pool.init(10, 5);         // slots of 12 bytes, a 4-byte bitmap: a 64-byte block
//     void* a = pool.allocate();  // block + 4
//     void* b = pool.allocate();  // block + 16
//     pool.deallocate(a);         // the next allocate() returns a again
//
// Layout of the block: the bitmap (bitmapSize() bytes), then slot 0, slot 1, ... each of
// slotSize() bytes. Bit i (1 << (i % 8) of bitmap byte i / 8) is set while slot i is in use.
// Slot and bitmap sizes are multiples of 4, so every slot is 4-byte aligned relative to the
// block. All three figures are 16-bit quantities, and so is the block size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zt/platform/memory_block.h"
#include "zt/zt_export.h"

class ZT_API ZtMemoryPool {
 public:
  /// `size` bytes from the general allocator (as the global operator new).
  static void* operator new(std::size_t size);
  /// Returns `p` to the general allocator; `size` is not needed.
  static void operator delete(void* p, std::size_t size) noexcept;
};

class ZT_API ZtFixedMemory {
 public:
  /// A pool that holds no block: allocate() answers null until init() succeeds.
  ZtFixedMemory() noexcept = default;
  /// Frees the block, if one is held.
  ~ZtFixedMemory();
  ZtFixedMemory(const ZtFixedMemory&) = delete;
  ZtFixedMemory& operator=(const ZtFixedMemory&) = delete;

  /// Sets the pool up for `count` slots of `slotBytes` bytes each (rounded up to a multiple of
  /// 4). A block already held is freed first. Failure leaves handle() 0: the block could not be
  /// had or locked, or the request does not fit the pool's 16-bit figures (slot size, slot
  /// count and block size up to 65,535 bytes each; a slot size of 0 is refused as well).
  void init(unsigned slotBytes, unsigned count);

  /// The lowest-numbered free slot, now marked in use; null when every slot is in use or the
  /// pool holds no block.
  void* allocate() noexcept;

  /// Marks the slot at `p` free. Null does nothing. A pointer that is not the start of one of
  /// this pool's slots is refused: nothing is read or written.
  void deallocate(void* p) noexcept;

  /// True when no slot is in use (also when the pool holds no block).
  bool isEmpty() const noexcept;

  /// Unlocks and frees the block, when one is held; the pool then holds none.
  void free() noexcept;

  /// The platform handle of the block; 0 when none is held.
  ZtMemHandle handle() const noexcept { return handle_; }
  /// Address of the block (the bitmap's first byte); null when none is held.
  void* block() const noexcept { return block_; }
  std::uint16_t slotSize() const noexcept { return slotSize_; }
  std::uint16_t bitmapSize() const noexcept { return bitmapSize_; }
  std::uint16_t slotCount() const noexcept { return slotCount_; }

 private:
  ZtMemHandle handle_ = 0;
  unsigned char* block_ = nullptr;
  std::uint16_t slotSize_ = 0;
  std::uint16_t bitmapSize_ = 0;
  std::uint16_t slotCount_ = 0;
};
