// Test support: bytes as hex text, so that stored formats are checked byte for byte.
//
//     EXPECT_EQ(zt::test::hex(bytes), "88 88 00 00 0a 80 05 00");
#pragma once

#include <string>
#include <string_view>

namespace zt::test {

/// Lower-case hex, two digits per byte, separated by single spaces.
std::string hex(std::string_view bytes);
std::string hex(const void* data, std::size_t size);
/// The bytes of a hex text; spaces are ignored.
std::string unhex(std::string_view text);

}  // namespace zt::test
