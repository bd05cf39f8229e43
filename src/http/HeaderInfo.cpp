/*
 * Converts between the raw header lines of an HTTP message and typed fields, in both directions.
 * ParseRawHeaders reads FRawHeaders into the fields; BuildEntityHeaders empties that same list and
 * writes it anew from the fields, with the custom lines last. The request class runs the entity
 * step first and then adds or replaces its own fields. Unset values are marked by -1 for lengths
 * and range bounds and by 0 for dates, and building relies on those marks to omit lines. Clear
 * resets only part of a record, while ResetToNew prepares it for reuse.
 */
#include "http/HeaderInfo.h"

#include "http/HTTPDate.h"
#include "http/HeaderValues.h"

namespace http {

// Strips every unit up to the space character, so tabs, line breaks and other control characters
// go too. The result views the caller's text and is valid only as long as that text; blank input
// gives an empty view.
StringView TrimmedView(StringView text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

// Parameters are cut off first: "text/html; level=1" is judged as "text/html" and gives
// ISO-8859-1, "text/xml" gives us-ascii, and "application/json" gives an empty view, meaning no
// default. The results view literals, so they never dangle.
StringView DefaultCharsetViewOf(StringView mediaType) {
  const StringView item = TrimmedView(mediaType.substr(0, mediaType.find(u';')));
  if (!core::StartsText(u"text/", item)) return StringView();
  // Skips the five characters of "text/", which the test above has found at the start.
  const StringView subType = item.substr(5);
  if (core::SameText(subType, u"xml") || core::SameText(subType, u"xml-external-parsed-entity") ||
      core::EndsText(u"+xml", subType)) {
    return u"us-ascii";
  }
  return u"ISO-8859-1";
}

String DefaultCharsetOfMediaType(StringView mediaType) {
  return String(DefaultCharsetViewOf(mediaType));
}

}  // namespace http

namespace {

// Sets up both lists of a new record. A setting added here also belongs in ResetHTTPHeaderList, or
// a reused record would differ from a new one.
std::unique_ptr<VxHeaderList> NewHTTPHeaderList() {
  auto list = std::make_unique<VxHeaderList>(QuoteHTTP);
  list->SetFoldLength(VxHeaderList::kNoFoldLength);
  return list;
}

}  // namespace

namespace http {

void ResetHTTPHeaderList(VxHeaderList& list, bool foldLines) {
  list.ClearKeepingMemory();
  // The defaults are read from a fresh list instead of being repeated here, so they follow the
  // class if it changes.
  const VxHeaderList made(QuoteHTTP);
  list.SetNameValueSeparator(made.NameValueSeparator());
  list.SetUnfoldLines(made.UnfoldLines());
  list.SetFoldLines(foldLines);
  list.SetFoldLength(VxHeaderList::kNoFoldLength);
  list.SetQuoteType(QuoteHTTP);
  // The qualified call picks the base class's setter, with the separator of a plain string list
  // rather than that of a header list.
  list.VxStringList::SetNameValueSeparator(VxStringList().NameValueSeparator());
}

}  // namespace http

// --- VxEntityHeaderInfo ---------------------------------------------------------

VxEntityHeaderInfo::VxEntityHeaderInfo(VxComponent* owner)
    : FOwner(owner), FRawHeaders(NewHTTPHeaderList()), FCustomHeaders(NewHTTPHeaderList()) {
  ClearEntityFields();
}

VxEntityHeaderInfo::~VxEntityHeaderInfo() = default;

// Copies the contents of both lists and the fields, but not FOwner, so the destination keeps its
// own owner. A new field has to be added here and in the clearing methods.
void VxEntityHeaderInfo::AssignTo(VxEntityHeaderInfo& dest) const {
  if (&dest == this) return;
  dest.FRawHeaders->Assign(*FRawHeaders);
  dest.FCustomHeaders->Assign(*FCustomHeaders);
  dest.FCacheControl = FCacheControl;
  dest.FCharSet = FCharSet;
  dest.FConnection = FConnection;
  dest.FContentDisposition = FContentDisposition;
  dest.FContentEncoding = FContentEncoding;
  dest.FContentLanguage = FContentLanguage;
  dest.FContentLength = FContentLength;
  dest.FHasContentLength = FHasContentLength;
  dest.FContentRangeStart = FContentRangeStart;
  dest.FContentRangeEnd = FContentRangeEnd;
  dest.FContentRangeInstanceLength = FContentRangeInstanceLength;
  dest.FContentRangeUnits = FContentRangeUnits;
  dest.FContentType = FContentType;
  dest.FContentVersion = FContentVersion;
  dest.FDate = FDate;
  dest.FExpires = FExpires;
  dest.FLastModified = FLastModified;
  dest.FETag = FETag;
  dest.FPragma = FPragma;
  dest.FTransferEncoding = FTransferEncoding;
}

// Leaves FCustomHeaders, FPragma, FTransferEncoding and FHasContentLength as they are; ResetToNew
// covers those. The constructor calls this too, to set the -1 and 0 marks.
void VxEntityHeaderInfo::ClearEntityFields() {
  FCacheControl.clear();
  FCharSet.clear();
  FConnection.clear();
  FContentVersion.clear();
  FContentDisposition.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  FContentType.clear();
  FContentRangeUnits.clear();
  FETag.clear();
  FContentLength = -1;
  FContentRangeStart = -1;
  FContentRangeEnd = -1;
  FContentRangeInstanceLength = -1;
  FDate = 0;
  FLastModified = 0;
  FExpires = 0;
  FRawHeaders->ClearKeepingMemory();
}

void VxEntityHeaderInfo::Clear() {
  ClearEntityFields();
}

void VxEntityHeaderInfo::ResetToNew() {
  ClearEntityFields();
  http::ResetHTTPHeaderList(*FRawHeaders, true);
  http::ResetHTTPHeaderList(*FCustomHeaders, true);
  FHasContentLength = false;
  FPragma.clear();
  FTransferEncoding.clear();
}

// Keeps the flag in step with the value: 0 is a real length, for an empty body, while a negative
// value means no length.
void VxEntityHeaderInfo::SetContentLength(int64_t value) {
  FContentLength = value;
  FHasContentLength = value >= 0;
}

// Splits the charset from the type: "text/html; charset=utf-8" is stored as "text/html" and
// "utf-8". Without a charset parameter the type's default is used, and a type without a default
// leaves FCharSet unchanged.
void VxEntityHeaderInfo::SetContentType(const String& value) {
  if (value.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  if (value.find(u';') == String::npos) {
    // No parameters, so no charset among them: the type as it is (trimmed)
    // and its default charset, copied into the record's own memory.
    FContentType.assign(http::TrimmedView(value));
    const StringView fallback = http::DefaultCharsetViewOf(FContentType);
    if (!fallback.empty()) FCharSet.assign(fallback);
    return;
  }
  String charset;
  FContentType = RemoveHeaderParam(value, u"charset", QuoteHTTP, &charset);
  if (charset.empty()) charset = http::DefaultCharsetOfMediaType(FContentType);
  if (!charset.empty()) FCharSet = charset;
}

// Pairs header names with member pointers for the fields whose value is a comma-separated list.
// The request parser walks this table to read them again with repeated lines joined.
const VxEntityHeaderInfo::ListFieldOf VxEntityHeaderInfo::kListFields[6] = {
    {u"Cache-control", &VxEntityHeaderInfo::FCacheControl},
    {u"Connection", &VxEntityHeaderInfo::FConnection},
    {u"Content-Encoding", &VxEntityHeaderInfo::FContentEncoding},
    {u"Content-Language", &VxEntityHeaderInfo::FContentLanguage},
    {u"Pragma", &VxEntityHeaderInfo::FPragma},
    {u"Transfer-Encoding", &VxEntityHeaderInfo::FTransferEncoding},
};

void VxEntityHeaderInfo::ParseRawHeaders() {
  const VxHeaderList& headers = *FRawHeaders;
  headers.ValuesInto(u"Cache-control", FCacheControl);
  headers.ValuesInto(u"Connection", FConnection);
  headers.ValuesInto(u"Content-Version", FContentVersion);
  headers.ValuesInto(u"Content-Disposition", FContentDisposition);
  headers.ValuesInto(u"Content-Encoding", FContentEncoding);
  headers.ValuesInto(u"Content-Language", FContentLanguage);
  SetContentType(headers.Values(u"Content-Type"));
  // A negative length counts as none.
  SetContentLength(http::HeaderInt64OrAbsent(core::Trim(headers.Values(u"Content-Length"))));

  // "units start-end/length"; "*" and other non-numbers read as -1.
  FContentRangeStart = -1;
  FContentRangeEnd = -1;
  FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  const String contentRange = headers.Values(u"Content-Range");
  if (!contentRange.empty()) {
    const size_t space = contentRange.find(u' ');
    FContentRangeUnits = contentRange.substr(0, space);
    // Without a space the whole value counts as units and the rest is empty, so no bound is read
    // from it.
    const StringView rest =
        space == String::npos ? StringView() : StringView(contentRange).substr(space + 1);
    const size_t slash = rest.find(u'/');
    const StringView range = rest.substr(0, slash);
    if (slash != StringView::npos) {
      const StringView length = rest.substr(slash + 1);
      FContentRangeInstanceLength = http::HeaderInt64OrAbsent(length.substr(0, length.find(u' ')));
    }
    const size_t dash = range.find(u'-');
    FContentRangeStart = http::HeaderInt64OrAbsent(range.substr(0, dash));
    if (dash != StringView::npos)
      FContentRangeEnd = http::HeaderInt64OrAbsent(range.substr(dash + 1));
  }

  const String date = headers.Values(u"Date");
  // A message without a Date line is dated by its arrival.
  FDate = date.empty() ? core::Now() : HttpDateToLocalDateTime(date);
  FLastModified = HttpDateToLocalDateTime(headers.Values(u"Last-Modified"));

  // "Expires" is either a number of seconds from now or a date.
  const String expires = headers.Values(u"Expires");
  // "3600" gives now plus 3600 / 86400, one twenty-fourth of a day. A negative number gives 0, the
  // mark for no expiry, which BuildEntityHeaders writes as no line.
  if (const std::optional<int64_t> seconds = http::TryHeaderInt64(expires)) {
    FExpires =
        *seconds < 0 ? 0 : core::Now() + static_cast<double>(*seconds) / core::kSecondsPerDay;
  } else {
    try {
      FExpires = HttpDateToLocalDateTime(expires);
    } catch (const std::exception&) {
      // An unreadable date must not fail the whole parse; one second ago makes the content count
      // as already expired.
      FExpires = core::Now() - 1.0 / core::kSecondsPerDay;
    }
  }

  headers.ValuesInto(u"ETag", FETag);
  headers.ValuesInto(u"Pragma", FPragma);
  headers.ValuesInto(u"Transfer-Encoding", FTransferEncoding);
}

// The view points into FDateText, which the next call overwrites, so use one result before asking
// for another.
StringView VxEntityHeaderInfo::DateText(VxDateTime local) {
  FDateText.clear();
  AppendLocalHttpText(FDateText, local);
  return FDateText;
}

void VxEntityHeaderInfo::BuildRawHeaders() {
  BuildEntityHeaders();
}

void VxEntityHeaderInfo::BuildEntityHeaders() {
  VxHeaderList& headers = *FRawHeaders;
  headers.ClearKeepingMemory();
  // Every name below comes once into the emptied list, so appending gives
  // the lines setting would give, without a search per line.
  headers.AddValue(u"Connection", FConnection);
  headers.AddValue(u"Content-Version", FContentVersion);
  headers.AddValue(u"Content-Disposition", FContentDisposition);
  headers.AddValue(u"Content-Encoding", FContentEncoding);
  headers.AddValue(u"Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    // The value setting the line and then its charset parameter would give.
    const StringView contentType = http::TrimmedView(FContentType);
    // With neither parameters nor a charset there is nothing to merge, so the trimmed type goes
    // out directly.
    if (contentType.find(u';') == StringView::npos && http::TrimmedView(FCharSet).empty()) {
      headers.AddValue(u"Content-Type", contentType);
    } else {
      // Content-Type's parameters follow the MIME rule where the list quotes
      // as RFC 822 does (VxHeaderList::SetParams).
      const VxHeaderQuotingType rule =
          headers.QuoteType() == QuoteRFC822 ? QuoteMIME : headers.QuoteType();
      headers.AddValue(u"Content-Type",
                       ReplaceHeaderParam(contentType, u"charset", FCharSet, rule));
    }
  }
  // Tests for 0 or more, so an empty body still announces its length of 0; only -1 omits the line.
  if (FContentLength >= 0) headers.AddValue(u"Content-Length", core::IntToStr(FContentLength));
  headers.AddValue(u"Cache-control", FCacheControl);
  if (FDate > 0) headers.AddValue(u"Date", DateText(FDate));
  headers.AddValue(u"ETag", FETag);
  if (FExpires > 0) headers.AddValue(u"Expires", DateText(FExpires));
  headers.AddValue(u"Pragma", FPragma);
  headers.AddValue(u"Transfer-Encoding", FTransferEncoding);
  // Custom lines go after the standard ones; going through the text lets a
  // line break inside a custom line start a line of its own.
  if (FCustomHeaders->Count() > 0) headers.SetText(headers.Text() + FCustomHeaders->Text());
}

// --- VxRequestHeaderInfo ----------------------------------------------------------

VxRequestHeaderInfo::VxRequestHeaderInfo(VxComponent* owner)
    : VxEntityHeaderInfo(owner), FRanges(std::make_unique<VxEntityRanges>()) {
  ClearRequestFields();
}

VxRequestHeaderInfo::~VxRequestHeaderInfo() = default;

void VxRequestHeaderInfo::AssignTo(VxEntityHeaderInfo& dest) const {
  VxEntityHeaderInfo::AssignTo(dest);
  // The destination may be a plain entity record or another kind; it then receives only the shared
  // fields copied above.
  auto* request = dynamic_cast<VxRequestHeaderInfo*>(&dest);
  if (request == nullptr || request == this) return;
  request->FAccept = FAccept;
  request->FAcceptCharSet = FAcceptCharSet;
  request->FAcceptEncoding = FAcceptEncoding;
  request->FAcceptLanguage = FAcceptLanguage;
  request->FHost = FHost;
  request->FFrom = FFrom;
  request->FReferer = FReferer;
  request->FUserAgent = FUserAgent;
  request->FMethodOverride = FMethodOverride;
  *request->FRanges = *FRanges;
}

// Accept and User-Agent return to their defaults instead of becoming empty. Host, From, Referer,
// Accept-Encoding and Accept-Language are untouched here; ResetToNew empties them.
void VxRequestHeaderInfo::ClearRequestFields() {
  FAccept.assign(kDefaultAccept);
  FAcceptCharSet.clear();
  FUserAgent.assign(kDefaultUserAgent);
  FMethodOverride.clear();
  FRanges->SetText(StringView());
}

void VxRequestHeaderInfo::Clear() {
  VxEntityHeaderInfo::Clear();
  ClearRequestFields();
}

void VxRequestHeaderInfo::ResetToNew() {
  VxEntityHeaderInfo::ResetToNew();
  ClearRequestFields();
  FAcceptEncoding.clear();
  FAcceptLanguage.clear();
  FHost.clear();
  FFrom.clear();
  FReferer.clear();
}

void VxRequestHeaderInfo::ParseRawHeaders() {
  // Must come first: it fills the six list fields from single values, and the loop below replaces
  // them with the joined ones. In the opposite order the joined values would be lost.
  VxEntityHeaderInfo::ParseRawHeaders();
  const VxHeaderList& headers = RawHeaders();
  // A list a client sends on several lines is one list (RFC 9110, 5.3):
  // "Connection: keep-alive" then "Connection: close" asks to close.
  for (const ListFieldOf& list : kListFields) {
    headers.CombinedValuesInto(list.name, Field(list.field));
  }
  headers.CombinedValuesInto(u"Accept", FAccept);
  headers.CombinedValuesInto(u"Accept-Charset", FAcceptCharSet);
  headers.CombinedValuesInto(u"Accept-Encoding", FAcceptEncoding);
  headers.CombinedValuesInto(u"Accept-Language", FAcceptLanguage);
  // From here on the headers carry one value each, so they are read without joining repeated
  // lines.
  headers.ValuesInto(u"Host", FHost);
  headers.ValuesInto(u"From", FFrom);
  headers.ValuesInto(u"Referer", FReferer);
  headers.ValuesInto(u"User-Agent", FUserAgent);
  FRanges->SetText(headers.Values(u"Range"));
  headers.ValuesInto(u"X-HTTP-Method-Override", FMethodOverride);
}
