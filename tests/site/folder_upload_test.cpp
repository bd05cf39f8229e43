// Files sent to a folder of a served site, over real sockets: curl's
// forms, Python's sending of hand-made bodies (hostile names, several
// senders of one name at once) and raw requests (the limit, bodies cut
// short). Uploads off, a POST to a folder keeps its listing answer.
#include "site/FolderUpload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ServedSite.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in `folder`, sorted.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A multipart body with boundary "B0und" holding one file part per
// (name as sent, content).
std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& [name, content] : files) {
    body += "--B0und\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  }
  return body + "--B0und--\r\n";
}
constexpr const char* kMultipartType = "Content-Type: multipart/form-data; boundary=B0und\r\n";

bool HavePython() {
  return std::system("python3 -c '' >/dev/null 2>&1") == 0;
}

// Runs a Python script and answers what it printed.
std::string RunPython(const std::string& script) {
  const fs::path path =
      fs::temp_directory_path() / ("velanox-upload-" + std::to_string(::getpid()) + ".py");
  std::ofstream(path) << script;
  FILE* pipe = ::popen(("python3 " + path.string()).c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char chunk[4096];
    size_t read;
    while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
    ::pclose(pipe);
  }
  fs::remove(path);
  return output;
}

class FolderUploadTest : public test::ServedSite {
 protected:
  FolderUploadTest() {
    fs::create_directory(www / "sub");
    uploads = true;
  }

  // A file of the test's own to send.
  fs::path Source(const std::string& name, const std::string& content) {
    const fs::path path = programFolder.Path() / "sources" / name;
    WriteFile(path, content);
    return path;
  }

  // A Python script posting each body of `bodies` (Python bytes literals)
  // to `target` in turn, printing each status on its own line.
  std::string PostInTurn(const std::string& target, const std::vector<std::string>& bodies) {
    std::string list;
    for (const std::string& body : bodies) list += body + ",";
    return RunPython(
        "import http.client\n"
        "c = http.client.HTTPConnection('127.0.0.1', " +
        std::to_string(port) +
        ")\n"
        "for body in [" +
        list +
        "]:\n"
        "    c.request('POST', '" +
        target +
        "', body=body, headers={'Content-Type': "
        "'multipart/form-data; boundary=B0und'})\n"
        "    r = c.getresponse(); r.read(); print(r.status)\n");
  }

  // A Python script posting each body of `bodies` (Python bytes literals)
  // to `target` at once from its own thread, printing the statuses sorted.
  std::string PostAtOnce(const std::string& target, const std::vector<std::string>& bodies) {
    std::string list;
    for (const std::string& body : bodies) list += body + ",";
    return RunPython(
        "import http.client, threading\n"
        "bodies = [" +
        list +
        "]\n"
        "statuses = []\n"
        "def send(body):\n"
        "    c = http.client.HTTPConnection('127.0.0.1', " +
        std::to_string(port) +
        ")\n"
        "    c.request('POST', '" +
        target +
        "', body=body, headers={'Content-Type': "
        "'multipart/form-data; boundary=B0und'})\n"
        "    r = c.getresponse(); r.read(); statuses.append(r.status)\n"
        "threads = [threading.Thread(target=send, args=(b,)) for b in bodies]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "print(sorted(statuses))\n");
  }
};

// Python's bytes literal of a body holding one file.
std::string PythonBody(const std::string& sentName, const std::string& content) {
  return "b'--B0und\\r\\nContent-Disposition: form-data; name=\"f\"; filename=\"" + sentName +
         "\"\\r\\n\\r\\n" + content + "\\r\\n--B0und--\\r\\n'";
}

TEST_F(FolderUploadTest, CurlSendsSeveralFilesThatTheListingThenShows) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  Start();
  const std::string binary("\0\x01\r\n--B0und\r\n\xFF", 13);
  const fs::path a = Source("a.txt", "first file");
  const fs::path b = Source("b.bin", binary);
  const fs::path big = Source("big.dat", std::string(3 * 1024 * 1024 + 17, 'z'));
  const std::string answer =
      test::RunCurl("-i -F f=@" + a.string() + " -F f=@" + b.string() + " -F f=@" + big.string() +
                    " -F note=text " + Url("/sub/"));
  // After curl's "100 Continue".
  EXPECT_NE(answer.find("HTTP/1.1 303 "), std::string::npos) << answer;
  EXPECT_NE(answer.find("Location: /sub/\r\n"), std::string::npos) << answer;
  EXPECT_EQ(NamesIn(www / "sub"), (std::set<std::string>{"a.txt", "b.bin", "big.dat"}));
  EXPECT_EQ(ReadAll(www / "sub" / "a.txt"), "first file");
  EXPECT_EQ(ReadAll(www / "sub" / "b.bin"), binary);
  EXPECT_EQ(fs::file_size(www / "sub" / "big.dat"), 3u * 1024 * 1024 + 17);
  EXPECT_EQ(LogCount("Fichier reçu : /sub/a.txt (10 o, 10 octets)"), 1u);
  EXPECT_EQ(LogCount("Fichier reçu : /sub/big.dat (3,0 Mo, 3145745 octets)"), 1u);

