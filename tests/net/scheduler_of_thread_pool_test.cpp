#include "net/SchedulerOfThreadPool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/DateTime.h"
#include "net/Context.h"
#include "net/IOHandler.h"
#include "net/IOHandlerSocket.h"
#include "net/ServerIOHandler.h"
#include "net/TCPConnection.h"
#include "net/TCPServer.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/RawClient.h"
#include "support/Waiting.h"

namespace {

using test::Counter;
using test::Event;
using test::RawClient;
using test::ThreadCount;
using test::WaitUntil;

// Each context's connect and disconnect events as they come: a fault is a
// connect of a context already connected, or a disconnect of one that is
// not. Any thread.
class EventLedger {
 public:
  void Connect(VxContext* context) {
    {
      std::lock_guard guard(FLock);
      if (!FOpen.insert(context).second) ++FFaults;
    }
    connects.Increment();
  }
  void Disconnect(VxContext* context) {
    {
      std::lock_guard guard(FLock);
      if (FOpen.erase(context) == 0) ++FFaults;
    }
    disconnects.Increment();
  }
  int Faults() {
    std::lock_guard guard(FLock);
    return FFaults;
  }

  Counter connects;
  Counter disconnects;

 private:
  std::mutex FLock;
  std::set<VxContext*> FOpen;  // guarded by FLock
  int FFaults = 0;             // guarded by FLock
};

// A TCP server whose parked connections may be given an idle time limit.
class PoolServer : public VxTCPServer {
 public:
  ~PoolServer() override { SetActive(false); }

  // 0: no limit (the TCP server's own answer).
  std::atomic<int> idleLimitMs{0};
  // False: a step goes on without asking the connection whether it is still
  // connected (which pulls in what has arrived), as the HTTP server's does.
  std::atomic<bool> probeAfterStep{true};
  // True: every step ends the connection.
  std::atomic<bool> endAfterStep{false};

 protected:
  bool ExecuteStep(VxContext* context) override {
    if (endAfterStep.load()) {
      if (OnExecute) OnExecute(context);
      return false;
    }
    if (probeAfterStep.load()) return VxTCPServer::ExecuteStep(context);
    if (OnExecute) OnExecute(context);
    return true;
  }
  uint64_t IdleDeadline(VxContext* context) override {
    const int limit = idleLimitMs.load();
    if (limit <= 0) return VxTCPServer::IdleDeadline(context);
    return core::TickCount64() + static_cast<uint64_t>(limit);
  }
};

// What the handlers of one factory did, counted together. Any thread.
struct HandOuts {
  std::atomic<int> fromInside{0};  // lines handed out without a receive from the socket
  std::atomic<int> nothingYet{0};  // receives that brought part of a line only
};

// A stack handler that, as a TLS layer does, takes more from its socket than
// it hands out: each receive hands out one whole line and keeps the rest of
// what the socket gave inside the handler, where the socket's readiness no
// longer shows it.
class LineAtATimeHandler : public VxIOHandlerStack {
 public:
  explicit LineAtATimeHandler(std::shared_ptr<HandOuts> handOuts)
      : FHandOuts(std::move(handOuts)) {}

  bool HasPendingInput() const override {
    return VxIOHandlerStack::HasPendingInput() || HoldsALine();
  }

 protected:
  bool Readable(int msec) override { return HoldsALine() || VxIOHandlerStack::Readable(msec); }
  net::Received ReceiveRaw(VxBytes& buffer) override {
    if (HoldsALine()) {
      ++FHandOuts->fromInside;
    } else {
      const net::Received received = VxIOHandlerStack::ReceiveRaw(buffer);
      if (received.kind != net::Received::kBytes) return received;
      FHeld.append(buffer.begin(), buffer.begin() + received.count);
      if (!HoldsALine()) {
        ++FHandOuts->nothingYet;
        return net::Received::NothingYet();
      }
    }
    const size_t count = std::min(FHeld.find('\n') + 1, buffer.size());
    std::copy_n(FHeld.begin(), count, buffer.begin());
    FHeld.erase(0, count);
    return net::Received::Bytes(static_cast<int>(count));
  }

 private:
  bool HoldsALine() const { return FHeld.find('\n') != std::string::npos; }

