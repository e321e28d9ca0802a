/*
 * Gives each TempDir its own directory, named from the process id and a counter, such as t1234-0,
 * so parallel test processes and several objects in one process stay apart. The file helpers open
 * in binary mode to keep bytes unchanged.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace zt::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> serial{0};
  const char* base = std::getenv("ZT_TEST_TMP");
  // ZT_TEST_TMP, when set, replaces the system's temporary location.
  fs::path dir = base ? fs::path(base) : fs::temp_directory_path() / "zt-tests";
  std::ostringstream name;
  name << "t" << ::getpid() << "-" << serial.fetch_add(1);
  fs::path full = dir / name.str();
  fs::create_directories(full);
  root_ = full.string();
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
