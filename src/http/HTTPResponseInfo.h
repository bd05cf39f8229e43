// The response record: status code and reason text, header fields, cookies
// to set and the body (a text or a stream). The record builds what goes on
// the wire (the text of its status line and header block, and the body it
// names); the response writer (ResponseWriter.h) the request loop installs
// in it sends it on the request's connection and frames its body.
// WriteHeader, WriteContent and ServeFile are the record's own short ways of
// asking the writer.
//
// Contract: created by the request loop with its request, used and destroyed
// by that connection's thread only. The header is written at most once; the
// status line and the header block leave in one write.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/Stream.h"
#include "http/HTTPServerExceptions.h"
#include "http/HTTPStatus.h"
#include "http/HeaderInfo.h"

class VxContext;
class VxCookies;
class VxHTTPRequestInfo;
class VxHTTPSession;
class VxTextEncoding;

// WriteHeader called on a record whose header was already written.
VELANOX_DECLARE_EXCEPTION(VxHTTPHeaderAlreadyWrittenError, VxHTTPServerError);

namespace http {

class ResponseWriter;

// What a response record asks of the server that answers through it. The
// server component implements it; calls come from connection threads, several
// at once.
class IResponseServer {
 public:
  virtual ~IResponseServer() = default;
  // The content type the server's MIME table gives a file name.
  virtual String FileMIMEType(const String& fileName) = 0;
  // The same into `type`'s own memory.
  virtual void FileMIMETypeInto(const String& fileName, String& type) {
    type = FileMIMEType(fileName);
  }
};

// The name of the session cookie.
inline constexpr StringView kSessionCookieName = u"VXSESSIONID";

// What follows a response's header on the wire, as its record names it (at
// most one of Text, Stream and Page). Text and Stream are borrowed from the
// record and stay valid until its content changes.
struct ResponseBody {
  const String* Text = nullptr;  // ContentText, never empty when set
  VxStream* Stream = nullptr;    // else ContentStream, sent from StreamStart
  int64_t StreamStart = 0;       // first byte of Stream that is sent
  // The bytes of Stream to send: the Content-Length the header announced,
  // or -1 (none announced) for the rest of the stream as it is when sent.
  int64_t StreamBytes = -1;
  String Page;                               // else the default page line, CR LF included
  std::shared_ptr<VxTextEncoding> Encoding;  // of Text and Page: CharSet's encoding
};

}  // namespace http

class VxResponseHeaderInfo : public VxEntityHeaderInfo {
 public:
  // Header lines are never folded on the way out.
  explicit VxResponseHeaderInfo(VxComponent* owner);
  ~VxResponseHeaderInfo() override;

  void AssignTo(VxEntityHeaderInfo& dest) const override;
  // The entity fields, then Location, Server, Proxy-Connection, every
  // WWW-Authenticate and Proxy-Authenticate line, Accept-Patch and
  // Accept-Ranges (the client's reading direction).
  void ParseRawHeaders() override;
  // The entity lines, then Content-Range, Accept-Patch, Accept-Ranges and
  // Last-Modified (from GMT).
  void BuildRawHeaders() override;
  // The entity clearing, then the response-header fields emptied.
  void Clear() override;
  void ResetToNew() override;

 protected:
  // Appends the Last-Modified text BuildRawHeaders writes: LastModified
  // read as a GMT date-time at this level.
  virtual void AppendLastModifiedText(String& out) const;

 public:
  const String& AcceptPatch() const { return FAcceptPatch; }
  void SetAcceptPatch(const String& value) { FAcceptPatch = value; }
  const String& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(StringView value) { FAcceptRanges.assign(value); }
  const String& Location() const { return FLocation; }
  void SetLocation(const String& value) { FLocation = value; }
  const String& Server() const { return FServer; }
  void SetServer(const String& value) { FServer = value; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& value) { FProxyConnection = value; }
  // Received challenge values (reading direction only).
  VxHeaderList& ProxyAuthenticate() { return *FProxyAuthenticate; }
  VxHeaderList& WWWAuthenticate() { return *FWWWAuthenticate; }

 private:
  void ClearResponseHeaderFields();

