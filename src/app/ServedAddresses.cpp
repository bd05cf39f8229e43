/*
 * Builds the site's URLs from a port and the machine's addresses. The two list functions put
 * localhost first and skip IPv6 link-local addresses; AddressForPhone picks a single address.
 */
#include "app/ServedAddresses.h"

namespace app {

namespace {

bool IsLinkLocal(const site::MachineAddress& machine) {
  // The length check keeps the four reads below within the text.
  if (!machine.ipv6 || machine.address.size() < 4) return false;
  // fe80::/10: fe8x, fe9x, feax, febx.
  const String start = core::LowerCase(StringView(machine.address).substr(0, 4));
  // The prefix is 10 bits long, so the third hex digit may only run from 8 to b: feb0 matches,
  // fec0 does not.
  return start[0] == u'f' && start[1] == u'e' &&
         (start[2] == u'8' || start[2] == u'9' || start[2] == u'a' || start[2] == u'b');
}

String AddressOf(VxPort port, const site::MachineAddress& machine, StringView scheme = u"http://") {
  // Without brackets, the colons of an IPv6 address would run into the one before the port.
  String host = machine.ipv6 ? u"[" + machine.address + u"]" : machine.address;
  return String(scheme) + host + u":" + core::IntToStr(port) + u"/";
}

}  // namespace

String LocalSiteAddress(VxPort port) {
  return u"http://localhost:" + core::IntToStr(port) + u"/";
}

std::vector<String> ServedAddresses(VxPort port, const std::vector<site::MachineAddress>& machine) {
  std::vector<String> addresses = {LocalSiteAddress(port)};
  for (const site::MachineAddress& address : machine) {
    if (!IsLinkLocal(address)) addresses.push_back(AddressOf(port, address));
  }
  return addresses;
}

std::vector<String> ServedSecureAddresses(VxPort port,
                                          const std::vector<site::MachineAddress>& machine) {
  std::vector<String> addresses = {u"https://localhost:" + core::IntToStr(port) + u"/"};
  for (const site::MachineAddress& address : machine) {
    if (!IsLinkLocal(address)) addresses.push_back(AddressOf(port, address, u"https://"));
  }
  return addresses;
}

String AddressForPhone(VxPort port, const std::vector<site::MachineAddress>& machine) {
  for (const site::MachineAddress& address : machine) {
    if (!address.ipv6) return AddressOf(port, address);
  }
  for (const site::MachineAddress& address : machine) {
    if (!IsLinkLocal(address)) return AddressOf(port, address);
  }
  return String();
}

}  // namespace app
