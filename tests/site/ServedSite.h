// A site served for real: a program folder in the test's temporary folder
// with its www folder, the program's request handler over it and an engine
// server on a loopback port of the system's choice. Requests go through a
// raw client (RawHttpClient.h) or a real one (curl, RunCurl).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../http/RawHttpClient.h"
#include "http/CustomHTTPServer.h"
#include "net/SocketHandle.h"
#include "site/RequestHandler.h"

namespace test {

class ServedSite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / "velanox-served-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = std::filesystem::canonical(pattern);
    www = folder / "www";
    std::filesystem::create_directory(www);
  }
  void TearDown() override {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Serves the folder; the interpreter and the index pages setting are read
  // from the members at each request.
  void Start() {
    site::HandlerHost host;
    host.writeLog = [](const String&, int) {};
    host.interpreter = [this] { return interpreter; };
    host.indexPages = [this] { return indexPages; };
    handler = std::make_unique<site::RequestHandler>(core::FromUtf8(folder.string() + "/"), host);
    server = std::make_unique<VxHTTPServer>();
    server->SetKeepAlive(true);
    const auto answer = [this](VxContext* context, VxHTTPRequestInfo& request,
                               VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    // As the program wires it: every method reaches the handler.
    server->OnCommandGet = answer;
    server->OnCommandOther = answer;
    VxSocketHandle* binding = server->Bindings().Add();
    binding->SetIP(u"127.0.0.1");
    binding->SetPort(0);
    server->SetActive(true);
    port = server->Bindings()[0]->Port();
  }

  // One request on a new connection: `method`, `target`, the extra header
  // lines (each ended by CR LF) and a body.
  RawResponse Request(const std::string& method, const std::string& target,
                      const std::string& headers = "", const std::string& body = "") {
    RawHttpClient client(port);
    EXPECT_TRUE(client.Connected());
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
                          "Connection: close\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.Send(request + "\r\n" + body);
    return client.ReadResponse(method == "HEAD");
  }
  RawResponse Get(const std::string& target, const std::string& headers = "") {
    return Request("GET", target, headers);
  }

  static void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // Gives `path` (not a link's target) the modification time `seconds` and
  // `nanoseconds` after the epoch.
  static void SetModified(const std::filesystem::path& path, time_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // The URL of a document of the site.
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port) + target;
  }

  std::filesystem::path folder;
  std::filesystem::path www;
  String interpreter;
  bool indexPages = false;
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<VxHTTPServer> server;
  uint16_t port = 0;
};

// Whether curl can be run.
inline bool HaveCurl() { return ::access("/usr/bin/curl", X_OK) == 0; }

// Runs curl with `arguments` (a shell word list the test controls) in
// silent mode and answers what it printed on its standard output.
inline std::string RunCurl(const std::string& arguments) {
  const std::string command = "/usr/bin/curl -s --max-time 30 " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  ::pclose(pipe);
  return output;
}

}  // namespace test
