// Heap allocations per request, counted on the server side of a real
// connection: the program's request handler serves a site folder holding a
// 1 KiB page through an engine server on loopback, and a client in this
// process asks for the page again and again on one keep-alive connection.
// The program's own malloc, calloc, realloc and free (which operator new
// reaches as well) count every allocation made by any thread but the
// client's, between a warm-up and the end of the measured requests.
//
//   velanox_alloc_probe [requests] [wrk|browser]      # allocations per request
//   velanox_alloc_probe 2000 wrk --where              # and where they come from
//
// With --where each counted allocation's call stack is kept (frames of this
// program only) and the stacks are printed by count, named by addr2line.
// The activity log's writer is the program's window layer and is not part
// of this process: the handler's log entry is built, its writing is not.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "net/SocketHandle.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
thread_local bool tIsClient = false;
thread_local bool tInHook = false;

// Call stacks kept with --where: a fixed store, so keeping one allocates
// nothing.
constexpr int kFrames = 14;
constexpr size_t kMaxStacks = 1 << 18;
struct Stack {
  void* frames[kFrames];
  int depth;
};
bool gWhere = false;
Stack* gStacks = nullptr;
std::atomic<size_t> gStackCount{0};

void Note() {
  if (!gCounting.load(std::memory_order_relaxed) || tIsClient || tInHook) return;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (!gWhere) return;
  const size_t slot = gStackCount.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kMaxStacks) return;
  tInHook = true;
  gStacks[slot].depth = ::backtrace(gStacks[slot].frames, kFrames);
  tInHook = false;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Note();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) {
  __libc_free(pointer);
}
}

