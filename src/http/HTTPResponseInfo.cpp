/*
 * Turns a response record into what goes on the wire: a status line with its header lines, and a
 * description of the body. Callers set fields on the record, then ask it to write. ComposeHeader
 * fills in the defaults and builds the header once, and Body afterwards relies on the
 * Content-Length settled there, so the header comes before the body. Sending goes through the
 * response writer. Serving a file fills the same fields from the file system first, and ending a
 * session works through the cookies, so both have to happen before the header is composed.
 */
#include "http/HTTPResponseInfo.h"

#include <sys/stat.h>

#include "core/Charsets.h"
#include "core/FileName.h"
#include "core/TextEncoding.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPDate.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPSession.h"
#include "http/ResponseWriter.h"
#include "net/Component.h"

namespace {

// The session cookie of CloseSession expires this many days before Date.
constexpr double kExpiredSessionCookieAge = 7.0;  // days

std::unique_ptr<VxHeaderList> NewHTTPHeaderList() {
  auto list = std::make_unique<VxHeaderList>(QuoteHTTP);
  list->SetFoldLength(VxHeaderList::kNoFoldLength);
  return list;
}

// An empty value means no call at all, so a line of that name already in the list stays.
void SetWhenPresent(VxHeaderList& headers, StringView name, const String& value) {
  if (!value.empty()) headers.SetValues(name, value);
}

// Size and modification time of a file system entry, read once.
struct FileFacts {
  bool Exists = false;
  bool IsFolder = false;
  int64_t Size = -1;
  time_t ModifiedUtc = 0;
};

// One stat call answers all questions, so the facts belong together. Any failure, such as a
// missing file or a folder that denies access, gives the defaults: Exists false and Size -1.
FileFacts ReadFileFacts(const String& fileName) {
  FileFacts facts;
  struct stat info {};
  if (::stat(core::ToUtf8(fileName).c_str(), &info) != 0) return facts;
  facts.Exists = true;
  facts.IsFolder = S_ISDIR(info.st_mode);
  facts.Size = static_cast<int64_t>(info.st_size);
  facts.ModifiedUtc = info.st_mtime;
  return facts;
}

// The file name without its folder part.
String BaseNameOf(const String& fileName) {
  // Both separators count, whatever the platform: "a/b\c.txt" gives "c.txt", and a name ending in
  // a separator gives an empty text.
  const size_t slash = fileName.find_last_of(u"/\\");
  return slash == String::npos ? fileName : fileName.substr(slash + 1);
}

// `text` made fit for a quoted header parameter: '"' and '\' escaped, line
// breaks and other control characters replaced, so a file name can neither
// end the quotes early nor start a header line of its own.
String QuotedParamText(StringView text) {
  String quoted;
  quoted.reserve(text.size());
  for (char16_t c : text) {
    // For example a"b becomes a\"b, while a line feed becomes an underscore. Characters above 0x7F
    // pass unchanged.
    if (c == u'"' || c == u'\\') {
      quoted += u'\\';
      quoted += c;
    } else if (c < u' ' || c == 0x7F) {
      quoted += u'_';
    } else {
      quoted += c;
    }
  }
  return quoted;
}

}  // namespace

namespace http {}  // namespace http

// --- VxResponseHeaderInfo -----------------------------------------------------------

VxResponseHeaderInfo::VxResponseHeaderInfo(VxComponent* owner)
    : VxEntityHeaderInfo(owner),
      FProxyAuthenticate(NewHTTPHeaderList()),
      FWWWAuthenticate(NewHTTPHeaderList()) {
  RawHeaders().SetFoldLines(false);
  ClearResponseHeaderFields();
}

VxResponseHeaderInfo::~VxResponseHeaderInfo() = default;

void VxResponseHeaderInfo::AssignTo(VxEntityHeaderInfo& dest) const {
  VxEntityHeaderInfo::AssignTo(dest);
  // The target may be a plain entity record, which then gets the entity fields alone. Stopping at
  // self-assignment keeps the lists from being assigned to themselves.
  auto* response = dynamic_cast<VxResponseHeaderInfo*>(&dest);
  if (response == nullptr || response == this) return;
  response->FAcceptPatch = FAcceptPatch;
  response->FAcceptRanges = FAcceptRanges;
  response->FLocation = FLocation;
  response->FServer = FServer;
  response->FProxyConnection = FProxyConnection;
  response->FProxyAuthenticate->Assign(*FProxyAuthenticate);
  response->FWWWAuthenticate->Assign(*FWWWAuthenticate);
}

