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
  EXPECT_EQ(user, u"from-handler");
  EXPECT_EQ(password, u"");
}

TEST(ParseAuthorization, HandlerExceptionsPassThrough) {
  VxHTTPParseAuthenticationEvent handler = [](VxContext*, const String&, const String&, String&,
                                               String&, bool&) { VxError::Toss(u"refusé"); };
  String user, password;
  EXPECT_THROW(http::ReadAuthorization(u"Basic dXNlcjpwYXNz", handler, nullptr, user, password),
               VxError);
}

TEST(BasicAuthentication, BuildsTheHeaderValue) {
  VxBasicAuthentication auth;
  auth.SetUsername(u"Aladdin");
  auth.SetPassword(u"open sesame");
  EXPECT_EQ(auth.Username(), u"Aladdin");
  EXPECT_EQ(auth.Password(), u"open sesame");
  EXPECT_EQ(auth.Authentication(), u"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(auth.Steps(), 1);
  EXPECT_FALSE(auth.KeepAlive());

  // Characters are sent as single bytes, and the server side reads them back.
  VxBasicAuthentication latin;
  latin.SetUsername(u"\u00e9l\u00e8ve");
  latin.SetPassword(u"p:w");
  const String value = latin.Authentication();
  String user, password;
  ASSERT_TRUE(http::ReadAuthorization(value, nullptr, nullptr, user, password));
  EXPECT_EQ(user, u"\u00e9l\u00e8ve");
  EXPECT_EQ(password, u"p:w");
}

// Exposes the step counter that a client advances after each attempt.
class SteppedBasicAuthentication : public VxBasicAuthentication {
 public:
  void Advance() { ++FCurrentStep; }
};

TEST(BasicAuthentication, NextReadsTheRealmAndDecides) {
  SteppedBasicAuthentication auth;
  VxStringList challenge{u"Digest realm=\"other\", nonce=\"n\"",
                        u"basic realm=\"WallyWorld\", charset=\"UTF-8\""};
  auth.SetAuthParams(challenge);
  ASSERT_EQ(auth.AuthParams().Count(), 2);

  EXPECT_EQ(auth.Next(), wnAskTheProgram);  // no user name yet
  EXPECT_EQ(auth.Realm(), u"WallyWorld");
  EXPECT_EQ(auth.Params().Values(u"charset"), u"\"UTF-8\"");

  auth.SetUsername(u"wally");
  EXPECT_EQ(auth.Next(), wnDoRequest);

  auth.Advance();
  EXPECT_EQ(auth.CurrentStep(), 1);
  EXPECT_EQ(auth.Next(), wnFail);  // the credentials were already refused

  auth.Reset();
  EXPECT_EQ(auth.CurrentStep(), 0);
  EXPECT_EQ(auth.Next(), wnDoRequest);
}

TEST(BasicAuthentication, NoBasicChallengeGivesAnEmptyRealm) {
  VxBasicAuthentication auth;
  auth.SetAuthParams(VxStringList{u"Digest realm=\"x\""});
  EXPECT_EQ(auth.Next(), wnAskTheProgram);
  EXPECT_EQ(auth.Realm(), u"");
}

class OtherAuthentication : public VxAuthentication {
 public:
  String Authentication() override { return u"Other"; }

 protected:
  VxAuthWhatsNext DecideNext() override { return wnFail; }
};

TEST(AuthSchemeRegistry, BasicFromTheStartAndReplaceable) {
  const VxAuthenticationClass basic = http::FindAuthScheme(u"bAsIc");
  ASSERT_NE(basic, nullptr);
  EXPECT_NE(dynamic_cast<VxBasicAuthentication*>(basic().get()), nullptr);
  EXPECT_EQ(http::FindAuthScheme(u"Other"), nullptr);

  RegisterAuthScheme(u"Other", &CreateAuthenticationOf<OtherAuthentication>);
  ASSERT_NE(http::FindAuthScheme(u"other"), nullptr);
  EXPECT_EQ(http::FindAuthScheme(u"other")()->Authentication(), u"Other");

  // Registering a listed name replaces its class and keeps its place.
  RegisterAuthScheme(u"BASIC", &CreateAuthenticationOf<OtherAuthentication>);
  EXPECT_EQ(http::FindAuthScheme(u"Basic")()->Authentication(), u"Other");
  const VxStringList names = http::AuthSchemeNames();
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], u"Basic");
  EXPECT_EQ(names[1], u"Other");

  RegisterAuthScheme(u"Basic", basic);
  EXPECT_NE(dynamic_cast<VxBasicAuthentication*>(http::FindAuthScheme(u"Basic")().get()), nullptr);
}

}  // namespace
