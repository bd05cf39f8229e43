// Building and writing a response: fresh request and response records per
// request (as the loop makes them), the header filled in with its defaults
// and written through the write buffer, then the body.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchTexts.h"
#include "MemoryIOHandler.h"
#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/ResponseWriter.h"

namespace {

// One memory transport with the writer a request loop keeps for it.
struct MemoryConnection {
  bench::MemoryIOHandler io{std::string()};
  http::ResponseWriter writer{io};
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Status line and header block only (the answer to a HEAD, or the part
// before a streamed body).
void BM_WriteHeader(benchmark::State& state) {
  MemoryConnection link;
  link.io.SetKeepLastSend(true);
  const String body = bench::PageText(1024, false);
  for (auto _ : state) {
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &link.writer, &request);
    response.SetServerSoftware(u"VELANOX");
    response.SetCloseConnection(false);
    response.SetContentText(body);
    response.WriteHeader();
  }
  if (!StartsWith(link.io.LastSend(), "HTTP/1.1 200 OK\r\n")) state.SkipWithError("no status line");
  state.counters["sends/op"] =
      benchmark::Counter(static_cast<double>(link.io.Sends()), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteHeader);

// A whole text answer: header plus ContentText converted in the default
// charset (ISO-8859-1). Arg: body length in characters.
void BM_WriteTextResponse(benchmark::State& state) {
  MemoryConnection link;
  const String body = bench::PageText(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &link.writer, &request);
    response.SetCloseConnection(false);
    response.SetContentText(body);
    response.WriteContent();
  }
  const double perOp =
      static_cast<double>(link.io.BytesSent()) / static_cast<double>(state.iterations());
  if (perOp < static_cast<double>(body.size())) state.SkipWithError("body not written");
  state.counters["sends/op"] =
      benchmark::Counter(static_cast<double>(link.io.Sends()), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(link.io.BytesSent());
}
BENCHMARK(BM_WriteTextResponse)->Arg(1024)->Arg(16 * 1024);

// A stream answer, as for a static file: the engine copies it in
// SendBufferSize pieces. Arg: stream size in bytes.
void BM_WriteStreamResponse(benchmark::State& state) {
  MemoryConnection link;
  const int64_t size = state.range(0);
  const VxBytes content(static_cast<size_t>(size), 'x');
  for (auto _ : state) {
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &link.writer, &request);
    response.SetCloseConnection(false);
    auto stream = std::make_unique<VxMemoryStream>();
    stream->WriteBuffer(content.data(), size);
    response.SetContentStream(std::move(stream));
    response.WriteContent();
  }
  if (link.io.BytesSent() < size * static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("body not written");
  }
  state.SetBytesProcessed(link.io.BytesSent());
}
BENCHMARK(BM_WriteStreamResponse)->Arg(1024)->Arg(100 * 1024);

}  // namespace
