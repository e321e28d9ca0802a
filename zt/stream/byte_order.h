// Internal: the stored widths of the primitive kinds and their little-endian encoding, shared
// by the binary streams and ZtFile. Not part of the public interface (zt/zt.h leaves it out).
//
// Every kind has one stored width, whatever the host's native width:
//   char, unsigned char                      1 byte
//   short, unsigned short, int, unsigned     2 bytes
//   long, unsigned long, float               4 bytes
//   double                                   8 bytes
// A value is encoded least significant byte first, one byte at a time, so the result is the
// same on every host. An integer that does not fit its stored width is never truncated:
// storedFits() tells the writers to refuse it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zt::detail {

template <class T>
struct StoredWidth;
template <> struct StoredWidth<char> { static constexpr unsigned value = 1; };
template <> struct StoredWidth<unsigned char> { static constexpr unsigned value = 1; };
template <> struct StoredWidth<short> { static constexpr unsigned value = 2; };
template <> struct StoredWidth<unsigned short> { static constexpr unsigned value = 2; };
template <> struct StoredWidth<int> { static constexpr unsigned value = 2; };
template <> struct StoredWidth<unsigned> { static constexpr unsigned value = 2; };
template <> struct StoredWidth<long> { static constexpr unsigned value = 4; };
template <> struct StoredWidth<unsigned long> { static constexpr unsigned value = 4; };
template <> struct StoredWidth<float> { static constexpr unsigned value = 4; };
template <> struct StoredWidth<double> { static constexpr unsigned value = 8; };

template <class T>
inline constexpr unsigned storedWidth = StoredWidth<T>::value;

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "float must be IEEE 754 single precision");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559,
              "double must be IEEE 754 double precision");

/// Smallest and largest value of integer kind T in its stored width.
template <class T>
constexpr std::int64_t storedMin() {
  if constexpr (std::is_signed_v<T>)
    return -(std::int64_t{1} << (8 * storedWidth<T> - 1));
  else
    return 0;
}
template <class T>
constexpr std::uint64_t storedMax() {
  if constexpr (std::is_signed_v<T>)
    return (std::uint64_t{1} << (8 * storedWidth<T> - 1)) - 1;
  else
    return (std::uint64_t{1} << (8 * storedWidth<T>)) - 1;
}

/// Whether `v` can be stored in the width of its kind. Reals and characters always can.
template <class T>
constexpr bool storedFits(T v) {
  if constexpr (std::is_floating_point_v<T> || storedWidth<T> >= sizeof(T)) {
    return true;
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<std::int64_t>(v) >= storedMin<T>() &&
           static_cast<std::int64_t>(v) <= static_cast<std::int64_t>(storedMax<T>());
  } else {
    return static_cast<std::uint64_t>(v) <= storedMax<T>();
  }
}

template <class T>
bool allStoredFit(const T* p, std::size_t n) {
  if constexpr (std::is_floating_point_v<T> || storedWidth<T> >= sizeof(T)) {
    return true;
  } else {
    for (std::size_t i = 0; i < n; ++i)
      if (!storedFits(p[i])) return false;
    return true;
  }
}

/// Writes the stored bytes of `v` (which must fit) to `out`, least significant first.
template <class T>
void encodeLE(T v, unsigned char* out) {
  std::uint64_t bits;
  if constexpr (std::is_same_v<T, float>)
    bits = std::bit_cast<std::uint32_t>(v);
  else if constexpr (std::is_same_v<T, double>)
    bits = std::bit_cast<std::uint64_t>(v);
  else if constexpr (std::is_signed_v<T>)
    bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));  // two's complement
  else
    bits = static_cast<std::uint64_t>(v);
  for (unsigned i = 0; i < storedWidth<T>; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

/// The value of kind T stored in the bytes at `in`: signed kinds are sign-extended.
template <class T>
T decodeLE(const unsigned char* in) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < storedWidth<T>; ++i) bits |= std::uint64_t{in[i]} << (8 * i);
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(bits);
  } else if constexpr (std::is_signed_v<T>) {
    constexpr unsigned shift = 64 - 8 * storedWidth<T>;
    return static_cast<T>(static_cast<std::int64_t>(bits << shift) >> shift);  // [storedMin, storedMax]
  } else {
    return static_cast<T>(bits);
  }
}

/// Bytes of one encoding chunk: arrays are encoded and decoded through a buffer of this size,
/// so no allocation grows with the caller's count.
inline constexpr std::size_t chunkBytes = 4096;

}  // namespace zt::detail
