/*
 * Runs a VxTCPServer on real loopback sockets and checks activation, serving, failures and
 * deactivation, both as a raw client sees them and through the server's events. Listener threads
 * accept connections, and each connection is served on a thread of its own that calls OnExecute.
 * Events therefore run beside the test body, which shares state with them through the fixture's
 * lock, counters, events and atomics. Bindings, handlers and schedulers are set up before
 * SetActive(true), and a test whose events use its local variables must deactivate the server
 * before those go away.
 */
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/IOHandlerSocket.h"
#include "net/ListenerThread.h"
#include "net/Scheduler.h"
#include "net/ServerIOHandler.h"
#include "net/Stack.h"
#include "net/TCPConnection.h"
#include "net/TCPServer.h"
#include "net/ThreadWithTask.h"
#include "support/Ports.h"
#include "support/RawClient.h"
#include "support/Waiting.h"

namespace {

using test::Counter;
using test::Event;
using test::FreePort;
using test::PortHolder;
using test::RawClient;

// Tells the tests how many default bindings to expect: two with IPv6, otherwise one. The null
// check covers a moment when no shared stack exists.
bool SystemOffersIPv6() {
  return SharedStack() != nullptr && SharedStack()->SupportsIPv6();
}

// Reads one line and sends it back; "boom" raises instead.
void EchoOneLine(VxContext* context) {
  // Handles one line per call. A second line on the same connection is answered because the server
  // calls OnExecute again while the connection lasts.
  VxIOHandler& io = context->Connection()->RequireIOHandler();
  String line = io.ReadLn();
  if (line == u"boom") VxError::Toss(u"panne du gestionnaire");
  io.WriteLn(line);
}

// Gives each test an inactive echo server that records exceptions and counts disconnects. A test
// that assigns its own OnException or OnDisconnect replaces this recording, so the matching
// counter moves only if the new handler increments it.
class TcpServerTest : public ::testing::Test {
 protected:
  TcpServerTest() {
    server.SetName(u"TestServer");
    server.OnExecute = EchoOneLine;
    server.OnException = [this](VxContext*, const std::exception& error) {
      std::lock_guard guard(lock);
      // An entry reads like "VxError: panne du gestionnaire": class name, colon, message.
      exceptions.push_back(net::ExceptionClassName(error) + u": " + net::ExceptionMessage(error));
      // Counted after the entry is stored, so a test woken by WaitFor finds the text already
      // there.
      exceptionCount.Increment();
    };
    server.OnDisconnect = [this](VxContext*) { disconnects.Increment(); };
  }

  // Activates with one explicit binding on 127.0.0.1 at a port of the system's choice.
  uint16_t StartOnLoopback() { return test::ListenOnLoopback(server); }

  // Returns a copy made under the lock, so the caller can compare it while connection threads go
  // on recording.
  std::vector<String> Exceptions() {
    std::lock_guard guard(lock);
    return exceptions;
  }

  std::mutex lock;
  std::vector<String> exceptions;  // guarded by lock
  Counter exceptionCount;
  Counter disconnects;
  // Last, so that its threads are gone before the state its events use.
  VxTCPServer server;
};

// Deactivates the server when a test body ends, before the test's own
// variables that the server's events use go away.
class DeactivateAtEnd {
 public:
  explicit DeactivateAtEnd(VxCustomTCPServer& server) : FServer(server) {}
  // Also runs after a test has already deactivated the server itself, so it relies on a repeated
  // SetActive(false) doing no harm.
  ~DeactivateAtEnd() { FServer.SetActive(false); }
  // Not copyable, so one guard means one deactivation at one known point.
  DeactivateAtEnd(const DeactivateAtEnd&) = delete;
  DeactivateAtEnd& operator=(const DeactivateAtEnd&) = delete;

