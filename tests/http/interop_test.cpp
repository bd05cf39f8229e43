// The server against real clients: curl and Python's http.client.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Stream.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "support/Ports.h"

namespace {

// Runs a fixed command line (no outside text in it) and returns what it
// printed on standard output and standard error.
std::string RunClient(const std::string& command) {
  std::string output;
  // Standard error is merged in because curl -v writes its connection notes there.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // pclose returns a wait status, not an exit code, hence the two macros. A failing client is
  // reported here together with its output, and the caller still gets the text to compare.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
  return output;
}

// Relies on command -v exiting with 0 when the shell finds the program; the tests skip themselves
// otherwise.
bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Answers "method|document|params|body" so the client side can check what
// the server understood.
class InteropTest : public ::testing::Test {
 protected:
  InteropTest() {
    server.SetKeepAlive(true);
    server.OnCommandGet = [](VxContext*, VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
      String params;
      for (int i = 0; i < request.Params().Count(); ++i)
        params += (i > 0 ? u"&" : u"") + request.Params()[i];
      std::string body;
      // A null stream leaves the last field empty. The position is reset before reading so that
      // the whole content is read wherever the stream was left.
      if (VxStream* stream = request.PostStream()) {
        body.resize(static_cast<size_t>(stream->Size()));
        stream->SetPosition(0);
        if (!body.empty()) stream->ReadBuffer(body.data(), static_cast<int64_t>(body.size()));
      }
      response.SetContentText(request.Command() + u"|" + request.Document() + u"|" + params + u"|" +
                              core::FromLatin1(body));
    };
  }
  ~InteropTest() override { server.SetActive(false); }

  // Starts the server as a side effect and puts the port it got into the URL, so a test calls it
  // once and keeps the result.
  std::string Base() {
    return "http://127.0.0.1:" + std::to_string(test::ListenOnLoopback(server));
  }

  VxHTTPServer server;
};

TEST_F(InteropTest, CurlReusesTheConnectionPostsFormsUploadsChunksAndAsksHeads) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  const std::string base = Base();

  // Two URLs in one curl run travel over one kept-alive connection.
  const std::string twice = RunClient("curl -sv " + base + "/a " + base + "/b");
  EXPECT_NE(twice.find("GET|/a||"), std::string::npos) << twice;
  EXPECT_NE(twice.find("GET|/b||"), std::string::npos) << twice;
  // This matches a message that curl prints itself, so it depends on curl's wording, not on the
  // server's.
  EXPECT_NE(twice.find("Re-using existing connection"), std::string::npos) << twice;

  // A form body joins the query parameters, form part first.
  EXPECT_EQ(RunClient("curl -s -d 'a=x%20y&b=1' '" + base + "/f?c=2'"), "POST|/f|a=x y&b=1&c=2|");

  // A chunked upload arrives whole.
  const auto upload = std::filesystem::temp_directory_path() / "velanox-interop-upload.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is closed before
  // curl opens it.
  std::ofstream(upload) << "hello chunks";
  // The explicit text/plain replaces curl's default form type for --data-binary; a form body would
  // be taken apart into parameters instead of showing up in the last field.
  EXPECT_EQ(RunClient("curl -s -H 'Transfer-Encoding: chunked' -H 'Content-Type: text/plain' "
                      "--data-binary @" +
                      upload.string() + " " + base + "/u"),
            "POST|/u||hello chunks");
  std::filesystem::remove(upload);

  // HEAD: the length GET would send, and no body.
  const std::string head = RunClient("curl -s -I " + base + "/h");
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 9\r\n"), std::string::npos) << head;  // "HEAD|/h||"
}

TEST_F(InteropTest, PythonHttpClientKeepsOneConnectionForSeveralRequests) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string base = Base();
  // rfind skips the colon after http and lands on the one before the port.
  const std::string port = base.substr(base.rfind(':') + 1);
  // Reading each response to its end is what lets http.client send the next request on the same
  // connection. It drops its socket when a response closes the connection, so True in the last
  // line shows that the POST used the socket left by the second GET.
  const std::string script =
      "import http.client\n"
      "c = http.client.HTTPConnection('127.0.0.1', " +
      port +
      ")\n"
      "for path in ('/one', '/two?x=1'):\n"
      "    c.request('GET', path)\n"
      "    r = c.getresponse()\n"
      "    print(r.status, r.read().decode('latin-1').strip(), r.getheader('Connection'))\n"
      "sock = c.sock\n"
      "c.request('POST', '/p', body=b'k=v', headers={'Content-Type': "
      "'application/x-www-form-urlencoded'})\n"
      "r = c.getresponse()\n"
      "print(r.status, r.read().decode('latin-1').strip(), c.sock is sock)\n";
  const auto path = std::filesystem::temp_directory_path() / "velanox-interop.py";
  std::ofstream(path) << script;
  const std::string output = RunClient("python3 " + path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(output,
            "200 GET|/one|| keep-alive\n"
            "200 GET|/two|x=1| keep-alive\n"
            "200 POST|/p|k=v| True\n");
}

}  // namespace
