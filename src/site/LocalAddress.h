// The machine's own IPv4 address, as put into the links the program shows
// and opens, so that they also work from other machines of the network.
#pragma once

#include <vector>

#include "core/Text.h"
#include "net/Component.h"

class VxStack;

// The IP watcher, of which only LocalIP is offered. Creating one holds a
// usage of the process-wide network stack until it is freed. One thread.
class VxIPWatch : public VxComponent {
 public:
  // `stack` answers LocalIP; nullptr means SharedStack(). A given stack is
  // borrowed and must outlive the watcher.
  explicit VxIPWatch(VxStack* stack = nullptr) : FStack(stack) {}

  // The stack's LocalAddress: the first IPv4 address of a fresh list of the
  // machine's addresses, empty when there is none. Raises EOSError when the
  // system query fails.
  String LocalIP() const;

 private:
  VxStack* const FStack;  // borrowed; nullptr: SharedStack()
};

// The machine's first usable IPv4 address (loopback and not-yet-preferred
// addresses left out, IPv6 never chosen), "127.0.0.1" when it has none.
// Queries the system afresh at each call; raises EOSError ("Erreur système.
// Code : %d." ...) when that query fails. Any thread, several at once.
String FindLocalIP();

namespace site {

// The answer FindLocalIP gives when nothing better is found.
inline constexpr StringView kLoopbackAddress = u"127.0.0.1";

// FindLocalIP over a given stack (nullptr: SharedStack()); the stack is
// borrowed for the call.
String FindLocalIP(VxStack* stack);

// One of the machine's own addresses, in the stack's text form.
struct MachineAddress {
  String address;
  bool ipv6 = false;
};

// Every usable address of the machine by FindLocalIP's rules (loopback and
// not-yet-preferred addresses left out), the IPv4 ones first, each group in
// the system's order. Queries afresh at each call; raises EOSError when the
// query fails. Any thread.
std::vector<MachineAddress> MachineAddresses(VxStack* stack = nullptr);

}  // namespace site
