/*
 * Keeps a self-signed certificate that matches the machine. MachineNames gathers the names and
 * addresses to cover, and EnsureOwnCertificate compares them with the file and makes a new pair
 * when something does not fit. CertificateFingerprint reads the file afresh at each call.
 */
#include "app/ServerCertificate.h"

#include <unistd.h>

#include <climits>

#include "app/AppPaths.h"

namespace app {

String OwnCertificateFileOf(const ShellPaths& paths) {
  return ExtractFilePath(paths.settingsFile) + u"velanox-cert.pem";
}

String OwnKeyFileOf(const ShellPaths& paths) {
  return ExtractFilePath(paths.settingsFile) + u"velanox-key.pem";
}

std::string MachineHostName() {
  // gethostname may leave a cut name without its final zero; the spare zeroed byte ends it.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

net::CertificateNames MachineNames(const std::string& hostName,
                                   const std::vector<site::MachineAddress>& machine) {
  // The loopback entries are there even when the machine has no other address.
  net::CertificateNames names{{"localhost"}, {"127.0.0.1", "::1"}};
  if (!hostName.empty() && hostName != "localhost") names.hostNames.push_back(hostName);
  for (const site::MachineAddress& address : machine) {
    const std::string text = core::ToUtf8(address.address);
    const bool linkLocal = address.ipv6 && (text.starts_with("fe8") || text.starts_with("fe9") ||
                                            text.starts_with("fea") || text.starts_with("feb"));
    // A "%" marks an address with a zone.
    if (!linkLocal && text.find('%') == std::string::npos) names.addresses.push_back(text);
  }
  return names;
}

bool EnsureOwnCertificate(const std::string& certificateFile, const std::string& keyFile,
                          const net::CertificateNames& wanted, std::time_t now) {
  const std::optional<net::CertificateInfo> info = net::ReadCertificate(certificateFile);
  const bool keyThere = ::access(keyFile.c_str(), R_OK) == 0;
  // info is tested first, since the later terms read through it. kRenewBefore is widened to time_t
  // before the product, 2,592,000 seconds for 30 days.
  const bool fits = info && keyThere &&
                    info->notAfter > now + std::time_t{kRenewBefore} * 24 * 60 * 60 &&
                    net::CoversNames(*info, wanted);
  // False means the present pair was kept, not that something failed.
  if (fits) return false;
  net::MakeSelfSignedCertificate(certificateFile, keyFile, wanted, kCertificateDays);
  return true;
}

std::optional<String> CertificateFingerprint(const String& certificateFile) {
  const std::optional<net::CertificateInfo> info =
      net::ReadCertificate(core::ToUtf8(certificateFile));
  if (!info) return std::nullopt;
  return core::FromUtf8(info->fingerprint);
}

}  // namespace app
