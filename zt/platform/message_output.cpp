/*
 * Reports a captioned message on standard error, taking null pointers as empty strings.
 */
#include "zt/platform/message_output.h"

#include <cstdio>
#include <string>

namespace zt::platform {

void showMessage(const char* caption, const char* text) noexcept {
  try {
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Building the string may throw, and an exception leaving a noexcept function ends the
    // program; the pieces go out without a string.
    std::fputs(caption ? caption : "", stderr);
    std::fputs(": ", stderr);
    std::fputs(text ? text : "", stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
}

}  // namespace zt::platform
