// Byte arrays of the engine.
#pragma once

#include <cstdint>
#include <vector>

using VxBytes = std::vector<uint8_t>;
// A growable array of UTF-16 code units.
using VxWideChars = std::vector<char16_t>;
