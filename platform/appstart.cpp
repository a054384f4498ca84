#include "platform/appstart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace appstart {
namespace {

// The folder of the running program, as Qt names it when it adds it to the library paths.
QString ProgramFolder() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(); }

// The environment's plugin path, set aside while the application object is made.
bool HadEnvironment = false;
QByteArray Environment;

} // namespace

QStringList QtLibraryPaths() {
    return {QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath()};
}

void BeforeApplication() {
    // The application object puts the program's folder among the library paths before it loads
    // its first plugins (the platform's), and keeps whatever was set here on top of that. A path
    // that the environment had named is taken out again, though, when the paths set here leave
    // it out: so the program folder is named there for the moment of creation only.
    HadEnvironment = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    Environment = qgetenv("QT_PLUGIN_PATH");
    qputenv("QT_PLUGIN_PATH", ProgramFolder().toLocal8Bit());
    QCoreApplication::setLibraryPaths(QtLibraryPaths());
}

bool AfterApplication() {
    // Programs started from here see the environment as it was.
    if (HadEnvironment)
        qputenv("QT_PLUGIN_PATH", Environment);
    else
        qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths(QtLibraryPaths());

    // Qt's own texts in Chinese. The translators belong to the application object.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool loaded = false;
    for (const char* catalogue : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QString::fromLatin1(catalogue), folder)) {
            QCoreApplication::installTranslator(translator);
            loaded = true;
        } else {
            delete translator;
        }
    }
    return loaded;
}

} // namespace appstart
