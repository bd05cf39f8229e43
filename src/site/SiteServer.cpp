#include "site/SiteServer.h"

namespace site {

SiteServer::~SiteServer() {
  SetActive(false);
}

void SiteServer::StopServer() {
  FScriptStop.Raise();
  try {
    VxHTTPServer::StopServer();
  } catch (...) {
    FScriptStop.Clear();
    throw;
  }
  FScriptStop.Clear();
}

}  // namespace site
