// PHP for the request handler: which way the PHP setting runs scripts
// (site/PhpProgram.h), the FastCGI pool when it names php-cgi, and the
// answers to script requests that go that way or find no usable PHP.
//
// The program around it starts the gateway when serving starts and stops it
// before serving stops, so no php-cgi outlives serving; a request that comes
// in between (or without any start, as in a bare handler) starts what it
// needs itself. Every member may be called from any thread, several at once;
// Start and Stop block while processes start or end.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "core/Text.h"
#include "site/FastCgiRequest.h"
#include "site/PhpProgram.h"

class VxContext;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace site {

class FastCgiPool;

// The default of the script time limit, in seconds.
inline constexpr int kDefaultPhpTimeLimit = 120;

// A script request as the handler resolved it.
struct PhpScript {
  String file;        // the resolved .php file inside the site folder (SCRIPT_FILENAME)
  String name;        // the decoded document's part naming the script (SCRIPT_NAME)
  String pathInfo;    // the rest of the document after the script, "" when none
  String siteFolder;  // the site folder, resolved (DOCUMENT_ROOT)
};

class PhpGateway {
 public:
  explicit PhpGateway(LogWriter log);
  // Stops.
  ~PhpGateway();
  PhpGateway(const PhpGateway&) = delete;
  PhpGateway& operator=(const PhpGateway&) = delete;

  // Serving starts: checks `setting`, logs why when no PHP can be used (only
  // then), and starts the FastCGI pool when the setting names php-cgi. `timeLimitSeconds`
  // bounds each FastCGI script (0: no limit).
  void Start(const String& setting, int timeLimitSeconds = kDefaultPhpTimeLimit);
  // Serving stops: ends the pool's processes, busy ones included. Until the
  // next Start, FastCGI requests are answered 503.
  void Stop();

  // The program `setting` names, checked again when the setting differs from
  // the last one checked (or named nothing usable then).
  PhpProgram ProgramFor(const String& setting);

  // Answers a script request that goes through FastCGI, or the 502 page when
  // `setting` names no usable PHP. False, with nothing done, when the setting
  // names a command-line program: the caller runs the script itself.
  bool Answer(const String& setting, const PhpScript& script, VxContext* context,
              VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);

  // The pool's worker process ids (empty without a pool), for checks.
  std::vector<pid_t> WorkerIds() const;

 private:
  // The pool for the FastCGI program, started when missing; null when
  // stopped or when no worker can be started (`problem` says why).
  std::shared_ptr<FastCgiPool> PoolFor(const PhpProgram& program, String& problem);
  void CheckLocked(const String& setting, std::shared_ptr<FastCgiPool>& replaced);

  const LogWriter FLog;
  mutable std::mutex FLock;
  bool FChecked = false;  // guarded by FLock
  String FSetting;        // guarded by FLock: the setting last checked
  PhpProgram FProgram;    // guarded by FLock: what it names
  bool FStopped = false;  // guarded by FLock
  std::chrono::seconds FTimeLimit{kDefaultPhpTimeLimit};  // guarded by FLock
  std::shared_ptr<FastCgiPool> FPool;                     // guarded by FLock; runs FProgram
};

// The variables of a request for the script (see CgiEnvironment.h).
CgiRequest CgiRequestOf(const PhpScript& script, VxContext* context, VxHTTPRequestInfo& request,
                        VxHTTPResponseInfo& response, int64_t contentLength);

}  // namespace site
