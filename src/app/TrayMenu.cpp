/*
 * Shows a system tray icon with a menu of the commands it is given, and passes a plain click on it
 * to OnClick.
 */
#include "app/TrayMenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace app {

TrayMenu::TrayMenu(QWidget* window, const QIcon& icon, const QString& toolTip,
                   const Commands& commands)
    : QObject(window), FPopupMenu(new QMenu(window)), FTrayIcon(new QSystemTrayIcon(this)) {
  setObjectName(QStringLiteral("TrayMenu"));
  FPopupMenu->setObjectName(QStringLiteral("PopupMenu1"));
  FPopupMenu->addAction(commands.afficher);  // Afficher1
  FPopupMenu->addAction(commands.webLocal);  // Weblocal1
  FPopupMenu->addAction(commands.activer);   // Activer1
  FPopupMenu->addAction(commands.aide);      // Aide1
  FPopupMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
  FPopupMenu->addAction(commands.quitter);  // Quitter1

  FTrayIcon->setObjectName(QStringLiteral("TrayIcon1"));
  FTrayIcon->setIcon(icon);
  FTrayIcon->setToolTip(toolTip);
  // The tray icon does not own the menu; the window, its parent, deletes it.
  FTrayIcon->setContextMenu(FPopupMenu);
  connect(FTrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as a double click, are ignored; OnClick is tested at each click,
            // so it may be set late.
            if (reason == QSystemTrayIcon::Trigger && OnClick) OnClick();
          });
  FTrayIcon->show();
}

TrayMenu::~TrayMenu() {
  // The icon itself is deleted later, with this object's children.
  FTrayIcon->hide();
}

}  // namespace app
