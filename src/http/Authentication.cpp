#include "http/Authentication.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/TextEncoding.h"
#include "http/CoderMIME.h"

namespace http {

void SplitAuthorization(StringView AValue, String& VAuthType, String& VAuthData) {
  const size_t space = AValue.find(u' ');
  if (space == StringView::npos) {
    VAuthType = String(AValue);
    VAuthData.clear();
  } else {
    VAuthType = String(AValue.substr(0, space));
    VAuthData = String(AValue.substr(space + 1));
  }
}

bool ParseAuthorization(const VxHTTPParseAuthenticationEvent& AOnParseAuthentication,
                        VxContext* AContext, const String& AAuthType, const String& AAuthData,
                        String& VUsername, String& VPassword) {
  bool handled = false;
  if (AOnParseAuthentication)
    AOnParseAuthentication(AContext, AAuthType, AAuthData, VUsername, VPassword, handled);
  if (!handled && core::SameText(AAuthType, u"Basic")) {
    // Byte for byte: credentials are not taken as UTF-8.
    const String decoded = VxDecoderMIME::DecodeString(AAuthData, EncodingOfKind(tek8Bit));
    const size_t colon = decoded.find(u':');
    if (colon == String::npos) {
      VUsername = decoded;
      VPassword.clear();
    } else {
      VUsername = decoded.substr(0, colon);
      VPassword = decoded.substr(colon + 1);
    }
    handled = true;
  }
  return handled;
}

bool ReadAuthorization(StringView AValue,
                       const VxHTTPParseAuthenticationEvent& AOnParseAuthentication,
                       VxContext* AContext, String& VUsername, String& VPassword) {
  if (AValue.empty()) return false;
  String authType, authData;
  SplitAuthorization(AValue, authType, authData);
  if (!ParseAuthorization(AOnParseAuthentication, AContext, authType, authData, VUsername,
                          VPassword))
    VxHTTPUnsupportedAuthorisationSchemeError::Toss(u"Schéma d'autorisation non supporté.");
  return true;
}

}  // namespace http

// ---- client side ----

VxAuthentication::VxAuthentication() : FParams(QuoteHTTP), FAuthParams(QuoteHTTP) {}

void VxAuthentication::SetPassword(const String& AValue) {
  FParams.SetValues(u"Password", AValue);
}

void VxAuthentication::SetUsername(const String& AValue) {
  FParams.SetValues(u"Username", AValue);
}

void VxAuthentication::SetRequest(const String& /*AMethod*/, const String& /*AUri*/) {}

void VxAuthentication::SetAuthParams(const VxStringList& AValue) {
  FAuthParams.Assign(AValue);
}

String VxBasicAuthentication::Authentication() {
  return u"Basic " +
         VxEncoderMIME::EncodeString(Username() + u':' + Password(), EncodingOfKind(tek8Bit));
}

VxAuthWhatsNext VxBasicAuthentication::DecideNext() {
  String challenge;
  for (int i = 0; i < FAuthParams.Count(); ++i) {
    if (core::StartsText(u"Basic", FAuthParams[i])) {
      challenge = FAuthParams[i];
      break;
    }
  }
  // Drop the scheme word, then read "name=value" pieces separated by ", ".
  const size_t space = challenge.find(u' ');
  challenge = space == String::npos ? String() : challenge.substr(space + 1);
  const String separator = FParams.NameValueSeparator();
  size_t start = 0;
  while (start < challenge.size()) {
    size_t end = challenge.find(u", ", start);
    if (end == String::npos) end = challenge.size();
    String piece = challenge.substr(start, end - start);
    const size_t eq = piece.find(u'=');
    if (eq != String::npos) piece.replace(eq, 1, separator);
    FParams.Add(piece);
    start = end + 2;
  }
  const String realm = FParams.Values(u"realm");
  FRealm = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : String();

  if (FCurrentStep != 0) return wnFail;
  return Username().empty() ? wnAskTheProgram : wnDoRequest;
}

// ---- scheme registry ----

namespace {

// Scheme names with their classes, in registration order.
struct AuthSchemeRegistry {
  AuthSchemeRegistry() {
    schemes.emplace_back(u"Basic", &CreateAuthenticationOf<VxBasicAuthentication>);
  }
  std::mutex lock;
  std::vector<std::pair<String, VxAuthenticationClass>> schemes;  // guarded by lock
};

AuthSchemeRegistry& Registry() {
  static AuthSchemeRegistry registry;  // lives until the process ends
  return registry;
}

}  // namespace

void RegisterAuthScheme(const String& AName, VxAuthenticationClass AClass) {
  AuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (auto& [name, cls] : registry.schemes) {
    if (core::SameText(name, AName)) {
      cls = AClass;
      return;
    }
  }
  registry.schemes.emplace_back(AName, AClass);
}

namespace http {

VxAuthenticationClass FindAuthScheme(StringView AName) {
  AuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (const auto& [name, cls] : registry.schemes)
    if (core::SameText(name, AName)) return cls;
  return nullptr;
}

VxStringList AuthSchemeNames() {
  AuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  VxStringList names;
  for (const auto& entry : registry.schemes) names.Add(entry.first);
  return names;
}

}  // namespace http
