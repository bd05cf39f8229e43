// The site password over real sockets: the real handler and engine server
// with a password set, raw clients, curl and the real php-cgi. Without the
// password every request gets 401 and the challenge before its body is
// read; with it (any user name, UTF-8 text) the site answers; repeated
// failures from one address delay its answers; scripts and the log never
// see the credentials.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ServedSite.h"
#include "site/Base64Bytes.h"
#include "site/PasswordHash.h"

namespace {

using core::FromUtf8;
using test::RunCurl;

// scrypt of "sésame:€" at a low cost (N 16), made by Python's hashlib: the
// tests pay next to nothing per check.
constexpr const char16_t* kCheapHash =
    u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=";
const std::string kPassword = "sésame:€";
constexpr const char* kChallenge = "Basic realm=\"VELANOX\", charset=\"UTF-8\"";
constexpr const char* kPhpCgi = "/usr/bin/php-cgi";

std::string Basic(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + site::Base64Text(user + ":" + password) + "\r\n";
}

class SitePasswordTest : public test::ServedSite {
 protected:
  SitePasswordTest() { WriteFile(www / "x.txt", "contenu"); }
  void StartWithPassword(const String& hash = kCheapHash) {
    passwordHash = hash;
    Start();
  }
  void ExpectRefused(const test::RawResponse& response) {
    EXPECT_EQ(response.Status(), 401);
    EXPECT_EQ(response.HeaderValues("WWW-Authenticate"), std::vector<std::string>{kChallenge});
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_NE(response.Body.find("protégé par un mot de passe"), std::string::npos)
        << response.Body;
  }
};

TEST_F(SitePasswordTest, OnlyRequestsCarryingThePasswordAreServed) {
  StartWithPassword();
  struct Case {
    const char* name;
    std::string headers;
    bool served;
  };
  const Case cases[] = {
      {"none", "", false},
      {"wrong password", Basic("u", "sésame"), false},
      {"password as user name", Basic(kPassword, ""), false},
      {"no colon", "Authorization: Basic " + site::Base64Text(kPassword) + "\r\n", false},
      {"not base64", "Authorization: Basic c2VzYW1l*==\r\n", false},
      {"other scheme", "Authorization: Bearer " + site::Base64Text("u:" + kPassword) + "\r\n",
       false},
      {"empty value", "Authorization: \r\n", false},
      {"right, a user name", Basic("alice", kPassword), true},
      {"right, no user name", Basic("", kPassword), true},
      {"right, scheme in lower case",
       "Authorization: basic " + site::Base64Text("u:" + kPassword) + "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::RawResponse response = Get("/x.txt", c.headers);
    if (c.served) {
      EXPECT_EQ(response.Status(), 200);
      EXPECT_EQ(response.Body, "contenu");
      EXPECT_FALSE(response.HasHeader("WWW-Authenticate"));
    } else {
      ExpectRefused(response);
    }
  }
  // Every method and every kind of document, the 404 included.
  ExpectRefused(Request("POST", "/x.txt", "", "a=1"));
  ExpectRefused(Get("/absent"));
  ExpectRefused(Get("/"));
}

TEST_F(SitePasswordTest, AHashMadeByTheProgramAdmitsItsPasswordOverTheNetwork) {
  StartWithPassword(site::MakePasswordHash("mot de passe ünïcode"));
  ExpectRefused(Get("/x.txt", Basic("u", "mot de passe unicode")));
  const test::RawResponse served = Get("/x.txt", Basic("u", "mot de passe ünïcode"));
  EXPECT_EQ(served.Status(), 200);
  EXPECT_EQ(served.Body, "contenu");
}

TEST_F(SitePasswordTest, CurlGetsTheChallengeThenTheSiteWithItsCredentials) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  StartWithPassword();
  const std::string url = Url("/x.txt");
  EXPECT_EQ(RunCurl("-o /dev/null -w '%{http_code}' " + url), "401");
  EXPECT_NE(RunCurl("-D - -o /dev/null " + url)
                .find("WWW-Authenticate: Basic realm=\"VELANOX\", charset=\"UTF-8\""),
            std::string::npos);
  EXPECT_EQ(RunCurl("-u 'u:sésame' -o /dev/null -w '%{http_code}' " + url), "401");
  // curl splits user and password at the first colon; two requests on one
  // kept-alive connection.
  EXPECT_EQ(RunCurl("-u 'u:sésame:€' " + url + " " + url), "contenucontenu");
  // Through the --anyauth dance a browser does: challenge, then credentials.
  EXPECT_EQ(RunCurl("--anyauth -u 'n:sésame:€' " + url), "contenu");
}

TEST_F(SitePasswordTest, TheBodyIsNotAskedForBeforeThePasswordIsChecked) {
  StartWithPassword();
  const std::string head =
      "POST /x.txt HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n";
  {
    test::RawClient client(port);
    ASSERT_TRUE(client.Send(head + "\r\n"));
    // The refusal comes first, with no interim 100, and the connection ends
    // without waiting for the body.
    const test::RawResponse refused = client.ReadResponse();
    ExpectRefused(refused);
    EXPECT_EQ(refused.Header("Connection"), "close");
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  test::RawClient client(port);
  ASSERT_TRUE(client.Send(head + Basic("u", kPassword) + "\r\n"));
  EXPECT_EQ(client.ReadLine().rfind("HTTP/1.1 100 ", 0), 0u);
}

// With uploads on, an upload announced above its limit is refused from the
// head too: a head without the password gets the challenge, not the size.
TEST_F(SitePasswordTest, AnUploadTooLargeIsAskedForThePasswordFirst) {
  std::filesystem::create_directory(www / "depot");
  uploads = true;
  uploadLimit = 1000;
  StartWithPassword();
  const std::string head =
      "POST /depot/ HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 5000\r\n";
  {
    test::RawClient client(port);
    ASSERT_TRUE(client.Send(head + "\r\n"));
    ExpectRefused(client.ReadResponse());
  }
  test::RawClient client(port);
  ASSERT_TRUE(client.Send(head + Basic("u", kPassword) + "\r\n"));
  const test::RawResponse tooLarge = client.ReadResponse();
  EXPECT_EQ(tooLarge.Status(), 413);
  EXPECT_TRUE(tooLarge.HeaderValues("WWW-Authenticate").empty());
}

TEST_F(SitePasswordTest, RepeatedFailuresFromOneAddressDelayItsAnswers) {
  passwordThrottle.delay = std::chrono::milliseconds(500);
  StartWithPassword();
  for (int i = 0; i < passwordThrottle.failures; ++i) {
    ExpectRefused(Get("/x.txt", Basic("u", "essai" + std::to_string(i))));
  }
  EXPECT_EQ(LogCount("5 échecs depuis 127.0.0.1"), 1u);
  // From now on this address waits before each check, right password or not.
  for (const std::string& password : {std::string("encore"), kPassword}) {
    SCOPED_TRACE(password);
    const auto start = std::chrono::steady_clock::now();
    const test::RawResponse response = Get("/x.txt", Basic("u", password));
    EXPECT_GE(std::chrono::steady_clock::now() - start, passwordThrottle.delay);
    EXPECT_EQ(response.Status(), password == kPassword ? 200 : 401);
  }
  EXPECT_EQ(LogCount("échecs depuis"), 1u);
  // Another address was never throttled.
  if (test::HaveCurl()) {
    EXPECT_EQ(RunCurl("--interface 127.0.0.2 -u 'u:faux' -o /dev/null -w '%{http_code}' " +
                      Url("/x.txt")),
              "401");
    EXPECT_EQ(LogCount("depuis 127.0.0.2"), 0u);
  }
}

TEST_F(SitePasswordTest, ScriptsNeverSeeTheSitesCredentials) {
  if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  interpreter = FromUtf8(kPhpCgi);
  WriteFile(www / "auth.php",
            "<?php foreach (['HTTP_AUTHORIZATION', 'PHP_AUTH_USER', 'PHP_AUTH_PW', "
            "'AUTH_TYPE'] as $k) echo $k, '=', $_SERVER[$k] ?? '-', \"\\n\";");
  struct Case {
    const char* name;
    bool password;  // the site has one
    std::string headers;
    std::string want;
  };
  const Case cases[] = {
      {"the site's password", true, Basic("alice", kPassword),
       "HTTP_AUTHORIZATION=-\nPHP_AUTH_USER=-\nPHP_AUTH_PW=-\nAUTH_TYPE=-\n"},
      {"the site's password twice with another", true,
       Basic("alice", kPassword) + "Authorization: Bearer jeton\r\n",
       "HTTP_AUTHORIZATION=-\nPHP_AUTH_USER=-\nPHP_AUTH_PW=-\nAUTH_TYPE=-\n"},
      // Without a site password a script's own credentials reach it.
      {"the script's own Basic", false, Basic("bob", "pw"),
       "HTTP_AUTHORIZATION=Basic Ym9iOnB3\nPHP_AUTH_USER=bob\nPHP_AUTH_PW=pw\nAUTH_TYPE=-\n"},
      {"the script's own Bearer", false, "Authorization: Bearer jeton\r\n",
       "HTTP_AUTHORIZATION=Bearer jeton\nPHP_AUTH_USER=-\nPHP_AUTH_PW=-\nAUTH_TYPE=-\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passwordHash = c.password ? String(kCheapHash) : String();
    Start();
    const test::RawResponse response = Get("/auth.php", c.headers);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, c.want);
  }
}

// A password typed into the settings file by hand is no hash: nobody gets
// in, and the log says why.
TEST_F(SitePasswordTest, APasswordSettingThatIsNoHashAdmitsNobodyAndIsLogged) {
  StartWithPassword(u"secret");
  handler->CheckPasswordSetting();
  EXPECT_EQ(LogCount("n'est pas une empreinte scrypt valide"), 1u);
  ExpectRefused(Get("/x.txt", Basic("u", "secret")));
  StartWithPassword();
  handler->CheckPasswordSetting();
  EXPECT_EQ(LogCount("n'est pas une empreinte scrypt valide"), 1u);
}

TEST_F(SitePasswordTest, TheLogNeverShowsThePassword) {
  StartWithPassword();
  EXPECT_EQ(Get("/x.txt?q=1", Basic("alice", kPassword)).Status(), 200);
  ExpectRefused(Get("/x.txt", Basic("alice", kPassword + "x")));
  EXPECT_EQ(LogCount("Requete(GET,/x.txt,q=1)"), 1u);
  const std::lock_guard<std::mutex> lock(logLock);
  for (const auto& [message, level] : log) {
    SCOPED_TRACE(message);
    EXPECT_EQ(message.find("sésame"), std::string::npos);
    EXPECT_EQ(message.find(site::Base64Text("alice:" + kPassword)), std::string::npos);
  }
}

}  // namespace
