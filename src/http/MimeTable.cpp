/*
 * Maps file extensions to MIME types and back with two parallel lists and an index by extension. A
 * lookup that finds nothing calls BuildCache, which runs the OnBuildCache handler or, on an empty
 * table, loads the defaults, and then tries once more. The defaults travel as "extension=type"
 * lines: built-in rows are expanded first, mime.types files are merged over them, and
 * LoadFromStrings turns the result into the table. The two stages treat duplicates differently: a
 * merged file replaces an earlier line, while the table keeps its first entry.
 * VxThreadSafeMimeTable wraps one table and holds a recursive mutex during each call, handlers
 * included.
 */
#include "http/MimeTable.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>

#include "core/Exception.h"

namespace {

// One built-in row: a type and its extensions, separated by blanks.
struct BuiltinMimeRow {
  // May contain capitals, as in the Mjuice row; AddMimeType lower-cases it on the way into the
  // table.
  StringView Type;
  // Each extension carries its dot, and exactly one blank stands between two of them: the splitter
  // cuts at every blank, so a double blank would yield a line with an empty extension.
  StringView Extensions;
};

// The built-in rows, in the order they are loaded.
constexpr BuiltinMimeRow kBuiltinMimeRows[] = {
    {u"animation/narrative", u".nml"},
    {u"audio/mp4", u".aac"},
    {u"audio/x-aiff", u".aif .aifc .aiff"},
    {u"audio/basic", u".au .snd"},
    {u"audio/x-gsm", u".gsm"},
    {u"audio/midi", u".kar .mid .midi"},
    {u"audio/mpegurl", u".m3u"},
    {u"audio/x-mpg", u".m4a .mpega .mp2 .mp3 .mpga"},
    {u"audio/x-scpls", u".pls"},
    {u"audio/vnd.qcelp", u".qcp"},
    {u"audio/x-realaudio", u".ra"},
    {u"audio/x-pn-realaudio", u".ram .rm"},
    {u"audio/x-sd2", u".sd2"},
    {u"audio/prs.sid", u".sid"},
    {u"audio/x-wav", u".wav"},
    {u"audio/x-ms-wax", u".wax"},
    {u"audio/x-ms-wma", u".wma"},
    {u"audio/x-vnd.AudioExplosion.MjuiceMediaFile", u".mjf"},
    {u"image/x-jg", u".art"},
    {u"image/bmp", u".bmp"},
    {u"image/x-coreldraw", u".cdr"},
    {u"image/x-coreldrawtemplate", u".cdt"},
    {u"image/x-corelphotopaint", u".cpt"},
    {u"image/vnd.djvu", u".djv .djvu"},
    {u"image/gif", u".gif"},
    {u"image/ief", u".ief"},
    {u"image/x-icon", u".ico"},
    {u"image/x-jng", u".jng"},
    {u"image/jpeg", u".jpg .jpeg .jpe"},
    {u"image/x-coreldrawpattern", u".pat"},
    {u"image/pcx", u".pcx"},
    {u"image/x-portable-bitmap", u".pbm"},
    {u"image/x-portable-graymap", u".pgm"},
    {u"image/x-pict", u".pict"},
    {u"image/x-png", u".png"},
    {u"image/x-portable-anymap", u".pnm"},
    {u"image/x-macpaint", u".pntg"},
    {u"image/x-portable-pixmap", u".ppm"},
    {u"image/x-psd", u".psd"},
    {u"image/x-quicktime", u".qtif"},
    {u"image/x-cmu-raster", u".ras"},
    {u"image/vnd.rn-realflash", u".rf"},
    {u"image/x-rgb", u".rgb"},
    {u"image/vnd.rn-realpix", u".rp"},
    {u"image/x-sgi", u".sgi"},
    {u"image/svg-xml", u".svg .svgz"},
    {u"image/x-targa", u".targa"},
    {u"image/x-tiff", u".tif"},
    {u"image/vnd.wap.wbmp", u".wbmp"},
    {u"image/webp", u".webp"},
    {u"image/xbm", u".xbm"},
    {u"image/x-xpixmap", u".xpm"},
    {u"image/x-xwindowdump", u".xwd"},
    {u"text/h323", u".323"},
    {u"text/xml", u".xml"},
    {u"text/iuls", u".uls"},
    {u"text/plain", u".txt"},
    {u"text/richtext", u".rtx"},
    {u"text/scriptlet", u".wsc"},
    {u"text/vnd.rn-realtext", u".rt"},
    {u"text/webviewhtml", u".htt"},
    {u"text/x-component", u".htc"},
    {u"text/x-vcard", u".vcf"},
    {u"video/x-ms-asf", u".asf .asx"},
    {u"video/x-msvideo", u".avi"},
    {u"video/dl", u".dl"},
    {u"video/dv", u".dv"},
    {u"video/flc", u".flc"},
    {u"video/fli", u".fli"},
    {u"video/gl", u".gl"},
    {u"video/x-la-asf", u".lsf .lsx"},
    {u"video/x-mng", u".mng"},
    {u"video/mpeg", u".mp4 .mpa .mpe .mpg"},
    {u"video/x-mpeg2a", u".mpeg"},
    {u"video/ogg", u".ogv"},
    {u"video/quicktime", u".moov .mov .qt"},
    {u"video/vnd.mpegurl", u".mxu"},
    {u"video/x-qtc", u".qtc"},
    {u"video/vnd.rn-realvideo", u".rv"},
    {u"video/x-ivf", u".ivf"},
    {u"video/webm", u".webm"},
    {u"video/x-ms-wm", u".wm"},
    {u"video/x-ms-wmp", u".wmp"},
    {u"video/x-ms-wmv", u".wmv"},
    {u"video/x-ms-wmx", u".wmx"},
    {u"video/x-ms-wvx", u".wvx"},
    {u"video/vnd.rn-realvideo-secure", u".rms"},
    {u"video/x-sgi-movie", u".movie"},
    {u"application/x-7z-compressed", u".7z"},
    {u"application/x-archive", u".a"},
    {u"application/x-authorware-bin", u".aab"},
    {u"application/x-authorware-map", u".aam"},
    {u"application/x-authorware-seg", u".aas"},
    {u"application/x-abiword", u".abw"},
    {u"application/x-ace-compressed", u".ace"},
    {u"application/postscript", u".ai .eps .ps"},
    {u"application/x-alz-compressed", u".alz"},
    {u"application/x-navi-animation", u".ani"},
    {u"application/x-arj", u".arj"},
    {u"application/x-msdos-program", u".bat .com .dll .exe"},
    {u"application/x-bcpio", u".bcpio"},
    {u"application/x-bzip2", u".boz .bz2"},
    {u"application/x-bzip", u".bz"},
    {u"application/vnd.ms-cab-compressed", u".cab"},
    {u"application/vnd.ms-pki.seccat", u".cat"},
    {u"application/x-cnc", u".ccn"},
    {u"application/x-cocoa", u".cco"},
    {u"application/x-cdf", u".cdf"},
    {u"application/x-x509-ca-cert", u".cer"},
    {u"application/vnd.ms-htmlhelp", u".chm"},
    {u"application/vnd.kde.kchart", u".chrt"},
    {u"application/vnd.ms-artgalry", u".cil"},
    {u"application/java-vm", u".class"},
    {u"application/x-msclip", u".clp"},
    {u"application/x-cpio", u".cpio"},
    {u"application/x-calquick", u".cqk"},
    {u"application/x-mscardfile", u".crd"},
    {u"application/pkix-crl", u".crl"},
    {u"application/x-csh", u".csh"},
    {u"application/x-dar", u".dar"},
    {u"application/x-dbase", u".dbf"},
    {u"application/x-director", u".dcr .dir .dxr"},
    {u"application/x-debian-package", u".deb .udeb"},
    {u"vnd.apple.installer+xml", u".dist .distz .mpkg .pkg"},
    {u"application/x-apple-diskimage", u".dmg"},
    {u"application/msword", u".doc .dot"},
    {u"application/x-dvi", u".dvi"},
    {u"application/x-expandedbook", u".ebk"},
    {u"application/envoy", u".evy"},
    {u"application/vnd.fdf", u".fdf"},
    {u"application/fractals", u".fif"},
    {u"application/vnd.kde.kivio", u".flm"},
    {u"application/x-file-mirror-list", u".fml"},
    {u"application/x-gzip", u".gzip .gz"},
    {u"application/x-gnumeric", u".gnumeric"},
    {u"application/x-gtar", u".gtar"},
    {u"application/x-hdf", u".hdf"},
    {u"application/winhlp", u".hlp"},
    {u"application/x-icq-hpf", u".hpf"},
    {u"application/mac-binhex40", u".hqx"},
    {u"application/hta", u".hta"},
    {u"application/vnd.ms-ims", u".ims"},
    {u"application/x-internet-signup", u".ins"},
    {u"application/x-iphone", u".iii"},
    {u"application/x-iso9660-image", u".iso"},
    {u"application/java-archive", u".jar"},
    {u"application/vnd.kde.karbon", u".karbon"},
    {u"application/vnd.kde.kformula", u".kfo"},
    {u"application/vnd.kde.kontour", u".kon"},
    {u"application/vnd.kde.kpresenter", u".kpr .kpt"},
    {u"application/vnd.kde.kword", u".kwd .kwt"},
    {u"application/x-latex", u".latex"},
    {u"application/x-lzh", u".lha .lzh"},
    {u"application/fastman", u".lcc"},
    {u"application/vnd.ms-lrm", u".lrm"},
    {u"application/x-lzip", u".lz"},
    {u"application/x-lzma", u".lzma"},
    {u"application/x-lzop", u".lzo"},
    {u"application/x-lzx", u".lzx"},
    {u"application/x-msmediaview", u".m13 .m14 .mvb"},
    {u"application/vnd.ms-project", u".mpp"},
    {u"application/x-troff-man", u".man"},
    {u"application/x-msaccess", u".mdb"},
    {u"application/x-troff-me", u".me"},
    {u"application/x-troff-ms", u".ms"},
    {u"application/x-msi", u".msi"},
    {u"application/x-msmoney", u".mny"},
    {u"application/x-mix-transfer", u".nix"},
    {u"application/x-object", u".o"},
    {u"application/oda", u".oda"},
    {u"application/vnd.oasis.opendocument.database", u".odb"},
    {u"application/vnd.oasis.opendocument.chart", u".odc"},
    {u"application/vnd.oasis.opendocument.formula", u".odf"},
    {u"application/vnd.oasis.opendocument.graphics", u".odg"},
    {u"application/vnd.oasis.opendocument.image", u".odi"},
    {u"application/vnd.oasis.opendocument.text-master", u".odm"},
    {u"application/vnd.oasis.opendocument.presentation", u".odp"},
    {u"application/vnd.oasis.opendocument.spreadsheet", u".ods"},
    {u"application/ogg", u".ogg"},
    {u"application/vnd.oasis.opendocument.text", u".odt"},
    {u"application/vnd.oasis.opendocument.graphics-template", u".otg"},
    {u"application/vnd.oasis.opendocument.text-web", u".oth"},
    {u"application/vnd.oasis.opendocument.presentation-template", u".otp"},
    {u"application/vnd.oasis.opendocument.spreadsheet-template", u".ots"},
    {u"application/vnd.oasis.opendocument.text-template", u".ott"},
    {u"application/pkcs10", u".p10"},
    {u"application/x-pkcs12", u".p12"},
    {u"application/x-pkcs7-certificates", u".p7b"},
    {u"application/pkcs7-mime", u".p7m"},
    {u"application/x-pkcs7-certreqresp", u".p7r"},
    {u"application/pkcs7-signature", u".p7s"},
    {u"application/vnd.autopackage", u".package"},
    {u"application/font-tdpfr", u".pfr"},
    {u"application/pdf", u".pdf"},
    {u"application/vnd.ms-pki.pko", u".pko"},
    {u"application/x-perl", u".pl"},
    {u"application/x-icq-pnq", u".pnq"},
    {u"application/mspowerpoint", u".pot .pps .ppt .ppz"},
    {u"application/x-mspublisher", u".pub"},
    {u"application/x-quattropro", u".qpw .wb1 .wb2 .wb3"},
    {u"application/x-quicktimeplayer", u".qtl"},
    {u"application/rar", u".rar"},
    {u"application/rdf+xml", u".rdf"},
    {u"application/vnd.rn-realsystem-rjs", u".rjs"},
    {u"application/vnd.rmf", u".rmf"},
    {u"application/vnd.rn-rn_music_package", u".rmp"},
    {u"application/vnd.rn-realsystem-rmx", u".rmx"},
    {u"application/vnd.rn-realplayer", u".rnx"},
    {u"application/x-redhat-package-manager", u".rpm"},
    {u"application/vnd.rn-rsml", u".rsml"},
    {u"application/x-rtsp", u".rtsp"},
    {u"application/rss+xml", u".rss"},
    {u"application/x-icq-scm", u".scm"},
    {u"application/java-serialized-object", u".ser"},
    {u"application/x-msschedule", u".scd"},
    {u"application/vnd.stardivision.draw", u".sda"},
    {u"application/vnd.stardivision.calc", u".sdc"},
    {u"application/vnd.stardivision.impress", u".sdd"},
    {u"application/x-sdp", u".sdp"},
    {u"application/set-payment-initiation", u".setpay"},
    {u"application/set-registration-initiation", u".setreg"},
    {u"application/x-sh", u".sh"},
    {u"application/x-shar", u".shar"},
    {u"application/presentations", u".shw"},
    {u"application/x-stuffit", u".sit"},
    {u"application/x-stuffitx", u".sitx"},
    {u"application/x-koan", u".skd .skm .skp .skt"},
    {u"application/vnd.stardivision.math", u".smf"},
    {u"application/smil", u".smi .smil"},
    {u"application/futuresplash", u".spl"},
    {u"application/streamingmedia", u".ssm"},
    {u"application/vnd.ms-pki.certstore", u".sst"},
    {u"application/vnd.sun.xml.calc.template", u".stc"},
    {u"application/vnd.sun.xml.draw.template", u".std"},
    {u"application/vnd.sun.xml.impress.template", u".sti"},
    {u"application/vnd.ms-pki.stl", u".stl"},
    {u"application/vnd.sun.xml.writer.template", u".stw"},
    {u"application/softvision", u".svi"},
    {u"application/x-sv4cpio", u".sv4cpio"},
    {u"application/x-sv4crc", u".sv4crc"},
    {u"application/x-shockwave-flash", u".swf .swf1"},
    {u"application/vnd.sun.xml.calc", u".sxc"},
    {u"application/vnd.sun.xml.impress", u".sxi"},
    {u"application/vnd.sun.xml.math", u".sxm"},
    {u"application/vnd.sun.xml.writer", u".sxw"},
    {u"application/vnd.sun.xml.writer.global", u".sxg"},
    {u"application/x-troff", u".t .tr .troff"},
    {u"application/x-tar", u".tar"},
    {u"application/x-tcl", u".tcl"},
    {u"application/x-tex", u".tex"},
    {u"application/x-texinfo", u".texi .texinfo"},
    {u"application/x-bzip-compressed-tar", u".tbz .tbz2"},
    {u"application/x-compressed-tar", u".tgz"},
    {u"application/x-lzma-compressed-tar", u".tlz"},
    {u"application/x-msterminal", u".trm"},
    {u"application/dsptype", u".tsp"},
    {u"application/x-bittorrent", u".torrent"},
    {u"application/t-time", u".ttz"},
    {u"application/x-xz-compressed-tar", u".txz"},
    {u"application/x-icq", u".uin"},
    {u"application/x-url-list", u".urls"},
    {u"application/x-ustar", u".ustar"},
    {u"application/x-cdlink", u".vcd"},
    {u"application/vnd.stardivision.writer", u".vor"},
    {u"application/x-cnet-vsl", u".vsl"},
    {u"application/vnd.ms-works", u".wcm .wdb .wks .wps"},
    {u"application/x-ms-wmd", u".wmd"},
    {u"application/x-ms-wms", u".wms"},
    {u"application/x-ms-wmz", u".wmz"},
    {u"application/wordperfect5.1", u".wp5"},
    {u"application/wordperfect", u".wpd"},
    {u"application/vnd.ms-wpl", u".wpl"},
    {u"application/x-mswrite", u".wri"},
    {u"application/vnd.adobe.xfdf", u".xfdf"},
    {u"application/x-msexcel", u".xls .xlb"},
    {u"application/x-xpinstall", u".xpi"},
    {u"application/vnd.ms-xpsdocument", u".xps"},
    {u"application/vnd.sun.xml.draw", u".xsd"},
    {u"application/vnd.mozilla.xul+xml", u".xul"},
    {u"application/x-compress", u".z"},
    {u"application/x-zoo", u".zoo"},
    {u"application/x-zip-compressed", u".zip"},
    {u"text/vnd.wap.wml", u".wml"},
    {u"application/vnd.wap.wmlc", u".wmlc"},
    {u"text/vnd.wap.wmlscript", u".wmls"},
    {u"application/vnd.wap.wmlscriptc", u".wmlsc"},
    {u"text/x-asm", u".asm"},
    {u"text/x-pascal", u".p .pas"},
    {u"text/x-csharp", u".cs"},
    {u"text/x-csrc", u".c"},
    {u"text/x-c++src", u".c++ .cpp .cxx .cc"},
    {u"text/x-chdr", u".h"},
    {u"text/x-c++hdr", u".h++ .hpp .hxx .hh"},
    {u"text/x-java", u".java"},
    {u"text/css", u".css"},
    {u"text/javascript", u".js .ls .mocha"},
    {u"text/html", u".htm .html"},
    {u"application/xhtml+xml", u".xhtml .xht"},
    {u"server-parsed-html", u".shtml"},
    {u"text/sgml", u".sgm .sgml"},
    {u"message/rfc822", u".mht"},
};

// The answer for a name without an extension, or with one that is still unknown after BuildCache
// has run.
constexpr StringView kDefaultMimeType = u"application/octet-stream";

// Stored keys and types and the values looked up all pass through here, which is what makes
// "PHOTO.JPG" match the entry ".jpg".
String LowerText(StringView s) {
  return core::LowerCase(s);
}

}  // namespace

