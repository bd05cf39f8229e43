// The header fields shared by requests and responses (VxEntityHeaderInfo)
// and the request-only fields (VxRequestHeaderInfo), with the reading of
// those fields from raw header lines and the building of header lines from
// them.
//
// Contract: a header-info object belongs to one record of one request and is
// used by one thread at a time. Reading headers never raises: unreadable
// numbers become -1 and unreadable dates 0.
#pragma once

#include <cstdint>
#include <memory>

#include "core/DateTime.h"
#include "core/Text.h"
#include "http/EntityRange.h"
#include "http/HeaderList.h"

class VxComponent;

class VxEntityHeaderInfo {
 public:
  // `owner` (not owned, may be null): the component the record serves, the
  // server for the records of the request loop. Ends with the clearing of
  // every level (see Clear).
  explicit VxEntityHeaderInfo(VxComponent* owner);
  virtual ~VxEntityHeaderInfo();
  VxEntityHeaderInfo(const VxEntityHeaderInfo&) = delete;
  VxEntityHeaderInfo& operator=(const VxEntityHeaderInfo&) = delete;

  // Copies the header fields into another header-info object (the levels
  // both objects have).
  virtual void AssignTo(VxEntityHeaderInfo& dest) const;
  // Fills the fields from RawHeaders.
  virtual void ParseRawHeaders();
  // Fills RawHeaders from the fields.
  virtual void BuildRawHeaders();
  // Empties the text fields, sets the numbers to -1 and the dates to 0 and
  // empties RawHeaders. Pragma, TransferEncoding, CustomHeaders and
  // HasContentLength stay as they are.
  virtual void Clear();
  // Returns every field and both header lists (lines and settings) to the
  // state of a new object of the same class, keeping the memory they hold,
  // so that one object can serve one request after another.
  virtual void ResetToNew();

  // The owner given at construction.
  VxComponent* Owner() const { return FOwner; }

  // The header lines as received or as they will be sent.
  VxHeaderList& RawHeaders() { return *FRawHeaders; }
  const VxHeaderList& RawHeaders() const { return *FRawHeaders; }
  // Lines appended after the standard ones when headers are built.
  VxHeaderList& CustomHeaders() { return *FCustomHeaders; }
  const VxHeaderList& CustomHeaders() const { return *FCustomHeaders; }
  // Copies the lines of `value`.
  void SetCustomHeaders(const VxHeaderList& value) { FCustomHeaders->Assign(value); }

  const String& CacheControl() const { return FCacheControl; }
  void SetCacheControl(StringView value) { FCacheControl.assign(value); }
  const String& CharSet() const { return FCharSet; }
  void SetCharSet(StringView value) { FCharSet.assign(value); }
  const String& Connection() const { return FConnection; }
  void SetConnection(StringView value) { FConnection.assign(value); }
  const String& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(const String& value) { FContentDisposition = value; }
  const String& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(const String& value) { FContentEncoding = value; }
  const String& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(const String& value) { FContentLanguage = value; }
  // -1 when unknown.
  int64_t ContentLength() const { return FContentLength; }
  // Also sets HasContentLength to (value >= 0).
  void SetContentLength(int64_t value);
  bool HasContentLength() const { return FHasContentLength; }
  void SetHasContentLength(bool value) { FHasContentLength = value; }
  int64_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(int64_t value) { FContentRangeStart = value; }
  int64_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(int64_t value) { FContentRangeEnd = value; }
  int64_t ContentRangeInstanceLength() const { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(int64_t value) { FContentRangeInstanceLength = value; }
  const String& ContentRangeUnits() const { return FContentRangeUnits; }
  void SetContentRangeUnits(const String& value) { FContentRangeUnits = value; }
  bool HasContentRange() const { return FContentRangeEnd >= 0; }
  bool HasContentRangeInstance() const { return FContentRangeInstanceLength >= 0; }
  // The media type without its "charset" parameter.
  const String& ContentType() const { return FContentType; }
  // Moves a "charset" parameter of `value` into CharSet; a text type without
  // one gets "ISO-8859-1" ("us-ascii" for the XML text types). An empty value
  // empties ContentType and CharSet; a value that names no charset and is
  // not text leaves CharSet as it was.
  void SetContentType(const String& value);
  const String& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(const String& value) { FContentVersion = value; }
  // Local date-times; 0 when absent.
  VxDateTime Date() const { return FDate; }
  void SetDate(VxDateTime value) { FDate = value; }
  VxDateTime Expires() const { return FExpires; }
  void SetExpires(VxDateTime value) { FExpires = value; }
  VxDateTime LastModified() const { return FLastModified; }
  void SetLastModified(VxDateTime value) { FLastModified = value; }
  const String& ETag() const { return FETag; }
  void SetETag(StringView value) { FETag.assign(value); }
  const String& Pragma() const { return FPragma; }
  void SetPragma(const String& value) { FPragma = value; }
  const String& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const String& value) { FTransferEncoding = value; }

