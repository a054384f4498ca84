/*
 * Records the stream an engine plays into a reserved temporary file in the save folder, then gives
 * that file a final name that replaces no other file. Start reserves the temporary file, hands it
 * to the engine, and starts a half-second tick. Each tick reports progress or fails the recording
 * when playback stops or free space runs short. Stop and Fail tell the engine to stop writing and
 * enter Closing, where a 50 ms tick waits for the file to be closed before Rename emits Finished.
 * TRecordMark is a label that keeps itself in the play area's top right corner.
 */
#include "player/recorder.h"

#include "catalogue/winfile.h"
#include "mediasearch/downplan.h"
#include "platform/codec.h"
#include "platform/mpvwidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Milliseconds since the first call, from a monotonic timer started lazily; the values only mean
// something as differences.
qint64 NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

// Below this much free space the recording ends before the recorder fails on it.
constexpr long long kFreeMargin = 64 * 1024;
constexpr int kTickMs = 500;
constexpr int kClosingTickMs = 50;
constexpr int kClosingWaitMs = 5000; // longest wait for mpv to close the file

// Bytes available to an unprivileged writer (f_bavail blocks of f_frsize bytes, e.g. 1000 × 4096 =
// 4,096,000). The -1 on failure is treated by callers as unknown, never as full.
long long FreeSpace(const QString& folder) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return -1;
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

} // namespace

namespace recording {

// The first table entry that matches any listed name wins, so "matroska,webm" gives ".mkv" and
// "hls" gives ".ts".
QString ExtensionOf(const QString& fileFormat) {
    static const std::pair<const char*, const char*> kFormats[] = {
        {"mpegts", ".ts"}, {"hls", ".ts"},  {"asf", ".wmv"}, {"mp3", ".mp3"},      {"aac", ".aac"},
        {"flv", ".flv"},   {"ogg", ".ogg"}, {"wav", ".wav"}, {"matroska", ".mkv"}, {"mpeg", ".mpg"},
    };
    // mpv may report several comma-separated names; each is lowercased and trimmed before
    // comparing.
    const QStringList names = fileFormat.toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const auto& [format, ext] : kFormats)
        for (const QString& n : names)
            if (n.trimmed() == QLatin1String(format)) return QString::fromLatin1(ext);
    // Matroska takes nearly every codec, and a file cut short still plays.
    return QStringLiteral(".mkv");
}

QString RecordingName(const std::string& channelGbk, const QDateTime& start, const QString& ext) {
    QString channel = QString::fromStdString(codec::GbkToUtf8(CleanFileName(channelGbk)));
    // A dot would take the place of the extension when a free name is numbered; control
    // characters have no place in a name.
    for (QChar& c : channel)
        if (c == QLatin1Char('.') || c.unicode() < 0x20 || c == QChar(0x7f)) c = QLatin1Char(' ');
    // simplified() collapses the substituted spaces and trims; left(60) caps the length in UTF-16
    // units.
    channel = channel.simplified().left(60);
    if (channel.isEmpty()) channel = U("录制");
    // Only minutes are kept, so two recordings of one channel started in the same minute share a
    // name; Start numbers the second one.
    return channel + QLatin1Char('-') + start.toString(QStringLiteral("yyyyMMdd-HHmm")) + ext;
}

// dot <= 0 covers both a name without a dot and one whose only dot leads; both get ".part"
// appended. "a.b.ts" becomes "a.b.part.ts".
QString PartNameOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name + QStringLiteral(".part");
    return name.left(dot) + QStringLiteral(".part") + name.mid(dot);
}

