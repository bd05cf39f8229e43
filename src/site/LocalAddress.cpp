#include "site/LocalAddress.h"

#include "net/Stack.h"
#include "net/StackLocalAddress.h"

String VxIPWatch::LocalIP() const {
  VxStack* stack = FStack != nullptr ? FStack : SharedStack();
  return stack->LocalAddress();
}

namespace site {

String FindLocalIP(VxStack* stack) {
  String result(kLoopbackAddress);
  // The watcher, and with it the stack usage, is released on every exit,
  // including when the query raises.
  const VxIPWatch watch(stack);
  String answer = watch.LocalIP();
  if (!answer.empty()) result = std::move(answer);
  return result;
}

std::vector<MachineAddress> MachineAddresses(VxStack* stack) {
  // As in FindLocalIP: the watcher holds a usage of the stack for the call.
  const VxIPWatch watch(stack);
  VxStack* const used = stack != nullptr ? stack : SharedStack();
  VxStackLocalAddressList list;
  used->GetLocalAddressList(list);
  std::vector<MachineAddress> result;
  for (const bool ipv6 : {false, true}) {
    for (int i = 0; i < list.Count(); ++i) {
      if ((list[i].IPVersion() == Vx_IPv6) == ipv6) result.push_back({list[i].IPAddress(), ipv6});
    }
  }
  return result;
}

}  // namespace site

String FindLocalIP() {
  return site::FindLocalIP(nullptr);
}
