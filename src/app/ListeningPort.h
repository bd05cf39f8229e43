// The port the server listens on, from the text of the port field.
// Pure functions; any thread.
#pragma once

#include "core/Exception.h"
#include "core/Text.h"
#include "net/StackConsts.h"

namespace app {

// The port used when the field holds no integer (an empty field included).
inline constexpr VxPort kDefaultListeningPort = 8090;
// The highest port number a field may name.
inline constexpr int kHighestPort = 65535;

// A port field naming an integer that is no port number.
VELANOX_DECLARE_EXCEPTION(EPortOutOfRange, Exception);

// The port asked for is held by another program: "Impossible d'écouter sur
// le port <port> : il est déjà utilisé par un autre programme. Choisissez
// un autre port."
VELANOX_DECLARE_EXCEPTION(EPortInUse, Exception);
String PortInUseMessage(VxPort port);

// The field's text read by the settings' integer rule (decimal, or
// hexadecimal after "$", "x" or "0x"), kDefaultListeningPort when it is not
// an integer. Raises EPortOutOfRange when the integer lies outside
// 0..kHighestPort, rather than keeping only its low 16 bits.
VxPort ListeningPortOf(StringView portText);

}  // namespace app
