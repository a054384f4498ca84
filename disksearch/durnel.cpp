// durnel: finds the audio and video files on the computer's disks.
#include "disksearch/searchDisk.h"
#include "disksearch/searchDisk2.h"
#include "platform/appicon.h"
#include "platform/appstart.h"

#include <QApplication>

int main(int argc, char** argv) {
    appstart::BeforeApplication();
    QApplication app(argc, argv);
    appstart::AfterApplication();
    QApplication::setApplicationName(QStringLiteral("durnel"));
    QApplication::setWindowIcon(appicon::ProgramIcon()); // the suite's icon on every window
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kelvane.durnel")); // its menu entry
    // The tool's title (kApplicationTitle) captions its message boxes; it is not made the
    // display name, which the desktop would append to every window title.
    TfrmSDisk frmSDisk;
    frmSDisk.show();
    return app.exec();
}
