/*
 * Checks how a response record turns its fields into an HTTP answer: status text, header lines in
 * a fixed order, then a body taken from text, a stream, a file or a small built-in page. Many
 * tests send through a real loopback connection and compare the bytes the client receives; others
 * call the record without a writer and look at the header or body it composes. A header can be
 * written once only, and WriteContent writes it before the body. The fixture pins the date so that
 * whole answers can be compared. Reading the client's bytes closes the server end, so a connection
 * serves one answer per test or table row.
 */
#include "http/HTTPResponseInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/DateTime.h"
#include "core/TextEncoding.h"
#include "http/Cookie.h"
#include "http/HTTPDate.h"
#include "http/HTTPRequestInfo.h"
#include "http/ResponseWriter.h"
#include "net/Context.h"
#include "net/IOHandler.h"
#include "net/ServerIOHandler.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"
#include "support/LoopbackLink.h"
#include "support/TempFolder.h"

namespace {

// A real TCP connection over 127.0.0.1: the server end wrapped in an engine
// connection, the client end a raw client whose bytes the tests read.
class LoopbackConnection {
 public:
  // The handler has to be in the connection before the writer is made, because the writer is built
  // on the handler that RequireIOHandler returns.
  LoopbackConnection() {
    FConnection.SetIOHandler(FLink.TakeHandler());
    FWriter = std::make_unique<http::ResponseWriter>(FConnection.RequireIOHandler());
  }

  VxTCPConnection& Connection() { return FConnection; }
  // The writer a request loop would install in a record on this connection.
  http::ResponseWriter& Writer() { return *FWriter; }

  // Closes the server end and returns every byte the client received.
  std::string ClientBytes() {
    // The server end is closed first, since ReadUntilClosed waits for that close. The connection
    // is finished afterwards: a test that needs the bytes for several checks keeps them in a
    // variable.
    FConnection.Disconnect();
    const std::optional<std::string> bytes = FLink.Client().ReadUntilClosed();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. On failure the caller gets an empty string.
    EXPECT_TRUE(bytes) << "the server end stayed open";
    return bytes.value_or(std::string());
  }

 private:
  test::LoopbackLink FLink;  // first: the connection's handler goes before the link
  VxTCPConnection FConnection;
  // Declared last so that it is destroyed first, while the connection and the handler it writes to
  // still exist.
  std::unique_ptr<http::ResponseWriter> FWriter;
};

// A server whose MIME table knows one answer.
class FakeServer : public http::IResponseServer {
 public:
  // The answer differs from the record's own default, text/html, so a test can tell which of the
  // two supplied the type.
  String FileMIMEType(const String&) override { return u"text/plain"; }
};

std::string Utf8(StringView text) {
  return core::ToUtf8(text);
}

// 4 March 2021, 05:06:07 local time. A date-time counts days, so the time is added as a fraction
// of a day.
VxDateTime FixedDate() {
  return core::EncodeDate(2021, 3, 4) + core::EncodeTime(5, 6, 7, 0);
}
// The wanted text goes through the same local-to-HTTP conversion as the record's date, so the
// comparison holds in whatever time zone the tests run.
std::string FixedDateLine() {
  return "Date: " + Utf8(LocalDateTimeToHttpText(FixedDate())) + "\r\n";
}

class ResponseInfoTest : public ::testing::Test {
 protected:
  // The record gets no server here, only a writer and a request. Without the fixed date the Date
  // line would hold the current time and exact comparison would be impossible.
  ResponseInfoTest() : FResponse(nullptr, &FLink.Writer(), &FRequest) {
    FResponse.SetDate(FixedDate());
  }

