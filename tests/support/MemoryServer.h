// An HTTP server whose request loop runs straight on a MemoryTransport on
// the calling thread: no listener, no socket, no connection thread. The
// loop's reads and writes then follow the transport's script exactly.
//
// Header only: the test programs that include it link velanox_http.
#pragma once

#include "http/CustomHTTPServer.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/TCPConnection.h"
#include "support/MemoryTransport.h"

namespace test {

class MemoryHttpServer : public VxHTTPServer {
 public:
  // Runs the loop on `transport` until it ends: the client's input is used
  // up (its orderly end is no error here), a request closes the
  // connection, or an error passes on, which is raised here.
  void Serve(MemoryTransport& transport) {
    VxTCPConnection connection;
    connection.SetIOHandler(&transport);
    // The transport stays the test's: it is handed back after the loop.
    struct HandBack {
      VxTCPConnection& connection;
      ~HandBack() { connection.SetIOHandler(nullptr); }
    } handBack{connection};
    VxContext context(&connection, nullptr);
    context.SetOwnsConnection(false);
    try {
      ExecuteStep(&context);
    } catch (const VxConnClosedGracefullyError&) {
      // The client said all it had to say.
    }
  }
};

}  // namespace test