  const std::shared_ptr<HandOuts> FHandOuts;
  std::string FHeld;
};

// Serves lines on a pool it is given: each step reads one line and sends it
// back; "lent" first waits until the test releases the slow handlers.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest() {
    server.SetName(u"PoolServer");
    server.SetScheduler(&pool);
    server.OnConnect = [this](VxContext* context) { ledger.Connect(context); };
    server.OnDisconnect = [this](VxContext* context) { ledger.Disconnect(context); };
    server.OnExecute = [this](VxContext* context) {
      VxIOHandler& io = context->Connection()->RequireIOHandler();
      const String line = io.ReadLn();
      if (line == u"lent") {
        slowEntered.Increment();
        EXPECT_TRUE(release.Wait());
      }
      io.WriteLn(line);
    };
  }
  ~PoolTest() override { server.SetActive(false); }

  uint16_t Start() { return test::ListenOnLoopback(server); }

  EventLedger ledger;
  Counter slowEntered;
  Event release;
  // Outlive the server, which only borrows them: the pool, and the factory
  // of the connections' handlers for a test that gives the server one.
  VxSchedulerOfThreadPool pool;
  VxServerIOHandlerStack handlers;
  // Last: its threads end before the state its events use goes.
  PoolServer server;
};

TEST(PoolDefaultsTest, ImplicitSchedulerIsAPoolOfTheCoreCountAtLeastTwo) {
  EXPECT_EQ(VxSchedulerOfThreadPool::StartWorkers(),
            std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
  EXPECT_EQ(VxSchedulerOfThreadPool::kDefaultMaxWorkers, 512);
  EXPECT_EQ(VxSchedulerOfThreadPool::kDefaultIdleShrinkTime, std::chrono::seconds(30));
  VxTCPServer server;
  server.OnExecute = [](VxContext* context) {
    VxIOHandler& io = context->Connection()->RequireIOHandler();
    io.WriteLn(io.ReadLn());
  };
  // Started and stopped once first, so that what is made once per process
  // (a sanitizer's own thread) is in the count before.
  const uint16_t port = test::ListenOnLoopback(server);
  server.SetActive(false);
  const int threadsBefore = ThreadCount();
  server.SetActive(true);
  auto* pool = dynamic_cast<VxSchedulerOfThreadPool*>(server.Scheduler());
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->MaxWorkers(), 512);
  EXPECT_EQ(pool->IdleShrinkTime(), std::chrono::seconds(30));
  EXPECT_EQ(pool->WorkerCount(), VxSchedulerOfThreadPool::StartWorkers());
  // The listener, the workers and their supervisor.
  EXPECT_EQ(ThreadCount(), threadsBefore + 1 + pool->WorkerCount() + 1);
  RawClient client(port);
  EXPECT_EQ(client.SendAndReadLine("bonjour"), "bonjour");
  server.SetActive(false);
  // A joined thread leaves /proc/self/task a moment after its join returns;
  // one that was leaving when the count was taken may have gone since.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; })) << ThreadCount();
}

TEST_F(PoolTest, AThousandConnectionsWithOneRequestEachAreAllServed) {
  constexpr int kClients = 1000;
  const uint16_t port = Start();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Connected()) << index;
  }
  // All open at once; every one sends, then all read.
  for (int index = 0; index < kClients; ++index) {
    ASSERT_TRUE(clients[index]->Send("ligne " + std::to_string(index) + "\r\n"));
  }
  for (int index = 0; index < kClients; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(clients[index]->ReadLine(), "ligne " + std::to_string(index));
  }
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCount() == kClients; }));
  // A few workers served them all.
  EXPECT_LT(pool.WorkerCount(), kClients / 10);
  clients.clear();
  ASSERT_TRUE(ledger.disconnects.WaitFor(kClients));
  EXPECT_EQ(ledger.connects.Value(), kClients);
  EXPECT_EQ(ledger.Faults(), 0);
  EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(pool.ParkedCount(), 0);
}

TEST_F(PoolTest, NewConnectionIsConnectedAtOnceThenParkedWithoutAThread) {
  const uint16_t port = Start();
  RawClient client(port);
  ASSERT_TRUE(client.Connected());
  // Nothing sent: the connect event comes from the accept alone.
  ASSERT_TRUE(ledger.connects.WaitFor(1));
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCount() == 1; }));
  EXPECT_EQ(pool.BusyWorkerCount(), 0);
  EXPECT_EQ(client.SendAndReadLine("enfin"), "enfin");
}

TEST_F(PoolTest, LinesSentTogetherAreAnsweredInOrderWithoutParkingBetween) {
  const uint16_t port = Start();
  RawClient client(port);
  std::string lines;
  for (int index = 0; index < 50; ++index) lines += "ligne " + std::to_string(index) + "\r\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Send(lines));
    for (int index = 0; index < 50; ++index) {
      EXPECT_EQ(client.ReadLine(), "ligne " + std::to_string(index));
    }
    // Parked between the rounds.
    EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCount() == 1; }));
  }
}

