/*
 * Checks how the places of the program's files follow from the path of its executable, and where
 * settings and log go when they should not sit beside it. The first cases are pure text: a path
 * goes in, a path or title comes out. The later ones build a small tree in a temporary folder,
 * pass the result of ShellPaths::ForExecutable on to WithWritableSettings, and look at both the
 * returned paths and the disk. Some use /proc as a folder where no file can be made, so they need
 * Linux.
 */
#include "app/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempFolder.h"

namespace {

// The cut is at the last full stop after the last slash: "velanox.bin.old" loses only ".old",
// while "/opt/v1.2/velanox" has no full stop in its file name and just gains ".ini". The new
// extension is given with its full stop.
TEST(AppPaths, ChangeFileExtReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"/opt/velanox/velanox", u"/opt/velanox/velanox.ini"},
      {u"/opt/velanox/Velanox.EXE", u"/opt/velanox/Velanox.ini"},
      {u"/opt/v1.2/velanox", u"/opt/v1.2/velanox.ini"},  // a dotted folder is no extension
      {u"/opt/velanox/velanox.bin.old", u"/opt/velanox/velanox.bin.ini"},
      {u"velanox", u"velanox.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(app::ChangeFileExt(c.path, u".ini"), c.want);
  }
}

// Unlike ChangeFileExt, this cuts at the first full stop: "serveur.web.bin" gives SERVEUR. In
// ".cache" nothing stands before it, so the title is empty.
TEST(AppPaths, TitleIsTheNameBeforeItsFirstFullStopInCapitals) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"/usr/bin/velanox", u"VELANOX"},
      {u"/x/VELANOX.EXE", u"VELANOX"},
      {u"/x/serveur.web.bin", u"SERVEUR"},
      {u"/x/mon_Serveur", u"MON_SERVEUR"},
      {u"/x/.cache", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(app::ApplicationTitleOf(c.path), c.want);
  }
}

TEST(AppPaths, EverythingSitsBesideTheExecutable) {
  // The test makes none of these files. It relies on no shared data being found for this path, so
  // the places beside the executable are the answer.
  const app::ShellPaths paths = app::ShellPaths::ForExecutable(u"/opt/velanox/velanox");
  EXPECT_EQ(paths.settingsFile, u"/opt/velanox/velanox.ini");
  EXPECT_EQ(paths.logFile, u"/opt/velanox/velanox.log");
  EXPECT_EQ(paths.siteFolder, u"/opt/velanox/www");
  EXPECT_EQ(paths.helpPage, u"/opt/velanox/aide.html");
  EXPECT_EQ(paths.title, u"VELANOX");
  EXPECT_FALSE(paths.installed);
}

TEST(AppPaths, AnInstalledProgramFindsItsSharedData) {
  const test::TempFolder prefix;
  std::filesystem::create_directories(prefix.Path() / "bin");
  std::filesystem::create_directories(prefix.Path() / "share/velanox/www");
  test::WriteFileBytes(prefix.File("share/velanox/aide.html"), "aide");
  const std::string root = prefix.Path().string();
  const app::ShellPaths installed =
      app::ShellPaths::ForExecutable(core::FromUtf8(root + "/bin/velanox"));
  EXPECT_EQ(installed.siteFolder, core::FromUtf8(root + "/share/velanox/www"));
  EXPECT_EQ(installed.helpPage, core::FromUtf8(root + "/share/velanox/aide.html"));
  EXPECT_TRUE(installed.installed);
  // What sits beside the program comes first.
  std::filesystem::create_directories(prefix.Path() / "bin/www");
  // The same path as before: ForExecutable looks at the disk on each call, so the new folder
  // changes the answer.
  const app::ShellPaths beside =
      app::ShellPaths::ForExecutable(core::FromUtf8(root + "/bin/velanox"));
  EXPECT_EQ(beside.siteFolder, core::FromUtf8(root + "/bin/www"));
  // Site folder and help page are looked up separately: the first now sits beside the program, the
  // second still comes from the shared data. The flag below turns false although the help page is
  // shared.
  EXPECT_EQ(beside.helpPage, core::FromUtf8(root + "/share/velanox/aide.html"));
  EXPECT_FALSE(beside.installed);
}

