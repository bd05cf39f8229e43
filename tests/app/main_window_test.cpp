/*
 * Drives the main window and its widgets as a user would, with keys, clicks, dialogs and real
 * files, then compares what shows, what is saved and what serving gets. Most tests use
 * MainWindowTest, which creates the window at the first call of Window(), so whatever the window
 * loads must be on disk before that. FakeSwitch stands in for serving, counts the commands and
 * runs hooks set by the tests. Settings go from the file to the controls, then through
 * WriteSettings back to the file and on to serving. Style sheets belong to the whole application,
 * so tests that apply one clear it again.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/ActionBinding.h"
#include "app/AppStyle.h"
#include "app/DigitsLineEdit.h"
#include "app/DirectoryEdit.h"
#include "app/ErrorBox.h"
#include "app/HttpServerSwitch.h"
#include "app/ListeningPort.h"
#include "app/LiveLog.h"
#include "app/MainWindow.h"
#include "app/PasswordField.h"
#include "app/PhpWayLabel.h"
#include "app/QtTranslations.h"
#include "app/SettingsFile.h"
#include "support/ErrorBoxRecorder.h"
#include "support/QtEnvironment.h"
#include "support/TempFolder.h"
#include "support/UrlCatcher.h"

// Readable failure messages for Qt values.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
// GoogleTest finds PrintTo through the namespace of the argument's type. Qt's types are global, so
// these overloads must stay outside the unnamed namespace below. A rectangle prints as "0,0
// 537x129".
void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
void PrintTo(const QSize& size, std::ostream* out) {
  *out << size.width() << "x" << size.height();
}

namespace {

using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

// While it lives, hands every modal dialog that opens to `handle`, which
// must close it.
class ModalHandler {
 public:
  // A modal dialog runs its own event loop and holds up the call that opened it, so a test cannot
  // act on the dialog after that call. The timer also ticks inside that inner loop and hands the
  // dialog over from there. It repeats, so several dialogs in a row are handled.
  explicit ModalHandler(std::function<void(QWidget*)> handle) : FHandle(std::move(handle)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // A dialog that is not on screen is skipped, so `handle` gets only one that is really open.
      if (modal != nullptr && modal->isVisible()) FHandle(modal);
    });
    FTimer.start(1);
  }

 private:
  std::function<void(QWidget*)> FHandle;
  // Declared after FHandle and so destroyed before it: no tick can find the function gone.
  QTimer FTimer;
};

// Records every error box that opens and closes it.
struct ErrorBoxes {
  struct Seen {
    QString title;
    QString text;
    bool cursorOverridden;  // a busy cursor was still shown with the box
  };
  // Must stand before `handler`, whose function appends to it.
  std::vector<Seen> seen;
  // The function keeps `this`, so the object must stay where it was built. The QTimer inside
  // ModalHandler sees to that, since it can be neither copied nor moved.
  ModalHandler handler{[this](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "unexpected dialog " << modal->metaObject()->className();
    // The cursor is read while the box is still open, since that is the moment when a busy cursor
    // would be wrong.
    seen.push_back({box->windowTitle(), box->text(), QApplication::overrideCursor() != nullptr});
    box->done(QMessageBox::Ok);
  }};
};

// The serving side, as the window sees it.
struct FakeSwitch : app::ServerSwitch {
  // The hooks start as functions that do nothing, because calling an empty std::function throws.
  std::function<void()> onToggle = [] {};
  std::function<void()> onOpen = [] {};
  std::function<void()> onStop = [] {};
  int toggles = 0, opens = 0, stops = 0;
  // The count goes up before the hook runs, so a command whose hook throws is still counted.
  void Toggle() override { ++toggles, onToggle(); }
  void OpenLocalSite() override { ++opens, onOpen(); }
  void StopServing() override { ++stops, onStop(); }
};

String U(const std::string& utf8) {
  return core::FromUtf8(utf8);
}
QString Q(const String& text) {
  return QString::fromStdU16String(text);
}

// The window's own switch would really serve when the settings ask for it
// at launch; these tests only look at the window.
std::unique_ptr<app::ServerSwitch> NoServing(TfPrincipale& /*window*/) {
  return std::make_unique<FakeSwitch>();
}

class MainWindowTest : public ::testing::Test {
 protected:
  // A window whose files live in the temporary folder, created after the
  // test has written its settings file.
  TfPrincipale& Window() {
    // Created on first use, so a test can still change `paths` or write the settings file
    // beforehand. FWindow.reset() followed by another call plays the part of the next launch.
    if (!FWindow) FWindow = std::make_unique<TfPrincipale>(paths, nullptr, &NoServing);
    return *FWindow;
  }
  FakeSwitch& InstallSwitch() {
    auto fake = std::make_unique<FakeSwitch>();
    // The reference is taken before ownership passes to the window. It may be used only while that
    // window lives and keeps this switch.
    FakeSwitch& borrowed = *fake;
    Window().SetServerSwitch(std::move(fake));
    return borrowed;
  }
  void WriteSettingsFile(const std::string& content) {
    WriteFileBytes(core::ToUtf8(paths.settingsFile), content);
  }

  // The order of these three matters: `paths` is built from `folder`, and FWindow, being last, is
  // destroyed first, while its files still exist.
  TempFolder folder;
  app::ShellPaths paths = app::ShellPaths::ForExecutable(U(folder.File("velanox")));
  std::unique_ptr<TfPrincipale> FWindow;
};

TEST_F(MainWindowTest, WindowHasItsNameAndAFontOfTahomasSize) {
  TfPrincipale& window = Window();
  EXPECT_EQ(window.objectName(), "fPrincipale");
  EXPECT_EQ(window.windowTitle(), "VELANOX");
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowSystemMenuHint);
  // The size is in pixels, like the fixed geometries checked further down; one in points would
  // vary with the screen's resolution.
  EXPECT_EQ(window.font().pixelSize(), 11);
}

// The window grows and shrinks down to what its controls need; the unfolded
// journal takes the extra height, and the size comes back at the next launch.
TEST_F(MainWindowTest, WindowIsResizableTheJournalTakesTheExtraHeightAndTheSizeIsKept) {
  const std::string settings = "[GENERAL]\nport=8091\nactiverDemarrage=0\n";
  WriteSettingsFile(settings);
  TfPrincipale& window = Window();
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  // The least size: the original 539 x 131 layout plus the rows below it
  // (router, password, HTTPS, uploads), about 30 pixels each.
  EXPECT_EQ(window.minimumWidth(), 539);
  EXPECT_GT(window.minimumHeight(), 131);
  EXPECT_LT(window.minimumHeight(), 131 + 200);
  EXPECT_GT(window.maximumHeight(), 2000);
  EXPECT_GT(window.maximumWidth(), 2000);
  window.show();
  window.LiveLog1->SetExpanded(true);
  // Measured after unfolding, so that the 200 pixels checked below come from the resize alone and
  // not from the journal opening.
  const int viewHeight = window.LiveLog1->View()->height();
  const int windowHeight = window.height();
  window.resize(800, windowHeight + 200);
  // A shown window may take its new size only after some events, so the tests wait for it instead
  // of reading it at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() == windowHeight + 200; }, 5000));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window.LiveLog1->View()->height() == viewHeight + 200; }, 5000))
      << window.LiveLog1->View()->height() << " " << viewHeight;
  // The window went from 539 to 800 wide, yet the group box keeps its size: neither the extra
  // width nor the extra height goes to it.
  EXPECT_EQ(window.GroupBox1->geometry(), QRect(0, 0, 537, 129));
  // Smaller than the controls need: the least size holds.
  window.resize(100, 100);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.width() == 539; }, 5000));
  EXPECT_GE(window.height(), window.minimumHeight());
  window.resize(800, windowHeight + 200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() == windowHeight + 200; }, 5000));

  // Kept at the close, after the settings already there.
  window.close();
  // Closing adds the two size lines and leaves the rest byte for byte as it was. It does not save
  // the controls, or the missing keys would have been added too.
  EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)),
            settings + "largeur=800\nhauteur=" + std::to_string(windowHeight + 200) + "\n");
  FWindow.reset();
  TfPrincipale& again = Window();
  EXPECT_EQ(again.size(), QSize(800, windowHeight + 200));
  // The file has no key for the fold. The saved height must be enough for the new window to open
  // with the journal unfolded.
  EXPECT_TRUE(again.LiveLog1->Expanded());
  EXPECT_EQ(again.Edit1->text(), "8091");
  // A window closed at the size it opened with writes nothing.
  const std::string kept = ReadFileBytes(core::ToUtf8(paths.settingsFile));
  again.show();
  again.close();
  EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)), kept);
}

