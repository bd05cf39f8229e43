// When the program's own certificate is made anew: only when it is
// missing, its key is gone, it ends within 30 days, or a name or address
// of the machine is not in it; never otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "app/ServerCertificate.h"
#include "support/TempFolder.h"

namespace {

class ServerCertificateTest : public ::testing::Test {
 protected:
  std::string Fingerprint() const {
    return net::ReadCertificate(certificate).value_or(net::CertificateInfo{}).fingerprint;
  }
  test::TempFolder folder;
  const std::string certificate = folder.File("velanox-cert.pem");
  const std::string key = folder.File("velanox-key.pem");
  const net::CertificateNames names = app::MachineNames(
      "poste-7", {{u"192.168.1.20", false}, {u"fe80::1", true}, {u"2001:db8::5", true}});
};

TEST_F(ServerCertificateTest, NamesTheLoopbackTheHostAndTheMachinesAddresses) {
  EXPECT_EQ(names.hostNames, (std::vector<std::string>{"localhost", "poste-7"}));
  // The link-local address cannot stand in a certificate.
  EXPECT_EQ(names.addresses,
            (std::vector<std::string>{"127.0.0.1", "::1", "192.168.1.20", "2001:db8::5"}));
}

TEST_F(ServerCertificateTest, IsMadeOnceThenKeptWhileItFits) {
  const std::time_t now = std::time(nullptr);
  EXPECT_TRUE(app::EnsureOwnCertificate(certificate, key, names, now));
  const std::string first = Fingerprint();
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(app::EnsureOwnCertificate(certificate, key, names, now));
  // Fewer names (an address gone) still fit.
  EXPECT_FALSE(app::EnsureOwnCertificate(certificate, key, app::MachineNames("poste-7", {}), now));
  EXPECT_EQ(Fingerprint(), first);
}

TEST_F(ServerCertificateTest, IsMadeAnewWhenItNoLongerFits) {
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* what;
    net::CertificateNames wanted;
    std::time_t at;
    bool removeKey;
  };
  const Case cases[] = {
      {"a new address", app::MachineNames("poste-7", {{u"192.168.1.21", false}}), now, false},
      {"a new host name", app::MachineNames("poste-8", {}), now, false},
      {"within 30 days of its end", names, now + std::time_t{800} * 24 * 60 * 60, false},
      {"its key gone", names, now, true},
  };
  ASSERT_TRUE(app::EnsureOwnCertificate(certificate, key, names, now));
  for (const Case& c : cases) {
    const std::string before = Fingerprint();
    if (c.removeKey) ::unlink(key.c_str());
    EXPECT_TRUE(app::EnsureOwnCertificate(certificate, key, c.wanted, c.at)) << c.what;
    EXPECT_NE(Fingerprint(), before) << c.what;
    EXPECT_EQ(::access(key.c_str(), R_OK), 0) << c.what;
    // Back to the machine's names for the next case.
    app::EnsureOwnCertificate(certificate, key, names, now);
  }
}

}  // namespace
