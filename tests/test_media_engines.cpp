// The two media engines and the output volume, playing real clips: ffmpeg makes an MP3, a WMV
// and a RealMedia clip of three seconds once for the suite, and a loopback HTTP server serves
// them (with byte ranges, and with a stall where a test wants one). Sound goes to mpv's null
// output; the picture is drawn into the test window (OpenGL where the platform has it, else
// mpv's software renderer).
#include "platform/mediaplayer.h"
#include "platform/metafile.h"
#include "platform/realaudio.h"
#include "platform/wavevolume.h"

#include "loopback_server.h"
#include "media_fixture.h"
#include "testutil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using mediafixture::Clips;
using mediafixture::FileReply;
using mediafixture::kClipMs;
using mediafixture::ShowsMovingPicture;
using mediafixture::WaitFor;
using testserver::LoopbackServer;
using testserver::Reply;
using testserver::Request;

// ---------------------------------------------------------------------------------------
// Fixtures: serving a stall

// The file as a live stream sends it (no byte ranges), with a stall of `stallMs` after
// `stallAt` bytes.
Reply StallingReply(const std::string& bytes, long long stallAt, int stallMs) {
    // No Accept-Ranges or Content-Length header is set, so the client gets no hint that it may
    // seek or fetch by range; only the stall fields make this reply differ from a plain one.
    Reply reply;
    reply.Headers = {{"Content-Type", "audio/mpeg"}};
    reply.Body = bytes;
    reply.StallAt = stallAt;
    reply.StallMs = stallMs;
    return reply;
}

// Formats a rectangle for failure messages as width x height + x + y; QRect(10, 10, 300, 220)
// gives "300x220+10+10".
std::string Text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

void Pump(int ms) {
    // The condition never holds, so this waits out the whole `ms`; tests use it to let playback
    // run for a known time.
    WaitFor([] { return false; }, ms);
}

// Whether `expected` occurs in `log` in this order (other entries may come between).
bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    // `next` counts how many of `expected` have been matched so far; a match only ever moves it
    // forward.
    std::size_t next = 0;
    // Each log entry can match at most one expected entry, so an entry expected twice needs two
    // occurrences. With log [a, x, b], expected [a, b] gives true and [b, a] gives false.
    for (const std::string& e : log)
        if (next < expected.size() && e == expected[next]) ++next;
    // An empty `expected` is always in order; an expected entry never reached leaves `next` short.
    return next == expected.size();
}

std::string Joined(const std::vector<std::string>& log) {
    // Gives "[a] [b] " with a trailing space, or an empty string for an empty log; used only in
    // failure messages.
    std::string s;
    for (const std::string& e : log)
        s += "[" + e + "] ";
    return s;
}

// Every event of an engine, as text, in arrival order.
struct TRealLog {
    std::vector<std::string> Events;
    // Closed and Errors count events; ErrorCode keeps the code of the latest error; Full counts
    // buffering reports that reached 100.
    int Closed = 0, Errors = 0, ErrorCode = 0, Full = 0;
    QString Stats, Copyright;

    // Every connection uses the engine as its context, so Qt drops them once the engine is
    // destroyed.
    explicit TRealLog(TRealAudio* ra) {
        QObject::connect(ra, &TRealAudio::OnStateChange, ra, [this](int o, int n) {
            Events.push_back("state " + std::to_string(o) + ">" + std::to_string(n));
        });
        QObject::connect(ra, &TRealAudio::OnBuffering, ra, [this](int flags, int pct) {
            Events.push_back("buffering " + std::to_string(flags) + " " + std::to_string(pct));
            // The buffering flags are logged, but only a percentage of exactly 100 counts as a
            // finished buffering.
            if (pct == 100) ++Full;
        });
        QObject::connect(ra, &TRealAudio::OnClipClosed, ra, [this] {
            Events.push_back("closed");
            ++Closed;
        });
        QObject::connect(ra, &TRealAudio::OnCopyrightChange, ra, [this](const QString& t) {
            Events.push_back("copyright");
            Copyright = t;
        });
        QObject::connect(ra, &TRealAudio::OnStatsInfoChange, ra, [this](const QString& t) {
            Events.push_back("stats");
            Stats = t;
        });
        // The first int argument and the message text are ignored; only the code is kept.
        QObject::connect(ra, &TRealAudio::OnErrorMessage, ra, [this](int, int code, const QString&) {
            Events.push_back("error");
            ++Errors;
            ErrorCode = code;
        });
    }
    bool Has(const std::string& e) const {
        // Exact match against whole entries, so "ps 3" does not match "ps 30".
        return std::find(Events.begin(), Events.end(), e) != Events.end();
    }
};

struct TWmpLog {
    std::vector<std::string> Events;
    // Filled in step with the "ps" entries, so Statuses.front() is the status at the first play
    // state change.
    std::vector<QString> Statuses; // status at each play state change
    int Errors = 0, Starts = 0, Ends = 0;

    explicit TWmpLog(TWindowsMediaPlayer* wmp) {
        // The status is read inside the handler, so it is the engine's status at the moment the
        // state changes, not later.
        QObject::connect(wmp, &TWindowsMediaPlayer::OnPlayStateChange, wmp, [this, wmp](int s) {
            Events.push_back("ps " + std::to_string(s));
            Statuses.push_back(wmp->status());
        });
        QObject::connect(wmp, &TWindowsMediaPlayer::OnBuffering, wmp, [this](bool start) {
            Events.push_back(start ? "buffering on" : "buffering off");
            // The conditional picks which counter is incremented; equal Starts and Ends mean every
            // buffering start was closed.
            ++(start ? Starts : Ends);
        });
        QObject::connect(wmp, &TWindowsMediaPlayer::OnError, wmp, [this] {
            Events.push_back("error");
            ++Errors;
        });
    }
    bool Has(const std::string& e) const {
        return std::find(Events.begin(), Events.end(), e) != Events.end();
    }
};

