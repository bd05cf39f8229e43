// Header lookups by name: the request loop and the handler ask a received
// header list for a dozen names per request, found early, late or not at all.
#include <benchmark/benchmark.h>

#include "BenchTexts.h"
#include "http/HeaderList.h"

namespace {

// Cuts the browser request into its header lines, without their CRLF, and adds them in the order
// sent. The text has to end with an empty line, since that is the loop's only way out.
VxHeaderList BrowserHeaders() {
  VxHeaderList headers(QuoteHTTP);
  const std::string& text = bench::kBrowserRequest;
  size_t start = text.find("\r\n") + 2;  // past the request line
  // The request line is 44 characters, so `start` begins at 46; the Host line ends at 66 and the
  // next starts at 68. At the empty line the CRLF sits on `start` itself, so `end` equals `start`
  // and the loop stops after eleven lines.
  for (size_t end = text.find("\r\n", start); end != start; end = text.find("\r\n", start)) {
    headers.Add(core::FromUtf8(text.substr(start, end - start)));
    start = end + 2;
  }
  return headers;
}

struct Lookup {
  const char* label;
  StringView name;
  StringView want;  // expected value, checked once after the loop
};

// The benchmark argument is an index into this table. The second name differs in case from the
// request's "Cookie", and the empty `want` of the last means a missing name must read as empty
// text.
constexpr Lookup kLookups[] = {
    {"first line", u"Host", u"127.0.0.1:8090"},
    {"eighth line, other case", u"cookie", u"theme=carbon; lang=fr"},
    {"absent", u"Authorization", u""},
};

void BM_HeaderValues(benchmark::State& state) {
  const Lookup& lookup = kLookups[state.range(0)];
  state.SetLabel(lookup.label);
  // Built ahead of the loop, so splitting the request is not timed.
  const VxHeaderList headers = BrowserHeaders();
  String value;
  for (auto _ : state) {
    value = headers.Values(lookup.name);
    benchmark::DoNotOptimize(value);
  }
  if (value != lookup.want) state.SkipWithError("wrong value");
}
// DenseRange includes both ends, so a new row in kLookups runs only once the 2 is raised with it.
BENCHMARK(BM_HeaderValues)->DenseRange(0, 2);

// Every name VxEntityHeaderInfo/VxRequestHeaderInfo read in one parse,
// as one batch: the cost of a linear scan per name over a whole request.
void BM_HeaderValuesPerRequest(benchmark::State& state) {
  // The browser request carries 8 of these 28 names, so 20 lookups per pass find nothing.
  static constexpr StringView kNames[] = {u"Cache-Control",
                                          u"Connection",
                                          u"Content-Disposition",
                                          u"Content-Encoding",
                                          u"Content-Language",
                                          u"Content-Type",
                                          u"Content-Length",
                                          u"Content-Range",
                                          u"Date",
                                          u"Expires",
                                          u"ETag",
                                          u"Last-Modified",
                                          u"Pragma",
                                          u"Transfer-Encoding",
                                          u"Accept",
                                          u"Accept-Charset",
                                          u"Accept-Encoding",
                                          u"Accept-Language",
                                          u"From",
                                          u"Host",
                                          u"If-Modified-Since",
                                          u"If-None-Match",
                                          u"Proxy-Connection",
                                          u"Range",
                                          u"Referer",
                                          u"User-Agent",
                                          u"Authorization",
                                          u"Cookie"};
  const VxHeaderList headers = BrowserHeaders();
  size_t total = 0;
  for (auto _ : state) {
    // Starting over on each pass keeps `total` the length of one pass's values.
    total = 0;
    for (StringView name : kNames) total += headers.Values(name).size();
    benchmark::DoNotOptimize(total);
  }
  if (total == 0) state.SkipWithError("nothing found");
  // An item is one lookup, not one request: each iteration counts 28.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kNames)));
}
BENCHMARK(BM_HeaderValuesPerRequest);

}  // namespace
