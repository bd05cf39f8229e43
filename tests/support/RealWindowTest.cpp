/*
 * Funnels every use of the main window through Window(), so Toggle() on a fresh fixture creates
 * the window before triggering its action.
 */
#include "support/RealWindowTest.h"

#include <QAction>

namespace test {

// `folder` is declared before `paths`, so it already exists when File() runs here; keep that
// member order.
RealWindowTest::RealWindowTest()
    : paths(app::ShellPaths::ForExecutable(core::FromUtf8(folder.File("velanox")))) {}

RealWindowTest::~RealWindowTest() {
  // The window goes first, while its error boxes are still recorded.
  FWindow.reset();
}

TfPrincipale& RealWindowTest::Window() {
  if (!FWindow) FWindow = std::make_unique<TfPrincipale>(paths);
  return *FWindow;
}

void RealWindowTest::Toggle() {
  Window().actActiver->trigger();
}

void RealWindowTest::DestroyWindow() {
  FWindow.reset();
}

std::string RealWindowTest::SettingsFile() const {
  return core::ToUtf8(paths.settingsFile);
}

std::string RealWindowTest::LogFile() const {
  return core::ToUtf8(paths.logFile);
}

}  // namespace test
