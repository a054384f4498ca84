/*
 * Builds the media the playback tests need, serves it, and checks what a player widget shows.
 * Clips and LongWmv run ffmpeg through RunFfmpeg into temporary folders, read the files back into
 * memory and keep them in function-local statics, so each clip is made at most once per program.
 * MakeSwf assembles a Flash movie in memory with PutU16 and PutTag. FileReply turns a byte string
 * into a loopback-server reply that honours the start of a Range header. ShowsMovingPicture
 * combines ScreenShot, LitSamples and WaitFor to poll the screen while the Qt event loop keeps
 * running.
 */
#include "media_fixture.h"

#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

namespace mediafixture {

namespace {

// Fails when ffmpeg cannot start, crashes, exits non-zero or runs longer than 60 seconds; -y lets
// a rerun overwrite an existing file in the same folder.
bool RunFfmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(QOLBY_FFMPEG), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Little-endian, like every integer written here: 0x0C00 is written as 00 0C.
void PutU16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// A tag header packs the tag code above a 6-bit length. ShowFrame (code 1, empty body) gives
// (1<<6)|0 = 0x40, written 40 00. From 63 body bytes up, the length field holds 63 and a 32-bit
// little-endian length follows the header.
void PutTag(std::string& s, unsigned code, const std::string& body) {
    if (body.size() < 63) {
        PutU16(s, (code << 6) | static_cast<unsigned>(body.size()));
    } else {
        PutU16(s, (code << 6) | 63);
        const auto n = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    s += body;
}

} // namespace

std::string MakeSwf(int frames, int rate) {
    std::string body;
    // Frame rectangle 0..4000 x 0..3000 twips: 5-bit field size 15, then four 15-bit values.
    {
        const unsigned nbits = 15;
        const unsigned values[4] = {0, 4000, 0, 3000};
        // The bits are collected as '0'/'1' characters, most significant first, then packed: 5 +
        // 4×15 = 65 bits, padded with zeros to 72, give 9 bytes.
        std::string bits;
        for (int i = 4; i >= 0; --i)
            bits.push_back(((nbits >> i) & 1) ? '1' : '0');
        for (unsigned v : values)
            for (int i = static_cast<int>(nbits) - 1; i >= 0; --i)
                bits.push_back(((v >> i) & 1) ? '1' : '0');
        while (bits.size() % 8)
            bits.push_back('0');
        for (std::size_t i = 0; i < bits.size(); i += 8)
            body.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    }
    // 12 frames per second becomes 12<<8 = 0x0C00: the integer part sits in the high byte and the
    // fraction byte is zero.
    PutU16(body, static_cast<unsigned>(rate) << 8); // frame rate, 8.8 fixed point
    PutU16(body, static_cast<unsigned>(frames));
    PutTag(body, 9, std::string("\x20\x40\x80", 3)); // SetBackgroundColor
    for (int i = 0; i < frames; ++i)
        PutTag(body, 1, std::string()); // ShowFrame
    PutTag(body, 0, std::string());     // End
    std::string swf = "FWS";
    swf.push_back(static_cast<char>(8)); // version
    // The length counts the whole file, including the 8 header bytes (signature, version, length).
    // For MakeSwf(48, 12) the body is 9 + 2 + 2 + 5 + 48×2 + 2 = 116 bytes, so 124.
    const auto total = static_cast<std::uint32_t>(8 + body.size());
    for (int i = 0; i < 4; ++i)
        swf.push_back(static_cast<char>((total >> (8 * i)) & 0xFF));
    return swf + body;
}

const TClips& Clips() {
    // Constructed before clips, so the folder already exists when the clips are made.
    static testutil::TempDir dir;
    static const TClips clips = [] {
        TClips c;
        // The movie is made before the ffmpeg check, so Swf is filled even when Problem is set and
        // the other three strings stay empty.
        c.Swf = MakeSwf(48, 12);
        if (!std::filesystem::exists(QOLBY_FFMPEG)) {
            c.Problem = "ffmpeg not found";
            return c;
        }
        const QString mp3 = QString::fromStdString(dir.file("tone.mp3"));
        const QString wmv = QString::fromStdString(dir.file("bars.wmv"));
        const QString rm = QString::fromStdString(dir.file("bars.rm"));
        // Only whole seconds: kClipMs 3000 gives "3".
        const QString secs = QString::number(kClipMs / 1000);
        // && stops at the first failing run, so the later files are not attempted.
        const bool ok = RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + secs, "-c:a",
                                   "libmp3lame", "-b:a", "64k", "-metadata", "title=Tone", "-metadata",
                                   "artist=Maker", "-metadata", "copyright=(c) Tone", mp3}) &&
                        RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=" + secs, "-f",
                                   "lavfi", "-i", "sine=frequency=660:duration=" + secs, "-c:v", "wmv2",
                                   "-c:a", "wmav2", "-b:a", "64k", wmv}) &&
                        RunFfmpeg({"-f",        "lavfi",
                                   "-i",        "testsrc=size=176x144:rate=15:duration=" + secs,
                                   "-f",        "lavfi",
                                   "-i",        "sine=frequency=550:duration=" + secs,
                                   "-c:v",      "rv10",
                                   "-c:a",      "ac3",
                                   "-b:a",      "64k",
                                   "-metadata", "title=Bars",
                                   "-metadata", "author=Someone",
                                   "-metadata", "copyright=(c) Bars",
                                   rm});
        if (!ok) {
            c.Problem = "ffmpeg could not make the clips";
            return c;
        }
        c.Mp3 = testutil::ReadAll(mp3.toStdString());
        c.Wmv = testutil::ReadAll(wmv.toStdString());
        c.Rm = testutil::ReadAll(rm.toStdString());
        return c;
    }();
    return clips;
}

