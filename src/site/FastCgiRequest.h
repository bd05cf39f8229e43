// One script request carried out on a worker of the FastCGI pool: the
// request's variables and body go out as records, the script's output comes
// back into the HTTP answer as it is written, its error output into the log.
//
// Runs on the connection thread of the request and blocks it until the
// script has ended, failed or run past its time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/Text.h"
#include "site/CgiEnvironment.h"

class VxHTTPRequestInfo;
class VxHTTPResponseInfo;
class VxStream;

namespace site {

class FastCgiPool;

// Appends an entry to the activity log (message, level).
using LogWriter = std::function<void(const String& message, int level)>;

// The request body as the script reads it.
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

// Carries out the request on a worker of `pool` and fills or writes the
// answer through `response` (see CgiAnswer). `timeLimit` (zero: none) ends
// a script that runs longer: its worker is killed and the answer is 504.
// A worker that fails before its header, or a pool whose workers cannot
// start, gives 502; no worker because the pool is stopped gives 503. Failures and the script's
// error output are logged through `log` (errors at level 0, the script's error output at level 1).
// Errors of the client's connection propagate; the worker is then killed and replaced, as after any
// request that did not end properly.
void RunFastCgiRequest(FastCgiPool& pool, const CgiParams& params, RequestBody& body,
                       std::chrono::seconds timeLimit, VxHTTPRequestInfo& request,
                       VxHTTPResponseInfo& response, const LogWriter& log);

}  // namespace site