TEST_F(PoolTest, InputHeldInsideTheHandlerIsServedNotParked) {
  // The factory carries what its handlers share.
  auto handOuts = std::make_shared<HandOuts>();
  handlers.SetIOHandlerSocketClass(
      [handOuts] { return std::make_unique<LineAtATimeHandler>(handOuts); });
  server.SetIOHandler(&handlers);
  server.probeAfterStep = false;
  const uint16_t port = Start();
  RawClient client(port);
  // One segment: the first receive from the socket takes all three lines,
  // and the socket has nothing more to report.
  ASSERT_TRUE(client.Send("un\r\ndeux\r\ntrois\r\n"));
  EXPECT_EQ(client.ReadLine(), "un");
  EXPECT_EQ(client.ReadLine(), "deux");
  EXPECT_EQ(client.ReadLine(), "trois");
  EXPECT_EQ(handOuts->fromInside.load(), 2);
  // Parked once nothing is held any more.
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCount() == 1; }));
  // Part of a line brings nothing yet, which keeps the connection: the rest
  // completes it.
  ASSERT_TRUE(client.Send("qua"));
  ASSERT_TRUE(WaitUntil([&] { return handOuts->nothingYet.load() == 1; }));
  EXPECT_EQ(client.SendAndReadLine("tre"), "quatre");
  EXPECT_EQ(ledger.disconnects.Value(), 0);
  EXPECT_EQ(ledger.Faults(), 0);
}

TEST_F(PoolTest, SlowHandlerHoldsOneWorkerWhileOtherConnectionsAreServed) {
  const uint16_t port = Start();
  RawClient slow(port);
  ASSERT_TRUE(slow.Send("lent\r\n"));
  ASSERT_TRUE(slowEntered.WaitFor(1));
  for (int index = 0; index < 20; ++index) {
    SCOPED_TRACE(index);
    RawClient other(port);
    EXPECT_EQ(other.SendAndReadLine("vite " + std::to_string(index)),
              "vite " + std::to_string(index));
  }
  EXPECT_TRUE(WaitUntil([&] { return pool.BusyWorkerCount() == 1; }));
  release.Set();
  EXPECT_EQ(slow.ReadLine(), "lent");
}

TEST_F(PoolTest, GrowsWhileEveryWorkerIsBusyUpToItsMostThenShrinksToItsStart) {
  const int start = VxSchedulerOfThreadPool::StartWorkers();
  const int most = start + 2;
  pool.SetMaxWorkers(most);
  pool.SetIdleShrinkTime(std::chrono::milliseconds(300));
  const uint16_t port = Start();
  ASSERT_EQ(pool.WorkerCount(), start);

  // One more slow request than the pool may have workers.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int index = 0; index <= most; ++index) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->Send("lent\r\n"));
  }
  ASSERT_TRUE(slowEntered.WaitFor(most));
  EXPECT_EQ(pool.WorkerCount(), most);
  EXPECT_EQ(pool.BusyWorkerCount(), most);
  // The last one waits for a worker: none is added past the most.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(slowEntered.Value(), most);
  EXPECT_EQ(pool.WorkerCount(), most);

  release.Set();
  for (auto& client : slow) EXPECT_EQ(client->ReadLine(), "lent");
  EXPECT_EQ(slowEntered.Value(), most + 1);

  // Idle for the shrink time: back to the start count, and not below it.
  const int threadsAtMost = ThreadCount();
  EXPECT_TRUE(WaitUntil([&] { return pool.WorkerCount() == start; }));
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsAtMost - (most - start); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(pool.WorkerCount(), start);
  for (auto& client : slow) EXPECT_EQ(client->SendAndReadLine("encore"), "encore");
}

