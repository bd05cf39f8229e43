#include "app/DirectoryEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QToolButton>

namespace app {

DirectoryEdit::DirectoryEdit(QWidget* parent)
    : QLineEdit(parent), FBrowseButton(new QToolButton(this)) {
  FBrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  FBrowseButton->setText(QStringLiteral("…"));
  FBrowseButton->setCursor(Qt::ArrowCursor);
  FBrowseButton->setFocusPolicy(Qt::NoFocus);  // not a tab stop of its own
  setTextMargins(0, 0, kBrowseButtonWidth, 0);
  connect(FBrowseButton, &QToolButton::clicked, this, &DirectoryEdit::Browse);
  PlaceBrowseButton();
}

QString DirectoryEdit::StartFolder() const {
  const QString named = text();
  if (!named.isEmpty()) {
    const QFileInfo info(named);
    if (info.isDir()) return info.absoluteFilePath();
    if (info.absoluteDir().exists()) return info.absolutePath();
  }
  return QDir::currentPath();
}

void DirectoryEdit::Browse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"), StartFolder());
  if (!chosen.isEmpty()) setText(QDir::toNativeSeparators(chosen));
}

void DirectoryEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier) {
    event->accept();
    Browse();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DirectoryEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceBrowseButton();
}

void DirectoryEdit::PlaceBrowseButton() {
  FBrowseButton->setGeometry(width() - kBrowseButtonWidth, 0, kBrowseButtonWidth, height());
}

}  // namespace app
