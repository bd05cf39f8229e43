/*
 * Edits a password of which only the hash is kept. Typed text counts first, then the removal flag,
 * then the stored hash. HashToSave and HasPassword both follow that order, and ShowState brings
 * the placeholder and the button in line after each change.
 */
#include "app/PasswordField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "site/PasswordHash.h"

namespace app {

PasswordField::PasswordField(QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)), FRemove(new QToolButton(this)) {
  setObjectName(QStringLiteral("PasswordField"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  FEdit->setObjectName(QStringLiteral("PasswordEdit"));
  FEdit->setEchoMode(QLineEdit::Password);
  FEdit->setToolTip(
      QStringLiteral("Demandé à chaque visiteur (n'importe quel nom d'utilisateur). Seule une "
                     "empreinte en est gardée dans les réglages."));
  FRemove->setObjectName(QStringLiteral("RemovePasswordButton"));
  FRemove->setText(QStringLiteral("Retirer"));
  FRemove->setToolTip(QStringLiteral("Ne plus demander de mot de passe"));
  row->addWidget(FEdit, 1);
  row->addWidget(FRemove);
  FEdit->installEventFilter(this);
  // The flag is set before the clearing, whose textChanged signal already runs ShowState. An empty
  // field sends no such signal, hence the call of its own.
  connect(FRemove, &QToolButton::clicked, this, [this] {
    FRemoved = true;
    FEdit->clear();
    ShowState();
  });
  connect(FEdit, &QLineEdit::textChanged, this, [this] { ShowState(); });
  ShowState();
}

void PasswordField::SetStoredHash(const String& hash) {
  FStored = hash;
  FRemoved = false;
  FEdit->clear();
  ShowState();
}

String PasswordField::HashToSave() const {
  // Text typed after a removal wins over it; erased again, the result is empty, since FRemoved
  // stays set until SetStoredHash.
  const QString typed = FEdit->text();
  if (!typed.isEmpty()) return site::MakePasswordHash(typed.toUtf8().toStdString());
  return FRemoved ? String() : FStored;
}

bool PasswordField::HasPassword() const {
  return !FEdit->text().isEmpty() || (!FRemoved && !FStored.empty());
}

void PasswordField::ShowState() {
  const bool set = !FRemoved && !FStored.empty();
  FEdit->setPlaceholderText(set ? QStringLiteral("défini\u00A0: tapez pour le changer")
                                : QStringLiteral("aucun"));
  // With text typed but no hash stored, the button stays enabled and serves to drop that text.
  FRemove->setEnabled(FEdit->isEnabled() && HasPassword());
}

bool PasswordField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::EnabledChange) ShowState();
  return QWidget::eventFilter(watched, event);
}

}  // namespace app
