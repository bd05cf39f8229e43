#include "net/AddressText.h"

#include <gtest/gtest.h>

namespace {

std::string Utf8(const String& s) {
  return core::ToUtf8(s);
}

TEST(AddressTextTest, IPv6IsEightUpperCaseGroupsWithoutShortening) {
  struct Case {
    const char* input;
    const char* text;
  };
  const Case cases[] = {
      {"::1", "0:0:0:0:0:0:0:1"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"fe80::1a2b", "FE80:0:0:0:0:0:0:1A2B"},
      {"2001:db8:0:0:8:800:200c:417a", "2001:DB8:0:0:8:800:200C:417A"},
      {"::ffff:192.0.2.1", "0:0:0:0:0:FFFF:C000:201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    VxInAddrBytes bytes{};
    ASSERT_TRUE(net::TextToAddress(core::FromUtf8(c.input), bytes, Vx_IPv6));
    EXPECT_EQ(Utf8(net::AddressToText(bytes, Vx_IPv6)), c.text);
  }
}

TEST(AddressTextTest, IPv4TextsAreFourDecimalBytes) {
  struct Case {
    const char* input;
    bool valid;
    const char* text;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"}, {"192.168.001.010", true, "192.168.1.10"},
      {"0.0.0.0", true, "0.0.0.0"},     {"255.255.255.255", true, "255.255.255.255"},
      {"256.1.1.1", false, ""},         {"1.2.3", false, ""},
      {"1.2.3.4.5", false, ""},         {"1..3.4", false, ""},
      {"a.b.c.d", false, ""},           {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    VxInAddrBytes bytes{};
    ASSERT_EQ(net::TextToAddress(core::FromUtf8(c.input), bytes, Vx_IPv4), c.valid);
    if (c.valid) {
      EXPECT_EQ(Utf8(net::AddressToText(bytes, Vx_IPv4)), c.text);
    }
  }
}

}  // namespace
