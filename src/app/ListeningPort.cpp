/*
 * Converts the text of the port fields to port numbers, with one range check shared by the HTTP
 * and HTTPS fields.
 */
#include "app/ListeningPort.h"

#include <optional>

namespace app {

VxPort ListeningPortOf(StringView portText) {
  if (core::Trim(portText).empty()) return kDefaultListeningPort;
  const std::optional<int32_t> value = core::TryStrToInt(portText);
  // Bounds are tested before the cast below narrows the number: 65535 passes, 65536 is refused.
  if (!value || *value < 0 || *value > kHighestPort) {
    EPortOutOfRange::Toss(u"Le port « " + String(portText) +
                          u" » n'est pas valide\u00A0: il doit être un nombre entre 0 et " +
                          core::IntToStr(kHighestPort) + u".");
  }
  return static_cast<VxPort>(*value);
}

VxPort HttpsPortOf(StringView portText) {
  if (core::Trim(portText).empty()) return kDefaultHttpsPort;
  // Blank text has already returned, so the HTTP default cannot come out here.
  return ListeningPortOf(portText);
}

// Repeats the tests of ListeningPortOf without raising; the two must change together.
bool IsListeningPortText(StringView portText) {
  if (core::Trim(portText).empty()) return true;
  const std::optional<int32_t> value = core::TryStrToInt(portText);
  return value && *value >= 0 && *value <= kHighestPort;
}

String PortInUseMessage(VxPort port) {
  return u"Impossible d'écouter sur le port " + core::IntToStr(port) +
         u"\u00A0: il est déjà utilisé par un autre programme. Choisissez un autre port.";
}

}  // namespace app