class MediaEngines : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An engine-wide option, set once before any engine exists, so no test plays sound on a
        // real device.
        TMpvWidget::SetEngineOption(QStringLiteral("ao"), QStringLiteral("null"));
    }

    void SetUp() override {
        // Without the generated clips no test here can run, so each is skipped with the reason
        // from the fixture.
        if (!Clips().Problem.empty()) GTEST_SKIP() << Clips().Problem;
        FServer.Serve("/tone.mp3", [](const Request& r) { return FileReply(Clips().Mp3, r); });
        FServer.Serve("/bars.wmv", [](const Request& r) { return FileReply(Clips().Wmv, r); });
        FServer.Serve("/bars.rm", [](const Request& r) { return FileReply(Clips().Rm, r); });
        // A third of the clip, then nothing for 2.5 s: playback runs dry after about a second.
        FServer.Serve("/stall.mp3", [](const Request&) {
            // With a three-second clip, a third is about a second of sound, after which the server
            // sends nothing for 2.5 s.
            return StallingReply(Clips().Mp3, static_cast<long long>(Clips().Mp3.size() / 3), 2500);
        });
        // Each test gets a new visible window; engines made with NewReal and NewWmp are its
        // children and die with it.
        FHost = std::make_unique<QWidget>();
        FHost->resize(360, 280);
        FHost->show();
    }

    QString Url(const char* path) const { return QString::fromStdString(FServer.Url(path)); }
    QString Refused() const {
        // A port from UnusedPort, so the engines meet a refused connection instead of any reply.
        return QStringLiteral("http://127.0.0.1:%1/live.wmv").arg(LoopbackServer::UnusedPort());
    }

    TRealAudio* NewReal() {
        // Parented to the host, so a test need not delete the engine unless it wants it gone
        // before the test ends.
        auto* ra = new TRealAudio(FHost.get());
        ra->setControls(QStringLiteral("imagewindow"));
        ra->setConsole(QString());
        ra->setWantErrors(false);
        ra->setEnableContextMenu(false);
        ra->show();
        return ra;
    }
    TWindowsMediaPlayer* NewWmp(QWidget* parent = nullptr) {
        // A caller may give another parent, such as a panel or a second window; the host is the
        // default.
        auto* wmp = new TWindowsMediaPlayer(parent ? parent : FHost.get());
        wmp->setUiMode(QStringLiteral("none"));
        wmp->setStretchToFit(true);
        wmp->setEnableContextMenu(false);
        wmp->show();
        return wmp;
    }

    // Declared before FHost, so it is destroyed after it: members go in reverse order, and the
    // engines never lose their server while still alive.
    LoopbackServer FServer;         // outlives the engines
    std::unique_ptr<QWidget> FHost; // owns the engines
};

// ---------------------------------------------------------------------------------------
// Playing to the end

TEST_F(MediaEngines, RealPlayerPlaysAClipOverHttpToItsEnd) {
    TRealAudio* ra = NewReal();
    // The engine must be ready at once after construction, before any source is set.
    ASSERT_TRUE(ra->IsReady());
    TRealLog log(ra);
    ra->SetSource(Url("/bars.rm"));
    ra->DoPlay();

    // Metadata and length are only checked once state 3 is reached; on a timeout the event log is
    // printed.
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 3; }, 8000)) << Joined(log.Events);
    EXPECT_EQ(ra->GetTitle(), QStringLiteral("Bars"));
    EXPECT_EQ(ra->GetAuthor(), QStringLiteral("Someone"));
    EXPECT_EQ(ra->GetCopyright(), QStringLiteral("(c) Bars"));
    // Length is in milliseconds here, within 150 ms of the clip's length.
    EXPECT_NEAR(ra->GetLength(), kClipMs, 150);
    const int before = ra->GetPosition();
    Pump(700);
    // After 700 ms of playing at least 400 ms more must have passed, which leaves room for a slow
    // machine.
    EXPECT_GT(ra->GetPosition(), before + 400);
    EXPECT_LT(ra->GetPosition(), kClipMs + 100);

    // The end of the clip is seen through the clip-closed event, with up to 6 s for the rest of
    // the clip.
    ASSERT_TRUE(WaitFor([&] { return log.Closed > 0; }, 6000)) << Joined(log.Events);
    EXPECT_EQ(ra->GetPlayState(), 4);
    // After the end the position reads 0, not the clip's length.
    EXPECT_EQ(ra->GetPosition(), 0);
    // Other events may come between these, such as extra buffering reports, but this order must
    // hold.
    EXPECT_TRUE(InOrder(log.Events, {"state 0>1", "state 1>2", "stats", "copyright", "buffering 0 100",
                                     "state 2>3", "state 3>4", "closed"}))
        << Joined(log.Events);
    EXPECT_EQ(log.Closed, 1);
    EXPECT_EQ(log.Errors, 0);
    EXPECT_EQ(log.Copyright, QStringLiteral("(c) Bars"));
    EXPECT_TRUE(log.Stats.contains(QStringLiteral("rv10")) && log.Stats.contains(QStringLiteral("ac3")))
        << log.Stats.toStdString();
    ASSERT_GE(FServer.RequestCount(), 1u);
    // The engine's requests carry this User-Agent; only the first request is checked.
    EXPECT_EQ(FServer.Requests().front().Header("User-Agent"), "tarbelo");
}

