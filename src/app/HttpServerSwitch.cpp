#include "app/HttpServerSwitch.h"

#include <QDesktopServices>
#include <QUrl>
#include <exception>
#include <memory>

#include "app/ActivityLog.h"
#include "app/ListeningPort.h"
#include "app/ServedAddresses.h"
#include "app/SwitchHost.h"
#include "http/CustomHTTPServer.h"
#include "net/Exceptions.h"
#include "net/SocketHandle.h"
#include "net/Stack.h"
#include "site/PhpGateway.h"
#include "site/RequestHandler.h"

namespace app {

void HttpServerSwitch::Toggle() {
  String caption = FHost.ToggleCaption();
  std::erase(caption, u'&');
  if (caption == kCaptionStopped) {
    StartServing();
  } else {
    FHost.SetToggleCaption(String(kCaptionStopped));
    FServer.SetActive(false);
    StopPhp();
    FHost.WriteLog(u"Désactivation du serveur HTTP.", kLogLevelEvent);
  }
}

void HttpServerSwitch::StartServing() {
  const site::SharedServingSettings settings = FHost.WriteSettings();
  const VxPort port = ListeningPortOf(FHost.PortText());
  // The server is inactive, so no connection thread reads the command
  // handler while it is replaced. The event shares the handler, which lives
  // as long as the server keeps the event.
  const auto handler =
      std::make_shared<const site::RequestHandler>(settings, FHost.RequestHandlerHost());
  FServer.OnCommandGet = [handler](VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                   VxHTTPResponseInfo& AResponseInfo) {
    handler->CommandGet(AContext, ARequestInfo, AResponseInfo);
  };
  // Every method reaches the handler, which refuses those the site does not
  // serve.
  FServer.OnCommandOther = FServer.OnCommandGet;
  // A body the temporary folder had no room for: its 507 page and log entry.
  FServer.OnBodyNotStored = [handler](VxContext*, VxHTTPRequestInfo& ARequestInfo,
                                      VxHTTPResponseInfo& AResponseInfo,
                                      const std::exception& AException) {
    handler->BodyNotStored(ARequestInfo, AResponseInfo, AException);
  };
  // Uploads: their own body limit, refused before the body is read.
  FServer.SetMaxBodyBytes(handler->BodyLimit());
  FServer.OnHeadersAvailable = [handler](VxContext*, const String& AUri, VxHeaderList& AHeaders,
                                         bool& VContinueProcessing) {
    VContinueProcessing = handler->HeadersAllowed(AUri, AHeaders);
  };
  FServer.OnHeadersBlocked = [handler](VxContext*, VxHeaderList&, int& VResponseNo, String&,
                                       String& VContentText) {
    handler->HeadersBlocked(VResponseNo, VContentText);
  };
  // Bindings of an earlier start still carry its port; without them the
  // server makes new ones on DefaultPort.
  FServer.Bindings().Clear();
  FServer.SetDefaultPort(port);
  // Only this computer: the loopback addresses, which no other machine can
  // reach. Otherwise the server binds every address by itself.
  if (settings->loopbackOnly) {
    VxSocketHandle* ipv4 = FServer.Bindings().Add();
    ipv4->SetIPVersion(Vx_IPv4);
    ipv4->SetIP(u"127.0.0.1");
    if (SharedStack() != nullptr && SharedStack()->SupportsIPv6()) {
      VxSocketHandle* ipv6 = FServer.Bindings().Add();
      ipv6->SetIPVersion(Vx_IPv6);
      ipv6->SetIP(u"::1");
    }
  }
  // Port 0 lets the system choose: the IPv6 binding takes the port chosen
  // for the IPv4 one, so that one port number serves both.
  FServer.OnBeforeBind = [server = &FServer](VxSocketHandle* binding) {
    VxSocketHandle* first = server->Bindings()[0];
    if (binding != first && binding->Port() == 0) binding->SetPort(first->Port());
  };
  FServer.SetMaxConnections(
      settings->connectionLimit.value_or(VxCustomHTTPServer::kDefaultMaxConnections));
  try {
    FServer.SetActive(true);
  } catch (const VxCouldNotBindSocketError&) {
    // The engine's text names neither the port nor a way out.
    EPortInUse::Toss(PortInUseMessage(port));
  }
  FHandler = handler;
  FHost.SetToggleCaption(String(kCaptionServing));
  FHost.WriteLog(u"Activation du serveur HTTP.", kLogLevelEvent);
  handler->Php().Start();
}

void HttpServerSwitch::StopPhp() {
  if (!FHandler) return;
  FHandler->Php().Stop();
  FHandler.reset();
}

void HttpServerSwitch::OpenLocalSite() {
  const std::optional<VxPort> port = ServedPort(FServer);
  if (!port) return;
  (void)QDesktopServices::openUrl(QUrl(QString::fromStdU16String(LocalSiteAddress(*port))));
}

void HttpServerSwitch::StopServing() {
  if (FServer.Active()) FServer.SetActive(false);
  StopPhp();
}

std::optional<VxPort> ServedPort(VxHTTPServer& server) {
  if (!server.Active() || server.Bindings().Count() == 0) return std::nullopt;
  return server.Bindings()[0]->Port();
}

}  // namespace app
