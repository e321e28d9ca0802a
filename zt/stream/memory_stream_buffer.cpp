#include "zt/stream/memory_stream_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

// Invariants of a ZtCLIPstreambuf:
//   1. base_ is non-null exactly while `locked`; it is the block's address and size_ its size.
//   2. While base_ is set, every area pointer lies in [base_, base_ + size_], the get area is
//      set (eback() == base_) and eback() <= gptr() <= egptr().
//   3. getEnd_ is the end of the get area as the buffer's rules move it (an input seek leaves
//      it alone, even past it); egptr() is the larger of it and the get position, because the
//      stream library needs gptr() <= egptr(). Reads and end-relative seeks use getEnd_, so a
//      seek beyond the data never makes unwritten bytes readable.
//   4. While the block is unlocked, every area is empty (null) and saved_ holds them as
//      offsets, so that nothing reads or writes the block through the stream.
//   5. A block is freed only by its owner: this buffer while not frozen.

namespace {

constexpr unsigned kDefaultChunk = 128;
constexpr std::size_t kDdeHeader = 4;

// DDE header flag bits.
constexpr unsigned kResponse = 1u << 12;
constexpr unsigned kRelease = 1u << 13;
constexpr unsigned kAckReq = 1u << 15;

}  // namespace

ZtCLIPstreambuf::ZtCLIPstreambuf() noexcept : chunk(kDefaultChunk), frozen(true), locked(false), handle(0) {}

ZtCLIPstreambuf::ZtCLIPstreambuf(int n, int) : ZtCLIPstreambuf() {
  if (n > 0) chunk = static_cast<unsigned>(n);
}

ZtCLIPstreambuf::ZtCLIPstreambuf(unsigned h) : chunk(0), frozen(true), locked(false), handle(h) {
  if (h == 0) return;
  auto* p = static_cast<char*>(zt::platform::memLock(h));
  if (p == nullptr) return;
  locked = true;
  base_ = p;
  size_ = zt::platform::memSize(h);
  setPut(base_, base_, base_ + size_);
  setGet(0, size_);
}

ZtCLIPstreambuf::~ZtCLIPstreambuf() {
  if (handle == 0) return;
  if (locked) zt::platform::memUnlock(handle);
  if (!frozen) zt::platform::memFree(handle);
}

unsigned ZtCLIPstreambuf::str() {
  freeze(1);
  return handle;
}

void ZtCLIPstreambuf::freeze(int n) {
  const bool want = n != 0;
  if (want == frozen) return;
  if (handle == 0) {
    frozen = want;
    return;
  }
  if (want) {
    if (locked) {
      detachAreas();
      zt::platform::memUnlock(handle);
      locked = false;
    }
    frozen = true;
    return;
  }
  if (!locked) {
    auto* p = static_cast<char*>(zt::platform::memLock(handle));
    if (p == nullptr) return;  // the block cannot be used again: it stays the caller's
    locked = true;
    attachAreas(p);
  }
  frozen = false;
}

unsigned ZtCLIPstreambuf::getHandle(unsigned long size) {
  return zt::platform::memAlloc(zt::platform::memMoveable, size);
}

std::streambuf* ZtCLIPstreambuf::setbuf(char* p, std::streamsize n) {
  if (p != nullptr) return nullptr;
  if (handle != 0 && chunk == 0) return nullptr;
  // 0 is taken as given: the next block is empty and may not be replaced, so writes fail.
  if (n < 0 || static_cast<unsigned long long>(n) > UINT_MAX) return nullptr;
  chunk = static_cast<unsigned>(n);
  return this;
}

int ZtCLIPstreambuf::doallocate() {
  if (handle != 0) return EOF;  // one block at a time: the one held is not given up
  handle = getHandle(chunk);
  if (handle == 0) return EOF;
  auto* p = static_cast<char*>(zt::platform::memLock(handle));
  if (p == nullptr) {
    zt::platform::memFree(handle);
    handle = 0;
    return EOF;
  }
  base_ = p;
  size_ = zt::platform::memSize(handle);
  setPut(base_, base_, base_ + size_);
  setGet(0, 0);
  locked = true;
  frozen = false;
  return 0;
}

