// A site served for real: a program folder in a temporary folder with its
// www folder, the program's request handler over it and an engine server on
// a loopback port of the system's choice. Requests go through a raw client
// (support/RawClient.h) or a real one (curl, RunCurl).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"
#include "support/Ports.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"

namespace test {

class ServedSite : public ::testing::Test {
 protected:
  ServedSite() { std::filesystem::create_directory(www); }

  // Serves the folder with the interpreter, the index pages, front
  // controller, PHP ini folder and password settings as they are now; a second call
  // serves anew with those of that moment.
  void Start() {
    server.reset();
    site::HandlerHost host;
    host.writeLog = [this](const String& message, int level, int) {
      const std::lock_guard<std::mutex> lock(logLock);
      log.emplace_back(core::ToUtf8(message), level);
    };
    site::ServingSettings settings;
    settings.executableFolder = core::FromUtf8(folder.string() + "/");
    settings.interpreter = interpreter;
    settings.indexPages = indexPages;
    settings.router = router;
    settings.phpIniFolder = phpIniFolder;
    settings.passwordHash = passwordHash;
    settings.passwordThrottle = passwordThrottle;
    settings.uploads = uploads;
    settings.uploadLimit = uploadLimit;
    handler = std::make_unique<site::RequestHandler>(
        std::make_shared<const site::ServingSettings>(std::move(settings)), host);
    server = std::make_unique<VxHTTPServer>();
    server->SetKeepAlive(true);
    const auto answer = [this](VxContext* context, VxHTTPRequestInfo& request,
                               VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    // As the program wires it: every method reaches the handler.
    server->OnCommandGet = answer;
    server->OnCommandOther = answer;
    server->OnBodyNotStored = [this](VxContext*, VxHTTPRequestInfo& request,
                                     VxHTTPResponseInfo& response, const std::exception& error) {
      handler->BodyNotStored(request, response, error);
    };
    // As the program wires it: the password, then the upload limit, checked
    // before the body.
    server->SetMaxBodyBytes(handler->BodyLimit());
    server->OnHeadersAvailable = [this](VxContext* context, const String& uri,
                                        VxHeaderList& headers, bool& proceed) {
      proceed = handler->HeadersAvailable(context, uri, headers);
    };
    server->OnHeadersBlocked = [this](VxContext*, VxHeaderList& headers, int& status, String&,
                                      String& content) {
      handler->HeadersBlocked(headers, status, content);
    };
    server->OnHeadersRefused = [this](VxContext*, VxHeaderList& headers,
                                      VxHTTPResponseInfo& response) {
      handler->HeadersRefused(headers, response);
    };
    port = ListenOnLoopback(*server);
  }

  // One request on a new connection: `method`, `target`, the extra header
  // lines (each ended by CR LF) and a body.
  RawResponse Request(const std::string& method, const std::string& target,
                      const std::string& headers = "", const std::string& body = "") {
    RawClient client(port);
    EXPECT_TRUE(client.Connected());
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
                          "Connection: close\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    EXPECT_TRUE(client.Send(request + "\r\n" + body));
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

  // How many log entries hold `part`.
  size_t LogCount(const std::string& part) {
    const std::lock_guard<std::mutex> lock(logLock);
    size_t count = 0;
    for (const auto& [message, level] : log) count += message.find(part) != std::string::npos;
    return count;
  }

  // The URL of a document of the site.
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port) + target;
  }

  TempFolder programFolder;
  const std::filesystem::path folder = programFolder.Path();
  const std::filesystem::path www = folder / "www";
  String interpreter;
  bool indexPages = false;
  String router;
  String phpIniFolder;
  String passwordHash;  // empty: none
  site::ThrottleLimits passwordThrottle;
  bool uploads = false;
  int64_t uploadLimit = site::kDefaultUploadLimit;
  std::mutex logLock;
  std::vector<std::pair<std::string, int>> log;  // (message, level), guarded by logLock
  // The server goes before the handler its command event uses.
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<VxHTTPServer> server;
  uint16_t port = 0;
};

// Whether curl can be run.
inline bool HaveCurl() {
  return ::access("/usr/bin/curl", X_OK) == 0;
}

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
