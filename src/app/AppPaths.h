// Where the program finds its files: everything sits beside the executable,
// except for an installed program (its data in bin/../share/velanox) and a
// copy whose folder cannot be written: their settings file and log live in
// the user's configuration folder.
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
// first full stop, in upper case, as the program's name is spelt.
String ApplicationTitleOf(StringView executablePath);

// Whether a file can be made in `folder`: tried, not guessed from its
// rights, since root may write anywhere but on a read-only mount.
bool FolderIsWritable(StringView folder);
// The user's folder for VELANOX's settings: $XDG_CONFIG_HOME/velanox, or
// $HOME/.config/velanox when that variable is not set or empty.
String UserConfigFolder();

// The files of one installation, all derived from the executable's path.
struct ShellPaths {
  String executable;    // full path of the program
  String settingsFile;  // the executable with ".ini" (see WithWritableSettings)
  String logFile;       // the executable with ".log" (see WithWritableSettings)
  // "www" beside the executable, without a final "/" (an installed program
  // without one there: ../share/velanox/www)
  String siteFolder;
  // "aide.html" beside the executable (installed: ../share/velanox/aide.html)
  String helpPage;
  String title;  // ApplicationTitleOf(executable)
  // Installed for all users: nothing of the program's own sits beside it
  // (neither "www" nor "aide.html") and the prefix's share/velanox holds
  // them. Its folder is the system's, never written into.
  bool installed = false;
  // Set by WithWritableSettings when it moved the settings file and log of
  // a copy that is not installed into a configuration folder it had to
  // make, so at the first launch there only: the folder, else empty. An
  // installed program says nothing: that is where its settings belong.
  String settingsFolderMade;

  static ShellPaths ForExecutable(StringView executablePath);
  // ForExecutable(ExecutablePath()) with WithWritableSettings(...,
  // UserConfigFolder()).
  static ShellPaths BesideExecutable();
};

// `paths` unchanged when the program is not installed and its folder is
// writable; otherwise with the settings file and the log under the same
// names in `configFolder`, which is made (with its parents) when missing.
// An installed program always keeps them there (even root, who could write
// into /usr/bin); a copy whose folder is read-only keeps them beside it
// when `configFolder` cannot be made, where writing them fails as it would
// have.
ShellPaths WithWritableSettings(ShellPaths paths, const String& configFolder);

// What the program says once when the settings moved: "Le dossier du
// programme (<folder>) n'est pas accessible en écriture : les réglages et
// le journal sont rangés dans <configFolder>."
String SettingsMovedNotice(const ShellPaths& paths);

}  // namespace app
