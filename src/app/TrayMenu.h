// The notification-area icon TrayIcon1 with its menu PopupMenu1: Web local,
// Activer, Aide, a separator line (N1) and Quitter, in that order. The
// entries are the window's own command actions, so they carry the same
// captions and enabled states as the buttons. The right button opens the
// menu at the mouse position (the platform's tray shows the context menu);
// left clicks and double clicks do nothing.
//
// Main thread only. The icon is visible from construction to destruction.
#pragma once

#include <QObject>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace app {

class TrayMenu : public QObject {
  Q_OBJECT

 public:
  // The window's command actions; borrowed, they outlive the tray.
  struct Commands {
    QAction* webLocal;
    QAction* activer;
    QAction* aide;
    QAction* quitter;
  };

  // `window` owns this object, the menu and the icon.
  TrayMenu(QWidget* window, const QIcon& icon, const QString& toolTip, const Commands& commands);
  ~TrayMenu() override;

  QSystemTrayIcon* TrayIcon1() const { return FTrayIcon; }
  QMenu* PopupMenu1() const { return FPopupMenu; }

 private:
  QMenu* FPopupMenu;           // child of the window
  QSystemTrayIcon* FTrayIcon;  // child of this object
};

}  // namespace app
