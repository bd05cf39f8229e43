// The order of a listing: folders first, then files, each by name without
// regard to case in the collation of the process locale. The same names are
// sorted in the C locale (code point order once case is folded) and, when
// the system has or can build one, in a French locale, where accented
// letters sort with their base letter.
#include "site/ListingOrder.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.h"

// The C library keeps the search path it splits from LOCPATH for as long as
// the process lives; the leak checker of sanitized builds is told so. Read
// only by that checker; an ordinary build never calls it.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:__argz_add_sep\n";
}

namespace {

std::vector<site::ListedEntry> Fixture() {
  std::vector<site::ListedEntry> entries;
  for (const char* name : {"Zoo.txt", "beta.txt", "Été.txt", "same.txt", "Alpha.txt", "zèbre.txt",
                           "eau.txt", "SAME.txt", "Charlie.txt"}) {
    entries.push_back({core::FromUtf8(name), false, 1, 0});
  }
  for (const char* name : {"Zeta", "été", "alpha", "Sub"}) {
    entries.push_back({core::FromUtf8(name), true, 0, 0});
  }
  return entries;
}

std::vector<std::string> SortedNames() {
  std::vector<site::ListedEntry> entries = Fixture();
  site::SortForListing(entries);
  std::vector<std::string> names;
  for (const site::ListedEntry& entry : entries) {
    names.push_back(core::ToUtf8(entry.name) + (entry.folder ? "/" : ""));
  }
  return names;
}

// Sets the process locale to a French one: installed, or built from the
// system's locale sources into `where`. False when neither can be had.
bool UseFrenchLocale(const std::filesystem::path& where) {
  if (::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr) return true;
  if (::access("/usr/bin/localedef", X_OK) != 0 ||
      !std::filesystem::exists("/usr/share/i18n/locales/fr_FR")) {
    return false;
  }
  std::filesystem::create_directories(where);
  const std::string command = "/usr/bin/localedef -i fr_FR -f UTF-8 '" +
                              (where / "fr_FR.UTF-8").string() + "' >/dev/null 2>&1";
  // localedef warns on some sources yet builds the locale: its result is
  // whether setlocale takes it.
  (void)std::system(command.c_str());
  ::setenv("LOCPATH", where.c_str(), 1);
  return ::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
}

class ListingOrderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }

  // Where a locale built for the test goes; removed with the test.
  test::TempFolder scratch;
  const std::filesystem::path locales = scratch.Path() / "locales";
};

TEST_F(ListingOrderTest, InTheCLocaleNamesFollowTheirFoldedCodePoints) {
  ASSERT_NE(::setlocale(LC_ALL, "C"), nullptr);
  const std::vector<std::string> want = {
      "alpha/",  "Sub/",     "Zeta/",    "été/",    "Alpha.txt", "beta.txt", "Charlie.txt",
      "eau.txt", "SAME.txt", "same.txt", "Zoo.txt", "zèbre.txt", "Été.txt"};
  EXPECT_EQ(SortedNames(), want);
}

TEST_F(ListingOrderTest, InAFrenchLocaleAccentedLettersSortWithTheirBaseLetter) {
  if (!UseFrenchLocale(locales)) GTEST_SKIP() << "no French locale on this system";
  const std::vector<std::string> want = {
      "alpha/",  "été/",    "Sub/",     "Zeta/",    "Alpha.txt", "beta.txt", "Charlie.txt",
      "eau.txt", "Été.txt", "SAME.txt", "same.txt", "zèbre.txt", "Zoo.txt"};
  EXPECT_EQ(SortedNames(), want);
}

TEST_F(ListingOrderTest, KeysIgnoreCaseBeyondAscii) {
  ASSERT_NE(::setlocale(LC_ALL, "C"), nullptr);
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {{"ÉTÉ", "été"}, {"ÆSIR", "æsir"}, {"ΣΟΦΙΑ", "σοφια"}, {"FILE", "file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(site::CollationKey(core::FromUtf8(c.a)), site::CollationKey(core::FromUtf8(c.b)));
  }
  EXPECT_LT(site::CollationKey(u"a"), site::CollationKey(u"B"));
}

}  // namespace
