/*
 * Carries an action's text and enabled state to a button, and the button's clicks back to the
 * action.
 */
#include "app/ActionBinding.h"

#include <QAction>
#include <QHash>
#include <QPushButton>

namespace app {

QString ButtonCaptionOf(const QString& caption) {
  // One letter each, none twice in the window.
  static const QHash<QString, QString> kMarked = {
      {QStringLiteral("Activer"), QStringLiteral("&Activer")},
      {QStringLiteral("Désactiver"), QStringLiteral("&Désactiver")},
      {QStringLiteral("Web local"), QStringLiteral("&Web local")},
      {QStringLiteral("Aide"), QStringLiteral("A&ide")},
      {QStringLiteral("Quitter"), QStringLiteral("&Quitter")},
  };
  return kMarked.value(caption, caption);
}

void BindButtonToAction(QPushButton* button, QAction* action) {
  const auto follow = [button, action] {
    button->setText(ButtonCaptionOf(action->text()));
    button->setEnabled(action->isEnabled());
  };
  // The signal below reports only later changes, so the present state is copied first.
  follow();
  // Passing the button as context ends this connection when it is destroyed, so the lambda never
  // uses a dangling button.
  QObject::connect(action, &QAction::changed, button, follow);
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

}  // namespace app
