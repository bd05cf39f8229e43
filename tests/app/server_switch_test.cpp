#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../http/RawHttpClient.h"
#include "TempFolder.h"
#include "app/DigitsLineEdit.h"
#include "app/DirectoryEdit.h"
#include "app/ErrorBox.h"
#include "app/HttpServerSwitch.h"
#include "app/ListeningPort.h"
#include "app/MainWindow.h"
#include "http/CustomHTTPServer.h"
#include "site/LocalAddress.h"
#include "site/PhpGateway.h"

namespace {

// A TCP socket listening on 0.0.0.0 at `port` (0: the system's choice) that
// holds the port while it lives; invalid when the port is taken.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FSocket, 1) != 0) {
      close(FSocket);
      FSocket = -1;
      return;
    }
    socklen_t length = sizeof address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~PortHolder() {
    if (FSocket >= 0) close(FSocket);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Valid() const { return FSocket >= 0; }
  uint16_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  uint16_t FPort = 0;
};

// A port that was free a moment ago.
uint16_t FreePort() {
  const PortHolder holder(0);
  return holder.Port();
}

bool PortIsFree(uint16_t port) {
  return PortHolder(port).Valid();
}

bool SomethingListensOn(uint16_t port) {
  test::RawHttpClient client(port);
  return client.Connected();
}

// Receives the addresses the window asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

class ServerSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPreviousBoxHandler = app::SetErrorBoxHandler(
        [this](QWidget*, const QString&, const QString& message) { errors.push_back(message); });
  }
  void TearDown() override {
    FWindow.reset();
    app::SetErrorBoxHandler(FPreviousBoxHandler);
  }

  TfPrincipale& Window() {
    if (!FWindow) FWindow = std::make_unique<TfPrincipale>(paths);
    return *FWindow;
  }
  std::string SettingsText() { return ReadFileBytes(core::ToUtf8(paths.settingsFile)); }
  std::string LogText() { return ReadFileBytes(core::ToUtf8(paths.logFile)); }
  // The log's messages, without their time stamps.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    const std::string text = LogText();
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      const std::string line = text.substr(start, end - start);
      messages.push_back(line.substr(line.find("]:") + 2));
      start = end == std::string::npos ? text.size() : end + 2;
    }
    return messages;
  }
  // Starts or stops serving as the button does.
  void Toggle() { Window().actActiver->trigger(); }

  TempFolder folder;
  app::ShellPaths paths = app::ShellPaths::ForExecutable(core::FromUtf8(folder.File("velanox")));
  std::vector<QString> errors;

 private:
  std::unique_ptr<TfPrincipale> FWindow;
  app::ErrorBoxHandler FPreviousBoxHandler;
};

TEST_F(ServerSwitchTest, StartsOnTheFieldsPortThenStops) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  EXPECT_FALSE(window.HTTPServer1->Active());
  EXPECT_TRUE(window.HTTPServer1->KeepAlive());
  window.Edit1->setText(QString::number(port));
  window.ComboBox1->setCurrentIndex(1);

  Toggle();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(window.actActiver->text(), "Désactiver");
  EXPECT_TRUE(window.actWebLocal->isEnabled());
  EXPECT_TRUE(window.HTTPServer1->Active());
  EXPECT_EQ(window.HTTPServer1->DefaultPort(), port);
  EXPECT_TRUE(SomethingListensOn(port));
  EXPECT_EQ(window.logMode, 1);  // settings written at the start
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(SettingsText(),
            "[GENERAL]\nport=" + std::to_string(port) + "\nactiverDemarrage=0\nmodeLog=1\nphp=\n");

  Toggle();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(window.actActiver->text(), "Activer");
  EXPECT_FALSE(window.actWebLocal->isEnabled());
  EXPECT_FALSE(window.HTTPServer1->Active());
  EXPECT_FALSE(SomethingListensOn(port));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The Debug mode keeps only level-1 entries: the switch's lines are level 0.
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(ServerSwitchTest, StartAndStopAreLoggedInOrder) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  window.actActiver->setText("&Activer");  // an accelerator mark changes nothing
  Toggle();
  EXPECT_TRUE(window.HTTPServer1->Active());
  Toggle();
  EXPECT_FALSE(window.HTTPServer1->Active());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Activation du serveur HTTP.",
                                                     "Désactivation du serveur HTTP."}));
}