QString TextOf(const QWidget* widget) {
  if (const auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* list = qobject_cast<const QComboBox*>(widget)) return list->currentText();
  // Matches none of the expected texts, so a widget of a type not handled here fails its
  // comparison instead of being skipped.
  return QStringLiteral("?");
}

// Places are relative to the parent: the window for GroupBox1, the group box for the others. The
// "&" in a button's text marks its Alt letter, and the spaces around "Général" belong to the
// title.
TEST_F(MainWindowTest, ControlsHaveTheirNamesTextsAndPlaces) {
  struct Case {
    const char* name;
    const char* text;
    QRect geometry;
  };
  const Case cases[] = {
      {"GroupBox1", " Général ", {0, 0, 537, 129}},
      {"Label1", "Port\u00A0:", {16, 24, 27, 13}},
      {"Edit1", "", {49, 21, 96, 21}},
      {"CheckBox1", "Activer au lancement", {160, 23, 137, 17}},
      {"Label2", "Journal\u00A0:", {304, 24, 65, 13}},
      {"ComboBox1", "Requêtes et erreurs", {376, 21, 145, 21}},
      {"Label3", "PHP\u00A0:", {17, 56, 26, 13}},
      {"DirectoryEdit1", "", {49, 53, 231, 21}},
      {"CheckBox2", "Pages d'index", {408, 55, 113, 17}},
      {"Button1", "&Activer", {49, 83, 112, 35}},
      {"Button3", "&Web local", {167, 83, 113, 35}},
      {"Button4", "A&ide", {286, 83, 113, 35}},
      {"Button2", "&Quitter", {408, 83, 113, 35}},
  };
  // Under the application's style sheet, as the program runs.
  auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  // A style sheet can change fonts and sizes, so places checked without it would prove little
  // about the running program.
  ASSERT_TRUE(app::ApplyStyle(application, QStringLiteral("Carbon"), QStringLiteral("Velanox")));
  TfPrincipale& window = Window();
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* widget = window.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(TextOf(widget), QString::fromUtf8(c.text));
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      // A caption keeps its place and grows only when its text needs it.
      EXPECT_EQ(label->pos(), c.geometry.topLeft());
      EXPECT_EQ(label->height(), c.geometry.height());
      // A caption laid out 27 wide whose text measures 30 must be 30 wide; one whose text measures
      // 20 stays at 27.
      EXPECT_EQ(label->width(), std::max(c.geometry.width(),
                                         label->fontMetrics().horizontalAdvance(label->text())));
    } else {
      EXPECT_EQ(widget->geometry(), c.geometry);
    }
    // QFontInfo tells the font really in use, which can differ from the one asked for.
    EXPECT_EQ(QFontInfo(widget->font()).pixelSize(), 11);
    // The string_view makes this compare characters; == between two char pointers would compare
    // addresses. The cast gives both branches one pointer type.
    EXPECT_EQ(widget->parentWidget(), std::string_view(c.name) == "GroupBox1"
                                          ? static_cast<QWidget*>(&window)
                                          : window.GroupBox1);
  }
  // The sheet belongs to the application and would otherwise stay on for the tests that follow.
  application.setStyleSheet(QString());
}

TEST_F(MainWindowTest, TabOrderFollowsTheLayout) {
  TfPrincipale& window = Window();
  // As the eye reads: the fields, the buttons from left to right, then the
  // site folder and the live log's controls below them.
  const std::vector<QWidget*> want = {window.Edit1,
                                      window.CheckBox1,
                                      window.ComboBox1,
                                      window.DirectoryEdit1,
                                      window.CheckBox2,
                                      window.Button1,
                                      window.Button3,
                                      window.Button4,
                                      window.Button2,
                                      window.DirectoryEdit2,
                                      window.ComboBox2,
                                      window.DirectoryEdit3,
                                      window.ButtonPhpIni,
                                      window.PasswordField1->Edit(),
                                      window.PasswordField1->RemoveButton(),
                                      window.CheckBoxHttps,
                                      window.EditHttpsPort,
                                      window.CheckBoxEnvoi,
                                      window.LiveLog1->ToggleButton(),
                                      window.LiveLog1->OpenLogButton(),
                                      window.LiveLog1->OpenSiteButton(),
                                      window.LiveLog1->View()};
  std::vector<QWidget*> chain;
  QWidget* widget = window.Edit1;
  // The focus chain is a ring through the window's widgets, including those Tab passes over, so
  // the walk starts at Edit1 and ends when it is back there. The size limit also ends it once
  // there is one widget more than the 22 expected, so an extra one fails the comparison without a
  // long walk.
  do {
    // Menus and list popups are windows of their own and are left out. Visibility is not asked,
    // since this window is not shown.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->window() == &window) {
      chain.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != window.Edit1 && chain.size() <= want.size());
  EXPECT_EQ(chain, want);
}

// FakeSwitch does not touch the caption of actActiver, so the test sets it by hand: "Désactiver"
// is how the window knows that it is serving. The caption goes back to "Activer" before the second
// field gets its turn.
TEST_F(MainWindowTest, EnterInAFieldRunsActiverWhileStopped) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  window.show();
  for (QLineEdit* field :
       {static_cast<QLineEdit*>(window.Edit1), static_cast<QLineEdit*>(window.DirectoryEdit1)}) {
    SCOPED_TRACE(field->objectName().toStdString());
    // The counter runs on across both fields, so each round compares with its own start.
    const int before = fake.toggles;
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(fake.toggles, before + 1);
    QTest::keyClick(field, Qt::Key_Enter);  // the keypad's
    EXPECT_EQ(fake.toggles, before + 2);
    // While serving, Enter does not stop the site.
    window.actActiver->setText(QStringLiteral("Désactiver"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(fake.toggles, before + 2);
    window.actActiver->setText(QStringLiteral("Activer"));
  }
}

TEST_F(MainWindowTest, CarbonShowsATickInACheckedBox) {
  auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(app::ApplyStyle(application, QStringLiteral("Carbon"), QStringLiteral("Velanox")));
  TfPrincipale& window = Window();
  window.show();
  QCheckBox& box = *window.CheckBox1;
  QStyleOptionButton option;
  option.initFrom(&box);
  // Where the style draws the square, in the box's own coordinates, without the caption beside it.
  const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
  // Nine pixels leave at least seven across once the border is taken off, enough for the counts
  // below to mean something.
  ASSERT_GE(indicator.width(), 9);
  const QRect inside = indicator.adjusted(1, 1, -1, -1);  // within the border
  const QColor teal(0x3f, 0xb8, 0xaf);
  // Sets the state, draws the box afresh into an image and counts the pixels that match. A match
  // adds 1, as a bool turned into a number. Only the inside is searched, so the border's colour
  // cannot count.
  const auto countOf = [&](bool checked, auto&& matches) {
    box.setChecked(checked);
    const QImage image = box.grab().toImage();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x)
        count += matches(image.pixelColor(x, y));
    }
    return count;
  };
  const auto isTeal = [&](const QColor& c) { return c == teal; };
  // Lightness runs from 0 to 255. A limit instead of one exact colour also takes in the smoothed
  // edges of the tick.
  const auto isDark = [](const QColor& c) { return c.lightness() < 60; };
  // Ticked: the teal box with a dark tick across it; not ticked: no teal.
  EXPECT_GT(countOf(true, isTeal), 10);
  EXPECT_GE(countOf(true, isDark), 8);
  EXPECT_EQ(countOf(false, isTeal), 0);
  application.setStyleSheet(QString());
}

