// Recording what plays, through the player's window: live streams served at their own pace by
// a loopback server, the key and the menu entry, the status strip and the mark, the files in the
// save folder checked with ffprobe; the end of a recording by a stop, a channel change, a stream
// that ends, closing the window and a full disk.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/mediaplayer.h"
#include "player/channeltree.h"
#include "player/main.h"
#include "player/recorder.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>

using mediafixture::WaitFor;
using playerfixture::BeijingChannel;
using playerfixture::PlayerFolder;
using testserver::LoopbackServer;
namespace fs = std::filesystem;

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// An MPEG-TS of test bars with sound, made once.
const std::string& TsClip() {
    static testutil::TempDir dir;
    static std::string clip;
    if (!clip.empty()) return clip;
    const QString file = QString::fromStdString(dir.file("live.ts"));
    QProcess p;
    p.start(QStringLiteral(QOLBY_FFMPEG),
            {"-hide_banner", "-loglevel",  "error", "-y",
             "-f",           "lavfi",      "-i",    "testsrc=size=160x120:rate=25:duration=60",
             "-f",           "lavfi",      "-i",    "sine=frequency=440:duration=60",
             "-c:v",         "mpeg2video", "-b:v",  "800k",
             "-c:a",         "mp2",        "-b:a",  "64k",
             "-f",           "mpegts",     file});
    if (p.waitForFinished(120000) && p.exitCode() == 0) clip = testutil::ReadAll(file.toStdString());
    return clip;
}

// The clip as a live stream: no length, sent at the pace it plays (a tenth of a second's
// bytes, then a pause of a tenth of a second).
testserver::Reply Live(const std::string& clip, int seconds) {
    testserver::Reply r;
    r.Headers = {{"Content-Type", "video/mp2t"}};
    r.Body = clip;
    r.SendLength = false;
    r.StallAt = static_cast<long long>(clip.size()) / (seconds * 10);
    r.StallMs = 100;
    r.StallCount = seconds * 10 + 10;
    return r;
}

// The duration ffprobe reads from the file; negative when it reads none.
double Probe(const QString& file) {
    QProcess p;
    const QString ffprobe = QFileInfo(QStringLiteral(QOLBY_FFMPEG)).dir().filePath(QStringLiteral("ffprobe"));
    p.start(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
    bool ok = false;
    const double d = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? d : -1;
}

QStringList FilesIn(const QString& folder) {
    QStringList names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder.toStdString(), ec))
        names << QString::fromStdString(e.path().filename().string());
    names.sort();
    return names;
}

class RecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }

    void SetUp() override {
        if (TsClip().empty()) GTEST_SKIP() << "ffmpeg made no MPEG-TS clip";
        FServer.Serve("/live.ts", Live(TsClip(), 60));
        FServer.Serve("/other.ts", Live(TsClip(), 60));
        FServer.Serve("/short.wmv", Live(mediafixture::LongWmv(6, 160, 120), 6));
        TNetMediaClass().WriteAllRecords({BeijingChannel(0, "直播:一台.1", FServer.Url("/live.ts")),
                                          BeijingChannel(1, "第二台", FServer.Url("/other.ts")),
                                          BeijingChannel(2, "短片台", FServer.Url("/short.wmv")),
                                          BeijingChannel(3, "网页台", "[webtv]http://127.0.0.1:9/page.htm")},
                                         FFolder.File("channel.tvc"));
        fs::create_directories(FSave);
        testutil::WriteAll(FFolder.File("qolby.ini"),
                           "[system]\r\nsavedir=" + codec::Utf8ToGbk(FSave) + "\r\n");
    }
    void TearDown() override {
        if (FWindow) FWindow->close();
        FWindow.reset();
    }

    void OpenWindow() {
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        int loads = 0;
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [&loads] { ++loads; });
        FWindow->show();
        FWindow->activateWindow();
        ASSERT_TRUE(
            WaitFor([&] { return loads == 1 && QApplication::activeWindow() == FWindow.get(); }, 5000));
        // Stalls of the loopback stream must not make the player switch addresses.
        FWindow->nCheckBuffer->setChecked(false);
    }
    QAbstractItemModel* Model() const { return FWindow->tvChannel->model(); }
    QModelIndex Find(const QString& text) const { return playerfixture::FindInTree(Model(), text); }
    void Click(const QString& name) {
        const QModelIndex i = Find(name);
        ASSERT_TRUE(i.isValid()) << name.toStdString();
        FWindow->tvChannel->scrollTo(i);
        const QRect r =
            TChannelDelegate::TextRect(FWindow->tvChannel->fontMetrics(), FWindow->tvChannel->visualRect(i),
                                       Model()->data(i).toString());
        QTest::mouseClick(FWindow->tvChannel->viewport(), Qt::LeftButton, {},
                          QPoint(r.left() + 3, r.center().y()));
    }
    // Plays a channel and waits until its own stream is open (the previous one may still say "playing").
    void PlayChannel(const char* name, const char* path) {
        Click(U(name));
        TWindowsMediaPlayer* engine = FWindow->WindowsMediaPlayer1;
        ASSERT_TRUE(WaitFor(
            [&] {
                return engine->URL().endsWith(QLatin1String(path)) &&
                       engine->playState() == TWindowsMediaPlayer::psPlaying &&
                       !engine->FileFormat().isEmpty();
            },
            20000))
            << name;
    }
    void PressCtrlR() { QTest::keyClick(FWindow.get(), Qt::Key_R, Qt::ControlModifier); }
    QString RecordLine() const { return FWindow->pnlRecord->text(); }
    bool RecordingFor(int seconds) const {
        return RecordLine().startsWith(U("录制中 ") + TWindowsMediaPlayer::ClockText(seconds));
    }
    void ClickRecordEntry() {
        QMenuBar* bar = FWindow->menuBar();
        QMenu* menu = FWindow->menOpr;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 3000));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(FWindow->menRecord).center());
        ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }, 3000));
    }
    // The one finished recording in the save folder whose name starts so; no unfinished one.
    QString Finished(const QString& start) const {
        const QStringList names = FilesIn(QString::fromStdString(FSave));
        for (const QString& n : names)
            EXPECT_FALSE(n.contains(QStringLiteral(".part"))) << n.toStdString();
        const QStringList matching =
            names.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(start)));
        EXPECT_EQ(matching.size(), 1) << names.join(QLatin1Char(' ')).toStdString();
        return matching.isEmpty() ? QString()
                                  : QString::fromStdString(FSave) + QLatin1Char('/') + matching.first();
    }

    LoopbackServer FServer;
    PlayerFolder FFolder;
    testutil::TempDir FSaveDir;
    std::string FSave = FSaveDir.file("录像");
    std::unique_ptr<TfrmChannel> FWindow;
};

} // namespace

