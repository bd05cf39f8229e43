#include "site/ErrorPage.h"

#include "site/HtmlText.h"

namespace site {

String NotFoundPage(StringView document, StringView mendedPath) {
  String page =
      u"<html><head><title>VELANOX : Erreur 404</title></head><body><b>VELANOX</b><hr>"
      u"Erreur 404 : l'url spécifiée \"";
  page += HtmlEscape(document);
  page += u"\" est introuvable sur ce serveur.";
  page += HtmlEscape(mendedPath);
  page += u"</body></html>";
  return page;
}

}  // namespace site
