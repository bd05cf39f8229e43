// The per-connection object: the task the scheduler's threads run, handed
// to every server event and to the request loop.
//
// A context is created by a listener thread, then run by its scheduler (a
// connection thread of its own, or the pool's workers one at a time), which
// owns it and frees it when the connection is over. It joins the server's
// contexts list before its first step and leaves it after its last.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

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
// An idle deadline that never comes.
inline constexpr uint64_t kNoIdleDeadline = 0;
}  // namespace net

class VxContext : public VxTask {
 public:
  // Owns `connection` (OwnsConnection true from creation); `list` (not
  // owned, may be null) is the contexts list to join when running.
  VxContext(std::unique_ptr<VxTCPConnection> connection, VxYarn* yarn,
            net::ContextList* list = nullptr);
  // Borrows `connection`, which the caller keeps alive for the context's life
  // (OwnsConnection false).
  VxContext(VxTCPConnection* connection, VxYarn* yarn, net::ContextList* list = nullptr);
  // Leaves the contexts list if still in one; frees an owned connection.
  ~VxContext() override;

  VxTCPConnection* Connection() const { return FConnection; }
  // Whether the connection is freed with the context.
  bool OwnsConnection() const { return FOwnedConnection != nullptr; }
  // True: the context frees the connection from now on. False: it no longer
  // does; whoever holds the connection then frees it.
  void SetOwnsConnection(bool value);
  // The socket of the connection's socket I/O handler (local and peer
  // address and port), or null.
  VxSocketHandle* Binding() const;
  // Leaves the contexts list and forgets it; on the thread that owns the context.
  void RemoveFromList();
  // When a connection that waits for input with nothing buffered is closed,
  // on the core::TickCount64 clock (ms); net::kNoIdleDeadline: never. Asked
  // by a scheduler that parks idle connections, on the thread running the
  // context. OnIdleDeadline's answer; unset: never.
  uint64_t IdleDeadline() { return OnIdleDeadline ? OnIdleDeadline(this) : net::kNoIdleDeadline; }
  // Set by a scheduler that parks a connection waiting for input rather than
  // let a step wait for it. A step that honours it never waits for input:
  // when it needs bytes the connection has not brought yet, it sets
  // NeedsInput and returns true, and is run again once input came or its
  // IdleDeadline (then the deadline of that wait) passed. Steps that ignore
  // it keep their waits. Both: the thread running the context.
  bool ParksForInput() const { return FParksForInput; }
  void SetParksForInput(bool value) { FParksForInput = value; }
  // The last step returned to wait for input (see ParksForInput).
  bool NeedsInput() const { return FNeedsInput; }
  void SetNeedsInput(bool value) { FNeedsInput = value; }
  // What the protocol keeps of the connection from one step to the next
  // (the HTTP server's request loop); owned, freed with the context before
  // the connection. Used by the thread running the context.
  net::OwnedData* ProtocolState() const { return FProtocolState.get(); }
  void SetProtocolState(std::unique_ptr<net::OwnedData> value) {
    FProtocolState = std::move(value);
  }

  // Hooks the server installs; all run on the connection thread.
  std::function<void(VxContext* context)> OnBeforeRun;
  // One serving step; false ends the connection. Unset: go on.
  std::function<bool(VxContext* context)> OnRun;
  std::function<void(VxContext* context)> OnAfterRun;
  std::function<void(VxContext* context, const std::exception& error)> OnException;
  std::function<uint64_t(VxContext* context)> OnIdleDeadline;

 protected:
  // Joins the contexts list, then OnBeforeRun.
  void PrepareRun() override;
  bool Run() override;
  // OnAfterRun, then leaves the contexts list.
  void AfterRun() override;
  void HandleException(const std::exception& error) override;

 private:
  VxTCPConnection* FConnection;                       // FOwnedConnection's when owned
  std::unique_ptr<VxTCPConnection> FOwnedConnection;  // null when the connection is borrowed
  // Declared after the connection: freed first, as it may refer to it.
  std::unique_ptr<net::OwnedData> FProtocolState;
  net::ContextList* FContextList;
  bool FParksForInput = false;
  bool FNeedsInput = false;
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
