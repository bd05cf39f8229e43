// The main window fPrincipale: port, start-at-launch, log mode, PHP and
// index pages fields, the four command buttons and the tray icon with the
// same commands; below them the site folder, the addresses served and the
// live log.
//
// A thin Qt shell: the settings file (SettingsFile.h), the activity log
// (ActivityLog.h) and serving (ServerSwitch.h) live in plain C++; this class
// moves values between them and the controls, and shows the switch only
// what SwitchHost offers.
//
// Main thread only, except where a member says otherwise.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ActivityLog.h"
#include "app/AppPaths.h"
#include "app/LaunchOptions.h"
#include "app/ServerSwitch.h"
#include "app/SwitchHost.h"
#include "core/Text.h"
#include "site/ServingSettings.h"
#include "site/SiteServer.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSpacerItem;
class QSystemTrayIcon;
class QVBoxLayout;
class TfPrincipale;

namespace app {
class AddressPanel;
class DigitsLineEdit;
class LiveLog;
class DirectoryEdit;
class PasswordField;
class PhpWayLabel;
class TrayMenu;

// Makes the switch a new window serves with; it is called in the window's
// constructor, before the settings are loaded.
using ServerSwitchFactory = std::function<std::unique_ptr<ServerSwitch>(TfPrincipale& window)>;
}  // namespace app

class TfPrincipale : public QWidget, public app::SwitchHost {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 539;  // pixels at 96 dpi: the least width
  // The height of GroupBox1's layout; what lies below it (the site folder,
  // the addresses, the live log) adds to the window's height. The window
  // may grow: the unfolded live log takes the extra height.
  static constexpr int kClientHeight = 131;  // pixels at 96 dpi
  // What a control locked while serving says on hovering.
  static constexpr StringView kLockedWhileServing =
      u"Ce réglage ne change qu'au prochain démarrage\u00A0: cliquez sur Désactiver, "
      u"modifiez-le, puis sur Activer.";

  // Builds every control, the inactive server HTTPServer1 and the server
  // switch (`makeSwitch`; empty: the real app::HttpServerSwitch over this
  // window and HTTPServer1), then runs FormCreate (settings loaded, start at
  // launch), all before the window is first shown. `paths` says where the
  // settings file, log, help page and site folder are; when its settings
  // folder was just made, a box says where the settings went.
  // `options` are the command line's: they override the settings file's
  // port and site folder for this window's life (never written to the
  // file), and --demarrer starts serving at launch.
  explicit TfPrincipale(app::ShellPaths paths = app::ShellPaths::BesideExecutable(),
                        QWidget* parent = nullptr, const app::ServerSwitchFactory& makeSwitch = {},
                        app::LaunchOptions options = {});
  // Frees the switch, then stops serving (waiting for every connection
  // thread), then the rest; writes no log line.
  ~TfPrincipale() override;
  TfPrincipale(const TfPrincipale&) = delete;
  TfPrincipale& operator=(const TfPrincipale&) = delete;

  const app::ShellPaths& Paths() const { return FPaths; }

  // Loads the settings file into the controls, LogMode, Php,
  // ScriptTimeLimit and IndexPages, then puts the command line's values in
  // their fields; when the file exists and asks for it, or the command line
  // does, starts serving through actActiverExecute. Without a file and
  // options nothing changes. The window's size as last closed is applied
  // afterwards, by the constructor.
  void FormCreate(QObject* sender);
  // Checks the controls' values (a port outside 0..65535 raises
  // app::EPortOutOfRange, a site folder that does not exist
  // app::ESiteFolderMissing), writes them (a field still showing the
  // command line's value keeps the file's value there) (and ScriptTimeLimit, which has no
  // control), then sets LogMode, Php and IndexPages from them and returns
  // them, with the program's folder, as serving uses them from now on.
  // Raises app::EIniFileException; nothing is changed or written on any
  // error.
  site::SharedServingSettings WriteSettings() override;

  // The log mode index (-1 when nothing is selected) and the PHP
  // interpreter text, as last loaded or written; editing the controls
  // changes them only at the next WriteSettings.
  int LogMode() const { return FLogMode; }
  const String& Php() const { return FPhp; }
  // The seconds a script may run (0: no limit), as last loaded.
  int ScriptTimeLimit() const { return FScriptTimeLimit; }
  // Whether folders answer with their index page (CheckBox2), as last
  // loaded or written.
  bool IndexPages() const { return FIndexPages; }

  // Appends the message to the activity log when its level passes LogMode.
  // Never raises: a log that cannot be written is said once in the error
  // box, from the event loop. Connection threads log through
  // RequestHandlerHost instead, under the log mode of their start.
  void WriteLog(const String& message, int level) override;

  // Any thread: a copy of Edit1's text, refreshed whenever the field changes.
  String PortText() const override;

