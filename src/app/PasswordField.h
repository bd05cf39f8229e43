// The "Mot de passe" setting: a field that never shows a password and a
// button that removes the one set.
//
// The settings file holds a hash only, so the field never holds the
// password set: empty, it says by its placeholder whether one is set
// ("défini : tapez pour le changer") or not ("aucun"). Typing replaces the
// password at the next save; "Retirer" removes it (the site is then open to
// all at the next start). The field echoes dots only.
//
// Main thread only, like every widget.
#pragma once

#include <QWidget>

#include "core/Text.h"

class QLineEdit;
class QToolButton;

namespace app {

class PasswordField : public QWidget {
  Q_OBJECT

 public:
  explicit PasswordField(QWidget* parent = nullptr);

  // The hash the settings file holds now (empty: none): the field is
  // emptied and its placeholder and the button say whether one is set.
  void SetStoredHash(const String& hash);
  // What the settings file should hold: the hash of the text typed (UTF-8)
  // when there is one, else nothing after "Retirer", else the stored hash.
  // Changes nothing. Raises site::EPasswordHashError.
  String HashToSave() const;
  // Whether a password is set or typed.
  bool HasPassword() const;

  QLineEdit* Edit() const { return FEdit; }              // "PasswordEdit"
  QToolButton* RemoveButton() const { return FRemove; }  // "RemovePasswordButton"

 protected:
  // Follows the field's enabled state (locked while serving) on the button.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowState();

  QLineEdit* FEdit;       // child widget
  QToolButton* FRemove;   // child widget
  String FStored;         // the hash as last loaded or saved
  bool FRemoved = false;  // "Retirer" clicked since
};

}  // namespace app