// Shared by the constructor, Clear and ResetToNew. It empties the two challenge lists in place,
// since their pointers are const and last as long as the record.
void VxResponseHeaderInfo::ClearResponseHeaderFields() {
  FAcceptPatch.clear();
  FAcceptRanges.clear();
  FLocation.clear();
  FServer.clear();
  FProxyConnection.clear();
  FProxyAuthenticate->Clear();
  FWWWAuthenticate->Clear();
}

void VxResponseHeaderInfo::Clear() {
  VxEntityHeaderInfo::Clear();
  ClearResponseHeaderFields();
}

void VxResponseHeaderInfo::ResetToNew() {
  VxEntityHeaderInfo::ResetToNew();
  // Repeats the constructor's step after the base reset, so that a reused record writes unfolded
  // lines like a new one.
  RawHeaders().SetFoldLines(false);
  ClearResponseHeaderFields();
  http::ResetHTTPHeaderList(*FProxyAuthenticate, true);
  http::ResetHTTPHeaderList(*FWWWAuthenticate, true);
}

void VxResponseHeaderInfo::ParseRawHeaders() {
  VxEntityHeaderInfo::ParseRawHeaders();
  const VxHeaderList& headers = RawHeaders();
  FLocation = headers.Values(u"Location");
  FServer = headers.Values(u"Server");
  FProxyConnection = headers.Values(u"Proxy-Connection");
  // Emptied before extracting, so that no challenge from an earlier parse remains.
  FWWWAuthenticate->Clear();
  headers.Extract(u"WWW-Authenticate", FWWWAuthenticate.get());
  FProxyAuthenticate->Clear();
  headers.Extract(u"Proxy-Authenticate", FProxyAuthenticate.get());
  FAcceptPatch = headers.Values(u"Accept-Patch");
  FAcceptRanges = headers.Values(u"Accept-Ranges");
}

void VxResponseHeaderInfo::BuildRawHeaders() {
  BuildEntityHeaders();
  VxHeaderList& headers = RawHeaders();
  if (ContentRangeEnd() >= 0 || ContentRangeInstanceLength() >= 0) {
    String range = ContentRangeUnits().empty() ? String(u"bytes") : ContentRangeUnits();
    range += u' ';
    if (ContentRangeEnd() >= 0) {
      range += core::IntToStr(ContentRangeStart()) + u"-" + core::IntToStr(ContentRangeEnd());
    } else {
      range += u'*';
    }
    range += u'/';
    range += ContentRangeInstanceLength() >= 0 ? core::IntToStr(ContentRangeInstanceLength())
                                               : String(u"*");
    headers.SetValues(u"Content-Range", range);
  }
  SetWhenPresent(headers, u"Accept-Patch", FAcceptPatch);
  SetWhenPresent(headers, u"Accept-Ranges", FAcceptRanges);
  if (LastModified() > 0) {
    // The text is cleared first because the hook appends. The call is virtual, so a derived record
    // chooses how the date is read without repeating this step.
    FLastModifiedText.clear();
    AppendLastModifiedText(FLastModifiedText);
    headers.SetValues(u"Last-Modified", FLastModifiedText);
  }
}

void VxResponseHeaderInfo::AppendLastModifiedText(String& out) const {
  AppendGmtHttpText(out, LastModified());
}

// --- VxHTTPResponseInfo -------------------------------------------------------------

VxHTTPResponseInfo::VxHTTPResponseInfo(http::IResponseServer* server, http::ResponseWriter* writer,
                                       VxHTTPRequestInfo* request)
    : VxResponseHeaderInfo(dynamic_cast<VxComponent*>(server)),
      FHTTPServer(server),
      FWriter(writer),
      FRequest(request),
      FCookies(std::make_unique<VxCookies>(this)) {
  SetResponseNo(http::status::kOk);
  SetCloseConnection(false);
  // The clearing every header-info object ends its construction with; it
  // leaves the Connection text empty until the request loop decides.
  Clear();
}

