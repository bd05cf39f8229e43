// Start-up of VELANOX: the application object, the style "Carbon", the main
// window (which loads the settings and may start serving), the message loop.
// Without a display there is no window: the site is served at once and the
// log is printed on standard output (HeadlessServing.h).
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/AppPaths.h"
#include "app/AppStyle.h"
#include "app/HeadlessServing.h"
#include "app/LaunchOptions.h"
#include "app/MainWindow.h"
#include "app/PhpIniFile.h"
#include "app/QtTranslations.h"
#include "app/SettingsFile.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"

namespace {

void IgnoreSignal(int /*signal*/) {}

// A reader of standard output that goes away (velanox | head) must not end
// the program: SIGPIPE is caught and does nothing, so the write fails with
// EPIPE instead. Caught rather than ignored: a caught signal is back to its
// default in the programs we start (PHP), an ignored one would stay ignored.
void SurviveBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

// Says on standard error that the launch handed over to the copy running.
int HandedOver(const app::ShellPaths& paths) {
  std::fprintf(stderr, "VELANOX fonctionne déjà avec les réglages %s.\n",
               core::ToUtf8(paths.settingsFile).c_str());
  return 0;
}

// The options after the program's name (Qt has taken its own out), or
// nothing when they are wrong, which is said on standard error.
std::optional<app::LaunchOptions> OptionsOf(int argc, char* argv[]) {
  std::vector<String> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(core::FromUtf8(argv[i]));
  try {
    return app::ParseCommandLine(arguments);
  } catch (const app::ECommandLineError& error) {
    std::fprintf(stderr, "%s\n", core::ToUtf8(error.Message()).c_str());
    return std::nullopt;
  }
}

constexpr int kExitBadCommandLine = 2;
constexpr int kExitCannotServe = 1;

// --help and --version end the launch at once, and so does a --dossier that
// names no folder (the window would only show that error): the exit code
// then, nothing when the launch goes on.
std::optional<int> EndsAtOnce(const app::LaunchOptions& options, const app::ShellPaths& paths) {
  if (options.help) {
    std::printf("%s\n", core::ToUtf8(app::CommandLineHelp()).c_str());
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", core::ToUtf8(app::VersionText()).c_str());
    return 0;
  }
  if (options.dossier) {
    try {
      app::CheckSiteFolder(paths, *options.dossier);
    } catch (const app::ESiteFolderMissing& error) {
      std::fprintf(stderr, "%s\n", core::ToUtf8(error.Message()).c_str());
      return kExitCannotServe;
    }
  }
  return std::nullopt;
}

// Hands over to the copy of this user running with the same settings file,
// true when it did; otherwise listens for the launches to come. Without a
// folder of this user's own to meet in, the launch goes on alone.
bool HandOverOrListen(app::SingleInstance& instance) {
  if (instance.Address().isEmpty()) {
    std::fprintf(
        stderr, "%s\n",
        core::ToUtf8(app::NoMeetingPlaceNotice(QDir::tempPath().toStdU16String())).c_str());
    return false;
  }
  if (instance.HandOverToRunningCopy()) return true;
  instance.Listen();
  return false;
}

int RunWithoutDisplay(int argc, char* argv[], const app::ShellPaths& paths) {
  const QCoreApplication application(argc, argv);
  const std::optional<app::LaunchOptions> options = OptionsOf(argc, argv);
  if (!options) return kExitBadCommandLine;
  if (const std::optional<int> code = EndsAtOnce(*options, paths)) return *code;
  app::SingleInstance instance(app::InstanceAddress(paths.settingsFile));
  if (HandOverOrListen(instance)) return HandedOver(paths);
  const app::SettingsValues settings =
      app::LoadSettings(paths.settingsFile).value_or(app::SettingsValues());
  return app::ServeWithoutDisplay(paths, app::WithOptions(settings, *options));
}

}  // namespace

int main(int argc, char* argv[]) {
  SurviveBrokenPipes();
  // The locale gives the log's date separators and the system code page.
  std::setlocale(LC_ALL, "");
  const app::ShellPaths paths = app::ShellPaths::BesideExecutable();
  // PHP's own settings, made at the first start and the user's from then on.
  (void)app::EnsurePhpIni(paths);
  if (!app::DisplayAvailable()) return RunWithoutDisplay(argc, argv, paths);

  QApplication application(argc, argv);
  const std::optional<app::LaunchOptions> options = OptionsOf(argc, argv);
  if (!options) return kExitBadCommandLine;
  if (const std::optional<int> code = EndsAtOnce(*options, paths)) return *code;
  // Before the window, which may start serving: the running copy has the port.
  app::SingleInstance instance(app::InstanceAddress(paths.settingsFile));
  if (HandOverOrListen(instance)) return HandedOver(paths);
  app::InstallQtFrenchTranslations(application);
  app::CloseOnTerminationSignals(&application);
  QApplication::setWindowIcon(app::ApplicationIcon());
  app::ApplyStyle(application, QStringLiteral("Carbon"), QString::fromStdU16String(paths.title));

  TfPrincipale fPrincipale(paths, nullptr, {}, *options);
  // A signal taken by an error box during start-up has ended only that box.
  if (app::TerminationRequested()) return 0;
  instance.OnHandOver = [&fPrincipale] { fPrincipale.actAfficherExecute(&fPrincipale); };
  app::CenterOnScreen(fPrincipale);
  fPrincipale.show();
  return application.exec();
}
