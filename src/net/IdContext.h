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

#include "net/IdTask.h"
#include "net/IdThreadSafe.h"

class TIdContext;
class TIdCustomTCPServer;
class TIdSocketHandle;
class TIdTCPConnection;

namespace net {
// The list of running contexts; it does not own them.
using ContextList = TIdThreadSafeObjectList<TIdContext>;
}  // namespace net

class TIdContext : public TIdTask {
 public:
  // `connection` is owned while OwnsConnection (true from creation); `list`
  // (not owned, may be null) is the contexts list to join when running.
  TIdContext(TIdTCPConnection* connection, TIdYarn* yarn, net::ContextList* list = nullptr);
  // Leaves the contexts list if still in one; frees an owned connection.
  ~TIdContext() override;

  TIdTCPConnection* Connection() const { return FConnection; }
  bool OwnsConnection() const { return FOwnsConnection; }
  void SetOwnsConnection(bool value) { FOwnsConnection = value; }
  // The socket of the connection's socket I/O handler (local and peer
  // address and port), or null.
  TIdSocketHandle* Binding() const;
  // Leaves the contexts list and forgets it; on the thread that owns the context.
  void RemoveFromList();

  // Hooks the server installs; all run on the connection thread.
  std::function<void(TIdContext* context)> OnBeforeRun;
  // One serving step; false ends the connection. Unset: go on.
  std::function<bool(TIdContext* context)> OnRun;
  std::function<void(TIdContext* context)> OnAfterRun;
  std::function<void(TIdContext* context, const std::exception& error)> OnException;

 protected:
  // Joins the contexts list, then OnBeforeRun.
  void PrepareRun() override;
  bool Run() override;
  // OnAfterRun, then leaves the contexts list.
  void AfterRun() override;
  void HandleException(const std::exception& error) override;

 private:
  TIdTCPConnection* FConnection;
  bool FOwnsConnection = true;
  net::ContextList* FContextList;
};

// A context of a TCP server.
class TIdServerContext : public TIdContext {
 public:
  using TIdContext::TIdContext;

  // The owning server (not owned).
  TIdCustomTCPServer* Server() const { return FServer; }
  void SetServer(TIdCustomTCPServer* value) { FServer = value; }

 private:
  TIdCustomTCPServer* FServer = nullptr;
};
