/*
 * Pins down the clipboard and DDE stream buffers with fixed inputs whose results are worked out by
 * hand, down to the bytes left in the memory block. A typical test writes through the buffer or a
 * stream on it, reads back through the same buffer, then inspects the block through its handle.
 * Ownership runs through these tests: a frozen buffer leaves its block to the caller, a thawed one
 * frees it. Buffers therefore often live in an inner scope, so that the block can be examined
 * after the destructor has run. The DDE tests add the four header bytes ahead of the data.
 */
#include "zt/stream/memory_stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "zt/platform/memory_block.h"
#include "zt/stream/bstream.h"

namespace {

namespace mem = zt::platform;
using zt::test::hex;
using Traits = std::char_traits<char>;

// The bytes of a block, read through a lock of the test's own.
std::string blockBytes(ZtMemHandle h, std::size_t n) {
  // The caller must keep n within the block's size, since nothing here checks it. A block that
  // cannot be locked gives an empty string.
  const auto* p = static_cast<const char*>(mem::memLock(h));
  std::string s = p == nullptr ? std::string() : std::string(p, n);
  mem::memUnlock(h);
  return s;
}

// A block holding `bytes`, owned by the caller.
ZtMemHandle blockOf(const std::string& bytes) {
  const ZtMemHandle h = mem::memAlloc(mem::memMoveable, bytes.size());
  // The copy has to happen between lock and unlock, because the address of a moveable block holds
  // only while it is locked.
  std::memcpy(mem::memLock(h), bytes.data(), bytes.size());
  mem::memUnlock(h);
  return h;
}

// Reads from the current get position and leaves it at the end, so a second call returns only what
// was written in between. The comparison is made on the int result, which keeps a byte 0xff apart
// from the end of the data.
std::string readAll(std::streambuf& b) {
  std::string s;
  for (int c = b.sgetc(); !Traits::eq_int_type(c, Traits::eof()); c = b.snextc()) s += static_cast<char>(c);
  return s;
}

// Records the size of every block asked for; refuses once `refuseAfter` blocks were given.
struct Recording : ZtCLIPstreambuf {
  unsigned getHandle(unsigned long size) override {
    // The size is recorded before the refusal, so refused requests show up in the list too. With
    // refuseAfter 1 the first block is given and the second request gets 0.
    asked.push_back(size);
    if (asked.size() > refuseAfter) return 0;
    return ZtCLIPstreambuf::getHandle(size);
  }
  std::vector<unsigned long> asked;
  std::size_t refuseAfter = 1000;
};

// Steps of 7 modulo 256 make any 256 consecutive bytes different (1, 8, 15, ...), so a lost,
// repeated or shifted byte shows up in a comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

TEST(ClipBuffer, GrowsAsWritesArriveAndReadsBackWhatWasWritten) {
  Recording buf;
  EXPECT_EQ(buf.handle, 0u);
  EXPECT_TRUE(buf.frozen);
  EXPECT_FALSE(buf.locked);
  const std::string data = pattern(300);
  std::ostream out(&buf);
  out.write(data.data(), 100);
  for (std::size_t i = 100; i < data.size(); ++i) out.put(data[i]);
  ASSERT_TRUE(out.good());
  // The byte at index 128 finds the first block full and the one at index 256 finds the second
  // full. Each time the size doubles, and the remaining 44 bytes fit in 512.
  EXPECT_EQ(buf.asked, (std::vector<unsigned long>{128, 256, 512}));
  EXPECT_EQ(mem::memSize(buf.handle), 512u);
  EXPECT_FALSE(buf.frozen);
  EXPECT_TRUE(buf.locked);

  std::istream in(&buf);
  std::string back(300, '\0');
  in.read(back.data(), 300);
  EXPECT_EQ(back, data);
  // Reading ends after the 300 bytes written, not at the end of the 512-byte block.
  EXPECT_TRUE(Traits::eq_int_type(in.get(), Traits::eof()));
}

TEST(ClipBuffer, StrHandsTheBlockToTheCaller) {
  ZtMemHandle h = 0;
  {
    ZtCLIPstreambuf buf;
    Ztbostream out(&buf);
    out << "abc" << -2;
    h = buf.str();
    EXPECT_EQ(h, buf.handle);
    EXPECT_TRUE(buf.frozen);
    EXPECT_FALSE(buf.locked);
    // A frozen buffer no longer touches the block: writes fail, reads meet the end.
    EXPECT_TRUE(Traits::eq_int_type(buf.sputc('x'), Traits::eof()));
    EXPECT_TRUE(Traits::eq_int_type(buf.sgetc(), Traits::eof()));
    EXPECT_EQ(buf.pubseekoff(0, std::ios_base::beg), std::streampos(-1));
  }
  ASSERT_EQ(mem::memSize(h), 128u);
  // The string is a 16-bit length, low byte first, and its characters; -2 follows as fe ff. The
  // last 00 is a byte of the block that was never written.
  EXPECT_EQ(hex(blockBytes(h, 8)), "03 00 61 62 63 fe ff 00");
  EXPECT_EQ(mem::memFree(h), 0u);
}

TEST(ClipBuffer, FreezeAndThawKeepThePositions) {
  ZtMemHandle h = 0;
  {
    ZtCLIPstreambuf buf;
    buf.sputn("hello", 5);
    EXPECT_EQ(buf.sbumpc(), 'h');
    buf.freeze(1);
    buf.freeze(1);  // no change
    EXPECT_FALSE(buf.locked);
    buf.freeze(0);
    EXPECT_TRUE(buf.locked);
    EXPECT_FALSE(buf.frozen);
    buf.sputn(" you", 4);
    // The get position was 1 and the put position 5 before freezing. Both survive the unlock and
    // relock, so the new text lands right after "hello" and reading resumes at 'e'.
    EXPECT_EQ(readAll(buf), "ello you");
    h = buf.handle;
  }
  EXPECT_EQ(mem::memSize(h), 0u);  // thawed, so the buffer freed it
}

TEST(ClipBuffer, BufferOverACallersBlockReadsItAllAndNeverGrows) {
  const ZtMemHandle h = blockOf(std::string("\x01\xff\x00z", 4));
  {
    ZtCLIPstreambuf buf(h);
    EXPECT_EQ(buf.chunk, 0u);
    // Frozen and locked together mark a caller's block: it can be read and overwritten, but it is
    // neither replaced by a bigger one nor freed by the destructor.
    EXPECT_TRUE(buf.frozen);
    EXPECT_TRUE(buf.locked);
    EXPECT_EQ(buf.sbumpc(), 1);
    EXPECT_EQ(buf.sbumpc(), 255);  // a byte 0xff is not EOF
    EXPECT_EQ(buf.sbumpc(), 0);
    EXPECT_EQ(buf.sbumpc(), 'z');
    EXPECT_TRUE(Traits::eq_int_type(buf.sgetc(), Traits::eof()));

    // Writing overwrites from the first byte and stops at the block's end.
    EXPECT_EQ(buf.sputn("ABCDEF", 6), 4);
    EXPECT_TRUE(Traits::eq_int_type(buf.overflow('G'), Traits::eof()));
    EXPECT_EQ(buf.pubsetbuf(nullptr, 512), nullptr);
  }
  EXPECT_EQ(mem::memSize(h), 4u);  // still allocated
  EXPECT_EQ(blockBytes(h, 4), "ABCD");
  mem::memFree(h);

  ZtCLIPstreambuf none(0u);
  EXPECT_FALSE(none.locked);
  EXPECT_TRUE(Traits::eq_int_type(none.sgetc(), Traits::eof()));
  // A freed handle names no block, so locking it fails and the buffer is left without areas to
  // read or write.
  const ZtMemHandle gone = mem::memAlloc(mem::memMoveable, 8);
  mem::memFree(gone);
  ZtCLIPstreambuf stale(gone);
  EXPECT_FALSE(stale.locked);
  EXPECT_TRUE(Traits::eq_int_type(stale.sputc('x'), Traits::eof()));
}

TEST(ClipBuffer, SetbufOnlySetsTheBlockSize) {
  Recording buf;
  char mine[16];
  EXPECT_EQ(buf.pubsetbuf(mine, sizeof mine), nullptr);
  EXPECT_EQ(buf.pubsetbuf(nullptr, -1), nullptr);
  // This takes effect because no block exists yet; the first one is requested by the first write.
  EXPECT_EQ(buf.pubsetbuf(nullptr, 512), &buf);
  buf.sputc('a');
  EXPECT_EQ(buf.asked, (std::vector<unsigned long>{512}));

  // A size of 0 is taken: the block is empty and may not be replaced, so writing fails.
  Recording none;
  EXPECT_EQ(none.pubsetbuf(nullptr, 0), &none);
  EXPECT_TRUE(Traits::eq_int_type(none.sputc('a'), Traits::eof()));
  EXPECT_EQ(none.asked, (std::vector<unsigned long>{0}));
  EXPECT_NE(none.handle, 0u);
  EXPECT_EQ(none.pubsetbuf(nullptr, 64), nullptr);  // a block is held and chunk is 0

  ZtCLIPstreambuf sized(300, 0), unsized(-4, 0);
  EXPECT_EQ(sized.chunk, 300u);
  EXPECT_EQ(unsized.chunk, 128u);
}

TEST(ClipBuffer, OverflowOfEofGrowsAFullBlock) {
  Recording buf;
  buf.pubsetbuf(nullptr, 8);
  EXPECT_EQ(buf.sputn("01234567", 8), 8);
  // EOF comes back even though the growth succeeded, so the recorded sizes are what tell success
  // from failure here.
  EXPECT_TRUE(Traits::eq_int_type(buf.overflow(Traits::eof()), Traits::eof()));
  EXPECT_EQ(buf.asked, (std::vector<unsigned long>{8, 16}));
  EXPECT_EQ(buf.sputc('8'), '8');
  EXPECT_EQ(buf.asked.size(), 2u);  // the room made is used
  EXPECT_EQ(readAll(buf), "012345678");
}

TEST(ClipBuffer, SeeksInsideTheBlock) {
  ZtCLIPstreambuf buf;
  buf.sputn("0123456789", 10);
  EXPECT_EQ(readAll(buf), "0123456789");

  using std::ios_base;
  EXPECT_EQ(buf.pubseekoff(0, ios_base::beg, ios_base::in), std::streampos(0));  // rewinds reading
  EXPECT_EQ(buf.sbumpc(), '0');
  // The read above left the get position at 1, and 1 + 2 = 3.
  EXPECT_EQ(buf.pubseekoff(2, ios_base::cur, ios_base::in), std::streampos(3));
  EXPECT_EQ(buf.sbumpc(), '3');
  // The input seeks have not moved the put position, which still stands after the ten bytes
  // written.
  EXPECT_EQ(buf.pubseekoff(0, ios_base::cur, ios_base::out), std::streampos(10));
  EXPECT_EQ(buf.pubseekoff(-1, ios_base::end, ios_base::in), std::streampos(9));
  EXPECT_EQ(buf.sbumpc(), '9');

  // Targets outside the block fail; the block is 128 bytes.
  EXPECT_EQ(buf.pubseekoff(128, ios_base::beg), std::streampos(-1));
  EXPECT_EQ(buf.pubseekoff(127, ios_base::beg, ios_base::out), std::streampos(127));
  EXPECT_EQ(buf.pubseekoff(-1, ios_base::beg), std::streampos(-1));
  EXPECT_EQ(buf.pubseekpos(4, ios_base::out), std::streampos(4));
  buf.sputc('X');  // overwrites from there
  buf.pubseekpos(0, ios_base::in);
  std::string s;
  // The put position is now 5, yet ten bytes can be read: moving it back does not shorten what was
  // already readable.
  for (int i = 0; i < 10; ++i) s += static_cast<char>(buf.sbumpc());
  EXPECT_EQ(s, "0123X56789");

  ZtCLIPstreambuf empty;
  // Before the first write there is no block, so even offset 0 is out of reach.
  EXPECT_EQ(empty.pubseekoff(0, ios_base::beg), std::streampos(-1));
}

TEST(ClipBuffer, EndOfACallersBlockIsItsSize) {
  const ZtMemHandle h = blockOf("abcdef");
  {
    ZtCLIPstreambuf buf(h);
    // Nothing was written and the put position is 0, so the end is taken from the get area, which
    // spans the whole block: 6 - 2 = 4.
    EXPECT_EQ(buf.pubseekoff(-2, std::ios_base::end, std::ios_base::in), std::streampos(4));
    EXPECT_EQ(readAll(buf), "ef");
  }
  mem::memFree(h);
}

TEST(ClipBuffer, FailedAllocationsLoseNothing) {
  Recording growthRefused;
  growthRefused.refuseAfter = 1;
  const std::string data = pattern(128);
  EXPECT_EQ(growthRefused.sputn(data.data(), 128), 128);
  EXPECT_TRUE(Traits::eq_int_type(growthRefused.sputc('!'), Traits::eof()));
  // The refused request for 256 bytes leaves the old block in place, still locked and readable.
  EXPECT_EQ(readAll(growthRefused), data);
  const ZtMemHandle kept = growthRefused.handle;
  EXPECT_EQ(mem::memSize(kept), 128u);

  Recording nothing;
  nothing.refuseAfter = 0;
  EXPECT_TRUE(Traits::eq_int_type(nothing.sputc('a'), Traits::eof()));
  EXPECT_EQ(nothing.handle, 0u);

  // A handle that cannot be locked is given up again.
  struct Unlockable : ZtCLIPstreambuf {
    unsigned getHandle(unsigned long) override {
      const ZtMemHandle h = mem::memAlloc(mem::memMoveable, 8);
      mem::memFree(h);
      return h;
    }
  } unlockable;
  EXPECT_EQ(unlockable.doallocate(), EOF);
  EXPECT_EQ(unlockable.handle, 0u);
  EXPECT_FALSE(unlockable.locked);
}

TEST(DdeBuffer, HeaderAheadOfTheData) {
  // The header is two 16-bit words, low byte first: flags, then format. Response is 0x1000,
  // release 0x2000 and ackReq 0x8000, so the first case gives 0x3000, stored as 00 30, and the
  // third 0x9000, stored as 00 90.
  struct Case {
    unsigned short format;
    int response, ackReq, release;
    const char* header;
  } cases[] = {
      {1, 1, 0, 1, "00 30 01 00"},
      {0x1234, 0, 1, 0, "00 80 34 12"},
      {7, 2, 5, 0, "00 90 07 00"},  // any non-zero flag is set
      {0, 0, 0, 0, "00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ZtMemHandle h = 0;
    {
      ZtDDEstreambuf buf(c.format, c.response, c.ackReq, c.release);
      Ztbostream out(&buf);
      out << 258;
      EXPECT_EQ(readAll(buf), "\x02\x01");  // reading sees the data, not the header
      h = buf.str();
    }
    EXPECT_EQ(mem::memFlags(h), mem::memDdeShare | mem::memMoveable);
    // Four header bytes, then 258 (0x0102) as 02 01, then one byte past the data.
    EXPECT_EQ(hex(blockBytes(h, 7)), std::string(c.header) + " 02 01 00");

    ZtDDEstreambuf back(h);
    EXPECT_EQ(back.cfFormat, c.format);
    EXPECT_EQ(back.fResponse, c.response != 0);
    EXPECT_EQ(back.fAckReq, c.ackReq != 0);
    EXPECT_EQ(back.fRelease, c.release != 0);
    Ztbistream in(&back);
    int v = 0;
    in >> v;
    EXPECT_EQ(v, 258);
    back.freeze(0);  // the buffer takes the block over and frees it
  }
}

TEST(DdeBuffer, GrowsPastASmallFirstBlockWithTheHeaderKept) {
  ZtDDEstreambuf buf(9, 0, 0, 1);
  // Two bytes cannot even hold the header, so the block grows while the header is being written,
  // and again for the data: 2, 4, 8 and on to 64 for 44 bytes.
  buf.pubsetbuf(nullptr, 2);
  const std::string data = pattern(40);
  EXPECT_EQ(buf.sputn(data.data(), 40), 40);
  EXPECT_EQ(readAll(buf), data);
  const ZtMemHandle h = buf.str();
  EXPECT_EQ(hex(blockBytes(h, 4)), "00 20 09 00");
  EXPECT_EQ(blockBytes(h, 44).substr(4), data);
  mem::memFree(h);
}

TEST(DdeBuffer, HeaderIsWrittenAsAFiveByteRecord) {
  // The header goes out with the first data byte, so a 4-byte first block grows at once.
  ZtDDEstreambuf buf(3, 1, 1, 1);
  buf.pubsetbuf(nullptr, 4);
  EXPECT_EQ(buf.doallocate(), 0);
  EXPECT_EQ(mem::memSize(buf.handle), 8u);
  // The record's fifth byte is not data: both positions go back to 4 after it is written.
  EXPECT_TRUE(Traits::eq_int_type(buf.sgetc(), Traits::eof()));
  EXPECT_EQ(buf.sputc('d'), 'd');
  // The 'd' (64) has replaced that fifth byte, and the flags add up to 0xb000.
  EXPECT_EQ(hex(blockBytes(buf.handle, 6)), "00 b0 03 00 64 00");
}

TEST(DdeBuffer, BlocksWithoutAWholeHeader) {
  const ZtMemHandle tiny = blockOf(std::string("\x00\x30\x01", 3));
  {
    ZtDDEstreambuf buf(tiny);
    // Read as a header, these bytes would set flags and a format; the fields stay 0 because a
    // block under four bytes is not parsed.
    EXPECT_EQ(buf.cfFormat, 0u);
    EXPECT_EQ(buf.fResponse, 0u);
    EXPECT_EQ(readAll(buf), std::string("\x00\x30\x01", 3));  // no header: all of it is data
  }
  mem::memFree(tiny);

  const ZtMemHandle headerOnly = blockOf(std::string("\x00\x30\x05\x00", 4));
  {
    ZtDDEstreambuf buf(headerOnly);
    EXPECT_EQ(buf.cfFormat, 5u);
    EXPECT_EQ(buf.fRelease, 1u);
    // Reading starts at offset 4, which is already the end of this block.
    EXPECT_TRUE(Traits::eq_int_type(buf.sgetc(), Traits::eof()));
  }
  mem::memFree(headerOnly);
}

}  // namespace
