// The switch that serves: starts and stops the window's HTTPServer1 and
// opens the local site in the browser.
//
// Main thread only, like the window it belongs to.
#pragma once

#include <memory>
#include <optional>

#include "app/ServerSwitch.h"
#include "core/Text.h"
#include "net/StackConsts.h"
#include "site/ServingSettings.h"

class VxHTTPServer;
class VxServerIOHandlerTLS;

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
  HttpServerSwitch(SwitchHost& host, VxHTTPServer& server);
  // The server stops first when it still serves through this switch's
  // connection factory (HTTPS), which goes with the switch.
  ~HttpServerSwitch() override;

  // Start: settings written (the host's log mode and interpreter with
  // them), the port derived from the port text (ListeningPortOf), a request
  // handler over the written settings made the server's command handler for
  // every method and its head check (the site password, before any body),
  // earlier bindings discarded (port 0: every binding on the
  // port the system chose for the first; loopbackOnly: bindings on
  // 127.0.0.1 and ::1 only), the settings' connection limit
  // (maxConnexions) applied, the server activated, then the caption
  // "Désactiver", the log line and the handler's PHP started (its FastCGI
  // pool when the interpreter is php-cgi). A port that cannot be bound
  // raises EPortInUse naming it. Stop: the caption "Activer" first, then
  // the server deactivated (waiting for every connection thread), PHP
  // stopped (its processes ended) and the log line. A failure leaves the
  // steps after it undone and propagates.
  // With HTTPS (the settings' httpsPort) the same site is also served over
  // TLS on that port, on the same addresses as the plain one: the
  // program's own certificate made or renewed first (ServerCertificate.h),
  // the bindings then explicit (plain ones first, ServedPort's), and a TLS
  // port that cannot be bound raises EPortInUse naming it.
  void Toggle() override;
  // Opens LocalSiteAddress(the port served), "http://localhost:<port>/",
  // through the desktop's URL handlers; whether that worked is not
  // reported. Does nothing while not serving.
  void OpenLocalSite() override;
  // Deactivates the server when it is active and stops PHP; no log line, no
  // settings.
  void StopServing() override;

 private:
  void StartServing();
  // Ends the PHP processes of the last start, once its server has stopped.
  void StopPhp();
  // The bindings of a start: plain ones on `port`, and TLS ones on
  // `httpsPort` when there is one, made secure in the factory.
  void MakeBindings(const site::ServingSettings& settings, VxPort port);

  SwitchHost& FHost;
  VxHTTPServer& FServer;
  // The handler of the last start while its PHP may run; the server's
  // command event shares it.
  std::shared_ptr<const site::RequestHandler> FHandler;
  // Makes each accepted connection's handler, TLS ones on the HTTPS
  // bindings; the server's own while HTTPS is served.
  std::unique_ptr<VxServerIOHandlerTLS> FConnectionFactory;
};

// The port the server listens on while it is active (the system's choice
// when it was asked for port 0); nothing while inactive.
std::optional<VxPort> ServedPort(VxHTTPServer& server);
// The port HTTPS is served on while the server is active and serves it
// (the system's choice when asked for port 0); nothing otherwise. With
// ServedPort, what decides that a plain request should go to HTTPS.
std::optional<VxPort> ServedHttpsPort(VxHTTPServer& server);

}  // namespace app
