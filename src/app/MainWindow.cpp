#include "app/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "app/ActionBinding.h"
#include "app/AddressPanel.h"
#include "app/AppStyle.h"
#include "app/DigitsLineEdit.h"
#include "app/DirectoryEdit.h"
#include "app/ErrorBox.h"
#include "app/HttpServerSwitch.h"
#include "app/ListeningPort.h"
#include "app/LiveLog.h"
#include "app/PasswordField.h"
#include "app/PhpIniFile.h"
#include "app/PhpWayLabel.h"
#include "app/ServedAddresses.h"
#include "app/ServerCertificate.h"
#include "app/SettingsFile.h"
#include "app/TrayMenu.h"
#include "http/CustomHTTPServer.h"
#include "site/LocalAddress.h"
#include "site/RequestHandler.h"
#include "site/SiteServer.h"

namespace {

// The captions of actActiver (HttpServerSwitch.h); the only record of the state.
const QString kCaptionServing = QString::fromStdU16String(String(app::kCaptionServing));
const QString kCaptionStopped = QString::fromStdU16String(String(app::kCaptionStopped));

constexpr int kFontPixelSize = 11;  // Tahoma 8 points at 96 dpi

QString Q(StringView text) {
  return QString::fromStdU16String(String(text));
}

template <class Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TfPrincipale::TfPrincipale(app::ShellPaths paths, QWidget* parent,
                           const app::ServerSwitchFactory& makeSwitch, app::LaunchOptions options)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      FPaths(std::move(paths)),
      FOptions(std::move(options)),
      FActivityLog(FPaths.logFile) {
  app::EnsureResources();
  setObjectName(QStringLiteral("fPrincipale"));
  setWindowTitle(QStringLiteral("VELANOX"));
  setWindowIcon(app::ApplicationIcon());
  resize(kClientWidth, kClientHeight);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  QFont windowFont = font();
  windowFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                          QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")});
  windowFont.setPixelSize(kFontPixelSize);
  setFont(windowFont);

  CreateActions();
  CreateControls();
  // Entries come from any thread; the view takes them in batches in the
  // event loop, in the order they were written. The serving threads are
  // stopped before the view goes.
  FActivityLog.SetEntryObserver([this](const String& entry) { LiveLog1->Post(Q(entry)); });
  // A log that cannot be written is said once, in a box from the event loop:
  // the writer may be a connection thread, and serving goes on meanwhile.
  // Posted to this window, the box is dropped if the window goes first.
  FActivityLog.SetFailureObserver([this](const String& reason) {
    QMetaObject::invokeMethod(
        this,
        [this, notice = Q(app::LogFailureNotice(FPaths.logFile, reason))] {
          app::ShowErrorBox(this, Q(FPaths.title), notice);
        },
        Qt::QueuedConnection);
  });
  FitHeight();

  FTrayMenu = new app::TrayMenu(this, app::StoppedIcon(), QStringLiteral("VELANOX — arrêté"),
                                {actAfficher, actWebLocal, actActiver, actAide, actQuitter});
  TrayIcon1 = FTrayMenu->TrayIcon1();
  PopupMenu1 = FTrayMenu->PopupMenu1();
  FTrayMenu->OnClick = [this] { TrayIcon1Click(); };

  HTTPServer1 = std::make_unique<site::SiteServer>();
  HTTPServer1->SetKeepAlive(true);
  SetServerSwitch(makeSwitch ? makeSwitch(*this)
                             : std::make_unique<app::HttpServerSwitch>(*this, *HTTPServer1));

  // Said once: only the launch that made the configuration folder has this.
  if (!FPaths.settingsFolderMade.empty()) {
    app::ShowInformationBox(this, Q(FPaths.title), Q(app::SettingsMovedNotice(FPaths)));
  }
  FormCreate(this);
  RestoreSize();
}

TfPrincipale::~TfPrincipale() {
  // The switch borrows the server, so it goes first.
  FServerSwitch.reset();
  // Then serving stops (ending running scripts): connection threads use the
  // log until then.
  HTTPServer1.reset();
}

void TfPrincipale::CreateActions() {
  const auto makeAction = [this](const char* name, const QString& caption) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    return action;
  };
  actActiver = makeAction("actActiver", kCaptionStopped);
  actWebLocal = makeAction("actWebLocal", QStringLiteral("Web local"));
  actAide = makeAction("actAide", QStringLiteral("Aide"));
  actQuitter = makeAction("actQuitter", QStringLiteral("Quitter"));
  actAfficher = makeAction("actAfficher", QStringLiteral("Afficher la fenêtre"));

