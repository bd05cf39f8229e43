#include "app/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "app/ListeningPort.h"
#include "app/PhpIniFile.h"
#include "app/ServerCertificate.h"

namespace app {

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char16_t c) {
  return c <= u' ';
}

// The name of a section line ("[name]"), nothing for any other line.
std::optional<String> SectionNameOf(StringView line) {
  const String trimmed = core::Trim(line);
  if (trimmed.empty() || trimmed.front() != u'[') return std::nullopt;
  const size_t close = trimmed.find(u']');
  const size_t end = close == String::npos ? trimmed.size() : close;
  return core::Trim(StringView(trimmed).substr(1, end - 1));
}

// The key of a "key=value" line, nothing for comments, sections and lines
// without "=".
std::optional<String> KeyNameOf(StringView line) {
  const String trimmed = core::TrimLeft(line);
  if (trimmed.empty() || trimmed.front() == u';' || trimmed.front() == u'#' ||
      trimmed.front() == u'[') {
    return std::nullopt;
  }
  const size_t equal = trimmed.find(u'=');
  if (equal == String::npos) return std::nullopt;
  String key = core::Trim(StringView(trimmed).substr(0, equal));
  if (key.empty()) return std::nullopt;
  return key;
}

String ValueOf(StringView line) {
  const size_t equal = line.find(u'=');
  return equal == StringView::npos ? String() : String(line.substr(equal + 1));
}

bool IsQuoted(StringView value) {
  return value.size() >= 2 && value.front() == u'"' && value.back() == u'"';
}

// The text written after "=", read back unchanged by ReadString.
String EncodeValue(StringView value) {
  String text(value);
  for (char16_t& c : text) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  const bool blankAtEnds = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
  if (blankAtEnds || IsQuoted(text)) return u"\"" + text + u"\"";
  return text;
}

// False when the file exists but cannot be read whole; a missing file reads
// as empty.
bool ReadWholeFile(const String& fileName, std::string& content) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = open(core::ToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  // Only a regular file has an end: a device such as /dev/full or /dev/zero
  // would be read for ever, a pipe would hand over someone else's bytes.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  char chunk[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    content.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The file a settings path stands for: the end of its links, so that a
// settings file kept elsewhere through a link stays there; the path itself
// when it names nothing yet.
std::string FileBehind(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string file(resolved);
  std::free(resolved);
  return file;
}

// The folder part of a path, final "/" included; empty for a bare name.
std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates a file beside `file` that nobody else uses, with the rights a new
// file gets here; its descriptor (and name in `temporary`), or -1.
int CreateTemporaryBeside(const std::string& file, std::string& temporary) {
  const std::string folder = FolderPart(file);
  const std::string name = file.substr(folder.size());
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder;
    temporary.append(".").append(name).append(".").append(std::to_string(getpid()));
    temporary.append("-").append(std::to_string(counter.fetch_add(1))).append(".tmp");
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Puts `content` in place of the file at `path` all at once: written to a
// temporary file in the same folder, flushed to the disk, then renamed over
// the old one, so that a failure at any step (a full disk) leaves the old
// file whole. The new file keeps the old one's rights and, where the system
// allows it, its owner. False on failure, with nothing left behind.
bool ReplaceFileContent(const std::string& path, const std::string& content) {
  const std::string file = FileBehind(path);
  struct stat old {};
  const bool existed = stat(file.c_str(), &old) == 0;
  std::string temporary;
  const int fd = CreateTemporaryBeside(file, temporary);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  if (ok && existed) {
    ok = fchmod(fd, old.st_mode & 07777) == 0;
    // Only root may give a file away; anyone else keeps the file as theirs.
    (void)!fchown(fd, old.st_uid, old.st_gid);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with its folder.
  const std::string folder = FolderPart(file);
  const int folderFd =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    (void)fsync(folderFd);
    close(folderFd);
  }
  return true;
}

}  // namespace

IniFile::IniFile(String fileName) : FFileName(std::move(fileName)) {
  std::string content;
  if (!ReadWholeFile(FFileName, content)) {
    FUnreadable = true;
    return;
  }
  if (content.starts_with(kUtf8ByteOrderMark)) {
    FByteOrderMark = true;
    content.erase(0, kUtf8ByteOrderMark.size());
  }
  const String text = core::FromUtf8(content);
  size_t start = 0;
  bool firstBreakSeen = false;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    const bool hasBreak = end != String::npos;
    if (!hasBreak) end = text.size();
    size_t lineEnd = end;
    const bool crBeforeBreak = hasBreak && lineEnd > start && text[lineEnd - 1] == u'\r';
    if (crBeforeBreak) --lineEnd;
    if (hasBreak && !firstBreakSeen) {
      FCrLf = crBeforeBreak;
      firstBreakSeen = true;
    }
    FLines.emplace_back(text, start, lineEnd - start);
    start = end + 1;
  }
}

