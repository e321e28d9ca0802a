// Opens a file beside an arbitrary journal, so that the opening rolls the journal back. The
// input's first byte chooses whether the journal's checks are made to pass (so that what the
// records say is explored, not only their checks) and the file's length; the rest is the
// journal. A sound rollback leaves no journal and the file at the journal's recorded length.
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zt/frame/error.h"
#include "zt/stream/file.h"
#include "zt/stream/journal.h"

namespace {

void quietHandler(ZtErrObject, va_list*) {}

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Gives the journal the magic number and checks that pass, record by record, as far as its
// lengths allow.
void seal(std::vector<std::uint8_t>& j) {
  if (j.size() < 24) return;
  const char magic[8] = {'Z', 'T', 'J', 'R', 'N', 'L', '0', '1'};
  for (int i = 0; i < 8; ++i) j[i] = static_cast<std::uint8_t>(magic[i]);
  put32(&j[20], zt::detail::crc32(j.data(), 20));
  std::size_t at = 24;
  while (j.size() - at >= 16) {
    const std::uint32_t n = get32(&j[at + 8]);
    if (n > 65536 || n > j.size() - at - 16) break;
    std::uint32_t crc = zt::detail::crc32(&j[16], 4);
    crc = zt::detail::crc32(&j[at], 12, crc);
    crc = zt::detail::crc32(&j[at + 16], n, crc);
    put32(&j[at + 12], crc);
    at += 16 + n;
  }
}

bool writeAll(const std::string& path, const std::uint8_t* p, std::size_t n) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(p, 1, n, out) == n;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (setZtErrHandler(quietHandler), true);
  (void)quiet;
  if (size == 0) return 0;
  static const std::string path = "/tmp/zt-journal-fuzz-" + std::to_string(::getpid()) + ".bin";
  const std::string journal = path + "-journal";
  std::vector<std::uint8_t> main(static_cast<std::size_t>(data[0] >> 1) * 64);
  for (std::size_t i = 0; i < main.size(); ++i) main[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> j(data + 1, data + size);
  if (data[0] & 1) seal(j);
  if (!writeAll(path, main.data(), main.size()) || !writeAll(journal, j.data(), j.size())) return 0;
  {
    ZtFile f(path.c_str());
    if (f.Error() == 0) {
      // Opened: the journal was rolled back or dropped, never left to be applied again.
      if (zt::journalPresent(path.c_str())) std::abort();
      if (j.size() >= 24 && (data[0] & 1)) {
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i) length = (length << 8) | j[8 + static_cast<std::size_t>(i)];
        if (f.Length() != static_cast<std::int64_t>(length)) std::abort();
      }
    }
  }
  std::remove(journal.c_str());
  std::remove(path.c_str());
  return 0;
}
