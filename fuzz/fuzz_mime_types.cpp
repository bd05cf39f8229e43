// Fuzzes the MIME table's loading of a system mime.types file ("type ext
// ext ..." lines, '#' comments), then the table built from what it read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "core/StringList.h"
#include "http/MimeTable.h"

namespace {

// One scratch file per fuzzing process, rewritten for every input.
const std::string& ScratchFile() {
  static const std::string name = "/tmp/velanox-fuzz-mime-" + std::to_string(::getpid()) + ".types";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  VxStringList list;
  list.Add(u".html=text/html");
  http::MergeMimeTypesFile(core::FromUtf8(ScratchFile()), list);
  for (int i = 0; i < list.Count(); ++i) {
    // Every merged line is ".ext=type" with both parts present.
    const String ext = list.Names(i);
    FUZZ_CHECK(ext.size() >= 1 && ext[0] == u'.');
    FUZZ_CHECK(!list.ValueFromIndex(i).empty());
  }

  VxMimeTable table(false);
  table.SetLoadTypesFromOS(false);
  table.LoadFromStrings(list);
  VxStringList saved;
  table.SaveToStrings(saved);
  FUZZ_CHECK(saved.Count() <= list.Count());
  for (int i = 0; i < saved.Count() && i < 16; ++i) {
    const String ext = saved.Names(i);
    // A name ending in a simple extension finds that extension's type.
    const bool simple = ext.find_first_of(u"./\\", 1) == String::npos;
    if (simple) {
      FUZZ_CHECK(core::SameText(table.GetFileMIMEType(u"file" + ext), saved.ValueFromIndex(i)));
    }
    (void)table.GetDefaultFileExt(saved.ValueFromIndex(i));
  }
  (void)table.GetFileMIMEType(u"index.html");
  (void)table.GetFileMIMEType(u"noextension");
  return 0;
}
