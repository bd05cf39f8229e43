#include "net/LocalAddressQuery.h"

#include <gtest/gtest.h>

#include "net/Component.h"
#include "net/Stack.h"
#include "net/StackLocalAddress.h"

namespace {

std::string Utf8(const String& s) {
  return core::ToUtf8(s);
}

// Leaves the loopback, receiveOnly and preferred flags at the struct's defaults; the rule tests
// expect an address with those defaults to be kept.
net::InterfaceAddress V4(int index, const char16_t* address,
                         const char16_t* mask = u"255.255.255.0") {
  net::InterfaceAddress item;
  item.interfaceIndex = index;
  item.ipVersion = Vx_IPv4;
  item.address = address;
  item.subNetMask = mask;
  return item;
}

net::InterfaceAddress V6(int index, const char16_t* address) {
  net::InterfaceAddress item;
  item.interfaceIndex = index;
  item.ipVersion = Vx_IPv6;
  item.address = address;
  return item;
}

// Takes the item by value and returns the changed copy, so it can wrap a builder call directly
// inside a table row, as the two helpers after it do.
net::InterfaceAddress Loopback(net::InterfaceAddress item) {
  item.loopback = true;
  return item;
}
net::InterfaceAddress ReceiveOnly(net::InterfaceAddress item) {
  item.receiveOnly = true;
  return item;
}
net::InterfaceAddress NotPreferred(net::InterfaceAddress item) {
  item.preferred = false;
  return item;
}

// Keeps the list order, so comparing the result checks the sequence as well as the membership.
std::vector<std::string> Texts(const VxStackLocalAddressList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(Utf8(list[i].IPAddress()));
  return texts;
}

TEST(LocalAddressRulesTest, KeepsOnlyUsableAddressesInSystemOrder) {
  struct Case {
    const char* name;
    std::vector<net::InterfaceAddress> system;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"only loopback", {Loopback(V4(1, u"127.0.0.1")), Loopback(V6(1, u"0:0:0:0:0:0:0:1"))}, {}},
      {"two adapters keep their order",
       {V4(2, u"192.168.1.5"), V6(2, u"FE80:0:0:0:0:0:0:1"), V4(3, u"10.0.0.7")},
       {"192.168.1.5", "FE80:0:0:0:0:0:0:1", "10.0.0.7"}},
      {"address still in duplicate detection",
       {NotPreferred(V4(2, u"192.168.1.5")), V4(2, u"192.168.1.6")},
       {"192.168.1.6"}},
      {"tentative and deprecated IPv6",
       {NotPreferred(V6(2, u"FD00:0:0:0:0:0:0:2")), NotPreferred(V6(2, u"FD00:0:0:0:0:0:0:3")),
        V6(2, u"FD00:0:0:0:0:0:0:4")},
       {"FD00:0:0:0:0:0:0:4"}},
      {"self-assigned link-local counts", {V4(4, u"169.254.10.20")}, {"169.254.10.20"}},
      {"receive-only adapter", {ReceiveOnly(V4(5, u"10.1.1.1")), V4(6, u"10.2.2.2")}, {"10.2.2.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxStackLocalAddressList list;
    net::AddUsableAddresses(c.system, list);
    EXPECT_EQ(Texts(list), c.kept);
  }
}

TEST(LocalAddressRulesTest, EntriesCarryTheirKindAndMask) {
  VxStackLocalAddressList list;
  net::AddUsableAddresses({V6(2, u"FE80:0:0:0:0:0:0:1"), V4(2, u"192.168.1.5", u"255.255.0.0"),
                           V4(2, u"10.0.0.1", u"")},
                          list);
  // Fatal on a mismatch, because the lines below index entries 0 to 2.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0].IPVersion(), Vx_IPv6);
  EXPECT_NE(dynamic_cast<const VxStackLocalAddressIPv6*>(&list[0]), nullptr);
  const auto* v4 = dynamic_cast<const VxStackLocalAddressIPv4*>(&list[1]);
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(Utf8(v4->SubNetMask()), "255.255.0.0");
  // An empty mask is passed through as it is and does not cost the entry its place. The reference
  // cast throws if the entry has another type, which fails the test.
  EXPECT_EQ(Utf8(dynamic_cast<const VxStackLocalAddressIPv4&>(list[2]).SubNetMask()), "");
}

TEST(LocalAddressListTest, IndexOfIPMatchesTheExactTextAndOptionallyTheVersion) {
  VxStackLocalAddressList list;
  list.AddIPv4(u"192.168.1.5", u"255.255.255.0");
  list.AddIPv6(u"FE80:0:0:0:0:0:0:1");
  list.AddIPv4(u"10.0.0.1", u"255.0.0.0");
  EXPECT_EQ(list.IndexOfIP(u"10.0.0.1"), 2);
  EXPECT_EQ(list.IndexOfIP(u"FE80:0:0:0:0:0:0:1"), 1);
  // Letter case counts: the same address in lower case is not found, and -1 reports that.
  EXPECT_EQ(list.IndexOfIP(u"fe80:0:0:0:0:0:0:1"), -1);
  // The text matches entry 1, but the requested version excludes it.
  EXPECT_EQ(list.IndexOfIP(u"FE80:0:0:0:0:0:0:1", Vx_IPv4), -1);
  EXPECT_EQ(list.IndexOfIP(u"FE80:0:0:0:0:0:0:1", Vx_IPv6), 1);
  EXPECT_EQ(list.IndexOfIP(u"172.16.0.1"), -1);
}

TEST(SystemLocalAddressTest, TheSystemListLeavesLoopbackOut) {
  std::vector<net::InterfaceAddress> system = net::QueryInterfaceAddresses();
  // The loopback interface is reported, marked as such, with its mask.
  bool sawLoopback = false;
  for (const net::InterfaceAddress& item : system) {
    if (item.address == u"127.0.0.1") {
      sawLoopback = true;
      EXPECT_TRUE(item.loopback);
      EXPECT_EQ(Utf8(item.subNetMask), "255.0.0.0");
    }
  }
  EXPECT_TRUE(sawLoopback);
  // Starting at 1 avoids i - 1 wrapping around on an empty list. Equal neighbours pass, since one
  // interface may have several addresses.
  for (size_t i = 1; i < system.size(); ++i) {
    EXPECT_LE(system[i - 1].interfaceIndex, system[i].interfaceIndex);
  }

  VxComponent stackUser;
  VxStackLocalAddressList list;
  SharedStack()->GetLocalAddressList(list);
  // Stays empty when the system has no usable IPv4 address; the stack's answers below must then be
  // empty too.
  String firstIPv4;
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(Utf8(list[i].IPAddress()));
    EXPECT_NE(list[i].IPAddress(), u"127.0.0.1");
    EXPECT_NE(list[i].IPAddress(), u"::1");
    if (list[i].IPVersion() == Vx_IPv4) {
      EXPECT_FALSE(dynamic_cast<const VxStackLocalAddressIPv4&>(list[i]).SubNetMask().empty());
      if (firstIPv4.empty()) firstIPv4 = list[i].IPAddress();
    }
  }
  EXPECT_EQ(SharedStack()->LocalAddress(), firstIPv4);
  VxStringList texts;
  SharedStack()->AddLocalAddressesToList(texts);
  // The count test avoids indexing an empty list and puts an empty string in its place, which
  // equals firstIPv4 when no IPv4 address was found.
  EXPECT_EQ(texts.Count() > 0 ? texts[0] : String(), firstIPv4);
  EXPECT_EQ(SharedStack()->LocalAddresses().Count(), texts.Count());
}

}  // namespace
