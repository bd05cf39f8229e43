/*
 * Creates a self-signed server certificate with its key, reads a certificate file back, and tells
 * whether what was read covers a wanted set of names. Making builds everything in memory, then
 * replaces the two files, key first, and raises VxTlsError on a failure it detects; reading gives
 * an empty result instead. Making and checking use the same tests for usable names and addresses,
 * so a name left out of the certificate is not later counted as uncovered.
 */
#include "net/TlsCertificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "core/Text.h"
#include "net/TlsContext.h"

namespace net {

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Freer<X509, X509_free>>;

[[noreturn]] void Fail(const std::string& what) {
  VxTlsError::Toss(core::FromUtf8(what + " : " + TlsErrorText("erreur inconnue")));
}

// The address's 4 or 16 bytes; empty when `text` is no address (or has a zone).
std::string AddressBytes(const std::string& text) {
  unsigned char bytes[16];
  // The binary form makes different spellings equal: "::1" and "0:0:0:0:0:0:0:1" both give fifteen
  // zero bytes and a 1.
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return std::string(bytes, bytes + 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return std::string(bytes, bytes + 16);
  return {};
}

// The narrow character set also protects the comma-separated list built in
// MakeSelfSignedCertificate, where a comma inside a name would start another entry.
bool IsHostName(const std::string& name) {
  return !name.empty() && name.size() <= 253 && name.front() != '-' && name.front() != '.' &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; });
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are the same certificate, as it signs itself. The "hash" key identifier is
  // computed from this subject's public key, so the key must be set before.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) Fail("Extension du certificat « " + value + " »");
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) Fail("Extension du certificat");
}

// Writes `text` to a new file of `mode` beside `path`, then puts it in its place.
void ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  // Beside the target, so both are on one file system and rename can swap the file in one step.
  const std::string temporary = path + ".nouveau";
  ::unlink(temporary.c_str());
  // O_EXCL ensures the file is created here: `mode` applies only on creation, so a leftover file
  // would have kept its old permissions.
  const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (file < 0) VxTlsError::Toss(core::FromUtf8("Impossible de créer « " + temporary + " »"));
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(file, text.data() + written, text.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  // Flushed before the rename, so that the final name does not come to stand for contents not yet
  // on disk.
  const bool whole = written == text.size() && ::fsync(file) == 0;
  ::close(file);
  if (!whole || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    VxTlsError::Toss(core::FromUtf8("Impossible d'écrire « " + path + " »"));
  }
}

