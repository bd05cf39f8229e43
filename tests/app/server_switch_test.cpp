/*
 * Drives the starting and stopping of the HTTP server, first through the real window, then through
 * RecordingHost, which stands in for a window. The window tests fill in controls, call Toggle and
 * compare the result as seen from several sides: the controls, the server object, the settings
 * file, the log and real connections. Settings pass from the controls to the file and the server
 * at a start, so several tests edit a field while serving to show that the running server keeps
 * what it started with. Messages of refused starts are collected in errors. Ports come from
 * FreePort or from port 0, and tests bound to 8090 or 8091 give way when those are taken.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/AddressPanel.h"
#include "app/AppStyle.h"
#include "app/DigitsLineEdit.h"
#include "app/DirectoryEdit.h"
#include "app/HttpServerSwitch.h"
#include "app/ListeningPort.h"
#include "app/LiveLog.h"
#include "app/MainWindow.h"
#include "app/PasswordField.h"
#include "app/ServedAddresses.h"
#include "app/ServerCertificate.h"
#include "app/SettingsFile.h"
#include "app/SwitchHost.h"
#include "http/CustomHTTPServer.h"
#include "net/DescriptorLimit.h"
#include "net/SocketHandle.h"
#include "site/Base64Bytes.h"
#include "site/LocalAddress.h"
#include "support/FullSpool.h"
#include "support/LogMessages.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/QtEnvironment.h"
#include "support/RawClient.h"
#include "support/RealWindowTest.h"
#include "support/TempFolder.h"
#include "support/UrlCatcher.h"
#include "support/Waiting.h"

namespace {

using test::FreePort;
using test::PortHolder;
using test::PortIsFree;
using test::ReadFileBytes;
using test::SomethingListensOn;
using test::TempFolder;
using test::WriteFileBytes;

QString Q(const std::string& utf8) {
  // Decodes as UTF-8, which the accented French texts in the cases need to compare equal to what
  // the window shows.
  return QString::fromStdString(utf8);
}

// What a shell command printed on its standard output.
std::string CommandOutput(const std::string& command) {
  // The command goes through the shell, so callers quote their paths themselves. The exit status
  // is dropped: a failing command shows only as output other than the expected text, and a pipe
  // that cannot be opened gives an empty string.
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  ::pclose(pipe);
  return output;
}

// One request on a connection of its own.
test::RawResponse Get(uint16_t port, const std::string& target) {
  test::RawClient client(port);
  // EXPECT rather than ASSERT, because an ASSERT can only return from a function without a result.
  // "Connection: close" asks the server to end the connection after its answer, so none is left
  // over when the test stops the server.
  EXPECT_TRUE(client.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  return client.ReadResponse();
}

// The real window over a program folder of its own.
class ServerSwitchTest : public test::RealWindowTest {
 protected:
  // Reads the file again at each call, so two calls around a step show what that step wrote.
  std::string SettingsText() { return ReadFileBytes(SettingsFile()); }
  // The log's messages, without their time stamps.
  std::vector<std::string> LogMessages() { return test::LogMessages(LogFile()); }
};

TEST_F(ServerSwitchTest, StartsOnTheFieldsPortThenStops) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  EXPECT_FALSE(window.HTTPServer1->Active());
  EXPECT_TRUE(window.HTTPServer1->KeepAlive());
  window.Edit1->setText(QString::number(port));
  // Entry 1 is the Debug mode, which comes back below as modeLog=1 and as the reason for the empty
  // log.
  window.ComboBox1->setCurrentIndex(1);

  Toggle();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(window.actActiver->text(), "Désactiver");
  EXPECT_TRUE(window.actWebLocal->isEnabled());
  EXPECT_TRUE(window.HTTPServer1->Active());
  EXPECT_EQ(window.HTTPServer1->DefaultPort(), port);
  EXPECT_TRUE(SomethingListensOn(port));
  EXPECT_EQ(window.LogMode(), 1);  // settings written at the start
  // No override cursor may be left once the switch returns, or it would cover the whole
  // application.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The whole file is compared, so the order of the keys and their defaults count as well. A key
  // added to the settings changes this text and the one in
  // NoSettingsFileServesOn8090AndCreatesTheFile.
  EXPECT_EQ(SettingsText(), "[GENERAL]\nport=" + std::to_string(port) +
                                "\nactiverDemarrage=0\nmodeLog=1\nphp=\ndelaiPHP=120\nindex="
                                "0\ndossier=\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps="
                                "8443\ncertificat=\ncleCertificat=\nenvoi=0\n");

  Toggle();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(window.actActiver->text(), "Activer");
  EXPECT_FALSE(window.actWebLocal->isEnabled());
  EXPECT_FALSE(window.HTTPServer1->Active());
  // A real probe of the port, since Active() alone would not show a socket left open.
  EXPECT_FALSE(SomethingListensOn(port));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The Debug mode keeps only level-1 entries: the switch's lines are level 0.
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(ServerSwitchTest, StartAndStopAreLoggedInOrder) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  // The log mode stays at its default here, which keeps the level 0 lines that the Debug mode of
  // the previous test drops.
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

TEST_F(ServerSwitchTest, RequestsReachTheHandlerAndListingsKeepToPaths) {
  const uint16_t port = FreePort();
  // With the site folder field empty, the www folder beside the program is what gets served.
  std::filesystem::create_directories(folder.Path() / "www" / "sub");
  WriteFileBytes(folder.File("www/x.txt"), "contenu");
  WriteFileBytes(folder.File("www/sub/f.txt"), "f");
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());

  test::RawClient client(port);
  // HTTP/1.1 without "Connection: close" keeps the connection open, so the same client can send
  // the second request after the port field has changed.
  ASSERT_TRUE(client.Send("GET /x.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  const test::RawResponse file = client.ReadResponse();
  EXPECT_EQ(file.Status(), 200);
  EXPECT_EQ(file.Body, "contenu");

  // The field changes while serving: the server keeps its port, and
  // listings hold paths only, which lead back whatever the field says.
  window.Edit1->setText(QStringLiteral("1234"));
  ASSERT_TRUE(client.Send("GET /sub HTTP/1.1\r\nHost: h\r\n\r\n"));
  const test::RawResponse listing = client.ReadResponse();
  EXPECT_NE(listing.Body.find("<a href=\"/sub/f.txt\">"), std::string::npos) << listing.Body;
  // The text 1234 would appear if the listing built full links from the port field instead of bare
  // paths.
  EXPECT_EQ(listing.Body.find("1234"), std::string::npos) << listing.Body;

  const std::vector<std::string> messages = LogMessages();
  // Entry 0 is the activation line, so the two requests are entries 1 and 2.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "Requete(GET,/x.txt,)");
  EXPECT_EQ(messages[2], "Requete(GET,/sub,)");
}

// The "Pages d'index" box takes effect at the next start, like the other
// settings; every method reaches the handler, which refuses what the site
// does not serve.
TEST_F(ServerSwitchTest, IndexPagesFollowTheBoxAndOtherMethodsAreRefused) {
  const uint16_t port = FreePort();
  std::filesystem::create_directories(folder.Path() / "www" / "sub");
  WriteFileBytes(folder.File("www/sub/index.html"), "accueil de sub");
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  // Opens a connection for each request and closes it on return, so nothing carries over from the
  // page request to the DELETE or to the next start.
  const auto get = [port](const std::string& request) {
    test::RawClient client(port);
    EXPECT_TRUE(client.Send(request));
    return client.ReadResponse();
  };
  struct Case {
    bool checked;
    std::string body;  // of GET /sub/, "" for the listing
  };
  // Both passes use the same window: the first starts with the box cleared, the second shows that
  // a restart is enough for the checked box to count.
  for (const Case& c : {Case{false, ""}, Case{true, "accueil de sub"}}) {
    SCOPED_TRACE(c.checked);
    window.CheckBox2->setChecked(c.checked);
    Toggle();
    ASSERT_TRUE(window.HTTPServer1->Active());
    // The newlines on both sides keep "index=1" from matching inside a longer key or value.
    EXPECT_NE(SettingsText().find(c.checked ? "\nindex=1\n" : "\nindex=0\n"), std::string::npos);
    const test::RawResponse page = get("GET /sub/ HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(page.Status(), 200);
    if (c.body.empty()) {
      // Without index pages the folder is listed, and the listing has a link to index.html instead
      // of its content.
      EXPECT_NE(page.Body.find("<a href=\"/sub/index.html\">"), std::string::npos) << page.Body;
    } else {
      EXPECT_EQ(page.Body, c.body);
    }
    const test::RawResponse removal = get("DELETE /sub/index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(removal.Status(), 405);
    // HTTP requires a 405 answer to name the methods that are allowed.
    EXPECT_EQ(removal.Header("Allow"), "GET, HEAD, POST, OPTIONS");
    // The status alone would not prove that the file was spared.
    EXPECT_TRUE(std::filesystem::exists(folder.File("www/sub/index.html")));
    Toggle();
    ASSERT_FALSE(window.HTTPServer1->Active());
  }
}

TEST_F(ServerSwitchTest, EditedControlsReachServingAtTheNextStartOnly) {
  const uint16_t port = FreePort();
  std::filesystem::create_directory(folder.Path() / "www");
  WriteFileBytes(folder.File("www/page.php"), "<?php echo 'jamais';");
  const std::string interpreter = folder.File("interpreter.sh");
  // A shell script plays the interpreter and prints "ran" whatever page it is given. The body then
  // tells which interpreter was used, and the test needs no PHP.
  WriteFileBytes(interpreter, "#!/bin/sh\necho ran\n");
  // Without the execute permission the script could not be run and the last request could not
  // succeed.
  std::filesystem::permissions(interpreter, std::filesystem::perms::owner_all);
  // Counts the entries for the page over the whole log, which goes on growing across the two
  // starts. The tests below therefore compare running totals: 1, then 2, then still 2.
  const auto requestEntries = [this] {
    const std::vector<std::string> messages = LogMessages();
    return std::count(messages.begin(), messages.end(), "Requete(GET,/page.php,)");
  };
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  window.DirectoryEdit1->setText(QStringLiteral("/nonexistent/php"));
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());
  test::RawClient client(port);
  ASSERT_TRUE(client.Send("GET /page.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 502);  // no usable interpreter at this start
  EXPECT_EQ(requestEntries(), 1);

  // Edited while serving: the requests of this start keep its settings.
  window.ComboBox1->setCurrentIndex(1);
  // The field is locked while serving, but setText from code still changes it. That makes it
  // possible to check that the running server does not look at it.
  window.DirectoryEdit1->setText(Q(interpreter));
  ASSERT_TRUE(client.Send("GET /page.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 502);
  // A second entry shows that the earlier log mode is still in force too: with Debug the total
  // would have stayed at 1.
  EXPECT_EQ(requestEntries(), 2);

  // The next start serves with them: the script runs, Debug drops the
  // request entry.
  Toggle();
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());
  // A new client, because the first connection belongs to the start that has just ended.
  test::RawClient again(port);
  ASSERT_TRUE(again.Send("GET /page.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(again.ReadResponse().Body, "ran\n");
  // The script did run, so the unchanged total comes from the Debug mode and not from a request
  // that never arrived.
  EXPECT_EQ(requestEntries(), 2);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ServerSwitchTest, HexadecimalPortTextListensOnItsValue) {
  // The port is fixed by the text under test, so a program already holding it would make the start
  // fail for an unrelated reason.
  if (!PortIsFree(8090)) GTEST_SKIP() << "port 8090 is in use";
  TfPrincipale& window = Window();
  // 0x1F9A is 4096 + 3840 + 144 + 10 = 8090.
  window.Edit1->setText(QStringLiteral("0x1F9A"));
  Toggle();
  // The streamed part is evaluated only when the assertion fails, that is when errors has a first
  // element to read.
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  EXPECT_EQ(window.HTTPServer1->DefaultPort(), 8090);
  EXPECT_TRUE(SomethingListensOn(8090));
  // The file keeps the text as typed, not the number it stands for.
  EXPECT_NE(SettingsText().find("port=0x1F9A\n"), std::string::npos);
}

TEST_F(ServerSwitchTest, NoSettingsFileServesOn8090AndCreatesTheFile) {
  if (!PortIsFree(8090)) GTEST_SKIP() << "port 8090 is in use";
  TfPrincipale& window = Window();
  Toggle();
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  EXPECT_TRUE(SomethingListensOn(8090));
  // The port key stays empty although 8090 is served: the default is applied when starting and is
  // not written in place of the empty field.
  EXPECT_EQ(SettingsText(),
            "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP=120\nindex=0\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");
  EXPECT_TRUE(window.HTTPServer1->Active());
}

TEST_F(ServerSwitchTest, EachStartTakesTheConnectionLimitFromTheSettingsFile) {
  struct Case {
    const char* name;
    std::string line;  // added to the settings file before the start
    // The limit asked for. The server may work with a lower one, which is checked apart through
    // ConnectionLimit.
    int wantMaxConnections;
  };
  const Case cases[] = {
      {"no key", "", VxCustomHTTPServer::kDefaultMaxConnections},
      {"maxConnexions=3", "maxConnexions=3\n", 3},
      {"unreadable value", "maxConnexions=trois\n", VxCustomHTTPServer::kDefaultMaxConnections},
  };
  TfPrincipale& window = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = FreePort();
    // The file is replaced after the window was built, so the new limit can be seen only if the
    // start itself reads the file.
    WriteFileBytes(core::ToUtf8(paths.settingsFile), "[GENERAL]\n" + c.line);
    window.Edit1->setText(QString::number(port));
    Toggle();
    ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
    // What was asked for: 3 in the second case, and the default both when the key is absent and
    // when its value is a word.
    EXPECT_EQ(window.HTTPServer1->MaxConnections(), c.wantMaxConnections);
    // Never more than the descriptors allow.
    EXPECT_EQ(window.HTTPServer1->ConnectionLimit(),
              net::ConnectionLimitFor(c.wantMaxConnections, net::DescriptorLimit()));
    // The start writes its keys and keeps the user's.
    EXPECT_NE(SettingsText().find(c.line), std::string::npos);
    Toggle();
  }
}

TEST_F(ServerSwitchTest, ANewStartListensOnTheNewPortOnly) {
  // Both ports are needed free, since the test names them and checks that the first is given up.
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
  // The server may hold several bindings, one for each address it listens on. A binding left from
  // the first start would still say 8091's predecessor, 8090.
  for (int i = 0; i < window.HTTPServer1->Bindings().Count(); ++i) {
    EXPECT_EQ(window.HTTPServer1->Bindings()[i]->Port(), 8091);
  }
}

TEST_F(ServerSwitchTest, FailedStartsKeepTheStoppedStateWithTheSettingsSaved) {
  // Holds its port until the test ends, so the first case cannot win it by chance.
  const PortHolder taken(0);
  ASSERT_TRUE(taken.Valid());
  struct Case {
    const char* name;
    std::string portText;
    std::string message;
    bool saved;  // a valid value is saved even when the start fails
  };
  // The first text is a valid port that fails only when the server tries to listen, after the
  // settings were written. The others are refused before that, which is why their saved flag is
  // false.
  const Case cases[] = {
      {"port held by another socket", std::to_string(taken.Port()),
       "Impossible d'écouter sur le port " + std::to_string(taken.Port()) +
           "\u00A0: il est déjà utilisé par un autre programme. Choisissez un autre port.",
       true},
      {"port above 65535", "70000",
       "Le port « 70000 » n'est pas valide\u00A0: il doit être un nombre entre 0 et 65535.", false},
      {"port above 65535 in hexadecimal", "0x10000",
       "Le port « 0x10000 » n'est pas valide\u00A0: il doit être un nombre entre 0 et 65535.",
       false},
      {"negative port", "-1",
       "Le port « -1 » n'est pas valide\u00A0: il doit être un nombre entre 0 et 65535.", false},
  };
  TfPrincipale& window = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the single message expected below belongs to this attempt.
    errors.clear();
    window.Edit1->setText(Q(c.portText));
    // Set again in each case, although only the first start gets far enough to save it.
    window.DirectoryEdit1->setText(QStringLiteral("/usr/bin/php"));
    Toggle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], Q(c.message));
    EXPECT_EQ(window.actActiver->text(), "Activer");
    EXPECT_FALSE(window.HTTPServer1->Active());
    // The first case saved the interpreter; the refused ones changed nothing.
    EXPECT_EQ(window.Php(), u"/usr/bin/php");
    // For the refused texts the file still holds the port of the first case, so the search looks
    // for this case's own line.
    EXPECT_EQ(SettingsText().find("port=" + c.portText + "\n") != std::string::npos, c.saved)
        << SettingsText();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // None of the four attempts may leave an activation line, since the server never started.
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
    // The expected port. The marker -1 cannot be mistaken for a result, as accepted ports run from
    // 0 to 65535.
    int port;  // -1: refused
  };
  // Blank text means the default 8090, and $50 is hexadecimal for 80. "80 80" and "80a91" are
  // refused as a whole rather than read up to the first bad character. 65535 and 65536 stand on
  // either side of the upper bound, and the last text is too large for a 32-bit integer.
  const Case cases[] = {
      {u"8091", 8091}, {u"", 8090},       {u"  ", 8090},        {u"abc", -1}, {u"80 80", -1},
      {u"80a91", -1},  {u"0x1F9A", 8090}, {u"$50", 80},         {u"0", 0},    {u"65535", 65535},
      {u"65536", -1},  {u"-1", -1},       {u"99999999999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    // The check and the conversion are tested on the same texts, so they cannot come to disagree
    // about what a port is.
    EXPECT_EQ(app::IsListeningPortText(c.text), c.port >= 0);
    if (c.port < 0) {
      EXPECT_THROW(app::ListeningPortOf(c.text), app::EPortOutOfRange);
    } else {
      EXPECT_EQ(app::ListeningPortOf(c.text), c.port);
    }
  }
}

TEST_F(ServerSwitchTest, StartAtLaunchServesBeforeTheWindowShows) {
  const uint16_t port = FreePort();
  // Written before the first call of Window(), because the window reads its settings when it is
  // built.
  WriteFileBytes(core::ToUtf8(paths.settingsFile),
                 "[GENERAL]\nport=" + std::to_string(port) + "\nactiverDemarrage=1\n");
  TfPrincipale& window = Window();
  EXPECT_FALSE(window.isVisible());
  // No Toggle was called: building the window was enough to start the server.
  EXPECT_EQ(window.actActiver->text(), "Désactiver");
  EXPECT_TRUE(SomethingListensOn(port));
}

TEST_F(ServerSwitchTest, QuitWhileServingStopsWithoutALogLine) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  // Shown first, so that finding it hidden after Quit means that Quit closed it.
  window.show();
  window.Edit1->setText(QString::number(port));
  Toggle();
  ASSERT_TRUE(SomethingListensOn(port));
  // Taken before the port field is edited. If Quit saved the fields, the file would then differ
  // from this copy by port=1.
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
    // A window of the test's own rather than the fixture's, so that the closing brace destroys it
    // while it is serving.
    TfPrincipale window(paths);
    window.Edit1->setText(QString::number(port));
    window.actActiver->trigger();
    ASSERT_TRUE(SomethingListensOn(port));
  }
  EXPECT_FALSE(SomethingListensOn(port));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Activation du serveur HTTP."});
}

TEST_F(ServerSwitchTest, WebLocalOpensLocalhostOnThePortServed) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  Toggle();
  // Receives the http links the program opens, so that they can be compared here.
  test::UrlCatcher catcher(QStringLiteral("http"));
  window.Button3->click();
  // The port field edited while serving does not move the site.
  window.Edit1->setText(QStringLiteral("9999"));
  // The second entry of the popup menu opens the same address as the button, which gives two
  // caught links in all.
  window.PopupMenu1->actions().at(1)->trigger();
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(catcher.urls.size(), 2u);
  const QString want = QStringLiteral("http://localhost:%1/").arg(port);
  EXPECT_EQ(catcher.urls[0].toString(), want);
  EXPECT_EQ(catcher.urls[1].toString(), want);

  // Port 0 and an empty field: the port the server actually holds.
  Toggle();
  for (const char* text : {"0", ""}) {
    SCOPED_TRACE(text);
    // An empty field means 8090 and is passed over when that port is taken. Port 0 lets the system
    // choose and needs no such check.
    if (*text == '\0' && !PortIsFree(8090)) continue;
    window.Edit1->setText(QString::fromLatin1(text));
    Toggle();
    // Asks the server for the port it holds, the one source that is right for both texts: the
    // field says 0 or nothing.
    const std::optional<VxPort> served = app::ServedPort(*window.HTTPServer1);
    ASSERT_TRUE(served.has_value());
    catcher.urls.clear();
    window.actWebLocal->trigger();
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("http://localhost:%1/").arg(*served));
    EXPECT_TRUE(SomethingListensOn(*served));
    Toggle();
  }
}

TEST_F(ServerSwitchTest, AddressesAreShownWhileServing) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.show();
  EXPECT_FALSE(window.AddressPanel1->isVisible());
  // Kept to check that the panel makes the window taller while serving and that the height comes
  // back afterwards.
  const int stoppedHeight = window.height();
  window.Edit1->setText(QString::number(port));
  Toggle();
  ASSERT_TRUE(window.AddressPanel1->isVisible());
  EXPECT_GT(window.height(), stoppedHeight);

  const QStringList addresses = window.AddressPanel1->Addresses();
  ASSERT_FALSE(addresses.isEmpty());
  EXPECT_EQ(addresses[0], QStringLiteral("http://localhost:%1/").arg(port));
  // The machine's real addresses are read here as well, so the expected count fits whatever
  // network the computer running the test has, even none.
  std::vector<site::MachineAddress> machine = site::MachineAddresses();
  EXPECT_EQ(addresses.size(), static_cast<qsizetype>(app::ServedAddresses(port, machine).size()));
  // Every address shown is served.
  for (const QString& address : addresses) {
    SCOPED_TRACE(address.toStdString());
    EXPECT_TRUE(address.endsWith(QStringLiteral(":%1/").arg(port)));
  }
  // The QR code is there exactly when the machine has a network address.
  EXPECT_EQ(window.AddressPanel1->QrCode()->isVisible(),
            !app::AddressForPhone(port, machine).empty());

  // A link opens through the desktop; its button copies it.
  test::UrlCatcher catcher(QStringLiteral("http"));
  auto* link = window.findChild<QLabel*>(QStringLiteral("AddressLink1"));
  ASSERT_NE(link, nullptr);
  // Emits the label's signal directly, which is what a click on its link would do, without having
  // to find the link on the screen.
  emit link->linkActivated(addresses[0]);
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0].toString(), addresses[0]);
  auto* copy = window.findChild<QToolButton*>(QStringLiteral("CopyButton1"));
  ASSERT_NE(copy, nullptr);
  // Emptied first, so that the address found later can only come from the copy button.
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(copy->text(), "Copier");
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), addresses[0]);
  // Said for a moment on the button itself.
  EXPECT_EQ(copy->text(), "Copié");
  // The caption must return without a further click. qWaitFor runs the event loop meanwhile, so a
  // timer of the window can fire.
  EXPECT_TRUE(QTest::qWaitFor([&] { return copy->text() == "Copier"; }, 5000));

  // Stopped: nothing is served, nothing is shown.
  Toggle();
  EXPECT_FALSE(window.AddressPanel1->isVisible());
  EXPECT_EQ(window.height(), stoppedHeight);
}

// The HTTPS row: checked, the addresses panel adds the https:// addresses
// on the TLS port and the certificate's fingerprint, which is the one of
// the certificate made in the settings folder; the row is locked while
// serving and both settings are written.
TEST_F(ServerSwitchTest, HttpsRowServesTlsAndShowsItsAddressesAndFingerprint) {
  const uint16_t port = FreePort();
  // Nothing holds the first port between the two calls, so FreePort may return it twice. The loop
  // asks again until the ports differ, as the two listeners cannot share one.
  uint16_t httpsPort = FreePort();
  while (httpsPort == port) httpsPort = FreePort();
  TfPrincipale& window = Window();
  std::filesystem::create_directories(folder.Path() / "www");
  WriteFileBytes(folder.File("www/x.txt"), "contenu");
  EXPECT_EQ(window.CheckBoxHttps->text(), QStringLiteral("HTTPS"));
  EXPECT_FALSE(window.CheckBoxHttps->isChecked());
  EXPECT_EQ(window.EditHttpsPort->text(), QStringLiteral("8443"));
  window.Edit1->setText(QString::number(port));
  window.CheckBoxHttps->setChecked(true);
  window.EditHttpsPort->setText(QString::number(httpsPort));
  Toggle();
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  ASSERT_TRUE(window.HTTPServer1->Active());
  EXPECT_FALSE(window.CheckBoxHttps->isEnabled());
  EXPECT_FALSE(window.EditHttpsPort->isEnabled());
  const std::string settings = ReadFileBytes(core::ToUtf8(paths.settingsFile));
  EXPECT_NE(settings.find("\nhttps=1\nportHttps=" + std::to_string(httpsPort) + "\n"),
            std::string::npos)
      << settings;

  const QStringList addresses = window.AddressPanel1->Addresses();
  const std::vector<site::MachineAddress> machine = site::MachineAddresses();
  // The plain addresses come first in the panel, so their count is also the index of the first
  // https address.
  const size_t plainCount = app::ServedAddresses(port, machine).size();
  ASSERT_EQ(static_cast<size_t>(addresses.size()),
            plainCount + app::ServedSecureAddresses(httpsPort, machine).size());
  EXPECT_EQ(addresses[static_cast<qsizetype>(plainCount)],
            QStringLiteral("https://localhost:%1/").arg(httpsPort));
  const String certificate = app::OwnCertificateFileOf(paths);
  // Read from the certificate file itself, which ties the text in the window to the certificate on
  // disk.
  const std::optional<String> fingerprint = app::CertificateFingerprint(certificate);
  ASSERT_TRUE(fingerprint.has_value());
  auto* shown = window.findChild<QLabel*>(QStringLiteral("CertificateFingerprint"));
  ASSERT_NE(shown, nullptr);
  // isHidden rather than isVisible: this window is never shown, and a child of a window that is
  // not shown counts as not visible even when it would appear.
  EXPECT_FALSE(shown->isHidden());
  EXPECT_TRUE(shown->text().endsWith(Q(core::ToUtf8(*fingerprint)))) << shown->text().toStdString();
  // curl accepts no other issuer than this certificate and also checks that it covers localhost.
  // It prints the status code alone, so a failed handshake gives something other than 200.
  EXPECT_EQ(
      CommandOutput("/usr/bin/curl -s -o /dev/null -w '%{http_code}' --max-time 20 --cacert '" +
                    core::ToUtf8(certificate) + "' https://localhost:" + std::to_string(httpsPort) +
                    "/x.txt"),
      "200");

  Toggle();
  EXPECT_TRUE(window.CheckBoxHttps->isEnabled());
  // Off: plain addresses only, no fingerprint.
  window.CheckBoxHttps->setChecked(false);
  Toggle();
  // The count falls back to the plain addresses found during the first start.
  EXPECT_EQ(static_cast<size_t>(window.AddressPanel1->Addresses().size()), plainCount);
  EXPECT_TRUE(shown->isHidden());
  Toggle();
}

TEST_F(ServerSwitchTest, LiveLogShowsTheEntriesAsTheFileHasThem) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));
  Toggle();
  // A missing page, then a query with an ampersand, a character that a display treating its text
  // as markup could alter.
  for (const char* target : {"/absent.html", "/?a=1&b=2"}) {
    test::RawClient client(port);
    ASSERT_TRUE(client.Send(std::string("GET ") + target +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // Waits for the answer, so that the request has been dealt with before the server is stopped.
    client.ReadResponse();
  }
  Toggle();
  // Every entry of the file, in its order, and the same text.
  const std::string file = ReadFileBytes(LogFile());
  // The live log may receive its entries after the file does, so the test waits for the last one,
  // the deactivation line, before comparing.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const QStringList entries = window.LiveLog1->Entries();
    return !entries.isEmpty() &&
           entries.back().endsWith(QStringLiteral("Désactivation du serveur HTTP."));
  }));
  // Entries are joined with CR LF, with one more at the end, as each line of the file ends. The
  // file is decoded from the local 8-bit encoding before the comparison.
  EXPECT_EQ((window.LiveLog1->Entries().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                .toStdString(),
            QString::fromLocal8Bit(file).toStdString());
  // At least the activation, the two requests and the deactivation. This keeps the comparison
  // above from passing on two texts that are nearly empty.
  EXPECT_GE(window.LiveLog1->Entries().size(), 4);
}

TEST_F(ServerSwitchTest, SiteFolderFieldChoosesWhatIsServed) {
  const TempFolder site;
  WriteFileBytes(site.File("index.html"), "ailleurs");
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  // An empty field shows the folder that will be served in its place.
  EXPECT_EQ(window.DirectoryEdit2->placeholderText(), Q(core::ToUtf8(paths.siteFolder)));
  window.Edit1->setText(QString::number(port));

  // A folder that does not exist is refused and not saved.
  window.DirectoryEdit2->setText(QStringLiteral("/nulle/part"));
  Toggle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Le dossier du site « /nulle/part » n'existe pas.");
  EXPECT_FALSE(window.HTTPServer1->Active());
  // The refusal comes before the settings are written: the file does not even exist yet.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

  window.DirectoryEdit2->setText(Q(site.Path().string()));
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());
  // The word differs from anything in the program's own folder, so it shows which folder the page
  // came from.
  EXPECT_EQ(Get(port, "/index.html").Body, "ailleurs");
  EXPECT_NE(SettingsText().find("\ndossier=" + site.Path().string() + "\n"), std::string::npos);
  // Edited while serving, the field reaches the next start only.
  window.DirectoryEdit2->clear();
  // Still the chosen folder. Had the cleared field been read, the answer would already be the 404
  // expected after the restart.
  EXPECT_EQ(Get(port, "/index.html").Body, "ailleurs");
  Toggle();
  Toggle();
  EXPECT_EQ(Get(port, "/index.html").Status(), 404);  // the folder beside the program has none
}

TEST_F(ServerSwitchTest, CommandLineOptionsServeThisRunWithoutBeingSaved) {
  const TempFolder site;
  WriteFileBytes(site.File("index.html"), "option");
  // A port and an empty folder that both differ from the options below, so that an option leaking
  // into the file would show.
  const std::string saved = "[GENERAL]\nport=8090\nactiverDemarrage=0\ndossier=\n";
  WriteFileBytes(SettingsFile(), saved);
  const uint16_t port = FreePort();
  app::LaunchOptions options;
  options.port = Q(std::to_string(port)).toStdU16String();
  options.dossier = core::FromUtf8(site.Path().string());
  options.routeur = u"front.php";
  // Starts serving while the window is being built. The file says activerDemarrage=0, so the start
  // can come only from this option.
  options.demarrer = true;
  {
    // Built directly rather than through Window(), to pass the options and to end it with the
    // scope.
    TfPrincipale window(paths, nullptr, {}, options);
    ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
    // Served at once, from the options' port and folder.
    ASSERT_TRUE(window.HTTPServer1->Active());
    EXPECT_EQ(window.Edit1->text(), QString::number(port));
    EXPECT_EQ(Get(port, "/").Body, "option");
    // The file keeps its own port and folder.
    EXPECT_NE(SettingsText().find("port=8090\n"), std::string::npos) << SettingsText();
    EXPECT_NE(SettingsText().find("dossier=\n"), std::string::npos) << SettingsText();
    // The field shows the option's value while the file keeps the key empty, so what is displayed
    // and what is saved differ on purpose here.
    EXPECT_EQ(window.DirectoryEdit3->text(), QStringLiteral("front.php"));
    EXPECT_NE(SettingsText().find("\nrouteur=\n"), std::string::npos) << SettingsText();
    // A value the user types in place of an option's is saved.
    window.actActiver->trigger();
    // Only the port is typed. The folder still comes from its option, so its key must stay empty
    // while the port's line changes.
    const uint16_t typed = FreePort();
    window.Edit1->setText(QString::number(typed));
    window.actActiver->trigger();
    EXPECT_NE(SettingsText().find("port=" + std::to_string(typed) + "\n"), std::string::npos);
    EXPECT_NE(SettingsText().find("dossier=\n"), std::string::npos);
  }
}

TEST_F(ServerSwitchTest, TrayToolTipGivesTheStateWithThePortServed) {
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  EXPECT_EQ(window.TrayIcon1->toolTip(), "VELANOX — arrêté");
  window.Edit1->setText(QString::number(port));
  Toggle();
  EXPECT_EQ(window.TrayIcon1->toolTip(),
            QStringLiteral("VELANOX — en service sur le port %1").arg(port));
  Toggle();
  EXPECT_EQ(window.TrayIcon1->toolTip(), "VELANOX — arrêté");
  // Port 0: the port the system chose.
  window.Edit1->setText(QStringLiteral("0"));
  Toggle();
  const std::optional<VxPort> chosen = app::ServedPort(*window.HTTPServer1);
  ASSERT_TRUE(chosen.has_value());
  // The port given by the system must be reported, not the 0 that was asked for.
  EXPECT_NE(*chosen, 0);
  EXPECT_EQ(window.TrayIcon1->toolTip(),
            QStringLiteral("VELANOX — en service sur le port %1").arg(*chosen));
}

// The tray's icon itself tells serving from stopped.
TEST_F(ServerSwitchTest, TrayIconDiffersWhileServing) {
  TfPrincipale& window = Window();
  // Draws the icon at a fixed size, because QIcon has no comparison of its own while two images
  // can be compared pixel by pixel.
  const auto iconImage = [&] { return window.TrayIcon1->icon().pixmap(32, 32).toImage(); };
  const QImage stopped = iconImage();
  ASSERT_FALSE(stopped.isNull());
  window.Edit1->setText(QStringLiteral("0"));
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());
  const QImage serving = iconImage();
  EXPECT_NE(serving, stopped);
  EXPECT_EQ(serving, app::ApplicationIcon().pixmap(32, 32).toImage());
  // Stopped: in greys.
  const QColor centre = stopped.pixelColor(16, 16);
  // Equal red, green and blue make a grey. One pixel at the centre stands for the image.
  EXPECT_EQ(centre.red(), centre.green());
  EXPECT_EQ(centre.green(), centre.blue());
  Toggle();
  // The stopped picture must come back exactly, not merely differ from the serving one.
  EXPECT_EQ(iconImage(), stopped);
}

// What serving reads only when it starts cannot be edited while serving,
// and says why; the port field shows the port served, then the text it had.
TEST_F(ServerSwitchTest, SettingsThatNeedARestartAreLockedWhileServing) {
  if (!PortIsFree(8090)) GTEST_SKIP() << "port 8090 is in use";
  TfPrincipale& window = Window();
  window.show();
  // A tooltip of its own for one field, to check that the lock's explanation replaces it for a
  // while and that it returns. The port field has none, which covers the empty case.
  window.DirectoryEdit1->setToolTip(QStringLiteral("sa bulle"));
  // The controls expected to be locked. One more that is read only at a start belongs in this
  // list.
  const std::vector<QWidget*> locked = {window.Edit1,          window.ComboBox1,
                                        window.DirectoryEdit1, window.CheckBox2,
                                        window.DirectoryEdit2, window.ComboBox2};
  // The first launch: an empty field, 8090 served and shown.
  ASSERT_EQ(window.Edit1->text(), "");
  Toggle();
  ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
  ASSERT_TRUE(window.HTTPServer1->Active());
  for (QWidget* field : locked) {
    SCOPED_TRACE(field->objectName().toStdString());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->toolTip(), Q(core::ToUtf8(String(TfPrincipale::kLockedWhileServing))));
  }
  EXPECT_TRUE(window.CheckBox1->isEnabled());  // start at launch: read at the next launch
  EXPECT_TRUE(window.Button1->isEnabled());
  EXPECT_TRUE(window.LiveLog1->ToggleButton()->isEnabled());
  // The field now shows the default that is being served, though its text was empty.
  EXPECT_EQ(window.Edit1->text(), "8090");
  // Typing into a locked field changes nothing.
  QTest::keyClicks(window.Edit1, "1");
  EXPECT_EQ(window.Edit1->text(), "8090");

  Toggle();
  for (QWidget* field : locked) {
    SCOPED_TRACE(field->objectName().toStdString());
    EXPECT_TRUE(field->isEnabled());
  }
  EXPECT_EQ(window.DirectoryEdit1->toolTip(), "sa bulle");
  EXPECT_EQ(window.Edit1->toolTip(), "");
  // The empty text comes back instead of 8090. Otherwise the next start would write the default
  // into the file as if it had been typed.
  EXPECT_EQ(window.Edit1->text(), "");  // the file keeps "port=" as well
  EXPECT_NE(SettingsText().find("\nport=\n"), std::string::npos) << SettingsText();

  // Port 0: the field shows the port the system chose.
  window.Edit1->setText(QStringLiteral("0"));
  Toggle();
  const std::optional<VxPort> chosen = app::ServedPort(*window.HTTPServer1);
  ASSERT_TRUE(chosen.has_value());
  // Shown in place of the 0, which would tell the user nothing about where to connect. The 0
  // returns after the stop, so a later start lets the system choose again.
  EXPECT_EQ(window.Edit1->text(), QString::number(*chosen));
  Toggle();
  EXPECT_EQ(window.Edit1->text(), "0");
}

// Pasted text that names no port is marked in the field at once and
// refused by Activer, never served on 8090 instead.
TEST_F(ServerSwitchTest, APastedPortThatIsNoNumberIsRefused) {
  TfPrincipale& window = Window();
  window.show();
  // The text goes through the clipboard and Ctrl+V, the path a user's paste takes, instead of
  // setText.
  QGuiApplication::clipboard()->setText(QStringLiteral("80a91"));
  window.Edit1->setFocus();
  QTest::keyClick(window.Edit1, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(window.Edit1->text(), "80a91");
  EXPECT_TRUE(window.Edit1->property("refused").toBool());
  // Only the start of the tooltip is compared, so the rest of its wording may change freely.
  EXPECT_TRUE(window.Edit1->toolTip().startsWith("Ce n'est pas un numéro de port"));
  Toggle();
  EXPECT_FALSE(window.HTTPServer1->Active());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Le port « 80a91 » n'est pas valide\u00A0: il doit être un nombre entre 0 et "
            "65535.");
  // The refused text stays in the field, where it can be corrected.
  EXPECT_EQ(window.Edit1->text(), "80a91");
  window.Edit1->setText(QStringLiteral("8091"));
  // A valid number takes away the mark and the tooltip at once, without a start.
  EXPECT_FALSE(window.Edit1->property("refused").toBool());
  EXPECT_EQ(window.Edit1->toolTip(), "");
}

// The addresses a socket is bound to, as the system says.
std::vector<std::string> BoundAddresses(VxHTTPServer& server) {
  std::vector<std::string> bound;
  for (int index = 0; index < server.Bindings().Count(); ++index) {
    (void)server.Bindings()[index]->WithHandle([&](VxStackSocketHandle handle) {
      // Large enough for an IPv4 or an IPv6 address. The family that getsockname fills in decides
      // below how it is read.
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      // A binding that cannot be read is left out, so the comparison in the test fails for want of
      // an address.
      if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw =
          address.ss_family == AF_INET6
              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
      bound.emplace_back(inet_ntop(address.ss_family, raw, text, sizeof text));
      return true;
    });
  }
  std::sort(bound.begin(), bound.end());
  return bound;
}

// "Accès": this computer only listens on the loopback addresses alone;
// the local network (the default) on every address, as the window says.
TEST_F(ServerSwitchTest, AccessChoosesTheAddressesListenedOn) {
  TfPrincipale& window = Window();
  window.show();
  ASSERT_EQ(window.ComboBox2->currentIndex(), app::kAccessNetwork);
  ASSERT_EQ(window.ComboBox2->itemText(0), "Réseau local");
  ASSERT_EQ(window.ComboBox2->itemText(1), "Cet ordinateur seulement");
  struct Case {
    int access;
    std::vector<std::string> bound;
    const char* notice;
  };
  // The default is network access, so the first case moves away from it and the second returns to
  // it, both with the same window.
  const Case cases[] = {
      {app::kAccessThisComputer, {"127.0.0.1", "::1"}, "cet ordinateur seulement"},
      {app::kAccessNetwork, {"0.0.0.0", "::"}, "ouvert au réseau local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    window.ComboBox2->setCurrentIndex(c.access);
    window.Edit1->setText(QStringLiteral("0"));
    Toggle();
    // The message is read only if there is one, since errors[0] on an empty list would be out of
    // range.
    ASSERT_TRUE(window.HTTPServer1->Active()) << (errors.empty() ? "" : errors[0].toStdString());
    EXPECT_EQ(BoundAddresses(*window.HTTPServer1), c.bound);
    const VxPort port = *app::ServedPort(*window.HTTPServer1);
    // Both families are tried on one port number, although the system chose it: the IPv4 and IPv6
    // listeners must share it.
    EXPECT_TRUE(test::RawClient(port, test::Loopback::kIPv4).Connected());
    EXPECT_TRUE(test::RawClient(port, test::Loopback::kIPv6).Connected());
    auto* notice = window.findChild<QLabel*>(QStringLiteral("ReachNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QString::fromUtf8(c.notice));
    if (c.access == app::kAccessThisComputer) {
      // Only the local address, and no code for a phone that could not connect.
      EXPECT_EQ(window.AddressPanel1->Addresses(),
                QStringList{QStringLiteral("http://localhost:%1/").arg(port)});
      EXPECT_FALSE(window.AddressPanel1->QrCode()->isVisible());
    }
    EXPECT_NE(SettingsText().find("\nacces=" + std::to_string(c.access) + "\n"), std::string::npos);
    Toggle();
  }
}

// "Mot de passe": typed in the field, kept as a hash only, asked of every
// request from the next start, said beside the addresses; the field then
// shows that one is set without showing it, and "Retirer" opens the site
// again at the next start.
TEST_F(ServerSwitchTest, APasswordFromTheWindowIsAskedOfEveryRequest) {
  std::filesystem::create_directories(folder.Path() / "www");
  WriteFileBytes(folder.File("www/x.txt"), "contenu");
  TfPrincipale& window = Window();
  window.show();
  // The accent makes the UTF-8 encoding part of the test: the field, the hash and the credentials
  // must agree on the same bytes.
  const std::string password = "clé du site";
  // Basic authentication sends name:password in Base64. The test sets no user name anywhere, and
  // the name moi sent here is accepted.
  const std::string credentials =
      "Authorization: Basic " + site::Base64Text("moi:" + password) + "\r\n";
  // The port served now: each start gets a new one from the system.
  const auto get = [&window](const std::string& headers) {
    // The port is asked again at each call, because the field holds 0 and a restart may serve on
    // another one.
    test::RawClient client(*app::ServedPort(*window.HTTPServer1));
    EXPECT_TRUE(client.Send("GET /x.txt HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"));
    return client.ReadResponse();
  };
  QLineEdit* field = window.PasswordField1->Edit();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->placeholderText(), "aucun");
  field->insert(QString::fromStdString(password));  // QTest types ASCII only
  window.Edit1->setText(QStringLiteral("0"));
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active()) << (errors.empty() ? "" : errors[0].toStdString());

  const std::string settings = SettingsText();
  // Compares the beginning of the stored value only, enough to show that a scrypt hash was
  // written.
  EXPECT_NE(settings.find("\nmotDePasse=scrypt$32768$8$1$"), std::string::npos) << settings;
  EXPECT_EQ(settings.find(password), std::string::npos) << settings;
  // Base64 can be turned back into the password, so its presence would be as bad as the plain
  // text.
  EXPECT_EQ(settings.find(site::Base64Text(password)), std::string::npos) << settings;
  // The typed text is wiped once the start has taken it. From here on the placeholder alone says
  // that a password is set.
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(field->placeholderText(), "défini\u00A0: tapez pour le changer");
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(window.PasswordField1->RemoveButton()->isEnabled());
  auto* notice = window.findChild<QLabel*>(QStringLiteral("PasswordNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "protégé par mot de passe");

  EXPECT_EQ(get("").Status(), 401);
  EXPECT_EQ(get(credentials).Status(), 200);

  // A start without typing keeps the password; "Retirer" removes it.
  Toggle();
  Toggle();
  // The field was empty at this start, which means "no change" and not "no password". Removing one
  // takes the button.
  EXPECT_EQ(get("").Status(), 401);
  Toggle();
  // The button is locked while serving, so it can be used only after the stop just above.
  ASSERT_TRUE(window.PasswordField1->RemoveButton()->isEnabled());
  window.PasswordField1->RemoveButton()->click();
  EXPECT_EQ(field->placeholderText(), "aucun");
  Toggle();
  ASSERT_TRUE(window.HTTPServer1->Active());
  // The removal reaches the file with this start, which writes the key empty.
  EXPECT_NE(SettingsText().find("\nmotDePasse=\n"), std::string::npos) << SettingsText();
  EXPECT_EQ(get("").Status(), 200);
  notice = window.findChild<QLabel*>(QStringLiteral("PasswordNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  Toggle();
}

// Every way serving ends (the toggle, Quitter, the window going with the
// program) ends a script that would never end by itself instead of waiting
// for it: on the command line with SIGTERM to its process group and SIGKILL
// 2 s later, through FastCGI with its worker killed; the log says which
// script was ended and why. No php-cgi worker outlives serving.
TEST_F(ServerSwitchTest, StoppingOrQuittingEndsARunningScript) {
  // Generous: the stop takes about the 2 s grace. Past it, the test ends the
  // script itself, so that a stop that waits for it fails instead of hanging.
  constexpr auto kStopBound = std::chrono::seconds(20);
  // The first runs each script as a command, the second serves them through FastCGI workers, so
  // the two ways of ending a script are both covered.
  const char* const interpreters[] = {"/usr/bin/php", "/usr/bin/php-cgi"};
  const std::string pidFile = folder.File("script.pid");
  std::filesystem::create_directories(folder.Path() / "www");
  // The endless script writes its own process number first, which tells the test both that it runs
  // and which process to watch.
  WriteFileBytes(folder.File("www/forever.php"), "<?php file_put_contents('" + pidFile +
                                                     "', getmypid());\nwhile (true) sleep(1);\n");
  struct Case {
    const char* name;
    std::function<void()> endServing;
  };
  const Case cases[] = {
      {"Désactiver", [this] { Toggle(); }},
      {"Quitter", [this] { Window().actQuitter->trigger(); }},
      {"window destroyed", [this] { DestroyWindow(); }},
  };
  for (const char* interpreter : interpreters) {
    // An interpreter that is not installed is passed over.
    if (access(interpreter, X_OK) != 0) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(interpreter) + ", " + c.name);
      // A file left from the previous round would give the number of a script that has already
      // ended.
      std::filesystem::remove(pidFile);
      // The log is removed too, so that the interruption message found below belongs to this
      // round.
      std::filesystem::remove(core::ToUtf8(paths.logFile));
      const uint16_t port = FreePort();
      TfPrincipale& window = Window();
      window.Edit1->setText(QString::number(port));
      window.DirectoryEdit1->setText(QString::fromUtf8(interpreter));
      Toggle();
      ASSERT_TRUE(window.HTTPServer1->Active());

      test::RawClient client(port);
      ASSERT_TRUE(client.Send("GET /forever.php HTTP/1.1\r\nHost: h\r\n\r\n"));
      pid_t script = 0;
      // script stays 0 while the file is missing or still empty, so the wait ends only once a real
      // number has been read.
      const bool started = test::WaitUntil([&] {
        std::ifstream(pidFile) >> script;
        return script > 0;
      });
      ASSERT_TRUE(started) << "the script never started";
      // Signals go to the script's process group. If the script shared the group of this program,
      // ending it would end the test as well.
      EXPECT_EQ(test::GroupOf(script), script) << "the script leads no group of its own";
      // The FastCGI workers, busy and idle, are children of this program.
      const std::vector<pid_t> workers = test::LiveChildrenRunning(getpid(), "/usr/bin/php-cgi");
      if (std::string_view(interpreter).ends_with("php-cgi")) {
        // Under FastCGI the script runs inside a worker, so the number it wrote must be that of
        // one of the workers.
        EXPECT_NE(std::find(workers.begin(), workers.end(), script), workers.end());
      }

      std::promise<void> ended;
      // A plain bool is enough: the watchdog thread writes it, and it is read only after the join.
      bool scriptKilledByTest = false;
      std::thread watchdog([&, endedLater = ended.get_future()] {
        // Returns as soon as the promise is kept, so a normal round does not wait out the whole
        // bound.
        if (endedLater.wait_for(kStopBound) == std::future_status::ready) return;
        scriptKilledByTest = true;
        ::kill(script, SIGKILL);
      });
      // Runs on this thread and may destroy the window, so the window reference must not be used
      // after this line.
      c.endServing();
      ended.set_value();
      watchdog.join();

      EXPECT_FALSE(scriptKilledByTest) << "ending serving waited for the script";
      // The whole group must be gone, not just the script's own process.
      EXPECT_TRUE(test::GroupEnds(script));
      EXPECT_FALSE(SomethingListensOn(port));
      // Reads until the server's side closes, which shows that the interrupted request does not
      // leave its connection open.
      client.ReadUntilClosed();
      const std::vector<std::string> messages = LogMessages();
      EXPECT_NE(
          std::find(messages.begin(), messages.end(),
                    "Script interrompu (arrêt du serveur) : " + folder.File("www/forever.php")),
          messages.end());
      // Ended and collected as serving ended, the busy one and the idle ones.
      for (const pid_t worker : workers) EXPECT_TRUE(test::ProcessCollected(worker)) << worker;
      EXPECT_TRUE(test::LiveChildrenRunning(getpid(), "/usr/bin/php-cgi").empty());
      // Gives the next round a fresh window. After the third case the window is already gone, so
      // the call has to accept that.
      DestroyWindow();
    }
  }
}

// A host without a window: the switch's calls are recorded.
class RecordingHost : public app::SwitchHost {
 public:
  String ToggleCaption() const override { return caption; }
  void SetToggleCaption(const String& text) override {
    // Called while caption still has its old text, so a test can look at the server at the moment
    // of the change.
    if (onCaption) onCaption();
    caption = text;
  }
  String PortText() const override { return portText; }
  site::SharedServingSettings WriteSettings() override {
    // Thrown before the counter moves, so settingsWrites counts completed writes only.
    if (failSettings) app::EIniFileException::Toss(u"Impossible d'écrire dans /nulle/part.ini");
    ++settingsWrites;
    // Hands out a copy. Later edits of settings do not reach a server that is already running, and
    // the next start picks them up.
    return std::make_shared<const site::ServingSettings>(settings);
  }
  site::HandlerHost RequestHandlerHost() override {
    site::HandlerHost host;
    // The entry keeps its log mode, which tells the tests which start's settings the request was
    // served with. The lambda holds this, so the host must outlive the server: the tests declare
    // it first.
    host.writeLog = [this](const String& message, int, int logMode) {
      const std::lock_guard<std::mutex> guard(lock);
      handlerEntries.emplace_back(message, logMode);
    };
    return host;
  }
  void WriteLog(const String& message, int level) override {
    // Not under the lock: these entries come from the switch's own calls, on the thread that
    // toggles it.
    switchEntries.emplace_back(message, level);
  }
  // The log modes the handler's entries came with, in order.
  std::vector<int> HandlerLogModes() {
    // Builds the result under the lock, so that a request being logged meanwhile cannot change the
    // list during the loop.
    const std::lock_guard<std::mutex> guard(lock);
    std::vector<int> modes;
    for (const auto& entry : handlerEntries) modes.push_back(entry.second);
    return modes;
  }

  // Starts as the caption of a stopped server, so the first Toggle is a start.
  String caption = String(app::kCaptionStopped);
  String portText;
  site::ServingSettings settings;  // what WriteSettings hands out
  bool failSettings = false;
  int settingsWrites = 0;
  std::function<void()> onCaption;                    // runs before each caption change
  std::vector<std::pair<String, int>> switchEntries;  // message, level
  std::mutex lock;
  std::vector<std::pair<String, int>> handlerEntries;  // message, log mode; guarded by lock
};

TEST(HttpServerSwitchTest, ServesThroughItsHostWithTheSettingsOfEachStart) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "www");
  WriteFileBytes(folder.File("www/index.html"), "accueil");
  const uint16_t port = FreePort();
  RecordingHost host;
  host.portText = core::FromUtf8(std::to_string(port));
  // The folder ends with a slash, and the last value is the log mode, 1, which the handler's
  // entries carry below.
  host.settings = {core::FromUtf8(folder.Path().string() + "/"), u"", 1};
  VxHTTPServer server;
  app::HttpServerSwitch serverSwitch(host, server);
  const auto get = [port] {
    test::RawClient client(port);
    // An HTTP/1.0 request without keep-alive, so the connection ends with the answer.
    EXPECT_TRUE(client.Send("GET /index.html HTTP/1.0\r\n\r\n"));
    return client.ReadResponse().Body;
  };

  serverSwitch.Toggle();
  EXPECT_TRUE(server.Active());
  EXPECT_EQ(host.caption, u"Désactiver");
  EXPECT_EQ(host.settingsWrites, 1);
  EXPECT_EQ(get(), "accueil");
  host.settings.logMode = -1;  // not written yet: the running server keeps its own
  EXPECT_EQ(get(), "accueil");
  EXPECT_EQ(host.HandlerLogModes(), (std::vector<int>{1, 1}));

  bool activeAtCaptionChange = false;
  // Notes whether the server was still active when the caption changed, an order that cannot be
  // seen once Toggle has returned.
  host.onCaption = [&] { activeAtCaptionChange = server.Active(); };
  serverSwitch.Toggle();
  EXPECT_TRUE(activeAtCaptionChange);  // the caption changes first
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(host.caption, u"Activer");

  host.onCaption = nullptr;
  serverSwitch.Toggle();
  EXPECT_EQ(host.settingsWrites, 2);
  EXPECT_EQ(get(), "accueil");
  // The third request carries -1: the value changed during the first start counts from the second
  // one.
  EXPECT_EQ(host.HandlerLogModes(), (std::vector<int>{1, 1, -1}));
  serverSwitch.StopServing();
  EXPECT_FALSE(server.Active());
  // Two starts but a single deactivation line: Toggle logs the stop, while StopServing ends
  // serving without an entry.
  EXPECT_EQ(host.switchEntries,
            (std::vector<std::pair<String, int>>{{u"Activation du serveur HTTP.", 0},
                                                 {u"Désactivation du serveur HTTP.", 0},
                                                 {u"Activation du serveur HTTP.", 0}}));
}

// With HTTPS, the same site over TLS on its own port (IPv4 and IPv6, as
// the plain one) with the certificate the switch made in the settings
// folder, kept from one start to the next; plain HTTP serves on, and
// ServedHttpsPort says where TLS is served while it is.
TEST(HttpServerSwitchTest, ServesHttpsBesideHttpWithItsOwnCertificate) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "www");
  WriteFileBytes(folder.File("www/index.html"), "accueil");
  const uint16_t port = FreePort();
  uint16_t httpsPort = FreePort();
  while (httpsPort == port) httpsPort = FreePort();
  RecordingHost host;
  host.portText = core::FromUtf8(std::to_string(port));
  host.settings = {core::FromUtf8(folder.Path().string() + "/"), u"", 1};
  // Giving a port is what turns HTTPS on here, and std::nullopt turns it off further down.
  host.settings.httpsPort = httpsPort;
  host.settings.certificateFile = core::FromUtf8(folder.File("velanox-cert.pem"));
  host.settings.keyFile = core::FromUtf8(folder.File("velanox-key.pem"));
  VxHTTPServer server;
  app::HttpServerSwitch serverSwitch(host, server);
  serverSwitch.Toggle();
  ASSERT_TRUE(server.Active());
  EXPECT_EQ(app::ServedPort(server), port);
  EXPECT_EQ(app::ServedHttpsPort(server), httpsPort);
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("velanox-key.pem").c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves the private key readable and writable by its
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::optional<String> fingerprint =
      app::CertificateFingerprint(host.settings.certificateFile);
  ASSERT_TRUE(fingerprint.has_value());
  // host6 is for extra curl options. The IPv6 call passes -g, without which curl would take the
  // square brackets in the address for a range.
  const auto curl = [&](const std::string& host6, const std::string& url) {
    return CommandOutput("/usr/bin/curl -s --max-time 20 --cacert '" +
                         folder.File("velanox-cert.pem") + "' " + host6 + url);
  };
  // curl compares the host in the address with the certificate, so the number and the name each
  // need an entry of their own in it.
  EXPECT_EQ(curl("", "https://127.0.0.1:" + std::to_string(httpsPort) + "/index.html"), "accueil");
  EXPECT_EQ(curl("", "https://localhost:" + std::to_string(httpsPort) + "/index.html"), "accueil");
  if (test::LoopbackIPv6Available()) {
    EXPECT_EQ(curl("-g ", "https://[::1]:" + std::to_string(httpsPort) + "/index.html"), "accueil");
  }
  EXPECT_EQ(curl("", "http://127.0.0.1:" + std::to_string(port) + "/index.html"), "accueil");
  // The first entry of all, ahead of the activation line: the certificate is made before the
  // server is reported as started.
  EXPECT_EQ(host.switchEntries.front().first,
            u"Certificat HTTPS créé : " + host.settings.certificateFile);

  // Stopped and started again: the same certificate, not a new one.
  serverSwitch.Toggle();
  // No port is reported while stopped, even though the settings still hold one.
  EXPECT_FALSE(app::ServedHttpsPort(server).has_value());
  serverSwitch.Toggle();
  EXPECT_EQ(app::CertificateFingerprint(host.settings.certificateFile), fingerprint);
  EXPECT_EQ(curl("", "https://127.0.0.1:" + std::to_string(httpsPort) + "/index.html"), "accueil");

  // HTTPS switched off: plain only, nothing listens on the TLS port.
  serverSwitch.Toggle();
  host.settings.httpsPort = std::nullopt;
  serverSwitch.Toggle();
  EXPECT_FALSE(app::ServedHttpsPort(server).has_value());
  // A probe of the port itself, beside what the server reports.
  EXPECT_FALSE(test::SomethingListensOn(httpsPort));
  serverSwitch.StopServing();
}

// The TLS port held by another program: the start fails naming that port.
TEST(HttpServerSwitchTest, AHeldHttpsPortIsNamed) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "www");
  test::PortHolder held;
  ASSERT_TRUE(held.Valid());
  RecordingHost host;
  // The system chooses the plain port, so the held one can only be the HTTPS port.
  host.portText = u"0";
  host.settings = {core::FromUtf8(folder.Path().string() + "/"), u"", 1};
  host.settings.httpsPort = held.Port();
  host.settings.certificateFile = core::FromUtf8(folder.File("velanox-cert.pem"));
  host.settings.keyFile = core::FromUtf8(folder.File("velanox-key.pem"));
  VxHTTPServer server;
  app::HttpServerSwitch serverSwitch(host, server);
  // A try block instead of EXPECT_THROW, because the message is checked too. It must name the
  // HTTPS port and not the plain one.
  try {
    serverSwitch.Toggle();
    ADD_FAILURE() << "started on a held port";
  } catch (const app::EPortInUse& error) {
    EXPECT_EQ(error.Message(), app::PortInUseMessage(held.Port()));
  }
  // The plain port could have been opened, but a start that fails on one port must not leave the
  // server running on the other.
  EXPECT_FALSE(server.Active());
}

// The program's wiring: a body the temporary folder has no room for gets
// the handler's 507 page, and the handler's log entry.
TEST(HttpServerSwitchTest, ABodyWithoutRoomGetsThe507PageAndALogEntry) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "www");
  WriteFileBytes(folder.File("www/index.html"), "accueil");
  const uint16_t port = FreePort();
  RecordingHost host;
  host.portText = core::FromUtf8(std::to_string(port));
  host.settings = {core::FromUtf8(folder.Path().string() + "/"), u"", 1};
  VxHTTPServer server;
  constexpr int64_t kMemoryLimit = 16;  // bytes kept before the file
  // Set up before the start. Bodies above 16 bytes go to a file on a device without room, so the
  // 100 bytes sent below cannot be stored.
  test::SpoolBodiesOnAFullDevice(server, kMemoryLimit);
  app::HttpServerSwitch serverSwitch(host, server);
  serverSwitch.Toggle();
  ASSERT_TRUE(server.Active());

  test::RawClient client(port);
  ASSERT_TRUE(client.Send("POST /index.html HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" +
                          std::string(100, 'x')));
  const test::RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 507);
  // The connection is not kept for another request after a body that could not be taken in.
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_NE(response.Body.find("Erreur 507"), std::string::npos) << response.Body;
  // Stops before the lock is taken. A handler still writing its entry needs that lock, so stopping
  // while holding it could leave both waiting.
  serverSwitch.StopServing();
  const std::lock_guard<std::mutex> guard(host.lock);
  ASSERT_EQ(host.handlerEntries.size(), 1u);
  // rfind with position 0 can match only at the beginning, so this checks what the entry starts
  // with.
  EXPECT_EQ(host.handlerEntries[0].first.rfind(u"Erreur 507 : ", 0), 0u)
      << core::ToUtf8(host.handlerEntries[0].first);
}

TEST(HttpServerSwitchTest, AFailedSettingsWriteLeavesTheServerUntouched) {
  RecordingHost host;
  host.failSettings = true;
  VxHTTPServer server;
  app::HttpServerSwitch serverSwitch(host, server);
  EXPECT_THROW(serverSwitch.Toggle(), app::EIniFileException);
  EXPECT_FALSE(server.Active());
  // No handler is installed either: the settings are written before the server is prepared, and a
  // failed write ends the start there.
  EXPECT_FALSE(server.OnCommandGet);
  EXPECT_FALSE(server.OnCommandOther);
  // The caption still offers the start, so the next press tries again instead of stopping a server
  // that never ran.
  EXPECT_EQ(host.caption, u"Activer");
  EXPECT_TRUE(host.switchEntries.empty());
}

}  // namespace
