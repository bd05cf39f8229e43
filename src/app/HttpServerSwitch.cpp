#include "app/HttpServerSwitch.h"

#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "app/ActivityLog.h"
#include "app/ListeningPort.h"
#include "app/ServedAddresses.h"
#include "app/ServerCertificate.h"
#include "app/SwitchHost.h"
#include "http/CustomHTTPServer.h"
#include "net/Exceptions.h"
#include "net/ServerIOHandlerTLS.h"
#include "net/SocketHandle.h"
#include "net/Stack.h"
#include "net/TlsContext.h"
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
  // The head is judged before any body is read: the site password, then an
  // upload's announced size against its own limit.
  FServer.SetMaxBodyBytes(handler->BodyLimit());
  FServer.OnHeadersAvailable = [handler](VxContext* AContext, const String& AUri,
                                         VxHeaderList& AHeaders, bool& VContinueProcessing) {
    VContinueProcessing = handler->HeadersAvailable(AContext, AUri, AHeaders);
  };
  FServer.OnHeadersBlocked = [handler](VxContext*, VxHeaderList& AHeaders, int& VResponseNo,
                                       String&, String& VContentText) {
    handler->HeadersBlocked(AHeaders, VResponseNo, VContentText);
  };
  FServer.OnHeadersRefused = [handler](VxContext*, VxHeaderList& AHeaders,
                                       VxHTTPResponseInfo& AResponseInfo) {
    handler->HeadersRefused(AHeaders, AResponseInfo);
  };
  MakeBindings(*settings, port);
  FServer.SetMaxConnections(
      settings->connectionLimit.value_or(VxCustomHTTPServer::kDefaultMaxConnections));
  try {
    FServer.SetActive(true);
  } catch (const VxCouldNotBindSocketError&) {
    // The engine's text names neither the port nor a way out. The binding
    // that failed is the one whose socket is still open.
    VxPort taken = port;
    for (int i = 0; i < FServer.Bindings().Count(); ++i) {
      if (FServer.Bindings()[i]->HandleAllocated()) taken = FServer.Bindings()[i]->Port();
    }
    EPortInUse::Toss(PortInUseMessage(taken));
  }
  FHandler = handler;
  FHost.SetToggleCaption(String(kCaptionServing));
  FHost.WriteLog(u"Activation du serveur HTTP.", kLogLevelEvent);
  handler->CheckPasswordSetting();
  handler->Php().Start();
}

HttpServerSwitch::HttpServerSwitch(SwitchHost& host, VxHTTPServer& server)
    : FHost(host), FServer(server) {}

HttpServerSwitch::~HttpServerSwitch() {
  if (FConnectionFactory && FServer.IOHandler() == FConnectionFactory.get()) {
    if (FServer.Active()) FServer.SetActive(false);
    FServer.SetIOHandler(nullptr);
  }
}

void HttpServerSwitch::MakeBindings(const site::ServingSettings& settings, VxPort port) {
  // Bindings of an earlier start still carry its port.
  FServer.Bindings().Clear();
  FServer.SetDefaultPort(port);
  const bool ipv6 = SharedStack() != nullptr && SharedStack()->SupportsIPv6();
  // Only this computer: the loopback addresses, which no other machine can
  // reach; otherwise every address. Plain first, then TLS, each IPv4 then IPv6.
  const auto add = [&](VxPort bindingPort, VxIPVersion version) {
    VxSocketHandle* binding = FServer.Bindings().Add();
    binding->SetIPVersion(version);
    binding->SetPort(bindingPort);
    if (settings.loopbackOnly) binding->SetIP(version == Vx_IPv4 ? u"127.0.0.1" : u"::1");
    return binding;
  };
  const auto addBoth = [&](VxPort bindingPort) {
    std::vector<VxSocketHandle*> made = {add(bindingPort, Vx_IPv4)};
    if (ipv6) made.push_back(add(bindingPort, Vx_IPv6));
    return made;
  };
  const std::vector<VxSocketHandle*> plain = addBoth(port);
  std::vector<VxSocketHandle*> secure;
  if (settings.httpsPort) {
    if (settings.ownCertificate) {
      std::vector<site::MachineAddress> machine;
      try {
        machine = site::MachineAddresses();
      } catch (const std::exception&) {
        // The loopback names still go in.
      }
      if (EnsureOwnCertificate(core::ToUtf8(settings.certificateFile),
                               core::ToUtf8(settings.keyFile),
                               MachineNames(MachineHostName(), machine), std::time(nullptr))) {
        FHost.WriteLog(u"Certificat HTTPS créé : " + settings.certificateFile, kLogLevelEvent);
      }
    }
    // Read before any binding: a certificate that cannot be used stops the start.
    std::shared_ptr<const net::TlsContext> context = net::TlsContext::FromFiles(
        core::ToUtf8(settings.certificateFile), core::ToUtf8(settings.keyFile));
    secure = addBoth(*settings.httpsPort);
    if (!FConnectionFactory) FConnectionFactory = std::make_unique<VxServerIOHandlerTLS>();
    FConnectionFactory->SetSecure(std::move(context), {secure.begin(), secure.end()});
    FServer.SetIOHandler(FConnectionFactory.get());
  } else if (FConnectionFactory && FServer.IOHandler() == FConnectionFactory.get()) {
    FServer.SetIOHandler(nullptr);
  }
  // Port 0 lets the system choose: each IPv6 binding takes the port chosen
  // for its IPv4 one, so that one port number serves both.
  FServer.OnBeforeBind = [plainFirst = plain.front(),
                          secureFirst = secure.empty() ? nullptr : secure.front(),
                          secureBindings = secure](VxSocketHandle* binding) {
    if (binding->Port() != 0) return;
    const bool isSecure =
        std::find(secureBindings.begin(), secureBindings.end(), binding) != secureBindings.end();
    VxSocketHandle* first = isSecure ? secureFirst : plainFirst;
    if (binding != first) binding->SetPort(first->Port());
  };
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

std::optional<VxPort> ServedHttpsPort(VxHTTPServer& server) {
  if (!server.Active()) return std::nullopt;
  const auto* factory = dynamic_cast<const VxServerIOHandlerTLS*>(server.IOHandler());
  if (factory == nullptr) return std::nullopt;
  for (int i = 0; i < server.Bindings().Count(); ++i) {
    if (factory->IsSecure(server.Bindings()[i])) return server.Bindings()[i]->Port();
  }
  return std::nullopt;
}

std::optional<VxPort> ServedPort(VxHTTPServer& server) {
  if (!server.Active() || server.Bindings().Count() == 0) return std::nullopt;
  return server.Bindings()[0]->Port();
}

}  // namespace app
