// PHP set up for development, through the real php-cgi (and the command
// line): the program's own php.ini, read after the system's configuration,
// shows errors in the page and takes large uploads; a script's empty 500
// gets a page that points to the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServedSite.h"
#include "app/PhpIniFile.h"

namespace {

using core::FromUtf8;
using test::RawResponse;

constexpr const char* kPhpCgi = "/usr/bin/php-cgi";
constexpr const char* kPhpCli = "/usr/bin/php";

// The entries of a comma-separated list, blanks around them removed.
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry =
        core::ToUtf8(core::Trim(core::FromUtf8(list.substr(start, end - start))));
    if (!entry.empty()) entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

class PhpDevelopmentTest : public test::ServedSite {
 protected:
  void SetUp() override {
    if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    ASSERT_TRUE(app::EnsurePhpIni(paths));
    WriteFile(www / "fatal.php", "<?php appel_inconnu();");
    interpreter = FromUtf8(kPhpCgi);
  }
  // Serves with the program's php.ini, or without it.
  void StartWithIni(bool withIni) {
    phpIniFolder = withIni ? app::PhpIniFolderOf(paths) : String();
    Start();
  }

  // The program's files as if it lived in the temporary folder.
  const app::ShellPaths paths =
      app::ShellPaths::ForExecutable(FromUtf8((folder / "velanox").string()));
};

TEST_F(PhpDevelopmentTest, AFatalErrorShowsInThePage) {
  StartWithIni(true);
  // PHP answers 200 when it shows the error itself.
  const RawResponse answer = Get("/fatal.php");
  // html_errors: the message in HTML.
  EXPECT_NE(answer.Body.find("<b>Fatal error</b>"), std::string::npos) << answer.Body;
  EXPECT_NE(answer.Body.find("Call to undefined function appel_inconnu()"), std::string::npos);
}

TEST_F(PhpDevelopmentTest, TheProgramsIniComesAfterTheSystemsOwn) {
  WriteFile(www / "scanned.php", "<?php echo php_ini_scanned_files();");
  StartWithIni(false);
  const std::string system = Get("/scanned.php").Body;
  StartWithIni(true);
  const std::string both = Get("/scanned.php").Body;
  // The system's scanned files first, all of them, then ours.
  std::vector<std::string> want = Entries(system);
  want.push_back(core::ToUtf8(app::PhpIniFileOf(paths)));
  EXPECT_EQ(Entries(both), want) << both;
  // A scan folder the program inherited gives way to ours.
  WriteFile(folder / "ailleurs" / "autre.ini", "memory_limit = 1G\n");
  ::setenv("PHP_INI_SCAN_DIR", (folder / "ailleurs").c_str(), 1);
  StartWithIni(true);
  const std::string inherited = Get("/scanned.php").Body;
  ::unsetenv("PHP_INI_SCAN_DIR");
  EXPECT_EQ(Entries(inherited), want) << inherited;
}

TEST_F(PhpDevelopmentTest, AFiveMegabyteUploadReachesTheScript) {
  WriteFile(www / "upload.php",
            "<?php $f = $_FILES['fichier'] ?? null;\n"
            "echo $f ? $f['error'] . ' ' . $f['size'] . ' ' .\n"
            "  substr_count((string) @file_get_contents($f['tmp_name']), 'v') : 'aucun';");
  StartWithIni(true);
  const std::string content(5 * 1024 * 1024, 'v');
  const std::string body =
      "--frontiere\r\nContent-Disposition: form-data; name=\"fichier\"; filename=\"gros.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      content + "\r\n--frontiere--\r\n";
  const RawResponse answer = Request(
      "POST", "/upload.php", "Content-Type: multipart/form-data; boundary=frontiere\r\n", body);
  ASSERT_EQ(answer.Status(), 200) << answer.Head;
  // Error 0 (UPLOAD_ERR_OK) and every byte: PHP's own default stops at 2 MB.
  EXPECT_EQ(answer.Body, "0 5242880 5242880");
}

TEST_F(PhpDevelopmentTest, AnEmpty500GetsAPageThatPointsToTheLog) {
  WriteFile(www / "own500.php", "<?php http_response_code(500); echo 'ma page d\\'erreur';");
  WriteFile(www / "empty500.php", "<?php http_response_code(500);");
  // Errors hidden, as PHP's production settings have them.
  interpreter =
      FromUtf8(std::string(kPhpCgi) + " -d display_errors=0 -d log_errors=1 -d error_log=");
  StartWithIni(true);
  for (const char* target : {"/fatal.php", "/empty500.php"}) {
    SCOPED_TRACE(target);
    const RawResponse answer = Get(target);
    EXPECT_EQ(answer.Status(), 500);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(
        answer.Body.find("le script PHP \"" + std::string(target) +
                         "\" n'a rien renvoy\xC3\xA9. Les d\xC3\xA9tails sont dans le journal"),
        std::string::npos)
        << answer.Body;
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.Body.size()));
    // HEAD: the same status, no body.
    const RawResponse head = Request("HEAD", target);
    EXPECT_EQ(head.Status(), 500);
    EXPECT_EQ(head.Body, "");
  }
  // The reason is in the log, once per request (HEAD included).
  EXPECT_EQ(LogCount("Call to undefined function appel_inconnu()"), 2u);
  // A 500 with a page of the script's own keeps it.
  const RawResponse own = Get("/own500.php");
  EXPECT_EQ(own.Status(), 500);
  EXPECT_EQ(own.Body, "ma page d'erreur");
}

TEST_F(PhpDevelopmentTest, TheCommandLineWayReadsTheProgramsIniToo) {
  if (::access(kPhpCli, X_OK) != 0) GTEST_SKIP() << "php is not installed";
  WriteFile(www / "limits.php",
            "<?php echo ini_get('upload_max_filesize'), ' ', ini_get('display_errors');");
  interpreter = FromUtf8(kPhpCli);
  StartWithIni(true);
  const RawResponse answer = Get("/limits.php");
  EXPECT_EQ(answer.Body.rfind("64M 1", 0), 0u) << answer.Body;
}

}  // namespace
