// One script request carried out on a worker of the FastCGI pool: the
// request's variables and body go out as records, the script's output comes
// back into the HTTP answer as it is written, its error output into the log.
//
// Runs on the connection thread of the request and blocks it until the
// script has ended, failed, run past its time limit or been stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Text.h"
#include "site/CgiEnvironment.h"
#include "site/ScriptRunner.h"

class VxHTTPRequestInfo;
class VxHTTPResponseInfo;
class VxStream;

namespace site {

class FastCgiPool;

// Appends an entry to the activity log (message, level).
using LogWriter = std::function<void(const String& message, int level)>;

// The request body as the script reads it: bytes already in memory (a
// small form the engine decoded), or the request's body stream, which keeps
// a large body in a temporary file. The stream is read a piece at a time as
// the records go out, so a body never sits in memory whole.
class RequestBody {
 public:
  // No body.
  RequestBody() = default;
  // The bytes of `stream` from its start to its end; the stream is borrowed
  // and must outlive the body.
  explicit RequestBody(VxStream* stream);
  // Bytes already in memory.
  explicit RequestBody(std::string bytes);

  // The body's length in bytes, -1 without a body.
  int64_t Length() const { return FLength; }
  // Up to `capacity` next bytes; 0 at the end.
  size_t Read(uint8_t* buffer, size_t capacity);
  // Whether every byte has been read.
  bool AtEnd() const { return FDone >= FLength; }

 private:
  VxStream* FStream = nullptr;
  std::string FBytes;
  int64_t FLength = -1;
  int64_t FDone = 0;
};

// What one request hands to its worker.
struct FastCgiJob {
  CgiParams params;   // the request's variables
  String scriptFile;  // SCRIPT_FILENAME, for the log
  // The time limit (0: none) and the stop signal of the request's script.
  RunLimits limits;
};

// Carries out `job` with `body` on a worker of `pool` and fills or writes
// the answer through `response` (see CgiAnswer). The time limit counts from
// the call, the wait for a free worker included. A script that runs past
// it, or while the stop signal is raised, has its worker killed (the pool
// replaces it) and is answered 504 (ScriptTimedOutPage) or 503 with the
// connection closing (ScriptStoppedPage), the log naming the script and why
// at level 1, as the command-line way does; so is a request still waiting
// for a worker then. A worker that fails
// before its header, or a pool whose workers cannot start, gives 502; no
// worker because the pool is stopped gives 503. Once the header has gone
// out, a failure closes the connection instead. Failures are logged at
// level 0, the script's error output at level 1, all through `log`. Errors
// of the client's connection propagate; the worker is then killed and
// replaced, as after any request that did not end properly.
void RunFastCgiRequest(FastCgiPool& pool, const FastCgiJob& job, RequestBody& body,
                       VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                       const LogWriter& log);

}  // namespace site
