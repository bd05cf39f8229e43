/*
 * Checks how a MIME table maps file extensions to types and back, and where its pairs come from. A
 * table built here starts empty; a first lookup that finds nothing fills it from the built-in list
 * and, unless switched off, from mime.types files, or leaves the job to an OnBuildCache handler.
 * Extensions are stored in lower case with a leading dot, and the first pair added for an
 * extension stays. Tests read the contents through Saved(), which does not trigger a fill. The
 * last tests go through a wrapper that puts a lock around the table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/MimeTable.h"
#include "support/TempFolder.h"

namespace {

std::string Utf8(StringView s) {
  return core::ToUtf8(s);
}

// A table that only knows the built-in list, filled on first use.
std::unique_ptr<VxMimeTable> BuiltinOnlyTable() {
  // The OS switch has to be off before the first lookup, since that lookup does the filling;
  // otherwise results would depend on the machine's own mime.types files.
  auto table = std::make_unique<VxMimeTable>(false);
  table->SetLoadTypesFromOS(false);
  return table;
}

VxStringList Saved(const VxMimeTable& table, char16_t separator = u'=') {
  VxStringList lines;
  table.SaveToStrings(lines, separator);
  return lines;
}

TEST(MimeTableBuiltin, HoldsEveryBuiltinPairInOrder) {
  VxStringList list;
  FillBuiltinMimeList(&list, false);
  ASSERT_EQ(list.Count(), http::kBuiltinMimeTypeCount);
  EXPECT_EQ(list[0], u".nml=animation/narrative");
  EXPECT_EQ(list[list.Count() - 1], u".mht=message/rfc822");

  auto table = BuiltinOnlyTable();
  table->BuildCache();
  const VxStringList pairs = Saved(*table);
  // The table keeps one pair per extension, so equal counts also show that the built-in list
  // repeats none.
  ASSERT_EQ(pairs.Count(), http::kBuiltinMimeTypeCount);
  for (int i = 0; i < pairs.Count(); ++i) {
    SCOPED_TRACE(Utf8(pairs[i]));
    EXPECT_EQ(pairs[i], core::LowerCase(pairs[i]));
    EXPECT_EQ(pairs[i][0], u'.');
  }
  EXPECT_EQ(table->GetFileMIMEType(u"x.mjf"), u"audio/x-vnd.audioexplosion.mjuicemediafile");

  // A list that already holds lines gets no built-in rows.
  VxStringList busy{u".x=y/z"};
  FillBuiltinMimeList(&busy, false);
  EXPECT_EQ(busy.Count(), 1);
  FillBuiltinMimeList(nullptr, false);  // no list: nothing to do
}

TEST(MimeTableLookup, FileNamesToTypes) {
  auto table = BuiltinOnlyTable();
  struct Case {
    const char16_t* fileName;
    const char16_t* type;
  };
  // What counts is the text from the last dot of the file name: archive.tar.gz is looked up as
  // .gz, and .png alone is a full extension. A dot in a folder name must not count, with either
  // kind of slash, so dir.d/readme gets the fallback type.
  const Case cases[] = {
      {u"index.HTML", u"text/html"},
      {u"/www/docs/page.htm", u"text/html"},
      {u"photo.JPEG", u"image/jpeg"},
      {u"logo.png", u"image/x-png"},
      {u".png", u"image/x-png"},
      {u"drawing.svgz", u"image/svg-xml"},
      {u"song.mp3", u"audio/x-mpg"},
      {u"clip.mp4", u"video/mpeg"},
      {u"clip.mpeg", u"video/x-mpeg2a"},
      {u"archive.tar.gz", u"application/x-gzip"},
      {u"setup.exe", u"application/x-msdos-program"},
      {u"bundle.pkg", u"vnd.apple.installer+xml"},
      {u"page.shtml", u"server-parsed-html"},
      {u"main.c++", u"text/x-c++src"},
      {u"files.7z", u"application/x-7z-compressed"},
      {u"C:\\dir\\file.zip", u"application/x-zip-compressed"},
      // Nothing the table knows.
      {u"README", u"application/octet-stream"},
      {u"trailing.", u"application/octet-stream"},
      {u"dir.d/readme", u"application/octet-stream"},
      {u"dir.d\\readme", u"application/octet-stream"},
      {u"data.json", u"application/octet-stream"},
      {u"script.php", u"application/octet-stream"},
      {u"font.woff", u"application/octet-stream"},
      {u"", u"application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.fileName));
    EXPECT_EQ(table->GetFileMIMEType(c.fileName), c.type);
  }
}

TEST(MimeTableLookup, TypesToTheirFirstExtension) {
  auto table = BuiltinOnlyTable();
  struct Case {
    const char16_t* type;
    const char16_t* ext;
  };
  // Several extensions may share a type, and the earliest pair in the table wins: .jpeg also maps
  // to image/jpeg, but .jpg is returned. The type is compared without regard to case; an unknown
  // or empty one gives an empty string.
  const Case cases[] = {
      {u"image/jpeg", u".jpg"},
      {u"TEXT/HTML", u".htm"},
      {u"application/x-msdos-program", u".bat"},
      {u"image/x-png", u".png"},
      {u"audio/x-mpg", u".m4a"},
      {u"application/json", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.type));
    EXPECT_EQ(table->GetDefaultFileExt(c.type), c.ext);
  }
}

TEST(MimeTableFill, FirstLookupFillsAnEmptyTableOnce) {
  auto table = BuiltinOnlyTable();
  EXPECT_EQ(Saved(*table).Count(), 0);
  EXPECT_EQ(table->GetFileMIMEType(u"index.HTML"), u"text/html");
  EXPECT_EQ(Saved(*table).Count(), http::kBuiltinMimeTypeCount);
  // Later misses do not fill again.
  table->AddMimeType(u"json", u"application/json");
  EXPECT_EQ(table->GetFileMIMEType(u"x.unknown"), u"application/octet-stream");
  // The total is the built-in count plus the one json pair: the miss on .unknown neither reset nor
  // refilled the table.
  EXPECT_EQ(Saved(*table).Count(), http::kBuiltinMimeTypeCount + 1);
}

// The automatic fill needs an empty table. One pair of the application's own is enough to prevent
// it, so html stays unknown.
TEST(MimeTableFill, ATableWithPairsIsNotFilledOnAMiss) {
  auto table = BuiltinOnlyTable();
  table->AddMimeType(u"txt", u"Text/X-Foo");
  EXPECT_EQ(table->GetFileMIMEType(u"a.TXT"), u"text/x-foo");
  EXPECT_EQ(table->GetFileMIMEType(u"a.html"), u"application/octet-stream");
  EXPECT_EQ(Saved(*table).Count(), 1);
}

// With a handler set, a miss calls it even when the table already holds pairs, and the lookup then
// sees what it added. The webmanifest type is found that way on call 1; index.html and text/html
// stay unknown on calls 2 and 3.
TEST(MimeTableFill, BuildCacheEventReplacesTheDefaultFillOnEveryMiss) {
  auto table = BuiltinOnlyTable();
  int calls = 0;
  table->OnBuildCache = [&](VxMimeTable* sender) {
    ++calls;
    EXPECT_EQ(sender, table.get());
    // The false is needed: calls 2 and 3 add an extension that is already there, which would raise
    // an error with true.
    sender->AddMimeType(u".webmanifest", u"application/manifest+json", false);
  };
  EXPECT_EQ(table->GetFileMIMEType(u"site.webmanifest"), u"application/manifest+json");
  EXPECT_EQ(table->GetFileMIMEType(u"index.html"), u"application/octet-stream");
  EXPECT_EQ(table->GetDefaultFileExt(u"text/html"), u"");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Saved(*table).Count(), 1);
}

TEST(MimeTableAdd, NormalisesAndKeepsTheFirstPair) {
  auto table = BuiltinOnlyTable();
  table->AddMimeType(u"txt", u"Text/X-Foo");
  table->AddMimeType(u".CSV", u"text/csv");
  // The extension is normalised to .txt first, so it collides with the pair added without a dot.
  // With true that raises; with false, further down, the new type is dropped silently.
  try {
    table->AddMimeType(u".TXT", u"text/plain", true);
    ADD_FAILURE() << "expected VxError";
  } catch (const VxError& e) {
    EXPECT_EQ(e.Message(), u"Extension déjà existante");
  }
  table->AddMimeType(u"txt", u"text/plain", false);
  const VxStringList pairs = Saved(*table);
  ASSERT_EQ(pairs.Count(), 2);
  EXPECT_EQ(pairs[0], u".txt=text/x-foo");
  EXPECT_EQ(pairs[1], u".csv=text/csv");
}

TEST(MimeTableAdd, EmptyPartsRaiseOnlyWhenAsked) {
  struct Case {
    const char16_t* ext;
    const char16_t* type;
    const char16_t* message;
  };
  // When both parts are empty the message names the extension, so that check has to come first.
  const Case cases[] = {
      {u"", u"text/plain", u"Extension vide"},
      {u"txt", u"", u"Mimetype vide"},
      {u"", u"", u"Extension vide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.message));
    auto table = BuiltinOnlyTable();
    try {
      table->AddMimeType(c.ext, c.type, true);
      ADD_FAILURE() << "expected VxError";
    } catch (const VxError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    table->AddMimeType(c.ext, c.type, false);
    EXPECT_EQ(Saved(*table).Count(), 0);
  }
}

TEST(MimeTableStrings, LoadSkipsBadAndRepeatedLines) {
  auto table = BuiltinOnlyTable();
  // Two of the six lines survive. The second .a is a repeat, noseparator cannot be split, =q/r
  // lacks an extension and .c= lacks a type; B=Y/Z is accepted and becomes .b=y/z.
  table->LoadFromStrings(
      VxStringList{u".a=x/y", u".a=z/w", u"noseparator", u"B=Y/Z", u"=q/r", u".c="});
  const VxStringList pairs = Saved(*table);
  ASSERT_EQ(pairs.Count(), 2);
  EXPECT_EQ(pairs[0], u".a=x/y");
  EXPECT_EQ(pairs[1], u".b=y/z");

  // Loading replaces everything.
  table->LoadFromStrings(VxStringList{u"html:text/html"}, u':');
  EXPECT_EQ(Saved(*table, u':').Text(), u".html:text/html\r\n");
}

// Saving and loading must use the same separator. The comparison covers order too, which decides
// the extension GetDefaultFileExt picks.
TEST(MimeTableStrings, SaveThenLoadReproducesTheTable) {
  auto table = BuiltinOnlyTable();
  table->BuildCache();
  VxStringList saved;
  table->SaveToStrings(saved, u'|');
  auto copy = BuiltinOnlyTable();
  copy->LoadFromStrings(saved, u'|');
  EXPECT_EQ(Saved(*copy).Lines(), Saved(*table).Lines());
}

// A temporary folder holding mime.types fixtures.
class MimeTypesFiles : public ::testing::Test {
 protected:
  String Write(const std::string& name, const std::string& content) {
    const std::string path = FFolder.File(name);
    test::WriteFileBytes(path, content);
    return core::FromUtf8(path);
  }

  test::TempFolder FFolder;
};

// The lines cover tabs and spaces as separators, a trailing comment, an empty line, mixed case, an
// extension that already has its dot, and a type without extensions. The last two have an equals
// sign inside the type or the extension and add nothing; that sign also separates the stored
// pairs.
constexpr const char* kSystemFile =
    "# system registrations\n"
    "image/png\t\tpng\n"
    "application/json  json map   # trailing comment\n"
    "\n"
    "Text/X-Custom  CUST .dotted\n"
    "type/without-extensions\n"
    "bad=type  bad\n"
    "text/plain  bad=ext\n";

constexpr const char* kUserFile = "application/x-user-json json\n";

TEST_F(MimeTypesFiles, SystemRegistrationsOverrideBuiltinRowsAndLaterFilesWin) {
  const String system = Write("mime.types", kSystemFile);
  const String user = Write("user.types", kUserFile);
  VxStringList list;
  // Files are merged in order: the first adds .json as application/json, the second then replaces
  // that type without moving the line, which is why .json still comes right after the built-in
  // rows.
  http::FillBuiltinMimeList(&list, {system, user});

  VxStringList builtin;
  FillBuiltinMimeList(&builtin, false);
  const int pngLine = builtin.IndexOf(u".png=image/x-png");
  ASSERT_GE(pngLine, 0);
  // Replaced in place, not appended.
  EXPECT_EQ(list[pngLine], u".png=image/png");
  ASSERT_EQ(list.Count(), builtin.Count() + 4);
  EXPECT_EQ(list[builtin.Count()], u".json=application/x-user-json");
  EXPECT_EQ(list[builtin.Count() + 1], u".map=application/json");
  EXPECT_EQ(list[builtin.Count() + 2], u".cust=text/x-custom");
  EXPECT_EQ(list[builtin.Count() + 3], u".dotted=text/x-custom");
}

TEST_F(MimeTypesFiles, TableReadsTheSystemFilesUnlessSwitchedOff) {
  const String system = Write("mime.types", kSystemFile);
  const String user = Write("user.types", kUserFile);

  VxMimeTable withSystem(false);
  withSystem.SetSystemTypeFiles({system, user});
  EXPECT_EQ(withSystem.GetFileMIMEType(u"logo.PNG"), u"image/png");
  EXPECT_EQ(withSystem.GetFileMIMEType(u"data.json"), u"application/x-user-json");
  EXPECT_EQ(withSystem.GetFileMIMEType(u"page.html"), u"text/html");
  // The file gave .png another type, so no extension is left for image/x-png. Likewise .json now
  // belongs to the user file's type, and .map is the first one left for application/json.
  EXPECT_EQ(withSystem.GetDefaultFileExt(u"image/x-png"), u"");
  EXPECT_EQ(withSystem.GetDefaultFileExt(u"application/json"), u".map");

  VxMimeTable withoutSystem(false);
  withoutSystem.SetSystemTypeFiles({system, user});
  withoutSystem.SetLoadTypesFromOS(false);
  EXPECT_EQ(withoutSystem.GetFileMIMEType(u"logo.png"), u"image/x-png");
  EXPECT_EQ(withoutSystem.GetFileMIMEType(u"data.json"), u"application/octet-stream");
}

TEST_F(MimeTypesFiles, MissingFilesAddNothing) {
  VxStringList list{u".a=x/y"};
  http::MergeMimeTypesFile(core::FromUtf8(FFolder.File("absent.types")), list);
  http::MergeMimeTypesFile(core::FromUtf8(FFolder.Path().string()), list);  // a folder is no file
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], u".a=x/y");
}

TEST(MimeTypesDefaults, SystemFileThenTheUsersOwn) {
  std::optional<std::string> savedHome;
  // getenv returns a pointer that setenv may invalidate, so the value is copied. The checks below
  // are non-fatal, so HOME is restored even when one of them fails.
  if (const char* home = std::getenv("HOME")) savedHome = home;

  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(http::DefaultSystemMimeTypeFiles(),
            (std::vector<String>{u"/etc/mime.types", u"/home/someone/.mime.types"}));
  unsetenv("HOME");
  EXPECT_EQ(http::DefaultSystemMimeTypeFiles(), std::vector<String>{u"/etc/mime.types"});

  if (savedHome) setenv("HOME", savedHome->c_str(), 1);
  EXPECT_TRUE(VxMimeTable(false).LoadTypesFromOS());
}

TEST(ThreadSafeMimeTable, ConcurrentFirstLookupsSeeOneFilledTable) {
  VxThreadSafeMimeTable table(false);
  table.SetLoadTypesFromOS(false);
  EXPECT_FALSE(table.LoadTypesFromOS());

  constexpr int kThreads = 4;
  constexpr int kLookupsPerThread = 200;
  std::vector<std::thread> threads;
  // There is one counter per thread, so the threads write to separate elements and need no lock;
  // the counters are read after the joins.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&table, &wrong, t] {
      for (int i = 0; i < kLookupsPerThread; ++i) {
        if (table.GetFileMIMEType(u"index.html") != u"text/html") ++wrong[static_cast<size_t>(t)];
        if (table.GetDefaultFileExt(u"image/jpeg") != u".jpg") ++wrong[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;

  VxStringList pairs;
  table.SaveToStrings(pairs);
  // An exact count shows that threads racing for the first lookup did not leave the table with
  // repeated or absent pairs.
  EXPECT_EQ(pairs.Count(), http::kBuiltinMimeTypeCount);
}

TEST(ThreadSafeMimeTable, LockGivesTheTableAndIsReentrant) {
  VxThreadSafeMimeTable table(false);
  // Lock returns the inner table and keeps it locked until Unlock, so the changes in between
  // cannot mix with calls from other threads.
  VxMimeTable* inner = table.Lock();
  ASSERT_NE(inner, nullptr);
  inner->SetLoadTypesFromOS(false);
  inner->AddMimeType(u"foo", u"x/foo");
  // The same thread may use the wrapper while it holds the lock.
  EXPECT_EQ(table.GetFileMIMEType(u"a.foo"), u"x/foo");
  table.Unlock();

  int calls = 0;
  // This handler adds nothing, so the miss ends in the fallback type after one call. BuildCache
  // then calls it again without any lookup.
  table.SetOnBuildCache([&calls](VxMimeTable*) { ++calls; });
  EXPECT_TRUE(static_cast<bool>(table.OnBuildCache()));
  EXPECT_EQ(table.GetFileMIMEType(u"a.bar"), u"application/octet-stream");
  EXPECT_EQ(calls, 1);
  table.BuildCache();
  EXPECT_EQ(calls, 2);

  table.LoadFromStrings(VxStringList{u".q=a/b"});
  table.AddMimeType(u"r", u"c/d");
  VxStringList pairs;
  table.SaveToStrings(pairs);
  EXPECT_EQ(pairs.Text(), u".q=a/b\r\n.r=c/d\r\n");
}

}  // namespace