 private:
  VxCustomTCPServer& FServer;
};

TEST_F(TcpServerTest, DefaultBindingsListenOnBothFamiliesAtDefaultPort) {
  const uint16_t port = FreePort();
  std::vector<String> peers;
  // Declared after peers: locals are destroyed in reverse order, so the server stops before the
  // vector its OnConnect writes to is gone.
  DeactivateAtEnd deactivate(server);
  server.OnConnect = [&](VxContext* context) {
    std::lock_guard guard(lock);
    peers.push_back(context->Binding()->PeerIP());
  };
  server.SetDefaultPort(port);
  server.SetActive(true);
  ASSERT_TRUE(server.Active());

  const bool ipv6 = SystemOffersIPv6();
  ASSERT_EQ(server.Bindings().Count(), ipv6 ? 2 : 1);
  EXPECT_EQ(server.ListenerCount(), static_cast<size_t>(server.Bindings().Count()));
  EXPECT_EQ(server.Bindings()[0]->IPVersion(), Vx_IPv4);
  EXPECT_EQ(server.Bindings()[0]->IP(), u"0.0.0.0");
  EXPECT_EQ(server.Bindings()[0]->Port(), port);

  RawClient v4(port);
  ASSERT_TRUE(v4.Connected());
  // The answer shows that this connection has reached OnExecute, so its OnConnect has already
  // recorded the peer. Because the IPv6 client connects after this, the order in peers is fixed.
  EXPECT_EQ(v4.SendAndReadLine("bonjour"), "bonjour");

  if (ipv6) {
    EXPECT_EQ(server.Bindings()[1]->IPVersion(), Vx_IPv6);
    EXPECT_EQ(server.Bindings()[1]->IP(), u"::");
    EXPECT_EQ(server.Bindings()[1]->Port(), port);
    RawClient v6(port, test::Loopback::kIPv6);
    ASSERT_TRUE(v6.Connected());
    EXPECT_EQ(v6.SendAndReadLine("salut"), "salut");
  }
  std::lock_guard guard(lock);
  std::vector<String> expected{u"127.0.0.1"};
  if (ipv6) expected.push_back(u"::1");
  EXPECT_EQ(peers, expected);
}

TEST_F(TcpServerTest, ActivationFiresBindAndListenerEventsWithThreadNames) {
  std::vector<VxSocketHandle*> beforeBind;
  int afterBind = 0;
  std::vector<String> listenerNames;
  server.OnBeforeBind = [&](VxSocketHandle* binding) {
    // Called before the bind: the socket exists, the port is not chosen yet.
    EXPECT_TRUE(binding->HandleAllocated());
    EXPECT_EQ(binding->Port(), 0);
    beforeBind.push_back(binding);
  };
  server.OnAfterBind = [&](VxCustomTCPServer* sender) {
    EXPECT_EQ(sender, &server);
    ++afterBind;
  };
  Counter listenersRunning;
  DeactivateAtEnd deactivate(server);
  // Fires on the listener threads, hence the lock around the shared vector. The inner block
  // releases it before the counter wakes the test.
  server.OnBeforeListenerRun = [&](VxThread* thread) {
    {
      std::lock_guard guard(lock);
      listenerNames.push_back(thread->Name());
    }
    listenersRunning.Increment();
  };
  // Both bindings leave the port at 0, so the system gives each its own and they do not collide on
  // the same address.
  for (int index = 0; index < 2; ++index) {
    VxSocketHandle* binding = server.Bindings().Add();
    binding->SetIP(u"127.0.0.1");
  }
  server.SetActive(true);
  // The listeners start on their own threads, so SetActive returning does not mean that both names
  // are recorded yet.
  ASSERT_TRUE(listenersRunning.WaitFor(2));
  EXPECT_EQ(beforeBind, (std::vector<VxSocketHandle*>{server.Bindings()[0], server.Bindings()[1]}));
  // Once for the whole activation, although two sockets were bound.
  EXPECT_EQ(afterBind, 1);
  std::lock_guard guard(lock);
  // The two threads may report in either order; sorting makes the comparison independent of that.
  std::sort(listenerNames.begin(), listenerNames.end());
  EXPECT_EQ(listenerNames,
            (std::vector<String>{u"TestServer Listener #1", u"TestServer Listener #2"}));
  EXPECT_EQ(server.Scheduler()->Name(), u"TestServerScheduler");
}

// The backlog the kernel keeps for the IPv4 listening socket on `port`, read
// through the socket diagnostics netlink interface; -1 when none is found.
int ListenBacklogOf(uint16_t port) {
  // Every failure on the way ends in -1: no socket here, an incomplete send below, or no entry for
  // the port in the answer.
  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // The dump flag asks for all matching sockets rather than one. The answer can span several
  // datagrams, which is why the receiving loop runs until a message of another type arrives.
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  // The field is a bit mask of TCP states, one bit per state number. TCP_LISTEN is 10, so the mask
  // is 1024 and selects listening sockets.
  query.request.idiag_states = 1u << TCP_LISTEN;
  int backlog = -1;
  if (send(diag, &query, sizeof(query), 0) == static_cast<ssize_t>(sizeof(query))) {
    // Aligned because the bytes are read in place as nlmsghdr structures.
    alignas(nlmsghdr) char answer[16384];
    bool done = false;
    while (!done) {
      ssize_t length = recv(diag, answer, sizeof(answer), 0);
      if (length <= 0) break;
      // NLMSG_NEXT also lowers length by the size of the message it steps over, so NLMSG_OK turns
      // false at the end of the datagram and the outer loop receives the next one.
      for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, length);
           message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
          done = true;  // NLMSG_DONE or NLMSG_ERROR
          break;
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // the kernel's netlink macros cast
        const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
#pragma GCC diagnostic pop
        // For a listening socket the write-queue field is its backlog.
        if (ntohs(socketInfo->id.idiag_sport) == port) backlog = socketInfo->idiag_wqueue;
      }
    }
  }
  close(diag);
  return backlog;
}

