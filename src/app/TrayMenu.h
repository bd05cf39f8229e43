// The notification-area icon TrayIcon1 with its menu PopupMenu1: "Afficher
// la fenêtre", Web local, Activer, Aide, a separator line (N1) and Quitter,
// in that order. The entries are the window's own command actions, so they
// carry the same captions and enabled states as the buttons. The right
// button opens the menu at the mouse position (the platform's tray shows
// the context menu); a click (the platform's "trigger") runs OnClick, which
// the window uses to show or hide itself; double and middle clicks do
// nothing of their own.
//
// Main thread only. The icon is visible from construction to destruction.
#pragma once

#include <QObject>
#include <functional>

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
    QAction* afficher;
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

  // Run on a click on the icon. Main thread.
  std::function<void()> OnClick;

 private:
  QMenu* FPopupMenu;           // child of the window
  QSystemTrayIcon* FTrayIcon;  // child of this object
};

}  // namespace app
