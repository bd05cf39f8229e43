// A free-text line edit with a browse button at its right end. The button,
// or F4 in the field, opens a chooser at the folder the field names: for a
// folder field the folder chooser (titled "Choisir un dossier" unless told
// otherwise), for a program field a file chooser that lists only programs
// (files this user may run) and starts in /usr/bin when the field names
// nothing that exists, for a site file field a file chooser in the folder
// SetBaseFolder gives, whose choice inside that folder is written relative
// to it. The chosen path replaces the text; a cancelled chooser leaves it
// alone.
//
// Main thread only.
#pragma once

#include <QLineEdit>
#include <functional>
#include <memory>
#include <utility>

class QFileDialog;
class QToolButton;

namespace app {

class DirectoryEdit : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kBrowseButtonWidth = 18;  // pixels, inside the field's width

  // What the field names.
  enum class Kind { kFolder, kProgram, kSiteFile };

  explicit DirectoryEdit(QWidget* parent = nullptr, Kind kind = Kind::kFolder,
                         const QString& chooserTitle = QString());

  Kind FieldKind() const { return FKind; }
  // kSiteFile: the folder the field's text is relative to, asked at each
  // browse (it may follow another field).
  void SetBaseFolder(std::function<QString()> baseFolder) { FBaseFolder = std::move(baseFolder); }
  // `chosen` as the field writes it: relative to the base folder when inside
  // it, else as it is.
  QString RelativeToBase(const QString& chosen) const;

  QToolButton* BrowseButton() const { return FBrowseButton; }

  // Where the chooser starts: the field's text when it names a folder, else
  // the folder that holds what it names when that exists, else (empty field
  // included) the current folder for a folder field and /usr/bin for a
  // program field. A program field's text may carry options after the
  // program ("/usr/bin/php -n"): its first word counts then.
  QString StartFolder() const;
  // Opens the chooser (modal) and takes the chosen path.
  void Browse();
  // The chooser of a program field, set up and not yet shown: at
  // StartFolder, its entries passed through a proxy model that keeps
  // folders and the files this user may run.
  std::unique_ptr<QFileDialog> ProgramChooser();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceBrowseButton();

  void BrowseForProgram();
  void BrowseForSiteFile();

  const Kind FKind;
  const QString FChooserTitle;
  QToolButton* FBrowseButton;  // child widget, owned by Qt's parent chain
  std::function<QString()> FBaseFolder;
};

}  // namespace app