  // Followed as a browser does, the answer is the listing with the files
  // and the form.
  const std::string listing =
      test::RunCurl("-L -F 'f=@" + a.string() + ";filename=c.txt' " + Url("/sub/"));
  EXPECT_NE(listing.find("href=\"/sub/c.txt\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("enctype=\"multipart/form-data\""), std::string::npos);
  EXPECT_NE(listing.find("multiple"), std::string::npos);
  EXPECT_EQ(ReadAll(www / "sub" / "c.txt"), "first file");
}

TEST_F(FolderUploadTest, TakenNamesGetNumberedAndNothingIsOverwritten) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  WriteFile(www / "sub" / "nom.txt", "old");
  fs::create_directory(www / "sub" / "dossier.txt");
  Start();
  const fs::path source = Source("nom.txt", "new");
  for (int i = 0; i < 2; ++i) {
    const std::string answer = test::RunCurl("-o /dev/null -w '%{http_code}' -F f=@" +
                                             source.string() + " " + Url("/sub/"));
    EXPECT_EQ(answer, "303");
  }
  // A folder's name is taken too.
  const std::string folderName =
      test::RunCurl("-o /dev/null -w '%{http_code}' -F 'f=@" + source.string() +
                    ";filename=dossier.txt' " + Url("/sub/"));
  EXPECT_EQ(folderName, "303");
  EXPECT_EQ(ReadAll(www / "sub" / "nom.txt"), "old");
  EXPECT_EQ(ReadAll(www / "sub" / "nom (2).txt"), "new");
  EXPECT_EQ(ReadAll(www / "sub" / "nom (3).txt"), "new");
  EXPECT_TRUE(fs::is_directory(www / "sub" / "dossier.txt"));
  EXPECT_EQ(ReadAll(www / "sub" / "dossier (2).txt"), "new");
}

TEST_F(FolderUploadTest, SendersOfOneNameAtOnceEachGetTheirOwnFile) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  Start();
  constexpr int kSenders = 8;
  std::vector<std::string> bodies;
  for (int i = 0; i < kSenders; ++i) bodies.push_back(PythonBody("same.txt", std::to_string(i)));
  EXPECT_EQ(PostAtOnce("/sub/", bodies), "[303, 303, 303, 303, 303, 303, 303, 303]\n");
  const std::set<std::string> names = NamesIn(www / "sub");
  ASSERT_EQ(names.size(), static_cast<size_t>(kSenders));
  std::set<std::string> contents;
  for (const std::string& name : names) contents.insert(ReadAll(www / "sub" / name));
  EXPECT_EQ(contents.size(), static_cast<size_t>(kSenders));  // none replaced another
  EXPECT_TRUE(names.count("same.txt") && names.count("same (8).txt"));
}

TEST_F(FolderUploadTest, HostileNamesLandCleanedInTheFolderOrAreRefused) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  Start();
  struct Case {
    std::string sent;    // inside a Python bytes literal
    std::string landed;  // "" when refused (400)
  };
  const std::vector<Case> cases = {
      {"../x", "x"},
      {"../../../../etc/y", "y"},
      {".htaccess", "htaccess"},
      {"a/b", "b"},
      {"c\\\\d", "d"},  // the name c\d
      {"ctl\\x01\\x1b\\x7fz", "ctlz"},
      {"..", ""},
      {"...", ""},
      {"\\x01", ""},
      {"run.php", ""},
      {"RUN.PhP", ""},
  };
  std::vector<std::string> bodies;
  std::string statuses;
  std::set<std::string> landed;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    bodies.push_back(PythonBody(c.sent, "payload " + std::to_string(i)));
    statuses += c.landed.empty() ? "400\n" : "303\n";
    if (!c.landed.empty()) landed.insert(c.landed);
  }
  EXPECT_EQ(PostInTurn("/sub/", bodies), statuses);
  EXPECT_EQ(NamesIn(www / "sub"), landed);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.sent);
    if (!c.landed.empty()) {
      EXPECT_EQ(ReadAll(www / "sub" / c.landed), "payload " + std::to_string(i));
    }
  }
  // Nothing was written anywhere else.
  EXPECT_EQ(NamesIn(www), (std::set<std::string>{"sub"}));
  EXPECT_EQ(NamesIn(folder), std::set<std::string>{"www"});
  EXPECT_EQ(LogCount("Nom de fichier refusé : run.php"), 1u);
}

