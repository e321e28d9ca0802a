// Fuzz target: ZtDate::parseFrom over arbitrary text. A parse either fails through the stream
// state and leaves the invalid date, or gives a valid date whose calendar parts convert back
// to the same day number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "zt/calendar/date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  // Read dates one after the other, as a reader of a list of dates would.
  for (int i = 0; i < 64 && is.good(); ++i) {
    ZtDate d(0, 0);
    d.parseFrom(is);
    if (is.fail()) {
      if (d.julian != 0) std::abort();
      break;
    }
    unsigned m, day, y;
    d.mdy(m, day, y);
    if (d.julian == 0 || ZtDate::jday(m, day, y) != d.julian) std::abort();
    if (d.weekDay() < 1 || d.weekDay() > 7 || d.day() < 1 || d.day() > 366) std::abort();
  }
  return 0;
}