// ---- VxMimeTable ----

VxMimeTable::VxMimeTable(bool AutoFill) : FSystemTypeFiles(http::DefaultSystemMimeTypeFiles()) {
  // Without AutoFill the table starts empty and the first lookup fills it, since every lookup in
  // an empty table misses. A handler assigned after construction has no part in this fill.
  if (AutoFill) BuildCache();
}

// Replaces the whole table, entries added by hand included. The files in FSystemTypeFiles are
// merged into the temporary list before it is loaded, so their types have already displaced the
// built-in ones when the table's rule of keeping the first entry applies.
void VxMimeTable::LoadDefaultTypes() {
  VxStringList list;
  http::FillBuiltinMimeList(&list, FLoadTypesFromOS ? FSystemTypeFiles : std::vector<String>{});
  LoadFromStrings(list, u'=');
}

// Called on every lookup miss, so it has to be cheap once the table is filled: without a handler
// it then does nothing.
void VxMimeTable::BuildCache() {
  if (OnBuildCache) {
    // The handler replaces the default load entirely and receives the table as it is, not cleared.
    // It runs again at each later miss; a handler that itself looks up an unknown extension in
    // this table would re-enter BuildCache.
    OnBuildCache(this);
  } else if (FFileExt.Count() == 0) {
    // Only an empty table is loaded, because loading clears it; with the count check gone, one
    // unknown extension would wipe entries the application had added.
    LoadDefaultTypes();
  }
}

