/*
 * Plays the peer from a queue of input pieces and keeps what is sent. Receives and sends both pass
 * through CountCall first, so a call that is made to fail neither consumes input nor records
 * output. Readable and ReceiveRaw share the queue: once it is empty, a wait that reports input
 * leads to a receive that reports the close.
 */
#include "support/MemoryTransport.h"

#include <algorithm>
#include <cerrno>

#include "net/Buffer.h"
#include "net/Exceptions.h"
#include "net/SocketErrors.h"

namespace test {

MemoryTransport::MemoryTransport(std::vector<std::string> pieces, AtEnd atEnd) : FAtEnd(atEnd) {
  for (std::string& piece : pieces) {
    if (!piece.empty()) FPieces.push_back(std::move(piece));  // a receive of 0 means closed
  }
  Open();
}

std::string MemoryTransport::Sent() const {
  std::string all;
  for (const std::string& piece : FSends) all += piece;
  return all;
}

bool MemoryTransport::Connected() {
  FillInputBuffer(false, 0, false);
  return (!FClosed && FOpened && !FClosedGracefully) || InputBuffer().Size() > 0;
}

void MemoryTransport::CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) {
  if (FClosedGracefully) FClosed = true;
  if (FClosed && raiseExceptionIfDisconnected && (ignoreBuffer || InputBuffer().Size() == 0)) {
    VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  }
}

net::Received MemoryTransport::ReceiveRaw(VxBytes& buffer) {
  CountCall();
  if (FPieces.empty()) return net::Received::Closed();
  std::string& piece = FPieces.front();
  // A 10-byte piece read into a 4-byte buffer arrives as 4, 4 and 2 bytes; two pieces are never
  // merged into one receive.
  const size_t count = std::min(piece.size(), buffer.size());
  std::copy_n(piece.begin(), count, buffer.begin());
  piece.erase(0, count);
  if (piece.empty()) FPieces.pop_front();
  return net::Received::Bytes(static_cast<int>(count));
}

int MemoryTransport::SendRaw(const VxBytes& buffer, int offset, int length) {
  CountCall();
  FSends.emplace_back(buffer.begin() + offset, buffer.begin() + offset + length);
  return length;
}

bool MemoryTransport::Readable(int msec) {
  ++FWaits;
  if (!FPieces.empty()) return true;
  return FAtEnd == AtEnd::kCloses || msec < 0;
}

void MemoryTransport::CountCall() {
  ++FCalls;
  // With FFailFromCall at 3, calls 1 and 2 pass and each later one raises.
  if (FFailFromCall > 0 && FCalls >= FFailFromCall) {
    net::RaiseSocketError(net::SocketErrorNumberOf(ECONNRESET));
  }
}

}  // namespace test
