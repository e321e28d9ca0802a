// ZtCString beside the standard strings: comparison and concatenation with std::string and
// std::string_view, std::hash, and std::format where the compiler has it. Included by
// zt/text/c_string.h, so every user of strings has it.
//
//     ZtCString name("Ada");
//     std::string s = name.str();            // every character (s = name: up to a NUL)
//     if (name == std::string("ada")) ...    // under the calling client's case setting
//     ZtCString full = name + std::string(" Lovelace");
//     std::unordered_map<ZtCString, int> ages{{name, 36}};
//
// Comparisons follow ZtCString's own rules: every character counts (NULs included), and case
// is ignored while the calling client's case setting is 0. std::hash<ZtCString> hashes the
// characters folded to one case, so it agrees with == under either setting (strings that
// differ only in case share a hash value, which costs nothing when the setting is 1).
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <version>

#include "zt/zt_export.h"

#if defined(__cpp_lib_format)
#include <format>
#endif

class ZtCString;
class ZtCSubString;

namespace zt::detail {
/// The comparison of ZtCString::compareTo between the characters of `a` and `b`: negative,
/// 0 or positive, case folded while the calling client's case setting is 0.
ZT_API int compareText(const ZtCString& a, std::string_view b) noexcept;
/// Whether `a` and `b` hold the same characters under the calling client's case setting.
ZT_API bool equalText(const ZtCString& a, std::string_view b) noexcept;
/// A 64-bit hash of the characters folded to one case (the same under either case setting).
ZT_API std::size_t foldedHash(std::string_view s) noexcept;
}  // namespace zt::detail

/// Equality with a standard string, under the calling client's case setting.
inline bool operator==(const ZtCString& a, std::string_view b) noexcept { return zt::detail::equalText(a, b); }
/// Order against a standard string, as compareTo orders two strings.
inline std::weak_ordering operator<=>(const ZtCString& a, std::string_view b) noexcept {
  const int c = zt::detail::compareText(a, b);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

/// A new string of `a`'s characters followed by `b`'s (every character, NULs included).
ZT_API ZtCString operator+(const ZtCString& a, std::string_view b);
/// A new string of `a`'s characters followed by `b`'s.
ZT_API ZtCString operator+(std::string_view a, const ZtCString& b);
/// Appends every character of `b`.
ZT_API ZtCString& operator+=(ZtCString& a, std::string_view b);

/// Writes the span's characters with the stream's string inserter (width and fill apply); the
/// null substring, and a span no longer inside its string, write nothing.
ZT_API std::ostream& operator<<(std::ostream& os, const ZtCSubString& s);

// Left out of the API reference, like the other std::hash specialisations (zt/calendar/chrono.h).
/// \cond
template <>
struct std::hash<ZtCString> {
  ZT_API std::size_t operator()(const ZtCString& s) const noexcept;
};

#if defined(__cpp_lib_format)
/// std::format("{}", s) writes every character; the string options of the replacement field apply
/// (width, fill, alignment, precision).
template <>
struct std::formatter<ZtCString> : std::formatter<std::string_view> {
  template <class Context>
  auto format(const ZtCString& s, Context& ctx) const {
    return std::formatter<std::string_view>::format(static_cast<std::string_view>(s), ctx);
  }
};
#endif
/// \endcond
