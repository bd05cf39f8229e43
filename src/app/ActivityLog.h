// The activity log: one time-stamped entry per event, appended to a text file
// beside the executable in the system's 8-bit code page.
//
// Plain C++. `ActivityLog::WriteLog` may be called from the main thread and
// from any number of connection threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "core/Bytes.h"
#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/Text.h"

namespace app {

// Why the log file could not be opened, written or closed. The message is
// "Accès au fichier refusé" (EACCES, EPERM), "Disque plein" (ENOSPC, EDQUOT)
// or "Erreur E/S <errno>"; ErrorCode() is the system's error number.
class EInOutError : public Exception {
 public:
  EInOutError(String message, int errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }
  [[noreturn]] static void Toss(const String& message, int errorCode) {
    throw EInOutError(message, errorCode);
  }
  // The error for a system error number, with its message.
  [[noreturn]] static void TossForErrno(int errorCode);

 private:
  int FErrorCode;
};

// The regional date and time separators: one character each, or empty when
// the regional settings define none (then nothing stands in its place).
struct DateTimeSeparators {
  String date = u"/";
  String time = u":";
};

// The separators of the current LC_TIME locale (its date and time formats);
// "/" and ":" in the C locale.
DateTimeSeparators SeparatorsFromLocale();
// The first literal character between the conversions of a strftime format
// (after expanding %D, %F, %T and %R), empty when there is none.
String SeparatorOfFormat(const char* format);

// "yyyy/mm/dd hh:nn:ss" with the given separators in place of "/" and ":".
String FormatLogTimeStamp(VxDateTime moment, const DateTimeSeparators& separators);
// "[" + timeStamp + "]:", what every entry starts with; the message and a
// CR LF follow it unchanged.
String FormatLogEntryStart(StringView timeStamp);

// What the user is told once when entries start to be lost: the log file
// and `reason` (an EInOutError message), and that serving goes on.
String LogFailureNotice(const String& logFile, const String& reason);
// The entry written before the first entry that reaches the file again:
// how many entries were lost, and why the first one was.
String LogResumedMessage(int lostEntries, const String& reason);

// Message levels.
inline constexpr int kLogLevelEvent = 0;   // ordinary events
inline constexpr int kLogLevelDetail = 1;  // detail (PHP output, 404 answers)

// Whether a message of `level` is written under `logMode` (the index of the
// log mode list: 0 Standard, 1 Debug, -1 none selected).
constexpr bool LogLevelPasses(int level, int logMode) {
  return level >= logMode;
}

class ActivityLog {
 public:
  // Separators read from the locale in force now.
  explicit ActivityLog(String fileName);
  ActivityLog(String fileName, DateTimeSeparators separators);
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  const String& FileName() const { return FFileName; }

  // The source of the entries' local time (core::Now by default), so that a
  // test can fix the time stamps. Main thread, before any entry is written.
  using Clock = std::function<VxDateTime()>;
  void SetClock(Clock clock) { FClock = std::move(clock); }

  // How often the file at the path is compared with the one held open
  // (kPathCheckInterval apart at most), so that a test can move time on.
  // Main thread, before any entry is written.
  using CheckClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetCheckClock(CheckClock clock) { FCheckClock = std::move(clock); }
  static constexpr std::chrono::seconds kPathCheckInterval{1};

  // Told every entry once it is in the file: its text as written, time
  // stamp included, without the final CR LF. Called on the writing thread
  // under the append lock, so in file order; it must be quick and must not
  // write to this log. Main thread, before any entry is written.
  using EntryObserver = std::function<void(const String& entry)>;
  void SetEntryObserver(EntryObserver observer) { FEntryObserver = std::move(observer); }

  // Told, with the reason (an EInOutError message), when an entry is lost
  // while the entries before it were written: once for a run of failures,
  // however long it lasts. Called like the entry observer, on the writing
  // thread under the append lock; quick, and never writing to this log.
  // Main thread, before any entry is written.
  using FailureObserver = std::function<void(const String& reason)>;
  void SetFailureObserver(FailureObserver observer) { FFailureObserver = std::move(observer); }

  // Any thread. When LogLevelPasses(level, logMode): writes the entry for
  // the current local time, converted to the system's 8-bit code page (no
  // byte-order mark), at the end of the file in one write. The file stays
  // open between entries; it is opened again (created when missing) when
  // the one held has been deleted or replaced (checked at every entry) or
  // when another file stands at the path (moved away: checked at most once
  // every kPathCheckInterval). Appends are serialised so that entries of
  // several threads never mix and stay in time order.
  // Best effort, never raises: an entry that cannot be written whole is
  // lost (a part already written is cut off again), the failure observer
  // hears of it, and the file is opened again for the next entry. The first
  // entry that reaches the file after lost ones comes after an entry of
  // its own, LogResumedMessage, whatever the log mode.
  void WriteLog(const String& message, int level, int logMode);

 private:
  // Under FAppendLock: the descriptor to append to, opened when needed.
  int HeldFile();
  void CloseHeldFile();
  // Under FAppendLock: writes `bytes` at the end of the held file, or
  // nothing: a part written before a failure is cut off. Raises EInOutError.
  void AppendWhole(const VxBytes& bytes);

  const String FFileName;
  const std::string FPath;  // FFileName in UTF-8
  const DateTimeSeparators FSeparators;
  Clock FClock = &core::Now;
  CheckClock FCheckClock = &std::chrono::steady_clock::now;
  EntryObserver FEntryObserver;
  FailureObserver FFailureObserver;
  std::mutex FAppendLock;  // held for one append, with the fields below
  int FFd = -1;
  std::chrono::steady_clock::time_point FLastPathCheck;
  int FLostEntries = 0;  // since the last entry written
  String FLossReason;    // why the first of them was lost
};

}  // namespace app
