// ZtCString beside the standard strings (zt/text/string_bridge.h).
#include "zt/text/string_bridge.h"

#include <cstring>
#include <ostream>

#include "zt/platform/ascii.h"
#include "zt/text/c_string.h"

using zt::detail::asciiLower;

int zt::detail::compareText(const ZtCString& a, std::string_view b) noexcept {
  // ZtCString::compareTo's rule: the first differing bytes (unsigned, lower-cased when case
  // is ignored) decide, the end of a string counting as a NUL; a proper prefix orders first.
  const bool fold = ZtCString::getCaseSensitiveFlag() == 0;
  const char* p = a.data();
  const std::size_t na = a.length();
  const std::size_t nb = b.size();
  const std::size_t n = na < nb ? na : nb;
  auto byte = [fold](char c) {
    const auto u = static_cast<unsigned char>(c);
    return static_cast<int>(fold ? asciiLower(u) : u);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = byte(p[i]);
    const int cb = byte(b[i]);
    if (ca != cb) return ca - cb;
  }
  if (na == nb) return 0;
  const int ca = na > n ? byte(p[n]) : 0;
  const int cb = nb > n ? byte(b[n]) : 0;
  if (ca != cb) return ca - cb;
  return na < nb ? -1 : 1;
}

bool zt::detail::equalText(const ZtCString& a, std::string_view b) noexcept {
  if (a.length() != b.size()) return false;
  if (ZtCString::getCaseSensitiveFlag() != 0) return std::memcmp(a.data(), b.data(), b.size()) == 0;
  const char* p = a.data();
  for (std::size_t i = 0; i < b.size(); ++i)
    if (asciiLower(static_cast<unsigned char>(p[i])) != asciiLower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::size_t zt::detail::foldedHash(std::string_view s) noexcept {
  // 64-bit FNV-1a over the lower-cased bytes, then a final mix so that the low bits (which a
  // power-of-two table uses) depend on every byte.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) {
    h ^= asciiLower(static_cast<unsigned char>(c));
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

std::size_t std::hash<ZtCString>::operator()(const ZtCString& s) const noexcept {
  return zt::detail::foldedHash(std::string_view(s.data(), s.length()));
}

ZtCString operator+(const ZtCString& a, std::string_view b) {
  ZtCString r(a);
  r.append(b.data(), static_cast<unsigned>(b.size()));
  return r;
}

ZtCString operator+(std::string_view a, const ZtCString& b) {
  ZtCString r(a);
  r.append(b.data(), b.length());
  return r;
}

ZtCString& operator+=(ZtCString& a, std::string_view b) {
  a.append(b.data(), static_cast<unsigned>(b.size()));
  return a;
}

std::ostream& operator<<(std::ostream& os, const ZtCSubString& s) {
  const ZtCString* str = s.string();
  if (s.isNull() || str == nullptr) return os;
  const auto begin = static_cast<unsigned>(s.start());
  if (begin > str->length() || s.length() > str->length() - begin) return os;
  return os << std::string_view(str->data() + begin, s.length());
}
