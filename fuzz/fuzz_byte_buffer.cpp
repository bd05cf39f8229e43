// Fuzzes the byte buffer as line reading uses it: packets of any size
// arrive, the terminator is searched from where the last search stopped, and
// each line is taken off the head. A plain byte vector is the reference.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/TextEncoding.h"
#include "net/Buffer.h"

namespace {

// Position of `sequence` in `bytes` at or after `start`, -1 when absent.
int ReferenceIndexOf(const VxBytes& bytes, const VxBytes& sequence, size_t start) {
  if (start >= bytes.size()) return -1;
  const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(),
                                 sequence.begin(), sequence.end());
  return found == bytes.end() ? -1 : static_cast<int>(found - bytes.begin());
}

VxBytes TerminatorFor(fuzz::ByteReader& reader) {
  switch (reader.TakeByte() % 3) {
    case 0:
      return {'\n'};
    case 1:
      return {'\r', '\n'};
    default: {
      const size_t length = 1 + reader.TakeByte() % 4;
      VxBytes sequence = reader.TakeBytes(length);
      if (sequence.empty()) sequence.push_back('\n');
      return sequence;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  const VxBytes terminator = TerminatorFor(reader);
  VxBuffer buffer;
  // Small growth factors make compaction and shrinking happen all the time.
  buffer.SetGrowthFactor(1 + reader.TakeByte() % 64);
  const auto ascii = EncodingOfKind(tekASCII);

  VxBytes reference;
  size_t searchFrom = 0;
  while (reader.Remaining() > 0) {
    const uint8_t control = reader.TakeByte();
    const VxBytes packet = reader.TakeBytes(control & 0x3F);
    buffer.Write(packet);
    reference.insert(reference.end(), packet.begin(), packet.end());
    FUZZ_CHECK(buffer.Size() == static_cast<int>(reference.size()));
    // Nothing new to search (an empty packet after a miss).
    if (searchFrom >= reference.size()) continue;

    const int expected = ReferenceIndexOf(reference, terminator, searchFrom);
    const int found = buffer.IndexOf(terminator, static_cast<int>(searchFrom));
    FUZZ_CHECK(found == expected);
    if (found < 0) {
      // The next search starts where a terminator split over two packets
      // could begin.
      searchFrom =
          reference.size() >= terminator.size() ? reference.size() - terminator.size() + 1 : 0;
      continue;
    }
    FUZZ_CHECK(buffer.PeekByte(found) == terminator[0]);
    if (control & 0x40) {
      const String line = buffer.ExtractToString(found, ascii);
      FUZZ_CHECK(line.size() == static_cast<size_t>(found));
    } else {
      VxBytes line;
      buffer.ExtractToBytes(line, found);
      FUZZ_CHECK(std::equal(line.begin(), line.end(), reference.begin()));
    }
    buffer.Remove(static_cast<int>(terminator.size()));
    reference.erase(reference.begin(),
                    reference.begin() + found + static_cast<std::ptrdiff_t>(terminator.size()));
    FUZZ_CHECK(buffer.Size() == static_cast<int>(reference.size()));
    searchFrom = 0;
    if (control & 0x80) buffer.CompactHead(true);
  }

  // What is left comes out whole.
  VxBytes rest;
  buffer.ExtractToBytes(rest);
  FUZZ_CHECK(rest == reference);
  FUZZ_CHECK(buffer.Size() == 0);
  return 0;
}
