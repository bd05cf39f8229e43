// The commands that drive serving: the start/stop toggle, Web local and the
// first step of Quit. The main window owns one and calls it from the command
// actions; the window shows the busy cursor around Toggle and puts any error
// raised here in its error box.
//
// Main thread only.
#pragma once

namespace app {

class ServerSwitch {
 public:
  virtual ~ServerSwitch() = default;

  // actActiverExecute: starts serving when the caption of actActiver, with
  // every "&" removed, is "Activer", otherwise stops serving.
  virtual void Toggle() = 0;
  // actWebLocalExecute: opens the local site in the default browser.
  virtual void OpenLocalSite() = 0;
  // First step of actQuitterExecute: stops serving when active, writing no
  // log line and no settings.
  virtual void StopServing() = 0;
};

}  // namespace app