  connect(actActiver, &QAction::triggered, this, [this] { actActiverExecute(actActiver); });
  connect(actWebLocal, &QAction::triggered, this, [this] { actWebLocalExecute(actWebLocal); });
  connect(actAide, &QAction::triggered, this, [this] { actAideExecute(actAide); });
  connect(actQuitter, &QAction::triggered, this, [this] { actQuitterExecute(actQuitter); });
  connect(actAfficher, &QAction::triggered, this, [this] { actAfficherExecute(actAfficher); });
  // The one place where the enabled state of Web local is decided.
  connect(actActiver, &QAction::changed, this, [this] { actWebLocalUpdate(actWebLocal); });
  connect(actActiver, &QAction::changed, this, &TfPrincipale::UpdateTrayToolTip);
  connect(actActiver, &QAction::changed, this, &TfPrincipale::UpdateAddresses);
  connect(actActiver, &QAction::changed, this, &TfPrincipale::UpdateLockedFields);
  actWebLocalUpdate(actWebLocal);
}

void TfPrincipale::CreateControls() {
  GroupBox1 = Place(new QGroupBox(QStringLiteral(" Général "), this), "GroupBox1", 0, 0, 537, 129);
  QWidget* box = GroupBox1;

  Label1 = Place(new QLabel(QStringLiteral("Port\u00A0:"), box), "Label1", 16, 24, 27, 13);
  Edit1 = Place(new app::DigitsLineEdit(box), "Edit1", 49, 21, 96, 21);
  CheckBox1 = Place(new QCheckBox(QStringLiteral("Activer au lancement"), box), "CheckBox1", 160,
                    23, 137, 17);
  Label2 = Place(new QLabel(QStringLiteral("Journal\u00A0:"), box), "Label2", 304, 24, 65, 13);
  ComboBox1 = Place(new QComboBox(box), "ComboBox1", 376, 21, 145, 21);
  // The log modes by what they write; the setting keeps their index.
  ComboBox1->addItem(QStringLiteral("Requêtes et erreurs"));
  ComboBox1->setItemData(0,
                         QStringLiteral("Tout\u00A0: les démarrages et arrêts du serveur, chaque "
                                        "requête, les erreurs et ce que PHP affiche"),
                         Qt::ToolTipRole);
  ComboBox1->addItem(QStringLiteral("Erreurs seulement"));
  ComboBox1->setItemData(1,
                         QStringLiteral("Les erreurs (404, scripts interrompus) et ce que PHP "
                                        "affiche, sans les requêtes ni les démarrages"),
                         Qt::ToolTipRole);
  ComboBox1->setCurrentIndex(0);
  Label3 = Place(new QLabel(QStringLiteral("PHP\u00A0:"), box), "Label3", 17, 56, 26, 13);
  // The PHP row shares the buttons' columns: the field over the first two,
  // the way PHP runs over the third, the index box over the fourth.
  DirectoryEdit1 = Place(new app::DirectoryEdit(box, app::DirectoryEdit::Kind::kProgram),
                         "DirectoryEdit1", 49, 53, 231, 21);
  Label4 = Place(new app::PhpWayLabel(DirectoryEdit1, box), "Label4", 286, 56, 115, 13);
  CheckBox2 =
      Place(new QCheckBox(QStringLiteral("Pages d'index"), box), "CheckBox2", 408, 55, 113, 17);

  Button1 = Place(new QPushButton(box), "Button1", 49, 83, 112, 35);
  Button3 = Place(new QPushButton(box), "Button3", 167, 83, 113, 35);
  Button4 = Place(new QPushButton(box), "Button4", 286, 83, 113, 35);
  Button2 = Place(new QPushButton(box), "Button2", 408, 83, 113, 35);
  app::BindButtonToAction(Button1, actActiver);
  app::BindButtonToAction(Button3, actWebLocal);
  app::BindButtonToAction(Button4, actAide);
  app::BindButtonToAction(Button2, actQuitter);

  // Below the original layout: what grows with the state, in a column that
  // takes the window's extra size.
  FExtras = new QWidget(this);
  FExtras->setObjectName(QStringLiteral("Extras"));
  auto* extras = new QVBoxLayout(FExtras);
  FExtrasLayout = extras;
  extras->setContentsMargins(8, 2, 8, 6);
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(kClientHeight - GroupBox1->height());
  GroupBox1->setFixedSize(GroupBox1->size());
  window->addWidget(GroupBox1, 0, Qt::AlignLeft | Qt::AlignTop);
  window->addWidget(FExtras, 1);
  auto* siteRow = new QHBoxLayout();
  Label5 = new QLabel(QStringLiteral("Dossier du site\u00A0:"), FExtras);
  Label5->setObjectName(QStringLiteral("Label5"));
  DirectoryEdit2 = new app::DirectoryEdit(FExtras, app::DirectoryEdit::Kind::kFolder,
                                          QStringLiteral("Choisir le dossier du site"));
  DirectoryEdit2->setObjectName(QStringLiteral("DirectoryEdit2"));
  // Empty means the folder beside the program, which the field then shows.
  DirectoryEdit2->setPlaceholderText(Q(FPaths.siteFolder));
  DirectoryEdit2->setFixedHeight(21);
  siteRow->addWidget(Label5);
  siteRow->addWidget(DirectoryEdit2, 1);
  Label7 = new QLabel(QStringLiteral("Accès\u00A0:"), FExtras);
  Label7->setObjectName(QStringLiteral("Label7"));
  ComboBox2 = new QComboBox(FExtras);
  ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
  ComboBox2->addItem(QStringLiteral("Réseau local"));
  ComboBox2->setItemData(
      app::kAccessNetwork,
      QStringLiteral("Les autres appareils du réseau local peuvent ouvrir le site"),
      Qt::ToolTipRole);
  ComboBox2->addItem(QStringLiteral("Cet ordinateur seulement"));
  ComboBox2->setItemData(app::kAccessThisComputer,
                         QStringLiteral("Seul cet ordinateur peut ouvrir le site"),
                         Qt::ToolTipRole);
  ComboBox2->setCurrentIndex(app::kAccessNetwork);
  ComboBox2->setFixedHeight(21);
  Label7->setBuddy(ComboBox2);
  siteRow->addWidget(Label7);
  siteRow->addWidget(ComboBox2);
  extras->addLayout(siteRow);
  auto* routerRow = new QHBoxLayout();
  Label6 = new QLabel(QStringLiteral("Script routeur\u00A0:"), FExtras);
  Label6->setObjectName(QStringLiteral("Label6"));
  DirectoryEdit3 = new app::DirectoryEdit(FExtras, app::DirectoryEdit::Kind::kSiteFile,
                                          QStringLiteral("Choisir le script routeur"));
  DirectoryEdit3->setObjectName(QStringLiteral("DirectoryEdit3"));
  DirectoryEdit3->setPlaceholderText(QStringLiteral("aucun (par exemple index.php)"));
  DirectoryEdit3->setFixedHeight(21);
  DirectoryEdit3->SetBaseFolder(
      [this] { return Q(app::SiteFolderOf(FPaths, DirectoryEdit2->text().toStdU16String())); });
  ButtonPhpIni = new QPushButton(QStringLiteral("Réglages &PHP"), FExtras);
  ButtonPhpIni->setObjectName(QStringLiteral("ButtonPhpIni"));
  ButtonPhpIni->setFixedHeight(21);
  routerRow->addWidget(Label6);
  routerRow->addWidget(DirectoryEdit3, 1);
  routerRow->addWidget(ButtonPhpIni);
  extras->addLayout(routerRow);
  CreatePasswordRow(extras);
  // The file is made when missing, never overwritten; whether the desktop
  // could open it is not reported.
  connect(ButtonPhpIni, &QPushButton::clicked, this, [this] {
    (void)app::EnsurePhpIni(FPaths);
    (void)QDesktopServices::openUrl(QUrl::fromLocalFile(Q(app::PhpIniFileOf(FPaths))));
  });
  CreateHttpsRow(extras);
  CreateUploadRow(extras);
  AddressPanel1 = new app::AddressPanel(FExtras);
  AddressPanel1->hide();
  extras->addWidget(AddressPanel1);
  LiveLog1 = new app::LiveLog(FExtras);
  extras->addWidget(LiveLog1);
  FFiller = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  extras->addItem(FFiller);
  LiveLog1->OnExpandedChanged = [this] { FitHeight(); };
  connect(LiveLog1->OpenLogButton(), &QPushButton::clicked, this,
          [this] { (void)QDesktopServices::openUrl(QUrl::fromLocalFile(Q(FPaths.logFile))); });
  connect(LiveLog1->OpenSiteButton(), &QPushButton::clicked, this, [this] {
    const String folder = app::SiteFolderOf(FPaths, DirectoryEdit2->text().toStdU16String());
    (void)QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
  });

  // An application style sheet stops fonts from reaching the children by
  // themselves, so every control gets the window's font explicitly.
  for (QWidget* child : findChildren<QWidget*>()) child->setFont(font());
  // Starting at launch does not wait for the next start: never locked.
  CheckBox1->setProperty("liveSetting", true);
  // Captions grow to their text when the font in use is wider than Tahoma
  // (the sizes above are Tahoma's); they keep their place.
  for (QLabel* label : {Label1, Label2, Label3}) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed > label->width()) label->resize(needed, label->height());
  }

  ApplyTabOrder();
  // Enter in a field starts serving, as Activer does; while serving it
  // does nothing, so a stray Enter never stops the site.
  for (QLineEdit* field : {static_cast<QLineEdit*>(Edit1), static_cast<QLineEdit*>(DirectoryEdit1),
                           static_cast<QLineEdit*>(DirectoryEdit2),
                           static_cast<QLineEdit*>(DirectoryEdit3), PasswordField1->Edit()}) {
    connect(field, &QLineEdit::returnPressed, this, &TfPrincipale::FieldEnterPressed);
  }

  connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) {
    {
      const std::lock_guard<std::mutex> lock(FPortTextLock);
      FPortText = text.toStdU16String();
    }
    // Text that names no port (pasted: typing takes digits only) is marked
    // at once, and refused by Activer.
    const bool refused = !app::IsListeningPortText(text.toStdU16String());
    if (Edit1->property("refused").toBool() == refused) return;
    Edit1->setProperty("refused", refused);
    Edit1->setToolTip(refused ? QStringLiteral("Ce n'est pas un numéro de port\u00A0: "
                                               "un nombre entre 0 et %1 est attendu.")
                                    .arg(app::kHighestPort)
                              : QString());
    Edit1->style()->unpolish(Edit1);
    Edit1->style()->polish(Edit1);
  });
}

