#include "http/HeadText.h"

#include "core/TextEncoding.h"

namespace http {

const std::shared_ptr<VxTextEncoding>& HeadEncoding() {
  // Held here once: the shared table's lock is not taken per request.
  static const std::shared_ptr<VxTextEncoding> encoding = EncodingOfKind(tek8Bit);
  return encoding;
}

}  // namespace http
