// The addresses the site is served at, as the window shows them.
//
// Pure functions; any thread.
#pragma once

#include <vector>

#include "core/Text.h"
#include "net/StackConsts.h"
#include "site/LocalAddress.h"

namespace app {

// "http://localhost:<port>/": the address Web local opens. A browser treats
// it as secure, so downloads from it are not blocked.
String LocalSiteAddress(VxPort port);

// The local address first, then one per machine address in the order given
// ("http://192.168.1.20:8090/", IPv6 in brackets "http://[2001:db8::5]:8090/").
// IPv6 link-local addresses (fe80::/10) are left out: they mean nothing
// without the interface, which a browser's address cannot carry.
std::vector<String> ServedAddresses(VxPort port, const std::vector<site::MachineAddress>& machine);

// The same over HTTPS on `port`: "https://localhost:<port>/" then one per
// machine address, link-local ones left out.
std::vector<String> ServedSecureAddresses(VxPort port,
                                          const std::vector<site::MachineAddress>& machine);

// The address a phone on the same network would open: the first IPv4
// machine address's, else the first of any; empty when there is none.
String AddressForPhone(VxPort port, const std::vector<site::MachineAddress>& machine);

}  // namespace app