bool ZtCLIPstreambuf::grow() {
  if (frozen || chunk == 0 || base_ == nullptr) return false;
  const std::size_t used = static_cast<std::size_t>(pptr() - base_);
  if (size_ > std::numeric_limits<unsigned long>::max() / 2) return false;
  const std::size_t want = std::max<std::size_t>(size_ * 2, chunk);

  const ZtMemHandle h = getHandle(static_cast<unsigned long>(want));
  if (h == 0) return false;
  auto* p = static_cast<char*>(zt::platform::memLock(h));
  const std::size_t got = p == nullptr ? 0 : zt::platform::memSize(h);
  if (p == nullptr || got <= used) {
    // Never copy into a block that cannot take what was written and one byte more.
    if (p != nullptr) zt::platform::memUnlock(h);
    zt::platform::memFree(h);
    return false;
  }
  if (used != 0) std::memcpy(p, base_, used);
  const std::size_t getPos = std::min(static_cast<std::size_t>(gptr() - base_), used);

  zt::platform::memUnlock(handle);
  zt::platform::memFree(handle);
  handle = h;
  base_ = p;
  size_ = got;
  setPut(base_ + used, base_ + used, base_ + size_);
  // Everything written can be read back: the get area reaches the put position.
  setGet(getPos, used);
  return true;
}

ZtCLIPstreambuf::int_type ZtCLIPstreambuf::overflow(int_type c) {
  if (handle == 0) {
    if (doallocate() == EOF || handle == 0) return traits_type::eof();
  } else if (pptr() == epptr() && !grow()) {
    // A full block grows even when c is EOF: overflow(EOF) is how a caller makes room.
    return traits_type::eof();
  }
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
  while (pptr() == epptr()) {
    if (!grow()) return traits_type::eof();
  }
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return traits_type::to_int_type(traits_type::to_char_type(c));
}

ZtCLIPstreambuf::int_type ZtCLIPstreambuf::underflow() {
  if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // No block, or one handed to the caller: nothing to read.
  if (base_ == nullptr) return traits_type::eof();
  const auto put = static_cast<std::size_t>(pptr() - base_);
  if (getEnd_ >= put) return traits_type::eof();
  setGet(static_cast<std::size_t>(gptr() - base_), put);
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  return traits_type::eof();
}

ZtCLIPstreambuf::pos_type ZtCLIPstreambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode mode) {
  const pos_type fail(off_type(-1));
  if (base_ == nullptr) return fail;
  const auto offset = [this](const char* p) { return static_cast<off_type>(p - base_); };

  off_type from = 0;
  if (dir == std::ios_base::cur) {
    from = (mode & std::ios_base::in) != 0 ? offset(gptr()) : offset(pptr());
  } else if (dir == std::ios_base::end) {
    // The end of the data: the end of a get area that reaches beyond what was written (a
    // caller's block), otherwise the put position.
    const auto getEnd = static_cast<off_type>(getEnd_);
    const bool inGet = offset(gptr()) <= getEnd;
    from = inGet && getEnd > offset(pptr()) ? getEnd : offset(pptr());
  }
  if ((off > 0 && from > std::numeric_limits<off_type>::max() - off)) return fail;
  const off_type target = from + off;
  if (target < 0 || static_cast<unsigned long long>(target) >= size_) return fail;

  char* at = base_ + target;
  if ((mode & std::ios_base::out) != 0) setPut(at, at, epptr());
  if ((mode & std::ios_base::in) != 0) setGet(static_cast<std::size_t>(target), getEnd_);
  return pos_type(target);
}

ZtCLIPstreambuf::pos_type ZtCLIPstreambuf::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}