TEST_F(MediaEngines, WindowsMediaPlaysAClipOverHttpToItsEnd) {
    TWindowsMediaPlayer* wmp = NewWmp();
    ASSERT_TRUE(wmp->IsReady());
    TWmpLog log(wmp);
    // Not online before anything is played; controls_play below makes it online at once, without
    // waiting for the connection.
    EXPECT_FALSE(wmp->isOnline());
    wmp->setURL(Url("/bars.wmv"));
    wmp->controls_play();
    EXPECT_TRUE(wmp->isOnline());

    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000)) << Joined(log.Events);
    EXPECT_EQ(wmp->status(), QStringLiteral("正在播放"));
    // This engine reports seconds as a double, so the clip length in milliseconds is divided by
    // 1000.
    EXPECT_NEAR(wmp->duration(), kClipMs / 1000.0, 0.2);
    EXPECT_EQ(wmp->durationString(), QStringLiteral("00:03"));
    const double before = wmp->currentPosition();
    Pump(700);
    EXPECT_GT(wmp->currentPosition(), before + 0.4);
    EXPECT_TRUE(wmp->currentPositionString().startsWith(QStringLiteral("00:0")))
        << wmp->currentPositionString().toStdString();

    // State 8 is awaited as the end of the clip, after which the engine goes offline.
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 8; }, 6000)) << Joined(log.Events);
    EXPECT_EQ(wmp->status(), QStringLiteral("媒体已结束"));
    EXPECT_FALSE(wmp->isOnline());
    EXPECT_TRUE(InOrder(log.Events, {"ps 9", "buffering on", "ps 6", "buffering off", "ps 3", "ps 8"}))
        << Joined(log.Events);
    EXPECT_EQ(log.Starts, log.Ends);
    EXPECT_EQ(log.Errors, 0);
    // The status recorded at the very first play state change.
    EXPECT_EQ(log.Statuses.front(), QStringLiteral("正在连接..."));
}

// An output made ahead is invisible to the engine's states and events, whether the clip is
// opened long after it or at once, and the clip then plays as without it.
TEST_F(MediaEngines, APreparedVideoOutputLeavesTheStatesAlone) {
    // One round opens the clip 1.5 s after preparing the output, the other at once, so both orders
    // of setup are covered.
    for (const int settleMs : {1500, 0}) {
        SCOPED_TRACE(settleMs);
        TWindowsMediaPlayer* wmp = NewWmp();
        TWmpLog log(wmp);
        wmp->PrepareVideoOutput();
        Pump(settleMs);
        // Preparing must raise no event at all, not even a play state change.
        EXPECT_TRUE(log.Events.empty()) << Joined(log.Events);
        EXPECT_EQ(wmp->playState(), TWindowsMediaPlayer::psUndefined);
        EXPECT_FALSE(wmp->isOnline());
        EXPECT_EQ(wmp->duration(), 0);
        EXPECT_EQ(wmp->currentPosition(), 0);

        // No controls_play here: setting the address alone has to reach state 3.
        wmp->setURL(Url("/bars.wmv"));
        ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000)) << Joined(log.Events);
        // The first event after opening is still "ps 9", as if nothing had been prepared.
        EXPECT_EQ(log.Events.front(), "ps 9") << Joined(log.Events);
        EXPECT_TRUE(InOrder(log.Events, {"ps 9", "buffering on", "ps 6", "buffering off", "ps 3"}))
            << Joined(log.Events);
        EXPECT_NEAR(wmp->duration(), kClipMs / 1000.0, 0.2);
        EXPECT_EQ(log.Errors, 0);
        // Stopped and deleted each round, so the next round starts with a fresh engine.
        wmp->controls_stop();
        ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 1; }, 3000)) << Joined(log.Events);
        delete wmp;
    }
}