TEST_F(ServerSwitchTest, RequestsReachTheHandlerWithTheFieldsCurrentText) {
  const uint16_t port = FreePort();
  std::filesystem::create_directories(folder.Path() / "www" / "sub");
  WriteFileBytes(folder.File("www/x.txt"), "contenu");
  WriteFileBytes(folder.File("www/sub/f.txt"), "f");
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());

  test::RawHttpClient client(port);
  client.Send("GET /x.txt HTTP/1.1\r\nHost: h\r\n\r\n");
  const test::RawResponse file = client.ReadResponse();
  EXPECT_EQ(file.Status(), 200);
  EXPECT_EQ(file.Body, "contenu");

  // The field changes while serving: listings show the new text at once,
  // the server keeps its port.
  window.Edit1->setText(QStringLiteral("1234"));
  client.Send("GET /sub HTTP/1.1\r\nHost: h\r\n\r\n");
  const test::RawResponse listing = client.ReadResponse();
  EXPECT_NE(listing.Body.find("http://" + core::ToUtf8(FindLocalIP()) + ":1234//sub/f.txt"),
            std::string::npos)
      << listing.Body;

  const std::vector<std::string> messages = LogMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "Requete(GET,/x.txt,)");
  EXPECT_EQ(messages[2], "Requete(GET,/sub,)");
}

TEST_F(ServerSwitchTest, HexadecimalPortTextListensOnItsValue) {
  if (!PortIsFree(8090)) GTEST_SKIP() << "port 8090 is in use";
  TfPrincipale& window = Window();
  window.Edit1->setText(QStringLiteral("0x1F9A"));
  Toggle();
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  EXPECT_EQ(window.HTTPServer1->DefaultPort(), 8090);
  EXPECT_TRUE(SomethingListensOn(8090));
  EXPECT_NE(SettingsText().find("port=0x1F9A\n"), std::string::npos);
}

TEST_F(ServerSwitchTest, NoSettingsFileServesOn8090AndCreatesTheFile) {
  if (!PortIsFree(8090)) GTEST_SKIP() << "port 8090 is in use";
  TfPrincipale& window = Window();
  Toggle();
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  EXPECT_TRUE(SomethingListensOn(8090));
  EXPECT_EQ(SettingsText(), "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\n");
  EXPECT_TRUE(window.HTTPServer1->Active());
}

TEST_F(ServerSwitchTest, ANewStartListensOnTheNewPortOnly) {
  if (!PortIsFree(8090) || !PortIsFree(8091)) GTEST_SKIP() << "port 8090 or 8091 is in use";
  TfPrincipale& window = Window();
  window.Edit1->setText(QStringLiteral("8090"));
  Toggle();
  EXPECT_TRUE(SomethingListensOn(8090));
  Toggle();
  window.Edit1->setText(QStringLiteral("8091"));
  Toggle();
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  EXPECT_TRUE(SomethingListensOn(8091));
  EXPECT_FALSE(SomethingListensOn(8090));
  for (int i = 0; i < window.HTTPServer1->Bindings().Count(); ++i) {
    EXPECT_EQ(window.HTTPServer1->Bindings()[i]->Port(), 8091);
  }
}

TEST_F(ServerSwitchTest, FailedStartsKeepTheStoppedStateWithTheSettingsSaved) {
  const PortHolder taken(0);
  ASSERT_TRUE(taken.Valid());
  struct Case {
    const char* name;
    std::string portText;
    std::string message;
  };
  const Case cases[] = {
      {"port held by another socket", std::to_string(taken.Port()),
       "Impossible de lier le socket. L'adresse et le port sont déjà en cours d'utilisation."},
      {"port above 65535", "70000",
       "Le port « 70000 » n'est pas valide : il doit être compris entre 0 et 65535."},
      {"port above 65535 in hexadecimal", "0x10000",
       "Le port « 0x10000 » n'est pas valide : il doit être compris entre 0 et 65535."},
  };
  TfPrincipale& window = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    window.Edit1->setText(Q(c.portText));
    window.DirectoryEdit1->setText(QStringLiteral("/usr/bin/php"));
    Toggle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], Q(c.message));
    EXPECT_EQ(window.actActiver->text(), "Activer");
    EXPECT_FALSE(window.HTTPServer1->Active());
    EXPECT_EQ(window.php, u"/usr/bin/php");
    EXPECT_NE(SettingsText().find("port=" + c.portText + "\n"), std::string::npos);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  EXPECT_TRUE(LogMessages().empty());
  // Once the port is right, the same window starts normally.
  const uint16_t port = FreePort();
  window.Edit1->setText(QString::number(port));
  errors.clear();
  Toggle();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(SomethingListensOn(port));
}

