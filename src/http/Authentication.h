// HTTP authentication: the server's reading of a request's Authorization
// header (the Basic scheme decoded by the engine itself, any other scheme
// left to a handler) and the client-side authentication classes with their
// registry by scheme name.
#pragma once

#include <functional>
#include <memory>

#include "core/StringList.h"
#include "core/Text.h"
#include "http/HTTPServerExceptions.h"
#include "http/HeaderList.h"

class VxContext;

// Server event for an Authorization scheme: the handler may fill the user
// name and password and sets VHandled (false on entry) when it took the
// scheme. Called on the connection's thread.
using VxHTTPParseAuthenticationEvent =
    std::function<void(VxContext* AContext, const String& AAuthType, const String& AAuthData,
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
bool ParseAuthorization(const VxHTTPParseAuthenticationEvent& AOnParseAuthentication,
                        VxContext* AContext, const String& AAuthType, const String& AAuthData,
                        String& VUsername, String& VPassword);

// The request loop's reading of an Authorization header value into a
// request's credentials. Answers AuthExists: true when a scheme was read;
// false for an empty value or a scheme nobody handled (the request is then
// served as one without credentials).
bool ReadAuthorization(StringView AValue,
                       const VxHTTPParseAuthenticationEvent& AOnParseAuthentication,
                       VxContext* AContext, String& VUsername, String& VPassword);

}  // namespace http

// What a client does after an authentication step.
enum VxAuthWhatsNext { wnAskTheProgram, wnDoRequest, wnFail };

// Client-side authentication for one scheme: keeps the server's challenge
// parameters and the credentials, and builds the Authorization value. One
// object per client connection; not for concurrent use.
class VxAuthentication {
 public:
  VxAuthentication();
  virtual ~VxAuthentication() = default;
  VxAuthentication(const VxAuthentication&) = delete;
  VxAuthentication& operator=(const VxAuthentication&) = delete;

  // Reads the challenge and decides the next step.
  VxAuthWhatsNext Next() { return DecideNext(); }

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
  const VxHeaderList& AuthParams() const { return FAuthParams; }
  VxHeaderList& AuthParams() { return FAuthParams; }
  // Copies the lines.
  void SetAuthParams(const VxStringList& AValue);
  VxHeaderList& Params() { return FParams; }
  const VxHeaderList& Params() const { return FParams; }
  String Username() const { return FParams.Values(u"Username"); }
  String Password() const { return FParams.Values(u"Password"); }
  int CurrentStep() const { return FCurrentStep; }

 protected:
  virtual VxAuthWhatsNext DecideNext() = 0;

  int FCurrentStep = 0;
  VxHeaderList FParams;
  VxHeaderList FAuthParams;
};

// The Basic scheme: "Basic " and the Base64 text of user name, ':' and
// password, each character taken as one byte.
class VxBasicAuthentication : public VxAuthentication {
 public:
  int Steps() const override { return 1; }
  String Authentication() override;

  const String& Realm() const { return FRealm; }
  void SetRealm(const String& AValue) { FRealm = AValue; }

 protected:
  // Takes the realm from the first "Basic" challenge line; fails once a step
  // was made, sends when a user name is set, else asks the program.
  VxAuthWhatsNext DecideNext() override;

 private:
  String FRealm;
};

// Makes a new authentication object of one registered class.
using VxAuthenticationClass = std::unique_ptr<VxAuthentication> (*)();

template <class T>
std::unique_ptr<VxAuthentication> CreateAuthenticationOf() {
  return std::make_unique<T>();
}

// Adds a scheme with its class, or replaces the class of a scheme already
// listed (names compare without case). "Basic" is listed from the start.
// Any thread.
void RegisterAuthScheme(const String& AName, VxAuthenticationClass AClass);

namespace http {

// The class registered for a scheme name (case ignored); null when none.
VxAuthenticationClass FindAuthScheme(StringView AName);
// The registered scheme names in registration order.
VxStringList AuthSchemeNames();

}  // namespace http
