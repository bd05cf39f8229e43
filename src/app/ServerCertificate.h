// The program's own certificate for HTTPS: made at the first start that
// needs it, kept in the settings folder (velanox-cert.pem, and the key
// velanox-key.pem readable by its owner alone), and made anew when it no
// longer fits the machine: missing or unreadable, ending within
// kRenewBefore days, or not naming one of the machine's names and addresses
// of the moment (a network that gave another address). A user's own
// certificate is never touched.
//
// Plain functions; any thread (the files are the caller's to share).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/AppPaths.h"
#include "core/Text.h"
#include "net/TlsCertificate.h"
#include "site/LocalAddress.h"

namespace app {

// Days a certificate made here is valid (the longest that browsers accept).
inline constexpr int kCertificateDays = 825;
// Days before its end at which it is made anew.
inline constexpr int kRenewBefore = 30;

// The program's own certificate and key in the settings folder.
String OwnCertificateFileOf(const ShellPaths& paths);
String OwnKeyFileOf(const ShellPaths& paths);

// What the certificate must be valid for: "localhost" and `hostName`,
// 127.0.0.1, ::1 and the machine's addresses (IPv6 link-local ones left
// out: no address with a zone can stand in a certificate).
net::CertificateNames MachineNames(const std::string& hostName,
                                   const std::vector<site::MachineAddress>& machine);
// The machine's host name as the system gives it; "" when none.
std::string MachineHostName();

// Makes the certificate and key when the certificate is missing,
// unreadable, ends before `now` + kRenewBefore days or misses one of
// `wanted`'s names; answers whether it made them. Raises VxTlsError.
bool EnsureOwnCertificate(const std::string& certificateFile, const std::string& keyFile,
                          const net::CertificateNames& wanted, std::time_t now);

// The certificate's SHA-256 fingerprint (AB:CD:...) as the window shows
// it; nothing when it cannot be read.
std::optional<String> CertificateFingerprint(const String& certificateFile);

}  // namespace app
