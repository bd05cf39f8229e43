/*
 * Creates a starter php.ini once and leaves one already there alone. The paths derive from the
 * settings file, and EnsurePhpIni makes the folder first, then the file, removing it again if the
 * writing fails.
 */
#include "app/PhpIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace app {

const char* const kPhpIniContent =
    "; Réglages PHP de VELANOX, lus après ceux du système (php-cgi et ligne de commande).\n"
    "; VELANOX crée ce fichier une seule fois et ne le réécrit jamais : modifiez-le à votre\n"
    "; guise, les changements valent au prochain démarrage du serveur.\n"
    "\n"
    "; Les erreurs PHP s'affichent dans la page (à désactiver pour un site en production).\n"
    "display_errors = On\n"
    "html_errors = On\n"
    "\n"
    "; Envois de fichiers jusqu'à 64 Mo.\n"
    "upload_max_filesize = 64M\n"
    "post_max_size = 64M\n";

String PhpIniFolderOf(const ShellPaths& paths) {
  return ExtractFilePath(paths.settingsFile) + u"php";
}

String PhpIniFileOf(const ShellPaths& paths) {
  return PhpIniFolderOf(paths) + u"/php.ini";
}

bool EnsurePhpIni(const ShellPaths& paths) {
  const std::string file = core::ToUtf8(PhpIniFileOf(paths));
  struct stat info {};
  // A folder or device at this name gives false and stays untouched.
  if (::stat(file.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  // Makes one level only, so the settings folder must already exist. A php folder already there is
  // no failure.
  if (::mkdir(core::ToUtf8(PhpIniFolderOf(paths)).c_str(), 0755) != 0 && errno != EEXIST) {
    return false;
  }
  // O_EXCL: a file made meanwhile by another copy stays as it is.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST;
  const size_t length = std::strlen(kPhpIniContent);
  size_t done = 0;
  // write may take only part of the text, so each turn goes on from the bytes done; an interrupted
  // call is simply repeated.
  while (done < length) {
    const ssize_t put = ::write(fd, kPhpIniContent + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  const bool closed = ::close(fd) == 0;
  if (done == length && closed) return true;
  // A half-written file would be kept for ever: gone, it is made again.
  ::unlink(file.c_str());
  return false;
}

}  // namespace app
