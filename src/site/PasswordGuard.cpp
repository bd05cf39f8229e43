/*
 * Settles whether a request carries the site's password, going from cheap checks to costly ones.
 * Admits takes the password out of the Basic credentials and compares its HMAC with the last
 * accepted one; only on a mismatch does it go through the throttle, a possible delay and the
 * hashing. A match replaces the remembered digest, which later calls and CarriesAcceptedPassword
 * compare against. Each BeginAttempt is followed by an EndAttempt that tells its outcome.
 */
#include "site/PasswordGuard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <thread>
#include <utility>

#include "http/HTTPResponseInfo.h"
#include "http/HTTPStatus.h"
#include "site/Base64Bytes.h"
#include "site/PasswordHash.h"

namespace site {

PasswordGuard::PasswordGuard(String hash, ThrottleLimits limits,
                             std::function<void(const String&)> log)
    : FHash(std::move(hash)), FLog(std::move(log)), FThrottle(limits) {
  // Throwing from the constructor means no guard ever exists with a key that was not drawn.
  if (RAND_bytes(FKey.data(), static_cast<int>(FKey.size())) != 1) {
    EPasswordHashError::Toss(u"Le générateur aléatoire du système ne répond pas.");
  }
}

PasswordGuard::Digest PasswordGuard::Mac(std::string_view password) const {
  Digest digest{};
  unsigned int length = 0;
  (void)HMAC(EVP_sha256(), FKey.data(), static_cast<int>(FKey.size()),
             reinterpret_cast<const unsigned char*>(password.data()), password.size(),
             digest.data(), &length);
  return digest;
}

bool PasswordGuard::IsAccepted(const Digest& digest) const {
  const std::lock_guard<std::mutex> lock(FAcceptedLock);
  return FAccepted && CRYPTO_memcmp(FAccepted->data(), digest.data(), digest.size()) == 0;
}

bool PasswordGuard::CarriesAcceptedPassword(StringView authorization) const {
  const std::optional<std::string> password = BasicPasswordOf(authorization);
  return password && IsAccepted(Mac(*password));
}

bool PasswordGuard::Hashes(std::string_view password) {
  // The slot must come back on the exception path too: with kHashingAtOnce at 2, two lost slots
  // would leave every later check blocked here.
  FHashing.acquire();
  bool matches = false;
  try {
    matches = PasswordMatches(FHash, password);
  } catch (...) {
    FHashing.release();
    throw;
  }
  FHashing.release();
  return matches;
}

bool PasswordGuard::Admits(StringView authorization, const String& address) {
  const std::optional<std::string> password = BasicPasswordOf(authorization);
  // Nothing to check costs nothing, and is no guess either.
  if (!password) return false;
  const Digest digest = Mac(*password);
  // Tested before BeginAttempt, so a client with the accepted password is not delayed by wrong
  // guesses made from its address.
  if (IsAccepted(digest)) return true;

  if (FThrottle.BeginAttempt(address)) {
    // fetch_add gives the count before this request: with delayedAtOnce at 4, a fifth waiter reads
    // 4, takes its own count back and is refused.
    if (FDelayed.fetch_add(1) >= FThrottle.Limits().delayedAtOnce) {
      FDelayed.fetch_sub(1);
      (void)FThrottle.EndAttempt(address, FailureThrottle::Outcome::kNotChecked);
      return false;
    }
    std::this_thread::sleep_for(FThrottle.Limits().delay);
    FDelayed.fetch_sub(1);
  }
  bool matches = false;
  try {
    matches = Hashes(*password);
  } catch (...) {
    (void)FThrottle.EndAttempt(address, FailureThrottle::Outcome::kNotChecked);
    throw;
  }
  if (matches) {
    {
      const std::lock_guard<std::mutex> lock(FAcceptedLock);
      FAccepted = digest;
    }
    (void)FThrottle.EndAttempt(address, FailureThrottle::Outcome::kAccepted);
    return true;
  }
  // EndAttempt stands first because it must record the refusal even when FLog is empty.
  if (FThrottle.EndAttempt(address, FailureThrottle::Outcome::kRefused) && FLog) {
    FLog(u"Mot de passe : " + core::IntToStr(FThrottle.Limits().failures) + u" échecs depuis " +
         address + u" ; ses réponses sont retardées.");
  }
  return false;
}

// Cuts at the first colon only, so "Basic dTpwOnE=" decodes to "u:p:q" and gives "p:q". An empty
// password comes back as an empty string, not as none, and is checked like any other.
std::optional<std::string> BasicPasswordOf(StringView authorization) {
  const String value = core::Trim(authorization);
  const size_t space = value.find(u' ');
  if (space == String::npos || !core::SameText(StringView(value).substr(0, space), u"Basic")) {
    return std::nullopt;
  }
  const std::optional<std::string> decoded =
      Base64Bytes(core::Trim(StringView(value).substr(space + 1)));
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return decoded->substr(colon + 1);
}

void AnswerPasswordRequired(VxHTTPResponseInfo& response) {
  response.SetResponseNo(http::status::kUnauthorized);
  response.CustomHeaders().AddValue(
      u"WWW-Authenticate", u"Basic realm=\"" + String(kPasswordRealm) + u"\", charset=\"UTF-8\"");
  response.SetContentType(u"text/html; charset=UTF-8");
  response.SetContentText(
      u"<html><head><title>VELANOX : mot de passe</title></head><body><b>VELANOX</b><hr>"
      u"Erreur 401 : ce site est protégé par un mot de passe. Donnez-le quand votre "
      u"navigateur le demande (le nom d'utilisateur est libre).</body></html>");
}

}  // namespace site
