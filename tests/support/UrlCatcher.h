// Receives the addresses the program asks the desktop to open, in place of
// the desktop, while it lives. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <vector>

namespace test {

class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Catches the addresses of `scheme` ("http", "file") from now on.
  explicit UrlCatcher(const QString& scheme);
  ~UrlCatcher() override;

  std::vector<QUrl> urls;

 public slots:
  void Open(const QUrl& url);

 private:
  QString FScheme;
};

}  // namespace test
