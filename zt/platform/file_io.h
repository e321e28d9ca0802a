// Positioned file I/O: the library's thin layer over the system's file descriptors, used by
// every file it changes in place. Each call reads or writes a whole region at a byte offset
// (no shared file position, so no seek before a read or write), retries what the system
// interrupts or cuts short, and answers whether the whole request was done; errno is left as
// the failing system call set it.
//
//     zt::platform::FileDescriptor f(zt::platform::openFile("data.bin", zt::platform::OpenMode::readWriteCreate));
//     if (!f.valid()) ...                                   // errno says why
//     zt::platform::writeAllAt(f.get(), "abc", 3, 100);     // bytes 100..102
//     zt::platform::syncFile(f.get());                      // on the device
//
// Nothing here reports through the error channel: the callers know what a failure means for
// their data and report it themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zt/zt_export.h"

namespace zt::platform {

/// How openFile opens a path.
enum class OpenMode : unsigned char {
  readOnly,         // an existing file, for reading
  readWrite,        // an existing file, for reading and writing
  readWriteCreate,  // as readWrite, creating a missing file empty
  createEmpty,      // for reading and writing, created or cut to length 0
};

/// Opens `path`; the descriptor, or -1 with errno set. Descriptors are not inherited by
/// programs the process starts.
ZT_API int openFile(const char* path, OpenMode mode) noexcept;

/// Closes a descriptor; false when the system reports a failure (the descriptor is gone
/// either way). -1 is accepted and answers true.
ZT_API bool closeFile(int fd) noexcept;

/// Reads up to `size` bytes at `offset` into `p`, continuing after interrupted and partial
/// reads. Answers the number of bytes read, which is less than `size` only at the end of the
/// file, or -1 on a failure.
ZT_API std::int64_t readAt(int fd, void* p, std::size_t size, std::uint64_t offset) noexcept;

/// Reads exactly `size` bytes at `offset`; false on a failure or when the file ends first
/// (then errno is 0 when no system call failed).
ZT_API bool readAllAt(int fd, void* p, std::size_t size, std::uint64_t offset) noexcept;

/// Writes all `size` bytes of `p` at `offset`, extending the file when needed; false when any
/// of them could not be written (a write that makes no progress counts as ENOSPC).
ZT_API bool writeAllAt(int fd, const void* p, std::size_t size, std::uint64_t offset) noexcept;

/// Moves the file's data (and what is needed to read it back) to the device.
ZT_API bool syncFile(int fd) noexcept;

/// Makes the file exactly `length` bytes long (cut, or extended with zero bytes).
ZT_API bool truncateFile(int fd, std::uint64_t length) noexcept;

/// The file's length in `length`; false on a failure (then `length` is unchanged).
ZT_API bool fileLength(int fd, std::uint64_t& length) noexcept;

/// Syncs the directory holding `path`, so that a file created or removed there survives a
/// power loss; false on a failure.
ZT_API bool syncDirectoryOf(const char* path) noexcept;

/// Removes the file `path`; true when it is gone afterwards (also when it was not there).
ZT_API bool removeFile(const char* path) noexcept;

/// Whether `path` names an existing file.
ZT_API bool fileExists(const char* path) noexcept;

/// What a look at `path` found: it is there, it is not (no such file or directory), or the
/// system could not tell (an I/O error, a permission, ...; errno says which).
enum class PathState { present, absent, unknown };
ZT_API PathState pathState(const char* path) noexcept;

/// Owner of one descriptor: closes it when destroyed. Movable, not copyable.
class ZT_API FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { closeFile(fd_); }
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  /// Gives up ownership; the descriptor is returned and this owner holds none.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the held descriptor (answering whether that succeeded) and holds `fd` instead.
  bool reset(int fd = -1) noexcept {
    const bool ok = closeFile(fd_);
    fd_ = fd;
    return ok;
  }

 private:
  int fd_ = -1;
};

}  // namespace zt::platform
