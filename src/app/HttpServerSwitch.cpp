#include "app/HttpServerSwitch.h"

#include <QAction>
#include <QDesktopServices>
#include <QUrl>

#include "app/ActivityLog.h"
#include "app/DigitsLineEdit.h"
#include "app/ListeningPort.h"
#include "app/MainWindow.h"
#include "http/CustomHTTPServer.h"
#include "site/PhpGateway.h"
#include "site/LocalAddress.h"

namespace app {
namespace {

QString Q(StringView text) {
  return QString::fromStdU16String(String(text));
}

}  // namespace

void HttpServerSwitch::Toggle() {
  QString caption = FWindow.actActiver->text();
  caption.remove(QLatin1Char('&'));
  VxHTTPServer& server = *FWindow.HTTPServer1;
  if (caption == Q(kCaptionStopped)) {
    FWindow.WriteSettings();
    const VxPort port = ListeningPortOf(FWindow.Edit1->text().toStdU16String());
    // Bindings of an earlier start still carry its port; without them the
    // server makes new ones on DefaultPort.
    server.Bindings().Clear();
    server.SetDefaultPort(port);
    server.SetActive(true);
    FWindow.actActiver->setText(Q(kCaptionServing));
    FWindow.WriteLog(u"Activation du serveur HTTP.", kLogLevelEvent);
    FWindow.Php().Start(FWindow.php);
  } else {
    FWindow.actActiver->setText(Q(kCaptionStopped));
    FWindow.Php().Stop();
    server.SetActive(false);
    FWindow.WriteLog(u"Désactivation du serveur HTTP.", kLogLevelEvent);
  }
}

void HttpServerSwitch::OpenLocalSite() {
  const String address = LocalSiteAddress(FindLocalIP(), FWindow.Edit1->text().toStdU16String());
  (void)QDesktopServices::openUrl(QUrl(Q(address), QUrl::TolerantMode));
}

void HttpServerSwitch::StopServing() {
  VxHTTPServer& server = *FWindow.HTTPServer1;
  FWindow.Php().Stop();
  if (server.Active()) server.SetActive(false);
}

String LocalSiteAddress(StringView address, StringView portText) {
  return u"http://" + String(address) + u":" + String(portText) + u"/index.html";
}

}  // namespace app
