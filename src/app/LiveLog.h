// The live log under the fields: the last kMaxEntries entries of the
// activity log as they are written (the file's text, one entry after the
// other), in a view that folds away, with buttons to open the log file and
// the site folder in the desktop's programs.
//
// Main thread only: entries written on other threads reach AppendEntry
// through the window's event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace app {

class LiveLog : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxEntries = 500;  // entries kept and shown
  static constexpr int kViewHeight = 150;  // pixels of the unfolded view

  explicit LiveLog(QWidget* parent = nullptr);

  // Adds an entry as the log file has it (stamp and message, line breaks
  // included, no final line end); the oldest goes beyond kMaxEntries.
  void AppendEntry(const QString& entry);
  QStringList Entries() const;

  bool Expanded() const;
  void SetExpanded(bool expanded);

  QToolButton* ToggleButton() const { return FToggle; }      // "LogToggle"
  QPlainTextEdit* View() const { return FView; }             // "LogView"
  QPushButton* OpenLogButton() const { return FOpenLog; }    // "OpenLogButton"
  QPushButton* OpenSiteButton() const { return FOpenSite; }  // "OpenSiteButton"

  // Run after the view folded or unfolded, so that the window can resize.
  std::function<void()> OnExpandedChanged;

 private:
  QToolButton* FToggle;
  QPushButton* FOpenLog;
  QPushButton* FOpenSite;
  QPlainTextEdit* FView;
  // The entries shown, oldest first, with the number of lines each takes.
  std::deque<QString> FEntries;
  std::deque<int> FEntryLines;
};

}  // namespace app