// Below 1 MiB the size is whole KB, truncated, with negative sizes shown as 0 (1500 gives "1 KB").
// Above it, MB to one decimal (5,000,000 gives "4.8 MB").
QString SizeText(long long bytes) {
    if (bytes < 1024LL * 1024) return QString::number(std::max(0LL, bytes) / 1024) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace recording

TStreamRecorder::TStreamRecorder(QObject* parent) : QObject(parent), FTick(new QTimer(this)) {
    setObjectName(QStringLiteral("StreamRecorder"));
    connect(FTick, &QTimer::timeout, this, &TStreamRecorder::Tick);
}

// Finishes at once without waiting for the engine to close the file, so Finished is emitted during
// destruction.
TStreamRecorder::~TStreamRecorder() {
    if (FState == EState::Idle) return;
    if (FState == EState::Recording && FEngine) FEngine->SetStreamRecord(QString());
    Rename();
}

bool TStreamRecorder::Start(TMpvWidget* engine, const std::string& channelGbk, const QString& folder,
                            QString& error) {
    if (FState != EState::Idle) {
        error = U("上一段录制尚未结束");
        return false;
    }
    if (!engine || !engine->MediaActive()) {
        error = U("没有正在播放的节目");
        return false;
    }
    // An empty container name means the engine has not opened the media yet.
    const QString format = engine->FileFormat();
    if (format.isEmpty()) {
        error = U("节目尚未打开, 请稍候再录制");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        error = U("无法创建保存文件夹: ") + folder;
        return false;
    }
    // Absolute and ending in '/', because names are appended to it directly below.
    const QString dir = QDir(folder).absolutePath() + QLatin1Char('/');
    const QString name =
        recording::RecordingName(channelGbk, QDateTime::currentDateTime(), recording::ExtensionOf(format));
    // Dots in the channel part were replaced, so the last dot starts the extension.
    const QString ext = name.mid(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = name.left(name.size() - ext.size());
    // The first name free both finished and unfinished (numbered as the downloads are); the
    // unfinished file is made here, so that no one else takes it meanwhile.
    QString part;
    // Candidates are the plain name, then the stem with 1, 2, … appended directly. A candidate is
    // skipped when its final file exists. O_EXCL creation reserves the part file atomically.
    // EEXIST moves on to the next number; any other error ends the attempt.
    for (int n = 0; n < 1000 && part.isEmpty(); ++n) {
        const QString candidate = n == 0 ? name : stem + QString::number(n) + ext;
        if (QFileInfo::exists(dir + candidate)) continue;
        const QString p = dir + recording::PartNameOf(candidate);
        const int fd =
            ::open(QFile::encodeName(p).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            part = p;
            FName = candidate;
        } else if (errno != EEXIST) {
            error = U("无法在保存文件夹中写入: ") + folder;
            return false;
        }
    }
    if (part.isEmpty()) {
        error = U("无法在保存文件夹中写入: ") + folder;
        return false;
    }
    // The engine refused the file, so the empty reservation is removed again.
    if (!engine->SetStreamRecord(part)) {
        QFile::remove(part);
        error = U("这个节目不能录制");
        return false;
    }
    FFolder = dir;
    FPart = part;
    FEngine = engine;
    FReason.clear();
    FStartMs = NowMs();
    FState = EState::Recording;
    // These lambdas are reconnected on every Start and disconnected in Stop. A write failure reads
    // as disk-full only when free space is known and below the margin.
    connect(engine, &TMpvWidget::StreamRecordFailed, this, [this] {
        const long long free = FreeSpace(FFolder);
        Fail(free >= 0 && free < kFreeMargin ? U("磁盘空间不足") : U("无法写入录制文件"));
    });
    connect(engine, &TMpvWidget::StreamRecordEnded, this, [this] { Fail(U("节目流中断")); });
    FTick->start(kTickMs);
    return true;
}

// Only a running recording stops. FStopMs freezes ElapsedMs. Disconnecting first keeps signals
// raised by the stop out of Fail and stops a later Start from doubling the connections.
void TStreamRecorder::Stop(const QString& reason) {
    if (FState != EState::Recording) return;
    FReason = reason;
    FStopMs = NowMs();
    if (FEngine) {
        disconnect(FEngine, &TMpvWidget::StreamRecordFailed, this, nullptr);
        disconnect(FEngine, &TMpvWidget::StreamRecordEnded, this, nullptr);
        FEngine->SetStreamRecord(QString());
    }
    FState = EState::Closing;
    FClosingSince = NowMs();
    FTick->start(kClosingTickMs);
}

// Only the first failure of a running recording counts; later ones, or ones arriving while
// Closing, are dropped.
void TStreamRecorder::Fail(const QString& reason) {
    if (FState == EState::Recording) Stop(reason);
}

// Skips the wait for the file to close, so Rename runs immediately.
void TStreamRecorder::FinishNow() {
    if (FState == EState::Recording) Stop();
    if (FState == EState::Closing) Rename();
}

// Live while recording, frozen afterwards (start 1000, stop 61000 gives 60000), and 0 before any
// recording.
qint64 TStreamRecorder::ElapsedMs() const {
    if (FState == EState::Recording) return NowMs() - FStartMs;
    return FStopMs - FStartMs;
}

// 0 once the part file is gone, e.g. after Rename has moved it.
long long TStreamRecorder::Bytes() const {
    const QFileInfo info(FPart);
    return info.exists() ? info.size() : 0;
}

void TStreamRecorder::Tick() {
    if (FState == EState::Closing) {
        // Closing ends when the engine is gone, when no descriptor of this process still points at
        // the file, or after 5000 ms.
        if (!FEngine || !FileStillOpen() || NowMs() - FClosingSince > kClosingWaitMs) Rename();
        return;
    }
    if (FState != EState::Recording) return;
    if (!FEngine || !FEngine->MediaActive()) {
        Fail(U("节目流中断"));
        return;
    }
    const long long bytes = Bytes();
    const long long free = FreeSpace(FFolder);
    if (free >= 0 && free < kFreeMargin) {
        Fail(U("磁盘空间不足"));
        return;
    }
    emit Progress(ElapsedMs(), bytes);
}

// Resolves the part file's real path and compares it with every descriptor link under
// /proc/self/fd. A missing file or an unreadable fd folder yields false, ending the wait.
bool TStreamRecorder::FileStillOpen() const {
    std::error_code ec;
    const std::filesystem::path target =
        std::filesystem::canonical(QFile::encodeName(FPart).toStdString(), ec);
    if (ec) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == target) return true;
    }
    return false;
}

