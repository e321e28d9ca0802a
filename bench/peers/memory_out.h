// A stream buffer writing into one preallocated block, so that what the suite measures is the
// encoding, not the growth of a string.
#pragma once

#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

namespace ztbench {

class MemoryOut final : public std::streambuf {
 public:
  explicit MemoryOut(std::size_t capacity) : block_(capacity) { rewind(); }
  void rewind() { setp(block_.data(), block_.data() + block_.size()); }
  std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }
  const char* data() const { return block_.data(); }
  std::string str() const { return {block_.data(), size()}; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize room = epptr() - pptr();
    if (n > room) n = room;
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }

 private:
  std::vector<char> block_;
};

}  // namespace ztbench