// The journal's fold button shows when it has the keyboard focus, as the
// other buttons do: a teal border.
TEST_F(MainWindowTest, CarbonShowsTheFocusOnTheJournalToggle) {
  auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(app::ApplyStyle(application, QStringLiteral("Carbon"), QStringLiteral("VELANOX")));
  TfPrincipale& window = Window();
  window.show();
  window.activateWindow();
  // Only the active window can hold the keyboard focus; without this wait hasFocus() below could
  // still be false.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QWidget& toggle = *window.LiveLog1->ToggleButton();
  EXPECT_TRUE(toggle.focusPolicy() & Qt::TabFocus);
  const QColor teal(0x3f, 0xb8, 0xaf);
  // Counts over the whole button, since it is the border that should change.
  const auto tealPixels = [&] {
    const QImage image = toggle.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == teal;
    }
    return count;
  };
  // Puts the focus elsewhere first, so that the first count is a true baseline. The later check is
  // relative to it, because the button may hold some teal of its own.
  window.Edit1->setFocus();
  const int unfocused = tealPixels();
  toggle.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(toggle.hasFocus());
  EXPECT_GT(tealPixels(), unfocused + 20);
  application.setStyleSheet(QString());
}

// Every tenth entry spans two lines, as a request with two parameters.
QString LogEntry(int i) {
  // Entry 20 holds "a=20", a line break, then "b=2": one entry but two lines. This shows up a
  // limit that counts lines where it should count entries.
  return i % 10 == 0 ? QStringLiteral("[2026/12/15 10:00:00]:Requete(GET,/,a=%1\r\nb=2)").arg(i)
                     : QStringLiteral("[2026/12/15 10:00:00]:entrée %1").arg(i);
}

// What the view must show for `entries`: line breaks as lines.
QString ViewTextOf(const QStringList& entries) {
  QString shown = entries.join(QLatin1Char('\n'));
  // The text box gives its lines back with "\n" alone, while entries keep the "\r\n" of the log
  // file.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

TEST(LiveLog, KeepsTheLastEntriesAsTheFileHasThem) {
  // Twelve more than the log keeps, so entries 1 to 12 must fall out and the first one left is
  // number 13, as checked below.
  constexpr int kWritten = app::LiveLog::kMaxEntries + 12;
  // Written one by one or in batches, while the view is on screen or
  // folded (then shown when it unfolds).
  for (const bool folded : {false, true}) {
    // One entry at a time, small groups, and everything in one call. The last is more than the log
    // can hold, so entries must be dropped within a single batch.
    for (const int batch : {1, 7, kWritten}) {
      SCOPED_TRACE(testing::Message() << "folded " << folded << ", batches of " << batch);
      app::LiveLog log;
      log.show();
      log.SetExpanded(!folded);
      QStringList pending;
      for (int i = 1; i <= kWritten; ++i) {
        pending.append(LogEntry(i));
        // The second condition sends what is left at the end, when the total is no multiple of the
        // batch.
        if (pending.size() == batch || i == kWritten) {
          log.AppendEntries(pending);
          pending.clear();
        }
      }
      const QStringList entries = log.Entries();
      ASSERT_EQ(entries.size(), app::LiveLog::kMaxEntries);
      EXPECT_EQ(entries.front(), "[2026/12/15 10:00:00]:entrée 13");
      EXPECT_EQ(entries.back(), LogEntry(kWritten));
      // While folded, the view may lag behind the entries; unfolding must bring it level before
      // its text is read.
      if (folded) log.SetExpanded(true);
      EXPECT_EQ(log.View()->toPlainText(), ViewTextOf(entries));
      EXPECT_TRUE(log.View()->isReadOnly());
      // One more entry after the view caught up.
      log.AppendEntry(LogEntry(kWritten + 1));
      EXPECT_EQ(log.View()->toPlainText(), ViewTextOf(log.Entries()));
    }
  }
}

TEST(LiveLog, EntriesPostedFromAnotherThreadArriveInTheirOrder) {
  app::LiveLog log;
  log.show();
  log.SetExpanded(true);
  constexpr int kPosted = 2000;
  // The window's thread handles no events while it waits in join(), so the posted entries can be
  // received only by the waiting loop that follows.
  std::thread writer([&] {
    for (int i = 1; i <= kPosted; ++i) log.Post(LogEntry(i));
  });
  writer.join();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const QStringList entries = log.Entries();
    // Since order is kept, the arrival of the last entry means that the earlier ones have been
    // received as well.
    return !entries.isEmpty() && entries.back() == LogEntry(kPosted);
  }));
  const QStringList entries = log.Entries();
  ASSERT_EQ(entries.size(), app::LiveLog::kMaxEntries);
  for (int index = 0; index < entries.size(); ++index) {
    // Index 0 must be entry kPosted - kMaxEntries + 1 and the last index entry kPosted: the newest
    // ones, with no gap or swap. This needs kPosted to be at least kMaxEntries.
    ASSERT_EQ(entries[index], LogEntry(kPosted - app::LiveLog::kMaxEntries + 1 + index));
  }
  EXPECT_EQ(log.View()->toPlainText(), ViewTextOf(entries));
}

TEST_F(MainWindowTest, LiveLogFoldsAndOpensTheLogFileAndTheSiteFolder) {
  TfPrincipale& window = Window();
  window.show();
  app::LiveLog& log = *window.LiveLog1;
  const int folded = window.height();
  EXPECT_FALSE(log.Expanded());
  EXPECT_FALSE(log.View()->isVisible());
  log.ToggleButton()->click();
  EXPECT_TRUE(log.View()->isVisible());
  // The window may have had some room to spare or may need more, so only the least growth is
  // fixed. Folding, in contrast, must bring back exactly the first height.
  EXPECT_GE(window.height(), folded + app::LiveLog::kViewHeight - app::LiveLog::kMinViewHeight);
  log.ToggleButton()->click();
  EXPECT_FALSE(log.View()->isVisible());
  EXPECT_EQ(window.height(), folded);

  // The window's own entries arrive through its event loop.
  window.WriteLog(u"Activation du serveur HTTP.", 0);
  // WriteLog hands the entry over through the event loop, so the list can still be empty right
  // after the call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log.Entries().isEmpty(); }));
  const std::string file = ReadFileBytes(core::ToUtf8(paths.logFile));
  // The file's line is the entry plus its line end. Comparing the two also covers the time stamp,
  // which the test cannot know beforehand.
  EXPECT_EQ(log.Entries().front().toStdString() + "\r\n", file);

  // Takes the file addresses that would go to the desktop, so nothing really opens. It must live
  // as long as the clicks it is to record.
  test::UrlCatcher catcher(QStringLiteral("file"));
  window.findChild<QPushButton*>("OpenLogButton")->click();
  window.findChild<QPushButton*>("OpenSiteButton")->click();
  ASSERT_EQ(catcher.urls.size(), 2u);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(Q(paths.logFile)));
  EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(Q(paths.siteFolder)));
}

