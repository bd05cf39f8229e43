// The socket error numbering shown to the user and its French descriptions.
//
// System error codes (errno) are mapped by condition onto the numbers of the
// table (ECONNRESET -> 10054, ...). Pure functions; any thread.
#pragma once

#include "core/Text.h"

class VxSocketError;

namespace net {

// The number of an operation on something that is not (or no longer) a
// socket: a socket closed meanwhile by another thread.
inline constexpr int kNotASocket = 10038;

// The engine's number for a system error code; a code without a counterpart
// in the table is returned unchanged.
int SocketErrorNumberOf(int systemError);
// The description of an engine number; empty when the number is not in the table.
StringView SocketErrorDescription(int errorNumber);
// "Erreur de socket n° %d" CR LF description.
String SocketErrorMessage(int errorNumber);
// Raises VxNotASocketError for kNotASocket, else VxSocketError, with LastError =
// `errorNumber` and SocketErrorMessage.
[[noreturn]] void RaiseSocketError(int errorNumber);
// Whether `error` only means that the peer went away (the connection was
// aborted, reset by the peer, or shut down): the normal end of a
// connection, nothing to report.
bool IsPeerGone(const VxSocketError& error);

}  // namespace net
