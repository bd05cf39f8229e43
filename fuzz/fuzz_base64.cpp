// Fuzzes Base64 decoding and the reading of an Authorization header with
// Basic credentials.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/TextEncoding.h"
#include "http/Authentication.h"
#include "http/CoderMIME.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VxBytes bytes = fuzz::BytesOf(data, size);
  const String asText = fuzz::BytesAsText(data, size);

  // Any text decodes, to at most three bytes per four characters.
  const VxBytes decoded = VxDecoderMIME::DecodeBytes(asText);
  FUZZ_CHECK(decoded.size() <= (asText.size() / 4) * 3);
  (void)VxDecoderMIME::DecodeString(asText);

  // Any bytes survive encoding and decoding.
  const String encoded = VxEncoderMIME::EncodeBytes(bytes);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  FUZZ_CHECK(VxDecoderMIME::DecodeBytes(encoded) == bytes);

  // The request loop reads the header value as 7-bit text.
  const String header = BytesToText(bytes, EncodingOfKind(tekASCII));
  // Only Basic is read without a handler; any other scheme, or none, leaves
  // the credentials untouched.
  String user = u"keep", password = u"keep";
  String scheme, credentials;
  http::SplitAuthorization(header, scheme, credentials);
  if (http::ReadAuthorization(header, nullptr, nullptr, user, password)) {
    FUZZ_CHECK(core::SameText(scheme, u"Basic"));
  } else {
    FUZZ_CHECK(header.empty() || !core::SameText(scheme, u"Basic"));
    FUZZ_CHECK(user == u"keep" && password == u"keep");
  }

  // Credentials written as Basic read back as they were (the user name
  // holds no ':').
  String name = asText.substr(0, asText.size() / 2);
  for (char16_t& c : name)
    if (c == u':') c = u'_';
  const String secret = asText.substr(asText.size() / 2);
  const String value =
      u"Basic " + VxEncoderMIME::EncodeString(name + u':' + secret, EncodingOfKind(tek8Bit));
  String readUser, readPassword;
  FUZZ_CHECK(http::ReadAuthorization(value, nullptr, nullptr, readUser, readPassword));
  FUZZ_CHECK(readUser == name);
  FUZZ_CHECK(readPassword == secret);
  return 0;
}