// Adds one pair in normal form: "TXT" is stored as ".txt". An empty extension, an empty type or a
// known extension leaves the table unchanged, and ARaiseOnError decides only whether that is
// reported through VxError::Toss.
void VxMimeTable::AddMimeType(const String& Ext, const String& MIMEType, bool ARaiseOnError) {
  String ext = LowerText(Ext);
  if (ext.empty()) {
    if (ARaiseOnError) VxError::Toss(u"Extension vide");
    return;
  }
  const String type = LowerText(MIMEType);
  if (type.empty()) {
    if (ARaiseOnError) VxError::Toss(u"Mimetype vide");
    return;
  }
  // Done after the empty check, so ext[0] exists and an empty extension cannot turn into a lone
  // dot.
  if (ext[0] != u'.') ext.insert(ext.begin(), u'.');
  // The count before the two Add calls is the position the new pair will get. Index and lists must
  // grow together: an entry in the index without its pair in both lists would shift the answers
  // for later extensions. A duplicate fails to emplace, and the first mapping stands.
  if (FFileExtIndex.emplace(ext, FFileExt.Count()).second) {
    FFileExt.Add(ext);
    FMIMEList.Add(type);
  } else if (ARaiseOnError) {
    VxError::Toss(u"Extension déjà existante");
  }
}

