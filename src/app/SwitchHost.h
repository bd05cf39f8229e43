// What the server switch needs of the window that owns it: the toggle's
// caption, the port field's text, the settings, the activity log, and what
// the request handler reaches through its host (the log, the script stop).
// The main window implements it; a test may implement it without a window.
//
// Main thread only, except the callbacks RequestHandlerHost returns.
#pragma once

#include "core/Text.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"

namespace app {

class SwitchHost {
 public:
  virtual ~SwitchHost() = default;

  // The caption of actActiver as shown, "&" marks included.
  virtual String ToggleCaption() const = 0;
  virtual void SetToggleCaption(const String& caption) = 0;
  // The port field's text as the user wrote it.
  virtual String PortText() const = 0;
  // Writes the settings from the controls and returns them as serving uses
  // them from now on. Raises app::EIniFileException, changing nothing.
  virtual site::SharedServingSettings WriteSettings() = 0;
  // The log and the script stop as the request handler reaches them; the
  // callbacks run on connection threads (see site::HandlerHost).
  virtual site::HandlerHost RequestHandlerHost() = 0;
  // Appends an entry of the switch's own under the log mode last loaded or
  // written, best effort (app::ActivityLog::WriteLog): never raises.
  virtual void WriteLog(const String& message, int level) = 0;
};

}  // namespace app
