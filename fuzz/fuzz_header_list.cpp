// Fuzzes the reading of a request's header block: lines as the request loop
// receives them (7-bit text, LF-terminated, CR before LF dropped), kept in a
// header list, read back unfolded (each name's lines also combined into one
// list), and every value taken apart into its item and parameters.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "http/HeaderList.h"
#include "http/HeaderValues.h"

namespace {

// The lines of `text` as ReadLn gives them: broken at LF, one CR before the
// LF removed.
VxStringList HeaderLinesOf(const String& text) {
  VxStringList lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == String::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == u'\r') --stop;
    lines.Add(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

void TakeValueApart(const String& value) {
  const String item = HeaderItemOf(value);
  FUZZ_CHECK(item == core::Trim(item));

  VxStringList params;
  SplitHeaderParams(value, params, QuoteHTTP);
  for (int i = 0; i < params.Count(); ++i) {
    // Only parameters with a name and a value are listed.
    FUZZ_CHECK(!params.Names(i).empty());
    FUZZ_CHECK(!params.ValueFromIndex(i).empty());
    (void)HeaderParamOf(value, params.Names(i), QuoteHTTP);
  }
  (void)HeaderParamOf(value, u"charset", QuoteHTTP);
  (void)HeaderParamOf(value, u"boundary", QuoteMIME);
  (void)MediaSubTypeOf(value);
  (void)HeaderHasMediaType(value, u"text/html");
  (void)HeaderHasMediaType(value, u"multipart");

  String old;
  const String replaced = ReplaceHeaderParam(value, u"charset", u"utf-8", QuoteHTTP, &old);
  if (!item.empty()) {
    FUZZ_CHECK(HeaderParamOf(replaced, u"charset", QuoteHTTP) == u"utf-8");
  } else {
    FUZZ_CHECK(replaced.empty());
  }
  (void)RemoveHeaderParam(value, u"charset", QuoteRFC822);

  if (!value.empty() && value.front() == u'"') {
    String rest = value;
    (void)TakeQuotedString(rest);
    FUZZ_CHECK(rest.size() < value.size());
  }
  (void)LooksLikeHostName(value);
  (void)QuoteParamValue(value, QuoteHTTP);
}

// Every line of a name is in its combined value, in order, and the list
// read from it holds only trimmed, non-empty elements.
void CheckCombined(const VxHeaderList& headers, const String& name) {
  VxStringList values;
  headers.Extract(name, &values);
  FUZZ_CHECK(headers.CountOfName(name) == values.Count());
  const String combined = headers.CombinedValues(name);
  size_t from = 0;
  for (int i = 0; i < values.Count(); ++i) {
    if (values[i].empty()) continue;
    const size_t at = combined.find(values[i], from);
    FUZZ_CHECK(at != String::npos);
    from = at + values[i].size();
  }
  for (const String& element : http::ListElementsOf(combined)) {
    FUZZ_CHECK(!element.empty() && element == core::Trim(element));
  }
  (void)http::ListHasToken(combined, u"close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = BytesToText(fuzz::BytesOf(data, size), EncodingOfKind(tekASCII));
  VxHeaderList headers(QuoteHTTP);
  headers.Assign(HeaderLinesOf(text));

  for (int i = 0; i < headers.Count(); ++i) {
    const String name = headers.Names(i);
    const String value = headers.ValueFromIndex(i);
    if (!name.empty()) {
      FUZZ_CHECK(headers.IndexOfName(name) <= i);
      CheckCombined(headers, name);
      (void)headers.Values(name);
      (void)headers.Params(name, u"q");
      (void)headers.AllParams(name);
    }
    TakeValueApart(value);
  }

  VxStringList standard;
  headers.ConvertToStdValues(standard);
  VxHeaderList copy(QuoteHTTP);
  copy.AddStrings(standard);

  // Writing a value back folds it at the default column; reading folds it
  // together again.
  VxHeaderList written(QuoteRFC822);
  written.SetFoldLength(VxHeaderList::kDefaultFoldLength);
  for (int i = 0; i < headers.Count() && i < 8; ++i) {
    const String name = headers.Names(i);
    if (!name.empty()) written.AddValue(name, headers.ValueFromIndex(i));
  }
  for (int i = 0; i < written.Count(); ++i) (void)written.ValueFromIndex(i);
  return 0;
}
