/*
 * Checks addresses, mail links and local files before handing them to the desktop's handlers, and
 * starts programs detached; each function stands alone, with no shared state.
 */
#include "platform/shellexec.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace shellexec {

bool IsAllowedAddress(const QString& address) {
    static const QStringList kSchemes = {"http", "https", "mms", "mmst", "rtsp", "pnm", "ftp"};
    const QString trimmed = address.trimmed();
    // The scheme must be non-empty and followed at once by "://", so "mailto:x" or "news:x" fail
    // here; the scheme is then checked both as written and as the strict parser read it.
    const int colon = trimmed.indexOf(u':');
    if (colon <= 0 || !trimmed.mid(colon, 3).startsWith(QStringLiteral("://"))) return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && kSchemes.contains(trimmed.left(colon).toLower()) &&
           kSchemes.contains(url.scheme().toLower());
}

bool OpenAddress(const QString& address) {
    if (!IsAllowedAddress(address)) return false;
    return QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::StrictMode));
}

bool OpenMail(const QString& mailto) {
    const QUrl url(mailto.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 || url.path().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

bool OpenLocalFile(const QString& fileName) {
    const QFileInfo info(fileName);
    // Folders, missing paths and anything the system marks executable are refused before any
    // handler sees them.
    if (!info.exists() || !info.isFile() || info.isExecutable()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool StartProgram(const QString& program, const QStringList& arguments, const QString& workingFolder) {
    return QProcess::startDetached(program, arguments, workingFolder);
}

} // namespace shellexec
