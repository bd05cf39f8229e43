/*
 * Checks the way from command-line words to the settings of one run. ParseCommandLine turns the
 * words into optional values, WithOptions lays those over the settings of the file, and
 * SiteFolderOf and CheckSiteFolder turn the folder's text into a place on disk. Wrong words raise
 * ECommandLineError, whose message ends with the usage.
 */
#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using app::LaunchOptions;
using app::ParseCommandLine;

TEST(CommandLine, OptionsOverrideThePortAndTheSiteFolder) {
  struct Case {
    const char* name;
    std::vector<String> arguments;
    // nullopt means the option was not given, an empty string that it was given empty.
    // "--routeur=" must stay distinct from no --routeur at all, which leaves the file's value in
    // force.
    std::optional<String> port;
    std::optional<String> dossier;
    bool demarrer;
    std::optional<String> routeur = std::nullopt;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, std::nullopt, false},
      {"all three",
       {u"--port", u"8095", u"--dossier", u"/srv/site", u"--demarrer"},
       u"8095",
       u"/srv/site",
       true},
      {"with equals signs", {u"--dossier=mon site", u"--port=0"}, u"0", u"mon site", false},
      {"the last one counts", {u"--port", u"1", u"--port", u"2"}, u"2", std::nullopt, false},
      {"an empty folder is the default one", {u"--dossier", u""}, std::nullopt, u"", false},
      {"a front controller",
       {u"--routeur", u"public/index.php", u"--demarrer"},
       std::nullopt,
       std::nullopt,
       true,
       u"public/index.php"},
      {"a front controller with an equals sign",
       {u"--routeur=app/front controller.php"},
       std::nullopt,
       std::nullopt,
       false,
       u"app/front controller.php"},
      {"no front controller for this run", {u"--routeur="}, std::nullopt, std::nullopt, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchOptions options = ParseCommandLine(c.arguments);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.dossier, c.dossier);
    EXPECT_EQ(options.demarrer, c.demarrer);
    EXPECT_EQ(options.routeur, c.routeur);
  }
}

// A bare number is not taken for a port. In "--demarrer --dossier" the first word is accepted and
// the error names the option that lacks its value.
TEST(CommandLine, WrongOptionsAreNamedWithTheUsage) {
  struct Case {
    std::vector<String> arguments;
    String message;
  };
  const String usage(app::kCommandLineUsage);
  const Case cases[] = {
      {{u"--verbose"}, u"Option inconnue : --verbose\n" + usage},
      {{u"8090"}, u"Option inconnue : 8090\n" + usage},
      {{u"--port"}, u"Valeur manquante après --port\n" + usage},
      {{u"--demarrer", u"--dossier"}, u"Valeur manquante après --dossier\n" + usage},
      {{u"--routeur"}, u"Valeur manquante après --routeur\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.message));
    try {
      ParseCommandLine(c.arguments);
      // Reached only when nothing was thrown; without it an accepted wrong option would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const app::ECommandLineError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

TEST(CommandLine, OptionsReplaceOnlyTheirSettings) {
  app::SettingsValues file;
  file.port = u"8090";
  file.dossier = u"/srv/ancien";
  file.php = u"/usr/bin/php";
  file.routeur = u"index.php";
  const app::SettingsValues run = app::WithOptions(file, ParseCommandLine({u"--port", u"9000"}));
  EXPECT_EQ(run.port, u"9000");
  EXPECT_EQ(run.dossier, u"/srv/ancien");
  EXPECT_EQ(run.php, u"/usr/bin/php");
  EXPECT_EQ(run.routeur, u"index.php");
  // Starts again from the file's values, not from `run`.
  EXPECT_EQ(app::WithOptions(file, ParseCommandLine({u"--routeur", u"front.php"})).routeur,
            u"front.php");
}

// A relative folder counts from the executable's folder, not from the working directory. A final
// slash is dropped unless it is the whole path.
TEST(SiteFolder, EmptyIsBesideTheProgramAndRelativeIsFromIt) {
  const app::ShellPaths paths = app::ShellPaths::ForExecutable(u"/opt/velanox/velanox");
  struct Case {
    const char16_t* dossier;
    const char16_t* folder;
  };
  const Case cases[] = {
      {u"", u"/opt/velanox/www"},
      {u"/srv/site", u"/srv/site"},
      {u"/srv/site/", u"/srv/site"},
      {u"public", u"/opt/velanox/public"},
      {u"/", u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.dossier));
    EXPECT_EQ(app::SiteFolderOf(paths, c.dossier), c.folder);
  }
  // The test makes no /opt/velanox/www, so an empty setting must pass without the default folder
  // being there.
  EXPECT_NO_THROW(app::CheckSiteFolder(paths, u""));
  EXPECT_NO_THROW(app::CheckSiteFolder(paths, u"/tmp"));
  EXPECT_THROW(app::CheckSiteFolder(paths, u"/nulle/part"), app::ESiteFolderMissing);
  // This names a file: existing is not enough, it must be a folder.
  EXPECT_THROW(app::CheckSiteFolder(paths, u"/etc/hostname"), app::ESiteFolderMissing);
}

}  // namespace
