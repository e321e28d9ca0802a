// Stream buffers over one block of memory: MemoryOut writes into a preallocated block and
// MemoryIn reads a block, so that what the suite measures is the encoding and decoding, not
// the growth or copying of a string.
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

class MemoryIn final : public std::streambuf {
 public:
  explicit MemoryIn(const std::string& block) : block_(block) { rewind(); }
  void rewind() {
    char* p = const_cast<char*>(block_.data());
    setg(p, p, p + block_.size());
  }

 private:
  const std::string& block_;
};

}  // namespace ztbench
