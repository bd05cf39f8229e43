// Files sent to a folder in a multipart/form-data body, written into it.
//
// Each file part is written as it is read into a file of the folder that
// has no name yet (O_TMPFILE), then linked under its cleaned name
// (UploadName.h), or the first numbered name that is free: the link fails
// rather than replace anything, so two uploads of one name at once both
// land and no existing entry is ever overwritten. A file cut short never
// appears. Where the folder's file system has no unnamed files, the file is
// created under its final name at once (O_CREAT | O_EXCL) and removed when
// cut short.
//
// Parts that are no file (other form fields) and file inputs left empty
// are skipped; a name left empty by cleaning, or naming a script the site
// would run (".php"), is refused.
//
// Any thread; reads `body` and writes in `folder` only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VxStream;

namespace site {

// Numbered names tried for one file before it is refused.
inline constexpr int kMaxUploadNameAttempts = 1000;

enum class UploadEnd {
  kComplete,     // the whole body was read
  kMalformed,    // the body is no multipart body with that boundary
  kWriteFailed,  // a file could not be made or written (`error`)
};

// One file that landed: its name in the folder and its size.
struct ReceivedFile {
  std::string name;  // bytes
  int64_t size = 0;  // bytes
};

struct UploadReport {
  UploadEnd end = UploadEnd::kComplete;
  int error = 0;  // errno when kWriteFailed
  // In the order of the body; those before a failure stay in the folder.
  std::vector<ReceivedFile> received;
  // File names as sent that were refused.
  std::vector<std::string> refused;
};

// Reads `body` from its position to its end as a multipart body with
// `boundary` and writes its files into the folder open as `folder` (a
// descriptor of the folder). Memory stays bounded whatever the sizes.
UploadReport ReceiveFiles(VxStream& body, std::string_view boundary, int folder);

}  // namespace site
