// Methods on the site: GET, HEAD and POST serve it, OPTIONS answers 204 with
// the methods it allows, every other method 405 with the same list and
// nothing changed; a script receives every method.
#include "site/SiteMethods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ServedSite.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

// Gives each test a small site with a text file, a file in a subfolder and an empty s.php. The
// interpreter is a shell script that ignores its input and prints "ran", so the script test needs
// no PHP; owner_all gives it the execute bit without which it could not be launched.
class SiteMethodsTest : public test::ServedSite {
 protected:
  void SetUp() override {
    ServedSite::SetUp();
    WriteFile(www / "page.txt", "page");
    WriteFile(www / "sub" / "a.txt", "a");
    WriteFile(www / "s.php", "");
    const fs::path script = folder / "fake-php.sh";
    WriteFile(script, "#!/bin/sh\necho ran\n");
    fs::permissions(script, fs::perms::owner_all);
    interpreter = core::FromUtf8(script.string());
  }
};

TEST_F(SiteMethodsTest, OtherMethodsAreRefusedAndChangeNothing) {
  Start();
  struct Case {
    const char* method;
    const char* target;
  };
  const Case cases[] = {
      {"PUT", "/page.txt"},  {"PUT", "/new.txt"},    {"DELETE", "/page.txt"},
      {"DELETE", "/sub/"},   {"PATCH", "/page.txt"}, {"TRACE", "/"},
      {"MKCOL", "/folder/"}, {"PROPFIND", "/sub"},   {"BREW", "/absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Each request carries a body, so a PUT or PATCH that was carried out would leave
    // "replacement" on disk for the checks after the loop to find.
    const RawResponse response = Request(c.method, c.target, "", "replacement");
    EXPECT_EQ(response.Status(), 405);
    // The engine writes status lines in 7-bit ASCII: accents become "?".
    EXPECT_EQ(response.StatusLine,
              "HTTP/1.1 405 M\xC3\xA9thode non autoris\xC3\xA9"
              "e");
    EXPECT_EQ(response.Header("Allow"), "GET, HEAD, POST, OPTIONS");
    EXPECT_NE(response.Body.find("Erreur 405"), std::string::npos);
    // The error page quotes the method as the client sent it, unknown ones such as BREW included.
    EXPECT_NE(response.Body.find(std::string("\"") + c.method + "\""), std::string::npos);
  }
  // The disk is read once, after the whole loop: page.txt has by then met PUT, DELETE and PATCH,
  // and must still hold its first content.
  std::ifstream page(www / "page.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(page), {}), "page");
  EXPECT_TRUE(fs::exists(www / "sub" / "a.txt"));
  EXPECT_FALSE(fs::exists(www / "new.txt"));
}

TEST_F(SiteMethodsTest, OptionsAnswersNoContentWithTheAllowedMethods) {
  Start();
  // "*" names the server rather than a document, and /absent does not exist: the answer is 204 for
  // both, so it does not depend on finding a file.
  for (const char* target : {"/page.txt", "/sub/", "*", "/absent"}) {
    SCOPED_TRACE(target);
    // Twice on one connection: nothing follows the first answer's head.
    test::RawClient client(port);
    const std::string request = std::string("OPTIONS ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    // Stray bytes after the first 204 would be read as the start of the second answer and fail
    // round 1.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(client.Send(request));
      const RawResponse response = client.ReadResponse();
      EXPECT_EQ(response.Status(), 204);
      EXPECT_EQ(response.Header("Allow"), "GET, HEAD, POST, OPTIONS");
      EXPECT_FALSE(response.HasHeader("Content-Length"));
      EXPECT_FALSE(response.HasHeader("Content-Type"));
    }
  }
}

TEST_F(SiteMethodsTest, GetHeadAndPostStillServe) {
  Start();
  EXPECT_EQ(Request("GET", "/page.txt").Body, "page");
  EXPECT_EQ(Request("POST", "/page.txt", "", "a=1").Body, "page");
  const RawResponse head = Request("HEAD", "/page.txt");
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(head.Header("Content-Length"), "4");
  EXPECT_FALSE(head.HasHeader("Allow"));
}

TEST_F(SiteMethodsTest, AScriptReceivesEveryMethod) {
  Start();
  // OPTIONS and BREW get 200 here, where a plain file gives 204 and 405. HEAD is left out because
  // its answer has no body to compare with "ran".
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "BREW"}) {
    SCOPED_TRACE(method);
    const RawResponse response = Request(method, "/s.php", "", "body");
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, "ran\n");
    EXPECT_FALSE(response.HasHeader("Allow"));
  }
}

TEST(SiteMethodsPieces, ServedMethodsAndTheStatusOfTheOthers) {
  struct Case {
    VxHTTPCommandType command;
    bool served;
    // OtherMethodStatus gives 405 for GET, HEAD and POST too, so its result means something only
    // once IsServedMethod has returned false.
    int otherStatus;
  };
  const Case cases[] = {{hcGET, true, 405},     {hcHEAD, true, 405},    {hcPOST, true, 405},
                        {hcOPTION, false, 204}, {hcPUT, false, 405},    {hcDELETE, false, 405},
                        {hcTRACE, false, 405},  {hcUnknown, false, 405}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    EXPECT_EQ(site::IsServedMethod(c.command), c.served);
    EXPECT_EQ(site::OtherMethodStatus(c.command), c.otherStatus);
  }
}

}  // namespace
