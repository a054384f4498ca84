/*
 * Turns the address of a playlist file into the addresses it lists. Resolve starts ResolveInto,
 * which fetches the file through Fetch (a local read or a libcurl transfer, both capped at
 * kMaxBytes) and parses it with ParseMetafile. Entries that are themselves playlist addresses are
 * followed up to kMaxDepth levels, and the walk stops at kMaxEntries addresses or when the cancel
 * flag is set. ParseMetafile picks the format from the start of the text and resolves relative
 * entries against the playlist's own address. The cancel flag is read during transfers and between
 * entries, so another thread can stop the work.
 */
#include "platform/metafile.h"

#include "platform/codec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

#include <curl/curl.h>

namespace metafile {

namespace {

constexpr qint64 kMaxBytes = 256 * 1024; // metafiles are a few lines; anything bigger is not one
// Number of levels of nested playlists that are followed; playlist entries found deeper are kept
// as plain addresses.
constexpr int kMaxDepth = 3;
constexpr int kMaxEntries = 64;
constexpr long kConnectTimeoutS = 15;
constexpr long kTimeoutS = 30;

// Only local files and http, https or ftp can be fetched, so an address with any other scheme is
// never treated as a playlist, even with a playlist extension.
bool FetchableScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isLocalFile() || scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("ftp");
}

QString DecodeEntities(QString s) {
    // Numeric references are decoded one at a time, and the search resumes after the inserted text
    // so that a decoded '&' is not read again. Both '&#65;' and '&#x41;' give 'A', while code 0 or
    // a code beyond the Unicode range is dropped. '&amp;' is replaced last, so '&amp;lt;' ends as
    // '&lt;' and not '<'.
    static const QRegularExpression kNumeric(QStringLiteral("&#(x?)([0-9a-fA-F]+);"));
    QRegularExpressionMatch m;
    qsizetype from = 0;
    while ((m = kNumeric.match(s, from)).hasMatch()) {
        bool ok = false;
        const uint code = m.captured(2).toUInt(&ok, m.captured(1).isEmpty() ? 10 : 16);
        const QString ch = ok && code > 0 && code < 0x110000 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1)
                                                              : QString();
        s.replace(m.capturedStart(), m.capturedLength(), ch);
        from = m.capturedStart() + ch.size();
    }
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

// An entry as an address to play: absolute ones as written, relative ones against the base.
QString Resolved(const QString& entry, const QUrl& base) {
    const QString e = entry.trimmed();
    if (e.isEmpty()) return {};
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // Anything that starts with a scheme such as 'http:' or 'mms:' is taken as absolute and kept
    // as written.
    if (kScheme.match(e).hasMatch()) return e;
    if (!base.isValid()) return e;
    const QUrl url = base.resolved(QUrl(e, QUrl::TolerantMode));
    // The entry 'b.mp3' in the playlist '/music/list.m3u' gives the local path '/music/b.mp3', not
    // a file: URL.
    return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
}

QStringList AttributeValues(const QString& text, const QString& elements, const QString& attribute) {
    // One pattern finds the attribute in any of the listed elements, whether its value is in
    // double quotes, single quotes or none. These three forms fill capture groups 1 to 3, and only
    // the group that matched is taken. Element and attribute names are matched without regard to
    // case.
    const QRegularExpression re(QStringLiteral("<\\s*(?:%1)\\b[^>]*?\\b%2\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))")
                                    .arg(elements, attribute),
                                QRegularExpression::CaseInsensitiveOption);
    QStringList values;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (int g = 1; g <= 3; ++g)
            if (m.capturedStart(g) >= 0) values << DecodeEntities(m.captured(g));
    }
    return values;
}

// This is the libcurl write callback: returning a count other than the one given makes libcurl
// abort, so a body over kMaxBytes fails the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<QByteArray*>(user);
    const size_t n = size * count;
    if (body->size() + static_cast<qint64>(n) > kMaxBytes) return 0; // too big: break off
    body->append(data, static_cast<qsizetype>(n));
    return n;
}

// This is the libcurl progress callback: a non-zero return aborts the transfer, so setting the
// cancel flag stops a fetch that is already running.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

bool Fetch(const QUrl& url, const std::atomic<bool>& cancel, QByteArray& body, QString& error) {
    body.clear();
    if (url.isLocalFile()) {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return false;
        }
        // Reading one byte past the limit tells a file of exactly kMaxBytes apart from a bigger
        // one.
        body = file.read(kMaxBytes + 1);
        if (body.size() > kMaxBytes) {
            error = QStringLiteral("not a metafile (too big)");
            return false;
        }
        return true;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        error = QStringLiteral("no transfer");
        return false;
    }
    const QByteArray address = url.toString(QUrl::FullyEncoded).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // Redirects are limited to the same three protocols and to five hops, so a redirect cannot
    // lead to a local file or another scheme.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tarbelo");
    // Timeouts then work without signals, which libcurl needs in programs that run transfers on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L); // a 4xx or 5xx page is no metafile
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutS);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
    const CURLcode rc = curl_easy_perform(curl);
    // The handle is freed before the result is examined, so both outcomes release it.
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        error = QString::fromUtf8(curl_easy_strerror(rc));
        return false;
    }
    return true;
}