  // FResponse is built from the two members above it, so this order must stay: they are
  // constructed before it and destroyed after it.
  LoopbackConnection FLink;
  VxHTTPRequestInfo FRequest{nullptr};
  VxHTTPResponseInfo FResponse;
};

TEST(ResponseTextTest, StatusTable) {
  struct Case {
    int code;
    StringView text;
  };
  // The last rows fall back to the unknown-code text. They include 416 and 430, which lie next to
  // known codes, as well as 999 and 0.
  const Case cases[] = {
      {100, u"Continuer"},
      {200, u"OK"},
      {201, u"Créé"},
      {204, u"Pas de contenu"},
      {302, u"Déplacé de façon temporaire"},
      {304, u"Non modifié"},
      {400, u"Requête incorrecte"},
      {401, u"Non autorisé"},
      {404, u"Introuvable"},
      {412, u"Échec de la précondition"},
      {414, u"URI de requête trop longue. 8 Kio max"},
      {417, u"Echec de l'attente"},
      {431, u"Champs d'en-tête de la requête trop grands"},
      {500, u"Erreur serveur interne"},
      {505, u"Version HTTP non supportée"},
      {507, u"Stockage insuffisant"},
      {511, u"Authentification du réseau requise"},
      {402, u"Code de réponse inconnu"},
      {416, u"Code de réponse inconnu"},
      {418, u"Code de réponse inconnu"},
      {430, u"Code de réponse inconnu"},
      {999, u"Code de réponse inconnu"},
      {0, u"Code de réponse inconnu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(http::ResponseTextOf(c.code), c.text);
  }
}

TEST(ResponseRecordTest, ConstructionStateAndSetters) {
  VxHTTPRequestInfo request(nullptr);
  VxHTTPResponseInfo response(nullptr, nullptr, &request);
  EXPECT_EQ(response.ResponseNo(), 200);
  EXPECT_EQ(response.ResponseText(), u"OK");
  EXPECT_TRUE(response.FreeContentStream());
  EXPECT_FALSE(response.CloseConnection());
  EXPECT_FALSE(response.HeaderHasBeenWritten());
  // The Connection text starts empty although CloseConnection is false: the line appears only once
  // a choice has been made. -1 stands for an unknown length and 0 for a date not set.
  EXPECT_EQ(response.Connection(), u"");
  EXPECT_EQ(response.ContentLength(), -1);
  EXPECT_EQ(response.Date(), 0);
  EXPECT_FALSE(response.RawHeaders().FoldLines());
  EXPECT_EQ(response.Request(), &request);

  // No status changes CloseConnection, 404 included.
  response.SetResponseNo(500);
  EXPECT_FALSE(response.CloseConnection());
  response.SetResponseNo(404);
  EXPECT_EQ(response.ResponseText(), u"Introuvable");
  EXPECT_FALSE(response.CloseConnection());
  // The setter also fills the Connection text, and the choice outlives a later change of status.
  response.SetCloseConnection(true);
  EXPECT_EQ(response.Connection(), u"close");
  response.SetResponseNo(200);
  EXPECT_TRUE(response.CloseConnection());
  // An explicit false gives "keep-alive", unlike the untouched false at the start, which gives no
  // text.
  response.SetCloseConnection(false);
  EXPECT_EQ(response.Connection(), u"keep-alive");
  // A text set by hand replaces the one that came with the status code.
  response.SetResponseText(u"Fine");
  EXPECT_EQ(response.ResponseText(), u"Fine");

  response.SetServerSoftware(u"Velanox");
  EXPECT_EQ(response.Server(), u"Velanox");
}

TEST(ResponseRecordTest, DropContentStreamFreesOnlyOwnedStreams) {
  VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
  VxMemoryStream kept;
  // The flag is cleared before the stream goes in, because kept lives on the stack and the record
  // must not delete it.
  response.SetFreeContentStream(false);
  response.SetContentStream(&kept);
  response.DropContentStream();
  EXPECT_EQ(response.ContentStream(), nullptr);
  kept.Write("x", 1);  // still alive: the record did not free it
  EXPECT_EQ(kept.Size(), 1);
  // An owned stream is freed with the record (checked by the sanitizer build).
  response.SetContentStream(std::make_unique<VxMemoryStream>());
  // Passing a unique_ptr turned the flag back on by itself, although it had been cleared above.
  EXPECT_TRUE(response.FreeContentStream());
  EXPECT_NE(response.ContentStream(), nullptr);
}

// Clearing FreeContentStream hands the record's stream back to the caller,
// setting it hands a borrowed one to the record; a stream is freed once,
// by whoever holds it last (checked by the sanitizer build).
TEST(ResponseRecordTest, FreeContentStreamHandsTheStreamOver) {
  std::unique_ptr<VxStream> handedBack;
  {
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    response.SetContentStream(std::make_unique<VxMemoryStream>());
    // For a moment both the record and handedBack would free the stream. Clearing the flag on the
    // next line ends that, and has to happen before the record is destroyed at the end of the
    // block.
    handedBack.reset(response.ContentStream());
    response.SetFreeContentStream(false);
    EXPECT_EQ(response.ContentStream(), handedBack.get());
  }
  handedBack->Write("x", 1);  // the record let it live
  EXPECT_EQ(handedBack->Size(), 1);

  {
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    response.SetFreeContentStream(false);
    response.SetContentStream(handedBack.get());
    // From here the record would free the stream too, so handedBack has to let go of it before
    // either is destroyed.
    response.SetFreeContentStream(true);
    (void)handedBack.release();  // the record's now, freed with it
    EXPECT_NE(response.ContentStream(), nullptr);
  }

  // The stream the record already holds, handed over again, stays one stream.
  for (const bool owned : {true, false}) {
    SCOPED_TRACE(owned);
    // With owned true the record takes the raw pointer at once and then receives the same pointer
    // in a unique_ptr. Were it to free its old stream before taking the new one, it would be left
    // holding a deleted object.
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    auto stream = std::make_unique<VxMemoryStream>();
    VxStream* const same = stream.get();
    response.SetFreeContentStream(owned);
    response.SetContentStream(same);
    if (owned) (void)stream.release();  // already the record's
    // The temporary unique_ptr gives the record ownership. When owned is false the local variable
    // still points to the same stream, so it is released right after.
    response.SetContentStream(std::unique_ptr<VxStream>(same));
    if (!owned) (void)stream.release();  // handed to the record just now
    EXPECT_TRUE(response.FreeContentStream());
    EXPECT_EQ(response.ContentStream(), same);
    // Writes through the pointer so that a stream freed during the handover shows up as a use
    // after free in the sanitizer build.
    EXPECT_EQ(same->Write("x", 1), 1);  // still alive
  }
}

TEST(ResponseRecordTest, BuildsItsHeaderWithoutAConnection) {
  VxHTTPRequestInfo request(nullptr);
  VxHTTPResponseInfo response(nullptr, nullptr, &request);
  response.SetDate(FixedDate());
  response.SetCloseConnection(false);
  // Four characters make four bytes in the default ISO-8859-1, hence the Content-Length of 4; in
  // UTF-8 the same text would take five.
  response.SetContentText(u"caf\u00E9");
  EXPECT_EQ(Utf8(response.ComposeHeader()),
            "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
            "Content-Type: text/html; charset=ISO-8859-1\r\nContent-Length: 4\r\n" +
                FixedDateLine() + "\r\n");
  // Composing alone marks the header as written, even though no byte was sent, so a second call
  // raises.
  EXPECT_TRUE(response.HeaderHasBeenWritten());
  EXPECT_THROW(response.ComposeHeader(), VxHTTPHeaderAlreadyWrittenError);
}

TEST(ResponseRecordTest, NamesTheBodyThatFollowsItsHeader) {
  enum class Want { kText, kStream, kPage, kNothing };
  struct Case {
    const char* name;
    String text;
    bool stream;
    int64_t contentLength;
    Want want;
  };
  // Text wins over a stream, and a stream over the built-in page. The page is used only while the
  // length is unknown (-1): with a length of 0 the header has promised an empty body, so nothing
  // may follow.
  const Case cases[] = {
      {"text", u"caf\u00E9", false, -1, Want::kText},
      {"text before stream", u"t", true, -1, Want::kText},
      {"stream", u"", true, -1, Want::kStream},
      {"nothing, length unknown", u"", false, -1, Want::kPage},
      {"nothing, length 0", u"", false, 0, Want::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    response.SetContentText(c.text);
    if (c.stream) response.SetContentStream(std::make_unique<VxMemoryStream>());
    response.SetContentLength(c.contentLength);
    const http::ResponseBody body = response.Body();
    // Addresses are compared, not contents: the body points at the record's own text or stream, so
    // it must be used before ReleaseBody.
    EXPECT_EQ(body.Text, c.want == Want::kText ? &response.ContentText() : nullptr);
    EXPECT_EQ(body.Stream, c.want == Want::kStream ? response.ContentStream() : nullptr);
    EXPECT_EQ(body.Page,
              c.want == Want::kPage ? u"<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n" : u"");
    // Text is sent in CharSet's encoding: ISO-8859-1 by default, one byte each.
    if (c.want == Want::kText || c.want == Want::kPage) {
      ASSERT_NE(body.Encoding, nullptr);
      // The length in bytes shows which encoding was picked: this character takes one byte in
      // ISO-8859-1 and two in UTF-8.
      EXPECT_EQ(body.Encoding->GetByteCount(u"\u00E9"), 1);
    }
    response.ReleaseBody();
    EXPECT_FALSE(response.HasContent());
  }
}

// With no content the length is 0 and no Content-Type is added; no Connection line appears either,
// since nothing chose one.
TEST_F(ResponseInfoTest, NothingSet) {
  FResponse.WriteHeader();
  EXPECT_TRUE(FResponse.HeaderHasBeenWritten());
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + FixedDateLine() + "\r\n");
}

TEST_F(ResponseInfoTest, DateDefaultsToNow) {
  // 0 undoes the date the fixture set. WriteHeader then takes the current time and stores it in
  // the record, so it must lie between the two readings around the call.
  FResponse.SetDate(0);
  const VxDateTime before = core::Now();
  FResponse.WriteHeader();
  const VxDateTime after = core::Now();
  EXPECT_GE(FResponse.Date(), before);
  EXPECT_LE(FResponse.Date(), after);
  EXPECT_NE(FLink.ClientBytes().find("Date: " + Utf8(LocalDateTimeToHttpText(FResponse.Date()))),
            std::string::npos);
}

TEST_F(ResponseInfoTest, StreamIsSentWholeFromItsStart) {
  auto stream = std::make_unique<VxMemoryStream>();
  // Sending from the current position would give no bytes. The record has to go back to the start,
  // for the length of 10 as well as for the data.
  stream->Write("0123456789", 10);  // position now at the end
  FResponse.SetContentStream(std::move(stream));
  FResponse.SetCloseConnection(false);
  FResponse.WriteContent();
  // The stream has been released once it is sent.
  EXPECT_EQ(FResponse.ContentStream(), nullptr);
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: text/html; charset=ISO-8859-1\r\n"
            "Content-Length: 10\r\n" +
                FixedDateLine() + "\r\n0123456789");
}

TEST_F(ResponseInfoTest, ContentLengthIsTheByteCountOfTheCharset) {
  struct Case {
    const char* name;
    StringView contentType;
    StringView text;
    std::string headerLines;
    std::string body;
  };
  // The charset parameter of Content-Type picks the encoding, and the length counts encoded bytes:
  // the last row is one byte for the letter and three for the euro sign, so 4 for two characters.
  const Case cases[] = {
      {"default charset", u"", u"é",
       "Content-Type: text/html; charset=ISO-8859-1\r\nContent-Length: 1\r\n", "\xE9"},
      {"utf-8", u"text/html; charset=utf-8", u"é",
       "Content-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n", "\xC3\xA9"},
      {"utf-8 three bytes", u"text/plain; charset=UTF-8", u"a€",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: 4\r\n", "a\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each row, because ClientBytes closes the one it reads from.
    LoopbackConnection link;
    VxHTTPResponseInfo response(nullptr, &link.Writer(), nullptr);
    response.SetDate(FixedDate());
    response.SetContentType(String(c.contentType));
    response.SetContentText(String(c.text));
    response.WriteContent();
    // The text is cleared once sent, so the record no longer holds a body.
    EXPECT_EQ(response.ContentText(), u"");
    EXPECT_EQ(link.ClientBytes(),
              "HTTP/1.1 200 OK\r\n" + c.headerLines + FixedDateLine() + "\r\n" + c.body);
  }
}

TEST_F(ResponseInfoTest, AccentedReasonTextsArriveAsUtf8) {
  struct Case {
    int code;
    std::string statusLine;
  };
  const Case cases[] = {
      {400, "HTTP/1.1 400 Requ\xC3\xAAte incorrecte\r\n"},
      {408, "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte\r\n"},
      {999, "HTTP/1.1 999 Code de r\xC3\xA9ponse inconnu\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LoopbackConnection link;
    VxHTTPResponseInfo response(nullptr, &link.Writer(), nullptr);
    response.SetResponseNo(c.code);
    response.WriteHeader();
    // Only the start is compared, because no date was set on this record and its Date line holds
    // the current time.
    EXPECT_EQ(link.ClientBytes().substr(0, c.statusLine.size()), c.statusLine);
  }
}

// Head text is bytes one a unit: whatever a handler puts in it (a script's
// header, received bytes passed on) leaves as those bytes; a unit no byte
// stands for leaves as "?".
TEST_F(ResponseInfoTest, HeaderTextLeavesByteForByte) {
  struct Case {
    const char* name;
    String value;
    std::string bytes;
  };
  const Case cases[] = {
      {"utf-8 bytes",
       core::FromLatin1("attachment; filename=\"r\xC3\xA9sum\xC3\xA9 \xC3\xA9t\xC3\xA9.txt\""),
       "attachment; filename=\"r\xC3\xA9sum\xC3\xA9 \xC3\xA9t\xC3\xA9.txt\""},
      {"latin-1 bytes", core::FromLatin1("caf\xE9 \x80\xFF"), "caf\xE9 \x80\xFF"},
      {"no byte of its own", u"a\u20ACb", "a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackConnection link;
    VxHTTPResponseInfo response(nullptr, &link.Writer(), nullptr);
    response.CustomHeaders().AddValue(u"X-Value", c.value);
    // Each UTF-8 byte is one unit here: C3 A8 is held as two units and must leave as those two
    // bytes. Encoding the text as UTF-8 once more would send four.
    response.SetResponseText(core::FromLatin1("Tr\xC3\xA8s bien"));
    response.WriteHeader();
    const std::string bytes = link.ClientBytes();
    const std::string statusLine = "HTTP/1.1 200 Tr\xC3\xA8s bien\r\n";
    EXPECT_EQ(bytes.substr(0, statusLine.size()), statusLine);
    EXPECT_NE(bytes.find("\r\nX-Value: " + c.bytes + "\r\n"), std::string::npos) << bytes;
  }
}

// A 204 or 304 describes no body of its own: no type is added to it, and
// one it was given stays.
TEST_F(ResponseInfoTest, NoDefaultContentTypeOnBodylessStatuses) {
  struct Case {
    int code;
    StringView contentType;
    // Passed on to ComposeHeader. The row with false also gets a body text, which shows that a 304
    // receives no default type even when there is content.
    bool lengthUnknown;
    std::string want;  // the Content-Type line, "" when none
  };
  const Case cases[] = {
      {304, u"", true, ""},
      {304, u"", false, ""},
      {204, u"", true, ""},
      {304, u"image/png", true, "Content-Type: image/png\r\n"},
      {200, u"", true, "Content-Type: text/html; charset=ISO-8859-1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    response.SetResponseNo(c.code);
    response.SetContentType(String(c.contentType));
    if (!c.lengthUnknown) response.SetContentText(u"x");
    const std::string head = Utf8(response.ComposeHeader(c.lengthUnknown));
    const size_t at = head.find("Content-Type:");
    if (c.want.empty()) {
      EXPECT_EQ(at, std::string::npos) << head;
    } else {
      // ASSERT, because substr throws when it is given npos as its start.
      ASSERT_NE(at, std::string::npos) << head;
      EXPECT_EQ(head.substr(at, c.want.size()), c.want);
    }
  }
}

// A 404 with its whole body leaves the connection to the keep-alive rule.
TEST_F(ResponseInfoTest, NotFoundKeepsTheConnection) {
  FResponse.SetCloseConnection(false);
  FResponse.SetResponseNo(404);
  FResponse.WriteHeader();
  EXPECT_FALSE(FResponse.CloseConnection());
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 404 Introuvable\r\nConnection: keep-alive\r\nContent-Length: 0\r\n" +
                FixedDateLine() + "\r\n");
}

// The record supplies a page only because the test set no content. That page is declared as UTF-8,
// and its length comes from body.size(), where the accented letter counts as two bytes. In the
// wanted realm the literal is split before the last e, as the hex escape before it would otherwise
// take that letter in as a digit.
TEST_F(ResponseInfoTest, AuthRealmAnswersWithTheBasicChallengePage) {
  FResponse.SetAuthRealm(u"Zone privée");
  FResponse.WriteContent();
  const std::string body = "<HTML><BODY><B>401 Non autoris\xC3\xA9</B></BODY></HTML>";
  EXPECT_EQ(FResponse.ResponseNo(), 401);
  // The program's own text goes out in UTF-8, in the header as in the body.
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 401 Non autoris\xC3\xA9\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n" + FixedDateLine() +
                "WWW-Authenticate: Basic realm=\"Zone priv\xC3\xA9"
                "e\"\r\n\r\n" +
                body);
}

// Content set by the application replaces the challenge page and keeps its default charset, while
// the 401 status line still goes out in UTF-8.
TEST_F(ResponseInfoTest, AuthRealmKeepsTheApplicationsContent) {
  FResponse.SetAuthRealm(u"r");
  FResponse.SetContentText(u"own");
  FResponse.WriteContent();
  const std::string bytes = FLink.ClientBytes();
  const std::string statusLine = "HTTP/1.1 401 Non autoris\xC3\xA9\r\n";
  EXPECT_EQ(bytes.substr(0, statusLine.size()), statusLine);
  EXPECT_NE(bytes.find("Content-Type: text/html; charset=ISO-8859-1\r\n"), std::string::npos);
  // The last 7 bytes are the four that end the header and the three of the text.
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "\r\n\r\nown");
}

TEST_F(ResponseInfoTest, SecondWriteHeaderRaisesAndWritesNothing) {
  FResponse.WriteHeader();
  try {
    FResponse.WriteHeader();
    FAIL() << "no exception";
  } catch (const VxHTTPHeaderAlreadyWrittenError& error) {
    EXPECT_EQ(error.Message(), u"L'en-tête a déjà été écrit.");
  }
  // One header only: the call that raised added nothing to the connection.
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + FixedDateLine() + "\r\n");
}

TEST_F(ResponseInfoTest, CookiesFollowTheHeaderLines) {
  VxCookie* cookie = FResponse.Cookies().Add();
  cookie->SetCookieName(u"sid");
  cookie->SetValue(u"abc");
  cookie->SetPath(u"/");
  FResponse.SetServerSoftware(u"Velanox");
  FResponse.WriteHeader();
  EXPECT_EQ(FLink.ClientBytes(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + FixedDateLine() +
                                     "Server: Velanox\r\nSet-Cookie: sid=abc; Path=/\r\n\r\n");
}

TEST_F(ResponseInfoTest, HeaderLayersInTheirOrder) {
  FResponse.SetLastModified(core::EncodeDate(2020, 1, 2) + core::EncodeTime(3, 4, 5, 0));
  FResponse.SetAcceptRanges(u"bytes");
  FResponse.SetAcceptPatch(u"text/plain");
  FResponse.SetServerSoftware(u"Velanox");
  FResponse.SetLocation(u"/elsewhere");
  FResponse.SetCacheControl(u"no-cache");
  FResponse.SetETag(u"\"e1\"");
  FResponse.SetExpires(FixedDate());
  FResponse.SetPragma(u"no-cache");
  FResponse.SetContentLanguage(u"fr");
  // 0 is a real start, the first byte, and is not taken as unset: 0, 9 and 100 give "bytes
  // 0-9/100". The unit is bytes unless another is set.
  FResponse.SetContentRangeStart(0);
  FResponse.SetContentRangeEnd(9);
  FResponse.SetContentRangeInstanceLength(100);
  FResponse.CustomHeaders().Add(u"X-One: 1");
  FResponse.WriteHeader();
  const std::string dateText = Utf8(LocalDateTimeToHttpText(FixedDate()));
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\n"
            "Content-Language: fr\r\n"
            "Content-Length: 0\r\n"
            "Cache-control: no-cache\r\n"
            "Date: " +
                dateText +
                "\r\n"
                "ETag: \"e1\"\r\n"
                "Expires: " +
                dateText +
                "\r\n"
                "Pragma: no-cache\r\n"
                "X-One: 1\r\n"
                "Content-Range: bytes 0-9/100\r\n"
                "Accept-Patch: text/plain\r\n"
                "Accept-Ranges: bytes\r\n"
                "Last-Modified: " +
                Utf8(LocalDateTimeToHttpText(FResponse.LastModified())) +
                "\r\n"
                "Server: Velanox\r\n"
                "Location: /elsewhere\r\n\r\n");
}

TEST_F(ResponseInfoTest, ContentRangeWithUnknownParts) {
  FResponse.SetContentRangeUnits(u"items");
  FResponse.SetContentRangeInstanceLength(50);
  FResponse.BuildRawHeaders();
  EXPECT_EQ(FResponse.RawHeaders().Values(u"Content-Range"), u"items */50");
  FResponse.SetContentRangeInstanceLength(-1);
  FResponse.SetContentRangeStart(1);
  FResponse.SetContentRangeEnd(2);
  // Building may be repeated, unlike composing: it does not mark the header as written, and the
  // new range takes the place of the old one.
  FResponse.BuildRawHeaders();
  EXPECT_EQ(FResponse.RawHeaders().Values(u"Content-Range"), u"items 1-2/*");
}

TEST_F(ResponseInfoTest, LineBreaksInCustomHeadersStartNewLines) {
  FResponse.CustomHeaders().Add(u"X-A: 1\r\nX-B: 2");
  FResponse.BuildRawHeaders();
  const VxHeaderList& headers = FResponse.RawHeaders();
  EXPECT_EQ(headers.Values(u"X-A"), u"1");
  EXPECT_EQ(headers.Values(u"X-B"), u"2");
  // The second half becomes an entry of its own in the list, not text inside the value of X-A. It
  // is the last entry because no later header is set here.
  EXPECT_EQ(headers[headers.Count() - 1], u"X-B: 2");
}

TEST_F(ResponseInfoTest, TransferEncodingSuppressesContentLength) {
  FResponse.SetTransferEncoding(u"chunked");
  // The text is already in chunked form; the record adds the header line and sends the text as it
  // stands. Its 15 bytes are compared at the end of the answer.
  FResponse.SetContentText(u"5\r\nhello\r\n0\r\n\r\n");
  FResponse.WriteContent();
  const std::string bytes = FLink.ClientBytes();
  EXPECT_EQ(bytes.find("Content-Length"), std::string::npos);
  EXPECT_NE(bytes.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 15), "5\r\nhello\r\n0\r\n\r\n");
}