void TfPrincipale::CreatePasswordRow(QVBoxLayout* extras) {
  auto* passwordRow = new QHBoxLayout();
  Label8 = new QLabel(QStringLiteral("Mot de passe\u00A0:"), FExtras);
  Label8->setObjectName(QStringLiteral("Label8"));
  PasswordField1 = new app::PasswordField(FExtras);
  PasswordField1->setFixedHeight(21);
  Label8->setBuddy(PasswordField1->Edit());
  passwordRow->addWidget(Label8);
  passwordRow->addWidget(PasswordField1, 1);
  extras->addLayout(passwordRow);
}

void TfPrincipale::FormCreate(QObject* /*sender*/) {
  const std::optional<app::SettingsValues> settings = app::LoadSettings(FPaths.settingsFile);
  if (!settings) {
    ApplyLaunchOptions();
    if (FOptions.demarrer) actActiverExecute(this);
    return;
  }
  FSaved = *settings;

  Edit1->setText(Q(settings->port));
  CheckBox1->setChecked(settings->activerDemarrage);
  const bool listed = settings->modeLog >= 0 && settings->modeLog < ComboBox1->count();
  ComboBox1->setCurrentIndex(listed ? settings->modeLog : -1);
  FLogMode = ComboBox1->currentIndex();
  DirectoryEdit1->setText(Q(settings->php));
  FPhp = DirectoryEdit1->text().toStdU16String();
  FScriptTimeLimit = settings->delaiPHP;
  CheckBox2->setChecked(settings->index);
  FIndexPages = settings->index;
  DirectoryEdit2->setText(Q(settings->dossier));
  const bool knownAccess = settings->acces == app::kAccessThisComputer;
  ComboBox2->setCurrentIndex(knownAccess ? app::kAccessThisComputer : app::kAccessNetwork);
  DirectoryEdit3->setText(Q(settings->routeur));
  PasswordField1->SetStoredHash(settings->motDePasse);
  CheckBoxHttps->setChecked(settings->https);
  EditHttpsPort->setText(Q(settings->portHttps));
  CheckBoxEnvoi->setChecked(settings->envoi);

  ApplyLaunchOptions();
  if (CheckBox1->isChecked() || FOptions.demarrer) actActiverExecute(this);
}