void ZtCLIPstreambuf::positionAt(std::size_t target) noexcept {
  if (base_ == nullptr || target > size_) return;
  char* at = base_ + target;
  setPut(at, at, base_ + size_);
  setGet(target, getEnd_);
}

void ZtCLIPstreambuf::setGet(std::size_t pos, std::size_t end) noexcept {
  getEnd_ = end;
  setg(base_, base_ + pos, base_ + std::max(pos, end));
}

void ZtCLIPstreambuf::setPut(char* start, char* pos, char* end) noexcept {
  setp(start, end);
  // pbump takes an int: move in steps for blocks beyond its range.
  for (std::ptrdiff_t rest = pos - start; rest > 0;) {
    const int step = static_cast<int>(std::min<std::ptrdiff_t>(rest, INT_MAX));
    pbump(step);
    rest -= step;
  }
}

void ZtCLIPstreambuf::detachAreas() noexcept {
  const auto offset = [this](const char* p) { return static_cast<std::size_t>(p - base_); };
  saved_.get = eback() != nullptr;
  saved_.pbase = pbase() != nullptr ? offset(pbase()) : 0;
  saved_.pptr = pptr() != nullptr ? offset(pptr()) : 0;
  saved_.epptr = epptr() != nullptr ? offset(epptr()) : 0;
  saved_.gptr = saved_.get ? offset(gptr()) : 0;
  saved_.egptr = saved_.get ? getEnd_ : 0;
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  base_ = nullptr;
}

void ZtCLIPstreambuf::attachAreas(char* base) noexcept {
  base_ = base;
  setPut(base_ + saved_.pbase, base_ + saved_.pptr, base_ + saved_.epptr);
  if (saved_.get) setGet(saved_.gptr, saved_.egptr);
  else setGet(0, 0);
}

// ZtDDEstreambuf ---------------------------------------------------------------------------

ZtDDEstreambuf::ZtDDEstreambuf(unsigned short format, int response, int ackReq, int release) noexcept
    : cfFormat(format), fResponse(response != 0), fAckReq(ackReq != 0), fRelease(release != 0) {}

ZtDDEstreambuf::ZtDDEstreambuf(unsigned h)
    : ZtCLIPstreambuf(h), cfFormat(0), fResponse(0), fAckReq(0), fRelease(0) {
  if (!locked || blockSize() < kDdeHeader) return;
  const auto* b = reinterpret_cast<const unsigned char*>(blockStart());
  const unsigned flags = b[0] | (b[1] << 8);
  cfFormat = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
  fResponse = (flags & kResponse) != 0;
  fRelease = (flags & kRelease) != 0;
  fAckReq = (flags & kAckReq) != 0;
  positionAt(kDdeHeader);
}

unsigned ZtDDEstreambuf::getHandle(unsigned long size) {
  return zt::platform::memAlloc(zt::platform::memDdeShare | zt::platform::memMoveable, size);
}

int ZtDDEstreambuf::doallocate() {
  const int r = ZtCLIPstreambuf::doallocate();
  if (r == EOF) return EOF;
  const unsigned flags = (fResponse != 0 ? kResponse : 0) | (fRelease != 0 ? kRelease : 0) |
                         (fAckReq != 0 ? kAckReq : 0);
  // The header goes out as the 5 bytes of the platform's DDE data record, whose fifth byte is
  // the first data byte (0 here); both positions then go back to offset 4, so the data
  // overwrites it.
  const char header[kDdeHeader + 1] = {static_cast<char>(flags & 0xFF), static_cast<char>(flags >> 8),
                                       static_cast<char>(cfFormat & 0xFF), static_cast<char>(cfFormat >> 8),
                                       0};
  if (sputn(header, sizeof header) != static_cast<std::streamsize>(sizeof header)) return EOF;
  // The get area stays empty at the block's start: nothing of the header is data to read.
  positionAt(kDdeHeader);
  return r;
}