// The state turns Idle before any emit, so Finished handlers see Busy() false and may start again.
void TStreamRecorder::Rename() {
    FTick->stop();
    FState = EState::Idle;
    const QString reason = FReason;
    const QFileInfo info(FPart);
    if (!info.exists()) {
        emit Finished(QString(), reason.isEmpty() ? U("录制文件已不在") : reason);
        return;
    }
    // A file that never received data is deleted rather than kept.
    if (info.size() == 0) {
        QFile::remove(FPart);
        emit Finished(QString(), reason.isEmpty() ? U("没有收到节目数据") : reason);
        return;
    }
    const std::string folder = QFile::encodeName(FFolder).toStdString();
    const std::string part = QFile::encodeName(FPart).toStdString();
    // RENAME_NOREPLACE fails with EEXIST if the chosen name was taken in the meantime, and then
    // another free name is asked for. Other errors keep the data under the part name, which
    // Finished reports.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate =
            folder + downplan::FreeName(folder, QFile::encodeName(FName).toStdString());
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            emit Finished(QFile::decodeName(candidate.c_str()), reason);
            return;
        }
        if (errno != EEXIST) break;
    }
    emit Finished(FPart, U("无法给录制文件改名"));
}

// ---------------------------------------------------------------------------------------

TRecordMark::TRecordMark(QWidget* playArea) : QLabel(U("● 录制"), playArea) {
    setObjectName(QStringLiteral("lblRecordMark"));
    setStyleSheet(QStringLiteral("QLabel { color: red; background: rgba(0, 0, 0, 140); font: bold 12px; "
                                 "padding: 1px 4px; border-radius: 3px; }"));
    // Clicks pass through to the play area beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    adjustSize();
    // Watches its parent's resizes and shows so the mark stays in the corner.
    playArea->installEventFilter(this);
    hide();
}

bool TRecordMark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) Place();
    return QLabel::eventFilter(watched, event);
}

void TRecordMark::showEvent(QShowEvent* event) {
    Place();
    QLabel::showEvent(event);
}

void TRecordMark::Place() {
    const QWidget* area = parentWidget();
    // 8 px from the top and right edges (area 640 wide, label 60 gives x = 572). Raising keeps it
    // above the video.
    move(area->width() - width() - 8, 8);
    raise();
}
