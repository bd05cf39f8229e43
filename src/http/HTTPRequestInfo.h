// The request record: everything the server knows about one request (the
// request line and its parts, the decoded target, the header fields, the
// body, the parameters, cookies, credentials and session).
//
// Contract: created, filled, handed to the command event and destroyed by
// one connection thread; never shared between threads. The command event may
// read everything and replace Document, PostStream and the parameter texts.
#pragma once

#include <memory>

#include "core/Stream.h"
#include "core/StringList.h"
#include "http/HTTPCommandType.h"
#include "http/HeaderInfo.h"

class VxCookies;
class VxHTTPSession;

class VxHTTPRequestInfo : public VxRequestHeaderInfo {
 public:
  // `owner`: the server (not owned, may be null).
  explicit VxHTTPRequestInfo(VxComponent* owner);
  // Frees Cookies, Params and PostStream, then the header levels.
  ~VxHTTPRequestInfo() override;

  // Replaces Params with the decoded parameters of `text`: one line per
  // '&'-separated piece ('+' read as a blank, then percent-decoded with the
  // encoding of CharSet, the 8-bit encoding when CharSet is empty). A final
  // '&' adds no line; an empty piece elsewhere adds an empty line.
  virtual void DecodeParams(const String& text);

  // The state of a new record, the owner kept: every field, list, cookie
  // and parameter emptied, PostStream freed and the session let go. The
  // memory the texts and lists hold is kept for the next request.
  void ResetToNew() override;

  // True when (major, minor) is at most the request's version.
  bool IsVersionAtLeast(int major, int minor) const;

  // The request line as read.
  const String& RawHTTPCommand() const { return FRawHTTPCommand; }
  void SetRawHTTPCommand(StringView value) { FRawHTTPCommand.assign(value); }
  // The method word, upper-cased (or the method override).
  const String& Command() const { return FCommand; }
  void SetCommand(StringView value) { FCommand.assign(value); }
  VxHTTPCommandType CommandType() const { return FCommandType; }
  void SetCommandType(VxHTTPCommandType value) { FCommandType = value; }
  // Third word of the request line, e.g. "HTTP/1.1".
  const String& Version() const { return FVersion; }
  void SetVersion(StringView value) { FVersion.assign(value); }
  // -1 when unreadable.
  int VersionMajor() const { return FVersionMajor; }
  void SetVersionMajor(int value) { FVersionMajor = value; }
  int VersionMinor() const { return FVersionMinor; }
  void SetVersionMinor(int value) { FVersionMinor = value; }
  // The request target without its query.
  const String& URI() const { return FURI; }
  void SetURI(StringView value) { FURI.assign(value); }
  // The percent-decoded path of the target.
  const String& Document() const { return FDocument; }
  void SetDocument(StringView value) { FDocument.assign(value); }
  // The text after the first '?' of the target, undecoded.
  const String& QueryParams() const { return FQueryParams; }
  void SetQueryParams(StringView value) { FQueryParams.assign(value); }
  // An urlencoded form body as text, undecoded.
  const String& FormParams() const { return FFormParams; }
  void SetFormParams(const String& value) { FFormParams = value; }
  // FormParams and QueryParams joined by "&".
  const String& UnparsedParams() const { return FUnparsedParams; }
  void SetUnparsedParams(const String& value) { FUnparsedParams = value; }
  // Decoded parameters, one "name=value" line each.
  VxStringList& Params() { return *FParams; }
  const VxStringList& Params() const { return *FParams; }

  // The request body, owned by the record; null when there was none or once
  // an urlencoded form was consumed.
  VxStream* PostStream() const { return FPostStream.get(); }
  // Frees the previous stream.
  void SetPostStream(std::unique_ptr<VxStream> value) { FPostStream = std::move(value); }
  // Hands the stream over to the caller; the record keeps none.
  std::unique_ptr<VxStream> ReleasePostStream() { return std::move(FPostStream); }

  const String& RemoteIP() const { return FRemoteIP; }
  void SetRemoteIP(StringView value) { FRemoteIP.assign(value); }
  // Credentials were obtained from "Authorization".
  bool AuthExists() const { return FAuthExists; }
  void SetAuthExists(bool value) { FAuthExists = value; }
  const String& AuthUsername() const { return FAuthUsername; }
  void SetAuthUsername(const String& value) { FAuthUsername = value; }
  const String& AuthPassword() const { return FAuthPassword; }
  void SetAuthPassword(const String& value) { FAuthPassword = value; }
  // Reached as var arguments by the authentication step.
  String& AuthUsernameRef() { return FAuthUsername; }
  String& AuthPasswordRef() { return FAuthPassword; }

  // The cookies the client sent.
  VxCookies& Cookies() { return *FCookies; }
  const VxCookies& Cookies() const { return *FCookies; }

  // The session found or created for the request; null without one. The
  // record shares the session, so it stays readable even when another
  // thread ends it meanwhile.
  const std::shared_ptr<VxHTTPSession>& Session() const { return FSession; }
  void SetSession(std::shared_ptr<VxHTTPSession> value) { FSession = std::move(value); }

 private:
  String FRawHTTPCommand;
  String FCommand;
  VxHTTPCommandType FCommandType = hcUnknown;
  String FVersion;
  int FVersionMajor = -1;
  int FVersionMinor = -1;
  String FURI;
  String FDocument;
  String FQueryParams;
  String FFormParams;
  String FUnparsedParams;
  String FRemoteIP;
  bool FAuthExists = false;
  String FAuthUsername;
  String FAuthPassword;
  std::shared_ptr<VxHTTPSession> FSession;
  // Members go in reverse order: PostStream, Params, then Cookies.
  const std::unique_ptr<VxCookies> FCookies;
  const std::unique_ptr<VxStringList> FParams;
  std::unique_ptr<VxStream> FPostStream;
};
