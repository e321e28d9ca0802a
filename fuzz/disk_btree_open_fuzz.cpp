// Opens an arbitrary file as a disk B-tree and looks keys up, inserts, removes, walks and
// clears it. The input's last bytes (at most 64) also drive the operations.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "zt/frame/error.h"
#include "zt/stream/disk_btree.h"

namespace {
void quietHandler(ZtErrObject, va_list*) {}

void checkKey(const char* k) {
  // A stored key handed out is always a terminated string of at most 15 characters.
  if (k != nullptr && std::strlen(k) > 15) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (setZtErrHandler(quietHandler), true);
  (void)quiet;
  static const std::string path = "/tmp/zt-disk-btree-fuzz-" + std::to_string(::getpid()) + ".bin";
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  const std::size_t steps = size < 64 ? size : 64;
  const std::uint8_t* script = data + size - steps;
  {
    ZtFileManager fm(path.c_str());
    ZtBTreeOnDisk tree(fm, 1 + (size % 5));
    long v = 0;
    for (int i = 0; i < 8; ++i) {
      char k[8];
      std::snprintf(k, sizeof k, "k%03d", i * 57);
      checkKey(tree.findKeyAndValue(k, v));
    }
    (void)tree.entries();
    (void)tree.height();
    for (std::size_t i = 0; i < steps; ++i) {
      const std::uint8_t b = script[i];
      char k[8];
      std::snprintf(k, sizeof k, "k%03d", (b >> 2) * 7 % 460);
      switch (b & 3) {
        case 0:
        case 1:
          tree.insertKeyAndValue(k, b);
          break;
        case 2:
          tree.removeKeyAndValue(k, v);
          break;
        case 3:
          checkKey(tree.findKeyAndValue(k, v));
          tree.findValue(k, b);
          break;
      }
    }
    tree.apl(tree.rootOffset, [](const char* k, long, void*) { checkKey(k); }, nullptr);
    if (steps > 0 && (script[0] & 1) != 0) tree.clear();
  }
  {
    // What the operations left must open again without harm.
    ZtFileManager fm(path.c_str());
    ZtBTreeOnDisk tree(fm, 2);
    (void)tree.entries();
  }
  std::remove(path.c_str());
  return 0;
}