  String FAcceptPatch;
  String FAcceptRanges;
  String FLocation;
  String FServer;
  String FProxyConnection;
  const std::unique_ptr<VxHeaderList> FProxyAuthenticate;
  const std::unique_ptr<VxHeaderList> FWWWAuthenticate;
  String FLastModifiedText;  // its memory kept between headers
};

class VxHTTPResponseInfo : public VxResponseHeaderInfo {
 public:
  // Tolerance of SmartServeFile's date comparison, in days (2 seconds).
  static constexpr double kModifiedSinceTolerance = 2.0 / 86400.0;

  // `server` gives the MIME table (may be null: ServeFile then leaves the
  // content type to WriteHeader); `writer` sends what the record writes (may
  // be null for a record that is only built, never written); `request` is
  // the request answered. None is owned; all outlive the record. State
  // afterwards: 200 "OK", no content, ContentLength -1, no Connection text.
  VxHTTPResponseInfo(http::IResponseServer* server, http::ResponseWriter* writer,
                     VxHTTPRequestInfo* request);
  // Frees Cookies, drops the content stream, then the header levels.
  ~VxHTTPResponseInfo() override;

  // The state of a new record for the same server, writer and request:
  // cookies freed, the content stream dropped, the session let go, every
  // field as the constructor leaves it. The memory the texts and lists hold
  // is kept for the next request.
  void ResetToNew() override;

  // The response layer on top of the response-header lines: Server,
  // Location, Last-Modified in local-time form (in place of the GMT one) and
  // the Basic challenge of AuthRealm.
  void BuildRawHeaders() override;

 protected:
  // LastModified read as a local date-time.
  void AppendLastModifiedText(String& out) const override;

 public:
  // Sends ComposeHeader's text in one write (ResponseWriter::WriteHeader).
  // Raises VxHTTPHeaderAlreadyWrittenError on a second call (writing nothing)
  // and lets connection errors pass, with HeaderHasBeenWritten already set.
  void WriteHeader();
  // Sends the header when not yet written, then the body Body names, then
  // empties ContentText and drops the stream (ResponseWriter::WriteContent).
  void WriteContent();
  // ResponseNo := 302, Location := url.
  void Redirect(const String& url);
  // Sends a file as an attachment: content type from the server's MIME
  // table (unless set), Content-Length from the file size, the header, then
  // exactly that many of the file's bytes through the record's writer, which
  // is the context's connection's (through the system's send-file path when
  // it has one), whatever the file holds by then. Returns the bytes sent. A
  // file that shrank raises VxNoDataToReadError once what it had is sent.
  virtual int64_t ServeFile(VxContext* context, const String& fileName);
  // ServeFile unless the request's If-Modified-Since matches the file's time
  // (then 304, nothing written) or the file does not exist (then 404).
  // Returns the bytes sent.
  int64_t SmartServeFile(VxContext* context, VxHTTPRequestInfo& request, const String& fileName);
  // Ends the response's session: the session cookie is expired on the client,
  // both records forget the session and the session ends.
  void CloseSession();
  // Frees ContentStream when FreeContentStream is set; forgets it in any case.
  void DropContentStream();

  // What the response writer sends, built without touching the connection.
  // Claims the header: raises VxHTTPHeaderAlreadyWrittenError when it was
  // claimed before; otherwise sets HeaderHasBeenWritten (first, so that a
  // failure afterwards still counts as written), fills in the defaults (401
  // page for AuthRealm, content type, Content-Length, Date), builds
  // RawHeaders and returns the status line ("HTTP/1.1", whatever the
  // request's version), the header lines, one "Set-Cookie" line per cookie
  // and the empty line, each ended by CR LF. A 204 answer gets no
  // Content-Length of its own: it has no body to measure; a 204 or 304 gets
  // no default content type either (only the type it was given). With
  // `lengthUnknown` the header is for a body whose length nobody knows yet
  // (one sent in parts): the defaults for a body apply, and no
  // Content-Length is computed.
  // The text is the record's, kept until it is reset or destroyed.
  const String& ComposeHeader(bool lengthUnknown = false);
  // Whether there is a body to send: ContentText or a ContentStream.
  bool HasContent() const { return !FContentText.empty() || FContentStream != nullptr; }
  // The body after the header: ContentText in CharSet's encoding, else
  // ContentStream (whole, or the part SetContentStreamPart names), else
  // (unless Content-Length is 0) the default page line, else nothing.
  http::ResponseBody Body() const;
  // Empties ContentText and drops the stream, once the body was sent.
  void ReleaseBody();

