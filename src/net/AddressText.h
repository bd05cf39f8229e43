// The text forms of IPv4 and IPv6 addresses, without a stack object: what
// bindings, accepted peers and the machine's own address list show. Pure
// functions; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/Text.h"
#include "net/StackConsts.h"

// Network form of an address: 4 bytes (IPv4) or 16 bytes (IPv6), network order.
using VxInAddrBytes = std::array<uint8_t, 16>;

namespace net {
// IPv4 as d.d.d.d; IPv6 in the one form of RFC 5952: lower-case groups
// without leading zeros, the longest run of two or more zero groups (the
// first of equal runs) written "::", an IPv4-mapped address as
// "::ffff:d.d.d.d". So "::1", never "0:0:0:0:0:0:0:1".
String AddressToText(const VxInAddrBytes& address, VxIPVersion ipVersion);
// IPv4: exactly four dot-separated decimal bytes; IPv6: any standard text
// form. False (the address all zero) when the text is not such an address.
bool TextToAddress(const String& ip, VxInAddrBytes& address, VxIPVersion ipVersion);
}  // namespace net
