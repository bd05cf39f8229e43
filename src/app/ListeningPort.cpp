#include "app/ListeningPort.h"

#include <optional>

namespace app {

VxPort ListeningPortOf(StringView portText) {
  const std::optional<int32_t> value = core::TryStrToInt(portText);
  if (!value) return kDefaultListeningPort;
  if (*value < 0 || *value > kHighestPort) {
    EPortOutOfRange::Toss(u"Le port « " + String(portText) +
                          u" » n'est pas valide : il doit être compris entre 0 et " +
                          core::IntToStr(kHighestPort) + u".");
  }
  return static_cast<VxPort>(*value);
}

String PortInUseMessage(VxPort port) {
  return u"Impossible d'écouter sur le port " + core::IntToStr(port) +
         u" : il est déjà utilisé par un autre programme. Choisissez un autre port.";
}

}  // namespace app