// Returns the result by value; GetFileMIMETypeInto serves callers that want to reuse a string.
String VxMimeTable::GetFileMIMEType(const String& AFileName) {
  String type;
  GetFileMIMETypeInto(AFileName, type);
  return type;
}

// Uses only the last extension: "/srv/a.tar.gz" has its last dot at 10, after the separator at 4,
// so ".gz" is looked up and gives application/x-gzip. In "/srv/v1.2/readme" the last dot at 7 lies
// before the separator at 9, so the extension stays empty. The output is written after the last
// read of AFileName, so both arguments may be the same string.
void VxMimeTable::GetFileMIMETypeInto(const String& AFileName, String& type) {
  // The extension belongs to the last path component only.
  const size_t separator = AFileName.find_last_of(u"/\\");
  // A name such as ".profile" counts as all extension, because a dot at position 0 is accepted.
  const size_t dot = AFileName.rfind(u'.');
  String ext;
  if (dot != String::npos && (separator == String::npos || dot > separator))
    ext = LowerText(StringView(AFileName).substr(dot));
  auto found = FFileExtIndex.find(ext);
  if (found == FFileExtIndex.end()) {
    // BuildCache may clear and refill the index, which invalidates the iterator, so the search is
    // repeated rather than reused. An empty extension takes this path too and still ends at the
    // default type.
    BuildCache();
    found = FFileExtIndex.find(ext);
  }
  if (found != FFileExtIndex.end()) {
    type.assign(FMIMEList[found->second]);
  } else {
    type.assign(kDefaultMimeType);
  }
}

