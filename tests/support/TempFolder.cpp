/*
 * Gives a test its own folder on disk and moves whole files as untranslated bytes.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velanox-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` must be writable and holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = std::filesystem::canonical(pattern);
}

TempFolder::~TempFolder() {
  // With an error_code, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
