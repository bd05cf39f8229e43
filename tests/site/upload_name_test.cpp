// The names sent files land under: cleaned of what could name another
// entry or a hidden one, and numbered when taken.
#include "site/UploadName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UploadNameTest, SentNamesAreCleaned) {
  struct Case {
    std::string sent;
    std::string want;
  };
  // Only what follows the last separator is kept, and a backslash separates as a slash does.
  // Leading dots and spaces go, so no hidden name remains, while dots and spaces inside stay.
  // Control characters, 7F included, are dropped without a substitute, but bytes of UTF-8
  // sequences pass. An empty result means that nothing usable was left, as for ".." or "a/".
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"../x", "x"},
      {"a/b", "b"},
      {"C:\\Users\\moi\\notes.txt", "notes.txt"},
      {"dir\\..\\..\\evil", "evil"},
      {".htaccess", "htaccess"},
      {"...hidden", "hidden"},
      {" . spaced name .txt ", "spaced name .txt"},
      {"tab\there\x01\x1F\x7Fname", "tabherename"},
      {"new\r\nline.txt", "newline.txt"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      {"", ""},
      {"..", ""},
      {"/", ""},
      {"a/", ""},
      {"\x01\x02", ""},
      {". .", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(site::CleanUploadName(c.sent), c.want);
  }
}

TEST(UploadNameTest, LongNamesAreCutBetweenCharacters) {
  // 200 two-byte characters: 400 bytes, cut to 127 characters.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
  const std::string cleaned = site::CleanUploadName(longName);
  // The limit is 255 bytes, an odd number that would split the 128th two-byte character, so the
  // cut falls back to 127 × 2 = 254. One-byte characters fill all 255.
  EXPECT_EQ(cleaned.size(), 254u);
  EXPECT_EQ(cleaned, longName.substr(0, 254));
  EXPECT_EQ(site::CleanUploadName(std::string(300, 'a')), std::string(255, 'a'));
}

TEST(UploadNameTest, TakenNamesAreNumberedBeforeTheExtension) {
  struct Case {
    std::string name;
    int attempt;
    std::string want;
  };
  // Attempt 1 leaves the name alone. Later numbers go before the last dot, so only .gz counts as
  // the extension of archive.tar.gz; without a dot the number goes at the end, and a final dot is
  // an empty extension.
  const Case cases[] = {
      {"nom.ext", 1, "nom.ext"},       {"nom.ext", 2, "nom (2).ext"},
      {"nom.ext", 13, "nom (13).ext"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"sans", 3, "sans (3)"},         {"fin.", 2, "fin (2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.attempt));
    EXPECT_EQ(site::NumberedUploadName(c.name, c.attempt), c.want);
  }
  // A numbered name stays within the system's limit.
  const std::string longest = std::string(251, 'a') + ".txt";
  const std::string numbered = site::NumberedUploadName(longest, 2);
  EXPECT_EQ(numbered.size(), site::kMaxUploadNameBytes);
  EXPECT_EQ(numbered, std::string(247, 'a') + " (2).txt");
}

}  // namespace
