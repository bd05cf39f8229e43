// A folder listing of 10,000 entries: reading the folder (one status call
// per entry), putting it in order (ICU sort keys, one per name), building
// the page, and the whole answer through a real server on loopback, page
// bytes included. The goal is under 50 ms for the request.
//
//   build-bench/bench/velanox_microbench --benchmark_filter=Listing
// (the order is the same whatever the locale; the label shows it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "net/SocketHandle.h"
#include "site/FolderListing.h"
#include "site/ListingOrder.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kFolders = 500;               // of the entries
constexpr size_t kPageSizedFile = 1283620;  // bytes, the listing page's size

// A program folder whose www/many holds kEntries entries with names of
// mixed case and accents, made once for every benchmark of this file.
class ManyEntries {
 public:
  ManyEntries() {
    std::setlocale(LC_ALL, "");
    char pattern[] = "/tmp/velanox-listing-bench-XXXXXX";
    FRoot = ::mkdtemp(pattern);
    FFolder = FRoot / "www" / "many";
    std::filesystem::create_directories(FFolder);
    // A file of about the page's size, to tell sending from listing.
    std::ofstream(FRoot / "www" / "page-sized.bin") << std::string(kPageSizedFile, 'p');
    static const char* const kStems[] = {"Rapport", "été",      "Photo",  "zèbre",
                                         "notes",   "Éléments", "budget", "ANNEXE"};
    for (int i = 0; i < kEntries; ++i) {
      const std::string name =
          std::string(kStems[i % 8]) + " " + std::to_string(i * 7919 % kEntries);
      if (i < kFolders) {
        std::filesystem::create_directory(FFolder / name);
      } else {
        std::ofstream(FFolder / (name + ".txt")) << std::string(static_cast<size_t>(i % 4000), 'x');
      }
    }
  }
  ~ManyEntries() {
    std::error_code ignored;
    std::filesystem::remove_all(FRoot, ignored);
  }
  String Folder() const { return core::FromUtf8(FFolder.string()); }
  String ProgramFolder() const { return core::FromUtf8(FRoot.string() + "/"); }

 private:
  std::filesystem::path FRoot;
  std::filesystem::path FFolder;
};

const ManyEntries& Fixture() {
  static const ManyEntries fixture;
  return fixture;
}

void BM_ListingReadFolder(benchmark::State& state) {
  const String folder = Fixture().Folder();
  for (auto _ : state) benchmark::DoNotOptimize(site::ListedEntries(folder, false));
}
BENCHMARK(BM_ListingReadFolder)->Unit(benchmark::kMillisecond);

void BM_ListingSort(benchmark::State& state) {
  const std::vector<site::ListedEntry> entries = site::ListedEntries(Fixture().Folder(), false);
  state.SetLabel(std::setlocale(LC_COLLATE, nullptr));
  for (auto _ : state) {
    std::vector<site::ListedEntry> copy = entries;
    site::SortForListing(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ListingSort)->Unit(benchmark::kMillisecond);

void BM_ListingPage(benchmark::State& state) {
  std::vector<site::ListedEntry> entries = site::ListedEntries(Fixture().Folder(), false);
  site::SortForListing(entries);
  for (auto _ : state) benchmark::DoNotOptimize(site::ListingPage(u"/many", entries));
}
BENCHMARK(BM_ListingPage)->Unit(benchmark::kMillisecond);

// The whole answer as the client sees it: request sent, page received.
// Argument 1 asks for a file of the page's size instead: what sending alone
// costs.
void BM_ListingRequest(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "listing" : "file of the same size");
  site::HandlerHost host;
  host.writeLog = [](const String&, int, int) {};
  site::ServingSettings settings;
  settings.executableFolder = Fixture().ProgramFolder();
  site::RequestHandler handler(std::make_shared<const site::ServingSettings>(std::move(settings)),
                               host);
  VxHTTPServer server;
  server.SetKeepAlive(true);
  server.OnCommandGet = [&handler](VxContext* context, VxHTTPRequestInfo& request,
                                   VxHTTPResponseInfo& response) {
    handler.CommandGet(context, request, response);
  };
  VxSocketHandle* binding = server.Bindings().Add();
  binding->SetIP(u"127.0.0.1");
  binding->SetPort(0);
  server.SetActive(true);

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.Bindings()[0]->Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string request = std::string("GET ") +
                              (state.range(0) == 0 ? "/many/" : "/page-sized.bin") +
                              " HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<char> buffer(1 << 20);
  size_t pageBytes = 0;
  for (auto _ : state) {
    if (::send(client, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      state.SkipWithError("send failed");
      break;
    }
    // The head, then Content-Length bytes.
    std::string head;
    size_t bodyHave = 0;
    size_t bodyWant = std::string::npos;
    while (bodyHave < bodyWant) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) {
        state.SkipWithError("connection ended");
        break;
      }
      if (bodyWant != std::string::npos) {
        bodyHave += static_cast<size_t>(got);
        continue;
      }
      head.append(buffer.data(), static_cast<size_t>(got));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const size_t length = head.find("Content-Length: ");
      bodyWant = std::strtoul(head.c_str() + length + 16, nullptr, 10);
      bodyHave = head.size() - end - 4;
    }
    pageBytes = bodyHave;
  }
  ::close(client);
  server.SetActive(false);
  state.counters["page bytes"] = static_cast<double>(pageBytes);
}
BENCHMARK(BM_ListingRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