TEST_F(MediaEngines, TimeTextsOfWindowsMedia) {
    const struct {
        double Seconds;
        const char* Text;
    } cases[] = {{0, "00:00"},    {59.99, "00:59"},   {61, "01:01"},
                 {3599, "59:59"}, {3723, "01:02:03"}, {-5, "00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(TWindowsMediaPlayer::ClockText(c.Seconds), QString::fromLatin1(c.Text)) << c.Seconds;
}

// ---------------------------------------------------------------------------------------
// Failures

TEST_F(MediaEngines, AddressesThatCannotPlayRaiseTheErrorEvents) {
    // Each address fails in a different way, and the same address goes to both engines.
    const QString cases[] = {
        Refused(),                                                  // connection refused
        QStringLiteral("av://lavfi:sine=frequency=300:duration=2"), // a scheme the engines refuse
        QStringLiteral("rtsp://127.0.0.1:%1/live.rm").arg(LoopbackServer::UnusedPort()),
        Url("/missing.wmv"), // 404
    };
    for (const QString& address : cases) {
        SCOPED_TRACE(address.toStdString());
        TRealAudio* ra = NewReal();
        TWindowsMediaPlayer* wmp = NewWmp();
        TRealLog rlog(ra);
        TWmpLog wlog(wmp);
        ra->SetSource(address);
        ra->DoPlay();
        wmp->setURL(address);
        wmp->controls_play();
        // Up to 20 s, as a failed connection may take its time to be reported.
        ASSERT_TRUE(WaitFor([&] { return rlog.Errors > 0 && wlog.Errors > 0; }, 20000))
            << Joined(rlog.Events) << " / " << Joined(wlog.Events);
        // A short wait so that a second error, if one came, would be counted below.
        Pump(100);
        EXPECT_EQ(rlog.Errors, 1);
        EXPECT_NE(rlog.ErrorCode, 0);
        // RealPlayer ends in state 4 without a clip-closed event; Windows Media ends in state 1
        // with the status set below.
        EXPECT_EQ(ra->GetPlayState(), 4);
        EXPECT_EQ(rlog.Closed, 0);
        EXPECT_FALSE(rlog.Has("state 2>3"));
        EXPECT_EQ(wlog.Errors, 1);
        EXPECT_EQ(wmp->playState(), 1);
        EXPECT_EQ(wmp->status(), QStringLiteral("无法打开媒体"));
        EXPECT_FALSE(wmp->isOnline());
        EXPECT_FALSE(wlog.Has("ps 3"));
        // Any buffering started during the failed attempt must have been ended.
        EXPECT_EQ(wlog.Starts, wlog.Ends);
        // Deleted now so each address gets fresh engines.
        delete ra;
        delete wmp;
    }
}

// ---------------------------------------------------------------------------------------
// Metafiles

TEST(Metafiles, ListTheirAddressesWhateverTheFormat) {
    // The base against which relative addresses in the metafiles are resolved.
    const QUrl base(QStringLiteral("http://h/dir/list.ram"));
    const struct {
        const char* text;
        QStringList addresses;
    } cases[] = {
        // One address a line; comments, blank lines and what cannot be an address are skipped,
        // "--stop--" ends the list; relative ones are taken from the metafile's folder.
        {"\xEF\xBB\xBFrtsp://h/a.rm\r\n# note\r\n\r\n  pnm://h/b.rm  \nclip.rm?start=1\n<html>\nnot an "
         "address\n"
         "--stop--\nhttp://h/after.rm\n",
         {QStringLiteral("rtsp://h/a.rm"), QStringLiteral("pnm://h/b.rm"),
          QStringLiteral("http://h/dir/clip.rm?start=1")}},
        {"<ASX version=\"3.0\"><Entry><Ref HREF=\"mms://h/live?a=1&amp;b=2\"/><ref href='/alt.asf'/></Entry>"
         "<ENTRYREF href=more.asx /></ASX>",
         {QStringLiteral("mms://h/live?a=1&b=2"), QStringLiteral("http://h/alt.asf"),
          QStringLiteral("http://h/dir/more.asx")}},
        {"<smil><body><par><video src=\"rtsp://h/v.rm\" region=\"r\"/><audio src=\"a.rm\"/><img "
         "src=\"x.png\"/>"
         "</par></body></smil>",
         {QStringLiteral("rtsp://h/v.rm"), QStringLiteral("http://h/dir/a.rm")}},
        {"[Reference]\r\nRef1=http://h/s.asf?MSWMExt=.asf\r\nRef2=mms://h/s.asf\r\n",
         {QStringLiteral("http://h/s.asf?MSWMExt=.asf"), QStringLiteral("mms://h/s.asf")}},
        {"", {}},
        {"<html><body>Not found</body></html>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metafile::ParseMetafile(QByteArray(c.text), base), c.addresses) << c.text;

    // The extension matches in any case, a query after it is ignored, and a bare path counts too.
    EXPECT_TRUE(metafile::IsMetafileAddress(QStringLiteral("http://h/x.RAM")));
    EXPECT_TRUE(metafile::IsMetafileAddress(QStringLiteral("http://h/x.asx?id=3")));
    EXPECT_TRUE(metafile::IsMetafileAddress(QStringLiteral("/music/list.smil")));
    EXPECT_FALSE(metafile::IsMetafileAddress(QStringLiteral("http://h/x.rm")));
    // "ram" without a dot is not an extension.
    EXPECT_FALSE(metafile::IsMetafileAddress(QStringLiteral("http://h/ram")));
    // An RTSP address is not treated as a metafile even with a metafile extension.
    EXPECT_FALSE(metafile::IsMetafileAddress(QStringLiteral("rtsp://h/x.smi"))); // the stream server's own
}

// A metafile plays the first address it lists that can be played; one that lists nothing, or
// cannot be fetched, fails like an address that cannot be opened.
TEST_F(MediaEngines, MetafilesPlayTheAddressesTheyList) {
    // A dead RTSP entry placed first, so the engine must move on to the next address in the list.
    const std::string dead = "rtsp://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/gone.rm";
    FServer.Serve("/live.ram",
                  Reply::Text("# station\r\n" + dead + "\r\n" + FServer.Url("/bars.rm") + "\r\n"));
    // A relative href, resolved against the metafile's own folder on the server.
    FServer.Serve("/live.asx",
                  Reply::Text("<asx version=\"3.0\"><entry><ref href=\"bars.wmv\"/></entry></asx>"));
    FServer.Serve("/show.smi", Reply::Text("<smil><body><audio src=\"/tone.mp3\"/></body></smil>"));
    // A metafile that only points to another metafile, so nesting has to be followed.
    FServer.Serve("/outer.asx", Reply::Text("<asx><entryref href=\"/live.asx\"/></asx>"));
    // Holds only a blank line and a comment, so it lists no address.
    FServer.Serve("/empty.ram", Reply::Text("\r\n# nothing today\r\n"));
    const struct {
        const char* path;
        bool plays;
    } cases[] = {{"/live.ram", true},  {"/live.asx", true},   {"/show.smi", true},
                 {"/outer.asx", true}, {"/empty.ram", false}, {"/missing.ram", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TRealAudio* ra = NewReal();
        TWindowsMediaPlayer* wmp = NewWmp();
        TRealLog rlog(ra);
        TWmpLog wlog(wmp);
        ra->SetSource(Url(c.path));
        ra->DoPlay();
        // Windows Media gets only the address; setting it starts playback, as in the
        // prepared-output test.
        wmp->setURL(Url(c.path));
        if (c.plays) {
            ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 3 && wmp->playState() == 3; }, 20000))
                << Joined(rlog.Events) << " / " << Joined(wlog.Events);
            EXPECT_EQ(rlog.Errors, 0);
            EXPECT_EQ(wlog.Errors, 0);
            // The length of the clip reached through the metafile, not of the metafile itself.
            EXPECT_GT(ra->GetLength(), 0);
            EXPECT_TRUE(wmp->isOnline());
            // Opening the metafile was one connecting state, not a stop in between.
            EXPECT_FALSE(wlog.Has("ps 1")) << Joined(wlog.Events);
        } else {
            ASSERT_TRUE(WaitFor([&] { return rlog.Errors > 0 && wlog.Errors > 0; }, 20000))
                << Joined(rlog.Events) << " / " << Joined(wlog.Events);
            // A metafile that lists nothing, or that cannot be fetched, shows the same status as
            // any address that cannot be opened.
            EXPECT_EQ(wmp->status(), QStringLiteral("无法打开媒体"));
            EXPECT_FALSE(wmp->isOnline());
            EXPECT_FALSE(rlog.Has("state 2>3"));
        }
        // Fresh engines for each case.
        delete ra;
        delete wmp;
    }
}

TEST_F(MediaEngines, ANewAddressSupersedesTheOldOne) {
    // A refused address replaced at once by a good one: no error belongs to the new one.
    TWindowsMediaPlayer* wmp = NewWmp();
    TRealAudio* ra = NewReal();
    TWmpLog wlog(wmp);
    TRealLog rlog(ra);
    // The good address follows at once, before the refused one has failed.
    wmp->setURL(Refused());
    wmp->setURL(Url("/tone.mp3"));
    ra->SetSource(Refused());
    ra->DoPlay();
    ra->SetSource(Url("/tone.mp3"));
    ra->DoPlay();
    // Both must reach state 3 with no error; the refused attempt's failure must not surface after
    // the new address has taken over.
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3 && ra->GetPlayState() == 3; }, 8000))
        << Joined(wlog.Events) << " / " << Joined(rlog.Events);

    // A playing clip replaced by another: it neither ends nor fails.
    wmp->setURL(Url("/bars.wmv"));
    // A new source and DoPlay while the first clip is still playing.
    ra->SetSource(Url("/bars.rm"));
    ra->DoPlay();
    // Checking the title makes sure the state 3 seen belongs to the new clip, since the old clip
    // was already in state 3.
    ASSERT_TRUE(WaitFor(
        [&] { return wmp->playState() == 3 && ra->GetPlayState() == 3 && ra->GetTitle() == "Bars"; }, 8000))
        << Joined(wlog.Events) << " / " << Joined(rlog.Events);
    EXPECT_EQ(wlog.Errors, 0);
    // The replaced clip must not be reported as having ended.
    EXPECT_FALSE(wlog.Has("ps 8"));
    EXPECT_EQ(rlog.Errors, 0);
    EXPECT_EQ(rlog.Closed, 0);
}

