// Reads strings from arbitrary text with the string's stream readers: readFile, readString,
// readLine (with the skip-white-space setting on and off), readToDelim, readToken and the
// extraction operator. Each string read must keep its invariants, hold none of the characters
// its reader stops at, and leave a copy made before the read unchanged.
//
// Input: byte 0 picks the delimiter for readToDelim, byte 1 seeds the order of the readers;
// the rest is the text read.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "zt/frame/error.h"
#include "zt/text/c_string.h"

namespace {

void quiet(ZtErrObject, va_list*) {}

constexpr int kMaxReads = 64;

void checkString(const ZtCString& s) {
  if (s.data()[s.length()] != '\0' || s.capacity() < s.length()) std::abort();
}

bool holds(const ZtCString& s, char c) { return std::memchr(s.data(), c, s.length()) != nullptr; }

bool holdsSpace(const ZtCString& s) {
  for (unsigned i = 0; i < s.length(); ++i)
    if (std::isspace(static_cast<unsigned char>(s.data()[i]))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  setZtErrHandler(&quiet);
  const char delim = static_cast<char>(data[0]);
  unsigned pick = data[1];
  std::istringstream is(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  const int skipping = ZtCString::skipWhitespace(1);
  for (int i = 0; i < kMaxReads && is.good(); ++i) {
    ZtCString s("previous");
    const ZtCString shared = s;
    const unsigned reader = pick % 7;
    pick = pick * 5 + 3;  // walk through the readers in an order the input chose
    switch (reader) {
      case 0: s.readFile(is); break;
      case 1: s.readString(is); break;
      case 2:
      case 3:
        ZtCString::skipWhitespace(reader == 2 ? 1 : 0);
        s.readLine(is);
        ZtCString::skipWhitespace(1);
        break;
      case 4: s.readToDelim(is, delim); break;
      case 5: s.readToken(is); break;
      default: is >> s; break;
    }
    if (!(shared == "previous")) std::abort();
    checkString(s);
    if ((reader == 0 || reader == 1) && holds(s, '\0')) std::abort();
    if ((reader == 2 || reader == 3) && holds(s, '\n')) std::abort();
    if (reader == 4 && holds(s, delim)) std::abort();
    if (reader >= 5 && !is.fail() && holdsSpace(s)) std::abort();
  }
  ZtCString::skipWhitespace(skipping);
  return 0;
}
