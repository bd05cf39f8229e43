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

}  // namespace app
