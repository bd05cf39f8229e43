#include "site/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/FileName.h"
#include "site/HtmlText.h"
#include "site/SitePaths.h"

namespace site {
namespace {

// The page up to its title's text: UTF-8 whatever the names, as wide as
// the screen on a phone.
constexpr StringView kHeadStart =
    u"<!DOCTYPE html>\r\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
    u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    u"<title>VELANOX\u00A0: Liste des fichiers de ";
// Names wrap anywhere rather than widen the page; the size and the date
// never wrap, and the columns keep a gap between them; a phone's narrow
// screen gets tighter cells and a smaller date.
constexpr StringView kStyle =
    u"</title>\r\n<style>"
    u"body{font-family:system-ui,sans-serif;margin:0 auto;padding:.5em .8em;max-width:60em;"
    u"line-height:1.4}"
    u"h1{font-size:1.2em;font-weight:normal;overflow-wrap:anywhere;margin:.4em 0}"
    u"h1 a{text-decoration:none}"
    u"table{border-collapse:collapse;width:100%}"
    u"th,td{padding:.3em .5em;text-align:left;vertical-align:baseline}"
    u"th{border-bottom:1px solid #bbb}"
    u"tr:nth-child(even) td{background:#f3f3f3}"
    u".n{overflow-wrap:anywhere;width:100%}"
    u".t{text-align:right;white-space:nowrap}"
    u".d{white-space:nowrap}"
    u".z{margin:.2em 0 .6em}"
    u"@media(max-width:30em){th,td{padding:.3em}.d{font-size:.85em}}"
    u"</style></head><body><b>VELANOX</b><hr>\r\n<h1>Liste des fichiers de ";
// The link to the folder's zip archive (FolderArchive.h), between the
// heading and the table; its address is the folder's followed by "?zip".
constexpr StringView kArchiveLinkStart = u"</h1>\r\n<p class=\"z\"><a href=\"";
constexpr StringView kArchiveLinkEnd = u"?zip\" download>Télécharger le dossier (.zip)</a></p>\r\n";
constexpr StringView kTableStart = u"<table>";
// The upload form, before the table. Posted to the page's own url; the
// script sends the same form through XMLHttpRequest, whose upload progress
// it shows, for the files picked or dropped anywhere on the page.
constexpr StringView kUploadForm =
    u"<form id=\"envoi\" method=\"post\" enctype=\"multipart/form-data\">"
    u"<label>Envoyer des fichiers\u00A0: <input type=\"file\" name=\"fichiers\" multiple>"
    u"</label> <button>Envoyer</button> <progress hidden></progress> <span></span>"
    u"<br><small>ou déposez-les sur la page.</small></form>\r\n"
    u"<script>(function(){var f=document.getElementById('envoi'),"
    u"i=f.querySelector('input'),p=f.querySelector('progress'),s=f.querySelector('span');"
    u"function send(l){if(!l||!l.length)return;var d=new FormData(),x=new XMLHttpRequest();"
    u"for(var k=0;k<l.length;k++)d.append('fichiers',l[k],l[k].name);"
    u"x.open('POST',location.pathname);p.hidden=false;p.removeAttribute('value');s.textContent='';"
    u"x.upload.onprogress=function(e){if(e.lengthComputable){p.max=e.total;p.value=e.loaded}};"
    u"x.onload=function(){if(x.status<300){location.reload()}else{p.hidden=true;"
    u"s.textContent='Envoi refusé ('+x.status+')'}};"
    u"x.onerror=function(){p.hidden=true;s.textContent='Envoi interrompu'};x.send(d)}"
    u"f.addEventListener('submit',function(e){e.preventDefault();send(i.files)});"
    u"document.addEventListener('dragover',function(e){e.preventDefault()});"
    u"document.addEventListener('drop',function(e){e.preventDefault();"
    u"send(e.dataTransfer.files)})})()</script>\r\n";
constexpr StringView kColumnsRow =
    u"<tr><th class=\"n\">Nom</th><th class=\"t\">Taille</th>"
    u"<th class=\"d\">Modifié le</th></tr>\r\n";
constexpr StringView kTail = u"</table></body></html>";
// The size column of a folder.
constexpr StringView kNoSize = u"-";
// Characters of a row besides its link, name, size and date.
constexpr size_t kRowFrameLength = 96;

// The folder above `folderDocument` ("/a/b" gives "/a/", "/a" gives "/").
String ParentOf(StringView folderDocument) {
  return String(folderDocument.substr(0, folderDocument.rfind(u'/') + 1));
}

// `value` in decimal, at least `width` digits.
void AppendNumber(String& text, int64_t value, int width = 1) {
  char16_t digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = count; i < width; ++i) text += u'0';
  while (count > 0) text += digits[--count];
}

void AppendSizeText(String& text, int64_t bytes) {
  static constexpr StringView kUnits[] = {u"Ko", u"Mo", u"Go", u"To", u"Po", u"Eo"};
  constexpr double kStep = 1024.0;
  if (bytes < 1024) {
    AppendNumber(text, std::max<int64_t>(bytes, 0));
    text += u" o";
    return;
  }
  double value = static_cast<double>(bytes) / kStep;
  size_t unit = 0;
  // Rounded to tenths, a value of 1024 or more reads better in the next unit.
  while (std::round(value * 10) >= kStep * 10 && unit + 1 < std::size(kUnits)) {
    value /= kStep;
    ++unit;
  }
  const auto tenths = static_cast<int64_t>(std::llround(value * 10));
  AppendNumber(text, tenths / 10);
  text += u',';
  AppendNumber(text, tenths % 10);
  text += u' ';
  text += kUnits[unit];
}

void AppendDateText(String& text, time_t modified) {
  std::tm parts{};
  if (::localtime_r(&modified, &parts) == nullptr) return;
  AppendNumber(text, parts.tm_mday, 2);
  text += u'/';
  AppendNumber(text, parts.tm_mon + 1, 2);
  text += u'/';
  AppendNumber(text, parts.tm_year + 1900, 4);
  text += u' ';
  AppendNumber(text, parts.tm_hour, 2);
  text += u':';
  AppendNumber(text, parts.tm_min, 2);
}

// One row; `entry` null for the parent folder's, whose size and date
// columns stay empty.
void AppendRow(String& page, StringView link, StringView name, const ListedEntry* entry) {
  page += u"<tr><td class=\"n\"><a href=\"";
  AppendHtmlEscaped(page, link);
  page += u"\">";
  AppendHtmlEscaped(page, name);
  page += u"</a></td><td class=\"t\">";
  if (entry != nullptr) {
    if (entry->folder) {
      page += kNoSize;
    } else {
      AppendSizeText(page, entry->size);
    }
  }
  page += u"</td><td class=\"d\">";
  if (entry != nullptr) AppendDateText(page, entry->modified);
  page += u"</td></tr>\r\n";
}

// The folder's path as it is shown, each of its folders ("/", "a/", "b/")
// a link to that folder. `base` ends with "/".
void AppendPathLinks(String& page, const String& base) {
  size_t start = 0;
  while (start < base.size()) {
    const size_t end = base.find(u'/', start) + 1;
    page += u"<a href=\"";
    AppendHtmlEscaped(page, LinkPathEncode(base.substr(0, end)));
    page += u"\">";
    AppendHtmlEscaped(page, core::ShownFileName(StringView(base).substr(start, end - start)));
    page += u"</a>";
    start = end;
  }
}

}  // namespace

