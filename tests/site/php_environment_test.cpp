/*
 * Checks which environment entries are handed on to PHP. The first test judges single entries with
 * PassesToPhp, the second runs PhpEnvironment over a whole array; they share no state.
 */
#include "site/PhpEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PhpEnvironmentTest, OnlyTheSearchPathTheTemporaryFolderAndTheLocalePass) {
  struct Case {
    const char* entry;
    bool passes;
  };
  // The refused near misses pin the rule down: names count whole and with their case, so PATHS,
  // MYPATH and lc_all fail. An entry needs its equals sign, but the value may be empty.
  const Case cases[] = {
      {"PATH=/usr/bin:/bin", true},
      {"TMPDIR=/tmp/x", true},
      {"LANG=fr_FR.UTF-8", true},
      {"LANGUAGE=fr:en", true},
      {"LC_ALL=C.UTF-8", true},
      {"LC_TIME=fr_FR.UTF-8", true},
      {"PATH=", true},
      {"HOME=/home/user", false},
      {"AWS_SECRET_ACCESS_KEY=k", false},
      {"VELANOX_SECRET_TEST=1", false},
      {"PHP_FCGI_CHILDREN=4", false},
      {"PHP_FCGI_MAX_REQUESTS=10", false},
      {"PATHS=/x", false},
      {"MYPATH=/x", false},
      {"LANGUAGES=fr", false},
      {"LC=x", false},
      {"lc_all=C", false},
      {"PATH", false},
      {"=PATH", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(site::PassesToPhp(c.entry), c.passes);
  }
}

TEST(PhpEnvironmentTest, KeepsThePassingEntriesInTheirOrder) {
  const char* const entries[] = {"HOME=/root", "LC_ALL=C",  "SECRET=s",
                                 "PATH=/bin",  "TMPDIR=/t", nullptr};
  EXPECT_EQ(site::PhpEnvironment(entries),
            (std::vector<std::string>{"LC_ALL=C", "PATH=/bin", "TMPDIR=/t"}));
  // With nothing before the null terminator the result is empty.
  const char* const none[] = {nullptr};
  EXPECT_TRUE(site::PhpEnvironment(none).empty());
}

}  // namespace
