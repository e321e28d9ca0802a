// ztdump's decoder on arbitrary bytes: the first byte picks the medium (or lets the first bytes
// tell it, as the tool does), the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/graph_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ztool::Medium medium = ztool::Medium::file;
  switch (data[0] % 4) {
    case 0: medium = ztool::Medium::file; break;
    case 1: medium = ztool::Medium::binary; break;
    case 2: medium = ztool::Medium::portable; break;
    default:
      if (!ztool::detectMedium(bytes.substr(0, 64), medium)) return 0;
  }
  std::string tree;
  const auto reader = ztool::dump::readerFor(medium, std::move(bytes));
  const ztool::dump::Result r = ztool::dump::run(*reader, data[0] & 4, tree);
  // A run that went through names no reason; one that stopped always does.
  if (r.ok != r.stop.reason.empty()) __builtin_trap();
  return 0;
}