// The front controller's field loads, saves and reaches serving; its
// chooser writes a script of the site folder relative to it. "Réglages PHP"
// opens the program's php.ini, made first when missing and never replaced.
TEST_F(MainWindowTest, TheFrontControllerFieldAndThePhpSettingsButton) {
  WriteSettingsFile("[GENERAL]\nrouteur=public/index.php\n");
  TfPrincipale& window = Window();
  EXPECT_EQ(window.Label6->text(), QStringLiteral("Script routeur\u00A0:"));
  EXPECT_EQ(window.DirectoryEdit3->text(), QStringLiteral("public/index.php"));
  window.DirectoryEdit3->setText(QStringLiteral("front.php"));
  // Setting the text alone changes only the field. WriteSettings saves it and returns the values
  // that serving will use.
  const site::SharedServingSettings serving = window.WriteSettings();
  EXPECT_EQ(serving->router, u"front.php");
  // The line breaks on both sides make this match a whole line, not part of a longer key or value.
  EXPECT_NE(ReadFileBytes(core::ToUtf8(paths.settingsFile)).find("\nrouteur=front.php\n"),
            std::string::npos);

  // A script inside the site folder loses that folder's path; one outside keeps its full path.
  // Neither script exists, so the comparison works on the text of the paths.
  const std::string site = core::ToUtf8(paths.siteFolder);
  EXPECT_EQ(window.DirectoryEdit3->RelativeToBase(Q(U(site + "/public/index.php"))),
            QStringLiteral("public/index.php"));
  EXPECT_EQ(window.DirectoryEdit3->RelativeToBase(QStringLiteral("/srv/ailleurs/front.php")),
            QStringLiteral("/srv/ailleurs/front.php"));
  EXPECT_EQ(window.DirectoryEdit3->StartFolder(), Q(U(site)));

  // The folder "php" beside the program does not exist yet either, so the click has to make it
  // along with the file.
  const std::string ini = folder.Path().string() + "/php/php.ini";
  test::UrlCatcher catcher(QStringLiteral("file"));
  window.ButtonPhpIni->click();
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(Q(U(ini))));
  EXPECT_NE(ReadFileBytes(ini).find("display_errors = On"), std::string::npos);
  // Stands for a user's own changes: the second click must open the file and leave these bytes as
  // they are.
  WriteFileBytes(ini, "; mes réglages\n");
  window.ButtonPhpIni->click();
  EXPECT_EQ(catcher.urls.size(), 2u);
  EXPECT_EQ(ReadFileBytes(ini), "; mes réglages\n");
}

// "Autoriser l'envoi de fichiers": off by default, loaded from and saved
// to envoi, and handed to serving with the file's own envoiMax.
TEST_F(MainWindowTest, TheUploadsBoxFollowsItsSetting) {
  WriteSettingsFile("[GENERAL]\nenvoi=1\nenvoiMax=5000\n");
  TfPrincipale& window = Window();
  EXPECT_EQ(window.CheckBoxEnvoi->text(), QStringLiteral("Autoriser l'envoi de fichiers"));
  EXPECT_TRUE(window.CheckBoxEnvoi->isChecked());
  site::SharedServingSettings serving = window.WriteSettings();
  EXPECT_TRUE(serving->uploads);
  // The limit has no control in the window. It goes from the file to serving as loaded, so
  // WriteSettings must carry it although there is nothing to read it from on screen.
  EXPECT_EQ(serving->uploadLimit, 5000);
  window.CheckBoxEnvoi->setChecked(false);
  serving = window.WriteSettings();
  EXPECT_FALSE(serving->uploads);
  const std::string file = ReadFileBytes(core::ToUtf8(paths.settingsFile));
  EXPECT_NE(file.find("\nenvoi=0\n"), std::string::npos) << file;
  // Only ever read.
  EXPECT_NE(file.find("\nenvoiMax=5000\n"), std::string::npos) << file;

  std::filesystem::remove(core::ToUtf8(paths.settingsFile));
  // A second window, because settings are loaded at creation; the one above would not notice that
  // the file is gone.
  TfPrincipale fresh(paths, nullptr, &NoServing);
  EXPECT_FALSE(fresh.CheckBoxEnvoi->isChecked());
}

TEST_F(MainWindowTest, LogModeListSaysWhatEachModeWrites) {
  TfPrincipale& window = Window();
  // The index is what is saved as modeLog, so the order of the entries is part of the file format.
  // Swapping them would reverse the meaning of files already written.
  ASSERT_EQ(window.ComboBox1->count(), 2);
  EXPECT_EQ(window.ComboBox1->itemText(0), "Requêtes et erreurs");
  EXPECT_EQ(window.ComboBox1->itemText(1), "Erreurs seulement");
  EXPECT_TRUE(window.ComboBox1->itemData(0, Qt::ToolTipRole).toString().contains("requête"));
  EXPECT_TRUE(
      window.ComboBox1->itemData(1, Qt::ToolTipRole).toString().contains("sans les requêtes"));
  EXPECT_EQ(window.ComboBox1->currentIndex(), 0);
  EXPECT_FALSE(window.ComboBox1->isEditable());
}

