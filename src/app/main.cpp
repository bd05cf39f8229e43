// Start-up of VELANOX: the application object, the style "Carbon", the main
// window (which loads the settings and may start serving), the message loop.
#include <QApplication>
#include <clocale>

#include "app/AppPaths.h"
#include "app/AppStyle.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"

int main(int argc, char* argv[]) {
  // The locale gives the log's date separators and the system code page.
  std::setlocale(LC_ALL, "");
  QApplication application(argc, argv);
  app::CloseOnTerminationSignals(&application);
  const app::ShellPaths paths = app::ShellPaths::BesideExecutable();
  QApplication::setWindowIcon(app::ApplicationIcon());
  app::ApplyStyle(application, QStringLiteral("Carbon"), QString::fromStdU16String(paths.title));

  TfPrincipale fPrincipale(paths);
  // A signal taken by an error box during start-up has ended only that box.
  if (app::TerminationRequested()) return 0;
  app::CenterOnScreen(fPrincipale);
  fPrincipale.show();
  return application.exec();
}