void TfPrincipale::ApplyLaunchOptions() {
  if (FOptions.port) Edit1->setText(Q(*FOptions.port));
  if (FOptions.dossier) DirectoryEdit2->setText(Q(*FOptions.dossier));
  if (FOptions.routeur) DirectoryEdit3->setText(Q(*FOptions.routeur));
}

site::SharedServingSettings TfPrincipale::WriteSettings() {
  app::SettingsValues values;
  values.port = Edit1->text().toStdU16String();
  values.activerDemarrage = CheckBox1->isChecked();
  values.modeLog = ComboBox1->currentIndex();
  values.php = DirectoryEdit1->text().toStdU16String();
  values.delaiPHP = FScriptTimeLimit;
  values.index = CheckBox2->isChecked();
  values.dossier = DirectoryEdit2->text().toStdU16String();
  values.acces = ComboBox2->currentIndex();
  values.routeur = DirectoryEdit3->text().toStdU16String();
  values.https = CheckBoxHttps->isChecked();
  values.portHttps = EditHttpsPort->text().toStdU16String();
  // The user's own certificate has no control: the file's value stays.
  values.certificat = FSaved.certificat;
  values.cleCertificat = FSaved.cleCertificat;
  values.envoi = CheckBoxEnvoi->isChecked();
  // Refused values are never saved, so the next launch does not open on
  // the same error.
  const VxPort plainPort = app::ListeningPortOf(values.port);
  const VxPort httpsPort = app::HttpsPortOf(values.portHttps);
  if (values.https && httpsPort == plainPort && plainPort != 0) {
    app::EPortOutOfRange::Toss(u"Le port HTTPS (" + core::IntToStr(httpsPort) +
                               u") doit être différent du port HTTP.");
  }
  app::CheckSiteFolder(FPaths, values.dossier);
  values.motDePasse = PasswordField1->HashToSave();
  // The command line's values are for this run: while a field still shows
  // one, the file keeps its own.
  app::SettingsValues saved = values;
  if (FOptions.port && values.port == *FOptions.port) saved.port = FSaved.port;
  if (FOptions.dossier && values.dossier == *FOptions.dossier) saved.dossier = FSaved.dossier;
  if (FOptions.routeur && values.routeur == *FOptions.routeur) saved.routeur = FSaved.routeur;
  app::SaveSettings(FPaths.settingsFile, saved);
  FSaved = saved;
  PasswordField1->SetStoredHash(saved.motDePasse);
  FLogMode = values.modeLog;
  FPhp = values.php;
  FIndexPages = values.index;
  return app::ServingSettingsOf(FPaths, values);
}

