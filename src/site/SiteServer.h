// The HTTP server the site is served by: the engine's server, whose stop
// first ends the scripts its request handlers run, so that stopping (and
// with it quitting) never waits for a script that does not end by itself.
//
// Threads as for VxHTTPServer: activation and deactivation on the owner's
// thread.
#pragma once

#include <chrono>

#include "http/CustomHTTPServer.h"
#include "site/ProcessGroup.h"
#include "site/StopSignal.h"

namespace site {

// The longest a stop waits for the answers of the requests it ended: a
// script that ignores SIGTERM gets its SIGKILL after kTerminateGrace.
inline constexpr std::chrono::milliseconds kStopAnswersLimit =
    kTerminateGrace + std::chrono::milliseconds(500);

class SiteServer : public VxHTTPServer {
 public:
  // The command event is left to the owner to assign; a request handler
  // ends its scripts at this server's stops when its host's `scriptStop` is
  // ScriptStop().
  SiteServer() = default;
  // Deactivates while the scripts can still be ended.
  ~SiteServer() override;

  // Raised during each stop. Any thread may watch it.
  const StopSignal& ScriptStop() const { return FScriptStop; }

 protected:
  // Raises ScriptStop (each script's process group gets SIGTERM, SIGKILL
  // 2 s later, a FastCGI script loses its worker at once, requests waiting
  // for a PHP worker give up, and any script started meanwhile is ended
  // too), waits up to kStopAnswersLimit for the requests it ended to write
  // their 503, then lets the engine's stop end every connection and wait for
  // its thread; the signal is cleared once that is done.
  void StopServer() override;

 private:
  StopSignal FScriptStop;
};

}  // namespace site
