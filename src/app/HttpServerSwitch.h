// The switch that serves: starts and stops the window's HTTPServer1 and
// opens the local site in the browser.
//
// Main thread only, like the window it belongs to.
#pragma once

#include "app/ServerSwitch.h"
#include "core/Text.h"

class TfPrincipale;

namespace app {

// The captions of actActiver; the caption is the only record of the state.
inline constexpr StringView kCaptionStopped = u"Activer";
inline constexpr StringView kCaptionServing = u"Désactiver";

class HttpServerSwitch : public ServerSwitch {
 public:
  // `window` is borrowed and owns this switch, so it outlives it.
  explicit HttpServerSwitch(TfPrincipale& window) : FWindow(window) {}

  // Start: settings written (logMode and php with them), the port derived
  // from Edit1 (ListeningPortOf), earlier bindings discarded, the server
  // activated, then the caption "Désactiver", the log line and PHP started
  // (its pool when php names php-cgi). Stop: the caption "Activer" first,
  // then PHP stopped (its processes ended), the server deactivated (waiting
  // for every connection thread) and the log line. A failure leaves the steps after it
  // undone and propagates.
  void Toggle() override;
  // Opens LocalSiteAddress(FindLocalIP(), Edit1's text) through the
  // desktop's URL handlers; whether that worked is not reported. An address
  // query failure propagates before anything is opened.
  void OpenLocalSite() override;
  // Stops PHP, then deactivates the server when it is active; no log line,
  // no settings.
  void StopServing() override;

 private:
  TfPrincipale& FWindow;
};

// "http://" + address + ":" + portText + "/index.html", the port text used
// as the user wrote it.
String LocalSiteAddress(StringView address, StringView portText);

}  // namespace app
