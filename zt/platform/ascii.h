// ASCII character classes and case mapping, the library's one home for them: strings,
// regular expressions and dates fold case and classify characters by ASCII alone, whatever
// the C library's locale says.
#pragma once

namespace zt::detail {

constexpr unsigned char asciiLower(unsigned char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
constexpr unsigned char asciiUpper(unsigned char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}
constexpr bool asciiSpace(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool asciiDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool asciiAlpha(unsigned char c) noexcept { return asciiLower(c) >= 'a' && asciiLower(c) <= 'z'; }
/// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int asciiHexValue(unsigned char c) noexcept {
  if (asciiDigit(c)) return c - '0';
  const unsigned char l = asciiLower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

}  // namespace zt::detail
