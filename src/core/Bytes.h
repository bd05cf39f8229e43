// Byte arrays of the engine.
#pragma once

#include <cstdint>
#include <vector>

using TIdBytes = std::vector<uint8_t>;
// A growable array of UTF-16 code units.
using TIdWideChars = std::vector<char16_t>;