const std::string& LongWmv(int seconds, int width, int height) {
    static testutil::TempDir dir;
    static std::map<std::tuple<int, int, int>, std::string> made;
    // operator[] inserts an empty string for a new key. An empty entry means the clip is not made
    // yet or its run failed, so the next call with those values tries again. std::map keeps
    // element addresses when others are inserted, so references returned earlier stay valid.
    std::string& clip = made[{seconds, width, height}];
    if (!clip.empty()) return clip;
    // Every size writes the same file name; each run overwrites it, and it is read back before
    // returning.
    const QString file = QString::fromStdString(dir.file("long.wmv"));
    const QString secs = QString::number(seconds);
    if (RunFfmpeg({"-f", "lavfi", "-i",
                   QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3").arg(width).arg(height).arg(secs),
                   "-f", "lavfi", "-i", "sine=frequency=660:duration=" + secs, "-c:v", "wmv2", "-b:v", "600k",
                   "-c:a", "wmav2", "-b:a", "64k", file}))
        clip = testutil::ReadAll(file.toStdString());
    return clip;
}

QImage ScreenShot(QWidget* widget) {
    QWidget* window = widget->window();
    // The widget's rectangle in its top-level window's coordinates, which both grab paths take.
    const QRect part(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window->windowHandle()) {
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        return screen->grabWindow(window->winId(), part.x(), part.y(), part.width(), part.height()).toImage();
    }
    return window->grab(part).toImage();
}

int LitSamples(const QImage& shot) {
    int lit = 0;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            lit += qGray(shot.pixel(x, y)) > 40 ? 1 : 0;
    return lit;
}

bool ShowsMovingPicture(QWidget* widget, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QImage first;
    while (clock.elapsed() < timeoutMs) {
        const QImage shot = ScreenShot(widget);
        // Enough lit samples for a picture across the rectangle, not a stray line.
        const int samples = (shot.width() / 4) * (shot.height() / 4);
        // Null and dim shots are skipped. A 160×120 shot has 40×30 = 1200 samples and needs more
        // than 300 of them lit.
        if (!shot.isNull() && LitSamples(shot) > samples / 4) {
            // The first lit shot becomes the baseline; a change of size replaces it instead of
            // comparing, since images of different sizes always differ.
            if (first.isNull() || first.size() != shot.size())
                first = shot;
            else if (first != shot)
                return true;
        }
        // A predicate that never holds makes WaitFor just run events for about 80 ms between
        // shots.
        WaitFor([] { return false; }, 80);
    }
    return false;
}

testserver::Reply FileReply(const std::string& bytes, const testserver::Request& request) {
    testserver::Reply reply;
    reply.Headers = {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
    const long long size = static_cast<long long>(bytes.size());
    const std::string range = request.Header("Range");
    long long from = 0;
    // atoll stops at '-', so "bytes=100-199" gives 100 and the end of the range goes unused: the
    // reply always runs to the last byte.
    if (range.rfind("bytes=", 0) == 0) from = std::atoll(range.c_str() + 6);
    if (from >= size) return testserver::Reply::Text("", 416);
    // With a 1000-byte file and "bytes=100-199" this sends 206, "Content-Range: bytes
    // 100-999/1000" and 900 bytes. Any non-empty Range gets 206; without one the reply is 200 with
    // the whole file.
    if (!range.empty()) {
        reply.Status = 206;
        reply.Headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                        std::to_string(size - 1) + "/" +
                                                        std::to_string(size));
    }
    reply.Body = bytes.substr(static_cast<std::size_t>(from));
    return reply;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Once the time is up the condition is asked once more, so a change brought in by the last
        // events still counts.
        if (t.elapsed() > timeoutMs) return done();
        // Runs events for up to 20 ms, then sleeps 5 ms so the loop does not spin when nothing is
        // queued.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace mediafixture