// The reverse lookup, a search through the type list rather than the index. The position found
// there is valid in FFileExt because both lists grow in step: "Application/PDF" is lower-cased,
// found, and gives ".pdf".
String VxMimeTable::GetDefaultFileExt(const String& MIMEType) {
  const String type = LowerText(MIMEType);
  int index = FMIMEList.IndexOf(type);
  if (index < 0) {
    BuildCache();
    index = FMIMEList.IndexOf(type);
  }
  // An unknown or empty type gives an empty string; there is no default extension to match the
  // default type.
  return index >= 0 ? FFileExt[index] : String();
}

// Replaces the table with the pairs in the lines. With '=' as separator, ".gz=application/x-gzip"
// is cut at position 3. Lines without a separator or with an empty side are skipped silently, and
// of two lines for one extension the first counts.
void VxMimeTable::LoadFromStrings(const VxStringList& AStrings, char16_t MimeSeparator) {
  // All three containers are cleared together; a leftover index entry would point to a position
  // that no longer exists or belongs to another extension.
  FMIMEList.Clear();
  FFileExt.Clear();
  FFileExtIndex.clear();
  for (int i = 0; i < AStrings.Count(); ++i) {
    const String& line = AStrings[i];
    // The first separator divides the line, so further ones remain part of the type.
    const size_t at = line.find(MimeSeparator);
    if (at == String::npos) continue;
    AddMimeType(LowerText(StringView(line).substr(0, at)), line.substr(at + 1), false);
  }
}