TEST_F(MediaEngines, EnginesGoAtOnceWhenFreed) {
    // While connecting to a server that never answers.
    FServer.Serve("/silent.wmv", [](const Request&) {
        Reply r = Reply::Text("never");
        // The server holds the request for 20 s before sending any headers, so both engines stay
        // stuck connecting.
        r.StallBeforeHeadersMs = 20000;
        return r;
    });
    TRealAudio* ra = NewReal();
    TWindowsMediaPlayer* wmp = NewWmp();
    ra->SetSource(Url("/silent.wmv"));
    ra->DoPlay();
    wmp->setURL(Url("/silent.wmv"));
    // Two requests mean both engines have reached the server and are waiting on it.
    ASSERT_TRUE(WaitFor(
        [&] { return ra->GetPlayState() == 1 && wmp->playState() == 9 && FServer.RequestCount() >= 2; },
        5000));
    QElapsedTimer t;
    t.start();
    delete ra;
    delete wmp;
    // Deleting must not wait for the stalled request; both deletions together take under a second.
    EXPECT_LT(t.elapsed(), 1000);

    // By a handler of its own event.
    TRealAudio* doomed = NewReal();
    // QPointer turns null when the engine is destroyed, which is how the deletion is seen.
    const QPointer<TRealAudio> watch(doomed);
    // No context object, so the handler runs even while the engine emits; the engine deletes
    // itself from inside its own error event.
    QObject::connect(doomed, &TRealAudio::OnErrorMessage, [doomed] { delete doomed; });
    doomed->SetSource(Refused());
    doomed->DoPlay();
    EXPECT_TRUE(WaitFor([&] { return watch.isNull(); }, 5000));
    // Lets any queued work of the deleted engine run, so a crash would show within the test.
    Pump(100);
}

// ---------------------------------------------------------------------------------------
// Transport

