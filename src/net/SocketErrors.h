// The socket error numbering shown to the user and its French descriptions.
//
// System error codes (errno) are mapped by condition onto the numbers of the
// table (ECONNRESET -> 10054, ...). Pure functions; any thread.
#pragma once

#include "core/Text.h"

namespace net {

// The engine's number for a system error code; a code without a counterpart
// in the table is returned unchanged.
int SocketErrorNumberOf(int systemError);
// The description of an engine number; empty when the number is not in the table.
StringView SocketErrorDescription(int errorNumber);
// "Erreur de socket n° %d" CR LF description.
String SocketErrorMessage(int errorNumber);
// Raises VxNotASocketError for 10038, else VxSocketError, with LastError =
// `errorNumber` and SocketErrorMessage.
[[noreturn]] void RaiseSocketError(int errorNumber);

}  // namespace net
