// Test support: a small, fast, deterministic random source for the model tests, so that a
// failing seed replays exactly. `salt` lets two tests given the same seed draw apart.
//
//     zt::test::Xorshift r(seed, 7);
//     unsigned n = r.in(0, 9);      // uniform in [0, 9]
//     if (r.oneIn(4)) ...           // true about one time in four
#pragma once

#include <cstdint>

namespace zt::test {

class Xorshift {
 public:
  explicit Xorshift(std::uint64_t seed, std::uint64_t salt = 0) : s_(seed * 0x9E3779B97F4A7C15ull + salt) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  unsigned in(unsigned lo, unsigned hi) { return lo + static_cast<unsigned>(next() % (hi - lo + 1)); }
  bool oneIn(unsigned n) { return next() % n == 0; }

 private:
  std::uint64_t s_;
};

}  // namespace zt::test
