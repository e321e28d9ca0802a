// Restores strings from hostile bytes through every medium: a portable text stream, a binary
// stream and a ZtFile over a temporary file holding the bytes. Each restored string must keep
// its invariants and store and restore again unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "temp_file.h"
#include "zt/frame/error.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"
#include "zt/text/c_string.h"

namespace {

// The readers report syntax errors; the fuzzer lets them return and go on.
void quiet(ZtErrObject, va_list*) {}

constexpr int kMaxStrings = 64;

void checkString(const ZtCString& s) {
  if (s.data()[s.length()] != '\0' || s.capacity() < s.length()) std::abort();
  // Store and restore through the binary form (which ends the characters at a NUL).
  std::stringstream buf;
  Ztbostream out(buf);
  s.saveOn(out);
  if (out.fail()) std::abort();
  Ztbistream in(buf);
  ZtCString back;
  back.restoreFrom(in);
  const std::size_t upToNul = std::strlen(s.data());
  if (back.length() != upToNul || std::memcmp(back.data(), s.data(), upToNul) != 0) std::abort();
}

template <class Stream>
void restoreAll(Stream& st) {
  for (int i = 0; i < kMaxStrings && st.good(); ++i) {
    ZtCString s("previous");
    ZtCString shared = s;
    s.restoreFrom(st);
    if (!(shared == "previous")) std::abort();
    checkString(s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setZtErrHandler(&quiet);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  {
    std::istringstream in(bytes);
    Ztpistream ps(in);
    restoreAll(ps);
  }
  {
    std::istringstream in(bytes);
    Ztbistream bs(in);
    restoreAll(bs);
  }
  {
    const TempFile temp(data, size);
    ZtFile file(temp.name());
    for (int i = 0; i < kMaxStrings && !file.Eof() && !file.Error(); ++i) {
      ZtCString s("previous");
      s.restoreFrom(file);
      checkString(s);
    }
  }
  return 0;
}
