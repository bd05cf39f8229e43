// The port the server listens on, from the text of the port field.
// Pure functions; any thread.
#pragma once

#include "core/Exception.h"
#include "core/Text.h"
#include "net/StackConsts.h"

namespace app {

// The port used when the field is empty.
inline constexpr VxPort kDefaultListeningPort = 8090;
// The HTTPS port used when its field is empty.
inline constexpr VxPort kDefaultHttpsPort = 8443;
// The highest port number a field may name.
inline constexpr int kHighestPort = 65535;

// A port field naming no port number.
VELANOX_DECLARE_EXCEPTION(EPortOutOfRange, Exception);

// The port asked for is held by another program: "Impossible d'écouter sur
// le port <port> : il est déjà utilisé par un autre programme. Choisissez
// un autre port."
VELANOX_DECLARE_EXCEPTION(EPortInUse, Exception);
String PortInUseMessage(VxPort port);

// The field's text read by the settings' integer rule (decimal, or
// hexadecimal after "$", "x" or "0x"), kDefaultListeningPort when it is
// empty or blank. Raises EPortOutOfRange when it is no integer (a pasted
// "80a91" is refused, not served on another port) or one outside
// 0..kHighestPort, rather than keeping only its low 16 bits.
VxPort ListeningPortOf(StringView portText);
// As ListeningPortOf, kDefaultHttpsPort when the text is empty or blank.
VxPort HttpsPortOf(StringView portText);
// Whether ListeningPortOf takes the text.
bool IsListeningPortText(StringView portText);

}  // namespace app
