// The site folder held while serving: opened once, followed through a link,
// and taken anew when what its path names changes; then the same through a
// real server, with the site folder as a folder and as a link.
#include "site/SiteFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServedSite.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;
using test::RawClient;
using test::RawResponse;

namespace {

// The inode of what the folder's descriptor has open.
ino_t InodeOf(const site::SiteFolder& folder) {
  struct stat status {};
  if (folder.Missing() || ::fstat(folder.Descriptor(), &status) != 0) return 0;
  return status.st_ino;
}
ino_t InodeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(SiteFolderTest, OpensTheFolderItsPathNamesThroughAnyLink) {
  const test::TempFolder temporary;
  const fs::path real = temporary.Path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, temporary.Path() / "link");
  fs::create_symlink("link", temporary.Path() / "link-to-link");
  std::ofstream(temporary.Path() / "file") << "x";
  struct Case {
    const char* name;
    bool missing;
  };
  const Case cases[] = {
      {"real", false}, {"link", false}, {"link-to-link", false}, {"absent", true}, {"file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String path = FromUtf8((temporary.Path() / c.name).string());
    const site::SiteFolder folder(path);
    EXPECT_EQ(folder.Missing(), c.missing);
    EXPECT_EQ(folder.Path(), path);
    if (c.missing) {
      EXPECT_EQ(folder.Descriptor(), -1);
      EXPECT_EQ(folder.RealPath(), path);
    } else {
      EXPECT_EQ(ToUtf8(folder.RealPath()), real.string());
      EXPECT_EQ(InodeOf(folder), InodeOf(real));
    }
  }
}

class CurrentSiteFolderTest : public ::testing::Test {
 protected:
  // Waits until the current folder is the one at `real` (by inode); false
  // when the safety limit passed first.
  bool Becomes(const site::CurrentSiteFolder& current, const fs::path& real) {
    const ino_t wanted = InodeOf(real);
    return test::WaitUntil([&] { return InodeOf(*current.Get()) == wanted; });
  }

  test::TempFolder temporary;
  const fs::path www = temporary.Path() / "www";
};

TEST_F(CurrentSiteFolderTest, AMissingFolderIsLookedForAtEveryRequest) {
  const site::CurrentSiteFolder current(FromUtf8(www.string()));
  EXPECT_TRUE(current.Get()->Missing());
  fs::create_directory(www);
  const std::shared_ptr<const site::SiteFolder> found = current.Get();
  ASSERT_FALSE(found->Missing());
  EXPECT_EQ(InodeOf(*found), InodeOf(www));
}

TEST_F(CurrentSiteFolderTest, AFolderReplacedOrMovedAwayIsTakenAnew) {
  fs::create_directory(www);
  const site::CurrentSiteFolder current(FromUtf8(www.string()));
  const std::shared_ptr<const site::SiteFolder> first = current.Get();
  EXPECT_EQ(current.Get(), first);  // held, not opened again

  // Replaced: a request that holds the old folder keeps it whole.
  fs::rename(www, temporary.Path() / "old");
  fs::create_directory(www);
  EXPECT_TRUE(Becomes(current, www));
  EXPECT_EQ(InodeOf(*first), InodeOf(temporary.Path() / "old"));

  // Moved away with nothing in its place: missing.
  fs::rename(www, temporary.Path() / "gone");
  EXPECT_TRUE(test::WaitUntil([&] { return current.Get()->Missing(); }));
  fs::create_directory(www);
  EXPECT_FALSE(current.Get()->Missing());
}

TEST_F(CurrentSiteFolderTest, ALinkTurnedElsewhereIsFollowed) {
  const fs::path blue = temporary.Path() / "blue";
  const fs::path green = temporary.Path() / "green";
  fs::create_directory(blue);
  fs::create_directory(green);
  fs::create_directory_symlink(blue, www);
  const site::CurrentSiteFolder current(FromUtf8(www.string()));
  EXPECT_EQ(InodeOf(*current.Get()), InodeOf(blue));
  EXPECT_EQ(ToUtf8(current.Get()->RealPath()), blue.string());
  // Turned the way deployments do: a new link renamed over the old one.
  fs::create_directory_symlink(green, temporary.Path() / "www.new");
  fs::rename(temporary.Path() / "www.new", www);
  EXPECT_TRUE(Becomes(current, green));
  EXPECT_EQ(ToUtf8(current.Get()->RealPath()), green.string());
}

// Requests take the folder while it is turned from one to the other: each
// gets a whole folder, one of the two, and sees the turn.
TEST_F(CurrentSiteFolderTest, RequestsAtOnceWhileTheFolderTurnsEachGetAWholeFolder) {
  const fs::path blue = temporary.Path() / "blue";
  const fs::path green = temporary.Path() / "green";
  fs::create_directory(blue);
  fs::create_directory(green);
  fs::create_directory_symlink(blue, www);
  const site::CurrentSiteFolder current(FromUtf8(www.string()));
  const ino_t inodes[] = {InodeOf(blue), InodeOf(green)};
  std::atomic<bool> done{false};
  std::atomic<int> strays{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 4; ++i) {
    requests.emplace_back([&] {
      while (!done.load()) {
        const std::shared_ptr<const site::SiteFolder> folder = current.Get();
        const ino_t inode = InodeOf(*folder);
        if (inode != inodes[0] && inode != inodes[1]) ++strays;
      }
    });
  }
  for (int turn = 0; turn < 3; ++turn) {
    const fs::path to = turn % 2 == 0 ? green : blue;
    fs::create_directory_symlink(to, temporary.Path() / "www.new");
    fs::rename(temporary.Path() / "www.new", www);
    EXPECT_TRUE(Becomes(current, to));
  }
  done = true;
  for (std::thread& thread : requests) thread.join();
  EXPECT_EQ(strays.load(), 0);
}

// ---- served for real -------------------------------------------------------

// `asLink`: www is a link to the folder that holds the site.
class ServedSiteFolderTest : public test::ServedSite, public ::testing::WithParamInterface<bool> {
 protected:
  ServedSiteFolderTest() {
    if (GetParam()) {
      fs::remove(www);
      fs::create_directory(real);
      fs::create_directory_symlink(real, www);
    }
  }
  // Sends a GET on `client`'s connection, kept open, and reads its answer.
  static RawResponse KeptGet(RawClient& client, const std::string& target) {
    EXPECT_TRUE(client.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    return client.ReadResponse();
  }

  const fs::path real = folder / "site-reelle";
};

INSTANTIATE_TEST_SUITE_P(AsFolderAndAsLink, ServedSiteFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Link" : "Folder";
                         });

TEST_P(ServedSiteFolderTest, DocumentsLinksAndEscapesAnswerAsBefore) {
  WriteFile(www / "page.html", "page");
  WriteFile(www / "sub" / "inner.txt", "inner");
  WriteFile(folder / "outside" / "shared.txt", "shared outside");
  WriteFile(folder / "secret.txt", "SECRET");
  fs::create_symlink(folder / "outside" / "shared.txt", www / "shared.txt");
  fs::create_directory_symlink(folder / "outside", www / "outside");
  fs::create_symlink("absent", www / "dangling");
  fs::create_symlink("loop", www / "loop");
  Start();
  struct Case {
    const char* target;
    int status;
    const char* body;  // null: a listing holding `listed`
    const char* listed;
  };
  const Case cases[] = {
      {"/page.html", 200, "page", nullptr},
      {"/sub/inner.txt", 200, "inner", nullptr},
      {"/sub/../page.html", 200, "page", nullptr},
      {"/sub", 200, nullptr, "<a href=\"/sub/inner.txt\">inner.txt</a>"},
      {"/shared.txt", 200, "shared outside", nullptr},
      {"/outside/shared.txt", 200, "shared outside", nullptr},
      {"/outside/", 200, nullptr, "<a href=\"/outside/shared.txt\">shared.txt</a>"},
      {"/outside/../page.html", 200, "page", nullptr},
      {"/outside/../../secret.txt", 404, nullptr, nullptr},
      {"/../secret.txt", 404, nullptr, nullptr},
      {"/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/..%5csecret.txt", 404, nullptr, nullptr},
      {"/page.html%00", 404, nullptr, nullptr},
      {"/dangling", 404, nullptr, nullptr},
      {"/loop", 404, nullptr, nullptr},
  };
  RawClient client(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = KeptGet(client, c.target);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Body.find("SECRET"), std::string::npos);
    if (c.body != nullptr) {
      EXPECT_EQ(response.Body, c.body);
    } else if (c.listed != nullptr) {
      EXPECT_NE(response.Body.find(c.listed), std::string::npos) << response.Body;
    }
  }
}

