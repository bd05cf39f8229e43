// The program's own php.ini: PHP set up for development (errors shown in
// the page, uploads up to 64 MB), read after the system's configuration
// through PHP_INI_SCAN_DIR. It lives in a folder of its own below the
// settings folder, "php/php.ini": PHP reads every .ini file of a scan
// folder, and the settings file beside it is one.
//
// Made once, at the first start, and never written again: it is the
// user's file from then on. Plain C++; any thread.
#pragma once

#include "app/AppPaths.h"
#include "core/Text.h"

namespace app {

// What the file holds when the program makes it.
extern const char* const kPhpIniContent;

// The folder PHP scans for the program's .ini files: "php" in the folder
// of the settings file, without a final "/".
String PhpIniFolderOf(const ShellPaths& paths);
// The program's php.ini in that folder.
String PhpIniFileOf(const ShellPaths& paths);

// Makes the folder and the file with kPhpIniContent when the file is
// missing; an existing file (or anything else at its name) is left as it
// is. True when a file is there afterwards.
bool EnsurePhpIni(const ShellPaths& paths);

}  // namespace app