// Writable or not (root writes anywhere), an installed program keeps its
// settings and log in the configuration folder, and its first launch there
// says nothing.
TEST(AppPaths, AnInstalledProgramKeepsItsSettingsInTheConfigFolder) {
  const test::TempFolder prefix;
  std::filesystem::create_directories(prefix.Path() / "bin");
  std::filesystem::create_directories(prefix.Path() / "share/velanox/www");
  const std::string root = prefix.Path().string();
  const String config = core::FromUtf8(prefix.File("conf/velanox"));
  // A precondition: since bin can be written to, the move checked below can come only from the
  // installed flag, not from a read-only folder.
  ASSERT_TRUE(app::FolderIsWritable(core::FromUtf8(root + "/bin")));
  const app::ShellPaths installed =
      app::ShellPaths::ForExecutable(core::FromUtf8(root + "/bin/velanox"));
  ASSERT_TRUE(installed.installed);
  const app::ShellPaths first = app::WithWritableSettings(installed, config);
  EXPECT_EQ(first.settingsFile, config + u"/velanox.ini");
  EXPECT_EQ(first.logFile, config + u"/velanox.log");
  // Empty although the folder has just been made. In the read-only case further down the same
  // field holds the folder's path.
  EXPECT_TRUE(first.settingsFolderMade.empty());
  EXPECT_TRUE(std::filesystem::is_directory(core::ToUtf8(config)));
  EXPECT_TRUE(std::filesystem::is_empty(prefix.Path() / "bin"));
}

TEST(AppPaths, ExecutablePathIsThisProgram) {
  const String path = app::ExecutablePath();
  EXPECT_EQ(app::ExtractFileName(path), u"app_paths_test");
  // Compares the files themselves, not the spelling of their paths, so a path through a link would
  // match too.
  EXPECT_TRUE(std::filesystem::equivalent(core::ToUtf8(path), "/proc/self/exe"));
}

TEST(AppPaths, WritableFolderIsFoundByTryingToMakeAFile) {
  const test::TempFolder folder;
  struct Case {
    const char* name;
    std::string folder;
    bool writable;
  };
  const Case cases[] = {
      {"a folder of ours", folder.Path().string(), true},
      {"with its final slash", folder.Path().string() + "/", true},
      // Not even root may make a file there.
      {"the process file system", "/proc", false},
      {"a missing folder", folder.File("absent"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::FolderIsWritable(core::FromUtf8(c.folder)), c.writable);
  }
  // The probe leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(AppPaths, UserConfigFolderFollowsXdgConfigHome) {
  // Copied into a string at once, because a later setenv may invalidate the pointer getenv
  // returned.
  const std::string savedConfig =
      std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    const char* configHome;  // nullptr: not set
    const char16_t* want;
  };
  const Case cases[] = {
      {"/srv/conf", u"/srv/conf/velanox"},
      {"", u"/home/marie/.config/velanox"},
      {nullptr, u"/home/marie/.config/velanox"},
  };
  // A fixed home makes the fallback predictable; the folder need not exist, since only the text is
  // compared.
  setenv("HOME", "/home/marie", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configHome ? c.configHome : "(unset)");
    if (c.configHome != nullptr) {
      setenv("XDG_CONFIG_HOME", c.configHome, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(app::UserConfigFolder(), c.want);
  }
  setenv("HOME", savedHome.c_str(), 1);
  // Unset and empty were saved alike, and both come back as unset. The cases above show that
  // UserConfigFolder treats the two the same.
  if (savedConfig.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  }
}

TEST(AppPaths, SettingsMoveToTheConfigFolderWhenTheProgramsFolderIsReadOnly) {
  const test::TempFolder folder;
  const String config = core::FromUtf8(folder.File("conf/velanox"));

  // A writable program folder keeps everything beside the program.
  const app::ShellPaths beside =
      app::ShellPaths::ForExecutable(core::FromUtf8(folder.File("velanox")));
  const app::ShellPaths kept = app::WithWritableSettings(beside, config);
  EXPECT_EQ(kept.settingsFile, beside.settingsFile);
  EXPECT_EQ(kept.logFile, beside.logFile);
  EXPECT_TRUE(kept.settingsFolderMade.empty());
  EXPECT_FALSE(std::filesystem::exists(core::ToUtf8(config)));

  // A read-only one: settings and log move, the rest stays; the folder is
  // made, and only the launch that made it says so.
  const app::ShellPaths installed = app::ShellPaths::ForExecutable(u"/proc/velanox");
  const app::ShellPaths first = app::WithWritableSettings(installed, config);
  EXPECT_EQ(first.settingsFile, config + u"/velanox.ini");
  EXPECT_EQ(first.logFile, config + u"/velanox.log");
  EXPECT_EQ(first.siteFolder, u"/proc/www");
  EXPECT_EQ(first.settingsFolderMade, config);
  EXPECT_TRUE(std::filesystem::is_directory(core::ToUtf8(config)));
  EXPECT_EQ(app::SettingsMovedNotice(first),
            u"Le dossier du programme (/proc) n'est pas accessible en écriture\u00A0: les réglages "
            u"et le journal sont rangés dans " +
                config + u".");
  // The folder exists by now, so the paths are the same but there is nothing to announce.
  const app::ShellPaths second = app::WithWritableSettings(installed, config);
  EXPECT_EQ(second.settingsFile, first.settingsFile);
  EXPECT_TRUE(second.settingsFolderMade.empty());
}

}  // namespace
