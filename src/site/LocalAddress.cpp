#include "site/LocalAddress.h"

#include "net/Stack.h"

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

}  // namespace site

String FindLocalIP() {
  return site::FindLocalIP(nullptr);
}
