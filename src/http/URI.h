// URI parts and percent-coding.
//
// A VxURI object splits one URI text into its parts and puts them back
// together; it belongs to one thread. The static coding operations keep no
// state and may run on any thread at once.
#pragma once

#include <memory>

#include "core/Exception.h"
#include "core/Text.h"
#include "net/StackConsts.h"

class VxTextEncoding;

// A URI cannot be rebuilt because its protocol or host is empty.
VELANOX_DECLARE_EXCEPTION(VxURIError, VxError);

// Optional parts included when a URI is rebuilt (bit set).
enum VxURIOptionalField : unsigned {
  ofAuthInfo = 1u << 0,  // user name and password
  ofBookmark = 1u << 1,  // the '#' fragment
};
using VxURIOptionalFields = unsigned;

class VxURI {
 public:
  // Parses `text` when it is not empty; otherwise every part stays empty.
  explicit VxURI(const String& text = String());

  // The text rebuilt without user information and bookmark; the rebuilt
  // text with both is stored as the URI first. Raises VxURIError when
  // Protocol or Host is empty.
  String URI();
  // Parses `text` into the parts (never fails; missing parts are empty).
  void SetURI(const String& text);

  const String& Protocol() const { return FProtocol; }
  void SetProtocol(const String& value) { FProtocol = value; }
  const String& Username() const { return FUsername; }
  void SetUsername(const String& value) { FUsername = value; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& value) { FPassword = value; }
  // An IPv6 address is held without its brackets.
  const String& Host() const { return FHost; }
  void SetHost(const String& value) { FHost = value; }
  const String& Port() const { return FPort; }
  void SetPort(const String& value) { FPort = value; }
  // Up to and including the last '/'.
  const String& Path() const { return FPath; }
  void SetPath(const String& value) { FPath = value; }
  // After the last '/'.
  const String& Document() const { return FDocument; }
  void SetDocument(const String& value) { FDocument = value; }
  // After the first '?', without the bookmark.
  const String& Params() const { return FParams; }
  void SetParams(const String& value) { FParams = value; }
  const String& Bookmark() const { return FBookmark; }
  void SetBookmark(const String& value) { FBookmark = value; }
  // Vx_IPv6 when the host was written in brackets.
  VxIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(VxIPVersion value) { FIPVersion = value; }

  // Protocol "://" [user[:password]@] host [":" port] path document
  // ["?" params] ["#" bookmark]. The port is left out when it is the
  // protocol's usual one (http 80, https 443, ftp 21). Raises
  // VxURIError when Protocol or Host is empty.
  String GetFullURI(VxURIOptionalFields optionalFields) const;
  // Path + Document, then "?" + Params when there are parameters.
  String GetPathAndParams() const;

  // Turns '\' into '/' in the path part of `text`: after the scheme's ':'
  // (and its "//"), up to the first '?' or '#'.
  static void NormalizePath(String& text);
  // Percent-decoding, %uXXXX escapes included; '+' stays '+'. Unreadable
  // escapes are dropped. The bytes are read with `byteEncoding` (UTF-8 when
  // absent). Never raises.
  static String URLDecode(const String& text,
                          const std::shared_ptr<VxTextEncoding>& byteEncoding = nullptr);
  // `text` parsed as a URI with its path, document and parameters
  // percent-encoded; raises VxURIError as URI() does.
  static String URLEncode(const String& text,
                          const std::shared_ptr<VxTextEncoding>& byteEncoding = nullptr);
  // Percent-encodes blanks, controls, non-ASCII and * < > # % { } | \ ^ [ ] +
  static String PathEncode(const String& text,
                           const std::shared_ptr<VxTextEncoding>& byteEncoding = nullptr);
  // As PathEncode, with '+' kept and '"' and '`' encoded.
  static String ParamsEncode(const String& text,
                             const std::shared_ptr<VxTextEncoding>& byteEncoding = nullptr);
  // The cookie default path: Path without its last '/' when that is not
  // its first character; otherwise "/".
  static String DefaultPathOf(const VxURI& uri);

 private:
  String FURI;
  String FProtocol;
  String FUsername;
  String FPassword;
  String FHost;
  String FPort;
  String FPath;
  String FDocument;
  String FParams;
  String FBookmark;
  VxIPVersion FIPVersion = Vx_IPv4;
};
