// Tells whoever writes to a file held open that the file at its path may
// have changed (deleted, moved away, replaced, its link count or its folder
// changed), without a system call on the asking side: an inotify instance
// watches the file and its folder, and a thread of its own waits for the
// events and counts those that concern the file.
//
// Watch is called by one thread at a time (the log's writer); Changes from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace app {

class LogFileWatch {
 public:
  // `path`: where the file lives; nothing is watched before Watch.
  explicit LogFileWatch(const std::string& path);
  ~LogFileWatch();
  LogFileWatch(const LogFileWatch&) = delete;
  LogFileWatch& operator=(const LogFileWatch&) = delete;

  // Watches the file open at `fd` (just opened at the path) and the entries
  // of its name in its folder, in place of the file watched before. False
  // when inotify cannot (no instance, watch limit reached, no /proc): the
  // caller must then check the file itself.
  bool Watch(int fd);

  // How many reports so far: an event on the watched file (link count,
  // attributes, moved, deleted), on its folder itself, or on an entry of
  // the file's name in the folder (created, moved in or out, deleted), or
  // events dropped by an overflowing queue. Any thread.
  uint64_t Changes() const { return FChanges.load(std::memory_order_acquire); }

  // Returns once every event queued before the call is counted in Changes
  // (at once when nothing is watched; after 10 s at most). Any thread but
  // the watch's own.
  void Settle();

 private:
  void Run();
  // Counts the events in `buffer` that concern the file.
  void Report(const char* buffer, long size);

  const std::string FFolder;
  const std::string FName;  // the file's name in FFolder
  int FInotify = -1;        // set before the thread starts, then constant
  int FWake = -1;           // eventfd that wakes the thread to settle or stop
  int FFileWatch = -1;      // Watch's caller only
  bool FBroken = false;     // Watch's caller only: inotify failed once
  std::thread FThread;
  std::atomic<uint64_t> FChanges{0};
  std::atomic<uint64_t> FSettleAsked{0};
  std::atomic<uint64_t> FSettled{0};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FRunning{false};  // FThread started, FWake set
};

}  // namespace app
