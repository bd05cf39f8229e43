/*
 * Lays a browse button over the right end of a line edit and turns a chosen path into the field's
 * text. A click and a plain F4 both reach Browse, which picks the chooser by FKind. Each chooser
 * opens at StartFolder, and only an accepted choice reaches setText. For a site file, the base
 * folder function is asked once for the start folder and again when the choice is made relative.
 */
#include "app/DirectoryEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QSortFilterProxyModel>
#include <QToolButton>

namespace app {

namespace {

// Where a program chooser starts when the field names nothing.
const QString kProgramsFolder = QStringLiteral("/usr/bin");

// Folders to walk through and the files this user may run. The dialog's own
// permission filter cannot say this: asked for executables, it hides every
// entry that is also readable or writable, so everything.
class ProgramsOnly : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr) return true;
    // The row and parent belong to the source model, not to this proxy, so the index is built
    // there.
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    return info.isDir() || info.isExecutable();
  }
};

}  // namespace

DirectoryEdit::DirectoryEdit(QWidget* parent, Kind kind, const QString& chooserTitle)
    : QLineEdit(parent),
      FKind(kind),
      FChooserTitle(!chooserTitle.isEmpty()  ? chooserTitle
                    : kind == Kind::kProgram ? QStringLiteral("Choisir le programme PHP")
                                             : QStringLiteral("Choisir un dossier")),
      FBrowseButton(new QToolButton(this)) {
  FBrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  FBrowseButton->setText(QStringLiteral("…"));
  FBrowseButton->setCursor(Qt::ArrowCursor);
  FBrowseButton->setFocusPolicy(Qt::NoFocus);  // not a tab stop of its own
  // Keeps typed text from running underneath the button.
  setTextMargins(0, 0, kBrowseButtonWidth, 0);
  connect(FBrowseButton, &QToolButton::clicked, this, &DirectoryEdit::Browse);
  PlaceBrowseButton();
}

QString DirectoryEdit::StartFolder() const {
  if (FKind == Kind::kSiteFile) {
    const QString base = FBaseFolder ? FBaseFolder() : QDir::currentPath();
    // A relative name is resolved against the base, while an absolute one ignores it. With base
    // /srv/site, the text admin/index.php starts the chooser in /srv/site/admin if that folder
    // exists, else in /srv/site.
    const QFileInfo named(QDir(base), text());
    return !text().isEmpty() && named.absoluteDir().exists() ? named.absolutePath() : base;
  }
  QStringList candidates = {text()};
  // The whole text is tried first, so a path with spaces can still match. For "/usr/bin/php -c
  // /etc/x/php.ini" the whole text names a folder "/usr/bin/php -c /etc/x" that does not exist;
  // the first word then gives /usr/bin.
  if (FKind == Kind::kProgram) candidates.append(text().section(QLatin1Char(' '), 0, 0));
  for (const QString& named : candidates) {
    if (named.isEmpty()) continue;
    const QFileInfo info(named);
    if (info.isDir()) return info.absoluteFilePath();
    if (info.absoluteDir().exists()) return info.absolutePath();
  }
  return FKind == Kind::kProgram ? kProgramsFolder : QDir::currentPath();
}

void DirectoryEdit::Browse() {
  if (FKind == Kind::kProgram) {
    BrowseForProgram();
    return;
  }
  if (FKind == Kind::kSiteFile) {
    BrowseForSiteFile();
    return;
  }
  const QString chosen = QFileDialog::getExistingDirectory(this, FChooserTitle, StartFolder());
  if (!chosen.isEmpty()) setText(QDir::toNativeSeparators(chosen));
}

std::unique_ptr<QFileDialog> DirectoryEdit::ProgramChooser() {
  auto chooser = std::make_unique<QFileDialog>(this, FChooserTitle);
  chooser->setObjectName(QStringLiteral("ProgramChooser"));
  chooser->setFileMode(QFileDialog::ExistingFile);
  chooser->setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog: the desktop's would not keep the filter below.
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  // The chooser is the proxy's parent, so the proxy goes with it when the caller's unique_ptr is
  // released.
  chooser->setProxyModel(new ProgramsOnly(chooser.get()));
  chooser->setDirectory(StartFolder());
  return chooser;
}

void DirectoryEdit::BrowseForProgram() {
  const std::unique_ptr<QFileDialog> chooser = ProgramChooser();
  if (chooser->exec() != QDialog::Accepted || chooser->selectedFiles().isEmpty()) return;
  setText(QDir::toNativeSeparators(chooser->selectedFiles().constFirst()));
}

QString DirectoryEdit::RelativeToBase(const QString& chosen) const {
  if (!FBaseFolder) return chosen;
  // With base /srv/site, /srv/site/admin/index.php becomes admin/index.php; /srv/other/a.php would
  // become ../other/a.php, so it is kept in full.
  const QString relative = QDir(FBaseFolder()).relativeFilePath(chosen);
  return relative.startsWith(QStringLiteral("..")) ? chosen : relative;
}

void DirectoryEdit::BrowseForSiteFile() {
  QFileDialog chooser(this, FChooserTitle, StartFolder(),
                      QStringLiteral("Scripts PHP (*.php);;Tous les fichiers (*)"));
  chooser.setObjectName(QStringLiteral("SiteFileChooser"));
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  setText(RelativeToBase(chooser.selectedFiles().constFirst()));
}

void DirectoryEdit::keyPressEvent(QKeyEvent* event) {
  // Combinations such as Alt+F4 must not open the chooser, so they go on to QLineEdit.
  if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier) {
    event->accept();
    Browse();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DirectoryEdit::resizeEvent(QResizeEvent* event) {
  // The button sits in no layout, so it has to be moved by hand after each resize.
  QLineEdit::resizeEvent(event);
  PlaceBrowseButton();
}

void DirectoryEdit::PlaceBrowseButton() {
  // Flush right and full height: in a field 200 pixels wide the button starts at x = 182.
  FBrowseButton->setGeometry(width() - kBrowseButtonWidth, 0, kBrowseButtonWidth, height());
}

}  // namespace app
