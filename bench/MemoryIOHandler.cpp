/*
 * Replays a string as received bytes and tallies what is sent. Construction opens the handler at
 * once, and FPosition alone carries the place from one receive to the next.
 */
#include "MemoryIOHandler.h"

#include <algorithm>

namespace bench {

MemoryIOHandler::MemoryIOHandler(std::string input, int receiveSize)
    : FInput(std::move(input)), FReceiveSize(std::max(receiveSize, 1)) {
  Open();
}

void MemoryIOHandler::CheckForDisconnect(bool, bool) {
  // The memory peer never goes away.
}

net::Received MemoryIOHandler::ReceiveRaw(VxBytes& buffer) {
  if (FInput.empty()) return net::Received::Closed();
  if (FPosition == FInput.size()) FPosition = 0;
  // A slice stops at the input's end: 50 bytes at 7 per receive give seven 7s, then a 1.
  const size_t count =
      std::min({buffer.size(), FInput.size() - FPosition, static_cast<size_t>(FReceiveSize)});
  std::copy_n(FInput.begin() + static_cast<std::ptrdiff_t>(FPosition), count, buffer.begin());
  FPosition += count;
  return net::Received::Bytes(static_cast<int>(count));
}

int MemoryIOHandler::SendRaw(const VxBytes& buffer, int offset, int length) {
  FBytesSent += length;
  ++FSends;
  if (FKeepLastSend) FLastSend.assign(buffer.begin() + offset, buffer.begin() + offset + length);
  return length;
}

}  // namespace bench
