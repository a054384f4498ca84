#include "player/openuri.h"

#include "platform/metafile.h"
#include "player/main.h"
#include "player/uitext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace openuri {

namespace {

// Playlists are a few kilobytes; a bigger file is not read whole.
constexpr qint64 kMaxPlaylistBytes = 4 * 1024 * 1024;

bool HasScheme(const QString& s) {
    // "c:" style drive letters do not occur here; a scheme is two characters or more.
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return kScheme.match(s).hasMatch();
}

} // namespace

bool IsPlaylistFile(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8") || suffix == QLatin1String("pls");
}

QString NormaliseArgument(const QString& argument) {
    const QString a = argument.trimmed();
    if (a.isEmpty()) return a;
    if (a.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(a);
        return url.isLocalFile() ? url.toLocalFile() : a;
    }
    if (HasScheme(a)) return a;
    return QFileInfo(a).absoluteFilePath();
}

QString ArgumentAsUri(const QString& argument) {
    const QString a = NormaliseArgument(argument);
    if (a.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(a).toString(QUrl::FullyEncoded);
    return a;
}

TOpenRequest ReadRequest(const QString& argument) {
    TOpenRequest request;
    const QString a = NormaliseArgument(argument);
    if (a.isEmpty()) return request;
    if (!a.startsWith(QLatin1Char('/')) || !IsPlaylistFile(a)) {
        request.Address = a;
        return request;
    }
    QFile file(a);
    if (!file.open(QIODevice::ReadOnly)) {
        request.Error = file.errorString();
        return request;
    }
    const QByteArray text = file.read(kMaxPlaylistBytes);
    // A live stream's own playlist (HLS) lists pieces of one stream: the engine plays it.
    if (text.contains("#EXT-X-")) {
        request.Address = a;
        return request;
    }
    QStringList entries = metafile::ParseMetafile(text, QUrl::fromLocalFile(a));
    if (entries.isEmpty()) {
        request.Error = QStringLiteral("the playlist lists nothing to play");
        return request;
    }
    request.Address = entries.takeFirst();
    request.Further = entries;
    return request;
}

void Play(TfrmChannel& window, const TOpenRequest& request) {
    if (request.Address.isEmpty()) return;
    // Set before PlayAddress: a first entry that fails at once moves on to the second.
    window.FAltAddresses = request.Further;
    window.PlayAddress(uitext::ToGbk(request.Address));
}

} // namespace openuri
