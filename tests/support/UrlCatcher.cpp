/*
 * Diverts one URL scheme to Open() for the object's lifetime.
 */
#include "support/UrlCatcher.h"

#include <QDesktopServices>

namespace test {

UrlCatcher::UrlCatcher(const QString& scheme) : FScheme(scheme) {
  // Qt looks the slot up by this string at run time.
  QDesktopServices::setUrlHandler(FScheme, this, "Open");
}

UrlCatcher::~UrlCatcher() {
  QDesktopServices::unsetUrlHandler(FScheme);
}

void UrlCatcher::Open(const QUrl& url) {
  urls.push_back(url);
}

}  // namespace test
