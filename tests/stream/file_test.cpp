/*
 * Exercises ZtFile through real files in a temporary directory, comparing its answers with the
 * bytes that land on disk. Tests usually write through one handle, close or flush it, then read
 * the file by name, because accepted bytes can wait in a buffer. They pin down the stored widths,
 * the 1 or 0 answers, the separate end-of-file and error states, and the rule that a refused write
 * blocks later ones. The two failure tests for opening and erasing share one helper that checks a
 * handle with no file behind it.
 */
#include "zt/stream/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"

using zt::test::hex;
using zt::test::readFileBytes;
using zt::test::unhex;
using zt::test::writeFileBytes;

namespace {

class File : public testing::Test {
 protected:
  zt::test::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string path = dir.path("data.bin");
};

TEST_F(File, MissingFileIsCreatedEmpty) {
  // Guards the premise: opening keeps existing content, so a leftover file would make the
  // emptiness check meaningless.
  ASSERT_FALSE(ZtFile::Exists(path.c_str()));
  ZtFile f(path.c_str());
  EXPECT_EQ(f.IsEmpty(), 1);
  EXPECT_EQ(f.Exists(), 1);
  EXPECT_EQ(ZtFile::Exists(path.c_str()), 1);
}

TEST_F(File, ExistingFileIsKeptAndReadFromTheStart) {
  writeFileBytes(path, "xyz");
  ZtFile f(path.c_str());
  EXPECT_EQ(f.IsEmpty(), 0);
  EXPECT_EQ(f.CurOffset(), 0);
  char c = 0;
  EXPECT_EQ(f.Read(c), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(f.SeekToEnd(), 1);
  EXPECT_EQ(f.CurOffset(), 3);
}

TEST_F(File, ValuesAreStoredAsTheirLittleEndianBytes) {
  // The stored width belongs to the format, not to the platform: int takes two bytes and long
  // four. So -2 becomes fe ff, and 0x8888L becomes 88 88 00 00, its upper half zero rather than
  // sign-filled.
  const struct {
    std::function<int(ZtFile&)> write;
    const char* bytes;
  } cases[] = {
      {[](ZtFile& f) { return f.Write('A') & f.Write(static_cast<unsigned char>(0xE9)); }, "41 e9"},
      {[](ZtFile& f) { return f.Write(-2); }, "fe ff"},
      {[](ZtFile& f) { return f.Write(static_cast<short>(-2)) & f.Write(static_cast<unsigned short>(0xABCD)); },
       "fe ff cd ab"},
      {[](ZtFile& f) { return f.Write(65535u); }, "ff ff"},
      {[](ZtFile& f) { return f.Write(0x8888L); }, "88 88 00 00"},
      {[](ZtFile& f) { return f.Write(4294967295UL); }, "ff ff ff ff"},
      {[](ZtFile& f) { return f.Write(1.0f); }, "00 00 80 3f"},
      {[](ZtFile& f) { return f.Write(1.0); }, "00 00 00 00 00 00 f0 3f"},
      {[](ZtFile& f) { return f.Write("ab"); }, "61 62 00"},
      {[](ZtFile& f) { return f.Write("abc", 2); }, "61 62"},
      {[](ZtFile& f) {
         const int v[] = {1, -1};
         return f.Write(v, 2);
       },
       "01 00 ff ff"},
      {[](ZtFile& f) {
         const long v[] = {-1, 2};
         return f.Write(v, 2);
       },
       "ff ff ff ff 02 00 00 00"},
  };
  for (const auto& c : cases) {
    // Opening keeps what a file holds, so without this each case would start on the bytes of the
    // one before.
    std::remove(path.c_str());
    {
      // The inner scope closes the file before its bytes are read by name; until then they may
      // still be buffered.
      ZtFile f(path.c_str());
      EXPECT_EQ(c.write(f), 1) << c.bytes;
    }
    EXPECT_EQ(hex(readFileBytes(path)), c.bytes);
  }
}

TEST_F(File, EveryKindRoundTrips) {
  ZtFile f(path.c_str());
  const short shorts[] = {-32768, 32767};
  const int ints[] = {-32768, 32767};
  // The extremes of the four stored bytes. A wider long could hold more, but such values are
  // refused.
  const long longs[] = {-2147483647L - 1, 2147483647L};
  const float floats[] = {0.1f, -3.5f};
  const double doubles[] = {0.1, 1e300};
  int ok = f.Write('\xE9') & f.Write(static_cast<unsigned char>(200)) & f.Write(static_cast<short>(-5)) &
           f.Write(static_cast<unsigned short>(60000)) & f.Write(-32768) & f.Write(65535u) &
           f.Write(-2147483647L - 1) & f.Write(4294967295UL) & f.Write(0.1f) & f.Write(0.1) &
           f.Write("text") & f.Write("raw", 3) & f.Write(shorts, 2) & f.Write(ints, 2) & f.Write(longs, 2) &
           f.Write(floats, 2) & f.Write(doubles, 2);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(f.SeekTo(0), 1);

  char c;
  unsigned char uc;
  short s;
  unsigned short us;
  int i;
  unsigned u;
  long l;
  unsigned long ul;
  float fl;
  double d;
  // text has room for "text" and its NUL; raw takes exactly three bytes and no NUL, so it is later
  // compared by length and not as a C string.
  char text[8], raw[3];
  short s2[2];
  int i2[2];
  long l2[2];
  float f2[2];
  double d2[2];
  ok = f.Read(c) & f.Read(uc) & f.Read(s) & f.Read(us) & f.Read(i) & f.Read(u) & f.Read(l) & f.Read(ul) &
       f.Read(fl) & f.Read(d) & f.Read(text) & f.Read(raw, 3) & f.Read(s2, 2) & f.Read(i2, 2) & f.Read(l2, 2) &
       f.Read(f2, 2) & f.Read(d2, 2);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(c, '\xE9');
  EXPECT_EQ(uc, 200);
  EXPECT_EQ(s, -5);
  EXPECT_EQ(us, 60000);
  EXPECT_EQ(i, -32768);
  EXPECT_EQ(u, 65535u);
  EXPECT_EQ(l, -2147483647L - 1);
  EXPECT_EQ(ul, 4294967295UL);
  EXPECT_EQ(fl, 0.1f);
  EXPECT_EQ(d, 0.1);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(std::string(raw, 3), "raw");
  EXPECT_EQ(s2[0], shorts[0]);
  EXPECT_EQ(s2[1], shorts[1]);
  EXPECT_EQ(i2[0], ints[0]);
  EXPECT_EQ(i2[1], ints[1]);
  EXPECT_EQ(l2[0], longs[0]);
  EXPECT_EQ(l2[1], longs[1]);
  EXPECT_EQ(f2[1], floats[1]);
  EXPECT_EQ(d2[1], doubles[1]);
  // Everything written has been consumed, so one more read fails. Running out of data raises the
  // end-of-file state but not the error state.
  EXPECT_EQ(f.Read(c), 0);
  EXPECT_NE(f.Eof(), 0);
  EXPECT_EQ(f.Error(), 0);
}

TEST_F(File, ValuesOutsideTheirWidthAreRefusedAndReported) {
  // Each value lies just or well outside its stored width: -32769 is one below the 16-bit minimum,
  // and 1UL << 32 needs a 33rd bit. In the arrays only the last element is too large.
  const std::function<int(ZtFile&)> cases[] = {
      [](ZtFile& f) { return f.Write(70000); },
      [](ZtFile& f) { return f.Write(-32769); },
      [](ZtFile& f) { return f.Write(65536u); },
      [](ZtFile& f) { return f.Write(2147483648L); },
      [](ZtFile& f) { return f.Write(1UL << 32); },
      [](ZtFile& f) {
        const int v[] = {1, 2, 40000};
        return f.Write(v, 3);
      },
      [](ZtFile& f) {
        const long v[] = {1, -2147483649L};
        return f.Write(v, 2);
      },
  };
  int index = 0;
  for (const auto& write : cases) {
    std::remove(path.c_str());
    {
      ZtFile f(path.c_str());
      EXPECT_EQ(f.Error(), 0);
      EXPECT_EQ(write(f), 0) << "case " << index;
      EXPECT_NE(f.Error(), 0) << "case " << index;
    }
    // Checked after closing, so nothing was left waiting in the buffer either. An array is refused
    // whole: the 1 and 2 ahead of 40000 are not stored.
    EXPECT_EQ(readFileBytes(path), "") << "case " << index;
    ++index;
  }
}

TEST_F(File, StringReadStopsAfterTheNul) {
  writeFileBytes(path, unhex("61 62 00 63"));
  ZtFile f(path.c_str());
  char s[8];
  EXPECT_EQ(f.Read(s), 1);
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(f.CurOffset(), 3);
  // Only 63 remains, with no NUL after it; the read still succeeds and terminates the string
  // itself.
  EXPECT_EQ(f.Read(s), 1);  // up to the end of the file
  EXPECT_STREQ(s, "c");
  EXPECT_EQ(f.Read(s), 1);  // at the end: empty, still 1
  EXPECT_STREQ(s, "");
}

TEST_F(File, BoundedStringReadNeverPassesItsBuffer) {
  // The explicit length keeps the bytes after the embedded NUL, which a plain C string conversion
  // would drop.
  writeFileBytes(path, std::string("abcdef\0xy\0", 10));
  ZtFile f(path.c_str());
  char s[8];
  // The filler exposes any store past the given size, and the 99 in n shows that the count is
  // really set.
  std::memset(s, '#', sizeof s);
  std::size_t n = 99;
  // Size 4 leaves room for three characters and a NUL. The rest of "abcdef" is consumed but lost,
  // so the next read starts at the following string.
  EXPECT_EQ(f.Read(s, 4, n), 0);  // cut
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(s + 4, 4), "####");
  EXPECT_EQ(f.CurOffset(), 7);  // after the NUL all the same
  EXPECT_EQ(f.Read(s, 3, n), 1);  // "xy" and its NUL fit exactly
  EXPECT_STREQ(s, "xy");
  EXPECT_EQ(f.Read(s, sizeof s, n), 1);  // end of file: empty
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(s, "");
  ASSERT_EQ(f.SeekTo(0), 1);
  s[0] = '#';
  EXPECT_EQ(f.Read(s, 0, n), 0);  // no room at all: nothing stored
  EXPECT_EQ(s[0], '#');
  EXPECT_EQ(f.CurOffset(), 7);
}

TEST_F(File, ShortReadFails) {
  writeFileBytes(path, unhex("fe"));
  ZtFile f(path.c_str());
  // An int needs two stored bytes and the file has one. The 7 must survive, showing that a failed
  // read leaves its target alone.
  int v = 7;
  EXPECT_EQ(f.Read(v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_NE(f.Eof(), 0);
  short a[2];
  EXPECT_EQ(f.Read(a, -1), 0);
  EXPECT_EQ(f.SeekTo(-1), 0);
}

TEST_F(File, IsEmptyCountsOnlyWhatTheSystemHas) {
  ZtFile f(path.c_str());
  ASSERT_EQ(f.Write(1L), 1);
  EXPECT_EQ(f.IsEmpty(), 1);  // still in the stream's buffer
  EXPECT_EQ(f.Flush(), 1);
  EXPECT_EQ(f.IsEmpty(), 0);
  EXPECT_EQ(f.SeekToEnd(), 1);
  EXPECT_EQ(f.CurOffset(), 4);
}

TEST_F(File, ReadingAndWritingAlternateWithoutSeeking) {
  ZtFile f(path.c_str());
  // The three values occupy offsets 0, 2 and 4. Reading the first moves to 2, writing 20 (14 00)
  // replaces bytes 2 and 3, and the next read starts at 4.
  ASSERT_EQ(f.Write(1) & f.Write(2) & f.Write(3), 1);
  ASSERT_EQ(f.SeekTo(0), 1);
  int v = 0;
  ASSERT_EQ(f.Read(v), 1);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(f.Write(20), 1);  // overwrites the second value in place
  ASSERT_EQ(f.Read(v), 1);
  EXPECT_EQ(v, 3);
  f.Flush();
  EXPECT_EQ(hex(readFileBytes(path)), "01 00 14 00 03 00");
}

TEST_F(File, EraseLeavesAnEmptyFileOpen) {
  ZtFile f(path.c_str());
  // Ten bytes with the NUL. Had Erase left the position there, the 5 would land at offset 10 and
  // the read at 0 would not find it.
  ASSERT_EQ(f.Write("some data"), 1);
  ASSERT_EQ(f.Erase(), 1);
  EXPECT_EQ(f.Exists(), 1);
  EXPECT_EQ(f.IsEmpty(), 1);
  EXPECT_EQ(f.Write(5), 1);
  ASSERT_EQ(f.SeekTo(0), 1);
  int v = 0;
  EXPECT_EQ(f.Read(v), 1);
  EXPECT_EQ(v, 5);
}

// With no open file every operation fails without touching a handle.
void expectEveryOperationFails(ZtFile& f) {
  char c = 'c';
  int i = 0;
  double d[2];
  // Filled beforehand so the checks prove that a failed string read still leaves an empty string,
  // and a zero count, for callers that ignore the answer.
  char s[4] = "###";
  std::size_t n = 9;
  EXPECT_EQ(f.Read(c), 0);
  EXPECT_EQ(f.Read(i), 0);
  EXPECT_EQ(f.Read(d, 2), 0);
  EXPECT_EQ(f.Read(s), 0);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(f.Read(s, sizeof s, n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.Write('a'), 0);
  EXPECT_EQ(f.Write(1), 0);
  EXPECT_EQ(f.Write("ab"), 0);
  EXPECT_EQ(f.Write(d, 2), 0);
  // Failure is -1 here because 0 is a valid offset.
  EXPECT_EQ(f.CurOffset(), -1);
  EXPECT_EQ(f.SeekTo(0), 0);
  EXPECT_EQ(f.SeekToEnd(), 0);
  EXPECT_EQ(f.Flush(), 0);
  EXPECT_NE(f.Eof(), 0);
  EXPECT_NE(f.Error(), 0);
  // With no file the answer is 0 as well, so 0 alone does not mean that there is content.
  EXPECT_EQ(f.IsEmpty(), 0);
}

TEST_F(File, FailedOpenReportsTheNameAndLeavesNoHandle) {
  // Must exist before the file is opened, since the error is reported from the constructor.
  zt::test::ErrorCapture errors;
  const std::string bad = dir.path("missing-dir/data.bin");
  ZtFile f(bad.c_str());
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, CORE_OPERR);
  EXPECT_EQ(errors.last().severity, sevDefault);
  EXPECT_EQ(errors.last().classID, 0x8020);
  // The message is cut to 79 characters. The fixed part takes 28, so at most 51 characters of the
  // path appear.
  EXPECT_EQ(errors.last().text, (std::string("[OPERR] Could not open file ") + bad).substr(0, 79));
  EXPECT_EQ(f.Exists(), 0);
  expectEveryOperationFails(f);
  EXPECT_EQ(f.Erase(), 0);
}

TEST_F(File, FailedEraseLeavesNoHandle) {
  ZtFile f(path.c_str());
  // The name goes while the handle stays open, which POSIX allows.
  ASSERT_EQ(std::remove(path.c_str()), 0);  // the delete step will fail
  EXPECT_EQ(f.Erase(), 0);
  EXPECT_EQ(f.Exists(), 0);  // not reopened
  expectEveryOperationFails(f);
}

TEST_F(File, AFailedMediumTakesNoMoreWrites) {
  // Refused: what was accepted before still goes out, nothing after it does.
  {
    ZtFile f(path.c_str());
    ASSERT_EQ(f.Write(1), 1);
    EXPECT_EQ(f.Write(70000), 0);
    EXPECT_EQ(f.Write(2), 0);
    EXPECT_EQ(f.Write("ab"), 0);
    const short v[] = {3};
    EXPECT_EQ(f.Write(v, 1), 0);
    EXPECT_EQ(f.WriteAt(0, "x", 1), 0);
    // Only the first value counts: two bytes, with no movement from the refused writes.
    EXPECT_EQ(f.CurOffset(), 2);
    EXPECT_EQ(f.Flush(), 1);
    int back = 0;
    ASSERT_EQ(f.SeekTo(0), 1);
    EXPECT_EQ(f.Read(back), 1);  // reads go on
    EXPECT_EQ(back, 1);
  }
  EXPECT_EQ(hex(readFileBytes(path)), "01 00");

  // A write the system refuses: reported at the flush, and the medium is failed from then on.
  if (!ZtFile::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // This Linux device opens normally but fails writes for lack of space, so the error can only
  // surface when the buffer goes out.
  ZtFile full("/dev/full");
  ASSERT_EQ(full.Error(), 0);
  EXPECT_EQ(full.Write(1), 1);  // buffered
  EXPECT_EQ(full.Flush(), 0);
  EXPECT_NE(full.Error(), 0);
  EXPECT_EQ(full.Write(2), 0);
  EXPECT_EQ(full.Flush(), 0);
  EXPECT_EQ(full.WriteAt(0, "x", 1), 0);
  EXPECT_EQ(full.Sync(), 0);
}

TEST_F(File, OpeningEmptyDropsTheOldTail) {
  writeFileBytes(path, "a longer old graph");
  {
    // The old content is 18 bytes and the new string 4 with its NUL; without the cut, 14 old bytes
    // would follow it.
    ZtFile f(path.c_str(), zt::FileStart::empty);
    EXPECT_EQ(f.IsEmpty(), 1);
    EXPECT_EQ(f.Write("new"), 1);
  }
  EXPECT_EQ(hex(readFileBytes(path)), "6e 65 77 00");
  {
    ZtFile f(path.c_str(), zt::FileStart::keep);  // as the one-argument form
    EXPECT_EQ(f.Length(), 4);
  }
  const std::string missing = dir.path("new.bin");
  ZtFile created(missing.c_str(), zt::FileStart::empty);
  EXPECT_EQ(created.Exists(), 1);
  zt::test::ErrorCapture errors;
  ZtFile bad(dir.path("no-dir/x.bin").c_str(), zt::FileStart::empty);
  EXPECT_TRUE(errors.has(CORE_OPERR));
  EXPECT_NE(bad.Error(), 0);
}

TEST_F(File, PositionedCallsSeeBufferedBytesAndKeepThePosition) {
  ZtFile f(path.c_str());
  ASSERT_EQ(f.Write("abcdef", 6), 1);  // still buffered
  // Length includes buffered bytes, unlike IsEmpty, which looks only at what the system has.
  EXPECT_EQ(f.Length(), 6);
  char got[4] = {};
  ASSERT_EQ(f.ReadAt(1, got, 3), 1);
  EXPECT_EQ(std::string(got, 3), "bcd");
  ASSERT_EQ(f.WriteAt(2, "XY", 2), 1);
  EXPECT_EQ(f.CurOffset(), 6);
  ASSERT_EQ(f.SeekTo(0), 1);
  char all[6];
  ASSERT_EQ(f.Read(all, 6), 1);  // the buffer does not answer with stale bytes
  EXPECT_EQ(std::string(all, 6), "abXYef");
  // Only one byte exists from offset 5. The short read fails without marking the file as failed.
  EXPECT_EQ(f.ReadAt(5, got, 2), 0);  // the file ends first
  EXPECT_EQ(f.Error(), 0);
  // The file ends at 6, so offsets 6 to 9 become zeros and the total is 11 bytes.
  ASSERT_EQ(f.WriteAt(10, "z", 1), 1);  // beyond the end: zeros between
  EXPECT_EQ(f.Sync(), 1);
  EXPECT_EQ(hex(readFileBytes(path)), "61 62 58 59 65 66 00 00 00 00 7a");
}

TEST_F(File, LargeAndScatteredTransfersKeepEveryByte) {
  // Longer than the buffer, overlapping what it holds, written and read in both ways.
  std::string big(100000, '\0');
  // Adding i / 251 keeps the pattern from repeating every 256 bytes, so a misplaced block shows:
  // index 0 gives 0, index 256 gives 1793, stored as 1.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  ZtFile f(path.c_str());
  ASSERT_EQ(f.Write("head", 4), 1);
  ASSERT_EQ(f.Write(big.data(), static_cast<int>(big.size())), 1);
  ASSERT_EQ(f.SeekTo(50000), 1);
  ASSERT_EQ(f.Write("mid", 3), 1);
  // "head" comes first in the file, so file offset 50000 is index 49996 of big.
  big.replace(50000 - 4, 3, "mid");
  ASSERT_EQ(f.SeekTo(4), 1);
  std::string back(big.size(), '\0');
  ASSERT_EQ(f.Read(back.data(), static_cast<int>(back.size())), 1);
  // Compared inside EXPECT_TRUE so that a failure does not print 100000 bytes.
  EXPECT_TRUE(back == big);
  ASSERT_EQ(f.Flush(), 1);
  EXPECT_TRUE(readFileBytes(path) == "head" + big);
}

}  // namespace
