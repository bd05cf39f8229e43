// The request methods the HTTP server tells apart.
#pragma once

#include <array>
#include <cstdint>

#include "core/Text.h"

enum VxHTTPCommandType : uint8_t {
  hcUnknown = 0,
  hcHEAD = 1,
  hcGET = 2,
  hcPOST = 3,
  hcDELETE = 4,
  hcPUT = 5,
  hcTRACE = 6,
  hcOPTION = 7,
};

// The method word of each command type, indexed by its value.
inline constexpr std::array<StringView, 8> HTTPRequestStrings = {
    u"UNKNOWN", u"HEAD", u"GET", u"POST", u"DELETE", u"PUT", u"TRACE", u"OPTIONS"};