TEST(RecordingNames, ChannelTimeAndContainer) {
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 59));
    const struct {
        const char* channel;
        const char* format;
        const char* name;
    } cases[] = {
        {"CCTV-1 综合", "mpegts", "CCTV1 综合-20260307-0905.ts"},
        {"台/..\\x:*?", "asf", "台 x-20260307-0905.wmv"},
        {"...", "mp3", "录制-20260307-0905.mp3"},
        {"电台", "aac", "电台-20260307-0905.aac"},
        {"Radio", "mov,mp4,m4a,3gp,3g2,mj2", "Radio-20260307-0905.mkv"},
    };
    for (const auto& c : cases) {
        const QString name = recording::RecordingName(codec::Utf8ToGbk(c.channel), at,
                                                      recording::ExtensionOf(QString::fromLatin1(c.format)));
        EXPECT_EQ(name, U(c.name)) << c.channel;
    }
    EXPECT_EQ(recording::PartNameOf(U("台-20260307-0905.ts")), U("台-20260307-0905.part.ts"));
}

// Ten seconds of a live stream, a channel change and a stream that ends while recording, the
// web page's entry, and closing the window while recording.
TEST_F(RecordingTest, RecordsWhatPlaysAndEndsCleanly) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    EXPECT_FALSE(FWindow->menRecord->isEnabled()); // nothing plays yet
    ASSERT_NO_FATAL_FAILURE(PlayChannel("直播:一台.1", "/live.ts"));
    ASSERT_TRUE(FWindow->menRecord->isEnabled());

    // The key starts, the menu entry stops.
    QElapsedTimer recorded;
    PressCtrlR();
    recorded.start();
    ASSERT_TRUE(WaitFor([&] { return RecordingFor(0) || RecordingFor(1); }, 3000))
        << RecordLine().toStdString();
    EXPECT_TRUE(FWindow->lblRecordMark->isVisible());
    EXPECT_TRUE(FWindow->menRecord->isChecked());
    ASSERT_TRUE(WaitFor([&] { return RecordingFor(10); }, 15000)) << RecordLine().toStdString();
    // ... with the size of the file as written so far (mpv writes it in large blocks).
    EXPECT_TRUE(
        QRegularExpression(U("^录制中 00:1\\d ([1-9]\\d* KB|\\d+\\.\\d MB)$")).match(RecordLine()).hasMatch())
        << RecordLine().toStdString();
    // The file runs from the picture shown at the start to what mpv has read when it stops.
    const double ahead = FWindow->WindowsMediaPlayer1->ReadAheadSeconds();
    ASSERT_NO_FATAL_FAILURE(ClickRecordEntry());
    const double seconds = static_cast<double>(recorded.elapsed()) / 1000.0 + ahead;
    ASSERT_TRUE(WaitFor([&] { return RecordLine().startsWith(U("录制已保存: 直播一台 1-")); }, 6000))
        << RecordLine().toStdString();
    EXPECT_FALSE(FWindow->lblRecordMark->isVisible());
    const QString first = Finished(U("直播一台 1-"));
    EXPECT_TRUE(first.endsWith(QStringLiteral(".ts"))) << first.toStdString();
    EXPECT_NEAR(Probe(first), seconds, 1.0) << first.toStdString();
    EXPECT_EQ(FWindow->WindowsMediaPlayer1->playState(), TWindowsMediaPlayer::psPlaying); // playing goes on

    // A channel change ends the recording; the new channel is not recorded.
    PressCtrlR();
    ASSERT_TRUE(WaitFor([&] { return RecordingFor(2); }, 8000)) << RecordLine().toStdString();
    ASSERT_NO_FATAL_FAILURE(PlayChannel("第二台", "/other.ts"));
    ASSERT_TRUE(WaitFor([&] { return RecordLine().startsWith(U("录制已保存: ")); }, 6000))
        << RecordLine().toStdString();
    EXPECT_EQ(FilesIn(QString::fromStdString(FSave)).size(), 2);
    const QString second = QString::fromStdString(FSave) + QLatin1Char('/') +
                           QFileInfo(FWindow->pnlRecord->toolTip()).fileName();
    EXPECT_GT(Probe(second), 1.0) << second.toStdString();
    EXPECT_FALSE(FWindow->lblRecordMark->isVisible());

    // A stream that ends: the part recorded is kept and the end is told.
    ASSERT_NO_FATAL_FAILURE(PlayChannel("短片台", "/short.wmv"));
    PressCtrlR();
    ASSERT_TRUE(WaitFor([&] { return RecordLine().startsWith(U("录制中 ")); }, 3000))
        << RecordLine().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !FWindow->Recorder()->Busy(); }, 15000)) << RecordLine().toStdString();
    EXPECT_TRUE(RecordLine().startsWith(U("录制中止(节目流中断), 已保存: 短片台-")))
        << RecordLine().toStdString();
    EXPECT_TRUE(FWindow->StatusText().contains(U("节目流中断")));
    const QString ended = Finished(U("短片台-"));
    EXPECT_TRUE(ended.endsWith(QStringLiteral(".wmv"))) << ended.toStdString();
    EXPECT_GT(Probe(ended), 0.5) << ended.toStdString();

    // Web pages do not record: the entry is off and says why.
    Click(U("网页台"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->Notebook1->currentIndex() == kPageWebTV; }, 5000));
    EXPECT_FALSE(FWindow->menRecord->isEnabled());
    EXPECT_TRUE(FWindow->menRecord->toolTip().contains(U("不能录制")));

    // Closing the window while recording leaves a finished file.
    ASSERT_NO_FATAL_FAILURE(PlayChannel("第二台", "/other.ts"));
    PressCtrlR();
    ASSERT_TRUE(WaitFor([&] { return RecordingFor(2); }, 8000)) << RecordLine().toStdString();
    FWindow->close();
    FWindow.reset();
    const QString closed = Finished(U("第二台-"));
    EXPECT_GT(Probe(closed), 1.0) << closed.toStdString();
}

