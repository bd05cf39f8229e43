// A folder as a zip archive: what goes in (as the site serves it, nothing
// it hides), the bytes and names as zip readers see them (Python's zipfile
// and unzip as real readers), the answer's header over a real server, and
// the end of the writing when the client goes or serving stops.
#include "site/FolderArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "ServedSite.h"
#include "site/SiteFolder.h"
#include "site/SitePaths.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

// Runs a shell command and returns its standard output, zero bytes included. The exit status is
// dropped, so callers judge a command by its text; even "popen failed" comes back as text, which
// ZipEntries then reports as unreadable.
std::string Output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  ::pclose(pipe);
  return output;
}

// What Python's zipfile reads in the archive at `path`, after checking
// every entry's CRC: name -> "u" or "-" (the UTF-8 flag) then the content.
std::map<std::string, std::string> ZipEntries(const fs::path& path) {
  // Each entry is printed as name, zero byte, flag and decimal length, zero byte, content: a file
  // holding "alpha\n" gives its name, then "-6", then the six bytes. The length is needed because
  // binary content may hold zero bytes itself. On a bad CRC the printed line has no zero byte, so
  // the loop below records a failure.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "if bad: print('CRC', bad); sys.exit(1)\n"
      "for i in z.infolist():\n"
      "  data = z.read(i)\n"
      "  sys.stdout.buffer.write(i.filename.encode() + b'\\0' + (b'u' if i.flag_bits & 0x800 else "
      "b'-') + str(len(data)).encode() + b'\\0' + data)\n";
  const std::string out = Output("python3 -c \"" + script + "\" '" + path.string() + "'");
  std::map<std::string, std::string> entries;
  size_t at = 0;
  while (at < out.size()) {
    const size_t nameEnd = out.find('\0', at);
    const size_t lengthEnd = out.find('\0', nameEnd + 1);
    if (nameEnd == std::string::npos || lengthEnd == std::string::npos) {
      ADD_FAILURE() << "unreadable zipfile output: " << out.substr(at, 200);
      break;
    }
    const std::string name = out.substr(at, nameEnd - at);
    const char flag = out[nameEnd + 1];
    const size_t length = std::stoul(out.substr(nameEnd + 2, lengthEnd - nameEnd - 2));
    entries[name] = flag + out.substr(lengthEnd + 1, length);
    at = lengthEnd + 1 + length;
  }
  return entries;
}

