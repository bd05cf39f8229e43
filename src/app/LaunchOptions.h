// The launch options of the command line: velanox [--port N]
// [--dossier DIR] [--routeur SCRIPT] [--demarrer] [--help] [--version]. They
// override the settings file for this run only; they are never written to it.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include "app/SettingsFile.h"
#include "core/Exception.h"
#include "core/Text.h"

namespace app {

// Raised for an option that is unknown or lacks its value; the message
// names it and gives kCommandLineUsage.
VELANOX_DECLARE_EXCEPTION(ECommandLineError, Exception);

inline constexpr StringView kCommandLineUsage =
    u"Usage : velanox [--port N] [--dossier DOSSIER] [--routeur SCRIPT] [--demarrer] [--help] "
    u"[--version]";

struct LaunchOptions {
  std::optional<String> port;     // --port N: the port field's text
  std::optional<String> dossier;  // --dossier DIR: the site folder
  std::optional<String> routeur;  // --routeur SCRIPT: the front controller
  bool demarrer = false;          // --demarrer: serve at once
  bool help = false;              // --help (or -h): print CommandLineHelp and end
  bool version = false;           // --version: print VersionText and end
};

// What --help prints: the usage, then each option with what it does.
String CommandLineHelp();
// What --version prints: "VELANOX <version>".
String VersionText();

// The options of `arguments` (without the program's name); "--port=N",
// "--dossier=DIR" and "--routeur=SCRIPT" are accepted too. Raises ECommandLineError.
LaunchOptions ParseCommandLine(const std::vector<String>& arguments);

// `settings` with the options' values in place of the file's.
SettingsValues WithOptions(SettingsValues settings, const LaunchOptions& options);

}  // namespace app
