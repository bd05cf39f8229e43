/*
 * Converts between Base64 text and bytes through OpenSSL's block functions, doing the strict
 * checks and the padding arithmetic itself.
 */
#include "site/Base64Bytes.h"

#include <openssl/evp.h>

namespace site {

std::optional<std::string> Base64Bytes(StringView text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string ascii;
  ascii.reserve(text.size());
  for (const char16_t c : text) {
    // Checked before the narrowing cast: U+0141 would otherwise become 0x41, a valid "A".
    const bool valid = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                       (c >= u'0' && c <= u'9') || c == u'+' || c == u'/' || c == u'=';
    if (!valid) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  // Example: "TQ==" has padding 2; its one group decodes to 3 bytes, and 3 - 2 leaves the single
  // byte "M".
  size_t padding = 0;
  while (padding < 2 && ascii[ascii.size() - 1 - padding] == '=') ++padding;
  // Refuses "A=B=": its first "=" is at index 1, before 4 - 1 = 3.
  if (ascii.find('=') < ascii.size() - padding) return std::nullopt;
  std::string bytes(ascii.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(ascii.data()),
                                      static_cast<int>(ascii.size()));
  if (decoded < 0) return std::nullopt;
  // The padding decodes to zero bytes that are not part of the data.
  bytes.resize(static_cast<size_t>(decoded) - padding);
  return bytes;
}

std::string Base64Text(std::string_view bytes) {
  // Four characters per started group of three: 4 bytes make 8. The NUL that EVP_EncodeBlock
  // appends falls on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

}  // namespace site
