#include "site/ErrorPage.h"

#include "site/HtmlText.h"

namespace site {
namespace {

// The frame every page shares around its sentence, "<before>document<after>".
String Page(int code, StringView before, StringView document, StringView after) {
  const String number = core::IntToStr(code);
  String page = u"<html><head><title>VELANOX : Erreur " + number +
                u"</title></head><body><b>VELANOX</b><hr>Erreur " + number + u" : ";
  page += before;
  AppendHtmlEscaped(page, document);
  page += after;
  page += u"</body></html>";
  return page;
}

}  // namespace

String NotFoundPage(StringView document) {
  return Page(404, u"l'url spécifiée \"", document, u"\" est introuvable sur ce serveur.");
}

String UnreadableFilePage(StringView document) {
  return Page(500, u"le fichier \"", document, u"\" ne peut pas être lu.");
}

String ScriptTimedOutPage(StringView document, int seconds) {
  return Page(504, u"le script \"", document,
              u"\" n'a pas terminé dans le délai de " + core::IntToStr(seconds) +
                  u" s ; il a été interrompu.");
}

String ScriptStoppedPage(StringView document) {
  return Page(503, u"le script \"", document, u"\" a été interrompu par l'arrêt du serveur.");
}

String NoPhpPage() {
  return Page(502,
              u"aucun interpréteur PHP utilisable ; le journal de VELANOX en donne la raison. "
              u"Indiquez le programme PHP, par exemple /usr/bin/php-cgi, dans le champ « PHP » "
              u"de la fenêtre de VELANOX (clé php du fichier de réglages), puis relancez le "
              u"serveur.",
              u"", u"");
}

String WorkerFailedPage() {
  return Page(502,
              u"le processus PHP s'est arrêté sans donner de réponse complète. Le journal de "
              u"VELANOX en donne la raison.",
              u"", u"");
}

String PhpStoppedPage() {
  return Page(503, u"le service PHP est arrêté.", u"", u"");
}

String MethodNotAllowedPage(StringView method, StringView document) {
  return Page(405, u"la méthode \"" + HtmlEscape(method) + u"\" n'est pas autorisée pour l'url \"",
              document, u"\".");
}

}  // namespace site
