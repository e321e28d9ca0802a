// Exact search for a run of bytes inside a larger one: the string searches' engine.
//
//     const char* at = zt::platform::findBytes(text, n, "needle", 6);    // null when absent
//     const char* ci = zt::platform::findBytesNoCase(text, n, "NeEdLe", 6);
//
// Both run in time linear in the text (the C library's two-way search where it has one), and
// neither allocates for needles up to a few hundred bytes. The case-free form compares ASCII
// letters without regard to case (only A-Z and a-z fold; bytes 0x80 and above stand for
// themselves); it folds the text a block at a time, never copying the whole of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zt/zt_export.h"

namespace zt::platform {

/// The first occurrence of the `m` bytes at `needle` in the `n` bytes at `hay`, or null.
/// An empty needle is found at `hay`.
ZT_API const char* findBytes(const char* hay, std::size_t n, const char* needle, std::size_t m) noexcept;

/// As findBytes(), with ASCII letters compared without regard to case.
ZT_API const char* findBytesNoCase(const char* hay, std::size_t n, const char* needle, std::size_t m) noexcept;

/// Eight bytes with every a-z mapped to A-Z at once: a byte whose top bit is clear and whose
/// low seven bits lie in 'a'..'z' loses 0x20. The additions stay inside each byte.
constexpr std::uint64_t upperAscii8(std::uint64_t x) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t low = x & (0x7F * ones);
  const std::uint64_t fromA = low + (0x80 - 'a') * ones;      // top bit set where low >= 'a'
  const std::uint64_t pastZ = low + (0x80 - 'z' - 1) * ones;  // top bit set where low > 'z'
  const std::uint64_t lower = fromA & ~pastZ & ~x & (0x80 * ones);
  return x ^ (lower >> 2);
}

}  // namespace zt::platform