TEST_F(TcpServerTest, ListenBacklogHoldsABurstOfConnections) {
  EXPECT_GE(server.ListenQueue(), 511);
  const uint16_t port = StartOnLoopback();
  // Linux caps a requested backlog at net.core.somaxconn, so the two values agree only where that
  // limit is at least ListenQueue().
  EXPECT_EQ(ListenBacklogOf(port), server.ListenQueue());
}

TEST_F(TcpServerTest, EchoServesManyConcurrentClients) {
  constexpr int kClients = 24;
  // Room for every connection attempt at once: beyond the backlog the system
  // would make some clients retry their connection later.
  server.SetListenQueue(kClients);
  const uint16_t port = StartOnLoopback();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Connected());
  }
  // Every client first sends, then all read: the connections are served at
  // the same time, each on its own thread.
  for (int index = 0; index < kClients; ++index) {
    ASSERT_TRUE(clients[index]->Send("ligne " + std::to_string(index) + "\r\n"));
  }
  for (int index = 0; index < kClients; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(clients[index]->ReadLine(), "ligne " + std::to_string(index));
  }
  // Each answered context has joined the list and waits for its next line.
  EXPECT_EQ(server.Contexts().Count(), static_cast<size_t>(kClients));
  // A second round on the same connections shows that each thread kept its client after the first
  // answer.
  for (int index = 0; index < kClients; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(clients[index]->SendAndReadLine("encore"), "encore");
  }
}

TEST_F(TcpServerTest, ClientThatVanishesEndsOnlyItsOwnConnection) {
  std::vector<std::string> order;
  server.OnConnect = [&](VxContext*) {
    std::lock_guard guard(lock);
    order.push_back("Connect");
  };
  server.OnDisconnect = [&](VxContext*) {
    std::lock_guard guard(lock);
    order.push_back("Disconnect");
  };
  // Starts as true so that the check fails if the handler never looked.
  bool listedAtException = true;
  DeactivateAtEnd deactivate(server);
  server.OnException = [&](VxContext* context, const std::exception& error) {
    {
      std::lock_guard guard(lock);
      order.push_back(dynamic_cast<const VxConnClosedGracefullyError*>(&error) != nullptr
                          ? "ConnClosedGracefully"
                          : "other");
      // The contexts list is locked while the fixture's lock is held. Code that needs both must
      // take them in this order, or two threads can block each other.
      net::ListLock<VxContext> contexts(server.Contexts());
      listedAtException = std::find(contexts.Items().begin(), contexts.Items().end(), context) !=
                          contexts.Items().end();
    }
    exceptionCount.Increment();
  };
  const uint16_t port = StartOnLoopback();
  RawClient stays(port);
  ASSERT_EQ(stays.SendAndReadLine("un"), "un");
  {
    RawClient vanishes(port);
    ASSERT_TRUE(vanishes.Connected());
    ASSERT_TRUE(vanishes.Send("ligne sans fin"));  // partial line, then gone
  }
  // OnException is the last event of the broken connection, so waiting for it means the whole
  // sequence is recorded.
  ASSERT_TRUE(exceptionCount.WaitFor(1));
  {
    std::lock_guard guard(lock);
    // The two connects come first, then the vanished client's disconnect, and its exception last.
    // By then its context has left the list, as the next check confirms.
    EXPECT_EQ(order, (std::vector<std::string>{"Connect", "Connect", "Disconnect",
                                               "ConnClosedGracefully"}));
    EXPECT_FALSE(listedAtException);
  }
  EXPECT_EQ(stays.SendAndReadLine("deux"), "deux");
  EXPECT_EQ(server.Contexts().Count(), 1u);
}