TEST_F(ResponseInfoTest, HeaderOnlyKeepsTheLengthOfTheBody) {
  // The header gives the length the body would have, 12 bytes, although WriteHeader sends no body.
  // An answer to a HEAD request needs just that.
  FResponse.SetContentText(u"twelve bytes");
  FResponse.WriteHeader();
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
            "Content-Length: 12\r\n" +
                FixedDateLine() + "\r\n");
}

// Once the header says Content-Length 0, a client takes further bytes as the start of the next
// answer, so the built-in page must not follow.
TEST_F(ResponseInfoTest, WriteContentWithoutContentSendsNoPageAfterALengthOfZero) {
  FResponse.WriteContent();
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + FixedDateLine() + "\r\n");
}

TEST_F(ResponseInfoTest, WriteContentWithoutContentSendsThePageWithoutALength) {
  FResponse.SetResponseNo(503);
  // A Transfer-Encoding of whatever value keeps Content-Length out of the header. The length then
  // stays unknown, and WriteContent sends the page.
  FResponse.SetTransferEncoding(u"identity-ish");
  FResponse.WriteContent();
  const std::string bytes = FLink.ClientBytes();
  const std::string page = "<HTML><BODY><B>503 Service indisponible</B></BODY></HTML>\r\n";
  EXPECT_EQ(bytes.substr(bytes.size() - page.size()), page);
}

