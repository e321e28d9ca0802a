// A fault-injecting stand-in for the system's file calls, loaded with LD_PRELOAD in front of
// the C library. Once armed (by the program calling zt_fault_arm(), which the fault driver
// finds with dlsym), it counts every call on a regular file, and every open or removal of a
// path below ZT_FAULT_DIR, and makes the ZT_FAULT_AT-th of them fail:
//
//   ZT_FAULT_AT=N        the counted call to fail, from 1 (unset or 0: count only)
//   ZT_FAULT_KIND=K      eio (the default) | enospc | short (a write moves half its bytes and
//                        the next counted write fails with ENOSPC; a read gets half its bytes)
//   ZT_FAULT_STICKY=1    every counted call from the N-th on fails, not the N-th alone
//   ZT_FAULT_DIR=D       the directory whose paths count for open and unlink
//
// The calls counted: open, unlink, remove, access and fopen of a watched path; read, write,
// their positioned forms, fsync, fdatasync, ftruncate, fstat and close of a regular file; and
// fread, fwrite, fflush and fseek of a C stream on one.
//
// zt_fault_hit() answers whether a fault was injected; zt_fault_calls() how many calls were
// counted. Calls on pipes, terminals and other files pass untouched and uncounted.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Kind { eio, enospc, shortWrite };

struct Config {
  bool loaded = false;
  long at = 0;
  Kind kind = Kind::eio;
  bool sticky = false;
  const char* dir = nullptr;
  std::size_t dirLength = 0;
};

Config config;
bool armed = false;
long calls = 0;
bool hit = false;
bool shortPending = false;  // a short write happened: the next counted write fails

void load() {
  if (config.loaded) return;
  config.loaded = true;
  if (const char* v = std::getenv("ZT_FAULT_AT")) config.at = std::atol(v);
  if (const char* v = std::getenv("ZT_FAULT_KIND")) {
    if (std::strcmp(v, "enospc") == 0) config.kind = Kind::enospc;
    if (std::strcmp(v, "short") == 0) config.kind = Kind::shortWrite;
  }
  if (const char* v = std::getenv("ZT_FAULT_STICKY")) config.sticky = std::strcmp(v, "1") == 0;
  config.dir = std::getenv("ZT_FAULT_DIR");
  if (config.dir != nullptr) config.dirLength = std::strlen(config.dir);
}