bool IsListedName(StringView name, bool atSiteRoot) {
  if (name == u"." || name == u"..") return false;
  return !IsHiddenName(name, atSiteRoot);
}

std::vector<ListedEntry> ListedEntries(FileDescriptor folder, bool atSiteRoot) {
  std::vector<ListedEntry> entries;
  if (!folder.Valid()) return entries;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // The stream takes the descriptor over once it is made.
  const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(folder.Get()));
  if (!dir) return entries;
  folder.Release();
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    String name = core::FromFileName(entry->d_name);
    if (!IsListedName(name, atSiteRoot)) continue;
    // Followed: a link shows as what it leads to.
    struct stat status {};
    if (::fstatat(dirFd, entry->d_name, &status, 0) != 0) continue;
    const bool folderEntry = S_ISDIR(status.st_mode);
    if (!folderEntry && !S_ISREG(status.st_mode)) continue;
    entries.push_back({std::move(name), folderEntry, static_cast<int64_t>(status.st_size),
                       status.st_mtim.tv_sec});
  }
  return entries;
}

std::vector<ListedEntry> ListedEntries(const String& folder, bool atSiteRoot) {
  const std::string path = core::ToFileName(folder);
  return ListedEntries(FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                       atSiteRoot);
}

String SizeText(int64_t bytes) {
  String text;
  AppendSizeText(text, bytes);
  return text;
}

String DateText(time_t modified) {
  String text;
  AppendDateText(text, modified);
  return text;
}

String ListingPage(StringView folderDocument, const std::vector<ListedEntry>& entries,
                   bool uploadForm) {
  String base(folderDocument);
  if (base.empty() || base.back() != u'/') base += u'/';
  size_t length = kHeadStart.size() + kStyle.size() + kArchiveLinkStart.size() +
                  kArchiveLinkEnd.size() + (uploadForm ? kUploadForm.size() : 0) +
                  kTableStart.size() + kColumnsRow.size() + kTail.size() + kRowFrameLength +
                  6 * base.size();
  for (const ListedEntry& entry : entries) {
    length += kRowFrameLength + base.size() + 2 * entry.name.size() + 24;
  }
  String page;
  page.reserve(length);
  page += kHeadStart;
  AppendHtmlEscaped(page, core::ShownFileName(base));
  page += kStyle;
  AppendPathLinks(page, base);
  page += kArchiveLinkStart;
  AppendHtmlEscaped(page, LinkPathEncode(base));
  page += kArchiveLinkEnd;
  if (uploadForm) page += kUploadForm;
  page += kTableStart;
  page += kColumnsRow;
  if (base != u"/") AppendRow(page, LinkPathEncode(ParentOf(folderDocument)), u"../", nullptr);
  String link;
  String name;
  for (const ListedEntry& entry : entries) {
    link.assign(base).append(entry.name);
    name.assign(core::ShownFileName(entry.name));
    if (entry.folder) {
      link += u'/';
      name += u'/';
    }
    AppendRow(page, LinkPathEncode(link), name, &entry);
  }
  page += kTail;
  return page;
}

}  // namespace site
