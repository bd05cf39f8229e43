// Qt's own texts (standard dialog buttons, file dialogs, the context menus
// of text fields) in French, from the translations Qt installs
// (qt6-translations-l10n), so that nothing the program shows is English.
//
// Main thread only.
#pragma once

class QCoreApplication;

namespace app {

// Loads Qt's French catalogue from Qt's translations folder and installs it
// in `application`, which owns it from then on. False when the catalogue is
// missing: Qt's texts then stay English.
bool InstallQtFrenchTranslations(QCoreApplication& application);

}  // namespace app
