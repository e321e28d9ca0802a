// Test support: a temporary directory for one test, removed with everything in it when the
// TempDir goes out of scope.
//
//     zt::test::TempDir dir;
//     std::string path = dir.path("data.bin");
#pragma once

#include <string>

namespace zt::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& root() const { return root_; }
  /// The full path of `name` inside the directory (the file is not created).
  std::string path(const std::string& name) const;

 private:
  std::string root_;
};

/// The bytes of a whole file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);
/// Replaces a file's contents with `bytes`.
void writeFileBytes(const std::string& path, const std::string& bytes);

}  // namespace zt::test
