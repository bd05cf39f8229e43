/*
 * Reads shared bytes from a position that Read advances and Seek moves; the writing methods raise.
 */
#include "site/SharedBytesStream.h"

#include <algorithm>
#include <cstring>

#include "core/Exception.h"

namespace site {

int64_t SharedBytesStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  // Seek may leave the position past the end: the difference is then negative and n becomes 0.
  // With 10 bytes, position 8 and count 5, n is 2.
  const int64_t n = std::clamp<int64_t>(size - FPosition, 0, std::max<int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, FBytes->data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t SharedBytesStream::Write(const void* /*buffer*/, int64_t /*count*/) {
  EStreamError::Toss(u"Erreur d'écriture de flux");
}

int64_t SharedBytesStream::Seek(int64_t offset, VxSeekOrigin origin) {
  int64_t base = 0;
  if (origin == VxSeekOrigin::soCurrent) base = FPosition;
  if (origin == VxSeekOrigin::soEnd) base = Size();
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

void SharedBytesStream::SetSize(int64_t /*size*/) {
  EStreamError::Toss(u"Erreur d'écriture de flux");
}

}  // namespace site
