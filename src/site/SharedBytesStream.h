// A read-only stream over bytes shared with others (a cached compressed
// form): the stream keeps them alive while it is read, whoever else drops
// them meanwhile.
//
// One reader at a time; the bytes themselves never change.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Bytes.h"
#include "core/Stream.h"

namespace site {

class SharedBytesStream : public VxStream {
 public:
  explicit SharedBytesStream(std::shared_ptr<const VxBytes> bytes) : FBytes(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EStreamError: the bytes are shared and never change.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, VxSeekOrigin origin) override;
  // Raises EStreamError, as Write.
  void SetSize(int64_t size) override;
  int64_t Size() override { return static_cast<int64_t>(FBytes->size()); }

 private:
  const std::shared_ptr<const VxBytes> FBytes;
  int64_t FPosition = 0;
};

}  // namespace site