int IniFile::FindKey(StringView section, StringView key) const {
  bool inSection = false;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (const auto name = SectionNameOf(FLines[i])) {
      inSection = core::SameText(*name, section);
      continue;
    }
    if (!inSection) continue;
    if (const auto name = KeyNameOf(FLines[i]); name && core::SameText(*name, key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int IniFile::FindSectionEnd(StringView section) const {
  int header = -1;
  for (size_t i = 0; i < FLines.size() && header < 0; ++i) {
    const auto name = SectionNameOf(FLines[i]);
    if (name && core::SameText(*name, section)) header = static_cast<int>(i);
  }
  if (header < 0) return -1;
  int last = header;
  for (size_t i = static_cast<size_t>(header) + 1; i < FLines.size(); ++i) {
    if (SectionNameOf(FLines[i])) break;
    if (!core::Trim(FLines[i]).empty()) last = static_cast<int>(i);
  }
  return last;
}

bool IniFile::KeyExists(StringView section, StringView key) const {
  return FindKey(section, key) >= 0;
}

String IniFile::ReadString(StringView section, StringView key, const String& fallback) const {
  const int index = FindKey(section, key);
  if (index < 0) return fallback;
  String value = core::Trim(ValueOf(FLines[static_cast<size_t>(index)]));
  if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
  if (value.size() > kMaxIniValueLength) value.resize(kMaxIniValueLength);
  return value;
}

int32_t IniFile::ReadInteger(StringView section, StringView key, int32_t fallback) const {
  return core::StrToIntDef(ReadString(section, key, String()), fallback);
}

void IniFile::WriteString(StringView section, StringView key, StringView value) {
  String line = String(key) + u"=" + EncodeValue(value);
  const int index = FindKey(section, key);
  if (index >= 0) {
    FLines[static_cast<size_t>(index)] = std::move(line);
    return;
  }
  const int sectionEnd = FindSectionEnd(section);
  if (sectionEnd >= 0) {
    FLines.insert(FLines.begin() + sectionEnd + 1, std::move(line));
    return;
  }
  String header(u"[");
  header.append(section).append(u"]");
  FLines.push_back(std::move(header));
  FLines.push_back(std::move(line));
}

void IniFile::WriteInteger(StringView section, StringView key, int32_t value) {
  WriteString(section, key, core::IntToStr(value));
}

void IniFile::UpdateFile() const {
  // Writing what little was read would destroy the lines that could not be.
  if (FUnreadable) EIniFileException::Toss(u"Impossible d'écrire dans " + FFileName);
  std::string content;
  if (FByteOrderMark) content += kUtf8ByteOrderMark;
  const char* lineEnd = FCrLf ? "\r\n" : "\n";
  for (const String& line : FLines) {
    content += core::ToUtf8(line);
    content += lineEnd;
  }
  if (!ReplaceFileContent(core::ToUtf8(FFileName), content)) {
    EIniFileException::Toss(u"Impossible d'écrire dans " + FFileName);
  }
}

bool FileExists(const String& fileName) {
  struct stat info {};
  return stat(core::ToUtf8(fileName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// One row of the typed key table: the key and the field it fills.
struct SettingKey {
  StringView name;
  std::variant<String SettingsValues::*, bool SettingsValues::*, int32_t SettingsValues::*> field;
};

// In the order the keys are written.
const SettingKey kSettingKeys[] = {
    {u"port", &SettingsValues::port},
    {u"activerDemarrage", &SettingsValues::activerDemarrage},
    {u"modeLog", &SettingsValues::modeLog},
    {u"php", &SettingsValues::php},
    {u"delaiPHP", &SettingsValues::delaiPHP},
    {u"index", &SettingsValues::index},
    {u"dossier", &SettingsValues::dossier},
    {u"acces", &SettingsValues::acces},
    {u"routeur", &SettingsValues::routeur},
    {u"motDePasse", &SettingsValues::motDePasse},
    {u"https", &SettingsValues::https},
    {u"portHttps", &SettingsValues::portHttps},
    {u"certificat", &SettingsValues::certificat},
    {u"cleCertificat", &SettingsValues::cleCertificat},
    {u"envoi", &SettingsValues::envoi},
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<SettingsValues> LoadSettings(const String& fileName) {
  if (!FileExists(fileName)) return std::nullopt;
  const IniFile ini(fileName);
  SettingsValues values;
  for (const SettingKey& key : kSettingKeys) {
    std::visit(Overloaded{
                   [&](String SettingsValues::*text) {
                     values.*text = ini.ReadString(kSettingsSection, key.name, values.*text);
                   },
                   [&](bool SettingsValues::*flag) {
                     values.*flag =
                         ini.ReadInteger(kSettingsSection, key.name, values.*flag ? 1 : 0) != 0;
                   },
                   [&](int32_t SettingsValues::*number) {
                     values.*number = ini.ReadInteger(kSettingsSection, key.name, values.*number);
                   },
               },
               key.field);
  }
  if (values.delaiPHP < 0) values.delaiPHP = SettingsValues().delaiPHP;
  return values;
}

std::optional<WindowSize> LoadWindowSize(const String& fileName) {
  if (!FileExists(fileName)) return std::nullopt;
  const IniFile ini(fileName);
  const WindowSize size{.width = ini.ReadInteger(kSettingsSection, u"largeur", 0),
                        .height = ini.ReadInteger(kSettingsSection, u"hauteur", 0)};
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

void SaveWindowSize(const String& fileName, WindowSize size) {
  IniFile ini(fileName);
  ini.WriteInteger(kSettingsSection, u"largeur", size.width);
  ini.WriteInteger(kSettingsSection, u"hauteur", size.height);
  ini.UpdateFile();
}

std::optional<int32_t> ReadMaxConnexions(const String& fileName) {
  if (!FileExists(fileName)) return std::nullopt;
  // 0 is no valid value, so it stands for "missing or unreadable".
  const int32_t value = IniFile(fileName).ReadInteger(kSettingsSection, u"maxConnexions", 0);
  if (value < 1) return std::nullopt;
  return value;
}

int64_t ReadEnvoiMax(const String& fileName) {
  if (!FileExists(fileName)) return site::kDefaultUploadLimit;
  const String text = IniFile(fileName).ReadString(kSettingsSection, u"envoiMax", String());
  const std::optional<int64_t> value = core::TryStrToInt64(text);
  if (!value || *value < 1) return site::kDefaultUploadLimit;
  return *value;
}

void SaveSettings(const String& fileName, const SettingsValues& values) {
  IniFile ini(fileName);
  for (const SettingKey& key : kSettingKeys) {
    std::visit(Overloaded{
                   [&](String SettingsValues::*text) {
                     ini.WriteString(kSettingsSection, key.name, values.*text);
                   },
                   [&](bool SettingsValues::*flag) {
                     ini.WriteString(kSettingsSection, key.name, values.*flag ? u"1" : u"0");
                   },
                   [&](int32_t SettingsValues::*number) {
                     ini.WriteInteger(kSettingsSection, key.name, values.*number);
                   },
               },
               key.field);
  }
  ini.UpdateFile();
}

String PathBesideProgram(const ShellPaths& paths, const String& path) {
  return !path.empty() && path.front() == u'/' ? path : ExtractFilePath(paths.executable) + path;
}

String SiteFolderOf(const ShellPaths& paths, const String& dossier) {
  if (dossier.empty()) return paths.siteFolder;
  String folder = dossier.front() == u'/' ? dossier : ExtractFilePath(paths.executable) + dossier;
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  return folder;
}

void CheckSiteFolder(const ShellPaths& paths, const String& dossier) {
  if (dossier.empty()) return;
  struct stat info {};
  const std::string folder = core::ToUtf8(SiteFolderOf(paths, dossier));
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    ESiteFolderMissing::Toss(u"Le dossier du site « " + dossier + u" » n'existe pas.");
  }
}

site::SharedServingSettings ServingSettingsOf(const ShellPaths& paths,
                                              const SettingsValues& values) {
  // maxConnexions is only ever read, and read again at each start.
  const bool ownCertificate = values.certificat.empty() || values.cleCertificat.empty();
  return std::make_shared<const site::ServingSettings>(site::ServingSettings{
      .executableFolder = ExtractFilePath(paths.executable),
      .interpreter = values.php,
      .logMode = values.modeLog,
      .scriptTimeLimit = values.delaiPHP,
      .connectionLimit = ReadMaxConnexions(paths.settingsFile),
      .indexPages = values.index,
      .siteFolder = SiteFolderOf(paths, values.dossier),
      .router = values.routeur,
      .phpIniFolder = PhpIniFolderOf(paths),
      .loopbackOnly = values.acces == kAccessThisComputer,
      .passwordHash = values.motDePasse,
      .httpsPort =
          values.https ? std::optional<uint16_t>(HttpsPortOf(values.portHttps)) : std::nullopt,
      .certificateFile = ownCertificate ? OwnCertificateFileOf(paths)
                                        : PathBesideProgram(paths, values.certificat),
      .keyFile =
          ownCertificate ? OwnKeyFileOf(paths) : PathBesideProgram(paths, values.cleCertificat),
      .ownCertificate = ownCertificate,
      .uploads = values.envoi,
      .uploadLimit = ReadEnvoiMax(paths.settingsFile)});
}

}  // namespace app
