// The activity log: one time-stamped entry per event, appended to a text file
// beside the executable in the system's 8-bit code page.
//
// Plain C++. `ActivityLog::WriteLog` may be called from the main thread and
// from any number of connection threads at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "app/LogFileWatch.h"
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

  // The source of the entries' local time (the system's clock by default,
  // its local time worked out once a second), so that a test can fix the
  // time stamps. Main thread, before any entry is written.
  using Clock = std::function<VxDateTime()>;
  void SetClock(Clock clock) { FClock = std::move(clock); }

  // How often the file at the path is compared with the one held open
  // (kPathCheckInterval apart at most), so that a test can move time on.
  // Main thread, before any entry is written.
  using CheckClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetCheckClock(CheckClock clock) { FCheckClock = std::move(clock); }
  static constexpr std::chrono::seconds kPathCheckInterval{1};

  // Whether the file held may be watched (inotify) rather than checked at
  // every entry; true by default. False stands for a system where watching
  // fails. Main thread, before any entry is written.
  void SetWatchAllowed(bool allowed) { FWatchAllowed = allowed; }
  // Whether the file held now is watched; any thread.
  bool Watching() const { return FWatching.load(std::memory_order_acquire); }
  // How many times the watch has reported a possible change so far: an
  // entry written after the count moved past a change goes to the file at
  // the path. Any thread.
  uint64_t ChangesReported() const { return FWatch.Changes(); }
  // Returns once the watch has reported every change made to the file or
  // its folder before the call (at once when nothing is watched), so that
  // the next entry goes to the file at the path. Any thread.
  void SettleWatch() { FWatch.Settle(); }

  // Told every entry once it is in the file: its text as written, time
  // stamp included, without the final CR LF. Called on the writing thread,
  // one at a time and in file order; it must be quick and must not write to
  // this log. Main thread, before any entry is written.
  using EntryObserver = std::function<void(const String& entry)>;
  void SetEntryObserver(EntryObserver observer) { FEntryObserver = std::move(observer); }

  // Told, with the reason (an EInOutError message), when an entry is lost
  // while the entries before it were written: once for a run of failures,
  // however long it lasts. Called like the entry observer, on the writing
  // thread; quick, and never writing to this log.
  // Main thread, before any entry is written.
  using FailureObserver = std::function<void(const String& reason)>;
  void SetFailureObserver(FailureObserver observer) { FFailureObserver = std::move(observer); }

  // Any thread. When LogLevelPasses(level, logMode): writes the entry for
  // the current local time, converted to the system's 8-bit code page (no
  // byte-order mark), at the end of the file. The file stays open between
  // entries; it is opened again (created when missing) when the one held
  // has been deleted or replaced, or another file stands at the path
  // (moved away). While the file is watched, that is known from the watch's
  // reports, without a system call per entry, and the path is also looked
  // up at most once every kPathCheckInterval; unwatched, the file held is
  // checked at every entry and the path at most once every
  // kPathCheckInterval.
  // No caller waits for another: one thread at a time writes, and entries
  // given meanwhile by other threads are written by it, in the order they
  // were given, before it returns (several in one write), so entries of
  // several threads never mix and stay in time order (the stamp is the time
  // of writing). The caller's own entry is in the file when WriteLog
  // returns unless another thread is writing it.
  // Best effort, never raises: an entry that cannot be written whole is
  // lost (a part already written is cut off again), the failure observer
  // hears of it, and the file is opened again for the next entry. The first
  // entry that reaches the file after lost ones comes after an entry of
  // its own, LogResumedMessage, whatever the log mode.
  void WriteLog(const String& message, int level, int logMode);

 private:
  // An entry given and not yet written.
  struct Pending {
    Pending* next = nullptr;
    String message;
  };
  // Writes the entries given until none is left, unless another thread is
  // writing (which then writes them).
  void WritePending();
  // The writer only: writes `entries` (oldest first) in one write, or one
  // by one when that fails.
  void WriteRound(const std::vector<Pending*>& entries);
  // The writer only: writes the entries whole, or raises EInOutError and
  // writes none.
  void WriteEntries(const std::vector<Pending*>& entries);
  VxDateTime LocalNow();
  // The writer only: the descriptor to append to, opened when needed.
  int HeldFile();
  // Whether the file held is no longer at the path (deleted, replaced,
  // moved away); `lookUpPath` also compares it with the file at the path.
  bool HeldFileIsStale(bool lookUpPath);
  void CloseHeldFile();
  // The writer only: writes `bytes` at the end of the held file, or
  // nothing: a part written before a failure is cut off. Raises EInOutError.
  void AppendWhole(const VxBytes& bytes);

  const String FFileName;
  const std::string FPath;  // FFileName in UTF-8
  const DateTimeSeparators FSeparators;
  Clock FClock;
  CheckClock FCheckClock = &std::chrono::steady_clock::now;
  EntryObserver FEntryObserver;
  FailureObserver FFailureObserver;
  bool FWatchAllowed = true;

  // Entries given and not yet taken by the writer, newest first.
  std::atomic<Pending*> FPending{nullptr};
  // Whether a thread is writing: the one that sets it owns the fields
  // below until it clears it.
  std::atomic<bool> FWriting{false};
  int FFd = -1;
  dev_t FHeldDevice = 0;  // the file held, when watched
  ino_t FHeldInode = 0;
  std::chrono::steady_clock::time_point FLastPathCheck;
  uint64_t FChangesSeen = 0;  // the watch's reports dealt with
  int FLostEntries = 0;       // since the last entry written
  String FLossReason;         // why the first of them was lost
  time_t FClockSecond = -1;   // LocalNow's second, and its local time
  VxDateTime FClockSecondStart = 0;
  LogFileWatch FWatch;
  std::atomic<bool> FWatching{false};
};

}  // namespace app
