// Fuzzes cookie reading: "Cookie" values a client sends to the server, and
// "Set-Cookie" values as a client's store reads them.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/TextEncoding.h"
#include "http/Cookie.h"
#include "http/URI.h"

namespace {

VxDateTime FixedNow() {
  return 45000.5;  // 2023-03-15 12:00, so expiry arithmetic is the same every run
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool clockSet = (http::SetCookieClockForTests(&FixedNow), true);
  (void)clockSet;

  fuzz::ByteReader reader(data, size);
  const uint8_t options = reader.TakeByte();
  const VxBytes rest = reader.TakeRest();
  const String text = BytesToText(rest, EncodingOfKind(tekASCII));

  // The server side: one Cookie header value.
  VxCookies received;
  received.AddClientCookies(text);
  for (int i = 0; i < received.Count(); ++i) {
    const VxCookie* cookie = received.GetCookie(i);
    FUZZ_CHECK(cookie != nullptr);
    (void)cookie->ClientCookie();
    (void)cookie->ServerCookie();
  }

  // The client side: a Set-Cookie value from a fixed site, then what that
  // store would send back.
  VxURI site((options & 1) ? u"https://www.example.com/shop/cart/view" : u"http://[::1]:8090/a/b");
  VxCookies store;
  if (VxCookie* stored = store.AddServerCookie(text, site)) {
    (void)stored->ServerCookie();
    (void)stored->MaxAge();
    (void)stored->IsAllowed(site, (options & 2) != 0);
    // Reading what was written gives the same cookie. (From an IPv6 host
    // the written Domain cannot be read back: a domain is cut at its first
    // ':', which leaves nothing of an address.)
    if (site.IPVersion() == Vx_IPv6) return 0;
    VxCookies again;
    VxCookie* reread = again.AddServerCookie(stored->ServerCookie(), site);
    FUZZ_CHECK(reread != nullptr || stored->IsExpired());
    if (reread != nullptr) {
      FUZZ_CHECK(reread->CookieName() == stored->CookieName());
      // The server form writes the value bare; a value taken out of quotes
      // may end in blanks or hold a quote, which a second reading treats
      // differently, so only plain values must come back unchanged.
      const String& value = stored->Value();
      const bool plain = value == core::Trim(value) && value.find(u'"') == String::npos;
      if (plain) FUZZ_CHECK(reread->Value() == value);
    }
  }
  (void)http::CookieDomainMatch(site.Host(), text);
  (void)http::CookiePathMatch(site.Path(), text);
  return 0;
}
