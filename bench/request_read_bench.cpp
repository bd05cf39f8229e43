// Reading a request out of the connection's input buffer: the request line
// with ReadLn and the header block with Capture (the I/O handler's line
// reads), the head as the request loop reads it (RequestHead.h), and the
// byte buffer's own append / search / extract cycle underneath.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchTexts.h"
#include "MemoryIOHandler.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HeaderList.h"
#include "http/RequestHead.h"
#include "net/Buffer.h"

namespace {

// Request line + header block, one request per iteration. Arg 0: the
// request text; arg 1: bytes per receive (32768 = whole requests arrive at
// once, 7 = the line search keeps restarting across receives).
void BM_ReadRequestHead(benchmark::State& state) {
  const std::string& input = state.range(0) == 0 ? bench::kWrkRequest : bench::kBrowserRequest;
  bench::MemoryIOHandler io(input, static_cast<int>(state.range(1)));
  io.SetMaxCapturedLines(1024);
  VxHeaderList headers(QuoteHTTP);
  for (auto _ : state) {
    String line = io.ReadLn();
    headers.Clear();
    io.Capture(headers, String(), false);
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(headers);
  }
  if (headers.Count() == 0 || headers.Values(u"Host") != u"127.0.0.1:8090") {
    state.SkipWithError("the header block was not read back");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_ReadRequestHead)->Args({0, 32768})->Args({1, 32768})->Args({1, 7});

// The head as the request loop reads it: empty lines skipped, the end of
// the head found within the server's limits (receiving while it is not
// there), then the request line and header lines taken out. Same args.
void BM_ScanAndExtractRequestHead(benchmark::State& state) {
  const std::string& input = state.range(0) == 0 ? bench::kWrkRequest : bench::kBrowserRequest;
  bench::MemoryIOHandler io(input, static_cast<int>(state.range(1)));
  VxHeaderList headers(QuoteHTTP);
  const http::HeadLimits limits{VxCustomHTTPServer::kMaxRequestLineBytes,
                                VxCustomHTTPServer::kMaxHeadBytes,
                                VxCustomHTTPServer::kDefaultMaximumHeaderLineCount};
  for (auto _ : state) {
    while (!http::SkipEmptyLines(io.InputBuffer())) io.FillInputBuffer();
    http::RequestHeadScanner scanner(limits);
    while (scanner.Scan(io.InputBuffer()) == http::HeadScan::kNeedMore) io.FillInputBuffer();
    String line;
    headers.Clear();
    http::ExtractHead(io.InputBuffer(), scanner.HeadBytes(), io.DefStringEncoding(), line, headers);
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(headers);
  }
  if (headers.Count() == 0 || headers.Values(u"Host") != u"127.0.0.1:8090") {
    state.SkipWithError("the header block was not read back");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_ScanAndExtractRequestHead)->Args({0, 32768})->Args({1, 32768})->Args({1, 7});

// The same plus what the loop does with the block right after: a fresh
// request record per request and ParseRawHeaders filling its fields.
void BM_ReadAndParseRequestHead(benchmark::State& state) {
  const std::string& input = state.range(0) == 0 ? bench::kWrkRequest : bench::kBrowserRequest;
  bench::MemoryIOHandler io(input);
  io.SetMaxCapturedLines(1024);
  String host;
  for (auto _ : state) {
    String line = io.ReadLn();
    auto request = std::make_unique<VxHTTPRequestInfo>(nullptr);
    request->SetRawHTTPCommand(line);
    io.Capture(request->RawHeaders(), String(), false);
    request->ParseRawHeaders();
    host = request->Host();
    benchmark::DoNotOptimize(host);
  }
  if (host != u"127.0.0.1:8090") state.SkipWithError("Host was not parsed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAndParseRequestHead)->Arg(0)->Arg(1);

// The byte buffer alone: append one received block, find each LF, extract
// each line as bytes.
void BM_BufferLineCycle(benchmark::State& state) {
  const std::string& input = bench::kBrowserRequest;
  const VxBytes block(input.begin(), input.end());
  const VxBytes lf{'\n'};
  VxBuffer buffer;
  VxBytes line;
  int lines = 0;
  for (auto _ : state) {
    buffer.Write(block);
    lines = 0;
    for (int at = buffer.IndexOf(lf); at >= 0; at = buffer.Size() > 0 ? buffer.IndexOf(lf) : -1) {
      buffer.ExtractToBytes(line, at + 1, false);
      ++lines;
    }
    benchmark::DoNotOptimize(line);
  }
  if (lines != 13) state.SkipWithError("wrong number of lines");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_BufferLineCycle);

}  // namespace
