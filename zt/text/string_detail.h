// Helpers the string's source files share: the calling client's settings, lengths of
// character arrays, the report of a size that cannot be had, and the capacity rule with
// explicit settings. Internal to the library.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"

namespace zt::detail::strings {

// The calling client's settings: its cached record in one call, the manager on a first use.
inline ZtClientSettings& settings() {
  if (ZtClientSettings* cs = zt::detail::cachedSettings()) return *cs;
  return ZtClientSettings::current();
}

// Lengths beyond what a string can hold saturate, so the size checks see them.
inline unsigned sizeOf(std::size_t n) noexcept { return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n); }
inline unsigned cstrLength(const char* s) noexcept { return s ? sizeOf(std::strlen(s)) : 0; }

// Eight bytes at `p`, in whatever order: used only to test runs of bytes for equality.
inline std::uint64_t word8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Running out of memory, or asking for more than a string can hold, is reported as
// MAIN_NOMEM; when the handler returns, the caller leaves its string as it was.
void reportNoMemory();

// The capacity rule with explicit settings. At or above the initial capacity the steps are
// exact (strings are not limited to 16 bits). Below it the 16-bit arithmetic of the rule is
// kept as it is, since that is what stored capacities have always been; it never answers
// less than n.
inline unsigned roundWith(unsigned n, unsigned initial, unsigned increment) noexcept {
  if (increment == 0) increment = 1;  // a zero increment would divide by zero
  if (n >= initial) {
    // Whole increments past the initial capacity, rounded up; the usual power-of-two
    // increment takes a mask instead of a division. (64 bits: no step can wrap.)
    const std::uint64_t over = n - initial;
    const std::uint64_t inc = increment;
    const std::uint64_t up = (inc & (inc - 1)) == 0 ? (over + inc - 1) & ~(inc - 1) : (over + inc - 1) / inc * inc;
    const std::uint64_t cap = initial + up;
    return cap >= UINT_MAX ? n : static_cast<unsigned>(cap);
  }
  if (initial <= 0xFFFF && increment <= 0xFFFF) {
    const auto i16 = static_cast<std::uint16_t>(initial);
    const auto r16 = static_cast<std::uint16_t>(increment);
    const auto span = static_cast<std::uint16_t>(static_cast<std::uint16_t>(n) - i16 + r16 - 1);
    // Whole increments in the span: a mask for the usual power-of-two increment.
    const auto whole = static_cast<std::uint16_t>((r16 & (r16 - 1)) == 0 ? span & ~(r16 - 1) : span / r16 * r16);
    const auto cap = static_cast<std::uint16_t>(i16 + whole);
    if (cap >= n) return cap;
  }
  return initial;
}

}  // namespace zt::detail::strings
