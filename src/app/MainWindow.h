// The main window fPrincipale: port, start-at-launch, log mode and PHP
// fields, the four command buttons and the tray icon with the same commands.
//
// A thin Qt shell: the settings file (SettingsFile.h), the activity log
// (ActivityLog.h) and serving (ServerSwitch.h) live in plain C++; this class
// moves values between them and the controls.
//
// Main thread only, except where a member says otherwise.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ActivityLog.h"
#include "app/AppPaths.h"
#include "app/ServerSwitch.h"
#include "core/Text.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class VxContext;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;
class VxHTTPServer;
class TfPrincipale;

namespace app {
class DigitsLineEdit;
class DirectoryEdit;
class PhpWayLabel;
class TrayMenu;

// Makes the switch a new window serves with; it is called in the window's
// constructor, before the settings are loaded.
using ServerSwitchFactory = std::function<std::unique_ptr<ServerSwitch>(TfPrincipale& window)>;
}  // namespace app

namespace site {
class PhpGateway;
class RequestHandler;
}  // namespace site

class TfPrincipale : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 539;   // pixels at 96 dpi
  static constexpr int kClientHeight = 131;  // pixels at 96 dpi

  // Builds every control, the inactive server HTTPServer1 with its
  // request handler, and the server switch (`makeSwitch`; empty: the real
  // app::HttpServerSwitch), then runs FormCreate (settings loaded, start at
  // launch), all before the window is first shown. `paths` says where the
  // settings file, log, help page and site folder are.
  explicit TfPrincipale(app::ShellPaths paths = app::ShellPaths::BesideExecutable(),
                        QWidget* parent = nullptr, const app::ServerSwitchFactory& makeSwitch = {});
  // Stops serving first (waiting for every connection thread), then frees
  // the switch and the rest; writes no log line.
  ~TfPrincipale() override;
  TfPrincipale(const TfPrincipale&) = delete;
  TfPrincipale& operator=(const TfPrincipale&) = delete;

  const app::ShellPaths& Paths() const { return FPaths; }

  // Loads the settings file into the controls, `logMode` and `php`; when the
  // file exists and asks for it, starts serving through actActiverExecute.
  // Without a file nothing changes.
  void FormCreate(QObject* sender);
  // Writes the four settings from the controls, then sets `logMode` and
  // `php` from them. Raises app::EIniFileException; nothing is changed then.
  void WriteSettings();

  // Any thread: appends the message to the activity log when its level
  // passes `logMode`. Raises app::EInOutError.
  void WriteLog(const String& message, int level);

  // Any thread: a copy of Edit1's text, refreshed whenever the field changes.
  String PortText() const;

  // The command handler of HTTPServer1 (site::RequestHandler over the
  // site folder, the log, `php` and PortText). Connection threads, several
  // at once; errors reach the engine, which answers them with status 500.
  void HTTPServer1CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                               VxHTTPResponseInfo& AResponseInfo);

  // PHP of the request handler (FastCGI pool or command line); the server
  // switch starts it with serving and stops it before serving stops.
  site::PhpGateway& Php();

  // The activity log, e.g. to give it another clock. Main thread.
  app::ActivityLog& ActivityLog() { return FActivityLog; }

  // The commands. Errors raised by them are shown in the error box.
  void actActiverExecute(QObject* sender);
  void actWebLocalExecute(QObject* sender);
  void actAideExecute(QObject* sender);
  void actQuitterExecute(QObject* sender);
  // Enables actWebLocal exactly while actActiver's caption is "Désactiver";
  // runs whenever that caption changes.
  void actWebLocalUpdate(QObject* sender);

  // The switch that serves; the window owns it. Must be set before anything
  // triggers actActiver (FormCreate may, from the constructor). Without one
  // the toggle and Web local do nothing and Quit only closes the window.
  void SetServerSwitch(std::unique_ptr<app::ServerSwitch> serverSwitch);

  // Runs `command`; an exception it raises is shown in the error box.
  template <class Command>
  void GuardCommand(Command&& command) {
    try {
      command();
    } catch (const std::exception& error) {
      ShowError(error);
    }
  }
  void ShowError(const std::exception& error);

  // Read by connection threads without a lock: they change only while no
  // connection thread exists (FormCreate and WriteSettings).
  int logMode = 0;  // index of the log mode list; -1 when nothing is selected
  String php;       // the PHP interpreter text as last loaded or written

  // Controls, owned by Qt's parent chain; they live as long as the window.
  QGroupBox* GroupBox1;
  QLabel* Label1;
  app::DigitsLineEdit* Edit1;
  QCheckBox* CheckBox1;
  QLabel* Label2;
  QComboBox* ComboBox1;
  QLabel* Label3;
  app::DirectoryEdit* DirectoryEdit1;
  app::PhpWayLabel* Label4;  // beside DirectoryEdit1: the way PHP runs
  QPushButton* Button1;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button2;

  // Commands (ActionList1), shared by the buttons and the tray menu.
  QAction* actActiver;
  QAction* actWebLocal;
  QAction* actAide;
  QAction* actQuitter;

  // The tray icon and its menu.
  QSystemTrayIcon* TrayIcon1;
  QMenu* PopupMenu1;

  // The HTTP server: keep-alive on, only OnCommandGet assigned, no explicit
  // bindings, inactive until actActiver starts it. Owned; freed (which
  // stops serving) before anything its handler uses.
  std::unique_ptr<VxHTTPServer> HTTPServer1;

 private:
  void CreateControls();
  void CreateActions();

  const app::ShellPaths FPaths;
  app::ActivityLog FActivityLog;
  std::unique_ptr<site::RequestHandler> FRequestHandler;
  std::unique_ptr<app::ServerSwitch> FServerSwitch;
  app::TrayMenu* FTrayMenu;  // child object

  mutable std::mutex FPortTextLock;
  String FPortText;  // guarded by FPortTextLock
};

namespace app {

// Places the window in the centre of its screen's available area.
void CenterOnScreen(QWidget& window);

}  // namespace app
