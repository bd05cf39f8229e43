// The server-side factory of a server that listens both in plain and over
// TLS: connections accepted on the bindings it was told are secure get a
// TLS handler (VxIOHandlerTLS) sharing one context, the others a plain one.
//
// Set up before the server is activated, read by its listener threads.
#pragma once

#include <memory>
#include <unordered_set>

#include "net/ServerIOHandler.h"

namespace net {
class TlsContext;
}  // namespace net

class VxServerIOHandlerTLS : public VxServerIOHandlerStack {
 public:
  // `context` for every TLS connection; `secureBindings` (not owned, the
  // server's own) the listening bindings that speak TLS.
  void SetSecure(std::shared_ptr<const net::TlsContext> context,
                 std::unordered_set<const VxSocketHandle*> secureBindings);
  // Whether connections of `listeningBinding` speak TLS.
  bool IsSecure(const VxSocketHandle* listeningBinding) const;

 protected:
  std::unique_ptr<VxIOHandlerSocket> NewHandlerFor(const VxSocketHandle* listeningBinding) override;

 private:
  std::shared_ptr<const net::TlsContext> FContext;
  std::unordered_set<const VxSocketHandle*> FSecureBindings;
};
