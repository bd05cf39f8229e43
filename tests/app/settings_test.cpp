/*
 * Pins down how the settings ini file is read and what bytes a save leaves in it. The fixture
 * gives each test its own temporary folder and a path in it where no file exists yet; a test
 * writes raw bytes there and reads them back through the loaders, or saves values and compares the
 * whole file. Saving merges into whatever the file already holds, so a test that expects the fixed
 * key order must start from no file or a known one. Several tests go one step further and check
 * the serving settings derived from the loaded values. The last ones cover saves that fail, and
 * what a save must leave untouched on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsFile.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

using app::IniFile;
using app::LoadSettings;
using app::SaveSettings;
using app::SettingsValues;

namespace {

using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

// Paths and expected texts are built as UTF-8 std::string for the file helpers, while the settings
// functions take String, so one passes through here wherever the two meet.
String U(const std::string& utf8) {
  return core::FromUtf8(utf8);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // Must stay declared before path: members are initialised in declaration order, and path's
  // initialiser calls folder.File.
  TempFolder folder;
  // Just a name at first. Tests that begin by expecting "no value" rely on nothing having been
  // written here yet.
  const std::string path = folder.File("velanox.ini");
};

// An integer may have blanks around it, a sign, surrounding quotes, or a hexadecimal prefix ($, x
// or 0x, in either case for the last). The whole text has to be a number that fits 32 bits;
// otherwise the caller's fallback comes back, never a partial or wrapped value.
TEST_F(SettingsFileTest, IntegerTextsFollowTheIntegerRule) {
  struct Case {
    const char* text;
    int32_t want;  // 77 is the fallback handed in
  };
  // $1F is 1 * 16 + 15 = 31. 2147483648 is one more than INT32_MAX, so it yields 77 instead of
  // wrapping to a negative number. "12abc" yields 77 too, not 12, and a bare "0x" has no digits to
  // read.
  const Case cases[] = {
      {"1", 1},
      {"  7", 7},
      {"-1", -1},
      {"+3", 3},
      {"$1F", 31},
      {"x1f", 31},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", 77},
      {"0x", 77},
      {"abc", 77},
      {"", 77},
      {"12abc", 77},
      {"1 2", 77},
      {"5   ", 5},
      {"\"9\"", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes(path, std::string("[GENERAL]\nmodeLog=") + c.text + "\n");
    EXPECT_EQ(IniFile(U(path)).ReadInteger(u"GENERAL", u"modeLog", 77), c.want);
  }
}

// Two kinds of absence are kept apart: without a readable file there is no value at all, while a
// file that lacks some keys gives a full set of values with the defaults filled in.
TEST_F(SettingsFileTest, MissingFileGivesNothingAndMissingKeysTheirDefaults) {
  EXPECT_FALSE(LoadSettings(U(path)).has_value());
  EXPECT_FALSE(LoadSettings(U(folder.Path().string())).has_value());  // a folder is no file

  WriteFileBytes(path, "[GENERAL]\nphp=/usr/bin/php\n");
  const auto values = LoadSettings(U(path));
  // Fatal on purpose: the lines below dereference the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->port, u"");
  EXPECT_FALSE(values->activerDemarrage);
  EXPECT_EQ(values->modeLog, 0);
  EXPECT_EQ(values->php, u"/usr/bin/php");
  EXPECT_EQ(values->delaiPHP, 120);
  EXPECT_FALSE(values->index);
}

// delaiPHP: the seconds a script may run, 120 unless the file says
// otherwise, 0 for no limit; a value that is no usable number reads as 120.
TEST_F(SettingsFileTest, ScriptTimeLimitIsReadWithItsDefault) {
  struct Case {
    const char* line;  // "" for no line at all
    int32_t want;
  };
  // -5 is a well-formed integer, yet it reads as 120 because a negative time makes no sense, while
  // 0 is kept since it means no limit. The last case combines a key in capitals with a hexadecimal
  // value: $10 is 16.
  const Case cases[] = {{"", 120},
                        {"delaiPHP=30", 30},
                        {"delaiPHP=0", 0},
                        {"delaiPHP=-5", 120},
                        {"delaiPHP=jamais", 120},
                        {"DELAIPHP=$10", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // For the empty case this leaves a blank line after port, so the key is truly missing rather
    // than present without a value.
    WriteFileBytes(path, std::string("[GENERAL]\nport=1\n") + c.line + "\n");
    EXPECT_EQ(LoadSettings(U(path))->delaiPHP, c.want);
  }
  // A save replaces keys where they stand and keeps the other lines, so the file from the last
  // case would change the key order expected below.
  std::filesystem::remove(path);
  SettingsValues values;
  values.delaiPHP = 0;
  SaveSettings(U(path), values);
  // The whole file is compared, so a new key, a moved key or a changed default has to be carried
  // into every test that spells out the full text.
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP=0\nindex=0\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");
  // Zero must come back as zero; a reader that took it for "not set" would return 120 here.
  EXPECT_EQ(LoadSettings(U(path))->delaiPHP, 0);
}

// index: folders answered with their index page, off unless the file says
// otherwise; written back with the other keys.
TEST_F(SettingsFileTest, IndexPagesAreOffUnlessTheFileSaysOtherwise) {
  struct Case {
    const char* line;  // "" for no line at all
    bool want;
  };
  // The text goes through the integer rule: "oui" is no number and counts as off, while $1 is
  // hexadecimal 1 and counts as on.
  const Case cases[] = {{"", false},        {"index=1", true},    {"INDEX=1", true},
                        {"index=0", false}, {"index=oui", false}, {"index=$1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFileBytes(path, std::string("[GENERAL]\nport=1\n") + c.line + "\n");
    EXPECT_EQ(LoadSettings(U(path))->index, c.want);
  }
  std::filesystem::remove(path);
  SettingsValues values;
  values.index = true;
  SaveSettings(U(path), values);
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP=120\nindex=1\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");
  EXPECT_TRUE(LoadSettings(U(path))->index);
}

// Files written before the setting existed serve the network, as they did.
TEST_F(SettingsFileTest, AccessIsTheNetworkUnlessTheFileSaysThisComputer) {
  struct Case {
    const char* line;  // "" for no line at all
    int32_t want;
  };
  // A word such as "local" is no integer, so it falls back to network access just like a missing
  // key.
  const Case cases[] = {{"", app::kAccessNetwork},
                        {"acces=0", app::kAccessNetwork},
                        {"acces=1", app::kAccessThisComputer},
                        {"acces=local", app::kAccessNetwork}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFileBytes(path, std::string("[GENERAL]\nport=1\n") + c.line + "\n");
    EXPECT_EQ(LoadSettings(U(path))->acces, c.want);
    const app::ShellPaths paths = app::ShellPaths::ForExecutable(u"/opt/velanox/velanox");
    // The setting has to reach serving as well: loopbackOnly is true exactly when this case
    // expects access from this computer.
    EXPECT_EQ(app::ServingSettingsOf(paths, *LoadSettings(U(path)))->loopbackOnly,
              c.want == app::kAccessThisComputer);
  }
}

// motDePasse holds the hash as written and reaches serving; none (the key
// missing or empty) serves without a password.
TEST_F(SettingsFileTest, ThePasswordHashRoundTripsAndReachesServing) {
  // The text contains '$' and '=' and even ends with '=', so it also shows that a line is split at
  // its first '=' and that the rest of the value is kept whole.
  const char* const hash =
      "scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=";
  const app::ShellPaths paths = app::ShellPaths::ForExecutable(u"/opt/velanox/velanox");
  struct Case {
    const char* line;  // "" for no line at all
    const char* want;
  };
  // A text value is not put through the integer rule, so the '$' in x$y stays an ordinary
  // character.
  const Case cases[] = {{"", ""}, {"motDePasse=", ""}, {"MOTDEPASSE=x$y", "x$y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFileBytes(path, std::string("[GENERAL]\nport=1\n") + c.line + "\n");
    const SettingsValues read = *LoadSettings(U(path));
    EXPECT_EQ(read.motDePasse, U(c.want));
    // The right-hand side asks whether the expected C string is non-empty, so the password flag
    // has to follow the emptiness of the stored text.
    EXPECT_EQ(app::ServingSettingsOf(paths, read)->HasPassword(), *c.want != '\0');
  }
  SettingsValues values;
  values.motDePasse = U(hash);
  SaveSettings(U(path), values);
  // The line breaks on both sides of the searched text make it match a complete line; a hash that
  // was cut, quoted or followed by anything else would not be found.
  EXPECT_NE(ReadFileBytes(path).find(std::string("\nmotDePasse=") + hash + "\n"),
            std::string::npos);
  const site::SharedServingSettings serving = app::ServingSettingsOf(paths, *LoadSettings(U(path)));
  EXPECT_EQ(serving->passwordHash, U(hash));
  EXPECT_TRUE(serving->HasPassword());
}

// HTTPS: off, on port 8443 with the program's own certificate in the
// settings folder, unless the file says otherwise; the user's own files
// (relative to the program's folder) only when both are named.
TEST_F(SettingsFileTest, HttpsIsOffOnItsOwnPortWithTheProgramsCertificateByDefault) {
  const app::ShellPaths paths = app::ShellPaths::ForExecutable(u"/opt/velanox/velanox");
  struct Case {
    const char* lines;
    // Empty stands for HTTPS being off; the certificate paths are filled in even then, as the
    // first case shows.
    std::optional<uint16_t> httpsPort;
    const char16_t* certificateFile;
    const char16_t* keyFile;
    bool own;
  };
  // In the fifth case the absolute certificate path is kept and tls/moi.key becomes
  // /opt/velanox/tls/moi.key. In the last one a certificate is named without its key, so both
  // paths go back to the program's own pair instead of mixing one file of each. An empty portHttps
  // counts as missing and gives 8443.
  const Case cases[] = {
      {"", std::nullopt, u"/opt/velanox/velanox-cert.pem", u"/opt/velanox/velanox-key.pem", true},
      {"https=1\n", 8443, u"/opt/velanox/velanox-cert.pem", u"/opt/velanox/velanox-key.pem", true},
      {"https=1\nportHttps=9443\n", 9443, u"/opt/velanox/velanox-cert.pem",
       u"/opt/velanox/velanox-key.pem", true},
      {"https=1\nportHttps=\n", 8443, u"/opt/velanox/velanox-cert.pem",
       u"/opt/velanox/velanox-key.pem", true},
      {"https=1\ncertificat=/etc/ssl/moi.pem\ncleCertificat=tls/moi.key\n", 8443,
       u"/etc/ssl/moi.pem", u"/opt/velanox/tls/moi.key", false},
      {"https=1\ncertificat=/etc/ssl/moi.pem\n", 8443, u"/opt/velanox/velanox-cert.pem",
       u"/opt/velanox/velanox-key.pem", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Each entry brings its own line breaks, since some hold several keys, so none is appended
    // here.
    WriteFileBytes(path, std::string("[GENERAL]\nport=1\n") + c.lines);
    const site::SharedServingSettings serving =
        app::ServingSettingsOf(paths, *LoadSettings(U(path)));
    EXPECT_EQ(serving->httpsPort, c.httpsPort);
    EXPECT_EQ(serving->certificateFile, c.certificateFile);
    EXPECT_EQ(serving->keyFile, c.keyFile);
    EXPECT_EQ(serving->ownCertificate, c.own);
  }
  SettingsValues values;
  values.https = true;
  // The port is kept as text in the settings values and becomes a number when the serving settings
  // are made from them.
  values.portHttps = u"9443";
  values.certificat = u"a.pem";
  values.cleCertificat = u"b.pem";
  std::filesystem::remove(path);
  SaveSettings(U(path), values);
  // Just the end of the file matters here; the stream below prints the full content if the
  // comparison fails.
  EXPECT_TRUE(
      ReadFileBytes(path).ends_with("routeur=\nmotDePasse=\nhttps=1\nportHttps=9443\ncertificat=a."
                                    "pem\ncleCertificat=b.pem\nenvoi=0\n"))
      << ReadFileBytes(path);
  const SettingsValues read = *LoadSettings(U(path));
  EXPECT_TRUE(read.https);
  EXPECT_EQ(read.portHttps, u"9443");
  EXPECT_EQ(read.certificat, u"a.pem");
  EXPECT_EQ(read.cleCertificat, u"b.pem");
}

// The window's size: read only when both keys are positive integers,
// written after the other keys, which stay as they were.
TEST_F(SettingsFileTest, WindowSizeIsKeptAfterTheOtherKeys) {
  EXPECT_FALSE(app::LoadWindowSize(U(path)).has_value());
  struct Case {
    const char* lines;
    bool read;
  };
  // One bad or missing dimension discards both, so a caller never gets half a size.
  const Case cases[] = {{"largeur=700\nhauteur=400\n", true},
                        {"largeur=700\n", false},
                        {"largeur=0\nhauteur=400\n", false},
                        {"largeur=-5\nhauteur=400\n", false},
                        {"largeur=grand\nhauteur=400\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteFileBytes(path, std::string("[GENERAL]\nport=1\n") + c.lines);
    const std::optional<app::WindowSize> size = app::LoadWindowSize(U(path));
    // Stops the test on a mismatch, because size is dereferenced below whenever the case expects a
    // value.
    ASSERT_EQ(size.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(size->width, 700);
      EXPECT_EQ(size->height, 400);
    }
  }
  // The new keys have to land inside [GENERAL], after its trailing comment line and before
  // [AUTRE]. Appended at the end of the file they would belong to the wrong section and not be
  // found again.
  WriteFileBytes(path, "[GENERAL]\nport=1\n; fin\n[AUTRE]\nx=1\n");
  app::SaveWindowSize(U(path), {640, 480});
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=1\n; fin\nlargeur=640\nhauteur=480\n[AUTRE]\nx=1\n");
  EXPECT_EQ(LoadSettings(U(path))->port, u"1");
}

TEST_F(SettingsFileTest, MaxConnexionsIsAPositiveIntegerOrNothing) {
  EXPECT_EQ(app::ReadMaxConnexions(U(path)), std::nullopt);  // no file
  struct Case {
    const char* text;  // the file's content
    std::optional<int32_t> want;
  };
  // Section and key names match in any case and blanks around '=' are ignored. $20 is 2 * 16 = 32.
  // Zero, negatives and words all give nothing rather than a number, and the key counts only
  // inside [GENERAL].
  const Case cases[] = {
      {"[GENERAL]\nmaxConnexions=500\n", 500},
      {"[general]\nMAXCONNEXIONS = 1\n", 1},
      {"[GENERAL]\nmaxConnexions=$20\n", 32},
      {"[GENERAL]\nport=8090\n", std::nullopt},
      {"[GENERAL]\nmaxConnexions=0\n", std::nullopt},
      {"[GENERAL]\nmaxConnexions=-3\n", std::nullopt},
      {"[GENERAL]\nmaxConnexions=beaucoup\n", std::nullopt},
      {"[AUTRE]\nmaxConnexions=500\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes(path, c.text);
    EXPECT_EQ(app::ReadMaxConnexions(U(path)), c.want);
  }
}

// The test is "not zero", not "equal to 1": -1 and $10 (16) both turn it on, while a text that is
// no integer leaves it off.
TEST_F(SettingsFileTest, StartAtLaunchIsAnyNonZeroInteger) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {{"1", true},  {"2", true},    {"-1", true}, {"$10", true},
                        {"0", false}, {"oui", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes(path, std::string("[GENERAL]\nactiverDemarrage=") + c.text + "\n");
    EXPECT_EQ(LoadSettings(U(path))->activerDemarrage, c.want);
  }
}

// The limit is checked on both sides: 2047 characters pass whole, and from 2048 on the excess is
// dropped from the end without an error.
TEST_F(SettingsFileTest, TextValuesAreCutAt2047Characters) {
  struct Case {
    size_t length;
    size_t want;
  };
  for (const Case c : {Case{2046, 2046}, Case{2047, 2047}, Case{2048, 2047}, Case{5000, 2047}}) {
    SCOPED_TRACE(c.length);
    std::string port;
    // Cycling digits make the position visible: with 2048 characters the last one kept is at index
    // 2046, a '6', and the '7' after it goes. A repeated single character would not show which end
    // was cut.
    for (size_t i = 0; i < c.length; ++i) port += static_cast<char>('0' + i % 10);
    WriteFileBytes(path, "[GENERAL]\nport=" + port + "\n");
    const String read = LoadSettings(U(path))->port;
    EXPECT_EQ(read, U(port.substr(0, c.want)));
  }
}

TEST_F(SettingsFileTest, FirstWriteCreatesSectionAndKeysInOrder) {
  SaveSettings(U(path), SettingsValues{});
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP=120\nindex=0\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");

  // The second save finds every key already present, so each is replaced on its own line and the
  // order of the first save remains.
  SettingsValues values;
  values.port = u"8091";
  values.activerDemarrage = true;
  values.modeLog = -1;
  values.php = u"/usr/bin/php-cgi";
  SaveSettings(U(path), values);
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=8091\nactiverDemarrage=1\nmodeLog=-1\nphp=/usr/bin/php-cgi\n"
            "delaiPHP=120\nindex=0\ndossier=\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps="
            "8443\ncertificat=\ncleCertificat=\nenvoi=0\n");
}

// Existing keys are rewritten where they stand, in the program's own spelling: "PORT = 80" becomes
// "port=8090". Missing keys follow the last filled line of the section, before the blank line that
// separates it from [Fin], and they take over the file's CRLF line ends. Comments, unknown keys
// and the port of [Autre] stay as they were.
TEST_F(SettingsFileTest, WriteReplacesKeysInPlaceAndKeepsEveryOtherLine) {
  WriteFileBytes(path,
                 "; réglages de VELANOX\r\n"
                 "[Autre]\r\n"
                 "port=1\r\n"
                 "\r\n"
                 "[general]\r\n"
                 "# commentaire\r\n"
                 "PORT = 80\r\n"
                 "extra=garde\r\n"
                 "Php=ancien\r\n"
                 "\r\n"
                 "[Fin]\r\n"
                 "x=y\r\n");
  SettingsValues values;
  values.port = u"8090";
  values.modeLog = 1;
  values.php = u"/opt/php/bin/php";
  SaveSettings(U(path), values);
  EXPECT_EQ(ReadFileBytes(path),
            "; réglages de VELANOX\r\n"
            "[Autre]\r\n"
            "port=1\r\n"
            "\r\n"
            "[general]\r\n"
            "# commentaire\r\n"
            "port=8090\r\n"
            "extra=garde\r\n"
            "php=/opt/php/bin/php\r\n"
            "activerDemarrage=0\r\n"
            "modeLog=1\r\n"
            "delaiPHP=120\r\n"
            "index=0\r\ndossier=\r\nacces=0\r\nrouteur=\r\nmotDePasse=\r\nhttps=0\r\nportHttps="
            "8443\r\ncertificat=\r\n"
            "cleCertificat=\r\nenvoi=0\r\n"
            "\r\n"
            "[Fin]\r\n"
            "x=y\r\n");
  const auto read = LoadSettings(U(path));
  EXPECT_EQ(read->port, u"8090");
  EXPECT_EQ(read->modeLog, 1);
  // Confirms that the key of the same name in the other section was not overwritten. The "-"
  // fallback would show up if the key had been lost.
  EXPECT_EQ(IniFile(U(path)).ReadString(u"AUTRE", u"PORT", u"-"), u"1");
}

TEST_F(SettingsFileTest, MissingSectionIsAddedAtTheEnd) {
  // Without a line break added first, the new header would be glued to "x=1" and the section would
  // not be recognised.
  WriteFileBytes(path, "[AUTRE]\nx=1");  // no final line break
  SaveSettings(U(path), SettingsValues{});
  EXPECT_EQ(
      ReadFileBytes(path),
      "[AUTRE]\nx=1\n[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP="
      "120\nindex=0\ndossier=\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat="
      "\ncleCertificat=\nenvoi=0\n");
}

// The section header may also have blanks inside its brackets.
TEST_F(SettingsFileTest, NamesCompareWithoutCase) {
  WriteFileBytes(path, "[ General ]\nPort=8080\nACTIVERDEMARRAGE=1\nmodelog=1\npHp=/bin/php\n");
  const auto values = LoadSettings(U(path));
  EXPECT_EQ(values->port, u"8080");
  EXPECT_TRUE(values->activerDemarrage);
  EXPECT_EQ(values->modeLog, 1);
  EXPECT_EQ(values->php, u"/bin/php");
}

TEST_F(SettingsFileTest, ValuesReadBackExactlyAsWritten) {
  // Reading strips a surrounding pair of quotes, so a value that itself starts and ends with
  // quotes would lose them if written bare; the writer has to guard such texts. The others probe
  // blanks at the ends, a lone quote, backslashes, a character beyond ASCII, a second '=' and a
  // leading ';'.
  const String texts[] = {u"",
                          u"  8090 ",
                          u"\"/usr/bin/php\"",
                          u"\"",
                          u"C:\\PHP\\php.exe -n",
                          u"/chemin/é/php",
                          u"a=b",
                          u"; pas un commentaire"};
  for (const String& text : texts) {
    SCOPED_TRACE(core::ToUtf8(text));
    SettingsValues values;
    values.port = text;
    values.php = text;
    SaveSettings(U(path), values);
    const auto read = LoadSettings(U(path));
    EXPECT_EQ(read->port, text);
    EXPECT_EQ(read->php, text);
  }
}

// routeur: the front controller, none unless the file names one; written
// after the other keys, and a file written before it existed keeps its
// lines, the key added at the end of the section.
TEST_F(SettingsFileTest, TheFrontControllerRoundTripsAfterTheOtherKeys) {
  WriteFileBytes(path, "[GENERAL]\nport=8090\ndossier=/srv/site\n\n[Autre]\nx=y\n");
  EXPECT_EQ(LoadSettings(U(path))->routeur, u"");
  // Starts from the loaded values and not from defaults, since a save writes all keys and a
  // default set would blank the port and dossier already in the file.
  SettingsValues values = *LoadSettings(U(path));
  // The empty name comes last, after a real one, to show that saving it clears the key instead of
  // leaving the old name behind.
  for (const String& router :
       {String(u"public/index.php"), String(u" espace/é.php "), String(u"index.php"), String()}) {
    SCOPED_TRACE(core::ToUtf8(router));
    values.routeur = router;
    SaveSettings(U(path), values);
    EXPECT_EQ(LoadSettings(U(path))->routeur, router);
    EXPECT_EQ(LoadSettings(U(path))->dossier, u"/srv/site");
  }
  values.routeur = u"public/index.php";
  SaveSettings(U(path), values);
  // dossier keeps its early place because it was in the file already; the keys that were missing
  // follow it in the usual order, ahead of the blank line before [Autre].
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=8090\ndossier=/srv/site\nactiverDemarrage=0\nmodeLog=0\nphp=\n"
            "delaiPHP=120\nindex=0\nacces=0\nrouteur=public/"
            "index.php\nmotDePasse=\nhttps=0\nportHttps=8443\n"
            "certificat=\ncleCertificat=\nenvoi=0\n\n[Autre]\nx=y\n");
  // A value quoted by hand in the file is read without its quotes.
  WriteFileBytes(path, "[general]\nROUTEUR=\"front.php\"\n");
  EXPECT_EQ(LoadSettings(U(path))->routeur, u"front.php");
}

// What serving gets: the front controller as written and the folder of the
// program's php.ini, below the settings file's folder.
TEST_F(SettingsFileTest, ServingGetsTheFrontControllerAndThePhpIniFolder) {
  // Here the executable sits in the test folder and the values are built directly, so no settings
  // file is involved.
  app::ShellPaths paths = app::ShellPaths::ForExecutable(U(folder.File("velanox")));
  SettingsValues values;
  values.routeur = u"public/index.php";
  const site::SharedServingSettings serving = app::ServingSettingsOf(paths, values);
  EXPECT_EQ(serving->router, u"public/index.php");
  // The php folder is never created by this test; the path is expected all the same.
  EXPECT_EQ(serving->phpIniFolder, U(folder.Path().string() + "/php"));
}

// envoi: uploads off unless the file says 1; envoiMax: bytes beyond 32
// bits, the default (4 Gio) for anything but a positive integer.
TEST_F(SettingsFileTest, UploadsAndTheirLimit) {
  // Runs before anything is written, so it covers the missing file.
  EXPECT_EQ(app::ReadEnvoiMax(U(path)), site::kDefaultUploadLimit);
  // The first factor is an int64_t so that the product, 4294967296, is computed in 64 bits; as
  // plain int it would overflow.
  EXPECT_EQ(site::kDefaultUploadLimit, int64_t{4} * 1024 * 1024 * 1024);
  struct Case {
    const char* file;
    int64_t limit;
  };
  // 10737418240 is 10 * 1024^3 and has to survive whole; kept in 32 bits it would shrink to
  // 2147483648. "4 Go" is refused as a whole and gives the default, not a limit of 4 bytes.
  const Case cases[] = {
      {"[GENERAL]\n", site::kDefaultUploadLimit},
      {"[GENERAL]\nenvoiMax=1048576\n", 1048576},
      {"[GENERAL]\nenvoiMax=10737418240\n", 10737418240},
      {"[GENERAL]\nenvoiMax=0\n", site::kDefaultUploadLimit},
      {"[GENERAL]\nenvoiMax=-5\n", site::kDefaultUploadLimit},
      {"[GENERAL]\nenvoiMax=4 Go\n", site::kDefaultUploadLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFileBytes(path, c.file);
    EXPECT_EQ(app::ReadEnvoiMax(U(path)), c.limit);
  }
  WriteFileBytes(path, "[GENERAL]\n");
  EXPECT_FALSE(LoadSettings(U(path))->envoi);
  SettingsValues values;
  values.envoi = true;
  SaveSettings(U(path), values);
  EXPECT_TRUE(LoadSettings(U(path))->envoi);
  // Also fixes the place of the key: right after cleCertificat.
  EXPECT_NE(ReadFileBytes(path).find("\ncleCertificat=\nenvoi=1\n"), std::string::npos);
}

// Each line break character turns into one space, so "\n" leaves one and "\r\n" leaves two. The
// text that looks like a key stays part of php, and modeLog keeps its saved 0.
TEST_F(SettingsFileTest, LineBreaksInAValueCannotAddKeys) {
  SettingsValues values;
  values.php = u"/bin/php\nmodeLog=1\r\n[AUTRE]";
  SaveSettings(U(path), values);
  const auto read = LoadSettings(U(path));
  EXPECT_EQ(read->modeLog, 0);
  EXPECT_EQ(read->php, u"/bin/php modeLog=1  [AUTRE]");
}

// The three bytes must be skipped when reading, or the first line would not be recognised as the
// [GENERAL] header, and a save would then add a second section. They must also be written back in
// front.
TEST_F(SettingsFileTest, ByteOrderMarkIsKept) {
  WriteFileBytes(path, "\xEF\xBB\xBF[GENERAL]\nport=1\n");
  EXPECT_EQ(LoadSettings(U(path))->port, u"1");
  SaveSettings(U(path), SettingsValues{});
  EXPECT_EQ(
      ReadFileBytes(path),
      "\xEF\xBB\xBF[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP="
      "120\nindex=0\ndossier=\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat="
      "\ncleCertificat=\nenvoi=0\n");
}

TEST_F(SettingsFileTest, UnwritableFileRaisesWithItsPath) {
  // The folder "absent" is never created, so this target fails for want of a parent, while the
  // next one fails because a folder already has that name.
  const std::string missingFolder = folder.File("absent/velanox.ini");
  const std::string aFolder = folder.File("dossier.ini");
  std::filesystem::create_directory(aFolder);
  for (const std::string& target : {missingFolder, aFolder}) {
    SCOPED_TRACE(target);
    try {
      SaveSettings(U(target), SettingsValues{});
      // Records the failure without leaving the loop, so the second target is still tried.
      ADD_FAILURE() << "no error raised";
    } catch (const app::EIniFileException& error) {
      EXPECT_EQ(error.Message(), u"Impossible d'écrire dans " + U(target));
    }
  }
  // A failed save must not leave a file behind, nor create the folder it lacked.
  EXPECT_FALSE(std::filesystem::exists(missingFolder));
}

TEST_F(SettingsFileTest, ShorterContentLeavesNoOldTail) {
  // The old content is far longer than the new one; bytes written over it without shortening the
  // file would leave a run of nines at the end.
  WriteFileBytes(path, "[GENERAL]\nport=" + std::string(500, '9') + "\n");
  SaveSettings(U(path), SettingsValues{});
  EXPECT_EQ(ReadFileBytes(path),
            "[GENERAL]\nport=\nactiverDemarrage=0\nmodeLog=0\nphp=\ndelaiPHP=120\nindex=0\ndossier="
            "\nacces=0\nrouteur=\nmotDePasse=\nhttps=0\nportHttps=8443\ncertificat=\ncleCertificat="
            "\nenvoi=0\n");
}

// The files of a folder, by name.
std::vector<std::string> FilesIn(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a directory is iterated is unspecified, so the names are sorted to make
  // lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A save that cannot be written whole (here the file may not grow past a
// limit, as on a disk that fills up partway) raises and leaves the old file
// as it was, and no temporary file beside it.
TEST_F(SettingsFileTest, AFailedSaveLeavesTheOldFileWhole) {
  const std::string old = "[GENERAL]\nport=8080\n";
  WriteFileBytes(path, old);
  SettingsValues values;
  values.php = String(400, u'p');
  {
    // The old text is 20 bytes long, so the limit is 40. The new content, with its 400 letters for
    // php, cannot fit, and the write breaks off partway. The block ends the limit before the
    // checks and the second save below.
    const test::FileSizeLimit full(static_cast<off_t>(old.size() + 20));
    // If the limit could not be set the save would succeed and the test would prove nothing, so it
    // stops here.
    ASSERT_TRUE(full.Valid());
    try {
      SaveSettings(U(path), values);
      ADD_FAILURE() << "no error raised";
    } catch (const app::EIniFileException& error) {
      EXPECT_EQ(error.Message(), u"Impossible d'écrire dans " + U(path));
    }
  }
  EXPECT_EQ(ReadFileBytes(path), old);
  // The listing shows more than the old file's survival: a leftover temporary file would appear as
  // a second name.
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"velanox.ini"});
  // Once there is room, the same save goes through.
  SaveSettings(U(path), values);
  EXPECT_EQ(LoadSettings(U(path))->php, values.php);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"velanox.ini"});
}

// The new file takes the old one's place as the user set it up: its rights
// stay, and a settings file reached through a link is written where the
// link leads, the link kept.
TEST_F(SettingsFileTest, ASaveKeepsTheRightsAndTheLinkOfTheOldFile) {
  namespace fs = std::filesystem;
  WriteFileBytes(path, "[GENERAL]\nport=1\n");
  // Narrower than the rights a new file usually gets, so a replacement that did not copy them over
  // would be noticed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  SaveSettings(U(path), SettingsValues{});
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A second folder separates the link from its target, so the test can tell which of the two
  // places was written.
  const TempFolder elsewhere;
  const std::string target = elsewhere.File("reglages.ini");
  WriteFileBytes(target, "[GENERAL]\nport=2\n");
  const std::string link = folder.File("lien.ini");
  fs::create_symlink(target, link);
  SettingsValues values;
  values.port = u"3";
  SaveSettings(U(link), values);
  // Moving a new file onto the link's own path would replace the link with a plain file and leave
  // the target with its old port, 2.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(LoadSettings(U(target))->port, u"3");
  // The target's folder must hold no temporary file after the save either.
  EXPECT_EQ(FilesIn(elsewhere), std::vector<std::string>{"reglages.ini"});
}

}  // namespace
