#include "app/HeadlessServing.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/ActivityLog.h"
#include "app/ErrorBox.h"
#include "app/HttpServerSwitch.h"
#include "app/ServerCertificate.h"
#include "app/SettingsFile.h"
#include "app/TerminationSignals.h"
#include "site/SiteServer.h"

namespace app {

namespace {

bool IsSet(const char* value) {
  return value != nullptr && *value != '\0';
}

// One line on standard output at once, so that a reader sees it whole.
void PrintLine(std::FILE* stream, const String& text) {
  std::string line = core::ToUtf8(text);
  // Entries whose message spans lines keep CR LF in the file; a terminal
  // wants LF.
  for (size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) {
    line.erase(at, 1);
  }
  line += '\n';
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}

}  // namespace

bool DisplayAvailable(const char* qtPlatform, const char* xDisplay, const char* waylandDisplay) {
  return IsSet(qtPlatform) || IsSet(xDisplay) || IsSet(waylandDisplay);
}

bool DisplayAvailable() {
  return DisplayAvailable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                          std::getenv("WAYLAND_DISPLAY"));
}

HeadlessHost::HeadlessHost(ShellPaths paths, SettingsValues settings, ActivityLog& log,
                           const site::StopSignal& scriptStop)
    : FPaths(std::move(paths)),
      FSettings(std::move(settings)),
      FLog(log),
      FScriptStop(scriptStop),
      FCaption(kCaptionStopped) {}

site::SharedServingSettings HeadlessHost::WriteSettings() {
  // Serving a folder that is not there would answer 404 to everything.
  CheckSiteFolder(FPaths, FSettings.dossier);
  return ServingSettingsOf(FPaths, FSettings);
}

site::HandlerHost HeadlessHost::RequestHandlerHost() {
  site::HandlerHost host;
  host.writeLog = [log = &FLog](const String& message, int level, int logMode) {
    log->WriteLog(message, level, logMode);
  };
  host.scriptStop = &FScriptStop;
  return host;
}

void HeadlessHost::WriteLog(const String& message, int level) {
  FLog.WriteLog(message, level, FSettings.modeLog);
}

String HeadlessBanner(int port) {
  return u"VELANOX sert http://localhost:" + core::IntToStr(port) + u"/ (Ctrl+C pour arrêter)";
}

int ServeWithoutDisplay(const ShellPaths& paths, const SettingsValues& settings) {
  if (!paths.settingsFolderMade.empty()) PrintLine(stdout, SettingsMovedNotice(paths));
  ActivityLog log(paths.logFile);
  log.SetEntryObserver([](const String& entry) { PrintLine(stdout, entry); });
  log.SetFailureObserver([&paths](const String& reason) {
    PrintLine(stdout, LogFailureNotice(paths.logFile, reason));
  });
  // Declared before the host and the switch, which borrow it; freed last,
  // which stops serving if nothing did.
  site::SiteServer server;
  server.SetKeepAlive(true);
  HeadlessHost host(paths, settings, log, server.ScriptStop());
  HttpServerSwitch serverSwitch(host, server);
  CloseOnTerminationSignals(QCoreApplication::instance());
  try {
    serverSwitch.Toggle();
  } catch (const std::exception& error) {
    PrintLine(stderr, MessageOf(error).toStdU16String());
    if (!server.Active()) return 1;  // only the log line was lost otherwise
  }
  PrintLine(stdout, HeadlessBanner(ServedPort(server).value_or(0)));
  if (const std::optional<VxPort> httpsPort = ServedHttpsPort(server)) {
    const String certificate = ServingSettingsOf(paths, settings)->certificateFile;
    PrintLine(stdout, u"VELANOX sert aussi https://localhost:" + core::IntToStr(*httpsPort) +
                          u"/ (empreinte SHA-256 du certificat : " +
                          CertificateFingerprint(certificate).value_or(u"?") + u")");
  }
  QCoreApplication::exec();
  serverSwitch.StopServing();
  return 0;
}

}  // namespace app
