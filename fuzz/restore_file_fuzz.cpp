// Restores object graphs from an arbitrary file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "restore_support.h"
#include "zt/stream/file.h"

// Writes the input to a file named after the process id, then restores up to four graphs in turn
// through one ZtFile.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zt::fuzz::setUp();
  static const std::string path = "/tmp/zt-restore-fuzz-" + std::to_string(::getpid()) + ".bin";
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  {
    ZtFile f(path.c_str());
    for (int i = 0; i < 4; ++i) {
      ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(f);
      if (o == nullptr || ztRestoreFailed(f)) {
        // An object can come back even when the restore failed; exercise also deletes it, so it
        // goes there before the loop stops.
        if (o != nullptr) zt::fuzz::exercise(o);
        break;
      }
      zt::fuzz::exercise(o);
    }
  }
  std::remove(path.c_str());
  return 0;
}
