// Fuzzes where a request's document lands in the site folder: the document
// is percent-decoded as the request loop decodes it (so "%2e%2e" and "%5c"
// arrive as "..", "\"), mapped and resolved against a small real site with a
// link that points outside it. Whatever is accepted names a path inside the
// site folder by its text, with no dot segment, separator run or hidden
// name left; links the site holds are followed wherever they lead.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "core/TextEncoding.h"
#include "http/URI.h"
#include "site/SiteFolder.h"
#include "site/SitePaths.h"

namespace {

// The executable's folder of a fake installation: it holds www/ with a page,
// a sub-folder, the well-known folder and a link to the folder above www,
// and a secret beside www.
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
    ::mkdir((root + "/www/.well-known").c_str(), 0700);
  }
};

bool StartsWith(const String& text, const String& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FakeInstallation installation;
  static const String siteFolder = core::FromUtf8(installation.root + "/www");
  static const site::SiteFolder site(siteFolder);

  const String raw = BytesToText(fuzz::BytesOf(data, size), EncodingOfKind(tekASCII));
  const String document = VxURI::URLDecode(raw);

  const auto target = site::ResolveInSite(site::MappedDocument(document), site);
  if (target) {
    const String& resolved = target->document;
    FUZZ_CHECK(!resolved.empty() && resolved[0] == u'/');
    FUZZ_CHECK(resolved.find(u'\\') == String::npos);
    FUZZ_CHECK(resolved == u"/" || resolved.back() != u'/');
    FUZZ_CHECK(resolved.find(u"//") == String::npos);
    FUZZ_CHECK((resolved + u"/").find(u"/../") == String::npos);
    FUZZ_CHECK((resolved + u"/").find(u"/./") == String::npos);
    // No segment begins with "." but the root's well-known folder.
    for (size_t dot = resolved.find(u"/."); dot != String::npos;
         dot = resolved.find(u"/.", dot + 1)) {
      const size_t end = std::min(resolved.find(u'/', dot + 1), resolved.size());
      FUZZ_CHECK(dot == 0 && resolved.substr(1, end - 1) == u".well-known");
    }
    FUZZ_CHECK(target->path == siteFolder || StartsWith(target->path, siteFolder + u"/"));
    (void)site::FolderOf(target->path);
  }
  return 0;
}
