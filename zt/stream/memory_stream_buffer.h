// ZtCLIPstreambuf and ZtDDEstreambuf: standard stream buffers whose storage is one movable
// memory block of the platform, the kind of block the clipboard and DDE exchange pass between
// programs.
//
// Writing: attach any stream (a standard stream, a portable or a binary stream) to a buffer,
// write, then take the block with str() and hand it over; the buffer no longer frees it.
//
//     ZtCLIPstreambuf buf;
//     Ztbostream out(&buf);
//     out << "hello" << 42;
//     ZtMemHandle h = buf.str();      // the caller owns the block now
//
// Reading: wrap a block received from elsewhere; reading starts at its first byte and covers
// the whole block (its size as the platform reports it). Such a buffer never grows the block
// and never frees it.
//
//     ZtCLIPstreambuf in(h);
//     std::istream text(&in);
//
// ZtDDEstreambuf does the same with blocks allocated shareable for DDE, and keeps a 4-byte
// header at the start of the block; the data proper starts at offset 4:
//
//     offset 0, 16 bits: flags: bit 12 fResponse, bit 13 fRelease, bit 15 fAckReq, others 0
//     offset 2, 16 bits: cfFormat, the clipboard format of the data
//
// Growth: a buffer that owns its block grows it when a write finds it full, to twice its size
// but at least `chunk` bytes, copying what was written. Block sizes are not limited to 16 bits.
// A failed growth leaves the old block and everything in it as it was, and the write fails.
//
// Frozen blocks: after str() or freeze(1) the block belongs to the caller. The buffer unlocks
// it and no longer reads or writes it (reads meet the end, writes fail, seeks fail) until
// freeze(0) takes it back; the destructor then neither unlocks nor frees it.
//
// Positions (seekoff/seekpos) are counted from the block's start and must lie inside the
// block: a target below 0 or at or beyond the block's size fails with -1.
//
// Failures show only in results: getHandle answers 0, doallocate, overflow and underflow EOF,
// seekoff -1, setbuf null. Nothing is reported through the error channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>

#include "zt/platform/memory_block.h"
#include "zt/zt_export.h"

class ZT_API ZtCLIPstreambuf : public std::streambuf {
 public:
  /// No block yet; the first write allocates one of `chunk` = 128 bytes.
  ZtCLIPstreambuf() noexcept;
  /// The same with `chunk` = n when n > 0, else 128; the second argument has no effect.
  ZtCLIPstreambuf(int n, int);
  /// A buffer over the caller's block `h`, for reading it (writing overwrites from its first
  /// byte). The block is locked when it can be; it is never grown or freed by this buffer.
  /// A block that cannot be locked (or h = 0) gives a buffer with nothing to read.
  explicit ZtCLIPstreambuf(unsigned h);
  /// Unlocks the block if this buffer holds it locked, and frees it unless it is frozen.
  ~ZtCLIPstreambuf() override;
  ZtCLIPstreambuf(const ZtCLIPstreambuf&) = delete;
  ZtCLIPstreambuf& operator=(const ZtCLIPstreambuf&) = delete;

  /// Freezes the buffer and returns the block's handle (0 when nothing was ever written):
  /// the caller owns the block from now on.
  unsigned str();
  /// freeze(1) hands the block to the caller (see above); freeze(0) takes it back, locking it
  /// again, and the buffer frees it when destroyed. Freezing to the current state does nothing.
  void freeze(int n = 1);

  /// Allocates a movable block of `size` bytes and returns its handle; 0 on failure.
  virtual unsigned getHandle(unsigned long size);

  /// Only sets the size of the blocks to allocate: p must be null and n >= 0 (0 gives an empty
  /// block that may not be replaced, so writes fail); refused (null) otherwise, and for a
  /// buffer over a caller's block.
  std::streambuf* setbuf(char* p, std::streamsize n) override;
  /// Allocates and locks the first block (`chunk` bytes or more); the put area covers it all.
  /// 0 on success; EOF when the block cannot be had or locked, or a block is already held.
  virtual int doallocate();
  /// Stores c after growing or allocating the block as needed; answers c as an unsigned byte,
  /// or EOF when c is EOF or the block is full and may not grow.
  int_type overflow(int_type c = traits_type::eof()) override;
  /// The next byte written (or of the caller's block), as an unsigned value; EOF when every
  /// byte has been read.
  int_type underflow() override;
  /// Moves the get position (mode in) and/or the put position (mode out) to `off` from the
  /// block's start, the current position or the end of the data; answers the target or -1.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;

  // The buffer's state, open for inspection; change it through the operations above.
  unsigned chunk;      // size of a new block, least size of a grown one; 0: the block may not be replaced
  bool frozen;         // the block belongs to the caller: not grown, not freed
  bool locked;         // the block is locked by this buffer
  ZtMemHandle handle;  // the block; 0 when there is none

 protected:
  /// Puts both positions at `target` bytes from the block's start (at most its size).
  void positionAt(std::size_t target) noexcept;
  /// The block's address while it is locked, else null; and its size.
  char* blockStart() const noexcept { return base_; }
  std::size_t blockSize() const noexcept { return size_; }

 private:
  // The areas as offsets from the block's start, kept while the block is frozen and unlocked.
  struct Areas {
    std::size_t pbase = 0, pptr = 0, epptr = 0, gptr = 0, egptr = 0;
    bool get = false;
  };

  bool grow();
  void setPut(char* start, char* pos, char* end) noexcept;
  // The get area from the block's start: position `pos`, end `end` (offsets; the end as the
  // rules keep it, which may lie below the position after an input seek).
  void setGet(std::size_t pos, std::size_t end) noexcept;
  void detachAreas() noexcept;
  void attachAreas(char* base) noexcept;

  char* base_ = nullptr;  // the locked block, null while there is none or it is unlocked
  std::size_t size_ = 0;  // the block's size
  std::size_t getEnd_ = 0;  // end of the get area, offset from the block's start
  Areas saved_;
};

class ZT_API ZtDDEstreambuf : public ZtCLIPstreambuf {
 public:
  /// As ZtCLIPstreambuf(); the first block starts with a header made of the four values (any
  /// non-zero flag is set).
  ZtDDEstreambuf(unsigned short cfFormat, int fResponse, int fAckReq, int fRelease) noexcept;
  /// As ZtCLIPstreambuf(h); when the block holds a whole header, the four values are taken from
  /// it and reading and writing start at offset 4. A block shorter than 4 bytes has no header:
  /// the values are 0 and reading starts at its first byte.
  explicit ZtDDEstreambuf(unsigned h);

  /// Allocates a movable block shareable for DDE.
  unsigned getHandle(unsigned long size) override;
  /// Allocates the first block and writes the header; both positions are then at offset 4.
  int doallocate() override;

  // The header's values, open for inspection: cfFormat as given, the flags 0 or 1.
  std::uint16_t cfFormat;
  std::uint16_t fResponse;
  std::uint16_t fAckReq;
  std::uint16_t fRelease;
};