VxHTTPResponseInfo::~VxHTTPResponseInfo() {
  // Cookies were created with this record as their owner, so they go while the record is still
  // whole.
  FCookies.reset();
  DropContentStream();
}

void VxHTTPResponseInfo::ResetToNew() {
  // In the order the destructor lets them go.
  FCookies->Clear();
  DropContentStream();
  // Set directly, as the stream has just been dropped and there is nothing to take over.
  FFreeContentStream = true;
  FSession.reset();
  VxResponseHeaderInfo::ResetToNew();
  FAuthRealm.clear();
  FContentText.clear();
  FHeaderHasBeenWritten = false;
  FHeaderBlock.clear();
  // The constructor's steps.
  SetResponseNo(http::status::kOk);
  SetCloseConnection(false);
  Clear();
}

// Replaces any reason text set by hand, so a custom SetResponseText has to come after this call.
void VxHTTPResponseInfo::SetResponseNo(int value) {
  FResponseNo = value;
  // Its UTF-8 bytes, for the head; no allocation for an ASCII text.
  FResponseText.clear();
  // Each UTF-8 byte takes one unit: "é" is stored as the two units 0xC3 and 0xA9.
  core::AppendUtf8Units(FResponseText, http::ResponseTextOf(value));
}

void VxHTTPResponseInfo::SetCloseConnection(bool value) {
  FCloseConnection = value;
  SetConnection(value ? u"close" : u"keep-alive");
}

void VxHTTPResponseInfo::SetContentStream(VxStream* value) {
  // Setting the same stream again must not reach the drop below, which would free an owned stream
  // and then store its dead pointer. Ownership and the part set stay as they are.
  if (value == FContentStream) return;
  DropContentStream();
  FContentStream = value;
  if (FFreeContentStream) FOwnedContentStream.reset(value);
}

// Call this after SetContentStream, because setting a different stream resets the part to the
// whole.
void VxHTTPResponseInfo::SetContentStreamPart(int64_t start, int64_t length) {
  FContentStreamStart = start;
  FContentStreamLength = length;
}

void VxHTTPResponseInfo::SetContentStream(std::unique_ptr<VxStream> value) {
  if (value.get() != FContentStream) DropContentStream();
  FFreeContentStream = true;
  FContentStream = value.get();
  // When the record already owns this very stream, the second owner gives it up, or it would be
  // freed twice. A stream so far borrowed takes the other branch and becomes owned.
  if (FOwnedContentStream.get() == FContentStream) {
    (void)value.release();  // the record's already
  } else {
    FOwnedContentStream = std::move(value);
  }
}

void VxHTTPResponseInfo::SetFreeContentStream(bool value) {
  FFreeContentStream = value;
  // Ownership is taken over just when none is held, since resetting a unique_ptr to its own
  // pointer would delete the stream. Clearing the flag leaves FContentStream set, so the body can
  // still be sent.
  if (value && FOwnedContentStream == nullptr) {
    FOwnedContentStream.reset(FContentStream);
  } else if (!value) {
    (void)FOwnedContentStream.release();  // the caller's from now on
  }
}

void VxHTTPResponseInfo::DropContentStream() {
  FOwnedContentStream.reset();
  FContentStream = nullptr;
  SetContentStreamPart(0, -1);
}

void VxHTTPResponseInfo::SetCookies(const VxCookies& value) {
  FCookies->Assign(&value);
}

// Fills the record and sends nothing; the header still has to be written.
void VxHTTPResponseInfo::Redirect(const String& url) {
  SetResponseNo(http::status::kFound);
  SetLocation(url);
}

String VxHTTPResponseInfo::DefaultPage() const {
  // The reason text is turned back from UTF-8 bytes into characters, because the page is encoded
  // again on its way out and "é" would otherwise be encoded twice.
  return u"<HTML><BODY><B>" + core::IntToStr(FResponseNo) + u" " +
         core::FromUtf8Units(FResponseText) + u"</B></BODY></HTML>";
}

void VxHTTPResponseInfo::BuildRawHeaders() {
  // Runs first; its Last-Modified step lands in this class's override through the virtual call.
  VxResponseHeaderInfo::BuildRawHeaders();
  VxHeaderList& headers = RawHeaders();
  SetWhenPresent(headers, u"Server", Server());
  SetWhenPresent(headers, u"Location", Location());
  // Last-Modified went in its local-time form (AppendLastModifiedText).
  if (!FAuthRealm.empty())
    headers.SetValues(u"WWW-Authenticate",
                      u"Basic realm=\"" + core::ToUtf8Units(FAuthRealm) + u"\"");
}

