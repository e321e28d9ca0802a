/*
 * Converts bytes to hex text and back, one four-bit half at a time.
 */
#include "support/hex.h"

#include <cctype>

namespace zt::test {

std::string hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) out += ' ';
    // For 0x8a the shift gives 8 and the mask gives 10, which indexes 'a'.
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string hex(std::string_view bytes) { return hex(bytes.data(), bytes.size()); }

std::string unhex(std::string_view text) {
  std::string out;
  // -1 means no first digit is waiting. For "0a", 0 waits, then 0 * 16 + 10 gives byte 10.
  int high = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

}  // namespace zt::test