// A save folder on a 1 MB file system: the recording ends with a message and keeps what fitted.
TEST_F(RecordingTest, AFullDiskEndsTheRecordingAndKeepsWhatFitted) {
    if (::mount("tmpfs", FSave.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a 1 MB tmpfs here (mounting needs root): " << std::strerror(errno);
    struct Unmount {
        std::string Dir;
        ~Unmount() { ::umount2(Dir.c_str(), MNT_DETACH); }
    } unmount{FSave};
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_NO_FATAL_FAILURE(PlayChannel("直播:一台.1", "/live.ts"));
    PressCtrlR();
    ASSERT_TRUE(WaitFor([&] { return RecordLine().startsWith(U("录制中 ")); }, 3000))
        << RecordLine().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !FWindow->Recorder()->Busy(); }, 30000)) << RecordLine().toStdString();
    EXPECT_TRUE(RecordLine().startsWith(U("录制中止(磁盘空间不足), 已保存: 直播一台 1-")))
        << RecordLine().toStdString();
    EXPECT_TRUE(FWindow->StatusText().contains(U("磁盘空间不足"))) << FWindow->StatusText().toStdString();
    const QString kept = Finished(U("直播一台 1-"));
    EXPECT_GT(Probe(kept), 2.0) << kept.toStdString();
    EXPECT_EQ(FWindow->WindowsMediaPlayer1->playState(), TWindowsMediaPlayer::psPlaying);
}