void VxHTTPResponseInfo::AppendLastModifiedText(String& out) const {
  AppendLocalHttpText(out, LastModified());
}

const String& VxHTTPResponseInfo::ComposeHeader(bool lengthUnknown) {
  if (FHeaderHasBeenWritten) VxHTTPHeaderAlreadyWrittenError::Toss(u"L'en-tête a déjà été écrit.");
  // Set before anything is built or sent, so a failure still counts as written.
  FHeaderHasBeenWritten = true;

  // Taken before the 401 page is filled in, so that a body supplied by the caller is kept and just
  // the status changes.
  const bool hasContent = lengthUnknown || HasContent();
  if (!FAuthRealm.empty()) {
    SetResponseNo(http::status::kUnauthorized);
    if (!hasContent) {
      SetContentType(u"text/html; charset=utf-8");
      FContentText = DefaultPage();
      // Discards any length set earlier, so that the page just made is measured below.
      SetContentLength(-1);
    }
  }
  // A 204 or 304 never has a body of its own to describe.
  const bool bodyless =
      FResponseNo == http::status::kNoContent || FResponseNo == http::status::kNotModified;
  if (ContentType().empty() && hasContent && !bodyless) {
    SetContentType(u"text/html; charset=ISO-8859-1");
  }
  // A length given by the caller stands. With a transfer encoding other than identity none is
  // computed, as the framing marks the end of the body.
  if (ContentLength() == -1 && !lengthUnknown && FResponseNo != http::status::kNoContent &&
      (TransferEncoding().empty() || core::SameText(TransferEncoding(), u"identity"))) {
    // Bytes are counted, not characters, in the same encoding Body names: "é" counts 1 in
    // ISO-8859-1 and 2 in UTF-8. The charset must therefore be settled before this point.
    if (!FContentText.empty()) {
      SetContentLength(EncodingForCharset(CharSet())->GetByteCount(FContentText));
    } else if (FContentStream != nullptr) {
      SetContentLength(FContentStreamLength >= 0 ? FContentStreamLength : FContentStream->Size());
    } else {
      // An announced length of 0 also makes Body return nothing instead of the default page.
      SetContentLength(0);
    }
  }
  if (Date() <= 0) SetDate(core::Now());
  BuildRawHeaders();

  // The whole block as one text, so that the writer converts it once and it
  // leaves in one write.
  static constexpr StringView kLineEnd = u"\r\n";
  const VxHeaderList& headers = RawHeaders();
  String& block = FHeaderBlock;
  block.clear();
  block.reserve(256);
  block.append(http::kStatusLineVersion)
      .append(u" ")
      .append(core::IntToStr(FResponseNo))
      .append(u" ");
  block.append(FResponseText).append(kLineEnd);
  for (int i = 0; i < headers.Count(); ++i) block.append(headers[i]).append(kLineEnd);
  // Cookies come from their own list, a line each: an Expires date contains a comma, so they
  // cannot be joined into one comma-separated value.
  for (int i = 0; i < FCookies->Count(); ++i) {
    block.append(u"Set-Cookie: ").append(FCookies->GetCookie(i)->ServerCookie()).append(kLineEnd);
  }
  block.append(kLineEnd);
  return block;
}

http::ResponseBody VxHTTPResponseInfo::Body() const {
  http::ResponseBody body;
  if (!FContentText.empty()) {
    body.Text = &FContentText;
  } else if (FContentStream != nullptr) {
    // Stream bytes go out as they are, so this branch returns without an encoding. If 500 bytes
    // were announced and the stream now holds 800, 500 are sent.
    body.Stream = FContentStream;
    body.StreamStart = FContentStreamStart;
    // A stream that grew since the header was built still sends only what
    // the header announced; without a Content-Length, the part set (or the
    // rest of the stream).
    body.StreamBytes = ContentLength() >= 0 ? ContentLength() : FContentStreamLength;
    return body;
  } else if (ContentLength() != 0) {
    // With a declared length of 0 the page would run past the body the
    // client expects and be read as the start of the next response.
    body.Page = DefaultPage() + u"\r\n";
  } else {
    return body;
  }
  body.Encoding = EncodingForCharset(CharSet());
  return body;
}

