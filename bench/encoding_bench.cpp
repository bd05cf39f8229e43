// Text <-> bytes conversions on page-sized texts: ASCII (request and header
// lines), the 8-bit encoding (form parameters), UTF-8 (documents and
// scripts) and the ISO-8859-1 charset every default answer is written in.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchTexts.h"
#include "core/Charsets.h"
#include "core/TextEncoding.h"

namespace bench {

std::u16string PageText(int length, bool accented) {
  static constexpr char16_t kMarkup[] = u"<tr><td><a href=\"http://127.0.0.1:8090//sub/file";
  std::u16string text;
  text.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const bool accent = accented && i % 64 == 63;
    text.push_back(accent ? u'\u00E9' : kMarkup[i % (std::size(kMarkup) - 1)]);
  }
  return text;
}

}  // namespace bench

namespace {

struct Kind {
  const char* label;
  std::shared_ptr<VxTextEncoding> (*make)();
};

const Kind kKinds[] = {
    {"ASCII", [] { return EncodingOfKind(tekASCII); }},
    {"8-bit", [] { return EncodingOfKind(tek8Bit); }},
    {"UTF-8", [] { return EncodingOfKind(tekUTF8); }},
    {"charset ISO-8859-1", [] { return EncodingForCharset(u"ISO-8859-1"); }},
};

constexpr int kTextLength = 1024;  // characters

void BM_Encode(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.label);
  const String text = bench::PageText(kTextLength, true);
  const auto encoding = kind.make();
  VxBytes bytes;
  for (auto _ : state) {
    bytes = encoding->GetBytes(text);
    benchmark::DoNotOptimize(bytes);
  }
  if (bytes.size() < text.size()) state.SkipWithError("short encoding");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Encode)->DenseRange(0, 3);

void BM_Decode(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.label);
  const auto encoding = kind.make();
  const VxBytes bytes = encoding->GetBytes(bench::PageText(kTextLength, true));
  String text;
  for (auto _ : state) {
    text = encoding->GetString(bytes);
    benchmark::DoNotOptimize(text);
  }
  if (text.size() != static_cast<size_t>(kTextLength)) state.SkipWithError("wrong length");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Decode)->DenseRange(0, 3);

// The Content-Length count of a text body.
void BM_ByteCount(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.label);
  const auto encoding = kind.make();
  const String text = bench::PageText(kTextLength, true);
  int count = 0;
  for (auto _ : state) {
    count = encoding->GetByteCount(text);
    benchmark::DoNotOptimize(count);
  }
  if (count < kTextLength) state.SkipWithError("short count");
}
BENCHMARK(BM_ByteCount)->DenseRange(0, 3);

// What each text answer pays before converting: looking the charset up
// (a new code-page encoding for ISO-8859-1).
void BM_EncodingForCharset(benchmark::State& state) {
  for (auto _ : state) {
    auto encoding = EncodingForCharset(u"ISO-8859-1");
    benchmark::DoNotOptimize(encoding);
  }
}
BENCHMARK(BM_EncodingForCharset);

}  // namespace
