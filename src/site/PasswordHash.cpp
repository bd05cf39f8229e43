/*
 * Makes and checks the text form of a scrypt password hash. Parse is the single gate for stored
 * texts: IsPasswordHash asks only whether it succeeds, and PasswordMatches derives a key from the
 * cost and salt it returns, then compares. MakePasswordHash writes the same six fields that Parse
 * reads back, so a change of format has to be made in both.
 */
#include "site/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "site/Base64Bytes.h"

namespace site {
namespace {

constexpr StringView kScheme = u"scrypt";
// The highest cost a stored hash may name; above it the hash is refused
// rather than computed.
constexpr uint64_t kMaxScryptN = uint64_t{1} << 20;
constexpr uint32_t kMaxScryptR = 32;
constexpr uint32_t kMaxScryptP = 16;
constexpr uint64_t kMaxScryptMemory = uint64_t{256} * 1024 * 1024;  // bytes

struct ParsedHash {
  uint64_t n = 0;
  uint32_t r = 0;
  uint32_t p = 0;
  std::string salt;
  std::string hash;
};

// Decimal digits only, without sign or blanks. The limit of 10 digits keeps the largest value,
// 9999999999, far below what uint64_t holds, so the sum cannot overflow.
std::optional<uint64_t> Number(StringView text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  return value;
}

std::optional<ParsedHash> Parse(StringView text) {
  std::vector<StringView> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u'$', start);
    // The piece after the last '$' is kept even when empty, so a trailing '$' makes seven parts
    // and the text is refused.
    parts.push_back(text.substr(start, end == StringView::npos ? StringView::npos : end - start));
    if (end == StringView::npos) break;
    start = end + 1;
  }
  if (parts.size() != 6 || parts[0] != kScheme) return std::nullopt;
  const auto n = Number(parts[1]);
  const auto r = Number(parts[2]);
  const auto p = Number(parts[3]);
  if (!n || !r || !p) return std::nullopt;
  // N a power of two above 1, each within the accepted cost.
  if (*n < 2 || (*n & (*n - 1)) != 0 || *n > kMaxScryptN) return std::nullopt;
  if (*r < 1 || *r > kMaxScryptR || *p < 1 || *p > kMaxScryptP) return std::nullopt;
  // Bounds the product as well as each factor: r = 8 with N = 2^18 needs exactly 256 MiB and
  // passes, while N = 2^19 needs 512 MiB and is refused. The earlier limits keep the product at or
  // below 2^32, so it cannot wrap.
  if (128 * *r * *n > kMaxScryptMemory) return std::nullopt;
  auto salt = Base64Bytes(parts[4]);
  auto hash = Base64Bytes(parts[5]);
  if (!salt || !hash || salt->empty() || hash->size() < 16 || hash->size() > 64) {
    return std::nullopt;
  }
  return ParsedHash{*n, static_cast<uint32_t>(*r), static_cast<uint32_t>(*p), std::move(*salt),
                    std::move(*hash)};
}

// The scrypt key of `password`; false when OpenSSL fails.
bool Derive(std::string_view password, std::string_view salt, uint64_t n, uint32_t r, uint32_t p,
            unsigned char* key, size_t keyBytes) {
  // Room for the work area of these parameters, which OpenSSL bounds by
  // 32 MiB unless told more.
  const uint64_t maxMemory = 128 * uint64_t{r} * n + 128 * uint64_t{r} * p + uint64_t{1024} * 1024;
  return EVP_PBE_scrypt(password.data(), password.size(),
                        reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                        maxMemory, key, keyBytes) == 1;
}

}  // namespace

// The salt is drawn anew on each call, so hashing one password twice gives different texts. `cost`
// is not held to Parse's limits here: a hash made above them would be refused by PasswordMatches.
String MakePasswordHash(std::string_view password, ScryptCost cost) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) {
    EPasswordHashError::Toss(u"Le générateur aléatoire du système ne répond pas.");
  }
  std::array<unsigned char, kHashBytes> key{};
  if (!Derive(password, salt, cost.n, cost.r, cost.p, key.data(), key.size())) {
    EPasswordHashError::Toss(u"Le mot de passe n'a pas pu être chiffré (scrypt).");
  }
  const std::string text =
      "scrypt$" + std::to_string(cost.n) + "$" + std::to_string(cost.r) + "$" +
      std::to_string(cost.p) + "$" + Base64Text(salt) + "$" +
      Base64Text(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  OPENSSL_cleanse(key.data(), key.size());
  return core::FromLatin1(text);
}

bool PasswordMatches(StringView hash, std::string_view password) {
  const std::optional<ParsedHash> parsed = Parse(hash);
  if (!parsed) return false;
  // Derived at the stored hash's own length, 16 to 64 bytes by Parse, so the comparison below
  // covers both buffers exactly, even if kHashBytes changes later.
  std::vector<unsigned char> key(parsed->hash.size());
  if (!Derive(password, parsed->salt, parsed->n, parsed->r, parsed->p, key.data(), key.size())) {
    return false;
  }
  const bool same = CRYPTO_memcmp(key.data(), parsed->hash.data(), key.size()) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

bool IsPasswordHash(StringView text) {
  return Parse(text).has_value();
}

}  // namespace site
