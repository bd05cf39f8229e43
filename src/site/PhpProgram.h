// Which way the PHP setting runs scripts: through a FastCGI pool when it
// names a CGI build of PHP, on the command line when it names another
// program, or not at all when nothing usable is named.
//
// The setting is a program with its options, split without a shell
// (site::SplitCommandLine); nothing of a request ever reaches it.
// Any thread; each check starts the program once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text.h"

namespace site {

enum class PhpWay { kNone, kCommandLine, kFastCgi };

// The variable naming the folders PHP reads more .ini files from.
inline constexpr std::string_view kPhpIniScanDirName = "PHP_INI_SCAN_DIR";

// The longest a program may take to answer "-v".
inline constexpr std::chrono::seconds kVersionCheckLimit(5);

struct PhpProgram {
  PhpWay way = PhpWay::kNone;
  // The program as a full path, then the setting's options; empty for kNone.
  std::vector<String> words;
  // The program's path with its links followed, as the window shows it.
  String realPath;
  // Why no PHP is usable (kNone only), in French, for the log and the page.
  String problem;

  bool operator==(const PhpProgram&) const = default;
};

// Checks `setting`: its program is looked up (in PATH when it has no "/"),
// then run with its options and "-v" (standard input /dev/null, no shell). FastCGI when the output
// holds "cgi-fcgi", command line for any other program that runs; none when it is missing, cannot
// be started or does not end within `limit`. An empty (or blank) setting takes php-cgi from PATH,
// else php, else none.
PhpProgram CheckPhpProgram(const String& setting,
                           std::chrono::milliseconds limit = kVersionCheckLimit);

// The window's text for the way: "FastCGI : " + the real path, "Ligne de
// commande" or "PHP introuvable".
String PhpWayText(const PhpProgram& program);

// The interpreter text the command-line runner takes for `program`: the
// setting itself when it is not blank, else the program found in PATH,
// quoted as one word.
String CommandLineInterpreter(const String& setting, const PhpProgram& program);

// The environment entry that makes PHP read the .ini files of `folder`
// after the system's configuration: "PHP_INI_SCAN_DIR=:<folder>" (the
// leading ":" keeps the system's own scan folder); empty for no folder.
std::string PhpIniScanDirEntry(const String& folder);

// The full path of the executable file `name` in the colon-separated
// folders of `searchPath` (an empty entry is the current folder); empty
// when none holds one.
std::string FindInSearchPath(std::string_view name, std::string_view searchPath);

}  // namespace site
