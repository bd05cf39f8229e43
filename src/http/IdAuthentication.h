// HTTP authentication: the server's reading of a request's Authorization
// header (the Basic scheme decoded by the engine itself, any other scheme
// left to a handler) and the client-side authentication classes with their
// registry by scheme name.
#pragma once

#include <functional>
#include <memory>

#include "core/StringList.h"
#include "core/Text.h"
#include "http/IdHTTPServerExceptions.h"
#include "http/IdHeaderList.h"

class TIdContext;

// Server event for an Authorization scheme: the handler may fill the user
// name and password and sets VHandled (false on entry) when it took the
// scheme. Called on the connection's thread.
using TIdHTTPParseAuthenticationEvent =
    std::function<void(TIdContext* AContext, const String& AAuthType, const String& AAuthData,
                       String& VUsername, String& VPassword, bool& VHandled)>;

namespace http {

// Splits an Authorization value at its first space: the scheme word before
// it (the whole value when there is none) and the data after it, untrimmed
// (empty when there is no space).
void SplitAuthorization(StringView AValue, String& VAuthType, String& VAuthData);

// The server's parsing step: the handler first (when set), then the Basic
// scheme (any case): the data's Base64 text decoded byte for byte, the user
// name before its first ':', the password after it (empty without ':').
// True when the scheme was handled. Any thread; exceptions of the handler
// pass through.
bool ParseAuthorization(const TIdHTTPParseAuthenticationEvent& AOnParseAuthentication,
                        TIdContext* AContext, const String& AAuthType, const String& AAuthData,
                        String& VUsername, String& VPassword);

// The request loop's reading of an Authorization header value into a
// request's credentials. Answers AuthExists: false, with nothing touched, for
// an empty value; raises EIdHTTPUnsupportedAuthorisationScheme ("Schéma
// d'autorisation non supporté.") when nobody handled the scheme.
bool ReadAuthorization(StringView AValue,
                       const TIdHTTPParseAuthenticationEvent& AOnParseAuthentication,
                       TIdContext* AContext, String& VUsername, String& VPassword);

}  // namespace http

// What a client does after an authentication step.
enum TIdAuthWhatsNext { wnAskTheProgram, wnDoRequest, wnFail };

// Client-side authentication for one scheme: keeps the server's challenge
// parameters and the credentials, and builds the Authorization value. One
// object per client connection; not for concurrent use.
class TIdAuthentication {
 public:
  TIdAuthentication();
  virtual ~TIdAuthentication() = default;
  TIdAuthentication(const TIdAuthentication&) = delete;
  TIdAuthentication& operator=(const TIdAuthentication&) = delete;

  // Reads the challenge and decides the next step.
  TIdAuthWhatsNext Next() { return DecideNext(); }

  virtual int Steps() const { return 0; }
  virtual void SetPassword(const String& AValue);
  virtual void SetUsername(const String& AValue);
  // Back to the first step.
  virtual void Reset() { FCurrentStep = 0; }
  // The request about to be sent; schemes that sign it read these.
  virtual void SetRequest(const String& AMethod, const String& AUri);
  // The Authorization value to send.
  virtual String Authentication() = 0;
  virtual bool KeepAlive() const { return false; }

  // The server's challenge lines ("Basic realm=...").
  const TIdHeaderList& AuthParams() const { return FAuthParams; }
  TIdHeaderList& AuthParams() { return FAuthParams; }
  // Copies the lines.
  void SetAuthParams(const TStringList& AValue);
  TIdHeaderList& Params() { return FParams; }
  const TIdHeaderList& Params() const { return FParams; }
  String Username() const { return FParams.Values(u"Username"); }
  String Password() const { return FParams.Values(u"Password"); }
  int CurrentStep() const { return FCurrentStep; }

 protected:
  virtual TIdAuthWhatsNext DecideNext() = 0;

  int FCurrentStep = 0;
  TIdHeaderList FParams;
  TIdHeaderList FAuthParams;
};

// The Basic scheme: "Basic " and the Base64 text of user name, ':' and
// password, each character taken as one byte.
class TIdBasicAuthentication : public TIdAuthentication {
 public:
  int Steps() const override { return 1; }
  String Authentication() override;

  const String& Realm() const { return FRealm; }
  void SetRealm(const String& AValue) { FRealm = AValue; }

 protected:
  // Takes the realm from the first "Basic" challenge line; fails once a step
  // was made, sends when a user name is set, else asks the program.
  TIdAuthWhatsNext DecideNext() override;

 private:
  String FRealm;
};

// Makes a new authentication object of one registered class.
using TIdAuthenticationClass = std::unique_ptr<TIdAuthentication> (*)();

template <class T>
std::unique_ptr<TIdAuthentication> CreateAuthenticationOf() {
  return std::make_unique<T>();
}

// Adds a scheme with its class, or replaces the class of a scheme already
// listed (names compare without case). "Basic" is listed from the start.
// Any thread.
void RegisterAuthScheme(const String& AName, TIdAuthenticationClass AClass);

namespace http {

// The class registered for a scheme name (case ignored); null when none.
TIdAuthenticationClass FindAuthScheme(StringView AName);
// The registered scheme names in registration order.
TStringList AuthSchemeNames();

}  // namespace http
