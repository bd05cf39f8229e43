#include "site/SiteServer.h"

#include "site/RequestHandler.h"

namespace site {

SiteServer::~SiteServer() {
  SetActive(false);
}

void SiteServer::StopServer() {
  FHandler.EndScripts();
  try {
    VxHTTPServer::StopServer();
  } catch (...) {
    FHandler.AllowScripts();
    throw;
  }
  FHandler.AllowScripts();
}

}  // namespace site
