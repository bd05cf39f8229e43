// Fuzzes the reading of the settings file (any bytes: broken UTF-8, a
// byte-order mark, CR LF or LF, odd sections and keys), then one key written
// and the file read again: the written value must come back and the other
// settings must not move.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "app/SettingsFile.h"

namespace {

const String& ScratchFile() {
  static const String name =
      core::FromUtf8("/tmp/velanox-fuzz-settings-" + std::to_string(::getpid()) + ".ini");
  return name;
}

void WriteScratchFile(const VxBytes& bytes) {
  std::ofstream out(core::ToUtf8(ScratchFile()), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// What ReadString must give for a value written with WriteString.
String ExpectedReading(const String& written) {
  String value = written;
  for (char16_t& c : value) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  if (value.size() > app::kMaxIniValueLength) value.resize(app::kMaxIniValueLength);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  const VxBytes valueBytes = reader.TakeBytes(static_cast<size_t>(reader.TakeByte()) * 16);
  const String value = core::FromUtf8(fuzz::CharsOf(valueBytes.data(), valueBytes.size()));
  WriteScratchFile(reader.TakeRest());

  const std::optional<app::SettingsValues> before = app::LoadSettings(ScratchFile());
  FUZZ_CHECK(before.has_value());

  app::IniFile file(ScratchFile());
  (void)file.ReadInteger(app::kSettingsSection, u"port", 8090);
  (void)file.KeyExists(u"autre", u"clé");
  file.WriteString(app::kSettingsSection, u"php", value);
  FUZZ_CHECK(file.ReadString(app::kSettingsSection, u"php", u"absent") == ExpectedReading(value));
  file.UpdateFile();

  const app::IniFile reread(ScratchFile());
  FUZZ_CHECK(reread.ReadString(app::kSettingsSection, u"php", u"absent") == ExpectedReading(value));
  const std::optional<app::SettingsValues> after = app::LoadSettings(ScratchFile());
  FUZZ_CHECK(after.has_value());
  FUZZ_CHECK(after->port == before->port);
  FUZZ_CHECK(after->activerDemarrage == before->activerDemarrage);
  FUZZ_CHECK(after->modeLog == before->modeLog);
  return 0;
}
