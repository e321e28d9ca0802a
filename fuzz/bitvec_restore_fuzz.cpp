// Restores bit vectors from hostile bytes through every medium: a portable text stream, a
// binary stream and a ZtFile over a temporary file holding the bytes, and reads the same bytes
// as the vector's text form. Every vector read must keep its invariants (no bit set beyond its
// length) and store and restore again unchanged; a failed restore must leave the vector as it
// was.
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
#include "zt/util/bit_vector.h"

namespace {

// The portable reader reports syntax errors; the fuzzer lets it return and go on.
void quiet(ZtErrObject, va_list*) {}

constexpr int kMaxVectors = 64;

void checkVector(const ZtBitVec& v) {
  const unsigned n = v.byteCount();
  if ((v.length() == 0) != (v.data() == nullptr)) std::abort();
  if (n != 0 && v.length() % 8 != 0 && (v.data()[n - 1] >> (v.length() % 8)) != 0) std::abort();
  if (sum(v) > v.length()) std::abort();
  if (v.length() > 65535) return;  // read from text, beyond what the stored form holds
  std::stringstream buf;
  Ztbostream out(buf);
  v.saveOn(out);
  if (out.fail()) std::abort();
  Ztbistream in(buf);
  ZtBitVec back;
  back.restoreFrom(in);
  if (!back.isEqual(v) || back.hash() != v.hash()) std::abort();
}

template <class Stream>
void restoreAll(Stream& st) {
  for (int i = 0; i < kMaxVectors && st.good(); ++i) {
    ZtBitVec v(11, 1);
    const ZtBitVec before = v;
    v.restoreFrom(st);
    if (st.fail() && !v.isEqual(before)) std::abort();
    checkVector(v);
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
    for (int i = 0; i < kMaxVectors && !file.Eof() && !file.Error(); ++i) {
      ZtBitVec v(11, 1);
      const ZtBitVec before = v;
      v.restoreFrom(file);
      // A restore takes a whole vector or nothing.
      if ((file.Eof() || file.Error()) && !v.isEqual(before)) std::abort();
      checkVector(v);
    }
  }
  {
    std::istringstream in(bytes);
    ZtBitVec v(5, 1);
    in >> v;
    checkVector(v);
  }
  return 0;
}