TEST_F(TcpServerTest, ExceptionInOnExecuteReachesOnExceptionAndEndsOnlyThatConnection) {
  const uint16_t port = StartOnLoopback();
  RawClient healthy(port);
  RawClient failing(port);
  ASSERT_EQ(healthy.SendAndReadLine("avant"), "avant");
  ASSERT_TRUE(failing.Send("boom\r\n"));
  // EchoOneLine raises before it writes, so the client sees the connection close without a single
  // byte.
  EXPECT_EQ(failing.ReadUntilClosed(), "");
  // The client may notice the closed socket before the event has run, hence the wait before
  // reading the list.
  ASSERT_TRUE(exceptionCount.WaitFor(1));
  EXPECT_EQ(Exceptions(), (std::vector<String>{u"VxError: panne du gestionnaire"}));
  EXPECT_EQ(healthy.SendAndReadLine("apres"), "apres");
}

TEST_F(TcpServerTest, StopClosesIdleConnectionsAndReturnsAfterEveryThreadEnded) {
  std::atomic<int> liveContexts{0};
  std::atomic<int> madeContexts{0};
  DeactivateAtEnd deactivate(server);
  // Counts itself in its constructor and destructor, so liveContexts gives the number of contexts
  // that exist at any moment. The counter is held by reference and must outlive the server's
  // activity.
  struct CountingContext : VxServerContext {
    CountingContext(std::unique_ptr<VxTCPConnection> connection, VxYarn* yarn,
                    net::ContextList* list, std::atomic<int>& live)
        : VxServerContext(std::move(connection), yarn, list), FLive(live) {
      ++FLive;
    }
    ~CountingContext() override { --FLive; }
    std::atomic<int>& FLive;
  };
  server.SetContextClass(
      [&](std::unique_ptr<VxTCPConnection> connection, VxYarn* yarn, net::ContextList* list) {
        // Counts creations and never goes down: ten clients must leave it at 10 even after
        // liveContexts has returned to 0.
        ++madeContexts;
        return std::make_unique<CountingContext>(std::move(connection), yarn, list, liveContexts);
      });
  const uint16_t port = StartOnLoopback();
  constexpr int kClients = 10;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.push_back(std::make_unique<RawClient>(port));
    // The answered line guarantees that the context exists and its thread is back waiting for
    // input, which is the idle state the test needs.
    ASSERT_EQ(clients.back()->SendAndReadLine("attente"), "attente");
  }
  EXPECT_EQ(liveContexts.load(), kClients);

  server.SetActive(false);

  // Nothing from here on waits: SetActive(false) must return with the listeners, contexts and
  // connection threads already gone.
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ListenerCount(), 0u);
  EXPECT_EQ(server.Contexts().Count(), 0u);
  // OnDisconnect also fires for connections that the server itself closes, once for each of the
  // ten.
  EXPECT_EQ(disconnects.Value(), kClients);
  EXPECT_EQ(madeContexts.load(), kClients);
  EXPECT_EQ(liveContexts.load(), 0);
  EXPECT_EQ(server.Scheduler(), nullptr);  // the implicit scheduler is gone
  for (auto& client : clients) EXPECT_EQ(client->ReadUntilClosed(), "");
  RawClient late(port);
  EXPECT_FALSE(late.Connected());
}

TEST_F(TcpServerTest, StopWaitsForARunningHandler) {
  Event handlerEntered;
  Event release;
  std::atomic<bool> handlerFinished{false};
  DeactivateAtEnd deactivate(server);
  server.OnExecute = [&](VxContext* context) {
    VxIOHandler& io = context->Connection()->RequireIOHandler();
    io.ReadLn();
    handlerEntered.Set();
    EXPECT_TRUE(release.Wait());
    handlerFinished = true;
  };
  const uint16_t port = StartOnLoopback();
  RawClient client(port);
  ASSERT_TRUE(client.Send("lent\r\n"));
  ASSERT_TRUE(handlerEntered.Wait());

  std::atomic<bool> stopReturned{false};
  bool handlerFinishedAtStopReturn = false;
  // Deactivation blocks until the handler ends, so it needs its own thread while the test body
  // keeps control of release.
  std::thread stopper([&] {
    server.SetActive(false);
    // Sampled right after SetActive returns. The plain bool needs no lock because the test reads
    // it after join().
    handlerFinishedAtStopReturn = handlerFinished.load();
    stopReturned = true;
  });
  // The deactivation closes the busy connection's socket, then waits.
  EXPECT_EQ(client.ReadUntilClosed(), "");
  // The handler is still held at release, so a deactivation that had returned by now would not
  // have waited for it.
  EXPECT_FALSE(stopReturned.load());
  // Must come before join(): the stopper waits for the handler, and the handler waits for this
  // event.
  release.Set();
  stopper.join();
  EXPECT_TRUE(handlerFinishedAtStopReturn);
}

