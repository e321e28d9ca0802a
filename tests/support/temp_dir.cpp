#include "support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zt::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("ZT_TEST_TMP");
  fs::path dir = base ? fs::path(base) : fs::temp_directory_path() / "zt-tests";
  fs::create_directories(dir);
  // A directory made new for this one (mkdtemp), never one a process of the same number left
  // behind: a test must not find another's files in its place.
  std::ostringstream name;
  name << "t" << ::getpid() << "-XXXXXX";
  std::string pattern = (dir / name.str()).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw fs::filesystem_error("mkdtemp", dir, std::error_code(errno, std::generic_category()));
  root_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempDir::path(const std::string& name) const { return (fs::path(root_) / name).string(); }

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zt::test
