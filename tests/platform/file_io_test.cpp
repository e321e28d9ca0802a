/*
 * Checks the positioned file calls and the descriptor owner against real files in a temporary
 * directory. Google Test builds a new fixture for each test, so a test starts with no file at its
 * path and must create one by opening or by the support helpers. Results are read back through
 * those helpers as well as through the calls under test, so a write and a read that were wrong in
 * the same way would still show.
 */
#include "zt/platform/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "support/temp_dir.h"

using namespace zt::platform;
using zt::test::readFileBytes;
using zt::test::writeFileBytes;

namespace {

class FileIo : public testing::Test {
 protected:
  zt::test::TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  std::string path = dir.path("data.bin");
};

TEST_F(FileIo, WritesAtAnOffsetExtendWithZerosAndReadBack) {
  FileDescriptor f(openFile(path.c_str(), OpenMode::readWriteCreate));
  ASSERT_TRUE(f.valid());
  // Starting at offset 4 in an empty file leaves bytes 0 to 3 as zeros; the next write then fills
  // only byte 1, and the length stays 4 + 3 = 7.
  ASSERT_TRUE(writeAllAt(f.get(), "abc", 3, 4));
  ASSERT_TRUE(writeAllAt(f.get(), "X", 1, 1));
  EXPECT_EQ(readFileBytes(path), std::string("\0X\0\0abc", 7));
  std::uint64_t length = 0;
  ASSERT_TRUE(fileLength(f.get(), length));
  EXPECT_EQ(length, 7u);

  char buf[8] = {};
  EXPECT_TRUE(readAllAt(f.get(), buf, 3, 4));
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Past the end: the count says how much there was; the whole-read form fails with errno 0.
  EXPECT_EQ(readAt(f.get(), buf, 8, 5), 2);
  EXPECT_EQ(readAt(f.get(), buf, 8, 100), 0);
  // A stale value is planted so that the 0 seen below must come from the call: 3 bytes are wanted
  // at offset 5, but only 2 exist.
  errno = EIO;
  EXPECT_FALSE(readAllAt(f.get(), buf, 3, 5));
  EXPECT_EQ(errno, 0);
}

TEST_F(FileIo, OpenModes) {
  // Neither mode may create the file, which the existence check below confirms.
  EXPECT_EQ(openFile(path.c_str(), OpenMode::readWrite), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(openFile(path.c_str(), OpenMode::readOnly), -1);
  EXPECT_FALSE(fileExists(path.c_str()));

  writeFileBytes(path, "old contents");
  {
    FileDescriptor f(openFile(path.c_str(), OpenMode::readWriteCreate));
    ASSERT_TRUE(f.valid());  // kept as it was
  }
  EXPECT_EQ(readFileBytes(path), "old contents");
  {
    FileDescriptor f(openFile(path.c_str(), OpenMode::readOnly));
    ASSERT_TRUE(f.valid());
    EXPECT_FALSE(writeAllAt(f.get(), "x", 1, 0));
    EXPECT_EQ(errno, EBADF);
  }
  {
    FileDescriptor f(openFile(path.c_str(), OpenMode::createEmpty));
    ASSERT_TRUE(f.valid());
  }
  EXPECT_EQ(readFileBytes(path), "");
  EXPECT_EQ(openFile(nullptr, OpenMode::readOnly), -1);
}

TEST_F(FileIo, TruncateSyncAndRemove) {
  writeFileBytes(path, "0123456789");
  FileDescriptor f(openFile(path.c_str(), OpenMode::readWrite));
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(truncateFile(f.get(), 4));
  EXPECT_EQ(readFileBytes(path), "0123");
  ASSERT_TRUE(truncateFile(f.get(), 6));
  EXPECT_EQ(readFileBytes(path), std::string("0123\0\0", 6));
  EXPECT_TRUE(syncFile(f.get()));
  EXPECT_TRUE(syncDirectoryOf(path.c_str()));
  EXPECT_TRUE(removeFile(path.c_str()));
  EXPECT_FALSE(fileExists(path.c_str()));
  EXPECT_TRUE(removeFile(path.c_str()));  // already gone
}

TEST_F(FileIo, FailuresOnABadDescriptorAreReported) {
  char c;
  // A value set beforehand shows that a failed call leaves the output alone.
  std::uint64_t length = 7;
  EXPECT_EQ(readAt(-1, &c, 1, 0), -1);
  EXPECT_FALSE(writeAllAt(-1, "x", 1, 0));
  EXPECT_FALSE(syncFile(-1));
  EXPECT_FALSE(truncateFile(-1, 0));
  EXPECT_FALSE(fileLength(-1, length));
  EXPECT_EQ(length, 7u);
  // An offset beyond what the system can address is refused before any call.
  FileDescriptor f(openFile(path.c_str(), OpenMode::readWriteCreate));
  EXPECT_FALSE(writeAllAt(f.get(), "x", 1, ~std::uint64_t{0}));
  EXPECT_EQ(readAt(f.get(), &c, 1, ~std::uint64_t{0}), -1);
}

TEST_F(FileIo, DescriptorOwnerClosesOnceAndMoves) {
  FileDescriptor a(openFile(path.c_str(), OpenMode::readWriteCreate));
  // The raw number is kept because the moves empty their sources, and the last check needs it
  // after the owner has let go.
  const int fd = a.get();
  FileDescriptor b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), fd);
  FileDescriptor c;
  c = std::move(b);
  EXPECT_EQ(c.get(), fd);
  EXPECT_TRUE(c.reset());
  EXPECT_FALSE(c.valid());
  EXPECT_FALSE(syncFile(fd));  // closed
}

}  // namespace