TEST_F(PoolTest, StopEndsParkedAndBusyConnectionsAndJoinsEveryWorker) {
  constexpr int kParked = 20;
  constexpr int kBusy = 2;
  // Started and stopped once first, so that what is made once per process
  // (a sanitizer's own thread) is in the count before.
  Start();
  server.SetActive(false);
  const int threadsBefore = ThreadCount();
  const uint16_t port = Start();
  std::vector<std::unique_ptr<RawClient>> parked;
  for (int index = 0; index < kParked; ++index) {
    parked.push_back(std::make_unique<RawClient>(port));
    ASSERT_EQ(parked.back()->SendAndReadLine("servi"), "servi");
  }
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int index = 0; index < kBusy; ++index) {
    busy.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(busy.back()->Send("lent\r\n"));
  }
  ASSERT_TRUE(slowEntered.WaitFor(kBusy));
  ASSERT_TRUE(WaitUntil([&] { return pool.ParkedCount() == kParked; }));

  std::atomic<bool> stopReturned{false};
  std::thread stopper([&] {
    server.SetActive(false);
    stopReturned = true;
  });
  // Every connection is closed, parked or busy ...
  for (auto& client : parked) EXPECT_EQ(client->ReadUntilClosed(), "");
  for (auto& client : busy) EXPECT_EQ(client->ReadUntilClosed(), "");
  ASSERT_TRUE(ledger.disconnects.WaitFor(kParked));
  // ... but the stop waits for the handlers.
  EXPECT_FALSE(stopReturned.load());
  release.Set();
  stopper.join();

  EXPECT_EQ(ledger.connects.Value(), kParked + kBusy);
  EXPECT_EQ(ledger.disconnects.Value(), kParked + kBusy);
  EXPECT_EQ(ledger.Faults(), 0);
  EXPECT_EQ(server.OpenConnections(), 0);
  EXPECT_EQ(pool.WorkerCount(), 0);
  EXPECT_EQ(pool.ParkedCount(), 0);
  // A joined thread leaves /proc/self/task a moment after its join returns;
  // one that was leaving when the count was taken may have gone since.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; })) << ThreadCount();

  // The pool starts again with the server.
  const uint16_t again = Start();
  RawClient client(again);
  EXPECT_EQ(client.SendAndReadLine("de nouveau"), "de nouveau");
  EXPECT_EQ(pool.WorkerCount(), VxSchedulerOfThreadPool::StartWorkers());
}

TEST_F(PoolTest, ParkedConnectionPastItsIdleDeadlineIsClosedWithItsDisconnectEvent) {
  server.idleLimitMs = 200;
  const uint16_t port = Start();
  struct Case {
    const char* name;
    bool servedFirst;  // one line answered before the connection idles
  };
  const Case cases[] = {{"idle from the start", false}, {"idle after a line", true}};
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int index = 0; index < 5; ++index) {
      clients.push_back(std::make_unique<RawClient>(port));
      if (c.servedFirst) {
        ASSERT_EQ(clients.back()->SendAndReadLine("un"), "un");
      }
    }
    connections += 5;
    for (auto& client : clients) EXPECT_EQ(client->ReadUntilClosed(), "");
    ASSERT_TRUE(ledger.disconnects.WaitFor(connections));
    EXPECT_EQ(pool.ParkedCount(), 0);
  }
  EXPECT_EQ(ledger.Faults(), 0);
  EXPECT_EQ(ledger.connects.Value(), connections);
}

// Output the socket cannot take at once: the worker lets go of the
// connection, which waits in the set for room to send; a step that ends the
// connection has its output sent whole before the close.
class PoolOutputTest : public PoolTest {
 protected:
  static constexpr size_t kAnswerBytes = 16 * 1024 * 1024;

  PoolOutputTest() {
    server.endAfterStep = true;
    server.OnExecute = [](VxContext* context) {
      VxIOHandler& io = context->Connection()->RequireIOHandler();
      static_cast<void>(io.ReadLn());
      io.Write(VxBytes(kAnswerBytes, 'x'));
    };
  }
};

TEST_F(PoolOutputTest, PendingOutputHoldsNoWorkerAndGoesWholeBeforeTheClose) {
  const uint16_t port = Start();
  RawClient client(port, test::Loopback::kIPv4, 64 * 1024);
  ASSERT_TRUE(client.Send("tout\r\n"));
  // The client reads nothing yet: the answer waits in the set.
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCount() == 1 && pool.BusyWorkerCount() == 0; }));
  EXPECT_EQ(ledger.disconnects.Value(), 0);
  const std::optional<std::string> received = client.ReadUntilClosed();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->size(), kAnswerBytes);
  EXPECT_EQ(received->find_first_not_of('x'), std::string::npos);
  ASSERT_TRUE(ledger.disconnects.WaitFor(1));
  EXPECT_EQ(pool.ParkedCount(), 0);
  EXPECT_EQ(ledger.Faults(), 0);
}

TEST_F(PoolOutputTest, OutputWithoutProgressForTheSendTimeoutEndsTheConnection) {
  pool.SetSendTimeout(std::chrono::milliseconds(300));
  const uint16_t port = Start();
  RawClient client(port, test::Loopback::kIPv4, 64 * 1024);
  ASSERT_TRUE(client.Send("tout\r\n"));
  // Never read: closed with its disconnect event, its output cut short.
  ASSERT_TRUE(ledger.disconnects.WaitFor(1));
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCount() == 0; }));
  const std::optional<std::string> received = client.ReadUntilClosed();
  ASSERT_TRUE(received.has_value());
  EXPECT_LT(received->size(), kAnswerBytes);
  EXPECT_EQ(ledger.Faults(), 0);
}

}  // namespace
