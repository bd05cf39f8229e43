// Where the program finds its files: everything sits beside the executable.
//
// Plain C++; any thread may use these helpers (they only read /proc and the
// values handed in).
#pragma once

#include "core/Text.h"

namespace app {

// The executable's full path, from /proc/self/exe. Empty when the link
// cannot be read.
String ExecutablePath();

// The path with the extension of its file name replaced by `extension`
// (which carries its full stop); a name without an extension gets it added.
// A full stop in a folder name is not an extension.
String ChangeFileExt(StringView path, StringView extension);
// The folder part of a path, with its final "/"; empty when there is none.
String ExtractFilePath(StringView path);
// The file name after the last "/".
String ExtractFileName(StringView path);

// The application title of an executable name: the file name cut before its
// first full stop, every letter after the first in lower case and the first
// in upper case (Linux executables are lower-case by convention).
String ApplicationTitleOf(StringView executablePath);

// The files of one installation, all derived from the executable's path.
struct ShellPaths {
  String executable;    // full path of the program
  String settingsFile;  // the executable with ".ini"
  String logFile;       // the executable with ".log"
  String siteFolder;    // "www" beside the executable, without a final "/"
  String helpPage;      // "aide.html" beside the executable
  String title;         // ApplicationTitleOf(executable)

  static ShellPaths ForExecutable(StringView executablePath);
  // ForExecutable(ExecutablePath()).
  static ShellPaths BesideExecutable();
};

}  // namespace app
