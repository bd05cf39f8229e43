#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/ActivityLog.h"
#include "core/TextEncoding.h"
#include "support/FileSizeLimit.h"
#include "support/LogMessages.h"
#include "support/TempFolder.h"

using app::ActivityLog;
using app::DateTimeSeparators;

namespace {

using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

String U(const std::string& utf8) {
  return core::FromUtf8(utf8);
}

const DateTimeSeparators kFrench{u"/", u":"};

// "[yyyy/mm/dd hh:nn:ss]:" at the start of an entry.
const std::string kStampPattern = R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\]:)";

class ActivityLogTest : public ::testing::Test {
 protected:
  void TearDown() override { core::SetSystemCodePageForTests(0); }

  // Deletes the log file and waits until the log knows.
  void RemoveLog() {
    std::filesystem::remove(path);
    log.SettleWatch();
  }

  TempFolder folder;
  const std::string path = folder.File("velanox.log");
  ActivityLog log{U(path), kFrench};
};

TEST(LogTimeStamp, PatternWithRegionalSeparators) {
  struct Case {
    int year, month, day, hour, minute, second;
    DateTimeSeparators separators;
    const char16_t* want;
  };
  const Case cases[] = {
      {2015, 4, 20, 14, 3, 5, {u"/", u":"}, u"2015/04/20 14:03:05"},
      {2000, 1, 1, 0, 0, 0, {u"/", u":"}, u"2000/01/01 00:00:00"},
      {1999, 12, 31, 23, 59, 59, {u".", u"h"}, u"1999.12.31 23h59h59"},
      {1901, 2, 3, 4, 5, 6, {u"-", u":"}, u"1901-02-03 04:05:06"},
      {2024, 2, 29, 9, 8, 7, {u"", u""}, u"20240229 090807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.want));
    const VxDateTime moment =
        core::EncodeDate(c.year, c.month, c.day) + core::EncodeTime(c.hour, c.minute, c.second, 0);
    EXPECT_EQ(app::FormatLogTimeStamp(moment, c.separators), c.want);
  }
}

TEST(LogTimeStamp, SeparatorsOfLocaleFormats) {
  struct Case {
    const char* format;
    const char16_t* want;
  };
  const Case cases[] = {
      {"%d/%m/%Y", u"/"}, {"%d.%m.%Y", u"."},   {"%m/%d/%y", u"/"}, {"%D", u"/"},
      {"%F", u"-"},       {"%T", u":"},         {"%H:%M:%S", u":"}, {"%R", u":"},
      {"%Hh%M", u"h"},    {"%-d/%-m/%Y", u"/"}, {"%Od-%Om", u"-"},  {"%Y%m%d", u""},
      {"", u""},          {nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format == nullptr ? "(null)" : c.format);
    EXPECT_EQ(app::SeparatorOfFormat(c.format), c.want);
  }
}

TEST(LogTimeStamp, CLocaleGivesSlashAndColon) {
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  const DateTimeSeparators separators = app::SeparatorsFromLocale();
  std::setlocale(LC_TIME, saved.c_str());
  EXPECT_EQ(separators.date, u"/");
  EXPECT_EQ(separators.time, u":");
}

TEST_F(ActivityLogTest, EntryIsStampMessageAndCrLf) {
  const VxDateTime before = core::Now();
  log.WriteLog(u"Activation du serveur HTTP.", 0, 0);
  const VxDateTime after = core::Now();

  const std::string content = ReadFileBytes(path);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(content, match,
                               std::regex(R"(\[(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\]:)"
                                          R"(Activation du serveur HTTP\.\r\n)")))
      << content;
  const VxDateTime stamp =
      core::EncodeDate(std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])) +
      core::EncodeTime(std::stoi(match[4]), std::stoi(match[5]), std::stoi(match[6]), 0);
  const double oneSecond = 1.0 / core::kSecondsPerDay;
  EXPECT_GE(stamp, before - oneSecond);
  EXPECT_LE(stamp, after);
}