// Writes the pairs in table order, in the form LoadFromStrings reads. Loading them back needs the
// same separator, and one that occurs in no extension.
void VxMimeTable::SaveToStrings(VxStringList& AStrings, char16_t MimeSeparator) const {
  AStrings.Clear();
  for (int i = 0; i < FFileExt.Count(); ++i)
    AStrings.Add(FFileExt[i] + MimeSeparator + FMIMEList[i]);
}

// ---- VxThreadSafeMimeTable ----

VxThreadSafeMimeTable::VxThreadSafeMimeTable(bool AutoFill)
    : FTable(std::make_unique<VxMimeTable>(AutoFill)) {}

// Taking the mutex lets a call already inside the table finish before the table is freed. The
// guard releases it at the end of the body, before the mutex member is destroyed. Callers must
// make sure that no new call starts.
VxThreadSafeMimeTable::~VxThreadSafeMimeTable() {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable.reset();
}

// The check for a duplicate and the insertion happen under one lock, so of two threads adding the
// same extension exactly one succeeds.
void VxThreadSafeMimeTable::AddMimeType(const String& Ext, const String& MIMEType,
                                        bool ARaiseOnError) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->AddMimeType(Ext, MIMEType, ARaiseOnError);
}

// Even a lookup needs the exclusive lock, because a miss can rebuild the table. The result is made
// before the lock is released.
String VxThreadSafeMimeTable::GetFileMIMEType(const String& AFileName) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  return FTable->GetFileMIMEType(AFileName);
}