TEST_F(TcpServerTest, RestartListensAgainOnTheBindingsOfTheFirstActivation) {
  // Port 0 lets the system choose, and the binding then reports the chosen port.
  server.SetDefaultPort(0);
  const bool ipv6 = SystemOffersIPv6();
  server.SetActive(true);
  const uint16_t port = server.Bindings()[0]->Port();
  ASSERT_NE(port, 0);
  {
    RawClient client(port);
    ASSERT_EQ(client.SendAndReadLine("premier"), "premier");
    // The client closes first, so the server's port keeps no closing connection.
  }
  ASSERT_TRUE(disconnects.WaitFor(1));
  server.SetActive(false);

  // A different default port shows that the default is applied when bindings are created. They
  // exist since the first activation, so they keep their port and their number.
  server.SetDefaultPort(FreePort());
  server.SetActive(true);
  ASSERT_TRUE(server.Active());
  EXPECT_EQ(server.Bindings().Count(), ipv6 ? 2 : 1);
  EXPECT_EQ(server.Bindings()[0]->Port(), port);
  RawClient again(port);
  EXPECT_EQ(again.SendAndReadLine("second"), "second");
}

TEST_F(TcpServerTest, PortInUseFailsWithTheBindMessageAndLeavesNothingOpen) {
  const PortHolder other;
  ASSERT_TRUE(other.Valid());
  // This binding succeeds and the next one fails, so activation has an open socket to undo before
  // the exception leaves it.
  VxSocketHandle* first = server.Bindings().Add();
  first->SetIP(u"127.0.0.1");
  first->SetPort(0);
  VxSocketHandle* taken = server.Bindings().Add();
  taken->SetIP(u"127.0.0.1");
  taken->SetPort(other.Port());
  try {
    server.SetActive(true);
    FAIL() << "no exception";
  } catch (const VxCouldNotBindSocketError& error) {
    EXPECT_EQ(error.Message(),
              u"Impossible de lier le socket. L'adresse et le port sont déjà en cours "
              u"d'utilisation.");
  }
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ListenerCount(), 0u);
  // The handle of the binding that did succeed is released as well, and the binding object itself
  // is still there to be asked.
  EXPECT_FALSE(first->HandleAllocated());
  RawClient client(first->Port());
  EXPECT_FALSE(client.Connected());
}

TEST_F(TcpServerTest, DefaultBindingOnAPortInUseFails) {
  const PortHolder other;
  ASSERT_TRUE(other.Valid());
  // Same conflict, but on bindings that the server creates itself from the default port.
  server.SetDefaultPort(other.Port());
  EXPECT_THROW(server.SetActive(true), VxCouldNotBindSocketError);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ListenerCount(), 0u);
}

TEST_F(TcpServerTest, MaxConnectionsClosesTheExtraClientWithoutAContext) {
  Counter created;
  DeactivateAtEnd deactivate(server);
  server.OnContextCreated = [&](VxContext*) { created.Increment(); };
  server.SetMaxConnections(1);
  const uint16_t port = StartOnLoopback();
  RawClient first(port);
  ASSERT_EQ(first.SendAndReadLine("servi"), "servi");
  RawClient second(port);
  // The system completes the TCP handshake before the server accepts, so even a client over the
  // limit first sees a connection and then its closing.
  ASSERT_TRUE(second.Connected());
  EXPECT_EQ(second.ReadUntilClosed(), "");
  // Still 1, so the extra client was turned away before a context was made for it.
  EXPECT_EQ(created.Value(), 1);
  EXPECT_EQ(first.SendAndReadLine("toujours"), "toujours");
}

