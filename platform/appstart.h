// What every program of the suite does around the creation of its application object.
//
// Plugins and Qt's configuration come from Qt's own folders only: the program folder is never
// among the library paths (a library there is never loaded as a plugin), and a qt.conf there is
// never read (the programs carry their own, which names no folders, so Qt's built-in folders
// hold). Qt's own texts (the standard buttons, the file, font and colour dialogs) are in
// Chinese, whatever the locale, from Qt's translations (Debian: qt6-translations-l10n).
#pragma once

#include <QStringList>

namespace appstart {

// First thing in main, before the application object exists.
void BeforeApplication();

// Right after the application object exists: the library paths once more and Qt's Chinese
// translations. Returns false when no translation of Qt could be loaded (its texts then stay
// English).
bool AfterApplication();

// The library paths the programs use: Qt's plugin folder.
QStringList QtLibraryPaths();

} // namespace appstart
