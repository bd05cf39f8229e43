// The site's password at the door: every request must carry it in HTTP
// Basic credentials (realm "VELANOX", any user name), checked from the head
// alone, before any body is read.
//
// Checking a password costs a scrypt hashing (PasswordHash.h), so:
// - the password last accepted in this period of serving is remembered as
//   an HMAC under a key drawn at random when the guard is made (nothing
//   that would let the password be guessed offline from a copy of the
//   settings file, and nothing kept after serving stops): a keep-alive
//   client, or the next connection of a browser, pays one HMAC, not scrypt;
// - an address past the failure limit (FailureThrottle.h) waits its
//   delay before its password is even looked at, and only a few such waits
//   run at once (beyond them the request is refused unchecked);
// - at most kHashingAtOnce hashings run at once.
//
// Any thread, several at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include "core/Text.h"
#include "site/FailureThrottle.h"

class VxHTTPResponseInfo;

namespace site {

// The realm of the challenge.
inline constexpr StringView kPasswordRealm = u"VELANOX";
// scrypt hashings at once, all requests together.
inline constexpr int kHashingAtOnce = 2;

class PasswordGuard {
 public:
  // `hash`: the stored hash (a text that is no hash admits nobody). `log`
  // (may be empty) receives one entry when an address becomes throttled;
  // any thread. Raises EPasswordHashError when the system's random source
  // fails.
  PasswordGuard(String hash, ThrottleLimits limits, std::function<void(const String&)> log);
  PasswordGuard(const PasswordGuard&) = delete;
  PasswordGuard& operator=(const PasswordGuard&) = delete;

  // Whether the Authorization value `authorization` (head text, as
  // received; empty when the request has none) carries the site's password,
  // for a request from `address`. May wait out the delay of a throttled
  // address and hash.
  bool Admits(StringView authorization, const String& address);

  // Whether `authorization` carries the password this guard has accepted
  // already: one HMAC, no wait.
  bool CarriesAcceptedPassword(StringView authorization) const;

  const FailureThrottle& Throttle() const { return FThrottle; }

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest Mac(std::string_view password) const;
  bool IsAccepted(const Digest& digest) const;
  // The check itself, within kHashingAtOnce.
  bool Hashes(std::string_view password);

  const String FHash;
  const std::function<void(const String&)> FLog;
  FailureThrottle FThrottle;
  Digest FKey{};  // drawn once, then only read
  mutable std::mutex FAcceptedLock;
  std::optional<Digest> FAccepted;  // guarded by FAcceptedLock
  std::atomic<int> FDelayed{0};     // answers waiting out their delay now
  std::counting_semaphore<kHashingAtOnce> FHashing{kHashingAtOnce};
};

// The password in Basic credentials: the bytes after the first ':' of the
// decoded text; none when `authorization` is not Basic or not Base64.
std::optional<std::string> BasicPasswordOf(StringView authorization);

// The answer to a request without the password: 401, the challenge
// `Basic realm="VELANOX", charset="UTF-8"` and a short page in French.
void AnswerPasswordRequired(VxHTTPResponseInfo& response);

}  // namespace site
