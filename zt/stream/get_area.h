// Internal: direct reads from the get area of a standard stream buffer. A binary reader that
// needs a few bytes takes them straight from the characters the buffer already holds, without
// a virtual call; only when fewer are held does it go through sgetn(), which refills. Taking
// characters from the get area and advancing past them is what sgetn() is defined to do for
// characters already there, so the bytes read and the buffer's position are the same either
// way. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <streambuf>

namespace zt::detail {

class GetArea : public std::streambuf {
 public:
  /// The next `n` characters of `sb` when its get area holds them (then `sb` stands after
  /// them), else null and `sb` is unchanged. `n` must be small (at most a few kilobytes).
  static const char* take(std::streambuf* sb, std::size_t n) noexcept {
    char* next = (sb->*&GetArea::gptr)();
    const char* end = (sb->*&GetArea::egptr)();
    if (next == nullptr || static_cast<std::size_t>(end - next) < n) return nullptr;
    (sb->*&GetArea::gbump)(static_cast<int>(n));
    return next;
  }

  /// Copies the next `n` characters of `sb` into `p` when its get area holds them; false and
  /// nothing read otherwise.
  static bool copy(std::streambuf* sb, void* p, std::size_t n) noexcept {
    const char* from = take(sb, n);
    if (from == nullptr) return false;
    if (n > 0) std::memcpy(p, from, n);
    return true;
  }

  /// The characters the get area of `sb` holds ready.
  static std::size_t ready(std::streambuf* sb) noexcept {
    return static_cast<std::size_t>((sb->*&GetArea::egptr)() - (sb->*&GetArea::gptr)());
  }
};

}  // namespace zt::detail
