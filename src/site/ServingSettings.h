// The settings one period of serving works with, taken from the program's
// settings when serving starts.
//
// Never changed once made: the request handler shares it by pointer and
// connection threads read it without a lock. The next start makes a new one,
// so a change of the settings reaches the requests of the next start only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/Text.h"
#include "site/FailureThrottle.h"

namespace site {

// Largest upload when the program sets no other limit.
inline constexpr int64_t kDefaultUploadLimit = int64_t{4} * 1024 * 1024 * 1024;  // bytes

// Time a script may run when the program sets no other limit.
inline constexpr int kDefaultScriptTimeLimit = 120;  // seconds

struct ServingSettings {
  // The program's folder, ending with "/"; the site folder is its "www"
  // unless siteFolder says otherwise.
  String executableFolder;
  // The PHP interpreter setting: a program with its options, or empty.
  String interpreter;
  // The log mode (the index of the log mode list, -1 when none is
  // selected): an entry is written when its level is at least this.
  int logMode = 0;
  // Seconds a script may run before it is ended and answered 504; 0 or
  // less: no limit.
  int scriptTimeLimit = kDefaultScriptTimeLimit;
  // How many connections the server holds open at once; none: the
  // server's own default.
  std::optional<int32_t> connectionLimit = std::nullopt;
  // Whether a folder holding an index page answers with it (the "index"
  // setting); off: a folder is listed, never answered with its index page.
  bool indexPages = false;
  // The site folder (the "dossier" setting), without a final "/"; empty:
  // "www" in executableFolder.
  String siteFolder = {};
  // The front controller (the "routeur" setting): a script's path relative
  // to the site folder that answers every document naming nothing there;
  // empty: none (see Route.h).
  String router = {};
  // The folder PHP reads the program's own .ini files from, after the
  // system's configuration (PHP_INI_SCAN_DIR); empty: none.
  String phpIniFolder = {};
  // Whether only this computer may connect: the server listens on the
  // loopback addresses alone (the "acces" setting); off: on every address.
  bool loopbackOnly = false;
  // The site password's hash (the "motDePasse" setting, PasswordHash.h);
  // empty: no password.
  String passwordHash = {};
  // When a client getting the password wrong has its answers delayed.
  ThrottleLimits passwordThrottle = {};

  // Whether every request must carry the site password.
  bool HasPassword() const { return !passwordHash.empty(); }

  // HTTPS (the "https" setting): the port the site is also served on over
  // TLS, beside the plain port, on the same addresses; none: plain HTTP
  // only. Whether a request came over TLS is its connection's
  // (net::SpeaksTls).
  std::optional<uint16_t> httpsPort = std::nullopt;
  // The certificate chain and key files (PEM) TLS presents, and whether the
  // program makes and renews them itself (its own certificate) rather than
  // taking the user's as they are.
  String certificateFile = {};
  String keyFile = {};
  bool ownCertificate = true;

  // Whether files may be sent to the site's folders (the "envoi" setting):
  // listings then carry a form, and a multipart POST to a folder writes
  // its files there (FolderUpload.h); off: such a POST is answered as a GET.
  bool uploads = false;
  // The largest upload request (the "envoiMax" setting), its whole body.
  int64_t uploadLimit = kDefaultUploadLimit;  // bytes
};

using SharedServingSettings = std::shared_ptr<const ServingSettings>;

}  // namespace site
