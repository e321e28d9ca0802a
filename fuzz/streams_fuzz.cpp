// Feeds arbitrary bytes to the portable text reader and the binary reader.
//
// Input layout: byte 0 is the number k of operations; the next 2k bytes are the script (an
// operation byte and a parameter byte each); every byte after the script is the stream read
// by both readers. The script picks every extraction kind, getString with buffers of 0 to 39
// bytes, and arrays of 0 to 8 elements. Buffers are allocated with their exact size so that
// the sanitizers see any access past them. When the script is done, the rest of the input is
// read the way a restore would, until the stream fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zt/frame/error.h"
#include "zt/stream/bstream.h"
#include "zt/stream/pstream.h"

namespace {

// Formats each report as the default handler would, so its arguments are read, and returns.
void formattingHandler(ZtErrObject err, va_list* args) {
  char text[80];
  ztFormatError(text, sizeof text, err, args);
}

template <class T>
void readArray(Ztvistream& s, unsigned n) {
  std::vector<T> values(n);
  s.get(values.data(), n);
}

void readString(Ztvistream& s, unsigned n) {
  std::unique_ptr<char[]> buf(new char[n]);
  s.getString(buf.get(), n);
  // With room for it, the buffer always ends in a NUL within its n bytes.
  if (n > 0 && std::memchr(buf.get(), '\0', n) == nullptr) std::abort();
}

void step(Ztvistream& s, Ztpistream* portable, std::uint8_t op, std::uint8_t param) {
  const unsigned n = param % 9u;
  char c;
  unsigned char uc;
  double d;
  float f;
  int i;
  long l;
  short sh;
  unsigned short us;
  unsigned u;
  unsigned long ul;
  switch (op % 30u) {
    case 0: s.get(); break;
    case 1: s.get(c); break;
    case 2: s.get(uc); break;
    case 3: readArray<char>(s, n); break;
    case 4: readArray<double>(s, n); break;
    case 5: readArray<float>(s, n); break;
    case 6: readArray<int>(s, n); break;
    case 7: readArray<long>(s, n); break;
    case 8: readArray<short>(s, n); break;
    case 9: readArray<unsigned char>(s, n); break;
    case 10: readArray<unsigned short>(s, n); break;
    case 11: readArray<unsigned>(s, n); break;
    case 12: readArray<unsigned long>(s, n); break;
    case 13: readString(s, param % 40u); break;
    case 14: s >> c; break;
    case 15: s >> d; break;
    case 16: s >> f; break;
    case 17: s >> i; break;
    case 18: s >> l; break;
    case 19: s >> sh; break;
    case 20: s >> uc; break;
    case 21: s >> us; break;
    case 22: s >> u; break;
    case 23: s >> ul; break;
    case 24:
      if (portable != nullptr) portable->getCChar();
      break;
    case 25:
      if (portable != nullptr) portable->checkRead();
      break;
    case 26:
      if (portable != nullptr) skipWhite(*portable);
      break;
    case 27:
      if (portable != nullptr) portable->syntaxErr("x", static_cast<char>(param));
      break;
    default: s.clear(); break;  // read on after a failure
  }
}

void runScript(Ztvistream& s, Ztpistream* portable, const std::uint8_t* script, std::size_t ops) {
  for (std::size_t k = 0; k < ops; ++k) step(s, portable, script[2 * k], script[2 * k + 1]);
  // What a restore does with the rest: characters, numbers and strings until the state fails.
  for (int round = 0; round < 4096 && s.good(); ++round) {
    char c = 0;
    s >> c;
    if (c == '"' || c == 0x03) readString(s, 16);
    int i;
    s >> i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ZtErrHandler installed = setZtErrHandler(&formattingHandler);
  (void)installed;
  if (size == 0) return 0;
  std::size_t ops = data[0];
  if (2 * ops > size - 1) ops = (size - 1) / 2;
  const std::uint8_t* script = data + 1;
  const std::string input(reinterpret_cast<const char*>(script + 2 * ops), size - 1 - 2 * ops);

  {
    std::istringstream text(input);
    Ztpistream p(text);
    runScript(p, &p, script, ops);
  }
  {
    std::istringstream bytes(input);
    Ztbistream b(bytes);
    runScript(b, nullptr, script, ops);
  }
  return 0;
}
