// Opens an arbitrary file as a file-space manager and allocates and frees blocks in it. The
// input's last bytes (at most 48) also drive the operations, so a mutation changes both the
// file and what is done with it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "zt/frame/error.h"
#include "zt/stream/file_manager.h"

namespace {
void quietHandler(ZtErrObject, va_list*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (setZtErrHandler(quietHandler), true);
  (void)quiet;
  static const std::string path = "/tmp/zt-file-manager-fuzz-" + std::to_string(::getpid()) + ".bin";
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  const std::size_t steps = size < 48 ? size : 48;
  const std::uint8_t* script = data + size - steps;
  for (int round = 0; round < 2; ++round) {  // the second round reopens what the first left
    ZtFileManager fm(path.c_str());
    std::vector<ZtOffset> blocks;
    for (std::size_t i = 0; i < steps; ++i) {
      const std::uint8_t b = script[i];
      switch (b & 3) {
        case 0:
        case 1:
          if (const ZtOffset off = fm.allocate(1u + (b >> 2) * 37u); off != -1) {
            blocks.push_back(off);
            fm.SeekTo(off);
            fm.Write(static_cast<char>(b));
          }
          break;
        case 2:
          if (!blocks.empty()) {
            fm.deallocate(blocks[b % blocks.size()]);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b % blocks.size()));
          }
          break;
        case 3:
          fm.deallocate(80 + (b >> 2) * 6);  // an offset from the file's own blocks, or none
          break;
      }
    }
  }
  std::remove(path.c_str());
  return 0;
}
