// The player program: one optional address or playlist file on the command line, played at once.
#include "catalogue/WinReg.h"
#include "platform/appstart.h"
#include "platform/codec.h"
#include "platform/webbrowser.h"
#include "player/main.h"
#include "player/mpris.h"
#include "player/openuri.h"
#include "player/presetCh.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <exception>

namespace {

// A crash of window creation or of the message loop: the old add-on warning when its
// registry key is present, always a short wait, then the end.
int StartupFailed(const char* what) {
    std::fprintf(stderr, "qolby: %s\n", what);
    HKEY key;
    if (OpenRegKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\3721\\Assist", key, false)) {
        QMessageBox::warning(nullptr, QString::fromUtf8("警告!"),
                             QString::fromUtf8("Telvora(Zorvant)检测到你的电脑出现一个错误,\n这个错误可能是由于你的电脑里安装了3721上网助手\n"
                                               "造成的!\n请你打开IE的选项,将3721对FLASH的过滤项禁用即可!\n如果你的系统里没有3721,"
                                               "那是因为3721表面上被删除后,\n并未被真正删除!"));
        CloseRegKey(key);
    }
    QThread::msleep(3000);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The web engine's process settings go before the application exists.
    webengine::PrepareEnvironment();
    appstart::BeforeApplication();
    QApplication app(argc, argv);
    appstart::AfterApplication();
    PrepareApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kelvane.qolby")); // its menu entry
    try {
        const QStringList args = QApplication::arguments();
        const QString argument = args.size() > 1 ? args.at(1) : QString();
        // A player already running on this desktop session takes the argument and comes to
        // the front; this start then ends.
        if (mpris::ClaimOrHandOver(argument) == mpris::TClaim::HandedOver) return 0;
        // An address plays at once; a playlist file plays its first entry with the others as
        // its further addresses.
        const openuri::TOpenRequest request = openuri::ReadRequest(argument);
        TfrmChannel window(codec::Utf8ToGbk(request.Address.toStdString()));
        window.FAltAddresses = request.Further;
        frmPreset = new TfrmPreset(&window);
        mpris::TMprisService media(&window);
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        return StartupFailed(e.what());
    } catch (...) {
        return StartupFailed("unknown error");
    }
}
