// Reads DDE and clipboard blocks that came from elsewhere, and drives the buffers with
// operations taken from the input. A DDE buffer over a block must read exactly the bytes after
// a whole header (all of a block too short for one); no sequence of reads, writes, seeks and
// freezes may touch memory outside the block or lose what a buffer of its own wrote.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <string>

#include "zt/platform/memory_block.h"
#include "zt/stream/memory_stream_buffer.h"

namespace {

namespace mem = zt::platform;
using Traits = std::char_traits<char>;

std::string readAll(std::streambuf& b) {
  std::string s;
  for (int c = b.sgetc(); !Traits::eq_int_type(c, Traits::eof()); c = b.snextc()) s += static_cast<char>(c);
  return s;
}

// Runs the operations coded in `ops` on `buf`.
void drive(ZtCLIPstreambuf& buf, const std::uint8_t* ops, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const std::uint8_t op = ops[i], arg = ops[i + 1];
    switch (op % 7) {
      case 0: buf.sbumpc(); break;
      case 1: buf.sputc(static_cast<char>(arg)); break;
      case 2: {
        const auto dir = arg % 3 == 0 ? std::ios_base::beg : arg % 3 == 1 ? std::ios_base::cur : std::ios_base::end;
        const auto mode = (op & 0x10) != 0 ? std::ios_base::in : (op & 0x20) != 0 ? std::ios_base::out
                                                                               : std::ios_base::in | std::ios_base::out;
        buf.pubseekoff(static_cast<std::int8_t>(arg), dir, mode);
        break;
      }
      case 3: {
        char tmp[64];
        buf.sgetn(tmp, arg % sizeof tmp);
        break;
      }
      case 4: {
        char tmp[256];
        std::memset(tmp, arg, sizeof tmp);
        buf.sputn(tmp, arg);
        break;
      }
      case 5: buf.freeze(arg & 1); break;
      case 6: buf.pubsetbuf(nullptr, arg); break;
    }
  }
}

ZtMemHandle blockOf(const std::uint8_t* data, std::size_t size) {
  const ZtMemHandle h = mem::memAlloc(mem::memDdeShare | mem::memMoveable, size);
  if (h == 0) std::abort();
  if (size != 0) std::memcpy(mem::memLock(h), data, size);
  mem::memUnlock(h);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte says how much of the input is the block; the rest are operations.
  const std::size_t blockSize = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* block = data + (size == 0 ? 0 : 1);
  const std::uint8_t* ops = block + blockSize;
  const std::size_t nOps = size == 0 ? 0 : size - 1 - blockSize;

  const ZtMemHandle h = blockOf(block, blockSize);
  {
    ZtDDEstreambuf dde(h);
    const std::string got = readAll(dde);
    const std::string expected(reinterpret_cast<const char*>(block) + (blockSize >= 4 ? 4 : 0),
                               blockSize >= 4 ? blockSize - 4 : blockSize);
    if (got != expected) std::abort();
    if (blockSize >= 4 && dde.cfFormat != (block[2] | (block[3] << 8))) std::abort();
    drive(dde, ops, nOps);
    dde.freeze(1);  // the block stays the test's, whatever the operations did
  }
  {
    ZtCLIPstreambuf clip(h);
    drive(clip, ops, nOps);
    clip.freeze(1);
  }
  if (mem::memSize(h) != blockSize) std::abort();
  mem::memFree(h);

  // Buffers of their own: the operations on a DDE buffer; and everything a clipboard buffer
  // wrote in one go reads back. Each buffer, unfrozen at the end, frees its block: the handle
  // is unknown afterwards (the leak checker cannot see blocks, their table is always reachable).
  ZtMemHandle held = 0;
  {
    ZtDDEstreambuf own(7, 1, 0, 1);
    drive(own, ops, nOps);
    own.freeze(0);  // the buffer frees its block, frozen or not by the operations
    own.pubseekoff(0, std::ios_base::beg, std::ios_base::in);
    readAll(own);
    held = own.handle;
  }
  if (held != 0 && mem::memSize(held) != 0) std::abort();
  {
    ZtCLIPstreambuf own;
    const std::string text(reinterpret_cast<const char*>(ops), nOps);
    if (own.sputn(text.data(), static_cast<std::streamsize>(text.size())) != static_cast<std::streamsize>(text.size()))
      std::abort();
    if (readAll(own) != text) std::abort();
    drive(own, ops, nOps);
    own.freeze(0);  // a frozen block is the caller's: take it back so the buffer frees it
    held = own.handle;
  }
  if (held != 0 && mem::memSize(held) != 0) std::abort();
  return 0;
}
