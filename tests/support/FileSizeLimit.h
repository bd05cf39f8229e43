// A disk that fills up, without root: while a FileSizeLimit lives, no file
// this process writes may grow past a size (RLIMIT_FSIZE). A write that
// would cross it writes what fits and the next one fails (EFBIG), as writes
// do when the disk fills up partway. SIGXFSZ, which the system sends with
// the failure, is ignored meanwhile.
//
// Process-wide: for single-threaded tests that write no other file meanwhile.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t bytes);
  // Puts back the limit and the SIGXFSZ handling there were before.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit is in force (setrlimit may be refused).
  bool Valid() const { return FValid; }

 private:
  rlimit FPrevious{};
  struct sigaction FPreviousAction {};
  bool FValid = false;
};

}  // namespace test