TEST_F(ActivityLogTest, ReplacedClockGivesTheTimeStamps) {
  struct Case {
    VxDateTime moment;
    const char* want;
  };
  const Case cases[] = {
      {core::EncodeDate(2024, 3, 5) + core::EncodeTime(7, 8, 9, 0), "[2024/03/05 07:08:09]:a\r\n"},
      {core::EncodeDate(1999, 12, 31) + core::EncodeTime(23, 59, 59, 999),
       "[1999/12/31 23:59:59]:a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    RemoveLog();
    log.SetClock([&c] { return c.moment; });
    log.WriteLog(u"a", 0, 0);
    EXPECT_EQ(ReadFileBytes(path), c.want);
  }
}

TEST_F(ActivityLogTest, LevelFilterFollowsLogMode) {
  struct Case {
    int logMode;
    int level;
    bool written;
  };
  const Case cases[] = {
      {-1, 0, true}, {-1, 1, true}, {0, 0, true},   {0, 1, true},
      {1, 0, false}, {1, 1, true},  {1, -1, false}, {-1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("logMode " + std::to_string(c.logMode) + ", level " + std::to_string(c.level));
    RemoveLog();
    log.WriteLog(u"message", c.level, c.logMode);
    EXPECT_EQ(std::filesystem::exists(path), c.written);  // a filtered call touches no file
  }
}

TEST_F(ActivityLogTest, AppendsWithoutTruncating) {
  WriteFileBytes(path, "ancienne ligne\r\n");
  log.WriteLog(u"Activation du serveur HTTP.", 0, 0);
  log.WriteLog(u"Désactivation du serveur HTTP.", 0, 0);
  const std::string content = ReadFileBytes(path);
  EXPECT_TRUE(std::regex_match(content, std::regex("ancienne ligne\r\n" + kStampPattern +
                                                   "Activation du serveur HTTP\\.\r\n" +
                                                   kStampPattern + ".*sactivation.*\r\n")))
      << content;
}

TEST_F(ActivityLogTest, MessagesAreWrittenUnchanged) {
  struct Case {
    const char16_t* message;
    std::string after;  // what follows "]:"
  };
  const Case cases[] = {
      {u"", "\r\n"},
      {u"Requete(GET,/,a=1\r\nb=2)", "Requete(GET,/,a=1\r\nb=2)\r\n"},
      {u"<p>sortie</p>\r\n", "<p>sortie</p>\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.message));
    RemoveLog();
    log.WriteLog(c.message, 1, 0);
    const std::string content = ReadFileBytes(path);
    ASSERT_GE(content.size(), 22u);
    EXPECT_EQ(content.substr(22), c.after);
  }
}

TEST_F(ActivityLogTest, EntryIsConvertedToTheSystemCodePage) {
  struct Case {
    int codePage;
    const char16_t* message;
    std::string bytes;
  };
  const Case cases[] = {
      {1252, u"Désactivation", "D\xE9sactivation"},
      {1252, u"€ ж", "\x80 ?"},  // the euro sign exists in 1252, the Cyrillic letter not
      {28591, u"é", "\xE9"},
      {65001, u"é", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    core::SetSystemCodePageForTests(c.codePage);
    RemoveLog();
    log.WriteLog(c.message, 0, 0);
    const std::string content = ReadFileBytes(path);
    ASSERT_GE(content.size(), 22u);
    EXPECT_EQ(content.substr(22), c.bytes + "\r\n");
  }
}

TEST_F(ActivityLogTest, DeletedLogIsCreatedAgain) {
  log.WriteLog(u"premier", 0, 0);
  RemoveLog();
  log.WriteLog(u"second", 0, 0);
  EXPECT_TRUE(std::regex_match(ReadFileBytes(path), std::regex(kStampPattern + "second\r\n")));
}

// The descriptors of this process open on `path`.
int DescriptorsOpenOn(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target == std::filesystem::path(path)) ++count;
  }
  return count;
}

TEST_F(ActivityLogTest, FileStaysOpenBetweenEntries) {
  log.WriteLog(u"un", 0, 0);
  EXPECT_EQ(DescriptorsOpenOn(path), 1);
  log.WriteLog(u"deux", 0, 0);
  EXPECT_EQ(DescriptorsOpenOn(path), 1);
  EXPECT_TRUE(std::regex_match(ReadFileBytes(path),
                               std::regex(kStampPattern + "un\r\n" + kStampPattern + "deux\r\n")));
}

// How the log learns that the file at the path changed: from its watch,
// once the watch has reported the change, or by looking at the file held at
// every entry when it cannot watch.
struct Noticing {
  const char* what;
  bool watched;
};
const Noticing kNoticings[] = {{"watched", true}, {"unwatched", false}};

// The file at the path changes between two entries; the second entry goes
// to the file now at the path: none is lost with a file that no longer has
// a name. Unwatched, at once; watched, once the watch has reported.
TEST_F(ActivityLogTest, DeletedOrReplacedLogIsOpenedAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string before;  // what the path holds before the second entry
  };
  const std::string other = folder.File("autre.log");
  const Case cases[] = {
      {"deleted", [](const std::string& p) { std::filesystem::remove(p); }, ""},
      {"replaced",
       [&other](const std::string& p) {
         WriteFileBytes(other, "autre fichier\r\n");
         std::filesystem::rename(other, p);
       },
       "autre fichier\r\n"},
  };
  for (const Noticing& noticing : kNoticings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(noticing.what) + ", " + c.what);
      std::filesystem::remove(path);
      ActivityLog held(U(path), kFrench);
      held.SetWatchAllowed(noticing.watched);
      const auto frozen = std::chrono::steady_clock::now();
      held.SetCheckClock([frozen] { return frozen; });  // no periodic path check
      held.WriteLog(u"premier", 0, 0);
      EXPECT_EQ(held.Watching(), noticing.watched);
      c.change(path);
      if (noticing.watched) held.SettleWatch();
      held.WriteLog(u"second", 0, 0);
      EXPECT_TRUE(std::regex_match(ReadFileBytes(path),
                                   std::regex(c.before + kStampPattern + "second\r\n")))
          << ReadFileBytes(path);
    }
  }
}

