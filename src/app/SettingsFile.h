// The settings file: a small INI file beside the executable, section GENERAL,
// keys port, activerDemarrage, modeLog, php, delaiPHP, index, dossier,
// acces, routeur, motDePasse, https, portHttps, certificat, cleCertificat and envoi,
// then the window's size (largeur, hauteur) written on its own.
//
// `IniFile` is our own profile-file layer: it reads the whole file once,
// changes keys in memory and writes the file back in one go, replacing the
// changed lines and keeping every other line (comments, blank lines, other
// sections) as it was. Section and key names compare without regard to case.
// The file is UTF-8; a byte-order mark and CR LF line ends are kept.
//
// Plain C++; an object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/AppPaths.h"
#include "core/Exception.h"
#include "core/Text.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"

namespace app {

// Raised when the settings file cannot be written ("Impossible d'écrire dans %s").
VELANOX_DECLARE_EXCEPTION(EIniFileException, Exception);

// A read value keeps at most this many UTF-16 code units; the rest is cut.
constexpr size_t kMaxIniValueLength = 2047;

class IniFile {
 public:
  // Reads the file when it exists and can be read; otherwise starts empty.
  // Anything but a regular file (a device, a pipe) counts as unreadable.
  explicit IniFile(String fileName);

  const String& FileName() const { return FFileName; }

  // The key's value: blanks around it removed, one pair of enclosing double
  // quotes removed, cut at kMaxIniValueLength. `fallback` when absent.
  String ReadString(StringView section, StringView key, const String& fallback) const;
  // The value read by core::TryStrToInt (decimal, or hexadecimal after "$",
  // "x" or "0x"); `fallback` when absent or not such a number.
  int32_t ReadInteger(StringView section, StringView key, int32_t fallback) const;
  bool KeyExists(StringView section, StringView key) const;

  // Sets the key in memory: its line is replaced in place, or added at the
  // end of the section, or the section is added at the end of the file.
  // Values are quoted when blanks at their ends or enclosing quotes would
  // otherwise be lost on reading; line breaks in a value become blanks, so a
  // value can never add lines (keys) of its own.
  void WriteString(StringView section, StringView key, StringView value);
  void WriteInteger(StringView section, StringView key, int32_t value);

  // Writes the lines back to the file, creating it when missing, all at
  // once: a temporary file in the same folder, flushed to the disk, renamed
  // over the old one (the file at the end of a link when the name is one;
  // the old file's rights and owner kept, other hard links to it left with
  // the old lines). Raises EIniFileException "Impossible d'écrire dans
  // <file>" on any failure, the old file then whole and no temporary file
  // left, and also when the file existed but could not be read (its lines
  // would be lost).
  void UpdateFile() const;

 private:
  // Index of the key's line, -1 when absent (first match in file order).
  int FindKey(StringView section, StringView key) const;
  // Index of the line after which a new key of that section goes, -1 when
  // the section is absent.
  int FindSectionEnd(StringView section) const;

