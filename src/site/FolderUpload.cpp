#include "site/FolderUpload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/FileName.h"
#include "core/Stream.h"
#include "site/FileDescriptor.h"
#include "site/MultipartParser.h"
#include "site/Route.h"
#include "site/UploadName.h"

namespace site {
namespace {

// Bytes of the body read at a time.
constexpr size_t kReadPiece = size_t{256} * 1024;  // bytes
// New files get what the process's umask leaves of these rights.
constexpr mode_t kFileMode = 0666;

class FileWriter : public MultipartSink {
 public:
  FileWriter(int folder, UploadReport& report) : FFolder(folder), FReport(report) {}
  ~FileWriter() override { Discard(); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Failed() const { return FReport.end == UploadEnd::kWriteFailed; }

  void PartStart(const PartHeaders& headers) override {
    if (Failed() || !headers.fileName || headers.fileName->empty()) return;
    FName = CleanUploadName(*headers.fileName);
    if (FName.empty() || IsScriptPath(core::FromFileName(FName))) {
      FReport.refused.push_back(*headers.fileName);
      return;
    }
    FSize = 0;
    FFile = FileDescriptor(::openat(FFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
    FNamed = false;
    if (!FFile.Valid()) {
      const int error = errno;
      // The file system has no unnamed files: the name is taken at once.
      if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return Fail(error);
      CreateNamed();
    }
  }

  void PartData(const uint8_t* data, size_t size) override {
    if (!FFile.Valid()) return;
    while (size > 0) {
      const ssize_t written = ::write(FFile.Get(), data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail(written < 0 ? errno : ENOSPC);
      data += written;
      size -= static_cast<size_t>(written);
      FSize += written;
    }
  }

  void PartEnd() override {
    if (!FFile.Valid()) return;
    if (!FNamed && !LinkUnderFreeName()) return;
    FFile.Reset();
    FNamed = false;
    FReport.received.push_back({FName, FSize});
  }

  // The file being written, if any, is given up: never left in the folder.
  void Discard() {
    if (FFile.Valid() && FNamed) (void)::unlinkat(FFolder, FName.c_str(), 0);
    FFile.Reset();
    FNamed = false;
  }

 private:
  void Fail(int error) {
    Discard();
    FReport.end = UploadEnd::kWriteFailed;
    FReport.error = error;
  }

  // Links the unnamed file under the first free name; false when it failed.
  bool LinkUnderFreeName() {
    const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
    for (int attempt = 1; attempt <= kMaxUploadNameAttempts; ++attempt) {
      const std::string name = NumberedUploadName(FName, attempt);
      if (::linkat(AT_FDCWD, self.c_str(), FFolder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        FName = name;
        return true;
      }
      if (errno != EEXIST) {
        Fail(errno);
        return false;
      }
    }
    Fail(EEXIST);
    return false;
  }

  void CreateNamed() {
    for (int attempt = 1; attempt <= kMaxUploadNameAttempts; ++attempt) {
      const std::string name = NumberedUploadName(FName, attempt);
      FFile = FileDescriptor(::openat(
          FFolder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kFileMode));
      if (FFile.Valid()) {
        FName = name;
        FNamed = true;
        return;
      }
      if (errno != EEXIST) return Fail(errno);
    }
    Fail(EEXIST);
  }

  const int FFolder;
  UploadReport& FReport;
  FileDescriptor FFile;  // the file of the current part, when it is written
  bool FNamed = false;   // FFile already has its name FName
  std::string FName;     // cleaned, then the name it landed under
  int64_t FSize = 0;
};

}  // namespace

UploadReport ReceiveFiles(VxStream& body, std::string_view boundary, int folder) {
  UploadReport report;
  MultipartParser parser(boundary);
  FileWriter writer(folder, report);
  std::vector<uint8_t> piece(kReadPiece);
  bool parsed = true;
  while (parsed && !writer.Failed() && !parser.Done()) {
    const int64_t read = body.Read(piece.data(), static_cast<int64_t>(piece.size()));
    if (read <= 0) break;
    parsed = parser.Feed(piece.data(), static_cast<size_t>(read), writer);
  }
  if (writer.Failed()) return report;
  if (!parser.Finish()) {
    writer.Discard();
    report.end = UploadEnd::kMalformed;
  }
  return report;
}

}  // namespace site
