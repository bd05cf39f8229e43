// A fixture with the program's real main window (real switch, server,
// handler and log) over a temporary program folder of its own, its error
// boxes recorded instead of shown. The window is made on first use, so that
// a test may write the settings file or the site first. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/AppPaths.h"
#include "app/MainWindow.h"
#include "support/ErrorBoxRecorder.h"
#include "support/TempFolder.h"

namespace test {

class RealWindowTest : public ::testing::Test {
 protected:
  RealWindowTest();
  ~RealWindowTest() override;

  TfPrincipale& Window();
  // Starts or stops serving as the button does.
  void Toggle();
  // Destroys the window, as closing the program does; the next Window()
  // makes a new one.
  void DestroyWindow();
  std::string SettingsFile() const;
  std::string LogFile() const;

  TempFolder folder;
  // The program "velanox" in `folder`, with its settings, log and site there.
  app::ShellPaths paths;
  ErrorBoxRecorder errorBoxes;
  std::vector<QString>& errors = errorBoxes.messages;

 private:
  std::unique_ptr<TfPrincipale> FWindow;
};

}  // namespace test
