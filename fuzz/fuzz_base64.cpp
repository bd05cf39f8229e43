// Fuzzes Base64 decoding and the reading of an Authorization header with
// Basic credentials.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "http/IdAuthentication.h"
#include "http/IdCoderMIME.h"
#include "http/IdHTTPServerExceptions.h"
#include "net/IdTextEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TIdBytes bytes = fuzz::BytesOf(data, size);
  const String asText = fuzz::BytesAsText(data, size);

  // Any text decodes, to at most three bytes per four characters.
  const TIdBytes decoded = TIdDecoderMIME::DecodeBytes(asText);
  FUZZ_CHECK(decoded.size() <= (asText.size() / 4) * 3);
  (void)TIdDecoderMIME::DecodeString(asText);

  // Any bytes survive encoding and decoding.
  const String encoded = TIdEncoderMIME::EncodeBytes(bytes);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  FUZZ_CHECK(TIdDecoderMIME::DecodeBytes(encoded) == bytes);

  // The request loop reads the header value as 7-bit text.
  const String header = BytesToText(bytes, EncodingOfKind(tekASCII));
  String user, password;
  try {
    if (http::ReadAuthorization(header, nullptr, nullptr, user, password)) {
      String scheme, credentials;
      http::SplitAuthorization(header, scheme, credentials);
      FUZZ_CHECK(core::SameText(scheme, u"Basic"));
    } else {
      FUZZ_CHECK(header.empty());
    }
  } catch (const EIdHTTPUnsupportedAuthorisationScheme&) {
  }

  // Credentials written as Basic read back as they were (the user name
  // holds no ':').
  String name = asText.substr(0, asText.size() / 2);
  for (char16_t& c : name)
    if (c == u':') c = u'_';
  const String secret = asText.substr(asText.size() / 2);
  TIdBasicAuthentication basic;
  basic.SetUsername(name);
  basic.SetPassword(secret);
  String readUser, readPassword;
  FUZZ_CHECK(http::ReadAuthorization(basic.Authentication(), nullptr, nullptr, readUser,
                                     readPassword));
  FUZZ_CHECK(readUser == basic.Username());
  FUZZ_CHECK(readPassword == basic.Password());
  return 0;
}