TEST_F(ResponseInfoTest, Redirect) {
  // Redirect sets only the status and the Location and sends nothing; the caller still has to
  // write the header.
  FResponse.Redirect(u"http://example.org/new");
  EXPECT_EQ(FResponse.ResponseNo(), 302);
  EXPECT_EQ(FResponse.Location(), u"http://example.org/new");
  FResponse.WriteHeader();
  EXPECT_EQ(
      FLink.ClientBytes(),
      "HTTP/1.1 302 D\xC3\xA9plac\xC3\xA9 de fa\xC3\xA7on temporaire\r\nContent-Length: 0\r\n" +
          FixedDateLine() + "Location: http://example.org/new\r\n\r\n");
}

TEST_F(ResponseInfoTest, FailedWriteLeavesTheHeaderWrittenAndNoBufferOpen) {
  VxIOHandler& io = FLink.Connection().RequireIOHandler();
  // This is the handler the writer holds, so the next write fails inside WriteHeader.
  io.Close();
  EXPECT_ANY_THROW(FResponse.WriteHeader());
  // The header counts as written even after a failure, since part of it may have gone out; a
  // second try raises instead of sending it twice. The write buffer must be closed too, or later
  // writes would pile up in it.
  EXPECT_TRUE(FResponse.HeaderHasBeenWritten());
  EXPECT_FALSE(io.WriteBufferingActive());
}

