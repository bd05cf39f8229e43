#include "app/AppPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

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

TEST(AppPaths, TitleIsTheNameBeforeItsFirstFullStopCapitalised) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"/usr/bin/velanox", u"Velanox"},
      {u"/x/VELANOX.EXE", u"Velanox"},
      {u"/x/serveur.web.bin", u"Serveur"},
      {u"/x/mon_Serveur", u"Mon_serveur"},
      {u"/x/.cache", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(app::ApplicationTitleOf(c.path), c.want);
  }
}

TEST(AppPaths, EverythingSitsBesideTheExecutable) {
  const app::ShellPaths paths = app::ShellPaths::ForExecutable(u"/opt/velanox/velanox");
  EXPECT_EQ(paths.settingsFile, u"/opt/velanox/velanox.ini");
  EXPECT_EQ(paths.logFile, u"/opt/velanox/velanox.log");
  EXPECT_EQ(paths.siteFolder, u"/opt/velanox/www");
  EXPECT_EQ(paths.helpPage, u"/opt/velanox/aide.html");
  EXPECT_EQ(paths.title, u"Velanox");
}

TEST(AppPaths, ExecutablePathIsThisProgram) {
  const String path = app::ExecutablePath();
  EXPECT_EQ(app::ExtractFileName(path), u"app_paths_test");
  EXPECT_TRUE(std::filesystem::equivalent(core::ToUtf8(path), "/proc/self/exe"));
}

}  // namespace
