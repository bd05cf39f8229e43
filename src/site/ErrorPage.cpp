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

}  // namespace site
