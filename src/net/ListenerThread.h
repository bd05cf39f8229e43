// The thread that accepts the connections of one listening binding of a TCP
// server and hands each to a connection thread of the server's scheduler.
#pragma once

#include <functional>

#include "net/Thread.h"

class VxCustomTCPServer;
class VxSocketHandle;

class VxListenerThread : public VxThread {
 public:
  // Created suspended with Loop true; the server starts it. Neither pointer
  // is owned; both outlive the thread.
  VxListenerThread(VxCustomTCPServer* server, VxSocketHandle* binding, const String& name = {});
  ~VxListenerThread() override;

  VxSocketHandle* Binding() const { return FBinding; }
  VxCustomTCPServer* Server() const { return FServer; }

  // Runs on this thread after the base before-run step.
  VxNotifyThreadEvent OnBeforeRun;

 protected:
  void PrepareRun() override;
  // The base hook, then closes the binding's socket.
  void AfterRun() override;
  // One accept pass: waits for a connection and starts its connection thread.
  // Errors are reported to the server and never end the listener.
  void Run() override;

 private:
  VxCustomTCPServer* FServer;
  VxSocketHandle* FBinding;
};