TEST_F(ResponseInfoTest, HeaderJoinsAWriteBufferTheCallerOpened) {
  VxIOHandler& io = FLink.Connection().RequireIOHandler();
  io.WriteBufferOpen();
  FResponse.WriteHeader();
  // WriteHeader leaves a buffer it did not open as it found it, so the caller can add a body and
  // send both together when closing it.
  EXPECT_TRUE(io.WriteBufferingActive());
  io.Write(String(u"tail"));
  io.WriteBufferClose();
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + FixedDateLine() + "\r\ntail");
}

// A file in a fresh folder, removed with the folder.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& bytes) : FPath(FFolder.File(name)) {
    test::WriteFileBytes(FPath, bytes);
  }
  String Name() const { return core::FromUtf8(FPath); }
  String Folder() const { return core::FromUtf8(FFolder.Path().string()); }

 private:
  // Declared before FPath, whose value is computed from it in the constructor. The folder and the
  // file in it go when this object does.
  test::TempFolder FFolder;
  std::string FPath;
};

class ServeFileTest : public ResponseInfoTest {
 protected:
  ServeFileTest() : FContext(&FLink.Connection(), nullptr, nullptr) {
    // The connection is a member of FLink, so the context must not delete it.
    FContext.SetOwnsConnection(false);
  }
  FakeServer FServer;
  VxContext FContext;
};