TEST_F(ServerSwitchTest, ListeningPortOfFollowsTheIntegerRule) {
  struct Case {
    const char16_t* text;
    int port;  // -1: refused
  };
  const Case cases[] = {
      {u"8091", 8091},        {u"", 8090}, {u"abc", 8090},    {u"80 80", 8090}, {u"0x1F9A", 8090},
      {u"$50", 80},           {u"0", 0},   {u"65535", 65535}, {u"65536", -1},   {u"-1", -1},
      {u"99999999999", 8090},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    if (c.port < 0) {
      EXPECT_THROW(app::ListeningPortOf(c.text), app::EPortOutOfRange);
    } else {
      EXPECT_EQ(app::ListeningPortOf(c.text), c.port);
    }
  }
}

TEST_F(ServerSwitchTest, StartAtLaunchServesBeforeTheWindowShows) {
  const uint16_t port = FreePort();
  WriteFileBytes(core::ToUtf8(paths.settingsFile),
                 "[GENERAL]\nport=" + std::to_string(port) + "\nactiverDemarrage=1\n");
  TfPrincipale& window = Window();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.actActiver->text(), "Désactiver");
  EXPECT_TRUE(SomethingListensOn(port));
}

TEST_F(ServerSwitchTest, QuitWhileServingStopsWithoutALogLine) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.show();
  window.Edit1->setText(QString::number(port));
  Toggle();
  ASSERT_TRUE(SomethingListensOn(port));
  const std::string settingsBefore = SettingsText();
  window.Edit1->setText(QStringLiteral("1"));  // not saved by Quit

  window.actQuitter->trigger();
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.HTTPServer1->Active());
  EXPECT_FALSE(SomethingListensOn(port));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Activation du serveur HTTP."});
  EXPECT_EQ(SettingsText(), settingsBefore);
}

TEST_F(ServerSwitchTest, DestroyingTheWindowStopsServingWithoutALogLine) {
  const uint16_t port = FreePort();
  {
    TfPrincipale window(paths);
    window.Edit1->setText(QString::number(port));
    window.actActiver->trigger();
    ASSERT_TRUE(SomethingListensOn(port));
  }
  EXPECT_FALSE(SomethingListensOn(port));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Activation du serveur HTTP."});
}

// Whether the process has ended and been collected (children of this test
// program are collected by the pool that started them).
bool ProcessGone(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

TEST_F(ServerSwitchTest, PhpCgiWorkersLiveOnlyWhileServing) {
  if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  std::filesystem::create_directories(folder.Path() / "www");
  WriteFileBytes(folder.File("www/hello.php"), "<?php echo 'Hello';");
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<TfPrincipale>&)> stop;
  };
  const Case cases[] = {
      {"stop", [](std::unique_ptr<TfPrincipale>& window) { window->actActiver->trigger(); }},
      {"quit", [](std::unique_ptr<TfPrincipale>& window) { window->actQuitter->trigger(); }},
      {"window destroyed", [](std::unique_ptr<TfPrincipale>& window) { window.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = FreePort();
    auto window = std::make_unique<TfPrincipale>(paths);
    window->Edit1->setText(QString::number(port));
    window->DirectoryEdit1->setText(QStringLiteral("/usr/bin/php-cgi"));
    window->actActiver->trigger();
    test::RawHttpClient client(port);
    client.Send("GET /hello.php HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const test::RawResponse answer = client.ReadResponse();
    EXPECT_EQ(answer.Status(), 200);
    EXPECT_EQ(answer.Body, "Hello");
    const std::vector<pid_t> workers = window->Php().WorkerIds();
    ASSERT_FALSE(workers.empty());
    for (const pid_t pid : workers) EXPECT_FALSE(ProcessGone(pid)) << pid;
    c.stop(window);
    EXPECT_TRUE(errors.empty());
    for (const pid_t pid : workers) EXPECT_TRUE(ProcessGone(pid)) << pid;
  }
}

TEST_F(ServerSwitchTest, WebLocalOpensTheLocalSiteWithTheFieldsText) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  Toggle();
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
  window.Button3->click();
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0].toString(),
            QString::fromStdU16String(u"http://" + FindLocalIP() + u":" + core::IntToStr(port) +
                                      u"/index.html"));
}

TEST_F(ServerSwitchTest, LocalSiteAddressKeepsThePortTextAsWritten) {
  struct Case {
    const char16_t* address;
    const char16_t* portText;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"192.168.1.20", u"8090", u"http://192.168.1.20:8090/index.html"},
      {u"127.0.0.1", u"0x1F9A", u"http://127.0.0.1:0x1F9A/index.html"},
      {u"10.0.0.1", u"", u"http://10.0.0.1:/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.want));
    EXPECT_EQ(app::LocalSiteAddress(c.address, c.portText), c.want);
  }
}

}  // namespace

#include "server_switch_test.moc"
