/*
 * Opens a scratch file that has no name left in its folder, directly or by unlinking a named one.
 */
#include "core/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace core {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

int OpenUnnamedFile(const std::string& folder) {
  int file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (file >= 0) return file;
  // These errors mean unnamed files are not supported here; after another, the named attempt is
  // skipped and errno is kept.
  if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
  std::string name = folder + "/velanox-XXXXXX";
  file = ::mkostemp(name.data(), O_CLOEXEC);
  if (file < 0) return -1;
  ::unlink(name.c_str());
  return file;
}

bool MeansNoRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

}  // namespace core
