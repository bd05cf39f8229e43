// Fuzzes the decoding of what a script wrote to its standard output or
// error: byte-order marks, line breaks of every kind, NULs (kept like any
// other character) and bytes that do not decode, in the system code page
// chosen by the first byte.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "site/ScriptRunner.h"

namespace {

// UTF-8, Western European and Shift-JIS as the locale's character set.
constexpr int kSystemCodePages[] = {65001, 1252, 932};

void UseSystemCodePage(int codePage) {
  static int current = 0;
  if (codePage == current) return;
  core::SetSystemCodePageForTests(codePage);
  current = codePage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  UseSystemCodePage(kSystemCodePages[reader.TakeByte() % std::size(kSystemCodePages)]);
  const VxBytes output = reader.TakeRest();

  VxStringList lines;
  lines.Add(u"left over from an earlier run");
  site::DecodeOutputLines(output, lines);
  size_t total = 0;
  for (int i = 0; i < lines.Count(); ++i) {
    const String& line = lines[i];
    // Lines carry no break.
    FUZZ_CHECK(line.find(u'\r') == String::npos);
    FUZZ_CHECK(line.find(u'\n') == String::npos);
    total += line.size();
  }
  // A byte gives at most one code unit, except in UTF-16 where two bytes do.
  FUZZ_CHECK(total <= output.size());
  if (output.empty()) FUZZ_CHECK(lines.Count() == 0);
  return 0;
}
