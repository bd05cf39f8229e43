/*
 * Turns an Authorization value into a user name and password: the value is cut into scheme and
 * data, the handler is offered both, and Basic is decoded here when the handler does not claim it.
 */
#include "http/Authentication.h"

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
  // A handler that leaves its flag false still reaches this branch, and any credentials it filled
  // in are then overwritten.
  if (!handled && core::SameText(AAuthType, u"Basic")) {
    // Byte for byte: credentials are not taken as UTF-8.
    const String decoded = VxDecoderMIME::DecodeString(AAuthData, EncodingOfKind(tek8Bit));
    // Only the first colon divides, so a password may contain colons: "a:b:c" gives user "a" and
    // password "b:c".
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
  // Returns before the handler is asked, leaving both outputs as the caller passed them.
  if (AValue.empty()) return false;
  String authType, authData;
  SplitAuthorization(AValue, authType, authData);
  return ParseAuthorization(AOnParseAuthentication, AContext, authType, authData, VUsername,
                            VPassword);
}

}  // namespace http
