/*
 * Chooses the handler for each accepted connection: a binding named in SetSecure gets a TLS
 * handler on the shared context, and any other goes to the inherited factory.
 */
#include "net/ServerIOHandlerTLS.h"

#include <utility>

#include "net/IOHandlerTLS.h"

void VxServerIOHandlerTLS::SetSecure(std::shared_ptr<const net::TlsContext> context,
                                     std::unordered_set<const VxSocketHandle*> secureBindings) {
  FContext = std::move(context);
  FSecureBindings = std::move(secureBindings);
}

bool VxServerIOHandlerTLS::IsSecure(const VxSocketHandle* listeningBinding) const {
  // Until a context is set, even a listed binding counts as plain.
  return FContext != nullptr && FSecureBindings.contains(listeningBinding);
}

std::unique_ptr<VxIOHandlerSocket> VxServerIOHandlerTLS::NewHandlerFor(
    const VxSocketHandle* listeningBinding) {
  if (IsSecure(listeningBinding)) return std::make_unique<VxIOHandlerTLS>(FContext);
  return VxServerIOHandlerStack::NewHandlerFor(listeningBinding);
}