  // app::SwitchHost: actActiver's caption, and the activity log and
  // HTTPServer1's script stop for the request handler.
  String ToggleCaption() const override;
  void SetToggleCaption(const String& caption) override;
  site::HandlerHost RequestHandlerHost() override;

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
  // "Afficher la fenêtre": shows the window (restored when minimised),
  // raises it and gives it the focus.
  void actAfficherExecute(QObject* sender);
  // Enter in a field: runs actActiver while stopped, nothing while serving.
  void FieldEnterPressed();
  // A click on the tray icon: hides the window when it is shown in front,
  // otherwise as actAfficherExecute.
  void TrayIcon1Click();
  // The tray icon's tooltip and icon for the state: "VELANOX — en service
  // sur le port <port>" and the application icon while serving, "VELANOX —
  // arrêté" and app::StoppedIcon while stopped; runs whenever actActiver's
  // caption changes.
  void UpdateTrayToolTip();
  // While serving, shows under the fields where the site is served (with
  // the port actually bound) and who may connect; stopped, hides it. Runs
  // whenever actActiver's caption changes.
  void UpdateAddresses();
  // While serving, disables every setting that serving reads only when it
  // starts (each line edit, list and box of the window but those marked
  // with the property "liveSetting", as CheckBox1), with the tool tip
  // kLockedWhileServing, and shows the port actually served in Edit1;
  // stopped, gives them back with the text and tool tips they had. Runs
  // whenever actActiver's caption changes.
  void UpdateLockedFields();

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
  QCheckBox* CheckBox2;      // "Pages d'index"
  QPushButton* Button1;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button2;
  // Below the fields: the site folder, the addresses while serving, then
  // the live log.
  QLabel* Label5 = nullptr;                      // "Dossier du site :"
  app::DirectoryEdit* DirectoryEdit2 = nullptr;  // the site folder (setting "dossier")
  QLabel* Label6 = nullptr;                      // "Script routeur :"
  app::DirectoryEdit* DirectoryEdit3 = nullptr;  // the front controller (setting "routeur")
  QPushButton* ButtonPhpIni = nullptr;           // "Réglages PHP": opens the program's php.ini
  QLabel* Label7 = nullptr;                      // "Accès :"
  // Who may connect (setting "acces"): "Réseau local" (index 0),
  // "Cet ordinateur seulement" (index 1).
  QComboBox* ComboBox2 = nullptr;
  QLabel* Label8 = nullptr;                      // "Mot de passe :"
  app::PasswordField* PasswordField1 = nullptr;  // the site password (setting "motDePasse")
  // HTTPS (settings "https" and "portHttps"): the box and its port field.
  QCheckBox* CheckBoxHttps = nullptr;
  QLabel* LabelHttpsPort = nullptr;  // "Port HTTPS :"
  app::DigitsLineEdit* EditHttpsPort = nullptr;
  // "Autoriser l'envoi de fichiers" (setting "envoi").
  QCheckBox* CheckBoxEnvoi = nullptr;
  app::AddressPanel* AddressPanel1 = nullptr;
  app::LiveLog* LiveLog1 = nullptr;

  // Commands (ActionList1), shared by the buttons and the tray menu.
  QAction* actActiver;
  QAction* actWebLocal;
  QAction* actAide;
  QAction* actQuitter;
  QAction* actAfficher;  // tray menu only

  // The tray icon and its menu.
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu1;

  // The HTTP server, whose every stop ends the running scripts first:
  // keep-alive on, no explicit bindings, inactive until actActiver starts
  // it; the switch gives it its command handler, for every method, at each
  // start. Owned; freed (which stops serving) before anything its handler
  // uses.
  std::unique_ptr<site::SiteServer> HTTPServer1;

 private:
  void CreateControls();
  // The "Mot de passe" row, under the front controller's.
  void CreatePasswordRow(QVBoxLayout* extras);
  // The uploads row, below the router's: its check box.
  void CreateUploadRow(QVBoxLayout* extras);
  void CreateActions();
  // The HTTPS row: its box and port field, added to `extras`.
  void CreateHttpsRow(QVBoxLayout* extras);
  // Puts the command line's port, site folder and front controller into their
  // fields.
  void ApplyLaunchOptions();
  // Sets the least size to what the controls shown need; with the live log
  // folded the window takes that height (nothing below could use more),
  // unfolded it grows to give the log kViewHeight.
  void FitHeight();
  // The window's size as the settings file remembers it; the log unfolds
  // when that height holds more than the folded controls.
  void RestoreSize();
  // Writes the window's size into the settings file when the user changed
  // it; a failure is ignored (the size is no setting to lose).
  void closeEvent(QCloseEvent* event) override;
  // Sets the keyboard order of every control, the addresses shown included.
  void ApplyTabOrder();

  const app::ShellPaths FPaths;
  const app::LaunchOptions FOptions;
  // What the settings file holds, as loaded or last written; main thread.
  app::SettingsValues FSaved;
  app::ActivityLog FActivityLog;
  std::unique_ptr<app::ServerSwitch> FServerSwitch;
  int FLogMode = 0;            // see LogMode; main thread
  String FPhp;                 // see Php; main thread
  app::TrayMenu* FTrayMenu;    // child object
  QWidget* FExtras;            // child widget below GroupBox1
  QVBoxLayout* FExtrasLayout;  // FExtras's layout
  QSpacerItem* FFiller;        // takes the extra height while the log is folded
  // The size the program last gave the window; another one at the close is
  // the user's, and is kept.
  QSize FFittedSize;
  // Edit1's text before it showed the port served; restored at the stop.
  QString FPortTextBeforeServing;
  QString FPortTextWhileServing;
  // See ScriptTimeLimit; main thread.
  int FScriptTimeLimit = site::kDefaultScriptTimeLimit;
  bool FIndexPages = false;  // see IndexPages; main thread

  mutable std::mutex FPortTextLock;
  String FPortText;  // guarded by FPortTextLock
};

namespace app {

// Places the window in the centre of its screen's available area.
void CenterOnScreen(QWidget& window);

}  // namespace app
