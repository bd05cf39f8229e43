/*
 * Shows how the PHP program named in a field would be run. Edits restart a single-shot timer,
 * whose end calls Refresh to check the program and set text and tool tip.
 */
#include "app/PhpWayLabel.h"

#include <QLineEdit>
#include <QTimer>

#include "app/ErrorBox.h"
#include "site/PhpProgram.h"

namespace app {

PhpWayLabel::PhpWayLabel(QLineEdit* field, QWidget* parent)
    : QLabel(parent), FField(field), FCheckTimer(new QTimer(this)) {
  FCheckTimer->setSingleShot(true);
  FCheckTimer->setInterval(kCheckDelay);
  connect(FCheckTimer, &QTimer::timeout, this, &PhpWayLabel::Refresh);
  // Keys at 0, 100 and 200 ms give one check, at 450 ms.
  connect(FField, &QLineEdit::textChanged, FCheckTimer, qOverload<>(&QTimer::start));
  FCheckTimer->start();
}

void PhpWayLabel::Refresh() {
  FCheckTimer->stop();
  const site::PhpProgram program = site::CheckPhpProgram(FField->text().toStdU16String());
  const QString text = WithFrenchSpacing(QString::fromStdU16String(site::PhpWayText(program)));
  // Shortened to the present width; the tool tip keeps the whole text.
  setText(fontMetrics().elidedText(text, Qt::ElideMiddle, width()));
  setToolTip(program.problem.empty()
                 ? text
                 : text + QStringLiteral("\u00A0: ") + QString::fromStdU16String(program.problem));
}

}  // namespace app
