/*
 * Checks how an Authorization header value becomes a user name and a password. SplitAuthorization
 * cuts the value into scheme and data, ReadAuthorization starts from the whole value, and
 * ParseAuthorization starts from a pair already cut. The last two offer the pair to an optional
 * handler first and decode Basic themselves when the handler leaves it alone. Several tests put
 * marker text into the output strings beforehand, which tells a cleared string from an untouched
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/Authentication.h"

namespace {

std::string Utf8(StringView s) {
  return core::ToUtf8(s);
}

TEST(SplitAuthorization, SchemeBeforeTheFirstSpaceDataUntrimmed) {
  struct Case {
    const char16_t* value;
    const char16_t* type;
    const char16_t* data;
  };
  // The first space is dropped as the separator and later ones belong to the data: "Digest  a=b,
  // c=d " keeps its second space in front and its last one behind. With no space the whole value
  // is the type, and data is emptied rather than left at "old".
  const Case cases[] = {
      {u"Basic dXNlcjpwYXNz", u"Basic", u"dXNlcjpwYXNz"},
      {u"Basic", u"Basic", u""},
      {u"Basic ", u"Basic", u""},
      {u"Digest  a=b, c=d ", u"Digest", u" a=b, c=d "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.value));
    String type = u"old", data = u"old";
    http::SplitAuthorization(c.value, type, data);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
}

TEST(ReadAuthorization, BasicCredentials) {
  struct Case {
    const char16_t* value;
    const char16_t* user;
    const char16_t* password;
  };
  const Case cases[] = {
      {u"Basic dXNlcjpwYXNz", u"user", u"pass"},  // user:pass
      {u"basic dXNlcjpwYXNz", u"user", u"pass"},  // scheme in any case
      {u"BASIC dXNlcjpwYXNz", u"user", u"pass"},
      {u"Basic dXNlcg==", u"user", u""},        // no ':'
      {u"Basic dTpwOnE=", u"u", u"p:q"},        // u:p:q keeps the second ':'
      {u"Basic OnNlY3JldA==", u"", u"secret"},  // :secret
      {u"Basic", u"", u""},                     // just the scheme word
      {u"Basic ", u"", u""},
      {u"Basic 6Tqp", u"\u00e9", u"\u00a9"},  // bytes E9 3A A9, not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.value));
    String user = u"old", password = u"old";
    // True even for a bare "Basic": naming the scheme is enough, and both outputs are then
    // overwritten with empty strings.
    EXPECT_TRUE(http::ReadAuthorization(c.value, nullptr, nullptr, user, password));
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

TEST(ReadAuthorization, EmptyValueMeansNoCredentials) {
  String user = u"keep", password = u"keep";
  EXPECT_FALSE(http::ReadAuthorization(u"", nullptr, nullptr, user, password));
  EXPECT_EQ(user, u"keep");
  EXPECT_EQ(password, u"keep");
}

TEST(ReadAuthorization, OtherSchemesWithoutHandlerGiveNoCredentials) {
  // "Basicx" carries decodable data, so its refusal shows that the scheme is compared as a whole
  // word and not as a prefix.
  for (const char16_t* value :
       {u"Digest username=\"a\"", u"Bearer abc.def", u"Negotiate YII=", u"Basicx dXNlcg=="}) {
    SCOPED_TRACE(Utf8(value));
    String user = u"keep", password = u"keep";
    EXPECT_FALSE(http::ReadAuthorization(value, nullptr, nullptr, user, password));
    EXPECT_EQ(user, u"keep");
    EXPECT_EQ(password, u"keep");
  }
}

TEST(ParseAuthorization, HandlerSeesTheSchemeAndMayTakeIt) {
  String seenType, seenData;
  VxHTTPParseAuthenticationEvent handler = [&](VxContext*, const String& type, const String& data,
                                               String& user, String& password, bool& handled) {
    EXPECT_FALSE(handled);
    seenType = type;
    seenData = data;
    if (type == u"Bearer") {
      user = u"token-user";
      password = data;
      handled = true;
    }
  };
  String user, password;
  EXPECT_TRUE(http::ReadAuthorization(u"Bearer tok en", handler, nullptr, user, password));
  EXPECT_EQ(seenType, u"Bearer");
  EXPECT_EQ(seenData, u"tok en");
  EXPECT_EQ(user, u"token-user");
  EXPECT_EQ(password, u"tok en");

  // A handler that leaves Basic alone: the engine decodes it.
  EXPECT_TRUE(
      http::ParseAuthorization(handler, nullptr, u"Basic", u"dXNlcjpwYXNz", user, password));
  // Both strings still held the Bearer result from above, so these values prove that the Basic
  // decoding replaced them.
  EXPECT_EQ(user, u"user");
  EXPECT_EQ(password, u"pass");

  // A scheme nobody took.
  EXPECT_FALSE(http::ParseAuthorization(handler, nullptr, u"Digest", u"x", user, password));
}

TEST(ParseAuthorization, HandlerThatTakesBasicWins) {
  VxHTTPParseAuthenticationEvent handler = [](VxContext*, const String&, const String&,
                                              String& user, String& password, bool& handled) {
    user = u"from-handler";
    password.clear();
    handled = true;
  };
  String user, password;
  EXPECT_TRUE(
      http::ParseAuthorization(handler, nullptr, u"Basic", u"dXNlcjpwYXNz", user, password));
  // The data decodes to user:pass, so this name and the empty password can come from the handler
  // alone.
  EXPECT_EQ(user, u"from-handler");
  EXPECT_EQ(password, u"");
}

// The value is valid Basic, yet the handler's error reaches the caller instead of falling back to
// the built-in decoding.
TEST(ParseAuthorization, HandlerExceptionsPassThrough) {
  VxHTTPParseAuthenticationEvent handler = [](VxContext*, const String&, const String&, String&,
                                              String&, bool&) { VxError::Toss(u"refusé"); };
  String user, password;
  EXPECT_THROW(http::ReadAuthorization(u"Basic dXNlcjpwYXNz", handler, nullptr, user, password),
               VxError);
}

}  // namespace
