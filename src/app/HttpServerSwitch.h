// The switch that serves: starts and stops the window's HTTPServer1 and
// opens the local site in the browser.
//
// Main thread only, like the window it belongs to.
#pragma once

#include <memory>

#include "app/ServerSwitch.h"
#include "core/Text.h"

class VxHTTPServer;

namespace site {
class RequestHandler;
}  // namespace site

namespace app {

class SwitchHost;

// The captions of actActiver; the caption is the only record of the state.
inline constexpr StringView kCaptionStopped = u"Activer";
inline constexpr StringView kCaptionServing = u"Désactiver";

class HttpServerSwitch : public ServerSwitch {
 public:
  // Both borrowed: the window that owns this switch owns them as well and
  // outlives it.
  HttpServerSwitch(SwitchHost& host, VxHTTPServer& server) : FHost(host), FServer(server) {}

  // Start: settings written (the host's log mode and interpreter with
  // them), the port derived from the port text (ListeningPortOf), a request
  // handler over the written settings made the server's command handler for
  // every method, earlier bindings discarded, the settings' connection limit
  // (maxConnexions) applied, the server activated, then the caption
  // "Désactiver", the log line and the handler's PHP started (its FastCGI
  // pool when the interpreter is php-cgi). Stop: the caption "Activer"
  // first, then the server deactivated (waiting for every connection
  // thread), PHP stopped (its processes ended) and the log line. A failure
  // leaves the steps after it undone and propagates.
  void Toggle() override;
  // Opens LocalSiteAddress(FindLocalIP(), the port text) through the
  // desktop's URL handlers; whether that worked is not reported. An address
  // query failure propagates before anything is opened.
  void OpenLocalSite() override;
  // Deactivates the server when it is active and stops PHP; no log line, no
  // settings.
  void StopServing() override;

 private:
  void StartServing();
  // Ends the PHP processes of the last start, once its server has stopped.
  void StopPhp();

  SwitchHost& FHost;
  VxHTTPServer& FServer;
  // The handler of the last start while its PHP may run; the server's
  // command event shares it.
  std::shared_ptr<const site::RequestHandler> FHandler;
};

// "http://" + address + ":" + portText + "/index.html", the port text used
// as the user wrote it.
String LocalSiteAddress(StringView address, StringView portText);

}  // namespace app
