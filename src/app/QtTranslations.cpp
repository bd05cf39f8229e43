/*
 * Loads Qt's French texts and installs them in the application, reporting whether they were found.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {

bool InstallQtFrenchTranslations(QCoreApplication& application) {
  // The application is the parent because installTranslator takes no ownership, and the translator
  // must outlive this call.
  auto* translator = new QTranslator(&application);
  // "qt_fr" gathers the catalogues of every Qt module (qtbase_fr, ...).
  if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qt"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace app