TEST_F(MainWindowTest, PortFieldTypesDigitsOnlyButTakesPastedText) {
  TfPrincipale& window = Window();
  window.show();
  // Typed letters, the full stop, the space and the minus are dropped, which leaves 8, 0, 9 and 1.
  QTest::keyClicks(window.Edit1, "8a0.9 x1-");
  EXPECT_EQ(window.Edit1->text(), "8091");
  QTest::keyClick(window.Edit1, Qt::Key_Backspace);
  EXPECT_EQ(window.Edit1->text(), "809");
  QTest::keyClicks(window.Edit1, "0");

  // Pasted text goes in whole, leading space and letters included. Hexadecimal is a form
  // WriteSettings accepts: 0x1F9A is 8090.
  QGuiApplication::clipboard()->setText(QStringLiteral(" 0x1F9A"));
  QTest::keyClick(window.Edit1, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(window.Edit1->text(), "8090 0x1F9A");
  EXPECT_EQ(window.PortText(), u"8090 0x1F9A");  // the copy other threads read
}

TEST_F(MainWindowTest, CommandsCarryTheirCaptionsAndWebLocalFollowsTheToggleCaption) {
  TfPrincipale& window = Window();
  struct Caption {
    QAction* action;
    const char* name;
    const char* text;
  };
  for (const Caption& c : {Caption{window.actActiver, "actActiver", "Activer"},
                           Caption{window.actWebLocal, "actWebLocal", "Web local"},
                           Caption{window.actAide, "actAide", "Aide"},
                           Caption{window.actQuitter, "actQuitter", "Quitter"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window.findChild<QAction*>(QString::fromLatin1(c.name)), c.action);
    EXPECT_EQ(c.action->text(), QString::fromUtf8(c.text));
  }

  struct Case {
    const char* caption;
    bool webLocalEnabled;
  };
  // Only the exact caption "Désactiver" enables Web local; one with "&" or a small first letter
  // does not. The Alt mark must therefore be added to the button's text and kept out of the
  // command's caption. The last two cases check that the state follows in both directions.
  const Case cases[] = {{"Activer", false},    {"Désactiver", true}, {"&Désactiver", false},
                        {"désactiver", false}, {"Désactiver", true}, {"Activer", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    window.actActiver->setText(QString::fromUtf8(c.caption));
    EXPECT_EQ(window.actWebLocal->isEnabled(), c.webLocalEnabled);
    EXPECT_EQ(window.Button3->isEnabled(), c.webLocalEnabled);
    EXPECT_EQ(window.Button1->text(), app::ButtonCaptionOf(QString::fromUtf8(c.caption)));
    // The menu holds the command itself, so enabling or disabling it changes the button and the
    // menu entry together.
    EXPECT_EQ(window.PopupMenu1->actions().at(1)->isEnabled(), c.webLocalEnabled);
  }
  EXPECT_TRUE(window.actAide->isEnabled());
  EXPECT_TRUE(window.actQuitter->isEnabled());
}

// Alt and a letter presses each button; no letter serves twice.
TEST_F(MainWindowTest, ButtonsHaveTheirOwnAltShortcut) {
  TfPrincipale& window = Window();
  struct Case {
    const char* caption;
    const char* shown;
  };
  // "Aide" is marked at its "i" because "Activer" already has the "a". A caption that is not
  // known, such as "Autre", comes back without a mark.
  const Case cases[] = {{"Activer", "&Activer"},     {"Désactiver", "&Désactiver"},
                        {"Web local", "&Web local"}, {"Aide", "A&ide"},
                        {"Quitter", "&Quitter"},     {"Autre", "Autre"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(app::ButtonCaptionOf(QString::fromUtf8(c.caption)), QString::fromUtf8(c.shown));
  }
  QStringList letters;
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    // The letter after "&" is taken in lower case, as Alt does not tell "A" from "a". Buttons
    // without a mark are passed over.
    const qsizetype mark = button->text().indexOf(QLatin1Char('&'));
    if (mark < 0) continue;
    letters << button->text().mid(mark + 1, 1).toLower();
  }
  // Without a least number the check for duplicates would also pass on a window where no button is
  // marked.
  EXPECT_GE(letters.size(), 7) << letters.join(' ').toStdString();
  // removeDuplicates returns how many entries it took out, so 0 means that no letter occurs twice.
  EXPECT_EQ(letters.removeDuplicates(), 0) << letters.join(' ').toStdString();
  // Qt reads the marked letter as the button's Alt shortcut.
  const QKeySequence alt = QKeySequence::mnemonic(window.Button1->text());
  EXPECT_EQ(alt, QKeySequence(Qt::ALT | Qt::Key_A)) << alt.toString().toStdString();
  EXPECT_EQ(QKeySequence::mnemonic(window.Button4->text()), QKeySequence(Qt::ALT | Qt::Key_I));
}

TEST_F(MainWindowTest, ButtonsAndMenuEntriesRunTheirCommands) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  QTest::mouseClick(window.Button1, Qt::LeftButton);
  EXPECT_EQ(fake.toggles, 1);
  QTest::mouseClick(window.Button3, Qt::LeftButton);  // disabled while stopped
  EXPECT_EQ(fake.opens, 0);

  // Stands for a running site: the caption is what enables Web local, and FakeSwitch leaves it
  // alone.
  window.actActiver->setText(QStringLiteral("Désactiver"));
  QTest::mouseClick(window.Button3, Qt::LeftButton);
  EXPECT_EQ(fake.opens, 1);
  window.PopupMenu1->actions().at(1)->trigger();  // Web local entry
  EXPECT_EQ(fake.opens, 2);
  // The second toggle after the click on Button1: button and menu entry lead to the same command.
  window.PopupMenu1->actions().at(2)->trigger();  // Activer entry
  EXPECT_EQ(fake.toggles, 2);
}

TEST_F(MainWindowTest, TrayIconShowsTheStateAndTheSixEntryMenu) {
  TfPrincipale& window = Window();
  EXPECT_EQ(window.TrayIcon1->objectName(), "TrayIcon1");
  EXPECT_EQ(window.TrayIcon1->toolTip(), "VELANOX — arrêté");
  EXPECT_FALSE(window.TrayIcon1->icon().isNull());
  EXPECT_EQ(window.TrayIcon1->contextMenu(), window.PopupMenu1);
  EXPECT_EQ(window.PopupMenu1->objectName(), "PopupMenu1");

  const QList<QAction*> entries = window.PopupMenu1->actions();
  // Stops here on a wrong number, since the lines below read the entries by position.
  ASSERT_EQ(entries.size(), 6);
  EXPECT_EQ(entries[0], window.actAfficher);
  EXPECT_EQ(entries[0]->text(), "Afficher la fenêtre");
  EXPECT_EQ(entries[1], window.actWebLocal);
  EXPECT_EQ(entries[2], window.actActiver);
  EXPECT_EQ(entries[3], window.actAide);
  EXPECT_TRUE(entries[4]->isSeparator());
  EXPECT_EQ(entries[4]->objectName(), "N1");
  EXPECT_EQ(entries[5], window.actQuitter);
  EXPECT_FALSE(entries[1]->isEnabled());  // Web local is off right after start-up
  EXPECT_TRUE(entries[0]->isEnabled());
}

TEST_F(MainWindowTest, TrayClickShowsTheWindowAndHidesItWhenInFront) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  // The signal is sent by hand, so the test needs no real tray to click on.
  emit window.TrayIcon1->activated(QSystemTrayIcon::Trigger);
  // What the next click does depends on the window being in front, so the test has to wait for
  // that. A click sent too early could find it visible but not yet active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_TRUE(window.isVisible());

  // In front: the next click puts it away; the one after brings it back.
  emit window.TrayIcon1->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.isVisible());
  emit window.TrayIcon1->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // A minimised window comes back restored.
  window.showMinimized();
  EXPECT_TRUE(window.isMinimized());
  emit window.TrayIcon1->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());

  // Double and middle clicks do nothing of their own; no command runs.
  window.hide();
  emit window.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  emit window.TrayIcon1->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(window.isVisible());
  // The sum is zero only if none of the three commands ran during the whole test.
  EXPECT_EQ(fake.toggles + fake.opens + fake.stops, 0);
}

TEST_F(MainWindowTest, ShowWindowEntryBringsAMinimisedWindowBack) {
  TfPrincipale& window = Window();
  window.showMinimized();
  // Entry 0 is the command that shows the window. Making it visible is not enough, it must also
  // leave the minimised state and come to the front.
  window.PopupMenu1->actions().at(0)->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST_F(MainWindowTest, FormCreateLoadsTheSettingsIntoTheControls) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // no file when empty
    QString port;
    bool checked;
    int index;
    QString php;
    // The values when the key is missing, so a case needs to name them only when its file sets
    // them.
    int delaiPHP = 120;
    bool indexPages = false;
  };
  const std::string longPort(3000, '7');
  // Shows how odd values are read. A log mode outside the list selects nothing and gives -1. For
  // the start-up box, 2 counts as yes and a word as no. Section and key names match whatever their
  // case, numbers may be hexadecimal, and a text is cut at 2047 characters: the port of 3000
  // sevens keeps 2047.
  const Case cases[] = {
      {"no file", std::nullopt, "", false, 0, ""},
      {"all keys",
       "[GENERAL]\nport=8091\nactiverDemarrage=0\nmodeLog=1\nphp=/usr/bin/php\ndelaiPHP=30\n",
       "8091", false, 1, "/usr/bin/php", 30},
      {"index out of the list", "[GENERAL]\nmodeLog=5\n", "", false, -1, ""},
      {"negative index", "[GENERAL]\nmodeLog=-1\n", "", false, -1, ""},
      {"start value 2", "[GENERAL]\nactiverDemarrage=2\n", "", true, 0, ""},
      {"start value a word", "[GENERAL]\nactiverDemarrage=oui\n", "", false, 0, ""},
      {"long port", "[GENERAL]\nport=" + longPort + "\n", QString(2047, u'7'), false, 0, ""},
      {"hexadecimal index", "[general]\nMODELOG=0x1\n", "", false, 1, ""},
      {"no script time limit", "[GENERAL]\ndelaiPHP=0\n", "", false, 0, "", 0},
      {"index pages", "[GENERAL]\nindex=1\n", "", false, 0, "", 120, true},
      {"index pages off", "[GENERAL]\nindex=0\n", "", false, 0, "", 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file, so the last one's must go before a case without a file can mean
    // what it says.
    std::filesystem::remove(core::ToUtf8(paths.settingsFile));
    if (c.file) WriteSettingsFile(*c.file);
    // Each case needs its own window, because the settings are read when it is created.
    TfPrincipale window(paths, nullptr, &NoServing);
    EXPECT_EQ(window.Edit1->text(), c.port);
    EXPECT_EQ(window.CheckBox1->isChecked(), c.checked);
    EXPECT_EQ(window.ComboBox1->currentIndex(), c.index);
    EXPECT_EQ(window.LogMode(), c.index);
    EXPECT_EQ(window.DirectoryEdit1->text(), c.php);
    EXPECT_EQ(Q(window.Php()), c.php);
    EXPECT_EQ(window.ScriptTimeLimit(), c.delaiPHP);
    EXPECT_EQ(window.CheckBox2->isChecked(), c.indexPages);
    EXPECT_EQ(window.IndexPages(), c.indexPages);
    EXPECT_EQ(window.actActiver->text(), "Activer");
  }
}