void TfPrincipale::WriteLog(const String& message, int level) {
  FActivityLog.WriteLog(message, level, FLogMode);
}

String TfPrincipale::PortText() const {
  const std::lock_guard<std::mutex> lock(FPortTextLock);
  return FPortText;
}

String TfPrincipale::ToggleCaption() const {
  return actActiver->text().toStdU16String();
}

void TfPrincipale::SetToggleCaption(const String& caption) {
  actActiver->setText(Q(caption));
}

site::HandlerHost TfPrincipale::RequestHandlerHost() {
  site::HandlerHost host;
  // The log appends safely from any thread; the log mode comes with each
  // entry from the handler's own settings.
  host.writeLog = [log = &FActivityLog](const String& message, int level, int logMode) {
    log->WriteLog(message, level, logMode);
  };
  host.scriptStop = &HTTPServer1->ScriptStop();
  return host;
}

void TfPrincipale::actActiverExecute(QObject* /*sender*/) {
  GuardCommand([this] {
    const app::BusyCursor busy;
    if (FServerSwitch) FServerSwitch->Toggle();
  });
}

void TfPrincipale::actWebLocalExecute(QObject* /*sender*/) {
  GuardCommand([this] {
    if (FServerSwitch) FServerSwitch->OpenLocalSite();
  });
}

