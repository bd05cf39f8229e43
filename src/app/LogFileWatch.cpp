#include "app/LogFileWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace app {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What makes the file held no longer the file at the path, or may.
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

LogFileWatch::LogFileWatch(const std::string& path)
    : FFolder(FolderOf(path)), FName(NameOf(path)) {}

LogFileWatch::~LogFileWatch() {
  if (FThread.joinable()) {
    FStopping.store(true);
    const uint64_t one = 1;
    (void)!write(FWake, &one, sizeof one);
    FThread.join();
  }
  if (FInotify >= 0) close(FInotify);
  if (FWake >= 0) close(FWake);
}

bool LogFileWatch::Watch(int fd) {
  if (FBroken) return false;
  if (!FThread.joinable()) {
    FInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FWake = eventfd(0, EFD_CLOEXEC);
    if (FInotify < 0 || FWake < 0) {
      FBroken = true;
      return false;
    }
    FThread = std::thread([this] { Run(); });
    FRunning.store(true);
  }
  // The descriptor's link names the file held, whatever is at the path now.
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  const int fileWatch = inotify_add_watch(FInotify, held.c_str(), kFileEvents);
  if (fileWatch < 0) return false;
  // The file moved away keeps its watch until replaced: only one is wanted.
  if (FFileWatch >= 0 && FFileWatch != fileWatch) inotify_rm_watch(FInotify, FFileWatch);
  FFileWatch = fileWatch;
  return inotify_add_watch(FInotify, FFolder.c_str(), kFolderEvents) >= 0;
}

void LogFileWatch::Settle() {
  if (!FRunning.load()) return;
  const uint64_t asked = FSettleAsked.fetch_add(1) + 1;
  const uint64_t one = 1;
  (void)!write(FWake, &one, sizeof one);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FSettled.load() < asked && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LogFileWatch::Report(const char* buffer, long size) {
  uint64_t reports = 0;
  long at = 0;
  while (at + static_cast<long>(sizeof(inotify_event)) <= size) {
    inotify_event event{};
    std::memcpy(&event, buffer + at, sizeof event);
    const char* name = buffer + at + sizeof event;
    at += static_cast<long>(sizeof event + event.len);
    // A watch removed (ours, or with its file) says nothing new.
    if ((event.mask & IN_IGNORED) != 0) continue;
    // Other names in the folder do not concern the file.
    if (event.len > 0 && FName != name) continue;
    ++reports;
  }
  if (reports > 0) FChanges.fetch_add(reports, std::memory_order_release);
}

void LogFileWatch::Run() {
  alignas(inotify_event) char buffer[4096];
  pollfd waits[2] = {{FInotify, POLLIN, 0}, {FWake, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, -1) < 0) {
      // Short of memory: the events wait in their queue meanwhile.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    uint64_t asked = 0;
    if ((waits[1].revents & POLLIN) != 0) {
      if (FStopping.load()) return;
      uint64_t wakes = 0;
      (void)!read(FWake, &wakes, sizeof wakes);
      // Everything queued before this settling was asked is read below.
      asked = FSettleAsked.load();
    }
    for (;;) {
      const long size = read(FInotify, buffer, sizeof buffer);
      if (size <= 0) break;
      Report(buffer, size);
    }
    if (asked > 0) FSettled.store(asked);
  }
}

}  // namespace app