TEST_F(MainWindowTest, FormCreateStartsServingOnlyWhenAsked) {
  struct Case {
    std::optional<std::string> file;
    int toggles;
  };
  const Case cases[] = {{std::nullopt, 0},
                        {"[GENERAL]\nactiverDemarrage=0\n", 0},
                        {"[GENERAL]\nactiverDemarrage=1\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("no file"));
    std::filesystem::remove(core::ToUtf8(paths.settingsFile));
    if (c.file) WriteSettingsFile(*c.file);
    // The old window has loaded the previous case's file; only a new one reads the present file.
    FWindow.reset();
    FakeSwitch& fake = InstallSwitch();
    // Called by hand because the counting switch can be installed only once the window exists.
    // Whatever the window did at its creation went to the switch made by NoServing.
    Window().FormCreate(nullptr);
    EXPECT_EQ(fake.toggles, c.toggles);
  }
}

TEST_F(MainWindowTest, WriteSettingsSavesTheControlsThenSetsLogModeAndPhp) {
  TfPrincipale& window = Window();
  // There is no file yet, so this writes every key in the program's own order with its starting
  // value, such as 120 for delaiPHP and 8443 for portHttps.
  window.WriteSettings();
  EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)),
            "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP=120\nindex=0\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");

  window.Edit1->setText(QStringLiteral("0x1F9A"));
  window.CheckBox1->setChecked(true);
  // Nothing selected: it must be saved as -1 and not turned into the first entry.
  window.ComboBox1->setCurrentIndex(-1);
  window.DirectoryEdit1->setText(QStringLiteral("/usr/bin/php -n"));
  window.CheckBox2->setChecked(true);
  EXPECT_EQ(window.LogMode(), 0);  // editing the controls changes nothing yet
  EXPECT_EQ(window.Php(), u"");
  EXPECT_FALSE(window.IndexPages());
  const site::SharedServingSettings serving = window.WriteSettings();
  EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)),
            "[GENERAL]\nport=0x1F9A\nactiverDemarrage=1\nmodeLog=-1\nphp=/usr/bin/php -n\n"
            "delaiPHP=120\nindex=1\ndossier=\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps="
            "8443\ncertificat=\ncleCertificat=\nenvoi=0\n");
  EXPECT_EQ(window.LogMode(), -1);
  EXPECT_EQ(window.Php(), u"/usr/bin/php -n");
  EXPECT_TRUE(window.IndexPages());
  // What serving gets: the same values and the program's folder.
  ASSERT_NE(serving, nullptr);
  EXPECT_EQ(serving->logMode, -1);
  EXPECT_EQ(serving->interpreter, u"/usr/bin/php -n");
  // The folder is handed over with its final slash.
  EXPECT_EQ(serving->executableFolder, U(folder.Path().string() + "/"));
  EXPECT_EQ(serving->scriptTimeLimit, 120);
  EXPECT_TRUE(serving->indexPages);
}

// The script time limit has no control: the value loaded is the one written
// and the one serving gets.
TEST_F(MainWindowTest, ScriptTimeLimitIsWrittenBackAsLoaded) {
  WriteSettingsFile("[GENERAL]\ndelaiPHP=45\n");
  const site::SharedServingSettings serving = Window().WriteSettings();
  // delaiPHP stays where it was, at the top, and the missing keys are added after it: saving
  // changes the file in place and does not lay it out anew.
  EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)),
            "[GENERAL]\ndelaiPHP=45\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\nindex=0\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");
  ASSERT_NE(serving, nullptr);
  EXPECT_EQ(serving->scriptTimeLimit, 45);
}

TEST_F(MainWindowTest, UnknownLogModeIsWrittenBackAsMinusOne) {
  WriteSettingsFile("[GENERAL]\nmodeLog=5\n");
  // The list has no entry 5, so nothing is selected, and saving writes that state. The 5 is gone
  // from the file afterwards.
  Window().WriteSettings();
  EXPECT_EQ(app::LoadSettings(paths.settingsFile)->modeLog, -1);
}

TEST_F(MainWindowTest, FailedSettingsWriteRaisesAndChangesNothing) {
  // The folder "absent" does not exist, so the file cannot be created. The path has to change
  // before the first call of Window().
  paths.settingsFile = U(folder.File("absent/velanox.ini"));
  TfPrincipale& window = Window();
  window.ComboBox1->setCurrentIndex(1);
  window.DirectoryEdit1->setText(QStringLiteral("/usr/bin/php"));
  try {
    window.WriteSettings();
    ADD_FAILURE() << "no error raised";
  } catch (const app::EIniFileException& error) {
    EXPECT_EQ(error.Message(), u"Impossible d'écrire dans " + paths.settingsFile);
  }
  // The controls were changed, but the failed write ends the call before the window takes over
  // their values.
  EXPECT_EQ(window.LogMode(), 0);
  EXPECT_EQ(window.Php(), u"");
}

TEST_F(MainWindowTest, InvalidPortIsRefusedAndNotSaved) {
  const std::string saved = "[GENERAL]\nport=8091\nactiverDemarrage=0\nmodeLog=0\nphp=\n";
  WriteSettingsFile(saved);
  TfPrincipale& window = Window();
  // The highest port is 65535. "65536" and "0x10000" are the same number, the first one too large,
  // and "-5" lies below the range.
  const char* const refused[] = {"70000", "65536", "0x10000", "-5"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    window.Edit1->setText(QString::fromLatin1(text));
    // A second change beside the wrong port: the refusal must stop the whole save, not just leave
    // out the port.
    window.ComboBox1->setCurrentIndex(1);
    EXPECT_THROW(window.WriteSettings(), app::EPortOutOfRange);
    EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)), saved);
    EXPECT_EQ(window.LogMode(), 0);
  }
  // Through the command the refusal is an error box; the next launch opens
  // on the values last saved.
  test::ErrorBoxRecorder boxes;
  window.Edit1->setText(QStringLiteral("70000"));
  // The real switch is needed here, since the refusal must come from its own way through the
  // command; FakeSwitch would not look at the port.
  window.SetServerSwitch(std::make_unique<app::HttpServerSwitch>(window, *window.HTTPServer1));
  window.actActiver->trigger();
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0],
            "Le port « 70000 » n'est pas valide\u00A0: il doit être un nombre entre 0 et 65535.");
  EXPECT_EQ(ReadFileBytes(core::ToUtf8(paths.settingsFile)), saved);
  FWindow.reset();
  EXPECT_EQ(Window().Edit1->text(), "8091");
}

TEST_F(MainWindowTest, ToggleErrorsGoToTheErrorBoxAfterTheBusyCursor) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  Qt::CursorShape shapeDuringToggle = Qt::ArrowCursor;
  // The hook runs inside the command, the only time when the busy cursor can be seen. No override
  // cursor is noted as the plain arrow.
  fake.onToggle = [&] {
    shapeDuringToggle =
        QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    app::EIniFileException::Toss(u"Impossible d'écrire dans /nulle/part.ini");
  };
  // Must exist before the command is triggered: the box holds up trigger() until someone closes
  // it.
  ErrorBoxes boxes;
  window.actActiver->trigger();
  EXPECT_EQ(shapeDuringToggle, Qt::WaitCursor);
  // The cursor must be put back on the way out through an exception as well, or the whole
  // application would keep showing it.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "Impossible d'écrire dans /nulle/part.ini");
  EXPECT_EQ(boxes.seen[0].title, "VELANOX");
  EXPECT_FALSE(boxes.seen[0].cursorOverridden);

  // An exception that is not one of the program's own must reach the same box, with its accents
  // read as UTF-8.
  fake.onToggle = [] { throw std::runtime_error("échec"); };
  window.actActiver->trigger();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, "échec");

  // After two failures a command that works opens no further box and leaves no cursor behind.
  fake.onToggle = [] {};
  window.actActiver->trigger();
  EXPECT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A colon in a box never starts a line of its own: the space before it