// The fixed seed gives the same bytes on each run, and random bytes do not shrink under
// compression, so checks on the archive's size can rely on them.
std::string RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Fetches archives from the server of ServedSite and saves them where external zip readers can
// open them. The tests fill www first, then call Start(), then fetch.
class FolderArchiveTest : public test::ServedSite {
 protected:
  // One request, its answer read by its framing (the archive comes in
  // chunks).
  RawResponse Fetch(const std::string& method, const std::string& target) {
    test::RawClient client(port);
    EXPECT_TRUE(client.Send(method + " " + target +
                            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    // A HEAD answer has headers but no body to wait for, so the reader must be told.
    return client.ReadFramedResponse(method == "HEAD");
  }
  // The archive's body saved to a file, for the readers.
  fs::path SaveArchive(const std::string& target) {
    const RawResponse response = Fetch("GET", target);
    EXPECT_EQ(response.Status(), 200);
    const fs::path path = folder / "got.zip";
    std::ofstream(path, std::ios::binary) << response.Body;
    return path;
  }
  test::TempFolder outside;
};

TEST_F(FolderArchiveTest, HoldsWhatTheSiteServesByteForByteAndNothingItHides) {
  const std::string binary = RandomBytes(300 * 1024);  // several blocks
  WriteFile(www / "docs" / "a.txt", "alpha\n");
  WriteFile(www / "docs" / "bin.dat", binary);
  WriteFile(www / "docs" / "sub" / "b.txt", "beta");
  fs::create_directories(www / "docs" / "empty");
  WriteFile(www / "docs" / "été.txt", "accents");
  WriteFile(www / "docs" / "bad\xff.txt", "not utf-8");
  WriteFile(www / "docs" / ".env", "secret");
  WriteFile(www / "docs" / ".hidden" / "x.txt", "secret");
  WriteFile(www / "docs" / "sub" / ".git" / "config", "secret");
  WriteFile(www / "docs" / "page.php", "<?php secret");
  WriteFile(www / "docs" / "sub" / "PAGE.PHP", "<?php secret");
  WriteFile(www / "shared.txt", "inside the site");
  WriteFile(www / "hidden.php", "<?php secret");
  // A relative link target starts from the link's own folder, so this one reaches www/shared.txt:
  // being inside the site, it is archived as a plain file under the link's name.
  fs::create_symlink("../shared.txt", www / "docs" / "linked.txt");
  fs::create_symlink("../hidden.php", www / "docs" / "source.txt");  // a script by its target
  WriteFile(outside.Path() / "o.txt", "outside");
  // Links that leave the site, to a file or to a folder, must add no entry.
  fs::create_symlink(outside.Path() / "o.txt", www / "docs" / "out.txt");
  fs::create_symlink(outside.Path(), www / "docs" / "outdir");
  fs::create_symlink("..", www / "docs" / "sub" / "up");  // back to a folder being archived
  // Opening a pipe for reading normally blocks until a writer comes, so an archive that tried it
  // could hang.
  ASSERT_EQ(::mkfifo((www / "docs" / "pipe").c_str(), 0600), 0);
  Start();

  const std::map<std::string, std::string> entries = ZipEntries(SaveArchive("/docs/?zip"));
  // ASCII names go without the UTF-8 flag and the others carry it. The byte 0xFF is not UTF-8, so
  // it becomes U+FFFD, written EF BF BD, and that name is flagged. An empty folder keeps an entry
  // of its own.
  const std::map<std::string, std::string> expected = {
      {"docs/", "-"},
      {"docs/a.txt", "-alpha\n"},
      {"docs/bad\xEF\xBF\xBD.txt", "unot utf-8"},
      {"docs/bin.dat", "-" + binary},
      {"docs/empty/", "-"},
      {"docs/linked.txt", "-inside the site"},
      {"docs/sub/", "-"},
      {"docs/sub/b.txt", "-beta"},
      {"docs/\xC3\xA9t\xC3\xA9.txt", "uaccents"},
  };
  EXPECT_EQ(entries, expected);
}

TEST_F(FolderArchiveTest, TheAnswerIsAChunkedZipDownloadAndHeadSendsNoBody) {
  WriteFile(www / "Mes docs" / "a.txt", "a");
  Start();
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    const RawResponse response = Fetch(method, "/Mes%20docs/?zip");
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header("Content-Type"), "application/zip");
    EXPECT_EQ(response.Header("Content-Disposition"),
              "attachment; filename=\"Mes docs.zip\"; filename*=UTF-8''Mes%20docs.zip");
    EXPECT_FALSE(response.HasHeader("Content-Length"));
    if (std::string(method) == "GET") {
      EXPECT_EQ(response.Header("Transfer-Encoding"), "chunked");
      EXPECT_EQ(response.Body.substr(0, 4), std::string("PK\x03\x04", 4));
    } else {
      EXPECT_TRUE(response.Body.empty());
    }
  }
  // Without the query, and for a file, nothing changes.
  EXPECT_EQ(Get("/Mes%20docs/").Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(Get("/Mes%20docs/a.txt?zip").Body, "a");
  // The request is logged as every other.
  EXPECT_EQ(LogCount("Requete(GET,/Mes docs/,zip)"), 1u);
}

TEST_F(FolderArchiveTest, AnEmptyFolderGivesAnArchiveOfItsFolderOnly) {
  fs::create_directories(www / "vide");
  // A hidden file leaves the folder empty as far as the site shows.
  WriteFile(www / "vide" / ".cache", "hidden");
  Start();
  const fs::path zip = SaveArchive("/vide/?zip");
  EXPECT_EQ(ZipEntries(zip), (std::map<std::string, std::string>{{"vide/", "-"}}));
  // By now zipfile has checked the archive, so only the second reader is skipped.
  if (::access("/usr/bin/unzip", X_OK) != 0) GTEST_SKIP() << "unzip is not installed";
  const std::string listing = Output("unzip -l '" + zip.string() + "'");
  EXPECT_NE(listing.find("vide/"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
}

TEST_F(FolderArchiveTest, UnzipListsAndExtractsTheNamesInUtf8) {
  if (::access("/usr/bin/unzip", X_OK) != 0) GTEST_SKIP() << "unzip is not installed";
  WriteFile(www / "d" / "Ünïcödé €.txt", "euro");
  WriteFile(www / "d" / "日本" / "語.md", "nihongo");
  Start();
  const fs::path zip = SaveArchive("/d/?zip");
  const std::string listing = Output("unzip -l '" + zip.string() + "'");
  EXPECT_NE(listing.find("d/Ünïcödé €.txt"), std::string::npos) << listing;
  const fs::path into = folder / "unzipped";
  // The locale lets unzip create the names as UTF-8, which the path opened below relies on.
  Output("LC_ALL=C.UTF-8 unzip -q '" + zip.string() + "' -d '" + into.string() + "'");
  std::ifstream in(into / "d" / "日本" / "語.md", std::ios::binary);
  // A missing file reads as an empty string, so this also checks that the name was extracted.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "nihongo");
}

TEST_F(FolderArchiveTest, EachListingLinksToItsArchive) {
  WriteFile(www / "a b" / "x.txt", "x");
  Start();
  EXPECT_NE(Get("/a%20b/").Body.find(
                "<a href=\"/a%20b/?zip\" download>Télécharger le dossier (.zip)</a>"),
            std::string::npos);
}

// ---- the writing itself ------------------------------------------------------

struct ClientGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(FolderArchiveTest, TheWritingEndsAtTheSinksFirstErrorOrAtTheStop) {
  WriteFile(www / "big" / "a.bin", RandomBytes(1024 * 1024));
  WriteFile(www / "big" / "b.bin", RandomBytes(1024 * 1024));
  // The writer is called directly, with no server. The one resolved target serves all three
  // writings, so a broken-off one must leave it usable.
  const site::SiteFolder site(core::FromUtf8(www.string()));
  std::optional<site::SiteTarget> target = site::ResolveInSite(u"/big", site);
  ASSERT_TRUE(target && target->opened.Valid());

  int calls = 0;
  EXPECT_THROW(site::WriteFolderArchive(site, *target,
                                        [&calls](const uint8_t*, size_t) {
                                          ++calls;
                                          throw ClientGone("gone");
                                        }),
               ClientGone);
  // The sink's own exception comes through with its type, and the sink is not called again, not
  // even to close the archive.
  EXPECT_EQ(calls, 1);

  size_t written = 0;
  int asked = 0;
  // The stop question is answered no three times and yes the fourth.
  EXPECT_THROW(site::WriteFolderArchive(
                   site, *target, [&written](const uint8_t*, size_t n) { written += n; },
                   [&asked] { return ++asked > 3; }),
               site::FolderArchiveError);
  // Less than one file's 1 MiB, and random bytes do not shrink, so the stop is noticed inside a
  // file and not only between files.
  EXPECT_LT(written, 1024u * 1024);

  // Left alone, the same folder gives the whole archive.
  written = 0;
  site::WriteFolderArchive(site, *target, [&written](const uint8_t*, size_t n) { written += n; });
  EXPECT_GT(written, 2u * 1024 * 1024);
}

TEST(FolderArchiveNames, TheDownloadIsNamedAfterTheFolder) {
  struct Case {
    const char16_t* document;
    const char16_t* fileName;
    const char16_t* disposition;
  };
  // In the plain filename each character outside ASCII, and each quote, becomes one "_": "été"
  // gives "_t_". The filename* form keeps the full name as percent-encoded UTF-8 bytes. The root
  // has no name to take, so it becomes "site".
  const Case cases[] = {
      {u"/docs", u"docs.zip", u"attachment; filename=\"docs.zip\"; filename*=UTF-8''docs.zip"},
      {u"/a/b c/", u"b c.zip", u"attachment; filename=\"b c.zip\"; filename*=UTF-8''b%20c.zip"},
      {u"/été", u"été.zip",
       u"attachment; filename=\"_t_.zip\"; filename*=UTF-8''%C3%A9t%C3%A9.zip"},
      {u"/say \"hi\"", u"say \"hi\".zip",
       u"attachment; filename=\"say _hi_.zip\"; filename*=UTF-8''say%20%22hi%22.zip"},
      {u"/", u"site.zip", u"attachment; filename=\"site.zip\"; filename*=UTF-8''site.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.document));
    EXPECT_EQ(site::ArchiveFileName(c.document), c.fileName);
    // Built from the expected name, so a wrong ArchiveFileName does not also fail this check.
    EXPECT_EQ(site::AttachmentDisposition(c.fileName), c.disposition);
  }
}

}  // namespace