void TfPrincipale::actAideExecute(QObject* /*sender*/) {
  // Whether the desktop could open the page is not reported.
  (void)QDesktopServices::openUrl(QUrl::fromLocalFile(Q(FPaths.helpPage)));
}

void TfPrincipale::actQuitterExecute(QObject* /*sender*/) {
  GuardCommand([this] {
    if (FServerSwitch) FServerSwitch->StopServing();
    close();
  });
}

void TfPrincipale::actWebLocalUpdate(QObject* /*sender*/) {
  actWebLocal->setEnabled(actActiver->text() == kCaptionServing);
}

void TfPrincipale::UpdateAddresses() {
  if (AddressPanel1 == nullptr) return;  // not made yet
  const std::optional<VxPort> port =
      actActiver->text() == kCaptionServing ? app::ServedPort(*HTTPServer1) : std::nullopt;
  if (port) {
    std::vector<site::MachineAddress> machine;
    try {
      machine = site::MachineAddresses();
    } catch (const std::exception&) {
      // Without the machine's addresses the local one still holds.
    }
    // Only this computer: only the local address, and no code for a phone.
    const bool network = FSaved.acces != app::kAccessThisComputer;
    if (!network) machine.clear();
    QStringList addresses;
    for (const String& address : app::ServedAddresses(*port, machine)) addresses << Q(address);
    AddressPanel1->SetPasswordProtected(!FSaved.motDePasse.empty());
    const std::optional<VxPort> httpsPort = app::ServedHttpsPort(*HTTPServer1);
    if (httpsPort) {
      for (const String& address : app::ServedSecureAddresses(*httpsPort, machine)) {
        addresses << Q(address);
      }
    }
    AddressPanel1->ShowAddresses(addresses, Q(app::AddressForPhone(*port, machine)), network);
    // The fingerprint a phone's browser shows for the certificate, to compare.
    const site::SharedServingSettings served = app::ServingSettingsOf(FPaths, FSaved);
    AddressPanel1->ShowFingerprint(
        httpsPort ? Q(app::CertificateFingerprint(served->certificateFile).value_or(u"?"))
                  : QString());
    ApplyTabOrder();
  }
  AddressPanel1->setVisible(port.has_value());
  FitHeight();
}

