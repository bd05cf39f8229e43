/*
 * Converts between address bytes and text. Writing an IPv6 address joins the bytes into eight
 * groups, handles the IPv4-mapped form apart, then finds the zero run to shorten before any group
 * is written. Reading leaves IPv6 to inet_pton and parses IPv4 by hand, one character at a time.
 */
#include "net/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace net {

String AddressToText(const VxInAddrBytes& address, VxIPVersion ipVersion) {
  String text;
  if (ipVersion == Vx_IPv4) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) text += u'.';
      text += core::IntToStr(address[static_cast<size_t>(i)]);
    }
    return text;
  }
  unsigned groups[8];
  for (size_t group = 0; group < 8; ++group) {
    // The high byte comes first: 0x20 and 0x01 make 0x2001.
    groups[group] = (unsigned{address[group * 2]} << 8) | address[group * 2 + 1];
  }
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  if (mapped) {
    text = u"::ffff:";
    for (size_t i = 12; i < 16; ++i) {
      if (i > 12) text += u'.';
      text += core::IntToStr(address[i]);
    }
    return text;
  }
  // The longest run of zero groups, the first when runs are equal; a
  // single zero group is written as "0".
  int runStart = -1;
  int runLength = 0;
  for (int group = 0; group < 8;) {
    if (groups[group] != 0) {
      ++group;
      continue;
    }
    int end = group;
    while (end < 8 && groups[end] == 0) ++end;
    // The strict comparison keeps the first of equal runs.
    if (end - group > runLength) {
      runStart = group;
      runLength = end - group;
    }
    group = end;
  }
  if (runLength < 2) runStart = -1;
  static constexpr char16_t kHexDigits[] = u"0123456789abcdef";
  for (int group = 0; group < 8; ++group) {
    if (group == runStart) {
      text += u"::";
      // The loop's own increment takes the last step: for "::1" the run covers groups 0 to 6, so
      // the index becomes 6 here and 7 next.
      group += runLength - 1;
      continue;
    }
    // After "::" no other separator is needed.
    if (group > 0 && !(runStart >= 0 && group == runStart + runLength)) text += u':';
    const unsigned value = groups[group];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is always written, so a zero group gives
      // "0".
      if (digit != 0 || started || shift == 0) {
        text += kHexDigits[digit];
        started = true;
      }
    }
  }
  return text;
}

bool TextToAddress(const String& ip, VxInAddrBytes& address, VxIPVersion ipVersion) {
  address.fill(0);
  if (ipVersion == Vx_IPv6) {
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, core::ToUtf8(ip).c_str(), &parsed) != 1) return false;
    std::memcpy(address.data(), &parsed, 16);
    return true;
  }
  // Exactly four decimal parts of 0..255; anything else names no address.
  size_t part = 0;
  unsigned value = 0;
  int digits = 0;
  for (char16_t c : ip) {
    if (c == u'.') {
      // Refuses an empty part as in "1..2", and a fourth dot before it can start a fifth part.
      if (digits == 0 || part >= 3) return false;
      address[part++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else if (c >= u'0' && c <= u'9') {
      value = value * 10 + static_cast<unsigned>(c - u'0');
      // Checked at each digit, so the value cannot overflow. Leading zeros are still decimal:
      // "010" is 10.
      if (++digits > 3 || value > 255) return false;
    } else {
      return false;
    }
  }
  // No dot follows the fourth part, so it is checked and stored after the loop.
  if (digits == 0 || part != 3) return false;
  address[part] = static_cast<uint8_t>(value);
  return true;
}

}  // namespace net