// The mutex protects the table, not the output string; each thread should pass its own.
void VxThreadSafeMimeTable::GetFileMIMETypeInto(const String& AFileName, String& type) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->GetFileMIMETypeInto(AFileName, type);
}

// Like the lookup by file name, this may fill the table and run the handler while other threads
// wait.
String VxThreadSafeMimeTable::GetDefaultFileExt(const String& MIMEType) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  return FTable->GetDefaultFileExt(MIMEType);
}

// Other threads see either the old table or the complete new one, never the cleared state in
// between.
void VxThreadSafeMimeTable::LoadFromStrings(const VxStringList& AStrings, char16_t MimeSeparator) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->LoadFromStrings(AStrings, MimeSeparator);
}

// The lines form one consistent snapshot, as no entry can be added while they are written.
void VxThreadSafeMimeTable::SaveToStrings(VxStringList& AStrings, char16_t MimeSeparator) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->SaveToStrings(AStrings, MimeSeparator);
}

// A handler is given the inner table, not this wrapper. It may still call the wrapper from the
// same thread, as the mutex is recursive, but waiting for another thread that needs this table
// would deadlock.
void VxThreadSafeMimeTable::BuildCache() {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->BuildCache();
}

bool VxThreadSafeMimeTable::LoadTypesFromOS() {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  return FTable->LoadTypesFromOS();
}

// LoadDefaultTypes reads the setting when it runs, and BuildCache skips that load once the table
// has entries, so choose the value before the table is first filled.
void VxThreadSafeMimeTable::SetLoadTypesFromOS(bool AValue) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->SetLoadTypesFromOS(AValue);
}

// Returned by value, so the caller's handler is unaffected by a later SetOnBuildCache.
VxMimeTable::VxBuildCacheEvent VxThreadSafeMimeTable::OnBuildCache() {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  return FTable->OnBuildCache;
}

// Assigning a handler does not run it; it is first used at the next miss or BuildCache call.
void VxThreadSafeMimeTable::SetOnBuildCache(VxMimeTable::VxBuildCacheEvent AValue) {
  std::lock_guard<std::recursive_mutex> guard(FCriticalSection);
  FTable->OnBuildCache = std::move(AValue);
}

// Lets the caller carry out several steps on the table as one. The mutex stays held after the
// return, so every Lock needs an Unlock on the same thread, also when an exception leaves the code
// between them. The pointer must not be used after that Unlock.
VxMimeTable* VxThreadSafeMimeTable::Lock() {
  FCriticalSection.lock();
  return FTable.get();
}

void VxThreadSafeMimeTable::Unlock() {
  FCriticalSection.unlock();
}

// ---- built-in list and system registrations ----

void FillBuiltinMimeList(VxStringList* AMimeList, bool ALoadFromOS) {
  http::FillBuiltinMimeList(
      AMimeList, ALoadFromOS ? http::DefaultSystemMimeTypeFiles() : std::vector<String>{});
}

