// The Linux source of the machine's own addresses and the rules that pick
// the usable ones.
//
// Rules: interfaces in system order (interface index), addresses in the
// order the system lists them; loopback and receive-only interfaces left
// out; only addresses in the preferred state (not tentative, not failed
// duplicate detection, not deprecated); an interface's operational state is
// not looked at. Any thread.
#pragma once

#include <vector>

#include "core/Text.h"
#include "net/StackConsts.h"

class VxStackLocalAddressList;

namespace net {

// One address of one interface as the system reports it.
struct InterfaceAddress {
  int interfaceIndex = 0;    // system order of the interface
  bool loopback = false;     // a software loopback interface
  bool receiveOnly = false;  // an interface that only receives (Linux has none)
  VxIPVersion ipVersion = Vx_IPv4;
  String address;         // in the stack's text form
  String subNetMask;      // IPv4 only, dotted decimal; empty when unknown
  bool preferred = true;  // duplicate detection done, not deprecated
};

// The system's addresses with their interface and state, ordered by
// interface index. Raises EOSError when a system query fails.
std::vector<InterfaceAddress> QueryInterfaceAddresses();

// Appends to `list` the addresses that pass the rules above, keeping order.
void AddUsableAddresses(const std::vector<InterfaceAddress>& addresses,
                        VxStackLocalAddressList& list);

}  // namespace net