TEST_F(ServeFileTest, SendsTheFileAsAnAttachment) {
  TempFile file("report.txt", "file body\n");
  VxHTTPResponseInfo response(&FServer, &FLink.Writer(), &FRequest);
  response.SetDate(FixedDate());
  // The result is the number of body bytes sent, 10 with the line feed. ServeFile writes the
  // header itself, names the file without its folder and takes the type from the server's table.
  EXPECT_EQ(response.ServeFile(&FContext, file.Name()), 10);
  EXPECT_EQ(FLink.ClientBytes(),
            "HTTP/1.1 200 OK\r\n"
            "Content-Disposition: attachment; filename=\"report.txt\";\r\n"
            "Content-Type: text/plain; charset=ISO-8859-1\r\n"
            "Content-Length: 10\r\n" +
                FixedDateLine() + "\r\nfile body\n");
}

// Values set beforehand win: neither the server's type nor the attachment default replaces them.
TEST_F(ServeFileTest, KeepsTheApplicationsTypeAndDisposition) {
  TempFile file("a.bin", "xyz");
  VxHTTPResponseInfo response(&FServer, &FLink.Writer(), &FRequest);
  response.SetContentType(u"application/octet-stream");
  response.SetContentDisposition(u"inline");
  response.ServeFile(&FContext, file.Name());
  const std::string bytes = FLink.ClientBytes();
  EXPECT_NE(bytes.find("Content-Disposition: inline\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "\r\n\r\nxyz");
}

TEST_F(ServeFileTest, QuotesInTheFileNameStayInsideTheParameter) {
  // The quotes in the name are escaped with backslashes in the header, as a bare one would end the
  // filename parameter early. The test needs a file system that allows quotes in names.
  TempFile file("say \"hi\".txt", "q");
  VxHTTPResponseInfo response(&FServer, &FLink.Writer(), &FRequest);
  response.ServeFile(&FContext, file.Name());
  EXPECT_NE(FLink.ClientBytes().find(
                "Content-Disposition: attachment; filename=\"say \\\"hi\\\".txt\";\r\n"),
            std::string::npos);
}

TEST_F(ServeFileTest, FolderOrMissingFileHasNoLength) {
  TempFile file("present.txt", "p");
  VxHTTPResponseInfo response(&FServer, &FLink.Writer(), &FRequest);
  // A missing file raises nothing: 0 comes back and a complete header with length 0 is sent. The
  // file created above only provides the folder.
  EXPECT_EQ(response.ServeFile(&FContext, file.Folder() + u"/missing.txt"), 0);
  const std::string bytes = FLink.ClientBytes();
  EXPECT_NE(bytes.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\r\n\r\n");
}

TEST_F(ServeFileTest, SmartServeFileAnswersNotModifiedWithinTwoSeconds) {
  TempFile file("page.html", "<p>page</p>");
  const auto modified = std::filesystem::last_write_time(core::ToUtf8(file.Name()));
  // HTTP dates hold whole seconds, so the fraction in the file's time is dropped before it is
  // compared.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch());
  const VxDateTime fileDate = core::FileTimeToLocal(static_cast<time_t>(seconds.count()));

  struct Case {
    const char* name;
    double offsetSeconds;
    int responseNo;
  };
  // The distance between the dates counts, not which is later: one second either way still gives
  // 304, while a date a full minute after the file's gives 200.
  const Case cases[] = {{"same second", 0, 304},
                        {"one second later", 1, 304},
                        {"one second earlier", -1, 304},
                        {"a minute later", 60, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackConnection link;
    VxContext context(&link.Connection(), nullptr, nullptr);
    context.SetOwnsConnection(false);
    VxHTTPRequestInfo request(nullptr);
    // The offset is turned into days by dividing by the 86400 seconds of a day, so 60 seconds adds
    // about 0.0007.
    request.RawHeaders().Add(u"If-Modified-Since: " +
                             LocalDateTimeToHttpText(fileDate + c.offsetSeconds / 86400.0));
    VxHTTPResponseInfo response(&FServer, &link.Writer(), &request);
    const int64_t sent = response.SmartServeFile(&context, request, file.Name());
    EXPECT_EQ(response.ResponseNo(), c.responseNo);
    if (c.responseNo == 304) {
      EXPECT_EQ(sent, 0);
      // A 304 is only recorded in the status. Nothing has been sent, and the caller has to write
      // the header.
      EXPECT_FALSE(response.HeaderHasBeenWritten());
      EXPECT_EQ(link.ClientBytes(), "");
    } else {
      // The 11 bytes of the page. On this path the header has gone out as well, with the file's
      // own time as Last-Modified.
      EXPECT_EQ(sent, 11);
      EXPECT_DOUBLE_EQ(response.LastModified(), fileDate);
      const std::string bytes = link.ClientBytes();
      EXPECT_NE(bytes.find("Last-Modified: " + Utf8(LocalDateTimeToHttpText(fileDate)) + "\r\n"),
                std::string::npos);
      EXPECT_EQ(bytes.substr(bytes.size() - 11), "<p>page</p>");
    }
  }
}

TEST_F(ServeFileTest, SmartServeFileAnswersNotFoundForAMissingFile) {
  TempFile file("x", "x");
  VxHTTPResponseInfo response(&FServer, &FLink.Writer(), &FRequest);
  EXPECT_EQ(response.SmartServeFile(&FContext, FRequest, file.Folder() + u"/nothing"), 0);
  EXPECT_EQ(response.ResponseNo(), 404);
  // A whole answer without a body: the keep-alive rule stands.
  EXPECT_FALSE(response.CloseConnection());
  // As with a 304, the status is set and the header left for the caller to write, whereas
  // ServeFile sends one itself for a missing file.
  EXPECT_FALSE(response.HeaderHasBeenWritten());
}

}  // namespace