TEST_F(MediaEngines, RealPlayerPauseKeepsThePositionAndStopEnds) {
    TRealAudio* ra = NewReal();
    TRealLog log(ra);
    ra->SetSource(Url("/tone.mp3"));
    ra->DoPlay();
    // Over 600 ms in, so the held position below is clearly above 0.
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 3 && ra->GetPosition() > 600; }, 8000))
        << Joined(log.Events);

    ra->DoPause();
    // RealPlayer reports a pause as state 4, the same state it shows after the end of a clip.
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 4; }, 3000));
    // Gives the pause time to settle before the position is sampled.
    Pump(100);
    const int held = ra->GetPosition();
    Pump(600);
    // Within 60 ms after 600 ms of pause, so the clock has stood still.
    EXPECT_NEAR(ra->GetPosition(), held, 60);

    ra->DoPlayPause(); // resumes where it was
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 3; }, 3000));
    Pump(400);
    // At least 200 ms gained in 400 ms of playing after resuming.
    EXPECT_GT(ra->GetPosition(), held + 200);

    ra->DoStop();
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 4; }, 3000));
    Pump(200);
    // Stopping resets the position but, unlike the end of a clip, raises no clip-closed event.
    EXPECT_EQ(ra->GetPosition(), 0);
    EXPECT_EQ(log.Closed, 0);

    ra->DoPlayPause(); // restarts a stopped clip from its start
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 3; }, 8000)) << Joined(log.Events);
    // Under a second in, so playback restarted from the start and not from where it stopped.
    EXPECT_LT(ra->GetPosition(), 1000);
    ra->DoPlayPause(); // and pauses a playing one
    EXPECT_TRUE(WaitFor([&] { return ra->GetPlayState() == 4; }, 3000));
    EXPECT_EQ(log.Errors, 0);
}

TEST_F(MediaEngines, WindowsMediaPauseKeepsThePositionAndStopEnds) {
    TWindowsMediaPlayer* wmp = NewWmp();
    TWmpLog log(wmp);
    wmp->setURL(Url("/bars.wmv"));
    wmp->controls_play();
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3 && wmp->currentPosition() > 0.6; }, 8000))
        << Joined(log.Events);

    wmp->controls_pause();
    // Windows Media pauses in state 2 and stays online.
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 2; }, 3000));
    EXPECT_EQ(wmp->status(), QStringLiteral("已暂停"));
    EXPECT_TRUE(wmp->isOnline());
    Pump(100);
    const double held = wmp->currentPosition();
    Pump(600);
    // Within 0.06 s after 0.6 s of pause.
    EXPECT_NEAR(wmp->currentPosition(), held, 0.06);

    wmp->controls_play();
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 3000));
    Pump(400);
    EXPECT_GT(wmp->currentPosition(), held + 0.2);

    wmp->controls_stop();
    // Stopping gives state 1, goes offline and resets the position to zero.
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 1; }, 3000));
    EXPECT_EQ(wmp->status(), QStringLiteral("已停止"));
    EXPECT_FALSE(wmp->isOnline());
    EXPECT_EQ(wmp->currentPosition(), 0.0);
    // Stopping is not the end of the media, so no state 8 is reported.
    EXPECT_FALSE(log.Has("ps 8"));

    // Cleared so the check below sees only the reopening.
    log.Events.clear();
    wmp->controls_play(); // opens the address again
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000)) << Joined(log.Events);
    // Play after a stop connects again (state 9) before it plays.
    EXPECT_TRUE(InOrder(log.Events, {"ps 9", "ps 3"})) << Joined(log.Events);
    EXPECT_LT(wmp->currentPosition(), 1.0);

    // close also forgets the address, so URL() reads empty afterwards.
    wmp->close();
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 1; }, 3000));
    EXPECT_TRUE(wmp->URL().isEmpty());
    EXPECT_EQ(log.Errors, 0);
}

TEST_F(MediaEngines, SeekingContinuesFromTheNewPosition) {
    TRealAudio* ra = NewReal();
    TWindowsMediaPlayer* wmp = NewWmp();
    TRealLog rlog(ra);
    TWmpLog wlog(wmp);
    ra->SetSource(Url("/bars.rm"));
    ra->DoPlay();
    wmp->setURL(Url("/bars.wmv"));
    ASSERT_TRUE(WaitFor([&] { return ra->GetPlayState() == 3 && wmp->playState() == 3; }, 8000));

    // RealPlayer seeks in milliseconds, Windows Media below in seconds.
    ra->SetPosition(2000);
    wmp->setCurrentPosition(2.0);
    EXPECT_GE(ra->GetPosition(), 2000); // at once, for the next status poll
    Pump(300);
    EXPECT_GE(ra->GetPosition(), 2000);
    // Under 2800 ms after 300 ms, so playback carried on from the new position and did not jump
    // further.
    EXPECT_LT(ra->GetPosition(), 2800);
    EXPECT_GE(wmp->currentPosition(), 2.0);
    EXPECT_LT(wmp->currentPosition(), 2.8);
    // About a second is left of each clip.
    QElapsedTimer t;
    t.start();
    // Both clips must end after the seek; at 2 s into a 3 s clip that takes about a second.
    ASSERT_TRUE(WaitFor([&] { return rlog.Closed > 0 && wmp->playState() == 8; }, 4000));
    // Under 2 s, so the rest of the clip was not played from the old position.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(rlog.Errors + wlog.Errors, 0);
}

// ---------------------------------------------------------------------------------------
// Buffering

