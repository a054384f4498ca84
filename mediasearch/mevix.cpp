// mevix: searches the web for songs, films, Flash animations, software and web pages.
// Command line: the search word and the kind code (2 films, 3 songs, 4 Flash).
#include "mediasearch/Isearch.h"
#include "mediasearch/save2fav.h"
#include "platform/appicon.h"
#include "platform/appstart.h"
#include "platform/webbrowser.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The web engine's process settings go before the application exists.
    webengine::PrepareEnvironment();
    appstart::BeforeApplication();
    QApplication app(argc, argv);
    appstart::AfterApplication();
    QApplication::setApplicationName(QStringLiteral("mevix"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // One window per user: a second start hands its word and kind to the running tool, which
    // comes to the front, and ends (two windows would overwrite each other's download plan).
    if (HandOverToRunningTool(arguments)) return 0;
    QApplication::setWindowIcon(appicon::ProgramIcon()); // the suite's icon on every window
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kelvane.mevix")); // its menu entry
    // The tool's title (ApplicationTitle) captions its message boxes; it is not made the display
    // name, which the desktop would append to every window title.
    TfrmISearch frmISearch(arguments);
    frmSaveToFav = new TfrmSaveToFav(frmISearch.Files(), &frmISearch); // hidden until first used
    frmISearch.show();
    return app.exec();
}
