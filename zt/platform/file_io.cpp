/*
 * Wraps POSIX descriptor calls so that each request either completes or fails with the reason left
 * in errno, the one piece of state these functions share. Transfers first check that the region
 * fits in off_t, then loop over bounded chunks until everything has moved, the file ends or a call
 * fails. The exact read is built on the partial one, and the directory sync goes through the same
 * open and close functions as ordinary files. Since callers learn the cause only from errno,
 * cleanup after a failure must not overwrite it.
 */
#include "zt/platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

namespace zt::platform {

namespace {

// One system call moves at most this much; larger requests are split, which also keeps every
// count inside ssize_t.
constexpr std::size_t maxChunk = std::size_t{1} << 30;

// Subtracts instead of adding, because offset + size could wrap round and look small. The first
// test must stay first, as it keeps limit - offset from going below zero. With offset = limit -
// 10, a size of 10 passes and 11 fails.
bool offsetFits(std::uint64_t offset, std::size_t size) {
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= limit && size <= limit - offset;
}

}  // namespace

int openFile(const char* path, OpenMode mode) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::readOnly: flags |= O_RDONLY; break;
    case OpenMode::readWrite: flags |= O_RDWR; break;
    case OpenMode::readWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::createEmpty: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    // The 0666 matters only when the call creates the file, and the process's umask then removes
    // bits from it.
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool closeFile(int fd) noexcept {
  if (fd < 0) return true;
  // The descriptor is released even when close reports EINTR; retrying could close another
  // thread's new descriptor.
  return ::close(fd) == 0 || errno == EINTR;
}

std::int64_t readAt(int fd, void* p, std::size_t size, std::uint64_t offset) noexcept {
  if (!offsetFits(offset, size)) {
    errno = EOVERFLOW;
    return -1;
  }
  auto* out = static_cast<unsigned char*>(p);
  std::size_t done = 0;
  while (done < size) {
    // A request of 2.5 GiB needs at least three calls, of 1, 1 and 0.5 GiB. A short count is no
    // error: the next pass resumes at offset + done.
    const std::size_t want = size - done < maxChunk ? size - done : maxChunk;
    const ssize_t n = ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool readAllAt(int fd, void* p, std::size_t size, std::uint64_t offset) noexcept {
  const std::int64_t n = readAt(fd, p, size, offset);
  if (n < 0) return false;
  if (static_cast<std::uint64_t>(n) != size) {
    // Zero marks a file that ended early; without it, errno could still hold an EINTR from a
    // retried read.
    errno = 0;
    return false;
  }
  return true;
}

bool writeAllAt(int fd, const void* p, std::size_t size, std::uint64_t offset) noexcept {
  if (!offsetFits(offset, size)) {
    errno = EFBIG;
    return false;
  }
  const auto* in = static_cast<const unsigned char*>(p);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t want = size - done < maxChunk ? size - done : maxChunk;
    const ssize_t n = ::pwrite(fd, in + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this exit a write that moves nothing would repeat forever. Bytes written by earlier
    // passes stay in the file.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool syncFile(int fd) noexcept {
  int r;
  do {
#if defined(__linux__)
    r = ::fdatasync(fd);
#else
    r = ::fsync(fd);
#endif
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool truncateFile(int fd, std::uint64_t length) noexcept {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EFBIG;
    return false;
  }
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool fileLength(int fd, std::uint64_t& length) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size < 0) {
    errno = EOVERFLOW;
    return false;
  }
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool syncDirectoryOf(const char* path) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  const char* slash = std::strrchr(path, '/');
  try {
    // "a/b" gives "a" and "b" gives "."; "/b" keeps its one slash, since a length of 0 would give
    // an empty path.
    std::string dir = slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
    const int fd = openFile(dir.c_str(), OpenMode::readOnly);
    if (fd < 0) return false;
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // Saved before closeFile, which may change errno.
    const int saved = errno;
    closeFile(fd);
    // Some file systems cannot sync a directory; their entries are then as durable as they get.
    if (r != 0 && saved != EINVAL && saved != ENOTSUP) {
      errno = saved;
      return false;
    }
    return true;
  } catch (...) {
    // Building the string can throw, and an exception leaving a noexcept function would end the
    // process.
    errno = ENOMEM;
    return false;
  }
}

bool removeFile(const char* path) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  return ::unlink(path) == 0 || errno == ENOENT;
}

bool fileExists(const char* path) noexcept { return path != nullptr && ::access(path, F_OK) == 0; }

PathState pathState(const char* path) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return PathState::unknown;
  }
  if (::access(path, F_OK) == 0) return PathState::present;
  // ENOTDIR means a parent in the path is not a directory, so nothing can exist under it.
  return errno == ENOENT || errno == ENOTDIR ? PathState::absent : PathState::unknown;
}

}  // namespace zt::platform
