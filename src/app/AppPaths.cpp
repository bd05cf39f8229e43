/*
 * Derives the program's file paths from its executable's path, then moves the settings file and
 * the log when they cannot stay beside it. BesideExecutable runs the whole chain: the path read
 * from /proc, ForExecutable for the file names and the installed flag, and WithWritableSettings
 * for the move. The helpers that cut paths work on text alone, whereas FolderIsWritable and
 * MakeFolders change the disk.
 */
#include "app/AppPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace app {

namespace {

constexpr size_t kMaxExecutablePath = 4096;  // bytes, PATH_MAX on Linux

// Index just after the last "/", so 9 for "/usr/bin/velanox", and 0 for a path without one.
size_t FileNameStart(StringView path) {
  const size_t slash = path.rfind(u'/');
  return slash == StringView::npos ? 0 : slash + 1;
}

bool Exists(const String& path) {
  struct stat info {};
  return stat(core::ToUtf8(path).c_str(), &info) == 0;
}

// The shared data folder of an installation whose program sits in `folder`
// (prefix/bin/): prefix/share/velanox/.
String SharedDataFolder(const String& folder) {
  // The folder above bin/, with its final "/".
  const String prefix =
      ExtractFilePath(StringView(folder).substr(0, folder.empty() ? 0 : folder.size() - 1));
  // With "/opt/v/bin/" the cut leaves "/opt/v/bin", whose folder part is "/opt/v/", giving
  // "/opt/v/share/velanox/".
  return prefix + u"share/velanox/";
}

// `name` beside the program, unless only an installation's shared data
// folder has it.
String BesideOrInstalled(const String& folder, StringView name) {
  String beside = folder + String(name);
  if (Exists(beside)) return beside;
  String installed = SharedDataFolder(folder) + String(name);
  return Exists(installed) ? installed : beside;
}

}  // namespace

String ExecutablePath() {
  std::string buffer(kMaxExecutablePath, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long target short without saying so, so a result that fills the buffer is
  // refused: 4095 bytes pass, 4096 do not.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return String();
  buffer.resize(static_cast<size_t>(length));
  return core::FromUtf8(buffer);
}

String ChangeFileExt(StringView path, StringView extension) {
  const size_t nameStart = FileNameStart(path);
  const size_t dot = path.rfind(u'.');
  // In "/opt/v1.2/velanox" the last full stop (index 7) lies before the name (index 10), so the
  // whole path is kept and the extension is added at its end.
  const size_t stemEnd = (dot == StringView::npos || dot < nameStart) ? path.size() : dot;
  String result(path.substr(0, stemEnd));
  result += extension;
  return result;
}

String ExtractFilePath(StringView path) {
  return String(path.substr(0, FileNameStart(path)));
}

String ExtractFileName(StringView path) {
  return String(path.substr(FileNameStart(path)));
}

String ApplicationTitleOf(StringView executablePath) {
  String name = ExtractFileName(executablePath);
  // Cuts at the first full stop where ChangeFileExt cuts at the last: "velanox.1.bin" gives the
  // title "VELANOX" but the settings name "velanox.1.ini".
  const size_t dot = name.find(u'.');
  if (dot != String::npos) name.resize(dot);
  return core::UpperCase(name);
}

ShellPaths ShellPaths::ForExecutable(StringView executablePath) {
  ShellPaths paths;
  paths.executable = String(executablePath);
  paths.settingsFile = ChangeFileExt(executablePath, u".ini");
  paths.logFile = ChangeFileExt(executablePath, u".log");
  const String folder = ExtractFilePath(executablePath);
  paths.siteFolder = BesideOrInstalled(folder, u"www");
  paths.helpPage = BesideOrInstalled(folder, u"aide.html");
  paths.title = ApplicationTitleOf(executablePath);
  const String shared = SharedDataFolder(folder);
  paths.installed = paths.siteFolder.starts_with(shared) || paths.helpPage.starts_with(shared);
  // One item found in the shared folder is not enough: with "aide.html" beside the program and
  // "www" only in the share, the line above gives true and this one turns it back to false.
  paths.installed = paths.installed && !Exists(folder + u"www") && !Exists(folder + u"aide.html");
  return paths;
}

ShellPaths ShellPaths::BesideExecutable() {
  return WithWritableSettings(ForExecutable(ExecutablePath()), UserConfigFolder());
}

bool FolderIsWritable(StringView folder) {
  constexpr std::string_view kProbeName = "/.velanox-write-test-XXXXXX";
  std::string probe = folder.empty() ? std::string(".") : core::ToUtf8(folder);
  probe.append(kProbeName.data(), kProbeName.size());
  // mkostemp writes the chosen name over the X's in probe, which must hence be a writable buffer
  // and is what unlink removes afterwards.
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

String UserConfigFolder() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome != nullptr && *configHome != '\0') {
    String folder = core::FromUtf8(configHome);
    folder.append(u"/velanox");
    return folder;
  }
  const char* home = std::getenv("HOME");
  String folder = core::FromUtf8(home != nullptr ? home : "");
  folder.append(u"/.config/velanox");
  return folder;
}

namespace {

// Makes the folder and its missing parents; whether the last one was made
// now (false when it existed or could not be made).
bool MakeFolders(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return false;
  const size_t slash = folder.find_last_of('/');
  // Climbs to the nearest existing ancestor, then makes the folders on the way back. A parent's
  // result is ignored, since the mkdir below fails anyway if the parent is missing.
  if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash));
  return mkdir(folder.c_str(), 0700) == 0;
}

}  // namespace

ShellPaths WithWritableSettings(ShellPaths paths, const String& configFolder) {
  if (!paths.installed && FolderIsWritable(ExtractFilePath(paths.executable))) return paths;
  // Made before the test below, as FolderIsWritable cannot put its probe in a missing folder.
  const bool made = MakeFolders(core::ToUtf8(configFolder));
  // An installed program never falls back on its system folder.
  if (!paths.installed && !FolderIsWritable(configFolder)) return paths;
  const String name = ExtractFileName(paths.executable);
  paths.settingsFile = ChangeFileExt(configFolder + u"/" + name, u".ini");
  paths.logFile = ChangeFileExt(configFolder + u"/" + name, u".log");
  if (made && !paths.installed) paths.settingsFolderMade = configFolder;
  return paths;
}

String SettingsMovedNotice(const ShellPaths& paths) {
  // Each folder without its final "/"; built by appending, in place.
  const String programFolder = ExtractFilePath(paths.executable);
  const String settingsFolder = ExtractFilePath(paths.settingsFile);
  String notice(u"Le dossier du programme (");
  // Drops the final "/" but keeps a lone "/"; an empty folder appends nothing.
  notice.append(programFolder, 0, programFolder.size() > 1 ? programFolder.size() - 1 : 1);
  notice.append(
      u") n'est pas accessible en écriture\u00A0: les réglages et le journal sont rangés dans ");
  notice.append(settingsFolder, 0, settingsFolder.size() > 1 ? settingsFolder.size() - 1 : 1);
  notice.append(u".");
  return notice;
}

}  // namespace app