 protected:
  // The entity lines of BuildRawHeaders: RawHeaders emptied, then one line
  // per non-empty field, then the custom lines.
  void BuildEntityHeaders();
  // The HTTP text of a local date-time, valid until the next call (its
  // memory kept between headers).
  StringView DateText(VxDateTime local);
  // The list-valued fields of this level, by header name, for a derived
  // record that fills them in place (their memory kept).
  struct ListFieldOf {
    StringView name;
    String VxEntityHeaderInfo::*field;
  };
  static const ListFieldOf kListFields[6];
  String& Field(String VxEntityHeaderInfo::*field) { return this->*field; }

 private:
  void ClearEntityFields();

  VxComponent* FOwner;
  const std::unique_ptr<VxHeaderList> FRawHeaders;
  const std::unique_ptr<VxHeaderList> FCustomHeaders;
  String FCacheControl;
  String FCharSet;
  String FConnection;
  String FContentDisposition;
  String FContentEncoding;
  String FContentLanguage;
  int64_t FContentLength = -1;
  bool FHasContentLength = false;
  int64_t FContentRangeStart = -1;
  int64_t FContentRangeEnd = -1;
  int64_t FContentRangeInstanceLength = -1;
  String FContentRangeUnits;
  String FContentType;
  String FContentVersion;
  VxDateTime FDate = 0;
  VxDateTime FExpires = 0;
  VxDateTime FLastModified = 0;
  String FETag;
  String FPragma;
  String FTransferEncoding;
  String FDateText;  // DateText's memory
};

class VxRequestHeaderInfo : public VxEntityHeaderInfo {
 public:
  // Client-side defaults that Clear gives Accept and UserAgent; on the server
  // ParseRawHeaders always overwrites them.
  static constexpr StringView kDefaultAccept = u"text/html, */*";
  static constexpr StringView kDefaultUserAgent = u"Mozilla/5.0 (compatible; VELANOX)";

  explicit VxRequestHeaderInfo(VxComponent* owner);
  ~VxRequestHeaderInfo() override;

  void AssignTo(VxEntityHeaderInfo& dest) const override;
  // The entity fields, then the request's; the fields that hold a list
  // (Accept and its kin, Cache-Control, Connection, Content-Encoding,
  // Content-Language, Pragma, Transfer-Encoding) take every line of their
  // name, joined by ", ".
  void ParseRawHeaders() override;
  // The entity clearing, then AcceptCharSet and MethodOverride emptied, no
  // ranges, and the client defaults of Accept and UserAgent.
  void Clear() override;
  void ResetToNew() override;

  const String& Accept() const { return FAccept; }
  void SetAccept(const String& value) { FAccept = value; }
  const String& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(const String& value) { FAcceptCharSet = value; }
  const String& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(const String& value) { FAcceptEncoding = value; }
  const String& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(const String& value) { FAcceptLanguage = value; }
  const String& Host() const { return FHost; }
  void SetHost(const String& value) { FHost = value; }
  const String& From() const { return FFrom; }
  void SetFrom(const String& value) { FFrom = value; }
  const String& Referer() const { return FReferer; }
  void SetReferer(const String& value) { FReferer = value; }
  const String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const String& value) { FUserAgent = value; }
  // "X-HTTP-Method-Override".
  const String& MethodOverride() const { return FMethodOverride; }
  void SetMethodOverride(const String& value) { FMethodOverride = value; }

  // The parsed "Range" header.
  VxEntityRanges& Ranges() { return *FRanges; }
  const VxEntityRanges& Ranges() const { return *FRanges; }
  // Copies the given collection.
  void SetRanges(const VxEntityRanges& value) { *FRanges = value; }
  // Ranges as header text, both ways.
  String Range() const { return FRanges->Text(); }
  void SetRange(StringView value) { FRanges->SetText(value); }

 private:
  void ClearRequestFields();

  String FAccept;
  String FAcceptCharSet;
  String FAcceptEncoding;
  String FAcceptLanguage;
  String FHost;
  String FFrom;
  String FReferer;
  String FUserAgent;
  String FMethodOverride;
  const std::unique_ptr<VxEntityRanges> FRanges;
};

namespace http {

// The charset a text media type gets when its Content-Type names none:
// "us-ascii" for the XML text types, "ISO-8859-1" for every other text type,
// empty for a type that is not text.
String DefaultCharsetOfMediaType(StringView mediaType);
// The same as a view of a constant text.
StringView DefaultCharsetViewOf(StringView mediaType);

// `text` without the U+0000..U+0020 at its ends, as core::Trim, in place.
StringView TrimmedView(StringView text);

// Empties a record's header list and gives it back the settings of a new
// one (HTTP quoting, never folded at a column, lines folded on writing as
// `foldLines` says), keeping the memory of its lines.
void ResetHTTPHeaderList(VxHeaderList& list, bool foldLines);

}  // namespace http
