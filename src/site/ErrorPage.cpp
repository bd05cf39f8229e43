/*
 * Builds the French HTML error pages as whole strings. Each public function picks a status code
 * and a sentence cut into up to three pieces, and Page sets them in one shared frame. Page escapes
 * only the middle piece, so request text placed in an outer piece has to go through HtmlEscape
 * first. The functions return text alone: the code is merely printed in it, and the response's own
 * status must be set separately to match.
 */
#include "site/ErrorPage.h"

#include "http/HTTPStatus.h"
#include "site/FolderListing.h"
#include "site/HtmlText.h"

namespace site {
namespace {

// The frame every page shares around its sentence, "<before>document<after>".
String Page(int code, StringView before, StringView document, StringView after) {
  // Used in both the title and the body, so 404 shows "Erreur 404" in each.
  const String number = core::IntToStr(code);
  String page = u"<html><head><title>VELANOX : Erreur " + number +
                u"</title></head><body><b>VELANOX</b><hr>Erreur " + number + u" : ";
  // Added as markup, unlike the document that follows: a "<" in this piece would reach the browser
  // unchanged.
  page += before;
  AppendHtmlEscaped(page, document);
  page += after;
  page += u"</body></html>";
  return page;
}

}  // namespace

String NotFoundPage(StringView document) {
  return Page(http::status::kNotFound, u"l'url spécifiée \"", document,
              u"\" est introuvable sur ce serveur.");
}

String UnreadableFilePage(StringView document) {
  return Page(http::status::kInternalServerError, u"le fichier \"", document,
              u"\" ne peut pas être lu.");
}

String ScriptTimedOutPage(StringView document, int seconds) {
  // The joined last piece is a temporary that lives until the call returns, and Page copies it
  // into its result, so the view does not outlast it.
  return Page(http::status::kGatewayTimeout, u"le script \"", document,
              u"\" n'a pas terminé dans le délai de " + core::IntToStr(seconds) +
                  u" s ; il a été interrompu.");
}

String ScriptStoppedPage(StringView document) {
  return Page(http::status::kServiceUnavailable, u"le script \"", document,
              u"\" a été interrompu par l'arrêt du serveur.");
}

String NoPhpPage() {
  // The whole sentence goes in the first piece; with no request text in it, nothing needs
  // escaping.
  return Page(http::status::kBadGateway,
              u"aucun interpréteur PHP utilisable ; le journal de VELANOX en donne la raison. "
              u"Indiquez le programme PHP, par exemple /usr/bin/php-cgi, dans le champ « PHP » "
              u"de la fenêtre de VELANOX (clé php du fichier de réglages), puis relancez le "
              u"serveur.",
              u"", u"");
}

String WorkerFailedPage() {
  return Page(http::status::kBadGateway,
              u"le processus PHP s'est arrêté sans donner de réponse complète. Le journal de "
              u"VELANOX en donne la raison.",
              u"", u"");
}

String PhpStoppedPage() {
  return Page(http::status::kServiceUnavailable, u"le service PHP est arrêté.", u"", u"");
}

String EmptyScriptErrorPage(StringView document) {
  return Page(http::status::kInternalServerError, u"le script PHP \"", document,
              u"\" n'a rien renvoyé. Les détails sont dans le journal de VELANOX.");
}

String InsufficientStoragePage(StringView document) {
  return Page(http::status::kInsufficientStorage, u"le contenu envoyé à l'url \"", document,
              u"\" n'a pas pu être reçu : le dossier temporaire du serveur est plein.");
}

String MethodNotAllowedPage(StringView method, StringView document) {
  return Page(http::status::kMethodNotAllowed,
              u"la méthode \"" + HtmlEscape(method) + u"\" n'est pas autorisée pour l'url \"",
              document, u"\".");
}

String UploadTooLargePage(int64_t limit) {
  return Page(http::status::kContentTooLarge,
              u"l'envoi dépasse la taille permise de " + SizeText(limit) + u" (" +
                  core::IntToStr(limit) + u" octets).",
              u"", u"");
}

String UploadMalformedPage(StringView document) {
  return Page(http::status::kBadRequest, u"l'envoi de fichiers au dossier \"", document,
              u"\" n'est pas un formulaire multipart/form-data valide.");
}

String UploadRefusedPage(StringView document, const std::vector<String>& refused) {
  String names;
  for (const String& name : refused) {
    // Still empty at the first name, so the separator falls only between names: a and b give "a",
    // "b".
    if (!names.empty()) names += u", ";
    names += u"\"" + HtmlEscape(name) + u"\"";
  }
  return Page(http::status::kBadRequest, u"aucun fichier reçu dans le dossier \"", document,
              u"\" ; noms refusés : " + names + u".");
}

String UploadNotWrittenPage(StringView document, bool noRoom) {
  // noRoom is tested twice, for the code and for the ending, and the two must agree: 507 goes with
  // the full disk, 403 with the pointer to the log.
  return Page(
      noRoom ? http::status::kInsufficientStorage : http::status::kForbidden,
      u"les fichiers envoyés n'ont pas pu être écrits dans le dossier \"", document,
      noRoom ? u"\" : le disque est plein." : u"\". Le journal de VELANOX en donne la raison.");
}

}  // namespace site