// does not break.
TEST_F(MainWindowTest, BoxesPutANoBreakSpaceBeforeColons) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  fake.onToggle = [] { throw std::runtime_error("échec : disque plein, voir : le journal"); };
  ErrorBoxes boxes;
  window.actActiver->trigger();
  ASSERT_EQ(boxes.seen.size(), 1u);
  // Both colons are changed, not just the first. A colon without a space before it, as in "a:b",
  // gets none added.
  EXPECT_EQ(boxes.seen[0].text, "échec\u00A0: disque plein, voir\u00A0: le journal");
  EXPECT_EQ(boxes.seen[0].title, "VELANOX");
  EXPECT_EQ(app::WithFrenchSpacing(QStringLiteral("a:b")), "a:b");
}

TEST_F(MainWindowTest, HelpOpensTheHelpPageBesideTheProgram) {
  TfPrincipale& window = Window();
  test::UrlCatcher catcher(QStringLiteral("file"));
  window.Button4->click();
  ASSERT_EQ(catcher.urls.size(), 1u);
  // The test makes no aide.html, so the address is passed on without the page having to exist.
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(folder.File("aide.html"))));
}

TEST_F(MainWindowTest, HelpThatCannotOpenShowsNoError) {
  TfPrincipale& window = Window();
  ErrorBoxes boxes;
  // No handler: the offscreen platform has no desktop services, so opening fails.
  window.actAide->trigger();
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(MainWindowTest, QuitStopsServingThenClosesTheWindow) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  window.show();
  bool visibleWhileStopping = false;
  // Looks at the window from inside the stop. If it were closed first, this would record false.
  fake.onStop = [&] { visibleWhileStopping = window.isVisible(); };
  window.Button2->click();
  EXPECT_EQ(fake.stops, 1);
  EXPECT_TRUE(visibleWhileStopping);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, FailedStopKeepsTheWindowOpen) {
  FakeSwitch& fake = InstallSwitch();
  TfPrincipale& window = Window();
  window.show();
  // A stop that throws must end the command before it closes the window, so the user can read the
  // message and try again.
  fake.onStop = [] { throw std::runtime_error("arrêt impossible"); };
  ErrorBoxes boxes;
  window.actQuitter->trigger();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "arrêt impossible");
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, WriteLogFollowsTheLoadedLogMode) {
  WriteSettingsFile("[GENERAL]\nmodeLog=1\n");
  TfPrincipale& window = Window();
  const std::string log = core::ToUtf8(paths.logFile);
  // The second argument is the kind of entry: 0 is ordinary and dropped in mode 1, while 1 is an
  // error and written. The file is not even created for an entry that is dropped.
  window.WriteLog(u"Activation du serveur HTTP.", 0);
  EXPECT_FALSE(std::filesystem::exists(log));
  window.WriteLog(u"Erreur 404", 1);
  const std::string content = ReadFileBytes(log);
  ASSERT_GE(content.size(), 22u);
  // The first 22 characters are the time stamp: a bracket, ten for the date, a space, eight for
  // the time, a bracket and a colon.
  EXPECT_EQ(content.substr(22), "Erreur 404\r\n");
}

TEST_F(MainWindowTest, TheLabelBesideThePhpFieldSaysWhichWayScriptsRun) {
  // The expected labels depend on both programs being present, so the test is skipped where either
  // is missing.
  if (access("/usr/bin/php-cgi", X_OK) != 0 || access("/usr/bin/php", X_OK) != 0) {
    GTEST_SKIP() << "PHP is not installed";
  }
  // Checked when the settings are loaded...
  WriteSettingsFile("[GENERAL]\nport=8090\nactiverDemarrage=0\nmodeLog=0\nphp=/usr/bin/php\n");
  TfPrincipale& window = Window();
  ASSERT_NE(window.Label4, nullptr);
  EXPECT_EQ(window.Label4->objectName(), "Label4");
  EXPECT_EQ(window.Label4->geometry(), QRect(286, 56, 115, 13));
  EXPECT_EQ(window.Label4->parentWidget(), window.GroupBox1);
  // The label is filled in some time after the window is created, hence the wait of up to ten
  // seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.Label4->text() == "Ligne de commande"; }, 10000))
      << window.Label4->text().toStdString();
  // ... and when the field is edited.
  struct Case {
    QString setting;
    QString tip;  // the label's tool tip starts with it
  };
  const Case cases[] = {
      {QStringLiteral("/usr/bin/php-cgi"),
       QStringLiteral("FastCGI\u00A0: ") +
           QString::fromStdString(std::filesystem::canonical("/usr/bin/php-cgi").string())},
      {QStringLiteral("/nonexistent/php"),
       QStringLiteral("PHP introuvable\u00A0: le programme « /nonexistent/php » est introuvable")},
      {QStringLiteral("/usr/bin/php -n"), QStringLiteral("Ligne de commande")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.toStdString());
    window.DirectoryEdit1->setText(c.setting);
    // Waits on the tool tip and not on the label's text, because the text may be shortened and the
    // tip is not.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Label4->toolTip().startsWith(c.tip); }, 10000))
        << window.Label4->toolTip().toStdString();
    // The text is the way, shortened when it is wider than the label.
    const QFontMetrics metrics = window.Label4->fontMetrics();
    EXPECT_LE(metrics.horizontalAdvance(window.Label4->text()), window.Label4->width());
    EXPECT_EQ(window.Label4->text(),
              metrics.elidedText(c.tip.section(QStringLiteral("\u00A0: le "), 0, 0),
                                 Qt::ElideMiddle, window.Label4->width()));
  }
}

