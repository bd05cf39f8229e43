#include "app/SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <utility>

namespace app {

namespace {

// What a new launch says, and what the running copy answers.
constexpr char kShowRequest[] = "afficher\n";
constexpr char kShownAnswer[] = "ok\n";
// How long a launch waits for the running copy at each step; a copy that
// does not answer in that time counts as gone. A copy still building its
// window answers only once its event loop runs, so the wait is generous.
constexpr int kHandOverWait = 10000;  // milliseconds

}  // namespace

QString InstanceName(const String& settingsFile) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QString::fromStdU16String(settingsFile).toUtf8());
  hash.addData(QByteArrayView("\n"));
  hash.addData(QByteArray::number(static_cast<qulonglong>(getuid())));
  return QStringLiteral("velanox-") + QString::fromLatin1(hash.result().toHex().left(16));
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), FName(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOverToRunningCopy() const {
  QLocalSocket socket;
  socket.connectToServer(FName);
  if (!socket.waitForConnected(kHandOverWait)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kHandOverWait)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kHandOverWait)) return false;
  }
  return socket.readLine() == kShownAnswer;
}

bool SingleInstance::Listen() {
  // Listening would take the name over from a copy that holds it (Qt
  // renames its new socket into place), so a live copy is asked first.
  QLocalSocket probe;
  probe.connectToServer(FName);
  if (probe.waitForConnected(kHandOverWait)) return false;
  FServer = new QLocalServer(this);
  // Only this user may hand over to us.
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer, &QLocalServer::newConnection, this, &SingleInstance::ServePendingConnections);
  if (FServer->listen(FName)) return true;
  // What a killed copy left behind, where nobody answers.
  QLocalServer::removeServer(FName);
  return FServer->listen(FName);
}

void SingleInstance::ServePendingConnections() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      const bool asked = socket->readLine() == kShowRequest;
      if (asked && OnHandOver) OnHandOver();
      socket->write(asked ? kShownAnswer : "?\n");
      socket->disconnectFromServer();
    });
  }
}

}  // namespace app