// Unwatched, a log moved away (rotated) still holds its name: entries go on
// into it until the path is looked at again, then a new file starts at the
// path.
TEST_F(ActivityLogTest, MovedLogIsFollowedByANewFileAfterThePathCheck) {
  auto now = std::chrono::steady_clock::now();
  log.SetWatchAllowed(false);
  log.SetCheckClock([&now] { return now; });
  const std::string moved = folder.File("velanox.log.1");
  log.WriteLog(u"un", 0, 0);
  std::filesystem::rename(path, moved);
  now += ActivityLog::kPathCheckInterval / 2;
  log.WriteLog(u"deux", 0, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  now += ActivityLog::kPathCheckInterval;
  log.WriteLog(u"trois", 0, 0);

  EXPECT_TRUE(std::regex_match(ReadFileBytes(moved),
                               std::regex(kStampPattern + "un\r\n" + kStampPattern + "deux\r\n")))
      << ReadFileBytes(moved);
  EXPECT_TRUE(std::regex_match(ReadFileBytes(path), std::regex(kStampPattern + "trois\r\n")))
      << ReadFileBytes(path);
  EXPECT_EQ(DescriptorsOpenOn(moved), 0);
}

// Watched, a new file starts at the path as soon as the watch reports the
// move, without waiting for the path check. An entry written before the
// report stays in the moved file, which keeps it: nothing is lost, and the
// moved file's entries all come before the new file's.
TEST_F(ActivityLogTest, MovedLogIsFollowedByANewFileOnceTheWatchReports) {
  const auto frozen = std::chrono::steady_clock::now();
  log.SetCheckClock([frozen] { return frozen; });  // no periodic path check
  const std::string moved = folder.File("velanox.log.1");
  log.WriteLog(u"un", 0, 0);
  ASSERT_TRUE(log.Watching());
  std::filesystem::rename(path, moved);
  log.WriteLog(u"deux", 0, 0);  // before or after the report
  log.SettleWatch();
  log.WriteLog(u"trois", 0, 0);

  std::vector<std::string> messages = test::LogMessages(moved);
  const std::vector<std::string> atPath = test::LogMessages(path);
  ASSERT_FALSE(atPath.empty());
  EXPECT_EQ(atPath.back(), "trois");
  messages.insert(messages.end(), atPath.begin(), atPath.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"un", "deux", "trois"}));
  EXPECT_EQ(DescriptorsOpenOn(moved), 0);
}

