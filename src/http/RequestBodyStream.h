// Where a request body is kept while its request is served: in memory up to
// a limit, beyond it in an unnamed temporary file (made with O_TMPFILE in
// the system's temporary folder, $TMPDIR or /tmp), which no other process
// can open and which disappears with the stream. A body of any size thus
// never takes more memory than the limit.
//
// One owner at a time, like every stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Exception.h"
#include "core/Stream.h"
#include "core/TemporaryFile.h"

namespace http {

// Opens the file a body goes to in `folder` (the system's temporary
// folder): a descriptor open for reading and writing, which the stream
// closes; raises as RequestBodyStream's constructor does.
using SpoolFileOpener = std::function<int(const std::string& folder)>;

class RequestBodyStream : public VxStream {
 public:
  // Keeps at most `memoryLimit` bytes in memory. A body announced above it
  // (`announcedSize`, -1 when unknown) goes to the file from the start.
  // Raises EFOpenError ("Impossible de créer le fichier temporaire dans
  // \"%s\". %s") when the file cannot be made, VxTemporaryFolderFullError
  // ("Le dossier temporaire \"%s\" est plein : le corps de la requête n'a
  // pas pu y être écrit.") when the folder has no room for it. `openFile`
  // makes the file (none: an unnamed file, as above).
  explicit RequestBodyStream(int64_t memoryLimit, int64_t announcedSize = -1,
                             SpoolFileOpener openFile = {});
  // Closes the file, which the system then frees.
  ~RequestBodyStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // A write that would take the bytes past the memory limit moves them to
  // the file first. Raises as the constructor does, and
  // VxTemporaryFolderFullError when the file cannot grow for lack of room.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, VxSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  // The file's descriptor once the bytes went to it; -1 while they are in memory.
  int FileHandle() const { return FFile; }

 private:
  // Moves what memory holds to a new file.
  void MoveToFile();
  int OpenFile();
  // Raises VxTemporaryFolderFullError when `error` means there is no room.
  void CheckRoom(int error) const;

  int64_t FMemoryLimit;
  std::string FFolder;        // where the file was made; empty before
  SpoolFileOpener FOpenFile;  // none: OpenUnnamedFile
  VxMemoryStream FMemory;     // the bytes until they move to the file
  int FFile = -1;
  int64_t FPosition = 0;  // in the file
};

}  // namespace http
