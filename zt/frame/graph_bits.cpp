// Bit vectors inside a graph: ZtBitVec::saveOn's form while the graph is written in the
// defined form, a 4-byte length (through the graph count calls) and the bytes in the wide one.

#include <algorithm>
#include <ios>
#include <vector>

#include "zt/frame/persist.h"
#include "zt/frame/restore_entries.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include "zt/util/bit_vector.h"

namespace {

// Wide bytes are read this many at a time, so a length read from the input never reserves
// more than one piece ahead of what arrived.
constexpr unsigned long kBitsPiece = 4096;

unsigned long bytesForBits(unsigned long bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

template <class ReadPiece>
bool restoreWideBits(ZtBitVec& v, unsigned long bits, ReadPiece readPiece) {
  // A ZtBitVec counts its bits in an unsigned; the wide length is 32 bits, so every length
  // the wide form can hold fits.
  const unsigned long total = bytesForBits(bits);
  std::vector<unsigned char> got;
  unsigned char piece[kBitsPiece];
  while (got.size() < total) {
    const auto n = static_cast<unsigned>(std::min<unsigned long>(kBitsPiece, total - got.size()));
    if (!readPiece(piece, n)) return false;
    got.insert(got.end(), piece, piece + n);
  }
  ZtBitVec read(got.empty() ? nullptr : got.data(), static_cast<unsigned>(bits));
  if (read.length() != bits) return false;  // no memory for the bytes (reported)
  v = std::move(read);
  return true;
}

}  // namespace

void zt::saveGraphBits(Ztvostream& s, const ZtBitVec& v) {
  if (!savingWideGraph()) {
    v.saveOn(s);
    return;
  }
  saveGraphCount(s, v.length());
  if (s.fail() || v.byteCount() == 0) return;
  s.put(reinterpret_cast<const char*>(v.data()), v.byteCount());
}

void zt::saveGraphBits(ZtFile& f, const ZtBitVec& v) {
  if (!savingWideGraph()) {
    v.saveOn(f);
    return;
  }
  saveGraphCount(f, v.length());
  if (f.Error() != 0 || v.byteCount() == 0) return;
  f.Write(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.byteCount()));
}

bool zt::restoreGraphBits(Ztvistream& s, ZtBitVec& v) {
  if (!restoringWideGraph()) {
    v.restoreFrom(s);
    return !s.fail();
  }
  unsigned long bits = 0;
  if (!restoreGraphCount(s, bits)) return false;
  const bool ok = restoreWideBits(v, bits, [&](unsigned char* p, unsigned n) {
    s.get(reinterpret_cast<char*>(p), n);
    return !s.fail();
  });
  if (!ok) s.setstate(std::ios::failbit);
  return ok;
}

bool zt::restoreGraphBits(ZtFile& f, ZtBitVec& v) {
  if (!restoringWideGraph()) {
    v.restoreFrom(f);
    return f.Error() == 0 && f.Eof() == 0;
  }
  unsigned long bits = 0;
  if (!restoreGraphCount(f, bits)) return false;
  const bool ok = restoreWideBits(v, bits, [&](unsigned char* p, unsigned n) {
    return f.Read(reinterpret_cast<char*>(p), static_cast<int>(n)) != 0;
  });
  // A read that came short already shows on the file; no memory for the vector (reported)
  // fails it here, as it fails a stream.
  if (!ok && !zt::detail::failed(f)) zt::detail::fail(f);
  return ok;
}

unsigned zt::graphBitsStoreSize(const ZtBitVec& v) {
  return graphCountStoreSize(v.length()) + v.byteCount();
}
