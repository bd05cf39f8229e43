// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes, and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>

namespace test {

class TempFolder {
 public:
  // Raises std::runtime_error when the folder cannot be made. Its path is
  // canonical (no symbolic link in it), as the program's own paths are.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// Replaces the file's content with `bytes`, creating the file.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The whole content of the file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace test
