// The program's look: the style "Carbon" (a Qt style sheet carried as a
// resource) and the application icon. Main thread only.
#pragma once

#include <QIcon>
#include <QString>

class QApplication;

namespace app {

// Registers the program's resources (style sheets, icon). Idempotent.
void EnsureResources();

// The resource path of a style's sheet: ":/velanox/styles/<name>.qss".
QString StyleResourcePath(const QString& name);
// Applies the named style sheet to the application. When no style of that
// name exists, shows the error box "Style '<name>' non trouvé" (titled
// `errorTitle`), keeps the system's look and returns false.
bool ApplyStyle(QApplication& application, const QString& name, const QString& errorTitle);

// The application icon: the SVG artwork where Qt can read SVG, otherwise the
// same design painted at the usual icon sizes.
QIcon ApplicationIcon();
// The tray's icon while nothing is served: the application icon in greys,
// half transparent, at the usual icon sizes.
QIcon StoppedIcon();

}  // namespace app
