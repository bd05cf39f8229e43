// An I/O handler over memory, for the micro-benchmarks: every receive hands
// out the next piece of a fixed input (starting again from the top when it
// runs out), and every send is counted and dropped. No system call is made,
// so the figures show the handler's and the parsers' own cost.
//
// One thread at a time, like any I/O handler.
#pragma once

#include <cstdint>
#include <string>

#include "net/IOHandler.h"

namespace bench {

class MemoryIOHandler : public VxIOHandler {
 public:
  // `input` is replayed forever, at most `receiveSize` bytes per receive
  // (the handler's RecvBufferSize still caps each receive).
  explicit MemoryIOHandler(std::string input, int receiveSize = kDefaultRecvBufferSize);

  bool Connected() override { return true; }
  void CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) override;

  // Bytes handed to the transport so far, and in how many sends.
  int64_t BytesSent() const { return FBytesSent; }
  int64_t Sends() const { return FSends; }
  // The last piece sent, kept for a sanity check of what the bench wrote.
  const std::string& LastSend() const { return FLastSend; }
  void SetKeepLastSend(bool value) { FKeepLastSend = value; }

 protected:
  net::Received ReceiveRaw(VxBytes& buffer) override;
  int SendRaw(const VxBytes& buffer, int offset, int length) override;
  bool TransportAvailable() override { return true; }
  bool Readable(int) override { return true; }

 private:
  const std::string FInput;
  const int FReceiveSize;
  size_t FPosition = 0;
  int64_t FBytesSent = 0;
  int64_t FSends = 0;
  bool FKeepLastSend = false;
  std::string FLastSend;
};

}  // namespace bench