  String FFileName;
  std::vector<String> FLines;   // without line ends
  bool FCrLf = false;           // the file ends its lines with CR LF
  bool FByteOrderMark = false;  // the file starts with the UTF-8 mark
  bool FUnreadable = false;     // the file exists but could not be read whole
};

// The settings with their initial values (the window's controls at
// creation, and the script time limit, which has no control).
struct SettingsValues {
  String port;                    // text of Edit1, unchanged
  bool activerDemarrage = false;  // CheckBox1: start serving at launch
  int32_t modeLog = 0;            // index in ComboBox1: 0 Standard, 1 Debug, -1 none
  String php;                     // text of DirectoryEdit1, unchanged
  // Seconds a script may run before it is ended and answered 504; 0: no
  // limit. A negative value in the file reads as the default.
  int32_t delaiPHP = site::kDefaultScriptTimeLimit;
  bool index = false;  // CheckBox2: folders answered with their index page
  // The site folder ("Dossier du site"): absolute, or relative to the
  // program's folder; empty: "www" beside the program.
  String dossier;
  // Who may connect ("Accès"): kAccessNetwork or kAccessThisComputer; any
  // other value reads as the network.
  int32_t acces = 0;
  // The front controller ("Script routeur"): a script's path relative to
  // the site folder that answers every url naming nothing there; empty:
  // none.
  String routeur;
  // The site password's salted hash (site/PasswordHash.h), never the
  // password; empty: none, every request is served.
  String motDePasse;
  // HTTPS ("https"): the site also served over TLS on the port of
  // portHttps (its field's text; empty: kDefaultHttpsPort), with the
  // certificate and key files (PEM) certificat and cleCertificat, or, when
  // either is empty, the certificate the program makes in its settings
  // folder.
  bool https = false;
  String portHttps = u"8443";
  String certificat;
  String cleCertificat;
  // "Autoriser l'envoi de fichiers": files may be sent to the site's
  // folders from their listings.
  bool envoi = false;
};

// The values of the setting acces.
inline constexpr int32_t kAccessNetwork = 0;       // "Réseau local": every address
inline constexpr int32_t kAccessThisComputer = 1;  // "Cet ordinateur seulement": loopback

// The window's size as last closed, in pixels.
struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};
// The keys largeur and hauteur; none when the file or a key is missing or
// not a positive integer.
std::optional<WindowSize> LoadWindowSize(const String& fileName);
// Writes largeur and hauteur (after the other keys when they are new),
// keeping every other line. Raises EIniFileException.
void SaveWindowSize(const String& fileName, WindowSize size);

// The section that holds the settings.
inline constexpr StringView kSettingsSection = u"GENERAL";

// Whether a regular file exists at the path.
bool FileExists(const String& fileName);

// The settings of the file, or nothing when no file exists at that path.
// A key that is missing or cannot be read gives its initial value.
std::optional<SettingsValues> LoadSettings(const String& fileName);
// The key maxConnexions: how many connections the server holds open at
// once. None when the file or the key is missing, or its value is no
// integer of at least 1 (the server's own default then applies). The
// program reads it at each start and never writes it.
std::optional<int32_t> ReadMaxConnexions(const String& fileName);
// Writes the keys in the order port, activerDemarrage, modeLog, php,
// delaiPHP, index, dossier, acces, routeur, motDePasse, https, portHttps, certificat,
// cleCertificat, envoi (creating the file and the section when missing), keeping every other
// line, all at once (IniFile::UpdateFile). Raises EIniFileException when the file cannot be
// written; it is then unchanged.
void SaveSettings(const String& fileName, const SettingsValues& values);

// The key envoiMax: the largest upload request in bytes (a 64-bit decimal
// integer). site::kDefaultUploadLimit when the file or the key is missing,
// or its value is no integer of at least 1. Like maxConnexions, only ever
// read, at each start.
int64_t ReadEnvoiMax(const String& fileName);

// Raised when the site folder setting names no folder ("Le dossier du site
// « <folder> » n'existe pas.").
VELANOX_DECLARE_EXCEPTION(ESiteFolderMissing, Exception);

// A file a setting names: absolute, or relative to the program's folder.
String PathBesideProgram(const ShellPaths& paths, const String& path);

// The site folder a `dossier` setting names, without a final "/": `paths`'
// siteFolder when empty, relative to the program's folder unless absolute.
String SiteFolderOf(const ShellPaths& paths, const String& dossier);
// Raises ESiteFolderMissing when the setting is not empty and its folder
// does not exist.
void CheckSiteFolder(const ShellPaths& paths, const String& dossier);

// The settings one start of serving works with: `values` as written, the
// program's folder of `paths`, the folder of the program's php.ini
// (PhpIniFile.h), and the connection and upload limits read from the
// settings file now.
site::SharedServingSettings ServingSettingsOf(const ShellPaths& paths,
                                              const SettingsValues& values);

}  // namespace app
