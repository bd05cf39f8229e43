/*
 * Maps a status code to its French reason text by searching a constant table, with one fixed text
 * for codes the table lacks. Nothing changes at run time, so any thread may ask without a lock.
 */
#include "http/HTTPStatus.h"

#include <array>

namespace {

// Text views a string literal, so a row owns nothing and the table can be built at compile time.
struct StatusRow {
  int Code;
  StringView Text;
};

// The size must follow the rows. One row too many does not compile, but one too few leaves a
// zeroed row, and code 0 would then return an empty text instead of the fallback.
constexpr std::array<StatusRow, 40> kStatusTable = {{
    {http::status::kContinue, u"Continuer"},
    {http::status::kOk, u"OK"},
    {http::status::kCreated, u"Créé"},
    {http::status::kAccepted, u"Accepté"},
    {http::status::kNonAuthoritative, u"Informations ne faisant pas autorité"},
    {http::status::kNoContent, u"Pas de contenu"},
    {http::status::kResetContent, u"Réinitialiser le contenu"},
    {http::status::kPartialContent, u"Contenu partiel"},
    {http::status::kMovedPermanently, u"Déplacé de façon permanente"},
    {http::status::kFound, u"Déplacé de façon temporaire"},
    {http::status::kSeeOther, u"Voir autre"},
    {http::status::kNotModified, u"Non modifié"},
    {http::status::kUseProxy, u"Utiliser le proxy"},
    {http::status::kBadRequest, u"Requête incorrecte"},
    {http::status::kUnauthorized, u"Non autorisé"},
    {http::status::kForbidden, u"Interdit"},
    {http::status::kNotFound, u"Introuvable"},
    {http::status::kMethodNotAllowed, u"Méthode non autorisée"},
    {http::status::kNotAcceptable, u"Inacceptable"},
    {http::status::kProxyAuthenticationRequired, u"Authentification du proxy requise"},
    {http::status::kRequestTimeout, u"Délai de requête"},
    {http::status::kConflict, u"Conflit"},
    {http::status::kGone, u"Parti"},
    {http::status::kLengthRequired, u"Longueur requise"},
    {http::status::kPreconditionFailed, u"Échec de la précondition"},
    {http::status::kContentTooLarge, u"Entité de requête trop longue"},
    {http::status::kUriTooLong, u"URI de requête trop longue. 8 Kio max"},
    {http::status::kUnsupportedMediaType, u"Type de support non supporté"},
    {http::status::kExpectationFailed, u"Echec de l'attente"},
    {http::status::kPreconditionRequired, u"Précondition requise"},
    {http::status::kTooManyRequests, u"Trop de requêtes"},
    {http::status::kHeaderFieldsTooLarge, u"Champs d'en-tête de la requête trop grands"},
    {http::status::kInternalServerError, u"Erreur serveur interne"},
    {http::status::kNotImplemented, u"Non implémenté"},
    {http::status::kBadGateway, u"Passerelle incorrecte"},
    {http::status::kServiceUnavailable, u"Service indisponible"},
    {http::status::kGatewayTimeout, u"Délai de passerelle"},
    {http::status::kVersionNotSupported, u"Version HTTP non supportée"},
    {http::status::kInsufficientStorage, u"Stockage insuffisant"},
    {http::status::kNetworkAuthenticationRequired, u"Authentification du réseau requise"},
}};

// Also the result for kRangeNotSatisfiable, which has a constant but no row.
constexpr StringView kUnknownResponseText = u"Code de réponse inconnu";

}  // namespace

namespace http {

// Searches row by row, so the order of rows matters only if a code were listed twice: the first
// would win. 404 gives "Introuvable", 299 the fallback. The returned view points at static text
// and stays valid for the whole run.
StringView ResponseTextOf(int responseNo) {
  for (const StatusRow& row : kStatusTable) {
    if (row.Code == responseNo) return row.Text;
  }
  return kUnknownResponseText;
}

}  // namespace http
