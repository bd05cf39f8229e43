// The MIME type table: file extensions to media types and back.
//
// A table starts empty and fills itself on its first lookup miss from the
// built-in list and, unless switched off, the system's type registrations
// (the mime.types files). VxMimeTable has no lock and serves one thread at
// a time; VxThreadSafeMimeTable wraps one for shared use.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/Exception.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "net/ThreadSafe.h"

class VxMimeTable {
 public:
  // Called instead of the default fill on every lookup miss; the sender is
  // the table, which the handler may fill through AddMimeType.
  using VxBuildCacheEvent = std::function<void(VxMimeTable* Sender)>;

  // Fills the table at once when `AutoFill` is set.
  explicit VxMimeTable(bool AutoFill = true);
  virtual ~VxMimeTable() = default;
  VxMimeTable(const VxMimeTable&) = delete;
  VxMimeTable& operator=(const VxMimeTable&) = delete;

  // Fills the table from the built-in list and, when LoadTypesFromOS is
  // set, the system's registrations.
  virtual void LoadDefaultTypes();
  // Runs OnBuildCache when set; otherwise the default fill while the table
  // is empty.
  virtual void BuildCache();

  // Adds one pair, both parts lower-cased, a '.' put before the extension
  // when missing. Raises VxError ("Extension vide", "Mimetype vide",
  // "Extension déjà existante") only when `ARaiseOnError`; otherwise bad or
  // repeated pairs are skipped and the first pair of an extension stays.
  void AddMimeType(const String& Ext, const String& MIMEType, bool ARaiseOnError = true);
  // The type of a file name's extension; "application/octet-stream" when
  // the name has none or the table does not know it.
  String GetFileMIMEType(const String& AFileName);
  // The same into `type`'s own memory.
  void GetFileMIMETypeInto(const String& AFileName, String& type);
  // The first extension (with its '.') registered for a type; empty when none.
  String GetDefaultFileExt(const String& MIMEType);
  // Replaces the table with the pairs of lines "ext<separator>type"; lines
  // without the separator and repeated extensions are skipped.
  void LoadFromStrings(const VxStringList& AStrings, char16_t MimeSeparator = u'=');
  // Clears `AStrings` and writes one "ext<separator>type" line per pair, in
  // table order.
  void SaveToStrings(VxStringList& AStrings, char16_t MimeSeparator = u'=') const;

  bool LoadTypesFromOS() const { return FLoadTypesFromOS; }
  void SetLoadTypesFromOS(bool AValue) { FLoadTypesFromOS = AValue; }
  // The mime.types files read as the system's registrations, in order (later
  // files win); the system's and the user's by default.
  const std::vector<String>& SystemTypeFiles() const { return FSystemTypeFiles; }
  void SetSystemTypeFiles(std::vector<String> AFiles) { FSystemTypeFiles = std::move(AFiles); }

  VxBuildCacheEvent OnBuildCache;

 private:
  bool FLoadTypesFromOS = true;
  std::vector<String> FSystemTypeFiles;
  VxStringList FMIMEList;  // types, lower case, parallel to FFileExt
  VxStringList FFileExt;   // extensions, lower case, each with its '.'
  // The index of each FFileExt entry. Entries are lower case and unique, so
  // finding the lower-cased extension here is FFileExt.IndexOf without the
  // scan (the table holds some two thousand extensions).
  std::unordered_map<String, int> FFileExtIndex;
};

// A VxMimeTable whose every operation runs under one re-entrant lock. Any
// thread. The first lookup performs the default fill while holding the lock.
class VxThreadSafeMimeTable : public VxThreadSafe {
 public:
  explicit VxThreadSafeMimeTable(bool AutoFill = true);
  ~VxThreadSafeMimeTable() override;

  void AddMimeType(const String& Ext, const String& MIMEType, bool ARaiseOnError = true);
  String GetFileMIMEType(const String& AFileName);
  // The same into `type`'s own memory.
  void GetFileMIMETypeInto(const String& AFileName, String& type);
  String GetDefaultFileExt(const String& MIMEType);
  void LoadFromStrings(const VxStringList& AStrings, char16_t MimeSeparator = u'=');
  void SaveToStrings(VxStringList& AStrings, char16_t MimeSeparator = u'=');
  void BuildCache();

  bool LoadTypesFromOS();
  void SetLoadTypesFromOS(bool AValue);
  VxMimeTable::VxBuildCacheEvent OnBuildCache();
  void SetOnBuildCache(VxMimeTable::VxBuildCacheEvent AValue);

  // Takes the lock and gives the wrapped table for several steps under one
  // lock; pair with Unlock on the same thread.
  VxMimeTable* Lock();
  void Unlock();

 private:
  std::unique_ptr<VxMimeTable> FTable;
};

// Appends the built-in "ext=type" rows when `AMimeList` exists and is empty;
// then, when `ALoadFromOS`, merges the system's registrations from the
// default mime.types files over them.
void FillBuiltinMimeList(VxStringList* AMimeList, bool ALoadFromOS);

namespace http {

// The number of built-in extensions.
constexpr int kBuiltinMimeTypeCount = 372;

// FillBuiltinMimeList reading the given mime.types files (in order, later
// files winning) instead of the default ones.
void FillBuiltinMimeList(VxStringList* AMimeList, const std::vector<String>& ASystemFiles);

// The system's mime.types files: /etc/mime.types, then ~/.mime.types.
std::vector<String> DefaultSystemMimeTypeFiles();

// Merges the "type ext ext ..." lines of a mime.types file into a list of
// "ext=type" lines: an extension already listed (case ignored) gets the new
// type, another is appended. Both parts are lower-cased and the extension
// given its '.'. A missing or unreadable file adds nothing.
void MergeMimeTypesFile(const String& AFileName, VxStringList& AMimeList);

}  // namespace http
