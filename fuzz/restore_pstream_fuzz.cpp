// Restores object graphs from arbitrary portable text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "restore_support.h"

// Restores up to four graphs in turn from one text stream, stopping at the first null.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zt::fuzz::setUp();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Ztpistream s(in);
  for (int i = 0; i < 4; ++i) {
    ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(s);
    if (o == nullptr) break;
    // The graph is deleted in here, so o is dangling afterwards.
    zt::fuzz::exercise(o);
  }
  return 0;
}
