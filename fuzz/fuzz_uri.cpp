// Fuzzes URI parsing and percent-decoding: the request's document and
// parameters come from the request line, and every text a client sends may
// hold any escape, broken or not.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/TextEncoding.h"
#include "http/URI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  const uint8_t options = reader.TakeByte();
  const VxBytes rest = reader.TakeRest();
  // Bytes as the wire gives them (byte value = code unit), or as UTF-8 text
  // (which yields characters beyond one byte, surrogate pairs included).
  const String text = (options & 1) ? core::FromUtf8(fuzz::CharsOf(rest.data(), rest.size()))
                                    : fuzz::BytesAsText(rest.data(), rest.size());

  VxURI uri(text);
  (void)uri.GetPathAndParams();
  (void)VxURI::DefaultPathOf(uri);
  try {
    (void)uri.URI();
    (void)uri.GetFullURI(ofAuthInfo | ofBookmark);
  } catch (const VxURIError&) {
    // Expected when the text has no protocol or no host.
    FUZZ_CHECK(uri.Protocol().empty() || uri.Host().empty());
  }

  String normalized = text;
  VxURI::NormalizePath(normalized);
  FUZZ_CHECK(normalized.size() == text.size());

  const auto encoding = (options & 2) ? EncodingOfKind(tek8Bit) : EncodingOfKind(tekUTF8);
  (void)VxURI::URLDecode(text, encoding);
  (void)VxURI::URLDecode(uri.Path() + uri.Document());
  (void)VxURI::URLDecode(uri.Params());

  // Encoding then decoding gives back any well-formed text (the UTF-8 form
  // has no lone surrogates).
  if (options & 1) {
    FUZZ_CHECK(VxURI::URLDecode(VxURI::PathEncode(text)) == text);
    FUZZ_CHECK(VxURI::URLDecode(VxURI::ParamsEncode(text)) == text);
  }
  try {
    (void)VxURI::URLEncode(text);
  } catch (const VxURIError&) {
  }
  return 0;
}
