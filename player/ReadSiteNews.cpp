/*
 * Fetches a message file into a scratch folder on a worker thread, then shows its text with a
 * fixed footer in a scrolling text control. StartRead creates a TReadSiteFile, which frees itself
 * when it finishes. Its finished signal is queued to ShowNews on this object's thread. ShowNews
 * reads the file's first bytes, and NewsLines turns them from GBK into lines. The lines go to the
 * scroller between BeginUpdate and EndUpdate, and then NewsShown is emitted.
 */
#include "player/ReadSiteNews.h"

#include "catalogue/http.h"
#include "platform/aascrolltext.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/progdir.h"
#include "platform/progfiles.h"

#include <fstream>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kBlanks(20, QLatin1Char(' '));

// Digits as their full-width forms (others as they are).
QString FullWidthDigits(const QString& s) {
    QString out;
    // Each ASCII digit maps to the full-width block at the same offset, so '7' becomes U+FF17.
    for (QChar c : s) out += (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? QChar(0xFF10 + (c.unicode() - '0')) : c;
    return out;
}

} // namespace

TReadSiteNews::TReadSiteNews(TAAScrollText* scroller, std::string scratchFolder, QObject* parent)
    : QObject(parent), FScroller(scroller),
      FFolder(scratchFolder.empty() ? progfiles::Files().WriteFolder("tmp") : std::move(scratchFolder)) {
    setObjectName(QStringLiteral("ReadSiteNews"));
    if (!FFolder.empty()) progdir::MakePrivateFolder(FFolder);
}

bool TReadSiteNews::IsOnline() { return IsConnected(); }

void TReadSiteNews::StartRead() {
    // The worker has no parent. Its constructor connects finished to deleteLater.
    auto* worker = new TReadSiteFile(FFolder);
    // Queued: ShowNews runs on this object's thread; nothing arrives once this object is gone.
    connect(worker, &QThread::finished, this, &TReadSiteNews::ShowNews, Qt::QueuedConnection);
    worker->start();
}

QStringList TReadSiteNews::NewsLines(const std::string& fileBytes) {
    // The cut is applied here too, so a caller passing a longer buffer gets the same lines as
    // ShowNews.
    const std::string_view bytes = std::string_view(fileBytes).substr(0, kMaxShownBytes);
    QStringList lines;
    std::size_t start = 0;
    // The marker line and the lines shown.
    while (start < bytes.size() && lines.size() <= kMaxLines) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        lines
            << QString::fromStdString(codec::GbkToUtf8(bytes.substr(start, end - start))).left(kMaxLineChars);
        // CRLF counts as one break, and a lone CR or LF each ends a line. So "a\r\n\nb" gives "a",
        // "", "b".
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    // Only a file whose first line starts with "|||" is shown, without that line. Any other file,
    // and an empty one, is replaced by the two fixed heading lines.
    if (!lines.isEmpty() && lines.front().startsWith(QStringLiteral("|||")))
        lines.removeFirst();
    else
        lines = QStringList{U("<Title2> Kelvane软件-Telvora(Zorvant)"), U("<text3>")};

    const endpoints::TEndpoints& e = endpoints::Endpoints();
    const QString rule = kBlanks + QString(20, QChar(0xFF1D)); // full-width equals signs
    // The footer is appended in both cases. Both endpoint values are converted from GBK like the
    // file.
    lines << U("<left>") << rule << kBlanks + U("欢迎你试用Zorvant，欢迎你将使用的意见  ")
          << kBlanks + U("即时反馈给我们，以便我们更好地改进软件，") << kBlanks + U("使它更好地为你服务。") << QString()
          << kBlanks + U("Kelvane软件主页：") + QString::fromStdString(codec::GbkToUtf8(e.HomePage)) + U(" ")
          << QString()
          << kBlanks + U("咨询ＱＱ：") + FullWidthDigits(QString::fromStdString(codec::GbkToUtf8(e.ContactNumber)))
          << QString() << rule;
    return lines;
}

void TReadSiteNews::ShowNews() {
    std::ifstream in(MessageFile(), std::ios::binary);
    if (!in || !FScroller) return; // no message file: the start page keeps its text
    // Reads at most kMaxShownBytes. The resize to gcount keeps only the bytes actually read, so a
    // 300-byte file yields 300 bytes.
    std::string bytes(kMaxShownBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    FScroller->BeginUpdate();
    FScroller->SetLines(NewsLines(bytes));
    FScroller->EndUpdate();
    emit NewsShown();
}

TReadSiteFile::TReadSiteFile(std::string scratchFolder) : FFolder(std::move(scratchFolder)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

bool TReadSiteFile::DownloadFile(const std::string& url) {
    // Fails without fetching when there is no folder or it cannot be made.
    if (FFolder.empty() || !progdir::MakePrivateFolder(FFolder)) return false;
    return FetchToFile(url, FFolder + "tvMessage.txt", {}, TReadSiteNews::kMaxFileBytes);
}

// The result is ignored. ShowNews still runs on finished and shows whatever file is present.
void TReadSiteFile::run() { DownloadFile(endpoints::Endpoints().UpdateUrl(endpoints::kSiteNewsPath)); }
