#include "net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

namespace net {

namespace {

constexpr unsigned char kHttp11[] = {'h', 't', 't', 'p', '/', '1', '.', '1'};

// ALPN: http/1.1 when the client offers it; a client offering only other
// protocols is served without ALPN, as a client that offers none.
int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* offered, unsigned int offeredLength, void*) {
  unsigned int at = 0;
  while (at < offeredLength) {
    const unsigned int length = offered[at];
    if (at + 1 + length > offeredLength) break;
    if (length == sizeof kHttp11 && std::memcmp(offered + at + 1, kHttp11, length) == 0) {
      *out = offered + at + 1;
      *outLength = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
    at += 1 + length;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

[[noreturn]] void Fail(const std::string& what) {
  VxTlsError::Toss(core::FromUtf8(what + " : " + TlsErrorText("erreur inconnue")));
}

}  // namespace

std::string TlsErrorText(const char* fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? std::string(fallback) : text;
}

std::shared_ptr<const TlsContext> TlsContext::FromFiles(const std::string& certificatePath,
                                                        const std::string& keyPath) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) Fail("Contexte TLS");
  std::shared_ptr<const TlsContext> made(new TlsContext(context));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  // kTLS where the kernel has it (files then go out through sendfile); no
  // renegotiation (a client could otherwise make the server work at will);
  // a peer that ends without close_notify is an end, not an error.
  SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Records are written one at a time, and a record that found no room is
  // retried from a copy the handler keeps (see IOHandlerTLS).
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  // Whole receives rather than a record header and then its body.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_alpn_select_cb(context, SelectHttp11, nullptr);
  if (SSL_CTX_use_certificate_chain_file(context, certificatePath.c_str()) != 1) {
    Fail("Certificat « " + certificatePath + " »");
  }
  if (SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("Clé « " + keyPath + " »");
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    Fail("La clé « " + keyPath + " » ne correspond pas au certificat « " + certificatePath + " »");
  }
  return made;
}

TlsContext::~TlsContext() {
  SSL_CTX_free(FContext);
}

}  // namespace net
