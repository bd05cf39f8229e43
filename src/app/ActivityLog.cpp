#include "app/ActivityLog.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "core/TextEncoding.h"

namespace app {

void EInOutError::TossForErrno(int errorCode) {
  switch (errorCode) {
    case EACCES:
    case EPERM:
      Toss(u"Accès au fichier refusé", errorCode);
    case ENOSPC:
    case EDQUOT:
      Toss(u"Disque plein", errorCode);
    default:
      Toss(u"Erreur E/S " + core::IntToStr(errorCode), errorCode);
  }
}

String SeparatorOfFormat(const char* format) {
  const String text = core::FromUtf8(format == nullptr ? "" : format);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') return String(1, text[i]);
    ++i;
    // Flags, width and the E/O modifiers of a conversion.
    while (i < text.size() &&
           (text[i] == u'-' || text[i] == u'_' || text[i] == u'0' || text[i] == u'^' ||
            text[i] == u'#' || (text[i] >= u'1' && text[i] <= u'9') || text[i] == u'E' ||
            text[i] == u'O')) {
      ++i;
    }
    if (i >= text.size()) break;
    switch (text[i]) {
      case u'D':
        return u"/";  // %m/%d/%y
      case u'F':
        return u"-";  // %Y-%m-%d
      case u'T':      // %H:%M:%S
      case u'R':
        return u":";  // %H:%M
      case u'%':
        return u"%";
      default:
        ++i;
    }
  }
  return String();
}

DateTimeSeparators SeparatorsFromLocale() {
  DateTimeSeparators separators;
  separators.date = SeparatorOfFormat(nl_langinfo(D_FMT));
  separators.time = SeparatorOfFormat(nl_langinfo(T_FMT));
  return separators;
}

namespace {

String TwoDigits(int value) {
  String text = core::IntToStr(value);
  return text.size() < 2 ? u"0" + text : text;
}

String FourDigits(int value) {
  String text = core::IntToStr(value);
  while (text.size() < 4) text.insert(text.begin(), u'0');
  return text;
}

}  // namespace

String FormatLogTimeStamp(VxDateTime moment, const DateTimeSeparators& separators) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  core::DecodeDate(moment, year, month, day);
  core::DecodeTime(moment, hour, minute, second, millisecond);
  return FourDigits(year) + separators.date + TwoDigits(month) + separators.date + TwoDigits(day) +
         u" " + TwoDigits(hour) + separators.time + TwoDigits(minute) + separators.time +
         TwoDigits(second);
}

String FormatLogEntryStart(StringView timeStamp) {
  String start = u"[";
  start += timeStamp;
  start += u"]:";
  return start;
}

String LogFailureNotice(const String& logFile, const String& reason) {
  return u"Impossible d'écrire dans le journal " + logFile + u" (" + reason +
         u"). Le service continue ; le journal reprendra dès que l'écriture sera de nouveau "
         u"possible.";
}

String LogResumedMessage(int lostEntries, const String& reason) {
  const String count = core::IntToStr(lostEntries);
  return u"Journal repris : " + count +
         (lostEntries == 1 ? u" entrée perdue (" : u" entrées perdues (") + reason + u").";
}

ActivityLog::ActivityLog(String fileName)
    : ActivityLog(std::move(fileName), SeparatorsFromLocale()) {}

ActivityLog::ActivityLog(String fileName, DateTimeSeparators separators)
    : FFileName(std::move(fileName)),
      FPath(core::ToUtf8(FFileName)),
      FSeparators(std::move(separators)),
      FWatch(FPath) {}

ActivityLog::~ActivityLog() {
  // Every writer has returned, so every entry given is written.
  CloseHeldFile();
}

void ActivityLog::CloseHeldFile() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

VxDateTime ActivityLog::LocalNow() {
  if (FClock) return FClock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The local time of a second is worked out once: the C library's zone
  // conversion takes a lock every request's thread wants too.
  if (now.tv_sec != FClockSecond) {
    FClockSecond = now.tv_sec;
    FClockSecondStart = core::FileTimeToLocal(now.tv_sec);
  }
  // Whole milliseconds, as the entries show them.
  const int64_t milliseconds = now.tv_nsec / 1000000;
  return FClockSecondStart + static_cast<double>(milliseconds) / core::kMillisecondsPerDay;
}

bool ActivityLog::HeldFileIsStale(bool lookUpPath) {
  struct stat held {};
  // A deleted file, or one replaced by a rename over it, has no name
  // left: an entry appended to it would be lost.
  if (fstat(FFd, &held) != 0 || held.st_nlink == 0) return true;
  FHeldDevice = held.st_dev;
  FHeldInode = held.st_ino;
  if (!lookUpPath) return false;
  // A file moved away keeps its entries; the new file starts at the path.
  FLastPathCheck = FCheckClock();
  struct stat atPath {};
  return stat(FPath.c_str(), &atPath) != 0 || atPath.st_dev != held.st_dev ||
         atPath.st_ino != held.st_ino;
}

