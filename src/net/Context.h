// The per-connection object: the task a connection thread runs, handed to
// every server event and to the request loop.
//
// A context is created by a listener thread, then runs on its own connection
// thread, which owns it and frees it when the connection is over. It joins
// the server's contexts list when its thread starts and leaves it when it
// ends.
#pragma once

#include <exception>
#include <functional>

#include "net/ConnectionSlot.h"
#include "net/Task.h"
#include "net/ThreadSafe.h"

class VxContext;
class VxCustomTCPServer;
class VxSocketHandle;
class VxTCPConnection;

namespace net {
// The list of running contexts; it does not own them.
using ContextList = VxThreadSafeObjectList<VxContext>;
}  // namespace net

class VxContext : public VxTask {
 public:
  // `connection` is owned while OwnsConnection (true from creation); `list`
  // (not owned, may be null) is the contexts list to join when running.
  VxContext(VxTCPConnection* connection, VxYarn* yarn, net::ContextList* list = nullptr);
  // Leaves the contexts list if still in one; frees an owned connection.
  ~VxContext() override;

  VxTCPConnection* Connection() const { return FConnection; }
  bool OwnsConnection() const { return FOwnsConnection; }
  void SetOwnsConnection(bool value) { FOwnsConnection = value; }
  // The socket of the connection's socket I/O handler (local and peer
  // address and port), or null.
  VxSocketHandle* Binding() const;
  // Leaves the contexts list and forgets it; on the thread that owns the context.
  void RemoveFromList();

  // Hooks the server installs; all run on the connection thread.
  std::function<void(VxContext* context)> OnBeforeRun;
  // One serving step; false ends the connection. Unset: go on.
  std::function<bool(VxContext* context)> OnRun;
  std::function<void(VxContext* context)> OnAfterRun;
  std::function<void(VxContext* context, const std::exception& error)> OnException;

 protected:
  // Joins the contexts list, then OnBeforeRun.
  void PrepareRun() override;
  bool Run() override;
  // OnAfterRun, then leaves the contexts list.
  void AfterRun() override;
  void HandleException(const std::exception& error) override;

 private:
  VxTCPConnection* FConnection;
  bool FOwnsConnection = true;
  net::ContextList* FContextList;
};

// A context of a TCP server.
class VxServerContext : public VxContext {
 public:
  using VxContext::VxContext;

  // The owning server (not owned).
  VxCustomTCPServer* Server() const { return FServer; }
  void SetServer(VxCustomTCPServer* value) { FServer = value; }
  // The connection's place among the server's open connections, held until
  // the context is freed.
  void SetSlot(net::ConnectionSlot slot) { FSlot = std::move(slot); }

 private:
  VxCustomTCPServer* FServer = nullptr;
  net::ConnectionSlot FSlot;
};