TEST_F(FolderUploadTest, BodiesAboveTheLimitAreRefusedBeforeTheyAreRead) {
  uploadLimit = 1000;
  Start();
  // Only the head is sent: the answer cannot wait for the body.
  {
    test::RawClient client(port);
    ASSERT_TRUE(client.Send(std::string("POST /sub/ HTTP/1.1\r\nHost: localhost\r\n") +
                            kMultipartType + "Content-Length: 5000\r\n\r\n"));
    const RawResponse refused = client.ReadResponse();
    EXPECT_EQ(refused.Status(), 413);
    EXPECT_NE(refused.Body.find("1000 octets"), std::string::npos) << refused.Body;
  }
  EXPECT_EQ(LogCount("Envoi refusé (5000 octets annoncés"), 1u);
  // Chunked, the length is known once read.
  {
    const std::string body = MultipartBody({{"big.txt", std::string(2000, 'x')}});
    std::ostringstream chunked;
    chunked << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    test::RawClient client(port);
    ASSERT_TRUE(client.Send(std::string("POST /sub/ HTTP/1.1\r\nHost: localhost\r\n") +
                            kMultipartType + "Transfer-Encoding: chunked\r\n\r\n" + chunked.str()));
    EXPECT_EQ(client.ReadResponse().Status(), 413);
  }
  // At the limit, a body passes; other requests keep the engine's limit.
  const std::string fits = MultipartBody({{"fits.txt", "ok"}});
  const std::string padded =
      MultipartBody({{"fits.txt", "ok" + std::string(1000 - fits.size(), '.')}});
  ASSERT_EQ(padded.size(), 1000u);
  EXPECT_EQ(Request("POST", "/sub/", kMultipartType, padded).Status(), 303);
  EXPECT_EQ(NamesIn(www / "sub"), std::set<std::string>{"fits.txt"});
  WriteFile(www / "sub" / "page.html", "page");
  EXPECT_EQ(Request("POST", "/sub/page.html", kMultipartType, std::string(5000, 'x')).Status(),
            200);
}

TEST_F(FolderUploadTest, UploadsOffKeepTheListingAnswer) {
  uploads = false;
  Start();
  const std::string body = MultipartBody({{"a.txt", "x"}});
  const RawResponse answer = Request("POST", "/sub/", kMultipartType, body);
  EXPECT_EQ(answer.Status(), 200);
  EXPECT_NE(answer.Body.find("Liste des fichiers de /sub/"), std::string::npos);
  EXPECT_EQ(answer.Body.find("<form"), std::string::npos);
  EXPECT_TRUE(NamesIn(www / "sub").empty());
  // A body above the limit uploads would allow keeps the engine's answer.
  test::RawClient client(port);
  ASSERT_TRUE(client.Send(std::string("POST /sub/ HTTP/1.1\r\nHost: localhost\r\n") +
                          kMultipartType + "Content-Length: 3000000000\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 413);
}

TEST_F(FolderUploadTest, OnlyFoldersTheSiteServesTakeFiles) {
  fs::create_directory(www / ".cache");
  fs::create_directory(www / "sub" / ".git");
  WriteFile(www / "sub" / "page.html", "page");
  Start();
  const std::string body = MultipartBody({{"a.txt", "x"}});
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/.cache/", 404},    {"/sub/.git/", 404}, {"/%2e%2e/", 404},
      {"/sub/../../", 404}, {"/missing/", 404},  {"/sub/page.html", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Request("POST", c.target, kMultipartType, body).Status(), c.status);
  }
  EXPECT_TRUE(NamesIn(www / ".cache").empty());
  EXPECT_TRUE(NamesIn(www / "sub" / ".git").empty());
  EXPECT_EQ(NamesIn(www), (std::set<std::string>{".cache", "sub"}));
  EXPECT_EQ(ReadAll(www / "sub" / "page.html"), "page");
}

TEST_F(FolderUploadTest, BodyCutShortLeavesNoPartialFile) {
  Start();
  const std::string whole = MultipartBody({{"done.txt", "complete"}, {"cut.txt", "partial"}});
  const std::string cut = whole.substr(0, whole.find("partial") + 4);
  const RawResponse answer = Request("POST", "/sub/", kMultipartType, cut);
  EXPECT_EQ(answer.Status(), 400);
  // The whole file before the cut stays; the one cut short never appears.
  EXPECT_EQ(NamesIn(www / "sub"), std::set<std::string>{"done.txt"});
  // Not a multipart body at all: the listing, as before uploads.
  EXPECT_EQ(Request("POST", "/sub/", "Content-Type: text/plain\r\n", "hello").Status(), 200);
  EXPECT_EQ(NamesIn(www / "sub"), std::set<std::string>{"done.txt"});
}

}  // namespace
