// A server's count of open connections, and the place one connection holds
// in it until it is over.
#pragma once

#include <atomic>
#include <memory>

namespace net {

// Connections a server holds open. Shared with the connections' contexts,
// which a connection thread may free after the server stopped waiting for
// it. Any thread.
class ConnectionCount {
 public:
  // Counts one more connection unless `limit` are already open; false then.
  bool TryAdd(int limit) {
    int open = FOpen.load();
    do {
      if (open >= limit) return false;
    } while (!FOpen.compare_exchange_weak(open, open + 1));
    return true;
  }
  void Remove() { FOpen.fetch_sub(1); }
  int Open() const { return FOpen.load(); }

 private:
  std::atomic<int> FOpen{0};
};

// One connection's place in a ConnectionCount, given back when the slot goes
// (or another slot is moved into it). Empty slots count nothing.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  // Takes the place `count` already counted for this connection.
  explicit ConnectionSlot(std::shared_ptr<ConnectionCount> count) : FCount(std::move(count)) {}
  ~ConnectionSlot() { Release(); }
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
      Release();
      FCount = std::move(other.FCount);
    }
    return *this;
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  void Release() {
    if (FCount) FCount->Remove();
    FCount.reset();
  }

  std::shared_ptr<ConnectionCount> FCount;
};

}  // namespace net
