// The block cache.
//
// NOTES ON THE DESIGN
//
// Invariants kept between calls (checked by slotSound() in debug builds for the slot each
// call uses):
//   1. inUse_ <= slots_; slots are taken in index order, so slots 0 to inUse_-1 are in use.
//   2. A slot in use holds offset -1 (emptied) or a block offset >= 0, and then exactly the
//      blockSize_ bytes the file holds there (writes go to the file before they return; a
//      slot whose read or write failed is emptied).
//   3. No two slots in use hold the same block offset.
//   4. Slots not in use are never read.
#include "zt/stream/block_cache.h"

#include <cassert>
#include <cstring>
#include <new>

ZtCacheManager::ZtCacheManager(ZtFile* file, unsigned blockSize, unsigned slots)
    : file_(file), blockSize_(blockSize), slots_(slots) {
  if (slots_ == 0) return;
  const std::size_t bytes = static_cast<std::size_t>(slots_) * blockSize_;  // never cut to 16 bits
  offsets_.reset(new (std::nothrow) ZtOffset[slots_]);
  ages_.reset(new (std::nothrow) std::uint16_t[slots_]);
  buffer_.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]);
  if (!offsets_ || !ages_ || !buffer_) {
    // Too large to hold: the cache passes everything straight to the file.
    offsets_.reset();
    ages_.reset();
    buffer_.reset();
    slots_ = 0;
  }
}

ZtCacheManager::~ZtCacheManager() { flush(); }

bool ZtCacheManager::fileRead(ZtOffset off, void* buf) {
  return file_ != nullptr && file_->SeekTo(off) &&
         file_->Read(static_cast<char*>(buf), static_cast<int>(blockSize_));
}

bool ZtCacheManager::fileWrite(ZtOffset off, const void* buf) {
  return file_ != nullptr && file_->SeekTo(off) &&
         file_->Write(static_cast<const char*>(buf), static_cast<int>(blockSize_));
}

void ZtCacheManager::emptySlot(int s) {
  offsets_[s] = -1;
  if (static_cast<unsigned>(s) + 1 == inUse_) --inUse_;  // the newest slot simply goes unused again
}

#ifndef NDEBUG
namespace {
bool slotSound(const ZtOffset* offsets, unsigned inUse, unsigned slots, int s) {
  if (inUse > slots || s < 0 || static_cast<unsigned>(s) >= inUse) return false;
  if (offsets[s] == -1) return true;
  for (unsigned k = 0; k < inUse; ++k)
    if (static_cast<int>(k) != s && offsets[k] == offsets[s]) return false;
  return true;
}
}  // namespace
#endif

bool ZtCacheManager::read(ZtOffset off, void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) {
    // Read through a scratch block so that a failed read leaves `buf` unchanged.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[blockSize_ == 0 ? 1 : blockSize_]);
    if (!scratch || !fileRead(off, scratch.get())) return false;
    std::memcpy(buf, scratch.get(), blockSize_);
    return true;
  }
  int s = ageAndFindSlot(off);
  if (s == -1) {
    s = getFreeSlot();
    if (s == -1) return false;
    offsets_[s] = off;
    if (!fileRead(off, slot(s))) {
      emptySlot(s);
      return false;
    }
  }
  ages_[s] = 0;
  std::memcpy(buf, slot(s), blockSize_);
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return true;
}

bool ZtCacheManager::write(ZtOffset off, const void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) return fileWrite(off, buf);
  int s = ageAndFindSlot(off);
  if (s == -1) {
    s = getFreeSlot();
    if (s == -1) return false;
    offsets_[s] = off;
  }
  ages_[s] = 0;
  std::memcpy(slot(s), buf, blockSize_);
  if (!fileWrite(off, slot(s))) {
    emptySlot(s);  // the file may not hold these bytes
    return false;
  }
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return true;
}

bool ZtCacheManager::flush() { return file_ != nullptr && file_->Flush() != 0; }

bool ZtCacheManager::flush(int) { return flush(); }

void ZtCacheManager::invalidate() { inUse_ = 0; }

int ZtCacheManager::ageAndFindSlot(ZtOffset off) {
  int found = -1;
  for (unsigned s = 0; s < inUse_; ++s) {
    ages_[s] = static_cast<std::uint16_t>(ages_[s] + 1);  // wraps after 65,535 lookups
    if (offsets_[s] == off && off != -1) found = static_cast<int>(s);
  }
  return found;
}

int ZtCacheManager::getFreeSlot() {
  if (slots_ == 0) return -1;
  if (inUse_ < slots_) return static_cast<int>(inUse_++);
  const int s = LRU();
  if (s == -1 || !flush(s)) return -1;
  return s;
}

int ZtCacheManager::LRU() const {
  int oldest = -1;
  for (unsigned s = 0; s < inUse_; ++s)
    if (oldest == -1 || ages_[s] > ages_[oldest]) oldest = static_cast<int>(s);
  return oldest;
}

ZtOffset ZtCacheManager::slotOffset(int s) const {
  if (s < 0 || static_cast<unsigned>(s) >= inUse_) return -1;
  return offsets_[s];
}
