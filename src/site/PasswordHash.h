// The site password as the settings file keeps it: a salted scrypt hash in
// a text that carries its own parameters, "scrypt$N$r$p$salt$hash" (salt
// and hash in Base64), never the password itself.
//
// Pure functions over their arguments; any thread, several at once. Each
// hashing costs about kScryptMemory of memory and a tenth of a second of one
// core: callers that take passwords from the network limit how often they
// ask (PasswordGuard.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/Exception.h"
#include "core/Text.h"

namespace site {

// Raised when the system's random source or the hashing fails.
VELANOX_DECLARE_EXCEPTION(EPasswordHashError, Exception);

// The cost of a new hash (RFC 7914): N, r and p.
inline constexpr uint64_t kScryptN = uint64_t{1} << 15;
inline constexpr uint32_t kScryptR = 8;
inline constexpr uint32_t kScryptP = 1;
// Memory one hashing at that cost takes: 128 * r * N bytes.
inline constexpr uint64_t kScryptMemory = 128 * uint64_t{kScryptR} * kScryptN;  // bytes
inline constexpr int kSaltBytes = 16;  // bytes of random salt
inline constexpr int kHashBytes = 32;  // bytes of derived key kept

// A hash's cost (RFC 7914): N (a power of two), r and p.
struct ScryptCost {
  uint64_t n = kScryptN;
  uint32_t r = kScryptR;
  uint32_t p = kScryptP;
};

// The hash of `password` (its bytes, UTF-8 as typed) with a new random
// salt, at `cost` (the program's own unless a test wants it cheap). Raises
// EPasswordHashError.
String MakePasswordHash(std::string_view password, ScryptCost cost = {});

// Whether `password` is the one `hash` was made from; the comparison takes
// the same time wherever the bytes differ. False for a text that is no hash
// of this form, or whose cost lies beyond what a hash made here could have
// (so that an edited settings file cannot make each check take minutes).
bool PasswordMatches(StringView hash, std::string_view password);

// Whether `text` has the form of a hash, with a cost this program accepts.
bool IsPasswordHash(StringView text);

}  // namespace site
