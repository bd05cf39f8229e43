/*
 * Exercises the socket layer with real kernel sockets, mostly on the loopback address, and checks
 * the numbers, classes and French texts of its errors. The typical path is a listening handle on a
 * port the system picks, a raw client connected to it, and an accepted handle whose view is
 * compared with the client's. A failing system call travels as errno, then a number such as 10054,
 * then an exception class and message. The tests share one process-wide network stack that exists
 * only while usages are held, so a test holds a VxComponent while it needs the stack. The
 * stack-life tests begin by requiring a usage count of zero, which a usage leaked by an earlier
 * test would break.
 */
#include "net/SocketHandle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/Component.h"
#include "net/Exceptions.h"
#include "net/SocketErrors.h"
#include "net/SocketList.h"
#include "net/Stack.h"
#include "support/Ports.h"

namespace {

using test::LoopbackIPv6Available;

// Turns the library's text into UTF-8 bytes, so it compares directly with the narrow literals,
// accents included, and prints readably when a check fails.
std::string Utf8(const String& s) {
  return core::ToUtf8(s);
}

// Holds one usage of the network stack for the duration of a test.
class SocketTest : public ::testing::Test {
 protected:
  // Built before the test body and destroyed after it, so SharedStack() is not null in between and
  // Stack() may dereference it.
  VxComponent FStackUser;
  VxStack& Stack() { return *SharedStack(); }
};

// A raw client socket connected to 127.0.0.1 or ::1 at `port`.
int ConnectClient(VxIPVersion version, VxPort port) {
  int fd = ::socket(version == Vx_IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // EXPECT, not ASSERT: the fatal macros return without a value and so don't compile in a function
  // that returns int. The caller owns the descriptor and closes it.
  EXPECT_GE(fd, 0);
  int result;
  if (version == Vx_IPv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  EXPECT_EQ(result, 0) << std::strerror(errno);
  return fd;
}

// The client's own port, in host byte order. It is what the accepted side must report as its peer
// port.
VxPort LocalPortOf(int fd) {
  // Large enough for either family; ss_family then tells which layout the port is read from.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// FD_CLOEXEC belongs to the descriptor flags, which F_GETFD reads; F_GETFL would give the file
// status flags instead.
bool IsCloseOnExec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// A listening binding on the loopback address of `version`, port chosen by the system.
std::unique_ptr<VxSocketHandle> Listener(VxIPVersion version, const String& ip) {
  // The order matters: the version picks the socket's family and can't be changed once the socket
  // is allocated, and the address must be set before Bind uses it. With no port set, the real
  // number is known only after Bind.
  auto binding = std::make_unique<VxSocketHandle>();
  binding->SetIPVersion(version);
  binding->SetIP(ip);
  binding->AllocateSocket();
  binding->Bind();
  binding->Listen(5);
  return binding;
}

// --- binding, accepting, address texts ---------------------------------------

TEST_F(SocketTest, BindsPortZeroOnIPv4LoopbackAndAcceptsAPeer) {
  auto listener = Listener(Vx_IPv4, u"127.0.0.1");
  EXPECT_EQ(Utf8(listener->IP()), "127.0.0.1");
  // Not zero means Bind read the chosen port back from the system; the client below needs it to
  // connect.
  ASSERT_NE(listener->Port(), 0);
  // SOCK_STREAM is 1 on Linux.
  EXPECT_EQ(listener->SocketType(), 1);

  // Connecting before Accept on the same thread doesn't block for good: the kernel completes the
  // handshake and queues the connection in the listen backlog.
  int client = ConnectClient(Vx_IPv4, listener->Port());
  VxSocketHandle accepted;
  ASSERT_TRUE(accepted.Accept(listener->Handle()));
  EXPECT_TRUE(accepted.HandleAllocated());
  EXPECT_EQ(accepted.IPVersion(), Vx_IPv4);
  EXPECT_EQ(Utf8(accepted.IP()), "127.0.0.1");
  // An accepted socket shares its listener's local port; only the peer's address and port tell
  // connections apart.
  EXPECT_EQ(accepted.Port(), listener->Port());
  EXPECT_EQ(Utf8(accepted.PeerIP()), "127.0.0.1");
  EXPECT_EQ(accepted.PeerPort(), LocalPortOf(client));
  ::close(client);
}

TEST_F(SocketTest, BindsPortZeroOnIPv6LoopbackAndReportsTheShortForm) {
  if (!LoopbackIPv6Available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto listener = Listener(Vx_IPv6, u"::1");
  EXPECT_EQ(Utf8(listener->IP()), "::1");
  int client = ConnectClient(Vx_IPv6, listener->Port());
  VxSocketHandle accepted;
  ASSERT_TRUE(accepted.Accept(listener->Handle()));
  EXPECT_EQ(accepted.IPVersion(), Vx_IPv6);
  EXPECT_EQ(Utf8(accepted.PeerIP()), "::1");
  EXPECT_EQ(accepted.PeerPort(), LocalPortOf(client));
  ::close(client);
}

TEST_F(SocketTest, EmptyAddressReadsBackAsTheAnyAddress) {
  auto v4 = Listener(Vx_IPv4, u"");
  EXPECT_EQ(Utf8(v4->IP()), "0.0.0.0");
  // Returns instead of skipping, since the IPv4 half has already been checked.
  if (!Stack().SupportsIPv6()) return;
  // The IPv6 any-address on the same port: both binds succeed because the
  // IPv6 socket is IPv6-only.
  VxSocketHandle v6;
  v6.SetIPVersion(Vx_IPv6);
  v6.SetPort(v4->Port());
  v6.AllocateSocket();
  // The option must be on before Bind. A dual-stack socket on "::" would also claim the IPv4 side
  // of the port and collide with the listener above.
  EXPECT_EQ(v6.GetSockOpt(IPPROTO_IPV6, IPV6_V6ONLY), 1);
  v6.Bind();
  EXPECT_EQ(Utf8(v6.IP()), "::");
  EXPECT_EQ(v6.Port(), v4->Port());
}

TEST_F(SocketTest, BindingAPortInUseRaisesTheBindMessageWithoutANumber) {
  // The holder is listening, which makes the conflict certain: Linux lets two sockets with
  // SO_REUSEADDR share an address and port only while neither listens.
  auto holder = Listener(Vx_IPv4, u"127.0.0.1");
  VxSocketHandle second;
  second.SetIP(u"127.0.0.1");
  second.SetPort(holder->Port());
  second.AllocateSocket();
  try {
    second.Bind();
    // FAIL records the failure and returns from the test; it throws nothing, so the handler below
    // can't swallow it.
    FAIL() << "bind succeeded on a port in use";
  } catch (const VxCouldNotBindSocketError& error) {
    EXPECT_EQ(Utf8(error.Message()),
              "Impossible de lier le socket. L'adresse et le port sont déjà en cours "
              "d'utilisation.");
  }
}

TEST_F(SocketTest, APortCanBeBoundAgainWhileClosedConnectionsLinger) {
  // A connection the server side closed first stays in TIME_WAIT on that
  // port; restarting the listener must still bind it.
  VxPort port;
  {
    auto listener = Listener(Vx_IPv4, u"127.0.0.1");
    port = listener->Port();
    int client = ConnectClient(Vx_IPv4, port);
    VxSocketHandle accepted;
    ASSERT_TRUE(accepted.Accept(listener->Handle()));
    // The side that closes first is the one left in TIME_WAIT, so the server end must close before
    // the client does.
    accepted.CloseSocket();
    char byte;
    // Zero bytes means the server's close has arrived; only then does the client close, which
    // completes the sequence in the right order.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    ::close(client);
  }
  VxSocketHandle again;
  again.SetIP(u"127.0.0.1");
  again.SetPort(port);
  again.AllocateSocket();
  // Linux refuses this bind while a connection lingers on the port, unless SO_REUSEADDR was set
  // beforehand. The reuse choice is left at its default here, so the default has to set it.
  EXPECT_NO_THROW(again.Bind());
  EXPECT_EQ(again.Port(), port);
}

TEST_F(SocketTest, ReuseChoiceIsAppliedAtBind) {
  struct Case {
    VxReuseSocket reuse;
    int option;
  };
  for (const Case& c : {Case{rsOSDependent, 1}, Case{rsTrue, 1}, Case{rsFalse, 0}}) {
    SCOPED_TRACE(c.reuse);
    VxSocketHandle binding;
    binding.SetIP(u"127.0.0.1");
    binding.SetReuseSocket(c.reuse);
    binding.AllocateSocket();
    binding.Bind();
    // Reads as a double negative: for option 1 the right side is false, so the socket option must
    // be set; for option 0 it is true, so the option must be clear. Only zero or not zero counts.
    EXPECT_NE(binding.GetSockOpt(SOL_SOCKET, SO_REUSEADDR) != 0, c.option == 0);
  }
}

TEST_F(SocketTest, AnUnreadableBindAddressIsABindFailure) {
  VxSocketHandle binding;
  // 300 doesn't fit in one byte of an IPv4 address. Setting the text raises nothing; the error
  // comes from Bind, with the same class as a port in use.
  binding.SetIP(u"300.1.1.1");
  binding.AllocateSocket();
  EXPECT_THROW(binding.Bind(), VxCouldNotBindSocketError);
}

TEST_F(SocketTest, EveryDescriptorIsCloseOnExec) {
  auto listener = Listener(Vx_IPv4, u"127.0.0.1");
  EXPECT_TRUE(IsCloseOnExec(listener->Handle()));
  int client = ConnectClient(Vx_IPv4, listener->Port());
  VxSocketHandle accepted;
  ASSERT_TRUE(accepted.Accept(listener->Handle()));
  // Checked apart from the listener because on Linux an accepted descriptor doesn't inherit the
  // close-on-exec flag. Without it, a program started by exec would keep the connection open.
  EXPECT_TRUE(IsCloseOnExec(accepted.Handle()));
  ::close(client);
}

TEST_F(SocketTest, ClosingTwiceIsHarmlessAndIPVersionFollowsTheAllocation) {
  VxSocketHandle binding;
  binding.AllocateSocket();
  try {
    // An allocated socket is enough to refuse the change; it need not be bound or connected.
    binding.SetIPVersion(Vx_IPv6);
    FAIL();
  } catch (const VxCannotSetIPVersionWhenConnectedError& error) {
    EXPECT_EQ(Utf8(error.Message()), "Impossible de changer IPVersion en cours de connexion");
  }
  binding.CloseSocket();
  // The first close must have reset the handle to Vx_INVALID_SOCKET: descriptor numbers are
  // reused, so closing the old number again could hit an unrelated descriptor.
  binding.CloseSocket();
  EXPECT_FALSE(binding.HandleAllocated());
  EXPECT_EQ(binding.Handle(), Vx_INVALID_SOCKET);
  EXPECT_EQ(binding.SocketType(), 0);
  // The same call that raised above now succeeds, because no socket is allocated any more.
  binding.SetIPVersion(Vx_IPv6);
  EXPECT_EQ(binding.IPVersion(), Vx_IPv6);
}

TEST_F(SocketTest, UseNagleDrivesTheNoDelayOption) {
  VxSocketHandle binding;
  binding.AllocateSocket();
  EXPECT_TRUE(binding.UseNagle());
  // Inverse of the system option: Nagle off means TCP_NODELAY is 1. Both changes are made after
  // the allocation, so they must reach the live socket.
  binding.SetUseNagle(false);
  EXPECT_EQ(binding.GetSockOpt(IPPROTO_TCP, TCP_NODELAY), 1);
  binding.SetUseNagle(true);
  EXPECT_EQ(binding.GetSockOpt(IPPROTO_TCP, TCP_NODELAY), 0);
}

TEST_F(SocketTest, ReadableOnAClosedHandleRaisesTheGracefulClose) {
  VxSocketHandle binding;
  try {
    // The handle was never allocated. Even with a zero wait this raises rather than returning
    // false, which would look like a mere lack of data.
    binding.Readable(0);
    FAIL();
  } catch (const VxConnClosedGracefullyError& error) {
    EXPECT_EQ(Utf8(error.Message()), "La connexion s'est fermée proprement.");
  }
}

TEST_F(SocketTest, ResetByThePeerRaisesError10054WithItsMessage) {
  auto listener = Listener(Vx_IPv4, u"127.0.0.1");
  int client = ConnectClient(Vx_IPv4, listener->Port());
  VxSocketHandle accepted;
  ASSERT_TRUE(accepted.Accept(listener->Handle()));
  // A zero linger time makes close send a reset.
  linger hardClose{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
  ::close(client);
  // A reset makes the socket readable, so this wait ends normally; the error surfaces only in
  // Receive, as ECONNRESET mapped to 10054.
  ASSERT_TRUE(accepted.Readable(-1));
  VxBytes buffer(16);
  try {
    accepted.Receive(buffer);
    FAIL() << "receive after a reset succeeded";
  } catch (const VxSocketError& error) {
    EXPECT_EQ(error.LastError(), 10054);
    EXPECT_EQ(Utf8(error.Message()),
              "Erreur de socket n° 10054\r\nConnexion réinitialisée par l'homologue (peer).");
    EXPECT_TRUE(net::IsPeerGone(error));
  }
}

TEST_F(SocketTest, ACloseFromAnotherThreadWakesAWaitingReader) {
  auto listener = Listener(Vx_IPv4, u"127.0.0.1");
  int client = ConnectClient(Vx_IPv4, listener->Port());
  VxSocketHandle accepted;
  ASSERT_TRUE(accepted.Accept(listener->Handle()));
  // Written by the reader thread and read only after the join, so neither variable needs a lock.
  std::exception_ptr failure;
  bool woke = false;
  std::thread reader([&] {
    try {
      // No data ever comes: only the close can end this wait.
      woke = accepted.Readable(-1);
    } catch (...) {
      // An exception leaving a thread function would terminate the process, so it is carried to
      // the test's thread. It counts as waking too.
      failure = std::current_exception();
      woke = true;
    }
  });
  // Whether the close lands before or during the wait, the reader ends.
  accepted.CloseSocket();
  reader.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(accepted.HandleAllocated());
  if (failure) {
    // A close that lands before the wait: either no socket to wait on, or an
    // empty set to wait on.
    try {
      // Rethrown to check its type: the two handlers accept the outcomes of an early close, and
      // another type would leave the test body, which GoogleTest reports as a failure.
      std::rethrow_exception(failure);
    } catch (const VxConnClosedGracefullyError&) {
    } catch (const VxSocketError& error) {
      EXPECT_EQ(error.LastError(), 10022);
    }
  }
  // The peer sees the end of the stream.
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
}

TEST_F(SocketTest, BindingsStartWithTheDefaultPortAndAreFoundByHandle) {
  VxSocketHandles bindings;
  bindings.SetDefaultPort(8090);
  VxSocketHandle* first = bindings.Add();
  // The default is taken when a binding is added: the first one keeps 8090 and only the second
  // gets 9000.
  bindings.SetDefaultPort(9000);
  VxSocketHandle* second = bindings.Add();
  EXPECT_EQ(first->Port(), 8090);
  EXPECT_EQ(second->Port(), 9000);
  EXPECT_EQ(second->Collection(), &bindings);
  // Both need a socket before the lookup, since unallocated bindings would share the same invalid
  // handle.
  first->AllocateSocket();
  second->AllocateSocket();
  EXPECT_EQ(bindings.BindingByHandle(first->Handle()), first);
  EXPECT_EQ(bindings.BindingByHandle(second->Handle()), second);
  EXPECT_EQ(bindings.BindingByHandle(-5), nullptr);
  // Deletes by position, not by handle. The second binding moves down to index 0 and stays the
  // same object, so its pointer still holds.
  bindings.Delete(0);
  EXPECT_EQ(bindings.Count(), 1);
  EXPECT_EQ(bindings[0], second);
}

// --- socket lists ---------------------------------------------------------------

TEST_F(SocketTest, SocketListWaitsOnMoreThanSixtyFourHandles) {
  std::vector<int> fds;
  VxSocketList list;
  for (int i = 0; i < 70; ++i) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Pair i puts its listed end at index 2 * i and its peer end at 2 * i + 1, so the 70 listed
    // handles sit at the even indexes.
    fds.push_back(pair[0]);
    fds.push_back(pair[1]);
    list.Add(pair[0]);
  }
  EXPECT_EQ(list.Count(), 70);
  // Nothing has been written yet: a wait that runs out returns false and doesn't raise.
  EXPECT_FALSE(list.SelectRead(0));
  ASSERT_EQ(::write(fds[2 * 67 + 1], "x", 1), 1);  // the 68th pair's peer end
  VxSocketList ready;
  // Only pair 67 has data, so the result must hold exactly its listed end, fds[134], written to
  // through fds[135].
  ASSERT_TRUE(list.SelectReadList(&ready, -1));
  EXPECT_EQ(ready.Count(), 1);
  EXPECT_TRUE(ready.ContainsSocket(fds[2 * 67]));

  list.Remove(fds[0]);
  EXPECT_EQ(list.Count(), 69);
  EXPECT_FALSE(list.ContainsSocket(fds[0]));
  EXPECT_EQ(list.Clone()->Count(), 69);
  for (int fd : fds) ::close(fd);
}

TEST_F(SocketTest, WaitingOnAnEmptySetFailsWithInvalidArgument) {
  VxSocketList list;
  try {
    // An empty set is an error even with a zero wait, unlike a set with handles but no data, for
    // which the result is false.
    list.SelectRead(0);
    FAIL();
  } catch (const VxSocketError& error) {
    EXPECT_EQ(error.LastError(), 10022);
    EXPECT_EQ(Utf8(error.Message()), "Erreur de socket n° 10022\r\nArgument non valide.");
  }
}

// --- error numbers and messages ------------------------------------------------

TEST(SocketErrorsTest, SystemErrorsMapOntoTheTableByCondition) {
  struct Case {
    int systemError;
    int number;
  };
  // Several conditions may share a number: EAGAIN and EWOULDBLOCK are the same value on Linux,
  // while ESHUTDOWN and EPIPE differ but both give 10058.
  const Case cases[] = {
      {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
      {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
      {EAGAIN, 10035},          {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
      {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
      {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
      {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
      {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
      {ENOBUFS, 10055},         {EISCONN, 10056},         {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},       {EPIPE, 10058},           {ETOOMANYREFS, 10059},
      {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {ELOOP, 10062},
      {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
      {ENOTEMPTY, 10066},       {ENOENT, ENOENT},  // no counterpart: kept as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.systemError));
    EXPECT_EQ(net::SocketErrorNumberOf(c.systemError), c.number);
  }
}

TEST(SocketErrorsTest, MessagesCarryTheNumberALineBreakAndTheDescription) {
  struct Case {
    int number;
    const char* message;
  };
  // A number with no description, such as 12345, still gets the heading and the line break, with
  // nothing after them.
  const Case cases[] = {
      {10048, "Erreur de socket n° 10048\r\nAdresse déjà utilisée."},
      {10053,
       "Erreur de socket n° 10053\r\nLe logiciel a provoqué l'interruption de la connexion."},
      {10058,
       "Erreur de socket n° 10058\r\nEnvoi ou réception impossible après la fermeture du socket."},
      {10066, "Erreur de socket n° 10066\r\nRépertoire non vide"},
      {11001, "Erreur de socket n° 11001\r\nHôte non trouvé."},
      {12345, "Erreur de socket n° 12345\r\n"},
  };
  VxComponent stackUser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(Utf8(SharedStack()->WSTranslateSocketErrorMsg(c.number)), c.message);
  }
}

TEST(SocketErrorsTest, OnlyAnAbortAResetOrAShutDownMeanThePeerIsGone) {
  struct Case {
    int systemError;
    bool peerGone;
  };
  // Near misses are listed as false on purpose to be kept apart: ENETRESET gives 10052, right
  // beside 10053 and 10054, which do mean the peer is gone.
  const Case cases[] = {
      {ECONNABORTED, true}, {ECONNRESET, true},    {ESHUTDOWN, true},  {EPIPE, true},
      {ENOTSOCK, false},    {ENOTCONN, false},     {ETIMEDOUT, false}, {ECONNREFUSED, false},
      {ENETRESET, false},   {EHOSTUNREACH, false}, {0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.systemError));
    const int number = net::SocketErrorNumberOf(c.systemError);
    EXPECT_EQ(net::IsPeerGone(VxSocketError(u"", number)), c.peerGone);
    // The class does not matter, only the number.
    EXPECT_EQ(net::IsPeerGone(VxNotASocketError(u"", number)), c.peerGone);
  }
}

TEST(SocketErrorsTest, RaisingPicksTheClassByNumber) {
  VxComponent stackUser;
  try {
    SharedStack()->RaiseSocketError(10038);
    FAIL();
  } catch (const VxNotASocketError& error) {
    EXPECT_EQ(error.LastError(), 10038);
  }
  try {
    SharedStack()->RaiseSocketError(10054);
    FAIL();
  } catch (const VxNotASocketError&) {
    // This handler stands before the VxSocketError one so that the more specific class is noticed;
    // in the other order the general handler would take it first.
    FAIL() << "10054 is not a not-a-socket error";
  } catch (const VxSocketError& error) {
    EXPECT_EQ(error.LastError(), 10054);
  }
  // The check takes its error from errno when the result is -1. ECONNREFUSED maps to 10061, which
  // is in the list of errors to ignore, so the number is returned instead of raised.
  errno = ECONNREFUSED;
  EXPECT_EQ(SharedStack()->CheckForSocketError(-1, {10061}), 10061);
  // A result other than -1 is passed through, whatever errno still holds.
  EXPECT_EQ(SharedStack()->CheckForSocketError(7), 7);
  // Set again because calls in between may have changed errno. With no ignore list, the same error
  // now raises.
  errno = ECONNREFUSED;
  EXPECT_THROW(SharedStack()->CheckForSocketError(-1), VxSocketError);
}

TEST(SocketErrorsTest, OperatingSystemErrorsNameTheCode) {
  try {
    net::RaiseOSError(ENOENT);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ENOENT);
    // rfind with start 0 matches only at the beginning, so this is a prefix test. ENOENT is 2 on
    // Linux; the system's own description follows and isn't compared.
    EXPECT_EQ(Utf8(error.Message()).rfind("Erreur système.  Code : 2.\r\n", 0), 0u)
        << Utf8(error.Message());
  }
}

// --- address texts ------------------------------------------------------------------

TEST(ByteOrderTest, HostToNetworkPutsTheHighByteFirst) {
  uint32_t value = VxStack::HostToNetwork(uint32_t{0x01020304});
  // Looks at the bytes as they lie in memory, so the check holds on a host of either byte order:
  // 0x01 first, 0x04 last.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[3], 0x04);
  uint64_t wide = VxStack::HostToNetwork(uint64_t{0x0102030405060708});
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&wide)[0], 0x01);
  EXPECT_EQ(VxStack::NetworkToHost(VxStack::HostToNetwork(uint16_t{0xABCD})), 0xABCD);
  EXPECT_EQ(VxStack::NetworkToHost(wide), 0x0102030405060708u);
}

// --- the stack's life -------------------------------------------------------------

TEST(StackLifeTest, TheStackLivesWhileUsagesAreHeld) {
  ASSERT_EQ(VxStack::UsageCount(), 0);
  EXPECT_EQ(SharedStack(), nullptr);
  {
    VxComponent first;
    // The first usage creates the stack. The inner component only raises the count to 2 and must
    // see this same object; leaving the outer scope drops the last usage and the stack with it.
    VxStack* stack = SharedStack();
    ASSERT_NE(stack, nullptr);
    {
      VxComponent second;
      EXPECT_EQ(VxStack::UsageCount(), 2);
      EXPECT_EQ(SharedStack(), stack);
    }
    EXPECT_EQ(SharedStack(), stack);
  }
  EXPECT_EQ(SharedStack(), nullptr);
  VxStack::DecUsage();  // below zero: nothing happens
  EXPECT_EQ(VxStack::UsageCount(), 0);
}

TEST(StackLifeTest, WithoutARegisteredClassTheStackCannotBeCreated) {
  ASSERT_EQ(VxStack::UsageCount(), 0);
  // The registered class is process-wide, so both ways out below must put it back before a check
  // can end the test; otherwise later tests couldn't create a stack.
  VxStack::SetStackClass(nullptr);
  try {
    VxStack::IncUsage();
    VxStack::SetStackClass([] { return std::make_unique<VxStack>(); });
    FAIL();
  } catch (const VxError& error) {
    VxStack::SetStackClass([] { return std::make_unique<VxStack>(); });
    EXPECT_EQ(Utf8(error.Message()), "La classe Stack n'est pas définie.");
  }
  // The failed attempt must not leave a usage counted, or the next user would find a count above
  // zero with no stack behind it.
  EXPECT_EQ(VxStack::UsageCount(), 0);
  // Shows that the restored class works and that the earlier failure doesn't stop a later
  // creation.
  VxComponent user;
  EXPECT_NE(SharedStack(), nullptr);
}

}  // namespace
