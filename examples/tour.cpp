// A short tour of libzt: each step prints what it does.
#include <cstdio>
#include <sstream>
#include <string>

#include <zt/zt.h>

int main() {
  std::printf("libzt tour\n");

  std::printf("\n1. Every object a collection holds derives from ZtCollectable.\n");
  ZtCollectable a, b;
  std::printf("   a.isA() = 0x%x, a.isEqual(&a) = %d, a.isEqual(&b) = %d\n",
              static_cast<unsigned>(a.isA()), a.isEqual(&a), a.isEqual(&b));

  std::printf("\n2. Errors travel through one handler; a warning returns to the caller.\n");
  std::printf("   ");
  std::fflush(stdout);
  ZtThrow(ZtErrObject(MAIN_CRABS, sevDefault), static_cast<unsigned short>(0x801D));

  std::printf("\n3. The same save code writes portable text or binary, by the stream it gets.\n");
  {
    auto save = [](Ztvostream& s) { s << "a b" << 42; };
    std::ostringstream text, bytes;
    Ztpostream p(text);
    Ztbostream b(bytes);
    save(p);
    save(b);
    std::string shown;
    for (unsigned char c : bytes.str()) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned>(c));
      shown += hex;
    }
    std::printf("   portable: %s", text.str().c_str());
    std::printf("   binary:   %s\n", shown.c_str());
    std::istringstream in(text.str());
    Ztpistream q(in);
    char s[8];
    int n = 0;
    q.getString(s, sizeof s) >> n;
    std::printf("   read back: \"%s\" and %d\n", s, n);
  }

  std::printf("\nDone.\n");
  return 0;
}