TEST_F(MediaEngines, AStalledStreamReportsBuffering) {
    TRealAudio* ra = NewReal();
    TWindowsMediaPlayer* wmp = NewWmp();
    TRealLog rlog(ra);
    TWmpLog wlog(wmp);
    ra->SetSource(Url("/stall.mp3"));
    ra->DoPlay();
    wmp->setURL(Url("/stall.mp3"));
    // Up to 15 s: about three seconds of clip plus the 2.5 s stall and the connection time.
    ASSERT_TRUE(WaitFor([&] { return rlog.Closed > 0 && wmp->playState() == 8; }, 15000))
        << Joined(rlog.Events) << " / " << Joined(wlog.Events);

    // RealPlayer: the start, then the stall, each ended by exactly one event of 100.
    EXPECT_TRUE(InOrder(
        rlog.Events, {"buffering 0 100", "state 2>3", "state 3>2", "buffering 2 100", "state 2>3", "closed"}))
        << Joined(rlog.Events);
    // Exactly two completed bufferings: one at the start and one after the stall.
    EXPECT_EQ(rlog.Full, 2) << Joined(rlog.Events);
    bool climbing = false;
    for (const std::string& e : rlog.Events)
        if (e.rfind("buffering 2 ", 0) == 0 && e != "buffering 2 100") climbing = true;
    EXPECT_TRUE(climbing) << Joined(rlog.Events);

    // Windows Media: a buffering start at the clip's start and one at the stall.
    EXPECT_TRUE(InOrder(wlog.Events, {"buffering on", "buffering off", "ps 3", "buffering on", "ps 6",
                                      "buffering off", "ps 3", "ps 8"}))
        << Joined(wlog.Events);
    // Exactly two buffering starts and two ends, with none left open.
    EXPECT_EQ(wlog.Starts, 2);
    EXPECT_EQ(wlog.Ends, 2);
    bool shown = false;
    // At least one status seen during a state change carries the buffering text with a value after
    // it.
    for (const QString& s : wlog.Statuses)
        shown = shown || s.startsWith(QStringLiteral("正在缓冲 "));
    EXPECT_TRUE(shown);
    // A stall is buffering, not a failure, on both engines.
    EXPECT_EQ(rlog.Errors + wlog.Errors, 0);
}

// ---------------------------------------------------------------------------------------
// Volume

TEST_F(MediaEngines, WaveVolumeFollowsTheLiveEngines) {
    // No engine, no device: nothing to set or read.
    ASSERT_FALSE(wavevolume::HasDevice());
    // Set to -1 so a call that does fill them would show; without a device they are left alone.
    int left = -1, right = -1;
    EXPECT_FALSE(wavevolume::SetVolume(1000, 1000));
    EXPECT_FALSE(wavevolume::GetVolume(left, right));
    // A level set while no device exists is not kept: Level() stays empty.
    wavevolume::SetLevel(50);
    EXPECT_FALSE(wavevolume::Level().has_value());

    TRealAudio* ra = NewReal();
    // Creating the first engine is enough for a device to exist.
    ASSERT_TRUE(wavevolume::HasDevice());
    wavevolume::SetLevel(100);
    EXPECT_EQ(wavevolume::Level(), 100);
    ASSERT_TRUE(wavevolume::GetVolume(left, right));
    // Level 100 reads back as 25600 on each channel, 100 × 256.
    EXPECT_EQ(left, 25600);
    EXPECT_EQ(right, 25600);
    // The engines take a level asynchronously.
    const auto reaches = [](TMpvWidget* engine, double percent) {
        return WaitFor([&] { return std::abs(engine->OutputVolume() - percent) < 0.01; }, 2000);
    };
    const double percent = wavevolume::EnginePercent(25600, 25600);
    EXPECT_TRUE(reaches(ra, percent)) << ra->OutputVolume();

    // An engine made later takes the level; a level reaches every engine.
    TWindowsMediaPlayer* wmp = NewWmp();
    EXPECT_TRUE(reaches(wmp, percent)) << wmp->OutputVolume();
    EXPECT_TRUE(wavevolume::SetVolume(65535, 0));
    // Full left and silent right read back as level 127.
    EXPECT_EQ(wavevolume::Level(), 127);
    EXPECT_TRUE(reaches(ra, wavevolume::EnginePercent(65535, 0))) << ra->OutputVolume();
    EXPECT_TRUE(reaches(wmp, wavevolume::EnginePercent(65535, 0))) << wmp->OutputVolume();
    wavevolume::SetLevel(300);
    // Levels above 255 are clamped to 255.
    EXPECT_EQ(wavevolume::Level(), 255);
    wavevolume::SetLevel(0);
    EXPECT_TRUE(reaches(wmp, 0.0)) << wmp->OutputVolume();

    // The device lasts while any engine is alive and goes with the last one, taking the level with
    // it.
    delete ra;
    EXPECT_TRUE(wavevolume::HasDevice());
    delete wmp;
    EXPECT_FALSE(wavevolume::HasDevice());
    EXPECT_FALSE(wavevolume::Level().has_value());

    // The engine level gives the amplitude of the device level (mpv's volume is cubic).
    for (const int level : {0, 16384, 32768, 65535}) {
        // For 32768 the cube must be 0.5, so p is about 0.7937, an engine volume of about 79.37
        // percent; level 0 gives 0.
        const double p = wavevolume::EnginePercent(level, level) / 100.0;
        EXPECT_NEAR(p * p * p, level / 65535.0, 1e-9) << level;
    }
}

// ---------------------------------------------------------------------------------------
// Picture

