/*
 * Lowers only the soft limit, which an unprivileged process may raise again up to the hard one,
 * and restores it only if lowering it worked.
 */
#include "support/FileSizeLimit.h"

namespace test {

FileSizeLimit::FileSizeLimit(off_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &FPreviousAction);
  if (getrlimit(RLIMIT_FSIZE, &FPrevious) != 0) return;
  rlimit limit = FPrevious;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  FValid = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (FValid) setrlimit(RLIMIT_FSIZE, &FPrevious);
  sigaction(SIGXFSZ, &FPreviousAction, nullptr);
}

}  // namespace test
