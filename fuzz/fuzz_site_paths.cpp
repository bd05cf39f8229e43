// Fuzzes where a request's document lands in the site folder: the document
// is percent-decoded as the request loop decodes it (so "%2e%2e" and "%5c"
// arrive as "..", "\"), mapped and resolved against a small real site with a
// link that points outside it. Whatever is accepted must lie inside the site
// folder, by its text and by where it really is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "core/TextEncoding.h"
#include "http/URI.h"
#include "site/SitePaths.h"

namespace {

// The executable's folder of a fake installation: it holds www/ with a page,
// a sub-folder and a link to the folder above www, and a secret beside www.
struct FakeInstallation {
  std::string root;

  FakeInstallation() {
    root = "/tmp/velanox-fuzz-site-" + std::to_string(::getpid());
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/www").c_str(), 0700);
    ::mkdir((root + "/www/docs").c_str(), 0700);
    std::ofstream(root + "/www/index.html") << "<p>index</p>";
    std::ofstream(root + "/secret.txt") << "not for the web";
    (void)::symlink(root.c_str(), (root + "/www/up").c_str());
  }
};

bool StartsWith(const String& text, const String& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FakeInstallation installation;
  static const String executableFolder = core::FromUtf8(installation.root + "/");
  static const String siteFolder = core::FromUtf8(installation.root + "/www");

  const String raw = BytesToText(fuzz::BytesOf(data, size), EncodingOfKind(tekASCII));
  const String document = VxURI::URLDecode(raw);

  const String mapped = site::MappedPath(executableFolder, site::MappedDocument(document));
  (void)site::MendedPath(mapped);
  const String normalized = site::LexicallyNormalized(mapped);
  if (!normalized.empty()) {
    FUZZ_CHECK(normalized[0] == u'/');
    FUZZ_CHECK(normalized.find(u"/../") == String::npos);
    FUZZ_CHECK(normalized.find(u'\\') == String::npos);
  }

  const auto target = site::ResolveInSite(mapped, siteFolder);
  if (target) {
    FUZZ_CHECK(target->path == siteFolder || StartsWith(target->path, siteFolder + u"/"));
    if (!target->realPath.empty()) {
      FUZZ_CHECK(target->realPath == siteFolder ||
                 StartsWith(target->realPath, siteFolder + u"/"));
    }
    (void)site::FolderOf(target->path);
  }
  return 0;
}
