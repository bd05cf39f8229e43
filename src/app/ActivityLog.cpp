#include "app/ActivityLog.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
      FSeparators(std::move(separators)) {}

ActivityLog::~ActivityLog() {
  CloseHeldFile();
}

void ActivityLog::CloseHeldFile() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

int ActivityLog::HeldFile() {
  if (FFd >= 0) {
    struct stat held {};
    // A deleted file, or one replaced by a rename over it, has no name
    // left: an entry appended to it would be lost. One fstat finds that.
    bool stale = fstat(FFd, &held) != 0 || held.st_nlink == 0;
    // A file moved away keeps its entries; the path is looked up only now
    // and then, to start the new file at the path.
    const auto now = FCheckClock();
    if (!stale && now - FLastPathCheck >= kPathCheckInterval) {
      FLastPathCheck = now;
      struct stat atPath {};
      stale = stat(FPath.c_str(), &atPath) != 0 || atPath.st_dev != held.st_dev ||
              atPath.st_ino != held.st_ino;
    }
    if (stale) CloseHeldFile();
  }
  if (FFd < 0) {
    // Every append goes to the end of the file, whoever else writes to it.
    FFd = open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (FFd < 0) EInOutError::TossForErrno(errno);
    FLastPathCheck = FCheckClock();
  }
  return FFd;
}

void ActivityLog::AppendWhole(const VxBytes& bytes) {
  const int fd = HeldFile();
  // Where this entry starts. Appends are serialised here and nobody else
  // writes to the log, so the end does not move under us.
  const off_t start = lseek(fd, 0, SEEK_END);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int failure = put < 0 ? errno : EIO;
      // Half an entry would run into the next one: the file ends with
      // whole entries or not at all.
      if (done > 0 && start >= 0) (void)!ftruncate(fd, start);
      // A descriptor that failed once is not trusted with the next entry.
      CloseHeldFile();
      EInOutError::TossForErrno(failure);
    }
    done += static_cast<size_t>(put);
  }
}

void ActivityLog::WriteLog(const String& message, int level, int logMode) {
  if (!LogLevelPasses(level, logMode)) return;

  // Everything but the time stamp is prepared before the lock, so that
  // threads queue only for the append itself. The code page converts
  // character by character, so the entry's bytes are the bytes of its
  // pieces put end to end.
  const std::shared_ptr<VxTextEncoding> codePage = EncodingOfKind(tekSystem);
  const VxBytes messageBytes = TextToBytes(String(message).append(u"\r\n"), codePage);

  std::lock_guard<std::mutex> lock(FAppendLock);
  // The stamp is the time of writing: taken under the lock, entries stay
  // in time order in the file.
  const String entryStart = FormatLogEntryStart(FormatLogTimeStamp(FClock(), FSeparators));
  const VxBytes startBytes = TextToBytes(entryStart, codePage);
  VxBytes bytes;
  // After a gap the log says so first, in the same write as the entry.
  String resumed;
  if (FLostEntries > 0) {
    resumed = LogResumedMessage(FLostEntries, FLossReason);
    bytes = startBytes;
    const VxBytes resumedBytes = TextToBytes(resumed + u"\r\n", codePage);
    bytes.insert(bytes.end(), resumedBytes.begin(), resumedBytes.end());
  }
  bytes.insert(bytes.end(), startBytes.begin(), startBytes.end());
  bytes.insert(bytes.end(), messageBytes.begin(), messageBytes.end());
  try {
    AppendWhole(bytes);
  } catch (const EInOutError& error) {
    // Logging never stops serving: the entry is lost, which is said once.
    if (FLostEntries++ == 0) {
      FLossReason = error.Message();
      if (FFailureObserver) FFailureObserver(FLossReason);
    }
    return;
  }
  FLostEntries = 0;
  if (FEntryObserver) {
    if (!resumed.empty()) FEntryObserver(entryStart + resumed);
    FEntryObserver(entryStart + message);
  }
}

}  // namespace app