template <class Write>
std::string PemText(Write write) {
  std::unique_ptr<BIO, Freer<BIO, BIO_free_all>> memory(BIO_new(BIO_s_mem()));
  if (!memory || write(memory.get()) != 1) Fail("Écriture PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory.get(), &data);
  // Copied out while the BIO lives, since `data` points into its buffer.
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

void MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                               const CertificateNames& names, int days) {
  // Drops errors queued by earlier calls on this thread, so that Fail reports only what went wrong
  // here.
  ERR_clear_error();
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("Clé EC P-256");
  CertificatePtr certificate(X509_new());
  if (!certificate) Fail("Certificat");
  X509* made = certificate.get();
  X509_set_version(made, X509_VERSION_3);
  // A random 127-bit serial: positive, and new at each generation.
  std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(made)) == nullptr) {
    Fail("Numéro de série");
  }
  // An hour back: a client whose clock runs a little late accepts it too.
  X509_gmtime_adj(X509_getm_notBefore(made), -3600);
  // Counted from now, not from the start date: 365 days gives a span of 365 days and one hour.
  X509_time_adj_ex(X509_getm_notAfter(made), days, 0, nullptr);
  X509_NAME* subject = X509_get_subject_name(made);
  const std::string commonName = names.hostNames.empty() ? "VELANOX" : names.hostNames.front();
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("VELANOX"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(made, subject);
  if (X509_set_pubkey(made, key.get()) != 1) Fail("Clé publique");

  std::string alternatives;
  const auto add = [&alternatives](const char* kind, const std::string& value) {
    if (!alternatives.empty()) alternatives += ',';
    alternatives += kind;
    alternatives += value;
  };
  for (const std::string& name : names.hostNames) {
    if (IsHostName(name)) add("DNS:", name);
  }
  for (const std::string& address : names.addresses) {
    if (!AddressBytes(address).empty()) add("IP:", address);
  }
  AddExtension(made, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(made, NID_key_usage, "critical,digitalSignature");
  AddExtension(made, NID_ext_key_usage, "serverAuth");
  AddExtension(made, NID_subject_key_identifier, "hash");
  if (!alternatives.empty()) AddExtension(made, NID_subject_alt_name, alternatives);
  // Signed last, because the signature covers the fields and extensions set above; the call
  // returns the signature's size, so zero or less is failure.
  if (X509_sign(made, key.get(), EVP_sha256()) <= 0) Fail("Signature du certificat");

  // Both texts are made before either file is touched, so an encoding failure leaves the old pair
  // in place. The null cipher writes the key unencrypted.
  const std::string keyText = PemText([&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string certificateText =
      PemText([&](BIO* out) { return PEM_write_bio_X509(out, made); });
  ReplaceFile(keyPath, keyText, S_IRUSR | S_IWUSR);
  ReplaceFile(certificatePath, certificateText, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

std::optional<CertificateInfo> ReadCertificate(const std::string& certificatePath) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(certificatePath.c_str(), "rbe"),
                                             std::fclose);
  if (!file) return std::nullopt;
  CertificatePtr certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  // PEM_read_X509 queues errors on failure; cleared here, they cannot show up in a later
  // TlsErrorText.
  ERR_clear_error();
  if (!certificate) return std::nullopt;
  CertificateInfo info;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) info.fingerprint += ':';
    // High digit then low: the byte 0x3F becomes "3F". The 32 bytes of SHA-256 give 64 digits and
    // 31 colons, 95 characters.
    info.fingerprint += kHex[digest[i] >> 4];
    info.fingerprint += kHex[digest[i] & 0xF];
  }
  // A decoded copy owned here and freed after the loop; null when the certificate has no such
  // extension, which leaves the names empty.
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
    if (name->type == GEN_DNS) {
      const ASN1_STRING* text = name->d.dNSName;
      info.names.hostNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                        static_cast<size_t>(ASN1_STRING_length(text)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int size = ASN1_STRING_length(bytes);
      if ((size == 4 || size == 16) &&
          inet_ntop(size == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(bytes), text,
                    sizeof text) != nullptr) {
        info.names.addresses.emplace_back(text);
      }
    }
  }
  GENERAL_NAMES_free(alternatives);
  // Seconds from now to the end, added to now.
  int dayCount = 0;
  int secondCount = 0;
  // A null start means now. Two days and 3600 seconds left give 2 * 86400 + 3600 = 176400; if the
  // date cannot be compared, notAfter stays 0.
  if (ASN1_TIME_diff(&dayCount, &secondCount, nullptr, X509_get0_notAfter(certificate.get())) ==
      1) {
    info.notAfter = std::time(nullptr) + static_cast<std::time_t>(dayCount) * 86400 + secondCount;
  }
  return info;
}

bool CoversNames(const CertificateInfo& info, const CertificateNames& wanted) {
  for (const std::string& name : wanted.hostNames) {
    // MakeSelfSignedCertificate leaves such a name out, so demanding it here would make the answer
    // false even for a new certificate.
    if (!IsHostName(name)) continue;
    const bool named =
        std::any_of(info.names.hostNames.begin(), info.names.hostNames.end(),
                    [&](const std::string& held) { return LowerCase(held) == LowerCase(name); });
    if (!named) return false;
  }
  for (const std::string& address : wanted.addresses) {
    const std::string bytes = AddressBytes(address);
    if (bytes.empty()) continue;
    const bool named =
        std::any_of(info.names.addresses.begin(), info.names.addresses.end(),
                    [&](const std::string& held) { return AddressBytes(held) == bytes; });
    if (!named) return false;
  }
  // Extra names in `info` do not matter, and an empty `wanted` counts as covered.
  return true;
}

}  // namespace net
