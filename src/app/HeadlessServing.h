// Serving without a display: no window, the site served at once with the
// settings of the settings file, the address and the log entries printed on
// standard output (with, once, the notice of a log file that cannot be
// written), and a clean stop on SIGINT (Ctrl+C) or SIGTERM.
//
// Main thread only.
#pragma once

#include "app/AppPaths.h"
#include "app/SettingsFile.h"
#include "app/SwitchHost.h"
#include "core/Text.h"

namespace app {

class ActivityLog;

// Whether the program has a graphical display: a platform chosen by
// QT_QPA_PLATFORM, or an X (DISPLAY) or Wayland (WAYLAND_DISPLAY) display.
// Each argument is the variable's value, null when it is not set; an empty
// value counts as not set.
bool DisplayAvailable(const char* qtPlatform, const char* xDisplay, const char* waylandDisplay);
// The same for this process's environment.
bool DisplayAvailable();

// What the server switch needs when there is no window: the settings as
// loaded stand for the controls, and they are not written back (nothing
// can have changed them).
class HeadlessHost : public SwitchHost {
 public:
  // `log` and `scriptStop` are borrowed and outlive the host.
  HeadlessHost(ShellPaths paths, SettingsValues settings, ActivityLog& log,
               const site::StopSignal& scriptStop);

  String ToggleCaption() const override { return FCaption; }
  void SetToggleCaption(const String& caption) override { FCaption = caption; }
  String PortText() const override { return FSettings.port; }
  site::SharedServingSettings WriteSettings() override;
  site::HandlerHost RequestHandlerHost() override;
  void WriteLog(const String& message, int level) override;

 private:
  const ShellPaths FPaths;
  const SettingsValues FSettings;
  ActivityLog& FLog;
  const site::StopSignal& FScriptStop;
  String FCaption;
};

// "VELANOX sert http://localhost:<port>/ (Ctrl+C pour arrêter)".
String HeadlessBanner(int port);

// Serves until SIGINT or SIGTERM, then stops and returns the exit code: 0,
// or 1 when serving could not start (the reason on standard error). A
// QCoreApplication must exist. `settings`: the settings file's values with
// the command line's applied.
int ServeWithoutDisplay(const ShellPaths& paths, const SettingsValues& settings);

}  // namespace app