template <class F>
F real(F, const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The C library's own fstat: the shim asks it what a descriptor is without counting that.
int realFstat(int fd, struct stat* st) {
  static auto next = reinterpret_cast<int (*)(int, struct stat*)>(dlsym(RTLD_NEXT, "fstat"));
  return next(fd, st);
}

bool regularFd(int fd) {
  struct stat st;
  return fd >= 0 && realFstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool watchedPath(const char* path) {
  return path != nullptr && config.dir != nullptr && std::strncmp(path, config.dir, config.dirLength) == 0;
}

// What happens to the counted call just made: pass, fail, or (for a transfer) move half.
enum class Verdict { pass, fail, half };

Verdict count(bool transfer) {
  load();
  if (!armed) return Verdict::pass;
  ++calls;
  if (shortPending && transfer) {
    shortPending = config.sticky;
    errno = ENOSPC;
    return Verdict::fail;
  }
  const bool due = config.at > 0 && (calls == config.at || (config.sticky && calls > config.at));
  if (!due) return Verdict::pass;
  hit = true;
  if (config.kind == Kind::shortWrite && transfer) {
    shortPending = true;
    return Verdict::half;
  }
  errno = config.kind == Kind::enospc ? ENOSPC : EIO;
  return Verdict::fail;
}

Verdict countFd(int fd, bool transfer) { return regularFd(fd) ? count(transfer) : Verdict::pass; }
Verdict countPath(const char* path) { return watchedPath(path) ? count(false) : Verdict::pass; }
Verdict countStream(FILE* f, bool transfer) { return f != nullptr ? countFd(fileno(f), transfer) : Verdict::pass; }

std::size_t half(std::size_t n) { return n > 1 ? n / 2 : n; }

// The mode of open and open64, which they take only when they may create the file.
mode_t modeOf(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// A read or write of `n` bytes at `p` (and the offset, for the positioned calls): failed,
// cut to half, or passed on, as the count of this call on a file decides.
template <class Next, class Buffer, class... Offset>
ssize_t transfer(Next next, int fd, Buffer p, size_t n, Offset... off) {
  switch (countFd(fd, true)) {
    case Verdict::fail: return -1;
    case Verdict::half: return next(fd, p, half(n), off...);
    default: return next(fd, p, n, off...);
  }
}

}  // namespace

extern "C" {

void zt_fault_arm() { armed = true; }
int zt_fault_hit() { return hit ? 1 : 0; }
long zt_fault_calls() { return calls; }

int open(const char* path, int flags, ...) {
  static auto next = real(&open, "open");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  if (countPath(path) == Verdict::fail) return -1;
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static auto next = real(&open64, "open64");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeOf(flags, ap);
  va_end(ap);
  if (countPath(path) == Verdict::fail) return -1;
  return next(path, flags, mode);
}

int unlink(const char* path) {
  static auto next = real(&unlink, "unlink");
  if (countPath(path) == Verdict::fail) return -1;
  return next(path);
}

int remove(const char* path) {
  static auto next = real(&remove, "remove");
  if (countPath(path) == Verdict::fail) return -1;
  return next(path);
}

ssize_t pread(int fd, void* p, size_t n, off_t off) {
  static auto next = real(&pread, "pread");
  return transfer(next, fd, p, n, off);
}

ssize_t pread64(int fd, void* p, size_t n, off64_t off) {
  static auto next = real(&pread64, "pread64");
  return transfer(next, fd, p, n, off);
}

ssize_t pwrite(int fd, const void* p, size_t n, off_t off) {
  static auto next = real(&pwrite, "pwrite");
  return transfer(next, fd, p, n, off);
}

ssize_t pwrite64(int fd, const void* p, size_t n, off64_t off) {
  static auto next = real(&pwrite64, "pwrite64");
  return transfer(next, fd, p, n, off);
}

ssize_t read(int fd, void* p, size_t n) {
  static auto next = real(&read, "read");
  return transfer(next, fd, p, n);
}

ssize_t write(int fd, const void* p, size_t n) {
  static auto next = real(&write, "write");
  return transfer(next, fd, p, n);
}

int access(const char* path, int mode) {
  static auto next = real(&access, "access");
  if (countPath(path) == Verdict::fail) return -1;
  return next(path, mode);
}

int fstat(int fd, struct stat* st) {
  if (countFd(fd, false) == Verdict::fail) return -1;
  return realFstat(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  static auto next = real(&fstat64, "fstat64");
  if (countFd(fd, false) == Verdict::fail) return -1;
  return next(fd, st);
}

// A failed close still releases the descriptor, as the system's does.
int close(int fd) {
  static auto next = real(&close, "close");
  const Verdict v = countFd(fd, false);
  const int r = next(fd);
  if (v == Verdict::fail) {
    errno = config.kind == Kind::enospc ? ENOSPC : EIO;
    return -1;
  }
  return r;
}

int fsync(int fd) {
  static auto next = real(&fsync, "fsync");
  if (countFd(fd, false) == Verdict::fail) return -1;
  return next(fd);
}

int fdatasync(int fd) {
  static auto next = real(&fdatasync, "fdatasync");
  if (countFd(fd, false) == Verdict::fail) return -1;
  return next(fd);
}

int ftruncate(int fd, off_t length) {
  static auto next = real(&ftruncate, "ftruncate");
  if (countFd(fd, false) == Verdict::fail) return -1;
  return next(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static auto next = real(&ftruncate64, "ftruncate64");
  if (countFd(fd, false) == Verdict::fail) return -1;
  return next(fd, length);
}

FILE* fopen(const char* path, const char* mode) {
  static auto next = real(&fopen, "fopen");
  if (countPath(path) == Verdict::fail) return nullptr;
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static auto next = real(&fopen64, "fopen64");
  if (countPath(path) == Verdict::fail) return nullptr;
  return next(path, mode);
}

// A C stream's failures set its error indicator, as the C library's own failures do; the
// short form moves half of the elements.
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  static auto next = real(&fwrite, "fwrite");
  switch (countStream(f, true)) {
    case Verdict::fail:
      f->_flags |= 0x20;  // the C library's error-seen bit
      return 0;
    case Verdict::half: return next(p, size, half(n), f);
    default: return next(p, size, n, f);
  }
}

size_t fread(void* p, size_t size, size_t n, FILE* f) {
  static auto next = real(&fread, "fread");
  switch (countStream(f, true)) {
    case Verdict::fail: f->_flags |= 0x20; return 0;
    case Verdict::half: return next(p, size, half(n), f);
    default: return next(p, size, n, f);
  }
}

int fflush(FILE* f) {
  static auto next = real(&fflush, "fflush");
  if (f != nullptr && countStream(f, false) == Verdict::fail) {
    f->_flags |= 0x20;
    return EOF;
  }
  return next(f);
}

int fseek(FILE* f, long off, int whence) {
  static auto next = real(&fseek, "fseek");
  if (countStream(f, false) == Verdict::fail) return -1;
  return next(f, off, whence);
}

}  // extern "C"