// On one kept connection: each request opens what is there now.
TEST_P(ServedSiteFolderTest, AFileReplacedBetweenRequestsIsServedNew) {
  WriteFile(www / "page.html", "first");
  Start();
  RawClient client(port);
  const RawResponse first = KeptGet(client, "/page.html");
  EXPECT_EQ(first.Body, "first");
  WriteFile(www / "page.new", "second, longer");
  fs::rename(www / "page.new", www / "page.html");
  const RawResponse second = KeptGet(client, "/page.html");
  EXPECT_EQ(second.Status(), 200);
  EXPECT_EQ(second.Body, "second, longer");
  EXPECT_EQ(second.Header("Content-Length"), "14");
  EXPECT_NE(second.Header("ETag"), first.Header("ETag"));

  // A folder where the file was: listed; gone: 404.
  fs::remove(www / "page.html");
  WriteFile(www / "page.html" / "in.txt", "in");
  const RawResponse listed = KeptGet(client, "/page.html");
  EXPECT_EQ(listed.Status(), 200);
  EXPECT_NE(listed.Body.find("<a href=\"/page.html/in.txt\">in.txt</a>"), std::string::npos);
  fs::remove_all(www / "page.html");
  EXPECT_EQ(KeptGet(client, "/page.html").Status(), 404);
}

// The site folder replaced while serving (a new folder renamed in place, or
// the link turned to another): its documents are served within a moment.
TEST_P(ServedSiteFolderTest, ASiteFolderReplacedWhileServingIsServedNew) {
  WriteFile(www / "page.html", "old site");
  Start();
  EXPECT_EQ(Get("/page.html").Body, "old site");
  const fs::path fresh = folder / "nouvelle";
  WriteFile(fresh / "page.html", "new site");
  if (GetParam()) {
    fs::create_directory_symlink(fresh, folder / "www.new");
    fs::rename(folder / "www.new", www);
  } else {
    fs::rename(www, folder / "ancienne");
    fs::rename(fresh, www);
  }
  EXPECT_TRUE(test::WaitUntil([&] { return Get("/page.html").Body == "new site"; }));
}

}  // namespace