namespace http {

// Expands each row into one line per extension, then merges the files. A null list is ignored. The
// built-in lines are written with '=', so the list's own NameValueSeparator has to be '=' for the
// merge to recognise them.
void FillBuiltinMimeList(VxStringList* AMimeList, const std::vector<String>& ASystemFiles) {
  if (AMimeList == nullptr) return;
  // A list that already has lines keeps them and gets no built-in rows, but the files are still
  // merged into it.
  if (AMimeList->Count() == 0) {
    for (const BuiltinMimeRow& row : kBuiltinMimeRows) {
      size_t start = 0;
      while (start < row.Extensions.size()) {
        size_t end = row.Extensions.find(u' ', start);
        // The last extension has no blank after it. For ".aif .aifc .aiff", 16 characters long,
        // the pieces are 0 to 4, 5 to 10 and 11 to 16; start then becomes 17 and ends the loop.
        if (end == StringView::npos) end = row.Extensions.size();
        String line(row.Extensions.substr(start, end - start));
        line += u'=';
        line += row.Type;
        AMimeList->Add(line);
        start = end + 1;
      }
    }
  }
  // Order matters: a later file overrides an earlier one for the same extension.
  for (const String& file : ASystemFiles) MergeMimeTypesFile(file, *AMimeList);
}

// The user's file comes after the system-wide one so that it wins in the merge. With HOME set to
// "/root" the second entry is "/root/.mime.types"; with HOME unset or empty there is only the
// first. Whether the files exist is not checked here.
std::vector<String> DefaultSystemMimeTypeFiles() {
  std::vector<String> files{u"/etc/mime.types"};
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') files.push_back(core::FromUtf8(home) + u"/.mime.types");
  return files;
}

// Reads lines of a type followed by its extensions and overrides or extends the list with them.
// "text/html html htm # pages" yields ".html=text/html" and ".htm=text/html".
void MergeMimeTypesFile(const String& AFileName, VxStringList& AMimeList) {
  std::ifstream in(core::ToUtf8(AFileName));
  // A file that cannot be opened counts as having no entries, so the list stays as it was.
  if (!in) return;

  // Lower-cased extension -> its first line, so each merge is one look-up.
  std::unordered_map<String, int> lineOf;
  // emplace keeps the first position when an extension occurs twice, which is also the line
  // LoadFromStrings will use. Overriding a later duplicate would have no effect on the table.
  for (int i = 0; i < AMimeList.Count(); ++i) lineOf.emplace(LowerText(AMimeList.Names(i)), i);
  const char16_t separator = AMimeList.NameValueSeparator();

  // Overwrites a known extension in place, so its position in the list stays the same, and appends
  // an unknown one. Recording the new position lets a later line of the same file override it as
  // well.
  auto merge = [&](const String& ext, const String& type) {
    const String line = ext + separator + type;
    const auto found = lineOf.find(ext);
    if (found != lineOf.end()) {
      AMimeList[found->second] = line;
    } else {
      lineOf.emplace(ext, AMimeList.Add(line));
    }
  };

  // The carriage return is included because getline removes only the line feed; otherwise the last
  // extension on each line of a CRLF file would end in it.
  static constexpr char kBlanks[] = " \t\r\v\f";
  std::string raw;
  while (std::getline(in, raw)) {
    const size_t comment = raw.find('#');
    // Cuts at the first '#' wherever it stands, so a comment may follow an entry; a line that is
    // all comment becomes empty and is dropped by the word count below.
    if (comment != std::string::npos) raw.resize(comment);
    std::vector<std::string> words;
    size_t pos = raw.find_first_not_of(kBlanks);
    while (pos != std::string::npos) {
      const size_t end = raw.find_first_of(kBlanks, pos);
      words.push_back(raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      // After trailing blanks the search finds nothing and returns npos, which ends the loop
      // without adding an empty word.
      pos = end == std::string::npos ? end : raw.find_first_not_of(kBlanks, end);
    }
    // Blank lines and types listed without an extension have nothing to merge.
    if (words.size() < 2) continue;
    const String type = LowerText(core::FromUtf8(words[0]));
    // A separator inside either part would split the pair in the wrong place.
    if (type.find(separator) != String::npos) continue;
    for (size_t w = 1; w < words.size(); ++w) {
      String ext = LowerText(core::FromUtf8(words[w]));
      if (ext.find(separator) != String::npos) continue;
      // These files usually list extensions without a dot, while the list's keys have one; without
      // it ".html" would not be found and a second line would be added instead.
      if (ext[0] != u'.') ext.insert(ext.begin(), u'.');
      merge(ext, type);
    }
  }
}

}  // namespace http
