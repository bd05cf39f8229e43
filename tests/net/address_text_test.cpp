/*
 * Checks the conversion between addresses and text in both directions through tables of inputs. An
 * input is parsed to bytes, the bytes are written back as text, and that text is compared with the
 * expected form, so a parser fault and a writer fault both show up here. The IPv6 table also
 * parses the written text again; the IPv4 table also holds inputs that must be refused.
 */
#include "net/AddressText.h"

#include <gtest/gtest.h>

namespace {

std::string Utf8(const String& s) {
  return core::ToUtf8(s);
}

TEST(AddressTextTest, IPv6IsTheOneFormOfRfc5952) {
  struct Case {
    const char* input;
    const char* text;
  };
  // Most rows show which zero run becomes "::". In 2001:0:0:1:0:0:0:1 the run of three wins over
  // the run of two, giving 2001:0:0:1::1.
  const Case cases[] = {
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"1::", "1::"},
      {"FD00:0:0:0:0:0:0:2", "fd00::2"},
      {"fe80:0000:0000:0000:0000:0000:0000:1A2B", "fe80::1a2b"},
      {"2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // equal runs: the first
      {"2001:db8:0:0:8:800:200c:417a", "2001:db8::8:800:200c:417a"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run
      {"1:0:0:0:1:0:0:0", "1::1:0:0:0"},                 // equal runs of three
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"0:0:1:2:3:4:5:6", "::1:2:3:4:5:6"},
      {"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:C000:201", "::ffff:192.0.2.1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"0:0:0:0:1:ffff:0:1", "::1:ffff:0:1"},  // not mapped
      {"::ff:ffff", "::ff:ffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    VxInAddrBytes bytes{};
    ASSERT_TRUE(net::TextToAddress(core::FromUtf8(c.input), bytes, Vx_IPv6));
    EXPECT_EQ(Utf8(net::AddressToText(bytes, Vx_IPv6)), c.text);
    // The text reads back as the same address.
    VxInAddrBytes again{};
    // Reading the output back proves that the parser accepts the shortened and the dotted forms
    // the writer produces.
    ASSERT_TRUE(net::TextToAddress(net::AddressToText(bytes, Vx_IPv6), again, Vx_IPv6));
    EXPECT_EQ(again, bytes);
  }
}

TEST(AddressTextTest, IPv4TextsAreFourDecimalBytes) {
  struct Case {
    const char* input;
    bool valid;
    const char* text;
  };
  // Leading zeros do not mean octal: 010 must read as 10, not 8.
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
    // A refused input has no text to compare; only the false result counts.
    if (c.valid) {
      EXPECT_EQ(Utf8(net::AddressToText(bytes, Vx_IPv4)), c.text);
    }
  }
}

}  // namespace