// A ResponseBody obtained earlier must not be used after this: its text is emptied and an owned
// stream is freed.
void VxHTTPResponseInfo::ReleaseBody() {
  FContentText.clear();
  DropContentStream();
}

void VxHTTPResponseInfo::WriteHeader() {
  FWriter->WriteHeader(*this);
}

void VxHTTPResponseInfo::WriteContent() {
  FWriter->WriteContent(*this);
}

// The writer is the context's connection's: the request loop installed it.
int64_t VxHTTPResponseInfo::ServeFile(VxContext* /*context*/, const String& fileName) {
  if (ContentType().empty() && FHTTPServer != nullptr) {
    SetContentType(FHTTPServer->FileMIMEType(fileName));
  }
  const FileFacts facts = ReadFileFacts(fileName);
  const bool driveName = core::EndsText(u":", fileName) || core::EndsText(u":\\", fileName);
  // The whole "or" chain is the condition. A missing file, a folder or a drive name gets -1, which
  // ComposeHeader turns into 0 when there is no other content or transfer encoding.
  SetContentLength(driveName || !facts.Exists || facts.IsFolder ? -1 : facts.Size);
  // A disposition set by the caller is kept. Otherwise "docs/a.txt" is offered to the client as
  // "a.txt", without its folder.
  if (ContentDisposition().empty()) {
    // The name's own bytes, as head text.
    SetContentDisposition(
        u"attachment; filename=\"" +
        core::FromLatin1(core::ToFileName(QuotedParamText(BaseNameOf(fileName)))) + u"\";");
  }
  WriteHeader();
  // A missing file or a folder was announced with no body.
  if (ContentLength() <= 0) return 0;
  return FWriter->WriteFile(fileName, ContentLength());
}

int64_t VxHTTPResponseInfo::SmartServeFile(VxContext* context, VxHTTPRequestInfo& request,
                                           const String& fileName) {
  const FileFacts facts = ReadFileFacts(fileName);
  // Converted to local time because the request's date is too; the comparison below needs both on
  // one clock.
  const VxDateTime fileDate = facts.Exists ? core::FileTimeToLocal(facts.ModifiedUtc) : 0;
  if (fileDate == 0 && !facts.Exists) {
    SetResponseNo(http::status::kNotFound);
    return 0;
  }
  const VxDateTime requestDate =
      HttpDateToLocalDateTime(request.RawHeaders().Values(u"If-Modified-Since"));
  // The dates must match within the tolerance in either direction: a request date 1 second off
  // gives 304, one 3 seconds off sends the file, even when it is the later one. A request date of
  // 0 counts as no condition.
  if (requestDate != 0 && requestDate - fileDate > -kModifiedSinceTolerance &&
      requestDate - fileDate < kModifiedSinceTolerance) {
    SetResponseNo(http::status::kNotModified);
    return 0;
  }
  SetDate(core::Now());
  // Has to precede ServeFile, which writes the header. The date is local, as this record's
  // AppendLastModifiedText expects.
  SetLastModified(fileDate);
  return ServeFile(context, fileName);
}

void VxHTTPResponseInfo::CloseSession() {
  // Searches afresh after each deletion, since positions may shift, until no session cookie is
  // left. The client then receives the expired one alone.
  for (int i = FCookies->GetCookieIndex(http::kSessionCookieName); i >= 0;
       i = FCookies->GetCookieIndex(http::kSessionCookieName)) {
    FCookies->Delete(FCookies->GetCookie(i));
  }
  VxCookie* expired = FCookies->Add();
  expired->SetCookieName(String(http::kSessionCookieName));
  // An expiry in the past makes the client discard its cookie: a Date of day 45000 gives 44993.
  expired->SetExpires(Date() - kExpiredSessionCookieAge);

  // The local pointer keeps the session alive while both records let go of it, so neither still
  // refers to it when Destroy runs.
  std::shared_ptr<VxHTTPSession> session = std::move(FSession);
  FSession.reset();
  if (FRequest != nullptr) FRequest->SetSession(nullptr);
  if (session) session->Destroy();
}
