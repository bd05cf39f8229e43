// One running copy per settings file: a launch that would use the settings
// file of a copy already running hands over to it (that copy shows its
// window) and ends. Copies in other folders have other settings files, so
// they are other programs and run side by side.
//
// The copies meet on a local socket whose name comes from the settings
// file's path and the user, so that two users never meet.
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

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString name, QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const QString& Name() const { return FName; }

  // Asks the copy listening under the name to show itself and waits for
  // its answer; true when it answered. Blocks for a short while at most.
  bool HandOverToRunningCopy() const;
  // Listens under the name, taking over what a copy that ended without
  // cleaning up left behind; false when that fails or when another copy
  // listens there already.
  bool Listen();

  // Run when another launch hands over. Main thread, from the event loop.
  std::function<void()> OnHandOver;

 private:
  void ServePendingConnections();

  const QString FName;
  QLocalServer* FServer = nullptr;  // child object, made by Listen
};

}  // namespace app
