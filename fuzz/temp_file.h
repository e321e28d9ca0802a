// Fuzz support: a temporary file holding one input, removed when the run is over, for the
// targets that read their input through ZtFile as well as through streams.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

class TempFile {
 public:
  TempFile(const std::uint8_t* data, std::size_t size) {
    const int fd = mkstemp(name_);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }
  ~TempFile() { std::remove(name_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* name() const { return name_; }

 private:
  char name_[32] = "/tmp/zt_fuzz_input_XXXXXX";
};
