// Compiles arbitrary pattern text and searches arbitrary subjects with it.
// Input: one byte choosing the search start, the pattern up to the first NUL, then the subject
// (which may hold NULs of its own). Every answer must also be the one the former matcher
// (kept with the tests) gives, which scanned the whole rest of the text before matching.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zt/text/c_string.h"
#include "zt/text/regexp.h"
#include "zt/text/substring.h"
#include "tests/text/regexp_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int startChoice = data[0];
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t restSize = size - 1;
  const void* nul = std::memchr(rest, '\0', restSize);
  const std::size_t patLen = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - rest) : restSize;
  // The pattern in a buffer of exactly its size plus the NUL, so a read past its end is caught.
  std::string pattern(rest, patLen);
  std::string subject = nul ? std::string(rest + patLen + 1, restSize - patLen - 1) : std::string();

  ZtRegexp re(pattern.c_str());
  ZtRegexp copy(re);
  re = copy;
  re.status();
  ZtRegexp other("x");
  other = pattern.c_str();
  if (other.status() != copy.status()) std::abort();

  // Exactly sized heap copy of the subject, so reads past either end are caught.
  char* text = static_cast<char*>(std::malloc(subject.size() ? subject.size() : 1));
  std::memcpy(text, subject.data(), subject.size());
  const unsigned n = static_cast<unsigned>(subject.size());
  const int starts[] = {0, startChoice % (static_cast<int>(n) + 2), static_cast<int>(n), static_cast<int>(n) + 1, -1};
  for (int start : starts) {
    int len = -1;
    const int at = re.index(text, n, &len, start);
    if (at == -1) {
      if (len != 0) std::abort();
    } else if (at < start || len < 0 || static_cast<unsigned>(at) + static_cast<unsigned>(len) > n) {
      std::abort();
    }
    int oldLen = -1;
    if (zt::test::regexp_oracle::search(re.pattern(), text, n, start, &oldLen) != at || oldLen != len) std::abort();
  }
  std::free(text);

  // The same searches through the string class, which may hold NULs.
  const ZtCString str{std::string_view(subject)};
  for (int start : starts) {
    int len = -1;
    const int at = str.index(re, &len, start);
    const ZtCSubString m = str(re, start);
    if (m.start() != at || m.length() != static_cast<unsigned>(at < 0 ? 0 : len)) std::abort();
  }
  return 0;
}
