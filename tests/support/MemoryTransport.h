// An I/O handler over memory in place of a socket, to reach the paths of
// the engine that a real peer reaches only by chance: receives hand out
// scripted pieces of input, sends are recorded as they came, pushes are
// counted, and every transport call from the Nth on can fail as if the
// peer had vanished.
//
// One thread at a time, like any I/O handler.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "net/IOHandler.h"

namespace test {

class MemoryTransport : public VxIOHandler {
 public:
  // What the peer does once every piece of input was received.
  enum class AtEnd {
    kCloses,     // every wait finds the end of the connection
    kGoesQuiet,  // a bounded wait times out; an unbounded wait, which
                 // would never end, finds the end of the connection
  };

  // Each non-empty piece arrives by a receive of its own (cut further only
  // by a receive buffer smaller than the piece). Opened at once.
  explicit MemoryTransport(std::vector<std::string> pieces = {}, AtEnd atEnd = AtEnd::kCloses);

  // Every send, each as the transport was handed it.
  const std::vector<std::string>& Sends() const { return FSends; }
  // Every byte sent, in order.
  std::string Sent() const;
  void ClearSends() { FSends.clear(); }
  // How often PushOutput was called.
  int Pushes() const { return FPushes; }

  // From the `call`th transport call on (receives and sends counted together
  // from 1), each raises the socket error of a connection reset by the peer
  // (VxSocketError 10054), as a socket does once the peer has vanished.
  void FailFromCall(int call) { FFailFromCall = call; }
  // Transport calls (receives and sends) so far.
  int Calls() const { return FCalls; }
  // Waits for input (Readable) so far.
  int Waits() const { return FWaits; }

  bool Connected() override;
  void CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) override;
  void PushOutput() override { ++FPushes; }

 protected:
  net::Received ReceiveRaw(VxBytes& buffer) override;
  int SendRaw(const VxBytes& buffer, int offset, int length) override;
  bool TransportAvailable() override { return !FClosed; }
  bool Readable(int msec) override;

 private:
  // Counts the call and raises when faults were asked for from it on.
  void CountCall();

  std::deque<std::string> FPieces;
  const AtEnd FAtEnd;
  bool FClosed = false;  // the end of the connection was seen
  std::vector<std::string> FSends;
  int FPushes = 0;
  int FCalls = 0;
  int FWaits = 0;
  int FFailFromCall = 0;  // 0: never
};

}  // namespace test
