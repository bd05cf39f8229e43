#include "app/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <string>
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

// A folder, not a link to one, of this user, that no one else may enter
// or change.
bool IsPrivateFolder(const std::string& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// "<tempFolder>/velanox-<uid>", the folder of our own when the runtime
// folder will not do.
String OwnTempFolder(const String& tempFolder) {
  return tempFolder + u"/velanox-" + core::IntToStr(static_cast<int64_t>(geteuid()));
}

// The connection's peer runs as this user; false when it cannot be told.
bool ConnectedToThisUser(const QLocalSocket& socket) {
  return socket.state() == QLocalSocket::ConnectedState &&
         PeerIsThisUser(socket.socketDescriptor());
}

}  // namespace

QString InstanceName(const String& settingsFile) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QString::fromStdU16String(settingsFile).toUtf8());
  hash.addData(QByteArrayView("\n"));
  hash.addData(QByteArray::number(static_cast<qulonglong>(getuid())));
  return QStringLiteral("velanox-") + QString::fromLatin1(hash.result().toHex().left(16));
}

String InstanceFolder(const char* runtimeFolder, const String& tempFolder) {
  if (runtimeFolder != nullptr && *runtimeFolder != '\0' && IsPrivateFolder(runtimeFolder)) {
    return core::FromUtf8(runtimeFolder);
  }
  // The name is one anybody can guess, so whoever made it must be checked:
  // a folder of another user, or one open to others, is not used.
  const String own = OwnTempFolder(tempFolder);
  const std::string path = core::ToUtf8(own);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return String();
  return IsPrivateFolder(path) ? own : String();
}

QString InstanceAddress(const String& settingsFile) {
  const String folder =
      InstanceFolder(std::getenv("XDG_RUNTIME_DIR"), QDir::tempPath().toStdU16String());
  if (folder.empty()) return QString();
  return QString::fromStdU16String(folder) + QLatin1Char('/') + InstanceName(settingsFile);
}

String NoMeetingPlaceNotice(const String& tempFolder) {
  return u"VELANOX ne peut pas vérifier s'il fonctionne déjà : aucun dossier réservé à cet "
         u"utilisateur (" +
         OwnTempFolder(tempFolder) + u").";
}

bool PeerIsThisUser(qintptr socketDescriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  const int fd = static_cast<int>(socketDescriptor);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return false;
  }
  return peer.uid == geteuid();
}

SingleInstance::SingleInstance(QString address, QObject* parent)
    : QObject(parent), FAddress(std::move(address)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOverToRunningCopy() const {
  QLocalSocket socket;
  socket.connectToServer(FAddress);
  if (!socket.waitForConnected(kHandOverWait)) return false;
  // Whoever else listens there is not a copy of ours: the launch goes on.
  if (!ConnectedToThisUser(socket)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kHandOverWait)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kHandOverWait)) return false;
  }
  return socket.readLine() == kShownAnswer;
}

bool SingleInstance::Listen() {
  // Listening would take the address over from a copy that holds it (Qt
  // renames its new socket into place), so a live copy is asked first.
  QLocalSocket probe;
  probe.connectToServer(FAddress);
  if (probe.waitForConnected(kHandOverWait) && ConnectedToThisUser(probe)) return false;
  probe.abort();
  FServer = new QLocalServer(this);
  // Only this user may hand over to us.
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer, &QLocalServer::newConnection, this, &SingleInstance::ServePendingConnections);
  if (FServer->listen(FAddress)) return true;
  // What a killed copy left behind, where nobody answers, or another
  // user's socket.
  QLocalServer::removeServer(FAddress);
  return FServer->listen(FAddress);
}

void SingleInstance::ServePendingConnections() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Another user's launch is not answered.
    if (!PeerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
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
