// Restores object graphs from arbitrary bytes on a binary stream.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "restore_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zt::fuzz::setUp();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Ztbistream s(in);
  for (int i = 0; i < 4; ++i) {
    ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(s);
    if (o == nullptr) break;
    zt::fuzz::exercise(o);
  }
  return 0;
}
