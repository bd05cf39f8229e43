#include "net/Exceptions.h"

#include <cstring>

namespace net {

void RaiseOSError(int errorCode) {
  char text[256] = {};
  // The GNU strerror_r returns the text, which may not be `text` itself.
  const char* description = ::strerror_r(errorCode, text, sizeof text);
  throw EOSError(u"Erreur système.  Code : " + core::IntToStr(errorCode) + u".\r\n" +
                     core::FromUtf8(description),
                 errorCode);
}

}  // namespace net
