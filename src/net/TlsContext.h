// What every TLS connection of a server shares: the certificate and key it
// presents, the versions it speaks (TLS 1.2 and 1.3 only) and the one
// application protocol it offers through ALPN (http/1.1).
//
// Made once before serving, never changed afterwards: any thread may make
// sessions from it at once.
#pragma once

#include <memory>
#include <string>

#include "core/Exception.h"

typedef struct ssl_ctx_st SSL_CTX;

// A certificate or key that cannot be used (missing, unreadable, not PEM,
// not matching each other), or a TLS library failure; the message names it.
VELANOX_DECLARE_EXCEPTION(VxTlsError, VxError);

namespace net {

class TlsContext {
 public:
  // The certificate chain (PEM, the server's own certificate first) and its
  // private key (PEM). Raises VxTlsError.
  static std::shared_ptr<const TlsContext> FromFiles(const std::string& certificatePath,
                                                     const std::string& keyPath);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The library's context; sessions are made from it (SSL_new).
  SSL_CTX* Native() const { return FContext; }

 private:
  explicit TlsContext(SSL_CTX* context) : FContext(context) {}
  SSL_CTX* FContext;
};

// The TLS library's last error queue as one line (and the queue cleared);
// `fallback` when it is empty.
std::string TlsErrorText(const char* fallback);

}  // namespace net