  const String& AuthRealm() const { return FAuthRealm; }
  void SetAuthRealm(const String& value) { FAuthRealm = value; }
  int ResponseNo() const { return FResponseNo; }
  // Also sets ResponseText from the status table; the connection is kept
  // or closed by CloseConnection alone, whatever the status.
  void SetResponseNo(int value);
  // The reason text of the status line, as head text (HeadText.h): the
  // table's French text is held as its UTF-8 bytes.
  const String& ResponseText() const { return FResponseText; }
  void SetResponseText(const String& value) { FResponseText = value; }
  bool CloseConnection() const { return FCloseConnection; }
  // Also sets the Connection text: "close" or "keep-alive".
  void SetCloseConnection(bool value);
  const String& ContentText() const { return FContentText; }
  void SetContentText(const String& value) { FContentText = value; }
  // Takes the text over without copying it (a large generated page).
  void SetContentText(String&& value) { FContentText = std::move(value); }
  // The body as a stream, used when ContentText is empty. Owned by the
  // record while FreeContentStream is set: freed when written, dropped,
  // replaced or with the record. Otherwise the caller keeps it alive until
  // the record is done with it.
  VxStream* ContentStream() const { return FContentStream; }
  // Drops the previous stream first; the record owns `value` when
  // FreeContentStream is set.
  void SetContentStream(VxStream* value);
  // Hands a stream to the record for good (FreeContentStream becomes true).
  void SetContentStream(std::unique_ptr<VxStream> value);
  // Makes only `length` bytes of ContentStream from `start` the body (the
  // answer to a byte range): Content-Length is then `length`, and the part
  // goes out the way the whole stream would (a file through the system's
  // send-file path). Setting or dropping the stream sends it whole again.
  void SetContentStreamPart(int64_t start, int64_t length);
  // The part set; length -1 for the whole stream.
  int64_t ContentStreamStart() const { return FContentStreamStart; }
  int64_t ContentStreamLength() const { return FContentStreamLength; }
  bool FreeContentStream() const { return FFreeContentStream; }
  // Also hands the current stream over: to the record when set, back to
  // the caller when cleared.
  void SetFreeContentStream(bool value);
  bool HeaderHasBeenWritten() const { return FHeaderHasBeenWritten; }
  void SetHeaderHasBeenWritten(bool value) { FHeaderHasBeenWritten = value; }
  // The "Server" header text.
  const String& ServerSoftware() const { return Server(); }
  void SetServerSoftware(const String& value) { SetServer(value); }

  VxCookies& Cookies() { return *FCookies; }
  const VxCookies& Cookies() const { return *FCookies; }
  // Copies the accepted cookies of `value`.
  void SetCookies(const VxCookies& value);

  http::IResponseServer* HTTPServer() const { return FHTTPServer; }
  // The writer the request loop installed; null for a record never written.
  http::ResponseWriter* Writer() const { return FWriter; }
  VxHTTPRequestInfo* Request() const { return FRequest; }
  // The request's session; null without sessions.
  const std::shared_ptr<VxHTTPSession>& Session() const { return FSession; }
  void SetSession(std::shared_ptr<VxHTTPSession> value) { FSession = std::move(value); }

 private:
  // The line the record writes as a body when it has nothing else.
  String DefaultPage() const;

  http::IResponseServer* FHTTPServer;
  http::ResponseWriter* FWriter;
  VxHTTPRequestInfo* FRequest;
  String FAuthRealm;
  int FResponseNo = 200;
  String FResponseText;
  bool FCloseConnection = false;
  String FContentText;
  // The stream when the record owns it (FreeContentStream), else empty.
  std::unique_ptr<VxStream> FOwnedContentStream;
  VxStream* FContentStream = nullptr;  // the stream, owned or borrowed
  int64_t FContentStreamStart = 0;     // see SetContentStreamPart
  int64_t FContentStreamLength = -1;
  bool FFreeContentStream = true;
  bool FHeaderHasBeenWritten = false;
  std::shared_ptr<VxHTTPSession> FSession;
  std::unique_ptr<VxCookies> FCookies;
  String FHeaderBlock;  // ComposeHeader's text, its memory kept between requests
};
