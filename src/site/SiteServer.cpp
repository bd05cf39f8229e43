#include "site/SiteServer.h"

namespace site {

SiteServer::~SiteServer() {
  SetActive(false);
}

void SiteServer::StopServer() {
  FScriptStop.Raise();
  // Their clients read a 503 rather than the end of the connection.
  (void)FScriptStop.AwaitAnswers(kStopAnswersLimit);
  try {
    VxHTTPServer::StopServer();
  } catch (...) {
    FScriptStop.Clear();
    throw;
  }
  FScriptStop.Clear();
}

}  // namespace site
