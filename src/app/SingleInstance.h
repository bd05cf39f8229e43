// One running copy per settings file: a launch that would use the settings
// file of a copy already running hands over to it (that copy shows its
// window) and ends. Copies in other folders have other settings files, so
// they are other programs and run side by side.
//
// The copies meet on a local socket whose name comes from the settings
// file's path and the user, in a folder that only this user can enter
// (InstanceFolder), and each side checks that the other runs as this user:
// another user can neither stop a launch nor be shown a window.
//
// Main thread only, except HandOverToRunningCopy (any thread).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "core/Text.h"

class QLocalServer;

namespace app {

// "velanox-" and 16 hexadecimal digits of a hash of the settings file's
// path and this user's id.
QString InstanceName(const String& settingsFile);

// The folder where this user's copies meet: `runtimeFolder`
// ($XDG_RUNTIME_DIR, may be null or empty) when it is a folder (not a
// link) owned by this user that nobody else may enter; otherwise
// `tempFolder` + "/velanox-<uid>", made (0700) when missing and taken on the
// same conditions; otherwise empty: there is no safe place to meet.
String InstanceFolder(const char* runtimeFolder, const String& tempFolder);
// The socket's full path for the settings file: InstanceFolder of this
// process's XDG_RUNTIME_DIR and temporary folder, then InstanceName; empty
// when there is no safe place to meet.
QString InstanceAddress(const String& settingsFile);

// "VELANOX ne peut pas vérifier s'il fonctionne déjà : aucun dossier réservé
// à cet utilisateur (<folder>)." for a launch that goes on without meeting.
String NoMeetingPlaceNotice(const String& tempFolder);

// Whether the process at the other end of a connected local socket runs as
// this process's (effective) user.
bool PeerIsThisUser(qintptr socketDescriptor);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `address`: the socket's full path (InstanceAddress).
  explicit SingleInstance(QString address, QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const QString& Address() const { return FAddress; }

  // Asks the copy listening at the address to show itself and waits for
  // its answer; true when a copy of this user answered. Blocks for a short
  // while at most.
  bool HandOverToRunningCopy() const;
  // Listens at the address, taking over what a copy that ended without
  // cleaning up left behind, or a socket of another user; false when that
  // fails or when a copy of this user listens there already.
  bool Listen();

  // Run when another launch of this user hands over. Main thread, from the
  // event loop.
  std::function<void()> OnHandOver;

 private:
  void ServePendingConnections();

  const QString FAddress;
  QLocalServer* FServer = nullptr;  // child object, made by Listen
};

}  // namespace app
