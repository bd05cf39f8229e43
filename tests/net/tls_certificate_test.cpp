// The program's own certificate maker, read back by the TLS library's own
// command-line tool: the key's rights from its creation, the names it is
// valid for, the fingerprint as openssl computes it, and the context a
// server makes of the pair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "net/TlsCertificate.h"
#include "net/TlsContext.h"
#include "support/TempFolder.h"

namespace {

// Runs the command through the shell and collects its standard output until the end. Error output
// is not captured unless the command redirects it with 2>&1. If the pipe cannot be opened the
// result is empty, which makes the text checks fail.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  ::pclose(pipe);
  return output;
}

class OwnCertificate : public ::testing::Test {
 protected:
  void Make(const net::CertificateNames& names, int days = 825) {
    net::MakeSelfSignedCertificate(certificate, key, names, days);
  }
  // Declared before the two paths, which are built from it during construction.
  test::TempFolder folder;
  const std::string certificate = folder.File("cert.pem");
  const std::string key = folder.File("key.pem");
};

TEST_F(OwnCertificate, TheKeyIsTheOwnersAloneEvenUnderAPermissiveMaskAndOverAnOpenFile) {
  // An older key file anyone could read is replaced, not rewritten in place.
  std::ofstream(key) << "old";
  // Sets the mode explicitly, so the starting state does not depend on the mask the tests run
  // under.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  // A mask of 0 removes no bits, so the modes read below come from the maker itself. The mask
  // belongs to the whole process, hence it is put back right after.
  const mode_t previous = ::umask(0);
  Make({{"localhost"}, {"127.0.0.1"}});
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The & 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(certificate.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Nothing left beside them.
  EXPECT_NE(::access((key + ".nouveau").c_str(), F_OK), 0);
}

TEST_F(OwnCertificate, IsAnEcP256SelfSignedServerCertificateForItsNames) {
  // The address with a zone, "fe80::1%eth0", must be left out: the expected text ends the list
  // with a newline right after 192.168.1.20. The tool prints ::1 in full as 0:0:0:0:0:0:0:1.
  Make({{"localhost", "poste-7"}, {"127.0.0.1", "::1", "192.168.1.20", "fe80::1%eth0"}});
  const std::string text = Output("openssl x509 -in '" + certificate + "' -noout -text");
  EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("TLS Web Server Authentication"), std::string::npos) << text;
  EXPECT_NE(
      text.find("DNS:localhost, DNS:poste-7, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, "
                "IP Address:192.168.1.20\n"),
      std::string::npos)
      << text;
  // Its own issuer, and valid as such.
  EXPECT_NE(Output("openssl verify -CAfile '" + certificate + "' '" + certificate + "' 2>&1")
                .find(": OK"),
            std::string::npos);
  // The key is the certificate's: a server context takes the pair.
  EXPECT_NO_THROW(net::TlsContext::FromFiles(certificate, key));
}

TEST_F(OwnCertificate, ReadsBackItsNamesFingerprintAndEnd) {
  Make({{"localhost"}, {"127.0.0.1", "::1", "10.0.0.5"}}, 825);
  const std::optional<net::CertificateInfo> info = net::ReadCertificate(certificate);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->names.hostNames, std::vector<std::string>{"localhost"});
  // Addresses come back in the short form and in the order they were given, unlike the tool's long
  // form of ::1.
  EXPECT_EQ(info->names.addresses, (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.5"}));
  // As openssl prints it: "sha256 Fingerprint=AB:CD:..." (32 pairs).
  const std::string printed =
      Output("openssl x509 -in '" + certificate + "' -noout -fingerprint -sha256");
  EXPECT_EQ(printed, "sha256 Fingerprint=" + info->fingerprint + "\n");
  // 32 bytes of two hex digits each plus 31 colons between them make 95 characters.
  EXPECT_EQ(info->fingerprint.size(), 32u * 3 - 1);
  // The division drops the remainder. A second or more passing since the certificate was made
  // leaves just under 825 days, which counts as 824, so both values are accepted.
  const std::time_t days = (info->notAfter - std::time(nullptr)) / (24 * 60 * 60);
  EXPECT_GE(days, 824);
  EXPECT_LE(days, 825);
  // A new certificate each time: another key, another fingerprint.
  Make({{"localhost"}, {"127.0.0.1"}});
  // The second Make wrote to the same paths; `info` still holds what was read from the first
  // certificate.
  EXPECT_NE(net::ReadCertificate(certificate)->fingerprint, info->fingerprint);
}

TEST_F(OwnCertificate, CoversExactlyTheNamesItHolds) {
  Make({{"localhost", "Poste-7"}, {"127.0.0.1", "::1", "192.168.1.20"}});
  const net::CertificateInfo info = *net::ReadCertificate(certificate);
  struct Case {
    const char* what;
    net::CertificateNames wanted;
    bool covered;
  };
  // Coverage goes one way: each wanted name must be held, while held names that are not wanted do
  // no harm. Host names compare without case, and addresses by value, so "0:0:0:0:0:0:0:1" matches
  // "::1". An empty list asks for nothing.
  const Case cases[] = {
      {"the same names", {{"localhost", "Poste-7"}, {"127.0.0.1", "::1", "192.168.1.20"}}, true},
      {"fewer names", {{"localhost"}, {"192.168.1.20"}}, true},
      {"a name in another case", {{"poste-7"}, {}}, true},
      {"an address written otherwise", {{}, {"0:0:0:0:0:0:0:1"}}, true},
      {"a new address", {{"localhost"}, {"192.168.1.21"}}, false},
      {"a new host name", {{"autre-poste"}, {}}, false},
      {"a new IPv6 address", {{}, {"2001:db8::5"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::CoversNames(info, c.wanted), c.covered) << c.what;
}

TEST_F(OwnCertificate, AContextRefusesAMissingOrForeignKey) {
  Make({{"localhost"}, {}});
  const std::string otherCertificate = folder.File("other-cert.pem");
  const std::string otherKey = folder.File("other-key.pem");
  // A second complete pair, so that its key is well formed and only fails to belong to the first
  // certificate.
  net::MakeSelfSignedCertificate(otherCertificate, otherKey, {{"localhost"}, {}}, 10);
  EXPECT_THROW(net::TlsContext::FromFiles(certificate, otherKey), VxTlsError);
  EXPECT_THROW(net::TlsContext::FromFiles(folder.File("none.pem"), key), VxTlsError);
  EXPECT_FALSE(net::ReadCertificate(folder.File("none.pem")).has_value());
  // The key file exists but holds no certificate; like a missing file, it gives an empty result
  // rather than an exception.
  EXPECT_FALSE(net::ReadCertificate(key).has_value());
}

}  // namespace
