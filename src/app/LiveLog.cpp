#include "app/LiveLog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

LiveLog::LiveLog(QWidget* parent)
    : QWidget(parent),
      FToggle(new QToolButton(this)),
      FOpenLog(new QPushButton(QStringLiteral("Ouvrir le journal"), this)),
      FOpenSite(new QPushButton(QStringLiteral("Ouvrir le dossier du site"), this)),
      FView(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("LiveLog"));
  FToggle->setObjectName(QStringLiteral("LogToggle"));
  FToggle->setText(QStringLiteral("Journal"));
  FToggle->setCheckable(true);
  FToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FToggle->setArrowType(Qt::RightArrow);
  FOpenLog->setObjectName(QStringLiteral("OpenLogButton"));
  FOpenSite->setObjectName(QStringLiteral("OpenSiteButton"));
  FView->setObjectName(QStringLiteral("LogView"));
  FView->setReadOnly(true);
  FView->setLineWrapMode(QPlainTextEdit::NoWrap);
  FView->setFixedHeight(kViewHeight);
  FView->hide();

  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->addWidget(FToggle);
  header->addStretch(1);
  header->addWidget(FOpenLog);
  header->addWidget(FOpenSite);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  layout->addLayout(header);
  layout->addWidget(FView);

  connect(FToggle, &QToolButton::toggled, this, &LiveLog::SetExpanded);
}

void LiveLog::AppendEntry(const QString& entry) {
  QString text = entry;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const bool atEnd = FView->verticalScrollBar()->value() == FView->verticalScrollBar()->maximum();
  FView->appendPlainText(text);
  FEntries.push_back(entry);
  FEntryLines.push_back(static_cast<int>(text.count(QLatin1Char('\n'))) + 1);

  while (FEntries.size() > static_cast<size_t>(kMaxEntries)) {
    // The oldest entry's lines leave the top of the view.
    QTextCursor cursor(FView->document()->firstBlock());
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, FEntryLines.front());
    cursor.removeSelectedText();
    FEntries.pop_front();
    FEntryLines.pop_front();
  }
  // Follows the newest entries unless the user scrolled up to read.
  if (atEnd) FView->verticalScrollBar()->setValue(FView->verticalScrollBar()->maximum());
}

QStringList LiveLog::Entries() const {
  return QStringList(FEntries.begin(), FEntries.end());
}

bool LiveLog::Expanded() const {
  return !FView->isHidden();
}

void LiveLog::SetExpanded(bool expanded) {
  if (expanded == Expanded()) return;
  FView->setVisible(expanded);
  FToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  FToggle->setChecked(expanded);  // its signal comes back here and stops above
  if (OnExpandedChanged) OnExpandedChanged();
}

}  // namespace app