void ResolveInto(const QUrl& url, int depth, const std::atomic<bool>& cancel, QStringList& out, QString& error) {
    QByteArray body;
    // A failed fetch leaves its reason in error, and each later failure of a nested fetch
    // overwrites it; Resolve reports it only when no address at all was collected.
    if (!Fetch(url, cancel, body, error)) return;
    for (const QString& entry : ParseMetafile(body, url)) {
        // This is checked before each entry, so cancelling or reaching the cap ends the walk at
        // every level of nesting.
        if (cancel.load() || out.size() >= kMaxEntries) return;
        if (depth < kMaxDepth && IsMetafileAddress(entry))
            ResolveInto(AddressUrl(entry), depth + 1, cancel, out, error);
        else
            out << entry;
    }
}

} // namespace

QUrl AddressUrl(const QString& address) {
    const QString a = address.trimmed();
    // A leading '/' marks a local absolute path; fromLocalFile keeps characters such as '#' or '?'
    // as part of the name.
    if (a.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(a);
    QUrl url(a, QUrl::TolerantMode);
    // A name without a scheme is a local file, as the engines take it.
    if (url.scheme().isEmpty() && !a.isEmpty()) url = QUrl::fromLocalFile(QFileInfo(a).absoluteFilePath());
    return url;
}

bool IsMetafileAddress(const QString& address) {
    const QUrl url = AddressUrl(address);
    if (!url.isValid() || !FetchableScheme(url)) return false;
    static const QRegularExpression kExtension(QStringLiteral("\\.(ram|rpm|asx|wax|wvx|smi|smil)$"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Only the extension of the path decides, so 'x.asx?id=1' still matches because the query is
    // not part of the path.
    return kExtension.match(url.path()).hasMatch();
}

QStringList ParseMetafile(const QByteArray& bytes, const QUrl& base) {
    // Playlists written on Chinese systems are often in GBK rather than UTF-8.
    const std::string_view raw(bytes.constData(), static_cast<size_t>(bytes.size()));
    // Text that is valid UTF-8 is read as UTF-8, and anything else is decoded as GBK.
    QString text = codec::IsValidUtf8(raw) ? QString::fromUtf8(bytes) : QString::fromStdString(codec::GbkToUtf8(raw));
    // A leading byte order mark is removed, because trimmed does not strip it and the format tests
    // below must see the first real character.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // Only the first 2048 characters, lowercased, decide the format. The ASX and SMIL tags may
    // appear anywhere in that span, while the bracket and #EXTM3U markers must start it.
    const QString head = text.left(2048).trimmed().toLower();
    QStringList entries;
    if (head.contains(QLatin1String("<asx"))) {
        entries = AttributeValues(text, QStringLiteral("ref|entryref"), QStringLiteral("href"));
    } else if (head.contains(QLatin1String("<smil"))) {
        entries = AttributeValues(text, QStringLiteral("audio|video|ref|media|animation"), QStringLiteral("src"));
    } else if (head.startsWith(QLatin1String("[reference]"))) {
        static const QRegularExpression kRef(QStringLiteral("^\\s*ref\\d+\\s*=(.*)$"),
                                             QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
        for (auto it = kRef.globalMatch(text); it.hasNext();) entries << it.next().captured(1);
    } else if (head.startsWith(QLatin1String("[playlist]"))) {
        // A PLS playlist: File1=, File2=, ... in the order of their numbers.
        static const QRegularExpression kFile(QStringLiteral("^\\s*file(\\d+)\\s*=(.*)$"),
                                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
        QList<std::pair<qulonglong, QString>> numbered;
        for (auto it = kFile.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Numbers are compared as numbers, so File10 comes after File2, and the stable sort
            // keeps entries with equal numbers in file order.
            numbered.append({m.captured(1).toULongLong(), m.captured(2)});
        }
        std::stable_sort(numbered.begin(), numbered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [number, entry] : numbered) entries << entry;
    } else if (head.startsWith(QLatin1String("#extm3u"))) {
        // An extended M3U playlist: every line that is not a "#" line is an entry, also a
        // file name with blanks in it.
        for (const QString& raw : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
            const QString line = raw.trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) entries << line;
        }
    } else {
        // One address a line; "#" lines are comments and "--stop--" ends the list. A line that
        // cannot be an address (blanks inside, markup) is skipped.
        for (const QString& raw : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
            const QString line = raw.trimmed();
            if (line == QLatin1String("--stop--")) break;
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('<')) ||
                line.contains(QRegularExpression(QStringLiteral("\\s"))))
                continue;
            entries << line;
        }
    }
    // The entries of every format pass through Resolved, so blank entries drop out and relative
    // ones become full addresses.
    QStringList out;
    for (const QString& e : entries) {
        const QString address = Resolved(e, base);
        if (!address.isEmpty()) out << address;
    }
    return out;
}

QStringList Resolve(const QString& address, const std::atomic<bool>& cancel, QString* error) {
    QStringList out;
    QString why;
    ResolveInto(AddressUrl(address), 0, cancel, out, why);
    // A fetch that succeeds but yields nothing still gets a reason, so the error is never empty
    // when the list is.
    if (out.isEmpty() && why.isEmpty()) why = QStringLiteral("the metafile lists no address");
    // Any collected address counts as success and clears the error, even when some nested fetches
    // failed.
    if (error) *error = out.isEmpty() ? why : QString();
    return out;
}

} // namespace metafile
