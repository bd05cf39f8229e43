// The program's own php.ini: made once in a folder of its own below the
// settings folder, with the development settings, and never written again.
#include "app/PhpIniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class PhpIniFileTest : public ::testing::Test {
 protected:
  test::TempFolder folder;
  const app::ShellPaths paths =
      app::ShellPaths::ForExecutable(core::FromUtf8(folder.File("velanox")));
  const std::string iniFile = folder.Path().string() + "/php/php.ini";
};

TEST_F(PhpIniFileTest, TheFirstStartMakesItBesideNoOtherIniFile) {
  // PHP reads every .ini file of the folder it scans: the settings file
  // must not be one of them.
  EXPECT_EQ(core::ToUtf8(app::PhpIniFolderOf(paths)), folder.Path().string() + "/php");
  EXPECT_EQ(core::ToUtf8(app::PhpIniFileOf(paths)), iniFile);
  EXPECT_NE(app::PhpIniFolderOf(paths) + u"/", app::ExtractFilePath(paths.settingsFile));

  ASSERT_TRUE(app::EnsurePhpIni(paths));
  const std::string content = ReadFileBytes(iniFile);
  EXPECT_EQ(content, app::kPhpIniContent);
  for (const char* line : {"\ndisplay_errors = On\n", "\nhtml_errors = On\n",
                           "\nupload_max_filesize = 64M\n", "\npost_max_size = 64M\n"}) {
    EXPECT_NE(content.find(line), std::string::npos) << line;
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path() / "php")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(PhpIniFileTest, AnExistingFileIsNeverOverwritten) {
  ASSERT_TRUE(app::EnsurePhpIni(paths));
  WriteFileBytes(iniFile, "display_errors = Off\n");
  EXPECT_TRUE(app::EnsurePhpIni(paths));
  EXPECT_EQ(ReadFileBytes(iniFile), "display_errors = Off\n");
  // An empty file is the user's choice too.
  WriteFileBytes(iniFile, "");
  EXPECT_TRUE(app::EnsurePhpIni(paths));
  EXPECT_EQ(ReadFileBytes(iniFile), "");
  // Removed, it comes back at the next start.
  fs::remove(iniFile);
  EXPECT_TRUE(app::EnsurePhpIni(paths));
  EXPECT_EQ(ReadFileBytes(iniFile), app::kPhpIniContent);
}

TEST_F(PhpIniFileTest, WhatCannotBeMadeIsSaidAndLeavesNothing) {
  // A file where the folder should be.
  WriteFileBytes(folder.Path().string() + "/php", "pas un dossier");
  EXPECT_FALSE(app::EnsurePhpIni(paths));
  EXPECT_EQ(ReadFileBytes(folder.Path().string() + "/php"), "pas un dossier");
  fs::remove(folder.Path() / "php");
  // A folder where the file should be.
  fs::create_directories(iniFile);
  EXPECT_FALSE(app::EnsurePhpIni(paths));
  EXPECT_TRUE(fs::is_directory(iniFile));
}

}  // namespace
