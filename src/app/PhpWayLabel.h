// The label beside the PHP field that says which way the setting runs
// scripts: "FastCGI : <program>", "Ligne de commande" or "PHP introuvable"
// (site::PhpWayText), with the reason in its tool tip. It checks the field's
// text a moment after each change (loading the settings sets it too), so
// typing a path does not start the program at every key.
//
// Main thread only.
#pragma once

#include <QLabel>

class QLineEdit;
class QTimer;

namespace app {

class PhpWayLabel : public QLabel {
  Q_OBJECT

 public:
  // Pause after the last change of the field before the check, in ms.
  static constexpr int kCheckDelay = 250;

  // `field` is borrowed; it and the label share a parent that outlives both.
  PhpWayLabel(QLineEdit* field, QWidget* parent);

  // Checks the field's text now (starts its program with "-v").
  void Refresh();

 private:
  QLineEdit* const FField;
  QTimer* const FCheckTimer;  // child object
};

}  // namespace app