void TfPrincipale::CreateHttpsRow(QVBoxLayout* extras) {
  auto* row = new QHBoxLayout();
  CheckBoxHttps = new QCheckBox(QStringLiteral("HTTPS"), FExtras);
  CheckBoxHttps->setObjectName(QStringLiteral("CheckBoxHttps"));
  CheckBoxHttps->setToolTip(
      QStringLiteral("Sert aussi le site en HTTPS (chiffré), sur son propre port, avec un "
                     "certificat créé pour cet ordinateur"));
  LabelHttpsPort = new QLabel(QStringLiteral("Port HTTPS :"), FExtras);
  LabelHttpsPort->setObjectName(QStringLiteral("LabelHttpsPort"));
  EditHttpsPort = new app::DigitsLineEdit(FExtras);
  EditHttpsPort->setObjectName(QStringLiteral("EditHttpsPort"));
  EditHttpsPort->setText(QString::number(app::kDefaultHttpsPort));
  EditHttpsPort->setFixedSize(96, 21);
  LabelHttpsPort->setBuddy(EditHttpsPort);
  row->addWidget(CheckBoxHttps);
  row->addSpacing(12);
  row->addWidget(LabelHttpsPort);
  row->addWidget(EditHttpsPort);
  row->addStretch(1);
  extras->addLayout(row);
}

