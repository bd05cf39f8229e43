// A free-text line edit with a browse-for-folder button at its right end.
// The button, or F4 in the field, opens the folder chooser titled
// "Select Directory" at the folder the field names; a chosen folder's path
// replaces the text, a cancelled chooser leaves it alone.
//
// Main thread only.
#pragma once

#include <QLineEdit>

class QToolButton;

namespace app {

class DirectoryEdit : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kBrowseButtonWidth = 18;  // pixels, inside the field's width

  explicit DirectoryEdit(QWidget* parent = nullptr);

  QToolButton* BrowseButton() const { return FBrowseButton; }

  // Where the chooser starts: the field's text when it names a folder, else
  // the folder that holds what it names when that exists, else (empty field
  // included) the current folder.
  QString StartFolder() const;
  // Opens the chooser (modal) and takes the chosen folder.
  void Browse();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceBrowseButton();

  QToolButton* FBrowseButton;  // child widget, owned by Qt's parent chain
};

}  // namespace app
