#include "zt/util/memory_pool.h"

#include <cstdint>
#include <new>

void* ZtMemoryPool::operator new(std::size_t size) { return ::operator new(size); }

void ZtMemoryPool::operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

ZtFixedMemory::~ZtFixedMemory() { free(); }

void ZtFixedMemory::init(unsigned slotBytes, unsigned count) {
  free();
  block_ = nullptr;
  slotCount_ = 0;
  // Computed wide, then checked against the 16-bit figures the pool keeps: a block smaller
  // than its slots would hand out memory it does not own.
  const std::uint64_t bitmap = ((std::uint64_t{count} + 7) / 8 + 3) & ~std::uint64_t{3};
  const std::uint64_t slot = (std::uint64_t{slotBytes} + 3) & ~std::uint64_t{3};
  const std::uint64_t total = slot * count + bitmap;
  if (slotBytes == 0 || count > 0xFFFF || slot > 0xFFFF || total > 0xFFFF) {
    slotSize_ = 0;
    bitmapSize_ = 0;
    return;
  }
  bitmapSize_ = static_cast<std::uint16_t>(bitmap);
  slotSize_ = static_cast<std::uint16_t>(slot);

  handle_ = zt::platform::memAlloc(zt::platform::memMoveable | zt::platform::memZeroInit,
                                   static_cast<std::size_t>(total));
  if (handle_ == 0) return;
  block_ = static_cast<unsigned char*>(zt::platform::memLock(handle_));
  if (block_ == nullptr) {
    zt::platform::memFree(handle_);
    handle_ = 0;
    return;
  }
  slotCount_ = static_cast<std::uint16_t>(count);
}

void* ZtFixedMemory::allocate() noexcept {
  if (block_ == nullptr) return nullptr;
  for (unsigned i = 0; i < slotCount_; ++i) {
    unsigned char& byte = block_[i / 8];
    const unsigned char bit = static_cast<unsigned char>(1u << (i % 8));
    if ((byte & bit) == 0) {
      byte = static_cast<unsigned char>(byte | bit);
      return block_ + bitmapSize_ + std::size_t{i} * slotSize_;
    }
  }
  return nullptr;
}

void ZtFixedMemory::deallocate(void* p) noexcept {
  if (p == nullptr || block_ == nullptr || slotSize_ == 0) return;
  // Compared as integers: the pointer may belong to anything, and relational operators on
  // pointers into different objects are not defined.
  const auto first = reinterpret_cast<std::uintptr_t>(block_) + bitmapSize_;
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  if (addr < first) return;
  const std::uintptr_t offset = addr - first;
  if (offset % slotSize_ != 0) return;
  const std::uintptr_t index = offset / slotSize_;
  if (index >= slotCount_) return;
  block_[index / 8] = static_cast<unsigned char>(block_[index / 8] & ~(1u << (index % 8)));
}

bool ZtFixedMemory::isEmpty() const noexcept {
  if (block_ == nullptr) return true;
  for (unsigned i = 0; i < bitmapSize_; ++i)
    if (block_[i] != 0) return false;
  return true;
}

void ZtFixedMemory::free() noexcept {
  if (handle_ == 0) return;
  zt::platform::memUnlock(handle_);
  zt::platform::memFree(handle_);
  handle_ = 0;
  // The block is gone: forget its address too, so a later allocate() answers null instead of
  // handing out freed memory.
  block_ = nullptr;
  slotCount_ = 0;
}