int ActivityLog::HeldFile() {
  if (FFd >= 0) {
    bool stale = false;
    const bool pathDue = FCheckClock() - FLastPathCheck >= kPathCheckInterval;
    if (FWatching.load(std::memory_order_relaxed)) {
      // Watched: the file is looked at only when the watch reported
      // something, or when the path is due for its look.
      const uint64_t changes = FWatch.Changes();
      if (changes != FChangesSeen || pathDue) {
        FChangesSeen = changes;
        stale = HeldFileIsStale(true);
      }
    } else {
      stale = HeldFileIsStale(pathDue);
    }
    if (stale) CloseHeldFile();
  }
  // The file may go between its opening and its watch: looked at once
  // after both, the path included, and opened again if it went.
  for (int attempt = 0; FFd < 0 && attempt < 2; ++attempt) {
    // Reports from here on concern the file opened now or after it.
    FChangesSeen = FWatch.Changes();
    // Every append goes to the end of the file, whoever else writes to it.
    FFd = open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (FFd < 0) EInOutError::TossForErrno(errno);
    FWatching.store(FWatchAllowed && FWatch.Watch(FFd), std::memory_order_release);
    if (HeldFileIsStale(true) && attempt == 0) CloseHeldFile();
  }
  return FFd;
}

void ActivityLog::AppendWhole(const VxBytes& bytes) {
  const int fd = HeldFile();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int failure = put < 0 ? errno : EIO;
      // Half an entry would run into the next one: the file ends with
      // whole entries or not at all. Only this log appends to it, so the
      // part written is the file's last `done` bytes.
      struct stat written {};
      if (done > 0 && fstat(fd, &written) == 0 && written.st_size >= static_cast<off_t>(done)) {
        (void)!ftruncate(fd, written.st_size - static_cast<off_t>(done));
      }
      // A descriptor that failed once is not trusted with the next entry.
      CloseHeldFile();
      EInOutError::TossForErrno(failure);
    }
    done += static_cast<size_t>(put);
  }
}

void ActivityLog::WriteEntries(const std::vector<Pending*>& entries) {
  const std::shared_ptr<VxTextEncoding> codePage = EncodingOfKind(tekSystem);
  std::vector<String> starts;
  starts.reserve(entries.size());
  VxBytes bytes;
  // After a gap the log says so first, in the same write as the entries.
  String resumed;
  for (const Pending* entry : entries) {
    // The stamp is the time of writing: one writer at a time, so entries
    // stay in time order in the file.
    starts.push_back(FormatLogEntryStart(FormatLogTimeStamp(LocalNow(), FSeparators)));
    const VxBytes startBytes = TextToBytes(starts.back(), codePage);
    if (FLostEntries > 0 && resumed.empty()) {
      resumed = LogResumedMessage(FLostEntries, FLossReason);
      const VxBytes resumedBytes = TextToBytes(resumed + u"\r\n", codePage);
      bytes.insert(bytes.end(), startBytes.begin(), startBytes.end());
      bytes.insert(bytes.end(), resumedBytes.begin(), resumedBytes.end());
    }
    bytes.insert(bytes.end(), startBytes.begin(), startBytes.end());
    // The code page converts character by character, so the entry's bytes
    // are the bytes of its pieces put end to end.
    const VxBytes messageBytes = TextToBytes(entry->message + u"\r\n", codePage);
    bytes.insert(bytes.end(), messageBytes.begin(), messageBytes.end());
  }
  AppendWhole(bytes);
  FLostEntries = 0;
  if (!FEntryObserver) return;
  if (!resumed.empty()) FEntryObserver(starts.front() + resumed);
  for (size_t i = 0; i < entries.size(); ++i) FEntryObserver(starts[i] + entries[i]->message);
}

void ActivityLog::WriteRound(const std::vector<Pending*>& entries) {
  try {
    WriteEntries(entries);
    return;
  } catch (const EInOutError& error) {
    // Several entries that failed together are tried one by one, so that
    // each is written or lost on its own.
    if (entries.size() == 1) {
      // Logging never stops serving: the entry is lost, which is said once.
      if (FLostEntries++ == 0) {
        FLossReason = error.Message();
        if (FFailureObserver) FFailureObserver(FLossReason);
      }
      return;
    }
  }
  for (Pending* entry : entries) WriteRound({entry});
}

void ActivityLog::WritePending() {
  // The writer leaves only after finding nothing given; a thread that gives
  // an entry and finds a writer in place knows that writer will see it
  // (both sides order their two steps: give then ask, leave then look).
  for (;;) {
    bool idle = false;
    if (!FWriting.compare_exchange_strong(idle, true)) return;
    std::vector<Pending*> round;
    while (Pending* given = FPending.exchange(nullptr)) {
      round.clear();
      for (Pending* entry = given; entry != nullptr; entry = entry->next) round.push_back(entry);
      std::reverse(round.begin(), round.end());  // given newest first
      WriteRound(round);
      for (Pending* entry : round) delete entry;
    }
    FWriting.store(false);
    if (FPending.load() == nullptr) return;
  }
}

void ActivityLog::WriteLog(const String& message, int level, int logMode) {
  if (!LogLevelPasses(level, logMode)) return;

  auto entry = std::make_unique<Pending>();
  entry->message = message;
  Pending* given = entry.release();
  given->next = FPending.load();
  while (!FPending.compare_exchange_weak(given->next, given)) {
  }
  WritePending();
}

}  // namespace app
