// A server certificate of its own: an EC P-256 key and a self-signed X.509
// certificate naming the host names and addresses it is valid for, made
// and read back through the TLS library.
//
// Pure functions over files; any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace net {

// What a certificate is valid for (its subjectAltName).
struct CertificateNames {
  std::vector<std::string> hostNames;  // DNS names
  std::vector<std::string> addresses;  // IPv4 and IPv6 addresses, text form
};

// What the window shows of a certificate and what decides whether it is
// still good for the machine.
struct CertificateInfo {
  // SHA-256 of the certificate's DER form, upper-case hex pairs joined by ":".
  std::string fingerprint;
  CertificateNames names;
  std::time_t notAfter = 0;
};

// Makes a new key and a certificate valid for `names` from an hour ago for
// `days` days, and writes them (PEM): the key file is made readable by its
// owner alone (0600) from its creation, then takes the place of `keyPath`;
// the certificate then takes the place of `certificatePath`. Names that
// cannot stand in a certificate (an address with a zone, a host name with
// other characters than letters, digits, "-" and ".") are left out.
// Raises VxTlsError (TlsContext.h) naming what failed.
void MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                               const CertificateNames& names, int days);

// The certificate in a PEM file (the first one); nothing when it cannot be
// read.
std::optional<CertificateInfo> ReadCertificate(const std::string& certificatePath);

// Whether `info` names every one of `wanted`'s names and addresses
// (addresses compared by value, names without case).
bool CoversNames(const CertificateInfo& info, const CertificateNames& wanted);

}  // namespace net
