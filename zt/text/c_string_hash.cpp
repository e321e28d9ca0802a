// String hashes: 16-bit values folded from the buffer's words, with and without case.
#include <cstdint>
#include <cstring>

#include "zt/platform/ascii.h"
#include "zt/platform/byte_search.h"
#include "zt/text/c_string.h"
#include "zt/text/string_detail.h"

using namespace zt::detail::strings;
using zt::detail::asciiUpper;

constinit const zt::detail::StringHashMasks& ZtCString::hashMask = zt::detail::hashMask;

// ---------------------------------------------------------------------------------------
// Hashing: the 16-bit words of the buffer, in the machine's byte order, folded by exclusive-or
// into the length; an odd last character is taken with the NUL after it, masked.

namespace {

using zt::platform::upperAscii8;

// The hash of the n characters at p (upper-cased first when `upper`). Eight bytes are four
// whole 16-bit words in the machine's byte order whichever that order is, and exclusive-or
// does not care in which order the words come, so they are taken eight bytes at a time.
unsigned hashWords(const char* p, unsigned n, bool upper) noexcept {
  std::uint64_t acc = 0;
  unsigned k = 0;
  for (; k + 8 <= n; k += 8) acc ^= upper ? upperAscii8(word8(p + k)) : word8(p + k);
  unsigned h = (n & 0xFFFFu) ^ static_cast<std::uint16_t>(acc ^ (acc >> 16) ^ (acc >> 32) ^ (acc >> 48));
  auto mapped = [upper](char c) {
    const auto u = static_cast<unsigned char>(c);
    return upper ? asciiUpper(u) : u;
  };
  for (; k + 1 < n; k += 2) {
    const unsigned char pair[2] = {mapped(p[k]), mapped(p[k + 1])};
    std::uint16_t w;
    std::memcpy(&w, pair, 2);
    h ^= w;
  }
  if (n & 1u) {
    // The last character and the NUL after it, masked to the character.
    const unsigned char pair[2] = {mapped(p[n - 1]), 0};
    std::uint16_t w;
    std::memcpy(&w, pair, 2);
    h ^= static_cast<unsigned>(w & zt::detail::hashMask.mask[1]);
  }
  return h;
}

}  // namespace

unsigned ZtCString::hashCase() const { return hashWords(data(), length(), false); }

// Without case, the hash is hashCase() of the upper-case copy; the words are formed from
// the mapped characters here instead, without making the copy.
unsigned ZtCString::hash() const { return hashWords(data(), length(), getCaseSensitiveFlag() == 0); }