// Threads log while the file at the path is replaced again and again; a
// hard link keeps each file replaced readable. Every entry is in one of the
// files, whole, each thread's entries in order from the oldest file to the
// newest, and the entries written after the last change are at the path.
TEST_F(ActivityLogTest, EntriesOfManyThreadsSurviveReplacedFiles) {
  constexpr int kThreads = 4;
  constexpr int kEntriesPerThread = 300;
  constexpr int kReplacements = 5;
  for (const Noticing& noticing : kNoticings) {
    SCOPED_TRACE(noticing.what);
    TempFolder here;
    const std::string logPath = here.File("velanox.log");
    ActivityLog shared(U(logPath), kFrench);
    shared.SetWatchAllowed(noticing.watched);
    // Unwatched, a file replaced while another name keeps it is found by
    // the path check: here due at every entry.
    int64_t ticks = 0;
    if (!noticing.watched) {
      shared.SetCheckClock([&ticks] {
        return std::chrono::steady_clock::time_point(ActivityLog::kPathCheckInterval * ++ticks);
      });
    }
    shared.WriteLog(u"départ", 0, 0);
    EXPECT_EQ(shared.Watching(), noticing.watched);

    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&shared, &started, t] {
        ++started;
        for (int i = 0; i < kEntriesPerThread; ++i) {
          shared.WriteLog(u"fil " + core::IntToStr(t) + u" entrée " + core::IntToStr(i), 0, 0);
        }
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    std::vector<std::string> files;  // oldest first
    for (int r = 0; r < kReplacements; ++r) {
      files.push_back(here.File("garde." + std::to_string(r)));
      std::filesystem::create_hard_link(logPath, files.back());
      const std::string next = here.File("suivant");
      WriteFileBytes(next, "remplaçant " + std::to_string(r) + "\r\n");
      std::filesystem::rename(next, logPath);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& writer : writers) writer.join();
    shared.SettleWatch();
    shared.WriteLog(u"fin", 0, 0);
    files.push_back(logPath);

    std::vector<int> nextOfThread(kThreads, 0);
    const std::regex entry(kStampPattern + R"(fil (\d) entr\S+ (\d+)\r\n)");
    const std::regex other("(" + kStampPattern + R"([^\r\n]*|rempla\S+ \d+)\r\n)");
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(files[f]);
      const std::string content = ReadFileBytes(files[f]);
      auto position = content.cbegin();
      std::smatch match;
      for (;;) {
        if (std::regex_search(position, content.cend(), match, entry,
                              std::regex_constants::match_continuous)) {
          const int thread = std::stoi(match[1]);
          EXPECT_EQ(std::stoi(match[2]), nextOfThread[static_cast<size_t>(thread)]++);
        } else if (!std::regex_search(position, content.cend(), match, other,
                                      std::regex_constants::match_continuous)) {
          break;
        }
        position = match[0].second;
      }
      EXPECT_EQ(position, content.cend())
          << "malformed entry at offset " << (position - content.cbegin());
    }
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(nextOfThread[static_cast<size_t>(t)], kEntriesPerThread);
    const std::vector<std::string> atPath = test::LogMessages(logPath);
    ASSERT_FALSE(atPath.empty());
    EXPECT_EQ(atPath.back(), "fin");
    EXPECT_EQ(DescriptorsOpenOn(logPath), 1);
  }
}

TEST_F(ActivityLogTest, ConcurrentWritersNeitherLoseNorMixEntries) {
  constexpr int kThreads = 6;
  constexpr int kEntriesPerThread = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kEntriesPerThread; ++i) {
        log.WriteLog(u"fil " + core::IntToStr(t) + u" entrée " + core::IntToStr(i), 0, 0);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  const std::string content = ReadFileBytes(path);
  const std::regex entry(kStampPattern + R"(fil (\d) entr\S+ (\d+)\r\n)");
  std::vector<int> nextOfThread(kThreads, 0);
  auto position = content.cbegin();
  std::smatch match;
  while (std::regex_search(position, content.cend(), match, entry,
                           std::regex_constants::match_continuous)) {
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), nextOfThread[static_cast<size_t>(thread)]++);
    position = match[0].second;
  }
  EXPECT_EQ(position, content.cend())
      << "malformed entry at offset " << (position - content.cbegin());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(nextOfThread[static_cast<size_t>(t)], kEntriesPerThread);
}

// What a log tells its observers: the entries written and the failures.
struct Told {
  std::vector<String> entries;
  std::vector<String> failures;

  void Watch(ActivityLog& log) {
    log.SetEntryObserver([this](const String& entry) { entries.push_back(entry); });
    log.SetFailureObserver([this](const String& reason) { failures.push_back(reason); });
  }
};

// The entries' messages, without their time stamps.
std::vector<String> MessagesOf(const std::vector<String>& entries) {
  std::vector<String> messages;
  for (const String& entry : entries) {
    messages.push_back(entry.substr(entry.find(u"]:") + 2));
  }
  return messages;
}

