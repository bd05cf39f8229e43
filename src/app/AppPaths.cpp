#include "app/AppPaths.h"

#include <unistd.h>

#include <string>

namespace app {

namespace {

constexpr size_t kMaxExecutablePath = 4096;  // bytes, PATH_MAX on Linux

size_t FileNameStart(StringView path) {
  const size_t slash = path.rfind(u'/');
  return slash == StringView::npos ? 0 : slash + 1;
}

}  // namespace

String ExecutablePath() {
  std::string buffer(kMaxExecutablePath, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return String();
  buffer.resize(static_cast<size_t>(length));
  return core::FromUtf8(buffer);
}

String ChangeFileExt(StringView path, StringView extension) {
  const size_t nameStart = FileNameStart(path);
  const size_t dot = path.rfind(u'.');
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
  const size_t dot = name.find(u'.');
  if (dot != String::npos) name.resize(dot);
  if (name.empty()) return name;
  return core::UpperCase(name.substr(0, 1)) + core::LowerCase(name.substr(1));
}

ShellPaths ShellPaths::ForExecutable(StringView executablePath) {
  ShellPaths paths;
  paths.executable = String(executablePath);
  paths.settingsFile = ChangeFileExt(executablePath, u".ini");
  paths.logFile = ChangeFileExt(executablePath, u".log");
  const String folder = ExtractFilePath(executablePath);
  paths.siteFolder = folder + u"www";
  paths.helpPage = folder + u"aide.html";
  paths.title = ApplicationTitleOf(executablePath);
  return paths;
}

ShellPaths ShellPaths::BesideExecutable() {
  return ForExecutable(ExecutablePath());
}

}  // namespace app
