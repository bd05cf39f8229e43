/*
 * Builds the small HTML error pages sent when PHP cannot answer. Each public function only chooses
 * a status and a French message; Page puts both into one shared frame, so the code in the title
 * and the one in the text agree.
 */
#include "site/GatewayPage.h"

#include "site/HtmlText.h"

namespace site {
namespace {

// `text` goes in as markup, unescaped: a caller must escape whatever comes from outside, as
// NoPhpPage does with `problem`.
String Page(int status, StringView text) {
  const String code = core::IntToStr(status);
  return u"<html><head><title>VELANOX : Erreur " + code +
         u"</title></head><body><b>VELANOX</b><hr>Erreur " + code + u" : " + String(text) +
         u"</body></html>";
}

}  // namespace

String NoPhpPage(StringView problem) {
  return Page(502, u"aucun interpréteur PHP utilisable (" + HtmlEscape(problem) +
                       u"). Indiquez le programme PHP, par exemple /usr/bin/php-cgi, dans le "
                       u"champ « PHP » de la fenêtre de VELANOX (clé php du fichier de "
                       u"réglages), puis relancez le serveur.");
}

String WorkerFailedPage() {
  return Page(502,
              u"le processus PHP s'est arrêté sans donner de réponse complète. Le journal "
              u"de VELANOX en donne la raison.");
}

String PhpStoppedPage() {
  return Page(503, u"le service PHP est arrêté.");
}

String TimeLimitPage(int seconds) {
  return Page(504, u"le script PHP n'a pas fini dans le délai de " + core::IntToStr(seconds) +
                       u" secondes (réglage delaiPHP).");
}

}  // namespace site
