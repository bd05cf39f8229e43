// PHP for one period of serving: which way the interpreter setting runs
// scripts (site/PhpProgram.h), the FastCGI pool when it names php-cgi, and
// the answers to script requests that go that way or find no usable PHP.
//
// The program around it starts the gateway once serving has started and
// stops it once serving has stopped, so no php-cgi outlives serving; a
// request that comes before the start (or without any, as to a bare
// handler) starts what it needs itself. Every member may be called from any
// thread, several at once; Start and Stop block while processes start or
// end.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/Text.h"
#include "site/CgiEnvironment.h"
#include "site/FastCgiRequest.h"
#include "site/PhpProgram.h"
#include "site/ServingSettings.h"

class VxContext;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace site {

class FastCgiPool;
class StopSignal;

// A script request as the handler resolved it.
struct PhpScript {
  String file;        // the resolved .php file inside the site folder (SCRIPT_FILENAME)
  String name;        // the decoded document's part naming the script (SCRIPT_NAME)
  String pathInfo;    // the rest of the document after the script, "" when none
  String siteFolder;  // the site folder, resolved (DOCUMENT_ROOT)
  // The request's Authorization carries the site's own password, which the
  // script must not see (CgiRequest::withholdAuthorization).
  bool withholdAuthorization = false;
};

class PhpGateway {
 public:
  // `settings` (not null, never changed): the interpreter setting and the
  // script time limit. `log` appends an entry (message, level) and may be
  // called on any thread. `stop` (borrowed, may be null) ends every running
  // FastCGI script while raised (see FastCgiRequest.h).
  PhpGateway(SharedServingSettings settings, LogWriter log, const StopSignal* stop);
  // Stops.
  ~PhpGateway();
  PhpGateway(const PhpGateway&) = delete;
  PhpGateway& operator=(const PhpGateway&) = delete;

  // Serving has started: checks the setting, logs why when no PHP can be
  // used (only then), and starts the FastCGI pool when the setting names
  // php-cgi.
  void Start();
  // Serving has stopped: ends the pool's processes (SIGTERM, SIGKILL 2 s
  // later), busy ones included. FastCGI requests are answered 503 from now
  // on. Idempotent.
  void Stop();

  // The program the setting names: checked at the first call, and again at
  // each call while it names nothing usable.
  PhpProgram Program();

  // Answers a script request that goes through FastCGI, or the 502 page when
  // the setting names no usable PHP. False, with nothing done, when the
  // setting names a command-line program: the caller runs the script itself.
  bool Answer(const PhpScript& script, VxContext* context, VxHTTPRequestInfo& request,
              VxHTTPResponseInfo& response);

  // The pool's worker process ids (empty without a pool), for checks.
  std::vector<pid_t> WorkerIds() const;

 private:
  // The pool for the FastCGI program, started when missing; null when
  // stopped or when no worker can be started (`problem` says why then).
  std::shared_ptr<FastCgiPool> PoolFor(const PhpProgram& program, String& problem);

  const SharedServingSettings FSettings;
  const LogWriter FLog;
  const StopSignal* const FStop;
  mutable std::mutex FLock;
  bool FChecked = false;               // guarded by FLock
  PhpProgram FProgram;                 // guarded by FLock: what the setting names
  bool FStopped = false;               // guarded by FLock
  std::shared_ptr<FastCgiPool> FPool;  // guarded by FLock; runs FProgram
};

// The variables of a request for the script (see CgiEnvironment.h).
CgiRequest CgiRequestOf(const PhpScript& script, VxContext* context, VxHTTPRequestInfo& request,
                        VxHTTPResponseInfo& response, int64_t contentLength);

}  // namespace site