// A log that cannot be written never stops its caller: the entry is lost
// and the reason told once, however many entries follow.
TEST_F(ActivityLogTest, FailuresAreToldOnceAndNeverRaise) {
  struct Case {
    std::string target;
    const char16_t* reason;
  };
  std::filesystem::create_directory(folder.File("dossier.log"));
  const Case cases[] = {
      {folder.File("absent/velanox.log"), u"Erreur E/S 2"},
      {folder.File("dossier.log"), u"Erreur E/S 21"},
      {"/dev/full", u"Disque plein"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ActivityLog failing(U(c.target), kFrench);
    Told told;
    told.Watch(failing);
    for (int entry = 0; entry < 3; ++entry) {
      EXPECT_NO_THROW(failing.WriteLog(u"perdu", 0, 0));
    }
    EXPECT_EQ(told.failures, std::vector<String>{c.reason});
    EXPECT_TRUE(told.entries.empty());
  }
}

// A write that stops partway (the file may not grow past a limit, as on a
// disk that fills up) leaves no half entry; once the file can grow again,
// the log goes on, first saying how many entries were lost.
TEST_F(ActivityLogTest, AnEntryIsWrittenWholeOrNotAtAll) {
  Told told;
  told.Watch(log);
  log.WriteLog(u"avant", 0, 0);
  const std::string before = ReadFileBytes(path);
  {
    const test::FileSizeLimit full(static_cast<off_t>(before.size() + 10));
    ASSERT_TRUE(full.Valid());
    log.WriteLog(u"une entrée bien plus longue que la place qui reste", 0, 0);
    log.WriteLog(u"une autre", 0, 0);
    EXPECT_EQ(ReadFileBytes(path), before);
  }
  EXPECT_EQ(told.failures, std::vector<String>{u"Erreur E/S 27"});

  log.WriteLog(u"après", 0, 0);
  EXPECT_TRUE(
      std::regex_match(ReadFileBytes(path),
                       std::regex(kStampPattern + "avant\r\n" + kStampPattern +
                                  "Journal repris : 2 entr.+es perdues \\(Erreur E/S 27\\)\\.\r\n" +
                                  kStampPattern + "apr.+s\r\n")))
      << ReadFileBytes(path);
  EXPECT_EQ(MessagesOf(told.entries),
            (std::vector<String>{u"avant", u"Journal repris : 2 entrées perdues (Erreur E/S 27).",
                                 u"après"}));
}

// The log file is a link to a full device, then a real file again, then
// the full device again: each run of failures is told once, and every
// entry after one starts with the count of entries lost.
TEST_F(ActivityLogTest, LoggingResumesWhenTheFileCanBeWrittenAgain) {
  Told told;
  told.Watch(log);
  std::filesystem::create_symlink("/dev/full", path);
  log.WriteLog(u"perdu 1", 0, 0);
  log.WriteLog(u"filtré", 0, 1);  // below the log mode: neither written nor lost
  log.WriteLog(u"perdu 2", 0, 0);
  log.WriteLog(u"perdu 3", 1, 1);
  EXPECT_EQ(told.failures, std::vector<String>{u"Disque plein"});

  std::filesystem::remove(path);
  log.WriteLog(u"repris", 1, 1);
  log.WriteLog(u"suivant", 0, 0);
  EXPECT_EQ(test::LogMessages(path),
            (std::vector<std::string>{"Journal repris : 3 entrées perdues (Disque plein).",
                                      "repris", "suivant"}));

  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/full", path);
  log.SettleWatch();
  log.WriteLog(u"perdu 4", 0, 0);
  EXPECT_EQ(told.failures, (std::vector<String>{u"Disque plein", u"Disque plein"}));
  std::filesystem::remove(path);
  log.WriteLog(u"encore", 0, 0);
  EXPECT_EQ(
      test::LogMessages(path),
      (std::vector<std::string>{"Journal repris : 1 entrée perdue (Disque plein).", "encore"}));
  EXPECT_EQ(MessagesOf(told.entries),
            (std::vector<String>{u"Journal repris : 3 entrées perdues (Disque plein).", u"repris",
                                 u"suivant", u"Journal repris : 1 entrée perdue (Disque plein).",
                                 u"encore"}));
}

TEST(LogFailureNotice, NamesTheFileTheReasonAndThatServingGoesOn) {
  EXPECT_EQ(app::LogFailureNotice(u"/srv/velanox.log", u"Disque plein"),
            u"Impossible d'écrire dans le journal /srv/velanox.log (Disque plein). Le service "
            u"continue ; le journal reprendra dès que l'écriture sera de nouveau possible.");
}

TEST(InOutError, MessagesOfErrorNumbers) {
  struct Case {
    int errorCode;
    const char16_t* message;
  };
  const Case cases[] = {{EACCES, u"Accès au fichier refusé"},
                        {EPERM, u"Accès au fichier refusé"},
                        {ENOSPC, u"Disque plein"},
                        {EIO, u"Erreur E/S 5"},
                        {EROFS, u"Erreur E/S 30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorCode);
    try {
      app::EInOutError::TossForErrno(c.errorCode);
    } catch (const app::EInOutError& error) {
      EXPECT_EQ(error.Message(), c.message);
      EXPECT_EQ(error.ErrorCode(), c.errorCode);
    }
  }
}

}  // namespace