namespace {

constexpr int kPageBytes = 1024;

std::string WrkRequest(uint16_t port) {
  return "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string BrowserRequest(uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET /index.html?lang=fr&page=2 HTTP/1.1\r\n"
         "Host: " +
         host +
         "\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8\r\n"
         "Accept-Language: fr,fr-FR;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Connection: keep-alive\r\n"
         "Referer: http://" +
         host +
         "/\r\n"
         "Cookie: theme=carbon; lang=fr\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "Sec-Fetch-Dest: document\r\n"
         "Sec-Fetch-Mode: navigate\r\n"
         "\r\n";
}

// One request on the open connection and its whole answer read; false when
// the answer is not a 200 with the page.
bool Exchange(int socket, const std::string& request) {
  if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  static char answer[65536];
  size_t have = 0;
  size_t headEnd = std::string::npos;
  size_t want = 0;
  for (;;) {
    const ssize_t got = ::recv(socket, answer + have, sizeof answer - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
    const std::string_view text(answer, have);
    if (headEnd == std::string::npos) {
      headEnd = text.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      if (!text.starts_with("HTTP/1.1 200 ")) return false;
      const size_t length = text.find("Content-Length: ");
      if (length == std::string::npos || length > headEnd) return false;
      want = headEnd + 4 + std::strtoul(answer + length + 16, nullptr, 10);
    }
    if (have >= want) return have == want;
  }
}

struct Site {
  std::filesystem::path folder;
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<VxHTTPServer> server;
  uint16_t port = 0;
};

void Serve(Site& site) {
  char pattern[] = "/tmp/velanox-alloc-probe-XXXXXX";
  site.folder = ::mkdtemp(pattern);
  std::filesystem::create_directory(site.folder / "www");
  std::ofstream(site.folder / "www" / "index.html", std::ios::binary)
      << "<!DOCTYPE html><title>1 KiB</title>" << std::string(kPageBytes - 35, 'x');
  site::HandlerHost host;
  host.writeLog = [](const String&, int, int) {};
  site::ServingSettings settings;
  settings.executableFolder = core::FromUtf8(site.folder.string() + "/");
  site.handler = std::make_unique<site::RequestHandler>(
      std::make_shared<const site::ServingSettings>(std::move(settings)), host);
  site.server = std::make_unique<VxHTTPServer>();
  site.server->SetKeepAlive(true);
  const auto answer = [&site](VxContext* context, VxHTTPRequestInfo& request,
                              VxHTTPResponseInfo& response) {
    site.handler->CommandGet(context, request, response);
  };
  site.server->OnCommandGet = answer;
  site.server->OnCommandOther = answer;
  VxSocketHandle* binding = site.server->Bindings().Add();
  binding->SetIP(u"127.0.0.1");
  binding->SetPort(0);
  site.server->SetActive(true);
  site.port = binding->Port();
}

int Connect(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

// The kept stacks by count: frames of this program only, from the first one
// outside the allocator and the standard library's allocation paths.
void PrintWhere(long requests) {
  const size_t kept = std::min(gStackCount.load(), kMaxStacks);
  Dl_info self{};
  ::dladdr(reinterpret_cast<void*>(&PrintWhere), &self);
  // addr2line takes offsets from the load address in a position-independent
  // program, addresses as they are otherwise.
  const auto* header = static_cast<const Elf64_Ehdr*>(self.dli_fbase);
  const auto base =
      header->e_type == ET_DYN ? reinterpret_cast<uintptr_t>(self.dli_fbase) : uintptr_t{0};
  std::map<std::vector<uintptr_t>, long> byStack;
  for (size_t i = 0; i < kept; ++i) {
    std::vector<uintptr_t> frames;
    for (int f = 2; f < gStacks[i].depth && frames.size() < 6; ++f) {
      Dl_info info{};
      if (::dladdr(gStacks[i].frames[f], &info) == 0 || info.dli_fbase != self.dli_fbase) continue;
      // One byte back: the call, not the return address.
      frames.push_back(reinterpret_cast<uintptr_t>(gStacks[i].frames[f]) - base - 1);
    }
    ++byStack[frames];
  }
  std::vector<std::pair<long, std::vector<uintptr_t>>> sorted;
  for (auto& [frames, count] : byStack) sorted.emplace_back(count, frames);
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first > b.first; });
  char exe[4096];
  const ssize_t exeLength = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[exeLength > 0 ? exeLength : 0] = 0;
  for (auto& [count, frames] : sorted) {
    std::printf("%6.2f per request:\n", static_cast<double>(count) / static_cast<double>(requests));
    std::string command = std::string("addr2line -f -C -s -p -i -e ") + exe;
    for (uintptr_t frame : frames) {
      char hex[32];
      std::snprintf(hex, sizeof hex, " 0x%lx", static_cast<unsigned long>(frame));
      command += hex;
    }
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[1024];
      while (std::fgets(line, sizeof line, pipe) != nullptr) std::printf("         %s", line);
      ::pclose(pipe);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long requests = argc > 1 ? std::atol(argv[1]) : 2000;
  const bool browser = argc > 2 && std::strcmp(argv[2], "browser") == 0;
  for (int i = 1; i < argc; ++i) gWhere = gWhere || std::strcmp(argv[i], "--where") == 0;
  if (gWhere) gStacks = static_cast<Stack*>(std::calloc(kMaxStacks, sizeof(Stack)));
  tIsClient = true;

  Site site;
  Serve(site);
  const std::string request = browser ? BrowserRequest(site.port) : WrkRequest(site.port);
  const int socket = Connect(site.port);
  if (socket < 0) {
    std::fprintf(stderr, "no connection\n");
    return 1;
  }
  // The warm-up fills what is made once (tables, the Date text, pools).
  for (int i = 0; i < 200; ++i) {
    if (!Exchange(socket, request)) {
      std::fprintf(stderr, "warm-up request %d failed\n", i);
      return 1;
    }
  }
  if (gWhere) {
    void* frames[4];
    ::backtrace(frames, 4);  // its own first-use allocations before counting
  }
  gCounting = true;
  for (long i = 0; i < requests; ++i) {
    if (!Exchange(socket, request)) {
      std::fprintf(stderr, "request %ld failed\n", i);
      return 1;
    }
  }
  gCounting = false;
  const long counted = gAllocations.load();
  ::close(socket);
  site.server->SetActive(false);
  std::printf("%s request, %ld requests: %.2f heap allocations per request (server side)\n",
              browser ? "browser" : "wrk", requests,
              static_cast<double>(counted) / static_cast<double>(requests));
  if (gWhere) PrintWhere(requests);
  std::filesystem::remove_all(site.folder);
  return 0;
}
