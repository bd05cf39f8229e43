#include "site/LocalAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "net/Exceptions.h"
#include "net/LocalAddressQuery.h"
#include "net/Stack.h"
#include "net/StackLocalAddress.h"

namespace {

using net::InterfaceAddress;

InterfaceAddress V4(int index, const char16_t* address, bool preferred = true) {
  InterfaceAddress a;
  a.interfaceIndex = index;
  a.ipVersion = Vx_IPv4;
  a.address = address;
  a.subNetMask = u"255.255.255.0";
  a.preferred = preferred;
  return a;
}

InterfaceAddress V6(int index, const char16_t* address, bool preferred = true) {
  InterfaceAddress a;
  a.interfaceIndex = index;
  a.ipVersion = Vx_IPv6;
  a.address = address;
  a.preferred = preferred;
  return a;
}

// Takes the address by value and returns the changed copy, so it can wrap V4 or V6 directly in the
// case table.
InterfaceAddress Loopback(InterfaceAddress a) {
  a.loopback = true;
  return a;
}

InterfaceAddress ReceiveOnly(InterfaceAddress a) {
  a.receiveOnly = true;
  return a;
}

// A stack whose system answer is a fixture list of interface addresses,
// filtered by the stack's own rules; it can also fail as the system query would.
class TFixtureStack : public VxStack {
 public:
  // Read anew at each query, so a test can change it between two lookups on the same stack.
  std::vector<InterfaceAddress> FInterfaces;
  int FFailWith = 0;  // errno to fail the query with; 0: answer
  int FQueries = 0;

  void GetLocalAddressList(VxStackLocalAddressList& addresses) override {
    // Counted before the failure check, so a query that raises counts too.
    ++FQueries;
    if (FFailWith != 0) net::RaiseOSError(FFailWith);
    net::AddUsableAddresses(FInterfaces, addresses);
  }
};

TEST(FindLocalIP, SelectionRule) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    String want;
  };
  const Case cases[] = {
      {"no address at all", {}, u"127.0.0.1"},
      {"only loopback",
       {Loopback(V4(1, u"127.0.0.1")), Loopback(V6(1, u"0:0:0:0:0:0:0:1"))},
       u"127.0.0.1"},
      {"only IPv6",
       {V6(2, u"FE80:0:0:0:0:0:0:1A2B"), V6(2, u"2001:DB8:0:0:0:0:0:5")},
       u"127.0.0.1"},
      {"loopback skipped", {Loopback(V4(1, u"127.0.0.1")), V4(2, u"192.0.2.10")}, u"192.0.2.10"},
      {"first address of the first adapter",
       {V4(2, u"192.0.2.10"), V4(2, u"192.0.2.11"), V4(3, u"198.51.100.7")},
       u"192.0.2.10"},
      {"IPv6 listed first is never chosen",
       {V6(2, u"2001:DB8:0:0:0:0:0:5"), V4(2, u"192.0.2.10")},
       u"192.0.2.10"},
      {"address in duplicate detection skipped",
       {V4(2, u"192.0.2.10", false), V4(3, u"198.51.100.7")},
       u"198.51.100.7"},
      {"preferred self-assigned link-local counts", {V4(2, u"169.254.3.4")}, u"169.254.3.4"},
      {"receive-only adapter skipped",
       {ReceiveOnly(V4(2, u"192.0.2.10")), V4(3, u"198.51.100.7")},
       u"198.51.100.7"},
      {"no preferred IPv4",
       {V4(2, u"192.0.2.10", false), V6(2, u"2001:DB8:0:0:0:0:0:5")},
       u"127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stack for each case, so no addresses carry over from the case before.
    TFixtureStack stack;
    stack.FInterfaces = c.interfaces;
    EXPECT_EQ(site::FindLocalIP(&stack), c.want);
  }
}

TEST(FindLocalIP, AsksTheSystemAfreshEachCall) {
  TFixtureStack stack;
  stack.FInterfaces = {V4(2, u"192.0.2.10")};
  EXPECT_EQ(site::FindLocalIP(&stack), u"192.0.2.10");
  stack.FInterfaces = {V4(3, u"198.51.100.7")};
  EXPECT_EQ(site::FindLocalIP(&stack), u"198.51.100.7");
  stack.FInterfaces.clear();
  EXPECT_EQ(site::FindLocalIP(&stack), u"127.0.0.1");
  EXPECT_EQ(stack.FQueries, 3);
}

TEST(FindLocalIP, FailedQueryRaisesAndReleasesTheStack) {
  // Read before the fixture is built but compared while it is still alive, so building the fixture
  // must not itself move the count.
  const int usageBefore = VxStack::UsageCount();
  TFixtureStack stack;
  stack.FFailWith = EIO;
  try {
    site::FindLocalIP(&stack);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EIO);
    const String head = u"Erreur système.  Code : " + core::IntToStr(EIO) + u".\r\n";
    // Only the start is compared exactly, because the text after it comes from the system.
    EXPECT_EQ(e.Message().substr(0, head.size()), head);
    EXPECT_GT(e.Message().size(), head.size());  // followed by the system's text
  }
  EXPECT_EQ(VxStack::UsageCount(), usageBefore);
}

TEST(FindLocalIP, TheMachinesOwnAnswer) {
  const int usageBefore = VxStack::UsageCount();
  const String ip = FindLocalIP();
  EXPECT_EQ(VxStack::UsageCount(), usageBefore);
  in_addr parsed{};
  // Must hold before going on, as the check below reads the parsed address.
  ASSERT_EQ(::inet_pton(AF_INET, core::ToUtf8(ip).c_str(), &parsed), 1) << core::ToUtf8(ip);
  // Loopback addresses are never picked; 127.0.0.1 only stands for "none".
  if (ip != u"127.0.0.1") {
    EXPECT_NE(ntohl(parsed.s_addr) >> 24, 127u) << core::ToUtf8(ip);
  }
}

}  // namespace
