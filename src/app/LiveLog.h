// The live log under the fields: the last kMaxEntries entries of the
// activity log as they are written (the file's text, one entry after the
// other), in a view that folds away, with buttons to open the log file and
// the site folder in the desktop's programs.
//
// Main thread only, except Post: entries written on other threads are
// posted and taken in batches by the event loop, at most every
// kBatchInterval, so that a busy server does not keep the window laying out
// text. A view not on screen (folded, window hidden) is left alone and
// filled when it shows.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <mutex>

class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace app {

class LiveLog : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxEntries = 500;    // entries kept and shown
  static constexpr int kViewHeight = 150;    // pixels the unfolded view gets at first
  static constexpr int kMinViewHeight = 60;  // pixels the unfolded view keeps at least
  // The longest an entry posted waits before it is shown.
  static constexpr int kBatchInterval = 50;  // milliseconds

  explicit LiveLog(QWidget* parent = nullptr);

  // Adds entries as the log file has them (stamp and message, line breaks
  // included, no final line end), oldest first; the oldest go beyond
  // kMaxEntries.
  void AppendEntries(const QStringList& entries);
  void AppendEntry(const QString& entry) { AppendEntries({entry}); }
  // AppendEntry from any thread: the entry joins the next batch.
  void Post(const QString& entry);
  QStringList Entries() const;

  bool Expanded() const;
  void SetExpanded(bool expanded);

  QToolButton* ToggleButton() const { return FToggle; }      // "LogToggle"
  QPlainTextEdit* View() const { return FView; }             // "LogView"
  QPushButton* OpenLogButton() const { return FOpenLog; }    // "OpenLogButton"
  QPushButton* OpenSiteButton() const { return FOpenSite; }  // "OpenSiteButton"

  // Run after the view folded or unfolded, so that the window can resize.
  std::function<void()> OnExpandedChanged;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* FToggle;
  QPushButton* FOpenLog;
  QPushButton* FOpenSite;
  QPlainTextEdit* FView;
  // The entries kept, oldest first, with the number of lines each takes.
  std::deque<QString> FEntries;
  std::deque<int> FEntryLines;
  // The view was left behind the entries while not on screen: refilled
  // when it shows.
  bool FViewBehind = false;

  // Takes the posted entries in; when FBatchTimer runs out.
  void TakePosted();
  // Shows the entries kept, from scratch.
  void RefillView();
  QTimer* FBatchTimer;
  std::mutex FPostedLock;
  QStringList FPosted;  // guarded by FPostedLock
};

}  // namespace app
