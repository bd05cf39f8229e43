/*
 * Translates errno values into the program's error numbers, and those numbers into French text,
 * through one constant table, then raises the matching exception. Lookups scan the table from the
 * top and stop at the first match, by errno or by number. Code that fails in a system call
 * converts errno first and raises with the result, so exceptions carry table numbers wherever a
 * row exists.
 */
#include "net/SocketErrors.h"

#include <cerrno>

#include "net/Exceptions.h"

namespace net {
namespace {

struct SocketError {
  int systemError;  // errno value; 0 when the number has no errno counterpart
  int number;
  // Views a string literal, so it stays valid for the whole run.
  StringView description;
};

// Errno values that share a number (EAGAIN/EWOULDBLOCK, EPIPE/ESHUTDOWN) are
// listed under both names; the first row of a number carries its text.
constexpr SocketError kSocketErrors[] = {
    {EINTR, 10004, u"Appel système interrompu."},
    {EBADF, 10009, u"Nombre de fichiers incorrect."},
    {EACCES, 10013, u"Accès refusé."},
    {EPERM, 10013, u"Accès refusé."},
    {EFAULT, 10014, u"Erreur de tampon."},
    {EINVAL, 10022, u"Argument non valide."},
    {EMFILE, 10024, u"Trop de fichiers ouverts."},
    {ENFILE, 10024, u"Trop de fichiers ouverts."},
    {EWOULDBLOCK, 10035, u"L'opération risquerait de bloquer."},
    {EAGAIN, 10035, u"L'opération risquerait de bloquer."},
    {EINPROGRESS, 10036, u"Opération maintenant en cours."},
    {EALREADY, 10037, u"Opération déjà en cours."},
    {ENOTSOCK, 10038, u"Opération socket sur cible non-socket."},
    {EDESTADDRREQ, 10039, u"Adresse de destination demandée."},
    {EMSGSIZE, 10040, u"Message trop long."},
    {EPROTOTYPE, 10041, u"Type de protocole inapproprié pour le socket."},
    {ENOPROTOOPT, 10042, u"Option de protocole incorrecte."},
    {EPROTONOSUPPORT, 10043, u"Protocole non supporté."},
    {ESOCKTNOSUPPORT, 10044, u"Type de socket non supporté."},
    {EOPNOTSUPP, 10045, u"Opération non supportée sur un socket."},
    {EPFNOSUPPORT, 10046, u"Famille de protocole non supportée."},
    {EAFNOSUPPORT, 10047, u"Famille d'adresse non supportée par la famille de protocole."},
    {EADDRINUSE, 10048, u"Adresse déjà utilisée."},
    {EADDRNOTAVAIL, 10049, u"Impossible d'assigner l'adresse demandée."},
    {ENETDOWN, 10050, u"Le réseau est arrêté."},
    {ENETUNREACH, 10051, u"Le réseau est inaccessible."},
    {ENETRESET, 10052, u"Connexion interrompue ou réinitialisée par le réseau."},
    {ECONNABORTED, 10053, u"Le logiciel a provoqué l'interruption de la connexion."},
    {ECONNRESET, 10054, u"Connexion réinitialisée par l'homologue (peer)."},
    {ENOBUFS, 10055, u"Aucun espace tampon disponible."},
    {ENOMEM, 10055, u"Aucun espace tampon disponible."},
    {EISCONN, 10056, u"Le socket est déjà connecté."},
    {ENOTCONN, 10057, u"Le socket n'est pas connecté."},
    {ESHUTDOWN, 10058, u"Envoi ou réception impossible après la fermeture du socket."},
    {EPIPE, 10058, u"Envoi ou réception impossible après la fermeture du socket."},
    {ETOOMANYREFS, 10059, u"Références trop nombreuses, attribution impossible."},
    {ETIMEDOUT, 10060, u"Délai de connexion dépassé."},
    {ECONNREFUSED, 10061, u"Connexion refusée."},
    {ELOOP, 10062, u"Trop de niveaux de liens symboliques."},
    {ENAMETOOLONG, 10063, u"Nom de fichier trop long."},
    {EHOSTDOWN, 10064, u"Hôte arrêté."},
    {EHOSTUNREACH, 10065, u"Pas de route vers l'hôte."},
    {ENOTEMPTY, 10066, u"Répertoire non vide"},
    {0, 11001, u"Hôte non trouvé."},
};

}  // namespace

int SocketErrorNumberOf(int systemError) {
  // Answered before the scan, because the host-not-found row has 0 in its errno column and would
  // turn "no error" into 11001.
  if (systemError == 0) return 0;
  for (const SocketError& row : kSocketErrors) {
    if (row.systemError == systemError) return row.number;
  }
  // The code passes through as it is: EIO, which is 5 on Linux, has no row and comes back as 5.
  return systemError;
}

StringView SocketErrorDescription(int errorNumber) {
  for (const SocketError& row : kSocketErrors) {
    if (row.number == errorNumber) return row.description;
  }
  return {};
}

String SocketErrorMessage(int errorNumber) {
  // For 10061 this gives "Erreur de socket n° 10061", a line break and "Connexion refusée."; for a
  // number outside the table nothing follows the line break.
  return u"Erreur de socket n° " + core::IntToStr(errorNumber) + u"\r\n" +
         String(SocketErrorDescription(errorNumber));
}

void RaiseSocketError(int errorNumber) {
  String message = SocketErrorMessage(errorNumber);
  // A separate exception type lets a caller tell a socket closed under it from a network failure.
  if (errorNumber == kNotASocket) VxNotASocketError::Toss(message, errorNumber);
  VxSocketError::Toss(message, errorNumber);
}

bool IsPeerGone(const VxSocketError& error) {
  const int number = error.LastError();
  // LastError holds a table number, so the errno names go through the same mapping before they are
  // compared. ESHUTDOWN gives 10058, which EPIPE shares, so a send to a closed peer counts as
  // well; a time-out (10060) does not.
  return number == SocketErrorNumberOf(ECONNABORTED) || number == SocketErrorNumberOf(ECONNRESET) ||
         number == SocketErrorNumberOf(ESHUTDOWN);
}

}  // namespace net
