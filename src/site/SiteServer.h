// The HTTP server the site is served by: the engine's server, whose stop
// first ends the scripts its request handler runs, so that stopping (and
// with it quitting) never waits for a script that does not end by itself.
//
// Threads as for VxHTTPServer: activation and deactivation on the owner's
// thread.
#pragma once

#include "http/CustomHTTPServer.h"

namespace site {

class RequestHandler;

class SiteServer : public VxHTTPServer {
 public:
  // `handler` is borrowed and must outlive the server's last stop. The
  // command event is left to the owner to assign.
  explicit SiteServer(RequestHandler& handler) : FHandler(handler) {}
  // Deactivates while the scripts can still be ended.
  ~SiteServer() override;

 protected:
  // Ends the running scripts (RequestHandler::EndScripts: SIGTERM to each
  // script's process group, SIGKILL 2 s later) and keeps ending any started
  // meanwhile, while the engine's stop ends every connection and waits for
  // its thread; scripts are allowed again once it is done.
  void StopServer() override;

 private:
  RequestHandler& FHandler;
};

}  // namespace site
