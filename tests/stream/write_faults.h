// Test support: failing writes on demand, inside one test program. The program's own
// definitions of the C library's write calls (fwrite, pwrite, pwrite64) take precedence over
// the library's, count every call, and make the one chosen fail (nothing written, errno EIO);
// all others go through to the real calls. Include this header in exactly one source file of
// a test program.
//
//     zt::test::WriteFaults::failCall(3);   // the third write call from now fails
//     ...                                   // run the operation
//     bool hit = zt::test::WriteFaults::hit();
//     zt::test::WriteFaults::off();
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

namespace zt::test {

class WriteFaults {
 public:
  /// The n-th write call from now (1 = the next) fails; 0 turns faults off.
  static void failCall(unsigned long n) {
    calls() = 0;
    target() = n;
    hitFlag() = false;
  }
  static void off() { target() = 0; }
  /// Whether the chosen call was reached since failCall().
  static bool hit() { return hitFlag(); }

  // Counts a call; true when it is the one to fail.
  static bool failNow() {
    if (target() == 0) return false;
    if (++calls() != target()) return false;
    hitFlag() = true;
    target() = 0;
    errno = EIO;
    return true;
  }

 private:
  static unsigned long& calls() {
    static unsigned long n = 0;
    return n;
  }
  static unsigned long& target() {
    static unsigned long n = 0;
    return n;
  }
  static bool& hitFlag() {
    static bool h = false;
    return h;
  }
};

template <class F>
F realCall(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace zt::test

extern "C" {

std::size_t fwrite(const void* p, std::size_t size, std::size_t n, std::FILE* f) {
  using Fn = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
  static const Fn real = zt::test::realCall<Fn>("fwrite");
  if (n != 0 && size != 0 && zt::test::WriteFaults::failNow()) return 0;
  return real(p, size, n, f);
}

ssize_t pwrite(int fd, const void* p, std::size_t n, off_t at) {
  using Fn = ssize_t (*)(int, const void*, std::size_t, off_t);
  static const Fn real = zt::test::realCall<Fn>("pwrite");
  if (zt::test::WriteFaults::failNow()) return -1;
  return real(fd, p, n, at);
}

ssize_t pwrite64(int fd, const void* p, std::size_t n, off64_t at) {
  using Fn = ssize_t (*)(int, const void*, std::size_t, off64_t);
  static const Fn real = zt::test::realCall<Fn>("pwrite64");
  if (zt::test::WriteFaults::failNow()) return -1;
  return real(fd, p, n, at);
}

}  // extern "C"