TEST_F(MediaEngines, ThePictureFillsThePanelAndGoesFullScreen) {
    auto* panel = new QWidget(FHost.get());
    // The panel sits at 10,10 in the host; the engine placed in it must fill its whole rectangle.
    panel->setGeometry(10, 10, 200, 150);
    panel->show();
    TWindowsMediaPlayer* wmp = NewWmp(panel);
    wmp->show();
    EXPECT_EQ(wmp->geometry(), panel->rect());
    panel->resize(300, 220);
    // The engine follows its panel's size only once the resize events have been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(wmp->geometry(), QRect(0, 0, 300, 220));
    // The picture is drawn into a child widget named "video", which must exactly fill the engine.
    auto* video = wmp->findChild<QWidget*>(QStringLiteral("video"));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->geometry(), wmp->rect());

    // A clip long enough to keep moving through the rounds below.
    const std::string& clip = mediafixture::LongWmv(20, 160, 120);
    // An empty string means the longer clip could not be made.
    ASSERT_FALSE(clip.empty());
    FServer.Serve("/long.wmv", [&clip](const Request& r) { return FileReply(clip, r); });
    wmp->setURL(Url("/long.wmv"));
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000));
    // Drawn by the engine itself in an ordinary child widget, on every platform.
    EXPECT_FALSE(video->isWindow());
    EXPECT_FALSE(video->testAttribute(Qt::WA_NativeWindow));
    EXPECT_FALSE(wmp->VideoRenderer().isEmpty());
    EXPECT_TRUE(ShowsMovingPicture(video, 2000))
        << "no picture in the panel (" << wmp->VideoRenderer().toStdString() << ")";

    // Full screen: the window holding the engine covers the screen with the picture alone; the
    // picture stays the engine's child.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto coversScreen = [&] {
        // All three must hold: the host is full screen, the picture has the screen's size, and its
        // top left is at the screen's top left.
        return FHost->isFullScreen() && video->size() == screen.size() &&
               video->mapToGlobal(QPoint(0, 0)) == screen.topLeft();
    };
    // Kept to check that leaving full screen gives back the window's old geometry.
    const QRect hostBefore = FHost->geometry();
    // Two rounds, each leaving full screen in a different way, so entering again after a return is
    // covered too.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        wmp->setFullScreen(true);
        EXPECT_TRUE(wmp->fullScreen());
        // Full screen must not move the picture out of the engine.
        EXPECT_EQ(video->parentWidget(), wmp);
        EXPECT_TRUE(WaitFor(coversScreen, 3000)) << video->width() << "x" << video->height();
        EXPECT_TRUE(ShowsMovingPicture(video, 2000)) << "no picture across the screen";
        // Escape on the focused picture (first round), a double click on it (second) returns.
        ASSERT_EQ(FHost->focusWidget(), video);
        if (round == 0) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent is synchronous, so the engine must have left full screen when it returns.
            QCoreApplication::sendEvent(video, &esc);
        } else {
            QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), video->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(video, &dbl);
        }
        EXPECT_FALSE(wmp->fullScreen());
        EXPECT_EQ(video->parentWidget(), wmp);
        // The window manager may take a moment to restore the window, hence the wait.
        EXPECT_TRUE(WaitFor([&] { return !FHost->isFullScreen() && FHost->geometry() == hostBefore; }, 3000))
            << Text(FHost->geometry()) << " before " << Text(hostBefore);
        // The panel keeps the size it had before full screen, not its first one.
        EXPECT_EQ(panel->geometry(), QRect(10, 10, 300, 220));
        EXPECT_EQ(wmp->geometry(), panel->rect());
        EXPECT_EQ(video->geometry(), wmp->rect());
        EXPECT_TRUE(ShowsMovingPicture(video, 2000)) << "no picture back in the panel";
    }
    const double at = wmp->currentPosition();
    // After both rounds playback must still be in state 3 and moving.
    Pump(300);
    EXPECT_EQ(wmp->playState(), 3);
    EXPECT_GT(wmp->currentPosition(), at);

    // The RealPlayer's full screen hides the other engine's panel meanwhile.
    TRealAudio* ra = NewReal();
    // A second engine in the same window; going full screen hides the first engine's panel.
    ra->SetFullScreen();
    EXPECT_TRUE(ra->IsVideoFullScreen());
    EXPECT_FALSE(panel->isVisible());
    // A second call while already full screen must change nothing.
    ra->SetFullScreen(); // again: nothing more
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent to RealPlayer's own picture child, found by the same name.
    QCoreApplication::sendEvent(ra->findChild<QWidget*>(QStringLiteral("video")), &esc);
    EXPECT_FALSE(ra->IsVideoFullScreen());
    EXPECT_TRUE(panel->isVisible());

    // An engine freed while full screen gives the window back as it was.
    ra->SetFullScreen();
    EXPECT_FALSE(panel->isVisible());
    // Deleting the engine while full screen must show the panel again at once.
    delete ra;
    EXPECT_TRUE(panel->isVisible());
    // The same geometry (on Wayland, which tells no places, the same size), also where the
    // compositor answers the end of full screen after the engine has gone.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const auto restored = [&] {
        // On Wayland only the size is compared, as the position of the window is not known.
        return wayland ? FHost->geometry().size() == hostBefore.size() : FHost->geometry() == hostBefore;
    };
    EXPECT_TRUE(WaitFor([&] { return !FHost->isFullScreen() && restored(); }, 3000))
        << Text(FHost->geometry()) << " before " << Text(hostBefore);

    // A window destroyed while its engine shows full screen takes the engine with it.
    auto other = std::make_unique<QWidget>();
    other->resize(200, 150);
    other->show();
    auto* engine = NewWmp(other.get());
    engine->setFullScreen(true);
    ASSERT_TRUE(engine->fullScreen());
    ASSERT_TRUE(WaitFor([&] { return other->isFullScreen(); }, 3000));
    // The engine is the window's child, so resetting the pointer destroys it while full screen;
    // processing events afterwards lets any work it left run within the test.
    other.reset();
    QCoreApplication::processEvents();
}

} // namespace