void TfPrincipale::ApplyTabOrder() {
  // As the eye reads: port, start at launch, log mode, PHP, index pages,
  // the buttons left to right, then what lies below (site folder, access,
  // router, uploads): each address with its
  // copy button, the live log's controls.
  std::vector<QWidget*> order = {Edit1,
                                 CheckBox1,
                                 ComboBox1,
                                 DirectoryEdit1,
                                 CheckBox2,
                                 Button1,
                                 Button3,
                                 Button4,
                                 Button2,
                                 DirectoryEdit2,
                                 ComboBox2,
                                 DirectoryEdit3,
                                 ButtonPhpIni,
                                 PasswordField1->Edit(),
                                 PasswordField1->RemoveButton(),
                                 CheckBoxHttps,
                                 EditHttpsPort,
                                 CheckBoxEnvoi};
  for (int row = 1;; ++row) {
    const QString number = QString::number(row);
    auto* link = AddressPanel1->findChild<QWidget*>(QStringLiteral("AddressLink") + number);
    auto* copy = AddressPanel1->findChild<QWidget*>(QStringLiteral("CopyButton") + number);
    if (link == nullptr || copy == nullptr) break;
    order.push_back(link);
    order.push_back(copy);
  }
  order.insert(order.end(), {LiveLog1->ToggleButton(), LiveLog1->OpenLogButton(),
                             LiveLog1->OpenSiteButton(), LiveLog1->View()});
  for (size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void TfPrincipale::FitHeight() {
  const bool logShown = LiveLog1->Expanded();
  FExtrasLayout->setStretchFactor(LiveLog1, logShown ? 1 : 0);
  FFiller->changeSize(0, 0, QSizePolicy::Minimum,
                      logShown ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  // Widgets shown or hidden just now: their layouts and the size hints kept
  // of them learn it only later.
  for (QLayout* inner : FExtras->findChildren<QLayout*>()) inner->invalidate();
  for (QWidget* inner :
       {static_cast<QWidget*>(LiveLog1), static_cast<QWidget*>(AddressPanel1), FExtras}) {
    inner->updateGeometry();
  }
  FExtrasLayout->invalidate();
  layout()->activate();
  const QSize least = layout()->minimumSize().expandedTo(QSize(kClientWidth, kClientHeight));
  const bool grows = logShown && height() < least.height() + app::LiveLog::kViewHeight -
                                                app::LiveLog::kMinViewHeight;
  setMinimumSize(least);
  if (!logShown) {
    resize(width(), least.height());
  } else if (grows) {
    resize(width(), least.height() + app::LiveLog::kViewHeight - app::LiveLog::kMinViewHeight);
  }
  FFittedSize = size();
}

void TfPrincipale::RestoreSize() {
  const std::optional<app::WindowSize> saved = app::LoadWindowSize(FPaths.settingsFile);
  if (!saved) return;
  if (saved->height > minimumHeight()) LiveLog1->SetExpanded(true);
  resize(QSize(saved->width, saved->height).expandedTo(minimumSize()));
  FFittedSize = size();
}

void TfPrincipale::closeEvent(QCloseEvent* event) {
  const QSize current = isMaximized() || isFullScreen() ? normalGeometry().size() : size();
  if (current != FFittedSize && current.isValid()) {
    try {
      app::SaveWindowSize(FPaths.settingsFile, {current.width(), current.height()});
      FFittedSize = current;
    } catch (const std::exception&) {
      // The next launch opens at the usual size.
    }
  }
  QWidget::closeEvent(event);
}

void TfPrincipale::CreateUploadRow(QVBoxLayout* extras) {
  CheckBoxEnvoi = new QCheckBox(QStringLiteral("Autoriser l'envoi de fichiers"), FExtras);
  CheckBoxEnvoi->setObjectName(QStringLiteral("CheckBoxEnvoi"));
  CheckBoxEnvoi->setToolTip(
      QStringLiteral("Les pages de liste des dossiers proposent d'y envoyer des fichiers "
                     "(sans jamais remplacer un fichier existant)"));
  extras->addWidget(CheckBoxEnvoi);
}

void TfPrincipale::UpdateLockedFields() {
  const bool serving = actActiver->text() == kCaptionServing;
  const QString lockedTip = Q(kLockedWhileServing);
  for (QWidget* field : findChildren<QWidget*>()) {
    const bool setting = qobject_cast<QLineEdit*>(field) != nullptr ||
                         qobject_cast<QComboBox*>(field) != nullptr ||
                         qobject_cast<QCheckBox*>(field) != nullptr;
    // A dialog open over the window has fields of its own.
    if (!setting || field->window() != this || field->property("liveSetting").toBool()) continue;
    if (serving && field->isEnabled()) {
      field->setProperty("toolTipWhenStopped", field->toolTip());
      field->setToolTip(lockedTip);
      field->setEnabled(false);
    } else if (!serving && !field->isEnabled()) {
      field->setEnabled(true);
      field->setToolTip(field->property("toolTipWhenStopped").toString());
    }
  }
  // The port served, which an empty field, 0 or hexadecimal text do not say.
  const std::optional<VxPort> port = serving ? app::ServedPort(*HTTPServer1) : std::nullopt;
  if (port) {
    FPortTextBeforeServing = Edit1->text();
    FPortTextWhileServing = QString::number(*port);
    Edit1->setText(FPortTextWhileServing);
  } else if (!serving && !FPortTextWhileServing.isNull()) {
    // The field goes back to what the user wrote, unless changed meanwhile.
    if (Edit1->text() == FPortTextWhileServing) Edit1->setText(FPortTextBeforeServing);
    FPortTextWhileServing = QString();
  }
}

void TfPrincipale::FieldEnterPressed() {
  if (actActiver->text() == kCaptionStopped) actActiver->trigger();
}

void TfPrincipale::actAfficherExecute(QObject* /*sender*/) {
  showNormal();
  raise();
  activateWindow();
}

void TfPrincipale::TrayIcon1Click() {
  if (isVisible() && !isMinimized() && isActiveWindow()) {
    hide();
  } else {
    actAfficherExecute(TrayIcon1);
  }
}

void TfPrincipale::UpdateTrayToolTip() {
  if (TrayIcon1 == nullptr) return;  // not made yet
  QString tip = QStringLiteral("VELANOX — arrêté");
  const bool serving = actActiver->text() == kCaptionServing;
  TrayIcon1->setIcon(serving ? app::ApplicationIcon() : app::StoppedIcon());
  if (serving) {
    const std::optional<VxPort> port = app::ServedPort(*HTTPServer1);
    tip = port ? QStringLiteral("VELANOX — en service sur le port %1").arg(*port)
               : QStringLiteral("VELANOX — en service");
  }
  TrayIcon1->setToolTip(tip);
}

void TfPrincipale::SetServerSwitch(std::unique_ptr<app::ServerSwitch> serverSwitch) {
  FServerSwitch = std::move(serverSwitch);
}

void TfPrincipale::ShowError(const std::exception& error) {
  app::ShowErrorBox(this, Q(FPaths.title), app::MessageOf(error));
}

namespace app {

void CenterOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace app
