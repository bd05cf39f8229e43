/*
 * Keeps a bounded list of log entries and mirrors it in a text view that can be folded. Post
 * queues entries under a lock and starts a timer; TakePosted then hands the whole batch to
 * AppendEntries, which updates the list first and the view second. While the view is off screen
 * only the list advances, and FViewBehind makes the next Show event rebuild the text. FEntries and
 * FEntryLines move in step, since the line counts decide how much text to cut from the top.
 */
#include "app/LiveLog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace app {

namespace {

// An entry as the view shows it: its line breaks as the view's lines.
QString AsViewText(const QString& entry) {
  QString text = entry;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

// Counts breaks plus one, so an empty entry still takes one line; expects text already passed
// through AsViewText.
int LinesOf(const QString& viewText) {
  return static_cast<int>(viewText.count(QLatin1Char('\n'))) + 1;
}

}  // namespace

LiveLog::LiveLog(QWidget* parent)
    : QWidget(parent),
      FToggle(new QToolButton(this)),
      FOpenLog(new QPushButton(QStringLiteral("&Ouvrir le journal"), this)),
      FOpenSite(new QPushButton(QStringLiteral("Ouvrir le dossier du &site"), this)),
      FView(new QPlainTextEdit(this)),
      FBatchTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("LiveLog"));
  FToggle->setObjectName(QStringLiteral("LogToggle"));
  FToggle->setText(QStringLiteral("&Journal"));
  FToggle->setCheckable(true);
  FToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FToggle->setArrowType(Qt::RightArrow);
  FOpenLog->setObjectName(QStringLiteral("OpenLogButton"));
  FOpenSite->setObjectName(QStringLiteral("OpenSiteButton"));
  FView->setObjectName(QStringLiteral("LogView"));
  FView->setReadOnly(true);
  FView->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The view takes whatever height the window gives the log.
  FView->setMinimumHeight(kMinViewHeight);
  FView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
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
  layout->addWidget(FView, 1);

  connect(FToggle, &QToolButton::toggled, this, &LiveLog::SetExpanded);
  FBatchTimer->setSingleShot(true);
  FBatchTimer->setInterval(kBatchInterval);
  connect(FBatchTimer, &QTimer::timeout, this, &LiveLog::TakePosted);
  FView->installEventFilter(this);
}

// Catches the view's Show event, which comes on unfolding and also when its window is shown again
// while unfolded.
bool LiveLog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FView && event->type() == QEvent::Show && FViewBehind) RefillView();
  return QWidget::eventFilter(watched, event);
}

void LiveLog::Post(const QString& entry) {
  bool first = false;
  {
    std::lock_guard guard(FPostedLock);
    first = FPosted.isEmpty();
    FPosted.append(entry);
  }
  // One timer start per batch: the entries posted until it runs out join it.
  if (first) {
    // Queued because a QTimer must be started from its own thread, and Post may run on another.
    // FPosted stays non-empty until TakePosted swaps it, so later posts do not restart the timer
    // and delay the batch.
    QMetaObject::invokeMethod(FBatchTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
  }
}

void LiveLog::TakePosted() {
  QStringList batch;
  {
    std::lock_guard guard(FPostedLock);
    // Swapping keeps the lock short: posting threads do not wait for the text layout.
    batch.swap(FPosted);
  }
  AppendEntries(batch);
}

void LiveLog::AppendEntries(const QStringList& entries) {
  if (entries.isEmpty()) return;
  // Of a batch longer than the view keeps, only its last entries count.
  const qsizetype first = std::max<qsizetype>(0, entries.size() - kMaxEntries);
  QString text;
  for (qsizetype index = first; index < entries.size(); ++index) {
    const QString viewText = AsViewText(entries[index]);
    // The list keeps the entry's original line breaks; only the view's text is converted.
    FEntries.push_back(entries[index]);
    FEntryLines.push_back(LinesOf(viewText));
    // No break before the first entry, because appendPlainText opens a new paragraph itself; an
    // extra one would put the view out of step with FEntryLines.
    if (index > first) text += QLatin1Char('\n');
    text += viewText;
  }
  int leaving = 0;  // lines of the oldest entries, which leave the top of the view
  while (FEntries.size() > static_cast<size_t>(kMaxEntries)) {
    leaving += FEntryLines.front();
    FEntries.pop_front();
    FEntryLines.pop_front();
  }
  // Once behind, the view must not be appended to, even if visible: it lacks entries, so cutting
  // by line counts would remove the wrong text.
  if (!FView->isVisible() || FViewBehind) {
    FViewBehind = true;
    return;
  }
  // Read before appending, which can raise the maximum and make a view at its end look scrolled
  // up.
  const bool atEnd = FView->verticalScrollBar()->value() == FView->verticalScrollBar()->maximum();
  FView->appendPlainText(text);
  if (leaving > 0) {
    QTextCursor cursor(FView->document()->firstBlock());
    // Each line is one text block. If entries of 2 and 1 lines leave, the selection runs over 3
    // blocks to the start of the fourth, taking their separators too. The new text is appended
    // first so that a following block exists even when all the older entries leave.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, leaving);
    cursor.removeSelectedText();
  }
  // Follows the newest entries unless the user scrolled up to read.
  if (atEnd) FView->verticalScrollBar()->setValue(FView->verticalScrollBar()->maximum());
}

void LiveLog::RefillView() {
  FView->setPlainText(AsViewText(Entries().join(QLatin1Char('\n'))));
  FView->verticalScrollBar()->setValue(FView->verticalScrollBar()->maximum());
  FViewBehind = false;
}

QStringList LiveLog::Entries() const {
  return QStringList(FEntries.begin(), FEntries.end());
}

bool LiveLog::Expanded() const {
  // isHidden tells the view's own state, so an unfolded view counts as expanded even while its
  // window is not shown; isVisible would not.
  return !FView->isHidden();
}

void LiveLog::SetExpanded(bool expanded) {
  if (expanded == Expanded()) return;
  // Must precede setChecked: the toggled signal re-enters this method, which stops only if
  // Expanded already gives the new state.
  FView->setVisible(expanded);
  FToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  FToggle->setChecked(expanded);  // its signal comes back here and stops above
  if (OnExpandedChanged) OnExpandedChanged();
}

}  // namespace app