TEST_F(TcpServerTest, TheImplicitIOHandlerStaysForTheNextActivation) {
  DeactivateAtEnd deactivate(server);
  const uint16_t first = StartOnLoopback();
  VxServerIOHandler* implicit = server.IOHandler();
  ASSERT_NE(dynamic_cast<VxServerIOHandlerStack*>(implicit), nullptr);
  RawClient before(first);
  EXPECT_EQ(before.SendAndReadLine("avant"), "avant");
  server.SetActive(false);
  EXPECT_EQ(server.IOHandler(), implicit);
  EXPECT_EQ(server.Scheduler(), nullptr);  // the implicit scheduler does not stay
  // The binding still holds the port of the first run, where a connection closed by the server may
  // linger. Resetting it to 0 gets a new one.
  server.Bindings()[0]->SetPort(0);
  server.SetActive(true);
  EXPECT_EQ(server.IOHandler(), implicit);
  EXPECT_NE(server.Scheduler(), nullptr);
  RawClient after(server.Bindings()[0]->Port());
  EXPECT_EQ(after.SendAndReadLine("apres"), "apres");
}

TEST_F(TcpServerTest, AGivenFactoryMakesTheHandlerOfEveryConnection) {
  // What the factory carries is shared by every handler it makes.
  auto made = std::make_shared<std::atomic<int>>(0);
  VxServerIOHandlerStack factory;
  // The lambda holds the shared pointer by value, so the counter lives as long as any copy of the
  // lambda does.
  factory.SetIOHandlerSocketClass([made] {
    ++*made;
    return std::make_unique<VxIOHandlerStack>();
  });
  server.SetIOHandler(&factory);
  EXPECT_EQ(server.IOHandler(), &factory);
  {
    DeactivateAtEnd deactivate(server);
    const uint16_t port = StartOnLoopback();
    RawClient one(port);
    RawClient two(port);
    EXPECT_EQ(one.SendAndReadLine("un"), "un");
    EXPECT_EQ(two.SendAndReadLine("deux"), "deux");
    // One handler per accepted connection, and one waiting for the next.
    EXPECT_TRUE(test::WaitUntil([&] { return made->load() == 3; }));
  }
  server.SetIOHandler(nullptr);  // the factory goes before the server
}

TEST_F(TcpServerTest, SchedulerCannotChangeWhileActive) {
  const uint16_t port = StartOnLoopback();
  VxSchedulerOfThreadDefault other;
  try {
    // The refusal must leave the running server untouched, which the echo at the end confirms.
    server.SetScheduler(&other);
    FAIL() << "no exception";
  } catch (const VxError& error) {
    EXPECT_EQ(error.Message(),
              u"Impossible de changer le planificateur tant que le serveur est actif.");
  }
  EXPECT_TRUE(server.Active());
  RawClient client(port);
  EXPECT_EQ(client.SendAndReadLine("actif"), "actif");
}

// A connection thread that reports whether it ever ran and when it is freed,
// and can be held before its run cycle begins.
class WatchedThread : public VxThreadWithTask {
 public:
  // Shared by the threads of one test, so it must outlive them. When gate is set, atGate must be
  // set too, because PrepareRun uses both; with gate null the threads run straight through.
  struct Watch {
    std::atomic<int> made{0};
    std::atomic<int> entered{0};
    std::atomic<int> destroyed{0};
    Event* atGate = nullptr;
    Event* gate = nullptr;
  };
  WatchedThread(const String& name, Watch& watch) : VxThreadWithTask(name), FWatch(watch) {
    ++FWatch.made;
  }
  ~WatchedThread() override {
    // Ends the thread while the derived part still exists. Left to the base destructor, the
    // running thread could call the overrides below or use FWatch after they are gone.
    TerminateAndJoin();
    ++FWatch.destroyed;
  }

 protected:
  // Counts threads that really began to execute; a spare that is freed unused adds to made and
  // destroyed but not here.
  void EnterExecute() override { ++FWatch.entered; }
  // Announces its arrival, then blocks before the base step runs. The test can thus hold a
  // connection that has been accepted but is not yet in the contexts list.
  void PrepareRun() override {
    if (FWatch.gate != nullptr) {
      FWatch.atGate->Set();
      EXPECT_TRUE(FWatch.gate->Wait());
    }
    VxThreadWithTask::PrepareRun();
  }

 private:
  Watch& FWatch;
};