TEST_F(MainWindowTest, DirectoryFieldBrowsesFromTheFolderItNames) {
  TfPrincipale& window = Window();
  window.show();  // hidden widgets get their resize events only when shown
  // The button is 18 wide and sits at the right end of the 231 wide field, so it starts at 213.
  EXPECT_EQ(window.DirectoryEdit1->BrowseButton()->geometry(), QRect(231 - 18, 0, 18, 21));
  app::DirectoryEdit field(&window);
  field.setGeometry(0, 0, 200, 21);
  field.show();

  const std::string start = folder.File("depart");
  const std::string chosen = folder.File("choisi");
  std::filesystem::create_directory(start);
  std::filesystem::create_directory(chosen);

  struct Case {
    QString text;
    QString startFolder;
  };
  // An existing folder is used as it is. For a name that does not exist the folder holding it is
  // tried, and if that is missing too, or the field is empty, the current folder is used.
  const Case cases[] = {
      {"", QDir::currentPath()},
      {QString::fromStdString(start), QString::fromStdString(start)},
      {QString::fromStdString(start + "/php"), QString::fromStdString(start)},
      {QString::fromStdString(folder.File("absent/php")), QDir::currentPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    field.setText(c.text);
    EXPECT_EQ(field.StartFolder(), c.startFolder);
  }

  // Declared before the handler, which fills them through references from inside the dialog's
  // event loop.
  QString title, shownFolder;
  bool choose = true;
  ModalHandler handler([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    shownFolder = dialog->directory().absolutePath();
    if (choose) {
      dialog->setDirectory(QString::fromStdString(chosen));
      // QFileDialog declares accept() as protected, so it is called through QDialog, where it is
      // public and virtual.
      static_cast<QDialog*>(dialog)->accept();  // runs QFileDialog::accept
    } else {
      dialog->reject();
    }
  });

  field.setText(QString::fromStdString(start));
  // Returns only when the dialog has been closed, so the values noted by the handler can be read
  // straight after.
  QTest::keyClick(&field, Qt::Key_F4);
  EXPECT_EQ(title, "Choisir un dossier");
  EXPECT_EQ(shownFolder, QString::fromStdString(start));
  EXPECT_EQ(field.text(), QString::fromStdString(chosen));

  // The handler sees this variable by reference and will now cancel the next dialog.
  choose = false;
  field.BrowseButton()->click();
  EXPECT_EQ(shownFolder, QString::fromStdString(chosen));
  EXPECT_EQ(field.text(), QString::fromStdString(chosen));  // cancelled: unchanged
}

TEST_F(MainWindowTest, PhpFieldChoosesAProgramStartingInUsrBin) {
  TfPrincipale& window = Window();
  window.show();
  app::DirectoryEdit& field = *window.DirectoryEdit1;
  EXPECT_EQ(field.FieldKind(), app::DirectoryEdit::Kind::kProgram);

  const std::string programs = folder.File("programmes");
  std::filesystem::create_directory(programs);
  const std::string php = programs + "/php-test";
  WriteFileBytes(php, "#!/bin/sh\n");
  // The program chooser lists only files that may be run, so without this permission the file
  // could not be chosen.
  std::filesystem::permissions(php, std::filesystem::perms::owner_all);
  struct Case {
    QString text;
    QString startFolder;
  };
  // Unlike the plain folder field, this one falls back on /usr/bin. Arguments after the program
  // are ignored when its folder is sought: "php-test -n -d display_errors=1" still starts in that
  // program's folder.
  const Case cases[] = {
      {"", "/usr/bin"},
      {QString::fromStdString(folder.File("absent/php")), "/usr/bin"},
      {QString::fromStdString(php), QString::fromStdString(programs)},
      {QString::fromStdString(php + " -n -d display_errors=1"), QString::fromStdString(programs)},
      {QString::fromStdString(programs), QString::fromStdString(programs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    field.setText(c.text);
    EXPECT_EQ(field.StartFolder(), c.startFolder);
  }

  QString title, shownFolder;
  QDir::Filters filter;
  // Starts with a value other than the one expected below, so the check also fails if the handler
  // did not run.
  QFileDialog::FileMode mode = QFileDialog::Directory;
  ModalHandler handler([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    shownFolder = dialog->directory().absolutePath();
    filter = dialog->filter();
    mode = dialog->fileMode();
    dialog->setDirectory(QString::fromStdString(programs));
    dialog->selectFile(QString::fromStdString(php));
    static_cast<QDialog*>(dialog)->accept();
  });
  field.clear();
  field.BrowseButton()->click();
  EXPECT_EQ(title, "Choisir le programme PHP");
  EXPECT_EQ(shownFolder, "/usr/bin");
  // A program, not a folder: only files this user may run, folders to walk.
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_TRUE(filter.testFlag(QDir::Files));
  EXPECT_TRUE(filter.testFlag(QDir::AllDirs));
  EXPECT_EQ(field.text(), QString::fromStdString(php));
}

// The names Qt's own chooser lists in its folder, once it has read it.
QStringList ListedNames(QFileDialog& chooser, const QString& expected) {
  // The object name of the list inside Qt's own dialog. A dialog drawn by the system has no such
  // widget, which gives an empty list.
  auto* view = chooser.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (view == nullptr) return {};
  QStringList names;
  (void)QTest::qWaitFor(
      [&] {
        // The folder is read in the background and rows appear bit by bit, so the names are
        // collected anew at each look. When time runs out, the names found so far are still
        // returned and the caller's checks can report them.
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
          names << view->model()->index(row, 0, root).data().toString();
        }
        return names.contains(expected);
      },
      5000);
  return names;
}

TEST_F(MainWindowTest, PhpChooserListsProgramsAndFoldersOnly) {
  app::DirectoryEdit& field = *Window().DirectoryEdit1;
  const std::string programs = folder.File("programmes");
  std::filesystem::create_directories(programs + "/sous-dossier");
  WriteFileBytes(programs + "/php-cgi", "#!/bin/sh\n");
  std::filesystem::permissions(programs + "/php-cgi", std::filesystem::perms::owner_all);
  WriteFileBytes(programs + "/notes.txt", "texte");
  // Readable and writable but not to be run, so the chooser must leave it out.
  std::filesystem::permissions(programs + "/notes.txt", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  struct Case {
    QString folder;
    QStringList listed;
    QStringList hidden;
  };
  const Case cases[] = {
      {QString::fromStdString(programs),
       {QStringLiteral("php-cgi"), QStringLiteral("sous-dossier")},
       {QStringLiteral("notes.txt")}},
      {QStringLiteral("/usr/bin"), {QStringLiteral("sh")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    field.setText(c.folder);
    const std::unique_ptr<QFileDialog> chooser = field.ProgramChooser();
    // Filtering by the right to run a file and finding the list by its name both depend on Qt's
    // own dialog being used.
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    chooser->show();
    // Waits for the first name expected. Only then does the absence of the hidden ones say
    // something, as an empty list would also lack them.
    const QStringList names = ListedNames(*chooser, c.listed.constFirst());
    for (const QString& name : c.listed) EXPECT_TRUE(names.contains(name)) << name.toStdString();
    for (const QString& name : c.hidden) EXPECT_FALSE(names.contains(name)) << name.toStdString();
  }
  // An extra check for machines that have PHP; the others have already been tested with "sh".
  if (access("/usr/bin/php-cgi", X_OK) == 0) {
    field.setText(QStringLiteral("/usr/bin"));
    const std::unique_ptr<QFileDialog> chooser = field.ProgramChooser();
    chooser->show();
    EXPECT_TRUE(ListedNames(*chooser, QStringLiteral("php-cgi")).contains("php-cgi"));
  }
}

TEST(QtTranslations, QtsOwnTextsAreFrench) {
  auto& application = *QCoreApplication::instance();
  ASSERT_TRUE(app::InstallQtFrenchTranslations(application));
  // translate() gives the English text back when it finds no translation, so a missing one shows
  // up as "Cancel" instead of "Annuler".
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Annuler");
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), "Cop&ier");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), "Ouvrir");
}

TEST_F(MainWindowTest, WindowIsCentredOnItsScreen) {
  TfPrincipale& window = Window();
  app::CenterOnScreen(window);
  const QPoint centre = window.screen()->availableGeometry().center();
  // When the free space or the window has an even size, the exact middle falls between two pixels,
  // so one pixel of difference is allowed.
  EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 1);
}

TEST(AppStyle, CarbonIsAppliedAndAMissingStyleIsReported) {
  auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  application.setStyleSheet(QString());
  {
    // Lives only within this block, so it is gone before the real style is applied.
    ErrorBoxes boxes;
    // A missing style is no reason to stop: the call reports it in a box, returns false and leaves
    // the look alone.
    EXPECT_FALSE(app::ApplyStyle(application, QStringLiteral("Absent"), QStringLiteral("Velanox")));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Style 'Absent' non trouvé");
    EXPECT_TRUE(application.styleSheet().isEmpty());  // the system's look stays
  }
  EXPECT_TRUE(app::ApplyStyle(application, QStringLiteral("Carbon"), QStringLiteral("Velanox")));
  EXPECT_TRUE(application.styleSheet().contains(QStringLiteral("QPushButton")));
  application.setStyleSheet(QString());
}

TEST(AppStyle, ApplicationIconHasTheUsualSizes) {
  const QIcon icon = app::ApplicationIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage small = icon.pixmap(16, 16).toImage();
  // QIcon gives a smaller picture sooner than enlarge one, so getting the full 64 pixels shows
  // that the icon really offers that size.
  const QImage large = icon.pixmap(64, 64).toImage();
  EXPECT_EQ(small.size(), QSize(16, 16));
  EXPECT_EQ(large.size(), QSize(64, 64));
  EXPECT_EQ(large.pixelColor(0, 0).alpha(), 0);      // rounded corner: transparent
  EXPECT_GT(large.pixelColor(32, 10).alpha(), 200);  // the tile itself
}

}  // namespace