TEST_F(TcpServerTest, SpareThreadsOfTheListenerAreFreedWithoutRunning) {
  WatchedThread::Watch watch;
  VxSchedulerOfThreadDefault scheduler;
  scheduler.SetThreadClass(
      [&](const String& name) { return std::make_unique<WatchedThread>(name, watch); });
  server.SetScheduler(&scheduler);
  DeactivateAtEnd deactivate(server);
  const uint16_t port = StartOnLoopback();
  {
    RawClient client(port);
    ASSERT_EQ(client.SendAndReadLine("un seul"), "un seul");
  }
  // Waits until the one connection is over, so that the later counts concern just the finished
  // thread and the spare.
  ASSERT_TRUE(disconnects.WaitFor(1));
  // The listener makes the spare for its next accept once it has handed over
  // the first connection; deactivating before that would leave nothing to free.
  ASSERT_TRUE(test::WaitUntil([&] { return watch.made.load() >= 2; }));
  server.SetActive(false);
  EXPECT_EQ(server.Scheduler(), &scheduler);  // given by the caller: kept
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 0u);
  EXPECT_EQ(watch.entered.load(), 1);  // only the connection's thread ran
  // With at least two threads made and one entered, equality here means the spare that never ran
  // was freed too.
  EXPECT_EQ(watch.destroyed.load(), watch.made.load());
}

// Lets a held connection thread go on just after deactivation has walked the
// contexts list, and waits until it runs its execute step.
class ReleaseAfterWalkScheduler : public VxSchedulerOfThreadDefault {
 public:
  void TerminateAllYarns() override {
    // Opens the gate on the first call only; a later call goes straight to the base class.
    if (!FReleased) {
      FReleased = true;
      gate.Set();
      // Waits until OnExecute has begun, so the connection is past joining the list and about to
      // block in ReadLn when the base class starts terminating.
      EXPECT_TRUE(executing.Wait());
    }
    VxSchedulerOfThreadDefault::TerminateAllYarns();
  }

  // Public because the test passes this event to the watched threads as their gate and sets the
  // other one from OnExecute.
  Event gate;
  Event executing;

 private:
  bool FReleased = false;
};

// Sequence: the thread is held before its context joins the list, deactivation walks the list
// without finding it, TerminateAllYarns opens the gate, and the context joins and starts reading.
// Its socket must still be closed, or the read would never end.
TEST_F(TcpServerTest, ContextJoiningAfterDeactivationWalkedTheListIsClosedToo) {
  Event atGate;
  WatchedThread::Watch watch;
  ReleaseAfterWalkScheduler scheduler;
  watch.atGate = &atGate;
  watch.gate = &scheduler.gate;
  scheduler.SetThreadClass(
      [&](const String& name) { return std::make_unique<WatchedThread>(name, watch); });
  server.SetScheduler(&scheduler);
  server.OnExecute = [&](VxContext* context) {
    scheduler.executing.Set();
    context->Connection()->RequireIOHandler().ReadLn();  // the idle client sends nothing
  };
  DeactivateAtEnd deactivate(server);
  const uint16_t port = StartOnLoopback();
  RawClient idle(port);
  ASSERT_TRUE(idle.Connected());
  // Makes sure the thread is already held, so the deactivation below cannot find its context in
  // the list.
  ASSERT_TRUE(atGate.Wait());
  // Without its socket closed, the connection would wait for the idle client
  // and the deactivation would never return.
  server.SetActive(false);
  EXPECT_EQ(idle.ReadUntilClosed(), "");
  EXPECT_EQ(watch.destroyed.load(), watch.made.load());
}

TEST_F(TcpServerTest, DestroyingAnActiveServerStopsIt) {
  // A server of its own instead of the fixture's, because the test has to destroy it while a
  // client is connected.
  auto owned = std::make_unique<VxTCPServer>();
  owned->OnExecute = EchoOneLine;
  VxSocketHandle* binding = owned->Bindings().Add();
  binding->SetIP(u"127.0.0.1");
  owned->SetActive(true);
  const uint16_t port = owned->Bindings()[0]->Port();
  RawClient client(port);
  ASSERT_EQ(client.SendAndReadLine("fin"), "fin");
  // No SetActive(false) beforehand: the destructor alone must stop the listener and close the open
  // connection.
  owned.reset();
  EXPECT_EQ(client.ReadUntilClosed(), "");
}

}  // namespace
