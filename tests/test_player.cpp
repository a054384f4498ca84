// The player window: address classes, settings, window messages, and real playback through
// every engine page with failover, buffering switches and continuous play.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/flashplayer.h"
#include "platform/mediaplayer.h"
#include "platform/mpvwidget.h"
#include "platform/realaudio.h"
#include "platform/wavevolume.h"
#include "platform/webbrowser.h"
#include "platform/winmsg.h"
#include "player/brower.h"
#include "player/lookfor.h"
#include "player/main.h"
#include "player/netstat.h"
#include "player/presetCh.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

using mediafixture::Clips;
using mediafixture::FileReply;
using mediafixture::WaitFor;
using testserver::LoopbackServer;
using testserver::Request;

namespace {

std::string G(const char* utf8) {
    return codec::Utf8ToGbk(utf8);
}
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

using playerfixture::PlayerFolder;

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        playerfixture::PrepareSession();
        if (getenv("MPVLOG")) TMpvWidget::SetEngineOption("log-file", getenv("MPVLOG"));
    }

    void SetUp() override {
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        FWindow->show();
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++FTreeLoads; });
    }
    void TearDown() override {
        if (FWindow) FWindow->close();
        FWindow.reset();
    }
    QString Page() const { return FWindow->Notebook1->ActivePage(); }

    PlayerFolder FFolder;
    std::unique_ptr<TfrmChannel> FWindow;
    int FTreeLoads = 0;

    // Continuous play steps through a list of channels that are not in the (absent) catalogue:
    // each step only moves the list position.
    void GiveChannelList() {
        ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 3000));
        FWindow->FChannelList = {"A0)one", "A1)two", "A2)three"};
        FWindow->FListPos = 0;
    }
    int NextCalls() const { return FWindow->FListPos; }

    QSize Client() const { return FWindow->centralWidget()->size(); }
    QWidget* Video(QWidget* engine) const { return engine->findChild<QWidget*>(QStringLiteral("video")); }
    static bool X11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    // Whether the test picture (colour bars: anything but black) shows in the video's rectangle
    // of the window.
    static bool Colourful(QWidget* video) {
        return mediafixture::LitSamples(mediafixture::ScreenShot(video)) > 100;
    }
    // The pointer to a place in a widget: moved on the screen where the platform lets a program
    // move it (X11), else as the platform's own pointer events (Wayland).
    static void PointTo(QWidget* widget, QPoint at) {
        if (X11())
            QCursor::setPos(widget->mapToGlobal(at));
        else // (from a pixel beside: a move to where the pointer was already is no move)
            for (const QPoint& p : {at + QPoint(1, 1), at})
                QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), p));
    }
    // The pointer goes over the video as a user's would, the size bar comes, and its button
    // is clicked.
    void ClickSizeButton(QAction* button) {
        QWidget* video = Video(FWindow->WindowsMediaPlayer1);
        PointTo(video, video->rect().center());
        ASSERT_TRUE(WaitFor([&] { return FWindow->barPlayer->isVisible(); }, 5000))
            << "no size bar over the video";
        QTest::mouseClick(FWindow->barPlayer->widgetForAction(button), Qt::LeftButton);
    }
    // Opens the menu bar's menu, then its submenu (if any), and clicks the item.
    void ClickMenuItem(QMenu* menu, QMenu* submenu, QAction* item) {
        QMenuBar* bar = FWindow->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 3000));
        QMenu* last = menu;
        if (submenu) {
            const QPoint at = menu->actionGeometry(submenu->menuAction()).center();
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            ASSERT_TRUE(WaitFor([&] { return submenu->isVisible(); }, 3000));
            last = submenu;
        }
        QTest::mouseClick(last, Qt::LeftButton, {}, last->actionGeometry(item).center());
        ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }, 3000));
    }
    QMenu* SizeMenu() const { return FWindow->findChild<QMenu*>(QStringLiteral("N21")); }
    // Plays the colour bars in the Windows Media engine and pauses them there (on the tab
    // "电影" the play button pauses): the clip stays open for the whole test.
    void PlayAndPauseBars(LoopbackServer& server) {
        QTest::mouseClick(FWindow->TabSet1, Qt::LeftButton, {}, FWindow->TabSet1->tabRect(2).center());
        ASSERT_EQ(FWindow->TabSet1->currentIndex(), 2);
        FWindow->PlayAddress(server.Url("/bars.wmv"));
        ASSERT_TRUE(WaitFor([&] { return FWindow->WindowsMediaPlayer1->playState() == 3; }, 8000));
        QTest::mouseClick(FWindow->btnPlay, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return FWindow->WindowsMediaPlayer1->playState() == 2; }, 5000));
    }
};

// The window title as the X server has it (what the window manager shows).
QString XTitle(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    const char* name = "_NET_WM_NAME";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, name), nullptr);
    if (!atom) return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()), atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                               nullptr);
    std::free(atom);
    QString title;
    if (reply) {
        title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return title;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Address classes, time texts, version numbers

TEST(PlayerRules, ClassifyAddress) {
    using E = TAddressPlan;
    const QDate day(2004, 3, 5);
    struct Case {
        const char* address;
        E::TEngine engine;
        const char* played;
    } cases[] = {
        {"", E::Empty, ""},
        {"[webtv]   ", E::BlankWebPage, "   "},
        {"[WebTV]http://h/tv.htm", E::WebPage, "http://h/tv.htm"},
        {"[flash]http://h/game", E::WebPage, "http://h/game"},
        {"http://h/page.asp", E::WebPage, "http://h/page.asp"},
        {"http://h/live.asp?id=1", E::WindowsMedia, "http://h/live.asp?id=1"},
        {"http://h/movie.swf", E::Flash, "http://h/movie.swf"},
        {"[flash2]http://h/movie", E::Flash, "http://h/movie"},
        {"rtsp://h/clip.asf", E::Real, "rtsp://h/clip.asf"},
        {"http://h/a.rm", E::Real, "http://h/a.rm"},
        {"pnm://h/x", E::Real, "pnm://h/x"},
        {"mms://h/[D0]/x.wmv", E::WindowsMedia, "mms://h/20040305/x.wmv"},
        {"http://h/stream", E::WindowsMedia, "http://h/stream"},
        {"https://h/live/index.m3u8", E::WindowsMedia, "https://h/live/index.m3u8"},
        {"ftp://h/file.bin", E::None, "ftp://h/file.bin"},
    };
    for (const auto& c : cases) {
        const TAddressPlan plan = ClassifyAddress(c.address, day);
        EXPECT_EQ(plan.Engine, c.engine) << c.address;
        EXPECT_EQ(plan.Address, c.played) << c.address;
    }
}

TEST(PlayerRules, TimeTextAndVersionNumber) {
    EXPECT_EQ(TimeText(3723000 / 1000), QStringLiteral("01:02:03"));
    EXPECT_EQ(TimeText(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(TimeText(100 * 3600), QStringLiteral("100:00:00"));
    EXPECT_EQ(TimeText(-61), QStringLiteral("- 00:01:01"));
    EXPECT_DOUBLE_EQ(VersionNumber("3.0.0.12"), 3.0012);
    EXPECT_DOUBLE_EQ(VersionNumber("2.1.0.5"), 2.105);
    EXPECT_DOUBLE_EQ(VersionNumber("7"), 7);
}

// ---------------------------------------------------------------------------------------
// Window, settings and messages

TEST_F(PlayerTest, StartsWithDefaultsAndSavesSettingsAtClose) {
    EXPECT_EQ(Page(), QStringLiteral("start"));
    EXPECT_TRUE(FWindow->windowTitle().startsWith(U("Telvora·Zorvant [V")));
    EXPECT_TRUE(FWindow->pnlChannelPad->isVisibleTo(FWindow.get()));
    EXPECT_TRUE(FWindow->nCheckBuffer->isChecked());
    EXPECT_TRUE(FWindow->menCycleNews->isChecked());
    EXPECT_TRUE(FWindow->menSignal->isChecked());
    EXPECT_FALSE(FWindow->menFlux->isChecked());
    for (QAction* a : FWindow->menSkins)
        EXPECT_EQ(a->isChecked(), a->objectName() == QStringLiteral("menSkin6"));
    for (const char* name :
         {"Timer1", "Timer2", "Timer3", "timScrollnews", "timerCircle", "tvChannel", "TabSet1", "pgbPlay",
          "btnPlay", "barPlayer", "SpeedButton10", "AAnews", "webTV", "PaintBox1"})
        EXPECT_NE(FWindow->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(FWindow->TrackBar1->maximum(), 255);
    EXPECT_EQ(FWindow->pnlTools->height(), 67);

    // The start-up job loads the tree once.
    EXPECT_TRUE(WaitFor([&] { return FTreeLoads == 1; }, 3000));

    FWindow->close();
    FWindow->close(); // a second close does nothing more
    const std::string ini = testutil::ReadAll(FFolder.File("config.sys"));
    const char* order[] = {"visible=1",   "buffer=1",  "readnew=1",          "skin=",       "fontsize=10",
                           "fontColor=0", "fontname=", "backGround=8421504", "DispSignal=1"};
    std::size_t at = 0;
    for (const char* key : order) {
        const auto found = ini.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << ini;
        at = found;
    }
    EXPECT_NE(ini.find("fontname=" + G("宋体")), std::string::npos);
}

TEST_F(PlayerTest, LoadsSettingsFromConfigSys) {
    FWindow.reset();
    testutil::WriteAll(FFolder.File("config.sys"),
                       "[Channel]\r\nvisible=0\r\nbuffer=0\r\nreadnew=0\r\nDispSignal=0\r\nbackGround=255\r\n"
                       "[skinMenu]\r\nname=menSkin2\r\n");
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    EXPECT_FALSE(FWindow->pnlChannelPad->isVisibleTo(FWindow.get()));
    EXPECT_FALSE(FWindow->nCheckBuffer->isChecked());
    EXPECT_FALSE(FWindow->menCycleNews->isChecked());
    EXPECT_FALSE(FWindow->pnlNews->isVisibleTo(FWindow.get()));
    EXPECT_FALSE(FWindow->timScrollnews->isActive());
    EXPECT_TRUE(FWindow->menFlux->isChecked());
    EXPECT_TRUE(FWindow->menSkins.at(1)->isChecked());
    EXPECT_EQ(FWindow->tvChannel->palette().color(QPalette::Base), QColor(255, 0, 0));
}

TEST_F(PlayerTest, ReloadMessageFromAnotherProgram) {
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads == 1; }, 3000));
    ASSERT_TRUE(winmsg::FindWindow(QStringLiteral("TfrmChannel")));
    ASSERT_TRUE(winmsg::PostMessage(QStringLiteral("TfrmChannel"), winmsg::WM_RELOADCHANNELS));
    EXPECT_TRUE(WaitFor([&] { return FTreeLoads == 2; }, 3000));
}

TEST_F(PlayerTest, MuteRestoresOneHundred) {
    FWindow->TrackBar1->setValue(200);
    FWindow->btnMute->click();
    EXPECT_EQ(FWindow->btnMute->property("tag").toInt(), 1);
    FWindow->btnMute->click();
    EXPECT_EQ(FWindow->btnMute->property("tag").toInt(), 0);
    EXPECT_TRUE(WaitFor([&] { return FWindow->TrackBar1->value() == 100; }, 2000));
}

// ---------------------------------------------------------------------------------------
// Real playback

TEST_F(PlayerTest, EveryAddressClassReachesItsEngine) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/tone.mp3", [&](const Request& r) { return FileReply(clips.Mp3, r); });
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    server.Serve("/bars.rm", [&](const Request& r) { return FileReply(clips.Rm, r); });
    server.Serve("/frames.swf", [&](const Request& r) {
        auto reply = FileReply(clips.Swf, r);
        reply.Headers.emplace_back("Content-Type", "application/x-shockwave-flash");
        return reply;
    });
    server.Serve("/page.htm", testserver::Reply::Text("<html><title>tv</title><body>tv</body></html>"));

    struct Case {
        const char* path;
        const char* page;
        bool moves; // position and length move while playing
    } cases[] = {
        {"/bars.rm", "real", true},     {"/tone.mp3", "wmp", true},    {"/bars.wmv", "wmp", true},
        {"/frames.swf", "flash", true}, {"/page.htm", "webtv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FWindow->PlayAddress(server.Url(c.path));
        EXPECT_EQ(Page(), QString::fromLatin1(c.page));
        EXPECT_TRUE(FWindow->PlayButtonPlaying());
        if (!c.moves) continue;
        EXPECT_TRUE(
            WaitFor([&] { return FWindow->pgbPlay->maximum() > 0 && FWindow->pgbPlay->value() > 0; }, 15000))
            << FWindow->lblDuration->text().toStdString();
        EXPECT_NE(FWindow->lblDuration->text(), QStringLiteral("00:00[00:00]"));
    }
    FWindow->StopPlayback();
    EXPECT_EQ(Page(), QStringLiteral("start"));
    EXPECT_FALSE(FWindow->PlayButtonPlaying());
}

TEST_F(PlayerTest, FailingAddressesSwitchAndFinallyGiveUp) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/tone.mp3", [&](const Request& r) { return FileReply(clips.Mp3, r); });
    const std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/x.mp3";

    // The first address fails; 2 s later the next one plays.
    FWindow->FAltAddresses = {QString::fromStdString(server.Url("/tone.mp3"))};
    FWindow->PlayAddress(dead);
    EXPECT_TRUE(WaitFor([&] { return FWindow->Timer2->isActive(); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return FWindow->pgbPlay->value() > 0; }, 15000));
    EXPECT_TRUE(FWindow->FAltAddresses.isEmpty());

    // Every address fails: the message, the start page, and continuous play 3 s later.
    GiveChannelList();
    FWindow->btnRepeat->setChecked(true);
    FWindow->FAltAddresses = {QString::fromStdString(dead)};
    FWindow->PlayAddress(dead);
    EXPECT_TRUE(WaitFor([&] { return FWindow->StatusText() == U(" 当前频道暂时不能收视!"); }, 15000))
        << FWindow->StatusText().toStdString() << " on " << Page().toStdString();
    EXPECT_EQ(Page(), QStringLiteral("start"));
    EXPECT_TRUE(FWindow->timerCircle->isActive());
    EXPECT_TRUE(WaitFor([&] { return NextCalls() == 1; }, 5000));
}

TEST_F(PlayerTest, FrequentBufferingSwitchesTheAddress) {
    FWindow->FAltAddresses = {QStringLiteral("http://127.0.0.1:1/a.mp3")};
    auto buffer = [&] { emit FWindow->WindowsMediaPlayer1->OnBuffering(true); };
    for (int i = 0; i < 4; ++i)
        buffer();
    EXPECT_FALSE(FWindow->Timer2->isActive());
    buffer();
    EXPECT_TRUE(FWindow->Timer2->isActive());
    EXPECT_TRUE(FWindow->FRotate);
    FWindow->Timer2->stop();

    // The fifth arriving 120 s after the first starts a new count instead.
    FWindow->FBufferCount = 4;
    FWindow->FBufferStart = QTime::currentTime().addSecs(-120);
    buffer();
    EXPECT_FALSE(FWindow->Timer2->isActive());
    EXPECT_EQ(FWindow->FBufferCount, 0);
    EXPECT_FALSE(FWindow->FRotate);

    // With the option off nothing is counted.
    FWindow->nCheckBuffer->setChecked(false);
    for (int i = 0; i < 6; ++i)
        buffer();
    EXPECT_FALSE(FWindow->Timer2->isActive());

    // Rotation over a list of blank addresses: one pass, then the channel is lost.
    FWindow->nCheckBuffer->setChecked(true);
    FWindow->FBufferCount = 0;
    FWindow->FAltAddresses = {QString(), QStringLiteral("  ")};
    for (int i = 0; i < 5; ++i)
        buffer();
    ASSERT_TRUE(FWindow->Timer2->isActive());
    EXPECT_TRUE(WaitFor([&] { return FWindow->StatusText() == U(" 当前频道暂时不能收视!"); }, 5000))
        << FWindow->StatusText().toStdString();
}

TEST_F(PlayerTest, EndOfClipWithContinuousPlayStepsToTheNextChannel) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/tone.mp3", [&](const Request& r) { return FileReply(clips.Mp3, r); });
    GiveChannelList();
    FWindow->btnRepeat->setChecked(true);
    FWindow->PlayAddress(server.Url("/tone.mp3"));
    EXPECT_TRUE(WaitFor([&] { return FWindow->timerCircle->isActive(); }, 15000));
    EXPECT_TRUE(WaitFor([&] { return NextCalls() == 1; }, 5000));

    // Stopped by the user: an end reported after the stop does not continue.
    FWindow->FListPos = 0;
    FWindow->PlayAddress(server.Url("/tone.mp3"));
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == TWindowsMediaPlayer::psPlaying; }, 15000));
    FWindow->btnPlay->click(); // on the TV tab this stops
    EXPECT_FALSE(FWindow->PlayButtonPlaying());
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == TWindowsMediaPlayer::psStopped; }, 5000));
    emit wmp->OnPlayStateChange(TWindowsMediaPlayer::psMediaEnded);
    EXPECT_FALSE(FWindow->timerCircle->isActive());
    EXPECT_EQ(NextCalls(), 0);
}

TEST_F(PlayerTest, DisplaySizes) {
    const int pad = FWindow->pnlChannelPad->width();
    auto client = [&] { return FWindow->centralWidget()->size(); };
    const int news = FWindow->pnlNews->isVisible() ? FWindow->pnlNews->height() : 0;

    FWindow->btn_size_100->trigger();
    EXPECT_TRUE(WaitFor([&] { return client() == QSize(320 + pad, 67 + news + 240); }, 3000))
        << client().width() << "x" << client().height();
    FWindow->btn_size_200->trigger();
    EXPECT_TRUE(WaitFor([&] { return client() == QSize(510 + pad, 67 + news + 383); }, 3000))
        << client().width() << "x" << client().height();

    // Mini mode: 160 x 120, the video across it; no pad, no control strip, no option menus,
    // on top.
    FWindow->btn_size_50->trigger();
    EXPECT_TRUE(WaitFor([&] { return client() == QSize(160, 120); }, 3000))
        << client().width() << "x" << client().height();
    EXPECT_EQ(FWindow->pnlMain->geometry(), QRect(QPoint(0, 0), QSize(160, 120)));
    EXPECT_EQ(FWindow->Notebook1->width(), 160);
    EXPECT_FALSE(FWindow->pnlChannelPad->isVisible());
    EXPECT_FALSE(FWindow->pnlTools->isVisible());
    EXPECT_FALSE(FWindow->menOption->menuAction()->isVisible());
    EXPECT_FALSE(FWindow->btnChannel->isChecked());
    EXPECT_TRUE(FWindow->btnOnTop->isChecked());
    EXPECT_TRUE(FWindow->windowFlags() & Qt::WindowStaysOnTopHint);

    // Back to 100 %: the strip and the menus return.
    FWindow->btn_size_100->trigger();
    EXPECT_TRUE(FWindow->pnlTools->isVisible());
    EXPECT_TRUE(FWindow->menHelp->menuAction()->isVisible());

    // A blank web page shows the web page without touching the play button.
    FWindow->PlayAddress(G("[webtv]   "));
    EXPECT_EQ(Page(), QStringLiteral("webtv"));
    EXPECT_FALSE(FWindow->PlayButtonPlaying());
    EXPECT_EQ(FWindow->pnlTools->height(), 67 - 21 - 14);
}

// The Windows Media picture fills its page, also after the window went to mini mode and on
// top and back before the first channel (the video window must outlive those changes).
TEST_F(PlayerTest, TheVideoFillsItsPageAfterTheWindowModes) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    // The engine prepares its video output once the window has settled.
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    // (An OpenGL picture has its renderer, and then its output, once its page first shows.)
    ASSERT_TRUE(WaitFor([&] { return wmp->VideoOutputPrepared() || wmp->VideoRenderer().isEmpty(); }, 5000));

    FWindow->btn_size_50->trigger();
    ASSERT_TRUE(
        WaitFor([&] { return Client() == QSize(160, 120) && FWindow->windowHandle()->isExposed(); }, 3000));
    FWindow->btnOnTop->click(); // off again
    EXPECT_FALSE(FWindow->windowFlags() & Qt::WindowStaysOnTopHint);
    FWindow->btn_size_200->trigger();
    ASSERT_TRUE(WaitFor([&] { return Client().width() == 510; }, 3000)); // the pad stays hidden
    // Into the tray and back, as a minimise does where there is a tray.
    FWindow->hide();
    ASSERT_TRUE(WaitFor([&] { return !FWindow->windowHandle()->isExposed(); }, 3000));
    FWindow->WMTrayNotify(513);
    ASSERT_TRUE(WaitFor([&] { return FWindow->windowHandle()->isExposed(); }, 3000));

    FWindow->PlayAddress(server.Url("/bars.wmv"));
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000));
    EXPECT_EQ(FWindow->pnlwmp->geometry(), FWindow->shpWmp->rect());
    EXPECT_EQ(wmp->geometry(), FWindow->pnlwmp->rect());
    EXPECT_GE(wmp->width(), 320);
    // The colour bars show in the engine's picture.
    auto* video = wmp->findChild<QWidget*>(QStringLiteral("video"));
    ASSERT_NE(video, nullptr);
    const auto colourful = [&] { return Colourful(video); };
    EXPECT_TRUE(WaitFor(colourful, 3000)) << "no picture in the page";
}

// ---------------------------------------------------------------------------------------
// The machine without a sound device, engine texts, stopping

TEST_F(PlayerTest, WithoutASoundDeviceClipsPlaySilentlyToTheirEnd) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has a sound device";
    // The engines with their own choice of sound output, as in the program.
    TMpvWidget::SetEngineOption(QStringLiteral("ao"), QString());
    struct Restore {
        ~Restore() { TMpvWidget::SetEngineOption(QStringLiteral("ao"), QStringLiteral("null")); }
    } restore;
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    FWindow->show();
    LoopbackServer server;
    server.Serve("/tone.mp3", [&](const Request& r) { return FileReply(clips.Mp3, r); });
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    const QString notice = U("未找到声音设备");
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    bool first = true;
    for (const char* path : {"/tone.mp3", "/bars.wmv"}) {
        SCOPED_TRACE(path);
        FWindow->PlayAddress(server.Url(path));
        ASSERT_TRUE(WaitFor([&] { return wmp->playState() == TWindowsMediaPlayer::psPlaying; }, 15000))
            << FWindow->StatusText().toStdString();
        // The note comes with the first playing state, once.
        if (first)
            EXPECT_TRUE(WaitFor([&] { return FWindow->StatusText().contains(notice); }, 3000))
                << FWindow->StatusText().toStdString();
        else
            EXPECT_EQ(FWindow->StatusText(), U(" 正在播放"));
        first = false;
        ASSERT_TRUE(WaitFor([&] { return wmp->playState() == TWindowsMediaPlayer::psMediaEnded; }, 15000))
            << FWindow->StatusText().toStdString();
        EXPECT_FALSE(FWindow->Timer2->isActive());
        EXPECT_NE(FWindow->StatusText(), U(" 当前频道暂时不能收视!"));
        EXPECT_EQ(Page(), QStringLiteral("wmp"));
    }
}

TEST_F(PlayerTest, TheStatusLineSaysStoppedAfterStop) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    server.Serve("/bars.rm", [&](const Request& r) { return FileReply(clips.Rm, r); });
    const struct {
        const char* path;
        const char* stopped;
        std::function<bool()> playing, idle;
    } cases[] = {
        {"/bars.wmv", " 已停止", [&] { return FWindow->WindowsMediaPlayer1->playState() == 3; },
         [&] { return FWindow->WindowsMediaPlayer1->playState() == 1; }},
        {"/bars.rm", " 已经停止...", [&] { return FWindow->RealAudio1->GetPlayState() == 3; },
         [&] { return FWindow->RealAudio1->GetPlayState() == 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FWindow->PlayAddress(server.Url(c.path));
        ASSERT_TRUE(WaitFor(c.playing, 15000));
        ASSERT_TRUE(WaitFor([&] { return FWindow->StatusText().startsWith(U(" 正在播放")); }, 3000));
        FWindow->N31->trigger();
        EXPECT_EQ(FWindow->StatusText(), U(c.stopped));
        ASSERT_TRUE(WaitFor(c.idle, 5000));
        EXPECT_EQ(FWindow->StatusText(), U(c.stopped)); // the engine's late events leave it
        EXPECT_EQ(Page(), QStringLiteral("start"));
    }
}

// The time display belongs to the address playing: a new one starts from zero.
TEST_F(PlayerTest, ANewAddressStartsTheTimeDisplayAfresh) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    testserver::Reply slow = FileReply(clips.Wmv, Request{});
    slow.StallBeforeHeadersMs = 20000;
    server.Serve("/slow.wmv", slow);
    FWindow->PlayAddress(server.Url("/bars.wmv"));
    // Held a second into the clip.
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    ASSERT_TRUE(WaitFor([&] { return wmp->currentPosition() >= 1; }, 15000));
    wmp->controls_pause();
    ASSERT_TRUE(WaitFor([&] { return FWindow->lblDuration->text() == QStringLiteral("00:01[00:03]"); }, 5000))
        << FWindow->lblDuration->text().toStdString();
    int ticks = 0;
    QObject::connect(FWindow->Timer3, &QTimer::timeout, [&] { ++ticks; });
    FWindow->PlayAddress(server.Url("/slow.wmv"));
    EXPECT_EQ(FWindow->lblDuration->text(), QStringLiteral("00:00[00:00]"));
    ASSERT_TRUE(WaitFor([&] { return ticks >= 2; }, 5000));
    EXPECT_EQ(FWindow->lblDuration->text(), QStringLiteral("00:00[00:00]"));
}

// Engine messages are the engine's business: the status line keeps to the control's texts.
TEST_F(PlayerTest, EngineWarningsShowInTheControlsOwnWords) {
    LoopbackServer server;
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    QString shown;
    QObject::connect(wmp, &TWindowsMediaPlayer::OnWarning, FWindow.get(), [&](int type, int, const QString&) {
        if (type == 1) shown = FWindow->StatusText();
    });
    // A further address keeps the page up for 2 s after the failure.
    FWindow->FAltAddresses = {QStringLiteral("http://127.0.0.1:1/b.wmv")};
    FWindow->PlayAddress(server.Url("/missing.wmv")); // 404
    ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty(); }, 15000)) << FWindow->StatusText().toStdString();
    EXPECT_EQ(shown, U(" 网络连接出现问题"));
    EXPECT_TRUE(wmp->EngineMessage().contains(QStringLiteral("404"))) << wmp->EngineMessage().toStdString();
    EXPECT_EQ(FWindow->pnlPlay->toolTip(), wmp->EngineMessage());
}

// ---------------------------------------------------------------------------------------
// The web page and the Flash engine

TEST_F(PlayerTest, TheWebPageRefusesScriptClosesAndSpeaksChinese) {
    LoopbackServer server;
    server.Serve("/close.htm",
                 testserver::Reply::Text(
                     "<html><head><title>x</title></head><body><script>"
                     "document.title = navigator.language; setTimeout(function(){window.close();}, 50);"
                     "</script></body></html>"));
    server.Serve("/next.htm",
                 testserver::Reply::Text("<html><head><title>next</title></head><body>n</body></html>"));
    bool closeAsked = false;
    QObject::connect(
        FWindow->webTV, &TWebBrowser::OnWindowClosing, FWindow->webTV,
        [&](bool, bool&) { closeAsked = true; }, Qt::DirectConnection);
    FWindow->PlayAddress("[webtv]" + server.Url("/close.htm"));
    ASSERT_TRUE(WaitFor([&] { return closeAsked; }, 20000)) << FWindow->webTV->LocationName().toStdString();
    // The engine and its pages in the suite's language, asking for pages in it.
    EXPECT_EQ(FWindow->webTV->LocationName(), QStringLiteral("zh-CN"));
    bool chinese = false;
    for (const Request& r : server.Requests())
        if (r.Path == "/close.htm") chinese = r.Header("Accept-Language").rfind("zh-CN", 0) == 0;
    EXPECT_TRUE(chinese);
    QCoreApplication::processEvents();
    EXPECT_TRUE(FWindow->webTV->isVisible());
    FWindow->PlayAddress("[webtv]" + server.Url("/next.htm"));
    EXPECT_TRUE(WaitFor([&] { return FWindow->webTV->LocationName() == QStringLiteral("next"); }, 20000));
    EXPECT_TRUE(FWindow->webTV->isVisible());
}

TEST_F(PlayerTest, MuteAndVolumeReachTheFlashEngine) {
    ASSERT_TRUE(FWindow->FFlashOk);
    TShockwaveFlash* flash = FWindow->ShockwaveFlash1;
    FWindow->TrackBar1->setValue(255);
    EXPECT_NEAR(flash->OutputVolume(), wavevolume::EnginePercent(255 * 256, 255 * 256), 1e-9);
    QTest::mouseClick(FWindow->btnMute, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(flash->OutputVolume(), 0);
    QTest::mouseClick(FWindow->btnMute, Qt::LeftButton);
    EXPECT_NEAR(flash->OutputVolume(), wavevolume::EnginePercent(100 * 256, 100 * 256), 1e-9);
}

TEST_F(PlayerTest, WithoutTheFlashFilesFlashGoesToTheWebPage) {
    FWindow.reset();
    std::filesystem::remove(FFolder.File("ruffle"));
    QString message;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    answer.start(20);
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    answer.stop();
    EXPECT_EQ(message, U("意外错误,FLASH未能建立!"));
    EXPECT_FALSE(FWindow->FFlashOk);
    FWindow->show();
    FWindow->PlayAddress("http://127.0.0.1:9/movie.swf");
    EXPECT_EQ(Page(), QStringLiteral("webtv"));
}

// ---------------------------------------------------------------------------------------
// Start-up and the way out

namespace {

// A machine whose name server answers only when the test says so.
class SlowNameSource : public TNetSource {
public:
    std::optional<std::vector<TNetInterface>> Interfaces() override {
        return std::vector<TNetInterface>{{1, "lo", 0, {{127, 0, 0, 1}}}, {2, "eth0", 0, {{10, 1, 2, 3}}}};
    }
    std::string HostAddress() override {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [this] { return FAnswer; });
        return "10.1.2.3";
    }
    void Answer() {
        std::lock_guard lock(FLock);
        FAnswer = true;
        FWake.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FAnswer = false;
};

} // namespace

TEST_F(PlayerTest, ASlowNameServerDoesNotHoldTheWindow) {
    FWindow.reset();
    auto source = std::make_shared<SlowNameSource>();
    TfrmChannel::UseNetSource(source);
    struct Restore {
        std::shared_ptr<SlowNameSource> Source;
        ~Restore() {
            Source->Answer(); // never leave the lookup waiting
            TfrmChannel::UseNetSource(nullptr);
        }
    } restore{source};
    // The window is made, shows and loads its tree while the name server is silent.
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    bool found = false, loaded = false;
    QObject::connect(FWindow.get(), &TfrmChannel::AdapterFound, [&] { found = true; });
    QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [&] { loaded = true; });
    FWindow->show();
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 5000));
    EXPECT_FALSE(found);
    source->Answer();
    ASSERT_TRUE(WaitFor([&] { return found; }, 5000));
    EXPECT_EQ(FWindow->NetStatus()->Selected(), 1); // the interface with the machine's address
}

// Closing another window while the player sits in the tray leaves the program running; the
// player's own close ends it.
TEST_F(PlayerTest, OnlyThePlayersCloseEndsTheProgram) {
    TfrmBrowser* browser = FWindow->Browser();
    browser->show();
    // The quit that a last window's close sets off comes by the time the window is gone.
    QObject::connect(browser, &QObject::destroyed,
                     [] { QTimer::singleShot(0, [] { QCoreApplication::exit(7); }); });
    QTimer::singleShot(0, [&] {
        FWindow->hide(); // into the tray
        browser->close();
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);

    QTimer::singleShot(0, [&] { FWindow->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); }); // a bound, not a wait
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(PlayerTest, CommandLineAddressPlaysAtCreation) {
    FWindow.reset();
    testutil::WriteAll(FFolder.File("page.htm"),
                       "<html><head><title>cmd</title></head><body>x</body></html>");
    FWindow = std::make_unique<TfrmChannel>("[webtv]" + FFolder.File("page.htm"), FFolder.Folder());
    EXPECT_EQ(Page(), QStringLiteral("webtv")); // before the first show
    EXPECT_TRUE(FWindow->PlayButtonPlaying());
    FWindow->show();
    EXPECT_EQ(Page(), QStringLiteral("webtv")); // the first show keeps it
}

// ---------------------------------------------------------------------------------------
// Window layout: full screen, the pad, the button row, the size bar, icon, titles, placement

// Full screen and back, from every size, by Escape and by a double click, through the size bar
// and the menu: the window and the video panel return as they were, the video window stays in
// its page (never a window of its own), and the clip plays on with its picture.
TEST_F(PlayerTest, FullScreenAndBackFromEverySize) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    LoopbackServer server;
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    PlayAndPauseBars(server);
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    QWidget* video = Video(wmp);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int pad = FWindow->pnlChannelPad->width();

    struct Step {
        const char* name;
        std::function<void()> size;
        QSize client; // expected client size after the step
    };
    const int news = FWindow->pnlNews->height();
    const std::vector<Step> steps = {
        {"50 %", [&] { ClickSizeButton(FWindow->btn_size_50); }, QSize(160, 120)},
        {"100 %", [&] { ClickSizeButton(FWindow->btn_size_100); }, QSize(320, 67 + news + 240)},
        {"200 %", [&] { ClickSizeButton(FWindow->btn_size_200); }, QSize(510, 67 + news + 383)},
        {"pad shown", [&] { QTest::mouseClick(FWindow->btnChannel, Qt::LeftButton); },
         QSize(510 + pad, 67 + news + 383)},
        {"100 % with the pad", [&] { ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N1001); },
         QSize(320 + pad, 67 + news + 240)},
    };
    int round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.size();
        ASSERT_TRUE(WaitFor([&] { return Client() == step.client; }, 5000))
            << Client().width() << "x" << Client().height() << " min " << FWindow->minimumSizeHint().width()
            << "x" << FWindow->minimumSizeHint().height() << " central "
            << FWindow->centralWidget()->minimumSizeHint().width() << " main "
            << FWindow->pnlMain->minimumSizeHint().width() << "x"
            << FWindow->pnlMain->minimumSizeHint().height() << " nb "
            << FWindow->Notebook1->minimumSizeHint().width() << " pad " << FWindow->pnlChannelPad->isVisible()
            << " tools " << FWindow->pnlTools->isVisible() << " bar "
            << FWindow->menuBar()->minimumSizeHint().width() << "x"
            << FWindow->menuBar()->minimumSizeHint().height();
        const QRect window = FWindow->geometry();
        const QRect panel = FWindow->shpWmp->geometry();
        const bool tools = FWindow->pnlTools->isVisible(), padShown = FWindow->pnlChannelPad->isVisible();
        // Twice from each size: through the size bar and left by Escape, then through the menu
        // and left by a double click on the picture.
        for (int way = 0; way < 2; ++way, ++round) {
            SCOPED_TRACE(way == 0 ? "size bar, Escape" : "menu, double click");
            if (way == 0)
                ClickSizeButton(FWindow->btn_size_full);
            else
                ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N23);
            ASSERT_TRUE(WaitFor([&] { return wmp->fullScreen() && video->size() == screen.size(); }, 5000))
                << video->width() << "x" << video->height();
            EXPECT_EQ(video->mapToGlobal(QPoint(0, 0)), screen.topLeft());
            EXPECT_FALSE(FWindow->menuBar()->isVisible());
            EXPECT_FALSE(FWindow->pnlTools->isVisible());
            EXPECT_FALSE(FWindow->barPlayer->isVisible());
            EXPECT_TRUE(WaitFor([&] { return Colourful(video); }, 5000)) << "no picture full screen";
            if (way == 0) {
                ASSERT_EQ(FWindow->focusWidget(), video);
                QTest::keyClick(FWindow->focusWidget(), Qt::Key_Escape);
            } else {
                QTest::mouseDClick(video, Qt::LeftButton, {}, video->rect().center());
            }
            EXPECT_FALSE(wmp->fullScreen());
            EXPECT_TRUE(WaitFor(
                [&] { return FWindow->geometry() == window && FWindow->shpWmp->geometry() == panel; }, 5000))
                << FWindow->geometry().width() << "x" << FWindow->geometry().height() << " panel "
                << FWindow->shpWmp->width() << "x" << FWindow->shpWmp->height();
            EXPECT_FALSE(FWindow->isFullScreen());
            EXPECT_EQ(Client(), step.client);
            EXPECT_EQ(FWindow->pnlwmp->geometry(), FWindow->shpWmp->rect());
            EXPECT_EQ(wmp->geometry(), FWindow->pnlwmp->rect());
            EXPECT_EQ(video->geometry(), wmp->rect());
            EXPECT_FALSE(video->isWindow());
            EXPECT_EQ(video->parentWidget(), wmp);
            EXPECT_TRUE(FWindow->menuBar()->isVisible());
            EXPECT_EQ(FWindow->pnlTools->isVisible(), tools);
            EXPECT_EQ(FWindow->pnlChannelPad->isVisible(), padShown);
            EXPECT_EQ(FWindow->btnChannel->text(), padShown ? QStringLiteral("<<") : QStringLiteral(">>"));
        }
    }
    EXPECT_EQ(round, 10);
    // The clip plays on, with its picture in the page.
    QTest::mouseClick(FWindow->btnPlay, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return wmp->playState() == 3 || wmp->playState() == 8; }, 5000));
    FWindow->PlayAddress(server.Url("/bars.wmv"));
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000));
    EXPECT_TRUE(WaitFor([&] { return Colourful(video); }, 5000)) << "no picture after full screen";
}

// The pad button: shown = the video width plus the pad, hidden = the video width alone, from
// every path (fresh start, after 50 % and 200 %, after 100 %, a pad hidden by the settings),
// toggled again and again; the caption and hint follow the pad whoever hid it.
TEST_F(PlayerTest, PadButtonKeepsTheVideoWidth) {
    const int pad = FWindow->pnlChannelPad->width();
    const int news = FWindow->pnlNews->height();
    auto toggleAndCheck = [&](int video, int height, const char* path) {
        SCOPED_TRACE(path);
        for (int i = 0; i < 3; ++i) {
            const bool showing = FWindow->pnlChannelPad->isVisible();
            QTest::mouseClick(FWindow->btnChannel, Qt::LeftButton);
            const bool shown = !showing;
            EXPECT_EQ(FWindow->pnlChannelPad->isVisible(), shown);
            EXPECT_TRUE(WaitFor([&] { return Client() == QSize(video + (shown ? pad : 0), height); }, 3000))
                << Client().width() << "x" << Client().height() << " after toggle " << i;
            EXPECT_EQ(FWindow->pnlMain->width(), video);
            EXPECT_EQ(FWindow->btnChannel->text(), shown ? QStringLiteral("<<") : QStringLiteral(">>"));
            EXPECT_EQ(FWindow->btnChannel->toolTip(), shown ? U("隐藏收藏夹") : U("显示收藏夹"));
        }
    };
    // A fresh start: 510 + pad.
    ASSERT_TRUE(WaitFor([&] { return Client() == QSize(510 + pad, 67 + news + 383); }, 3000));
    toggleAndCheck(510, 67 + news + 383, "fresh start");
    // 50 % hides the pad: the button says so; then 200 %.
    ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N501);
    ASSERT_TRUE(WaitFor([&] { return Client() == QSize(160, 120); }, 3000));
    EXPECT_EQ(FWindow->btnChannel->text(), QStringLiteral(">>"));
    EXPECT_EQ(FWindow->btnChannel->toolTip(), U("显示收藏夹"));
    ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N2001);
    ASSERT_TRUE(WaitFor([&] { return Client() == QSize(510, 67 + news + 383); }, 3000));
    toggleAndCheck(510, 67 + news + 383, "after 50 % and 200 %");
    ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N1001);
    toggleAndCheck(320, 67 + news + 240, "after 100 %");

    // A pad hidden by the settings.
    FWindow->close();
    FWindow.reset();
    testutil::WriteAll(FFolder.File("config.sys"), "[Channel]\r\nvisible=0\r\n");
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    EXPECT_EQ(FWindow->btnChannel->text(), QStringLiteral(">>"));
    EXPECT_EQ(FWindow->btnChannel->toolTip(), U("显示收藏夹"));
    EXPECT_FALSE(FWindow->btnChannel->isChecked());
    FWindow->show();
    ASSERT_TRUE(WaitFor([&] { return Client() == QSize(510, 67 + news + 383); }, 3000));
    toggleAndCheck(510, 67 + news + 383, "hidden by the settings");
}

// At 100 % (a 320-pixel video) the transport controls keep a usable size; preset buttons give
// way. Every control shown lies whole inside the row, none over another. The stop button has
// its picture.
TEST_F(PlayerTest, TransportControlsKeepTheirSizeAtOneHundred) {
    // The build puts the stop picture beside the program; a window of a folder holding it
    // shows it on the button.
    const std::filesystem::path picture = std::filesystem::path(QOLBY_RUFFLE_DIR).parent_path() / "stop.bmp";
    ASSERT_TRUE(std::filesystem::exists(picture)) << picture;
    std::filesystem::copy_file(picture, FFolder.File("stop.bmp"));
    FWindow.reset();
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    FWindow->show();
    const QImage stop = FWindow->btnStop->icon().pixmap(16, 16).toImage();
    ASSERT_FALSE(stop.isNull());
    int light = 0;
    for (int y = 0; y < stop.height(); ++y)
        for (int x = 0; x < stop.width(); ++x)
            light += qGray(stop.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(light, 50); // a square, not a blank
    for (int withPad = 0; withPad < 2; ++withPad) {
        SCOPED_TRACE(withPad ? "with the pad" : "without the pad");
        if (FWindow->pnlChannelPad->isVisible() != (withPad == 1))
            QTest::mouseClick(FWindow->btnChannel, Qt::LeftButton);
        ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N1001);
        ASSERT_TRUE(WaitFor([&] { return FWindow->pnlOprate->width() == 320; }, 3000))
            << FWindow->pnlOprate->width();
        QCoreApplication::processEvents();
        QList<QWidget*> shown;
        for (QWidget* b :
             std::initializer_list<QWidget*>{FWindow->btnPlay, FWindow->btnStop, FWindow->btnDoPrev,
                                             FWindow->btnDoNext, FWindow->btnMute}) {
            EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
            EXPECT_GE(b->width(), 20) << b->objectName().toStdString();
            EXPECT_GE(b->height(), 18) << b->objectName().toStdString();
            shown << b;
        }
        EXPECT_GE(FWindow->TrackBar1->width(), 50);
        EXPECT_TRUE(FWindow->btnChannel->isVisible());
        EXPECT_TRUE(FWindow->btnOnTop->isVisible());
        shown << FWindow->TrackBar1 << FWindow->btnChannel << FWindow->btnOnTop;
        int presets = 0;
        for (QToolButton* b : FWindow->SpeedButtons)
            if (b->isVisible()) {
                ++presets;
                shown << b;
                EXPECT_EQ(b->size(), QSize(20, 20));
            }
        EXPECT_GE(presets, 1);
        EXPECT_LT(presets, 10);
        // The visible presets are the first ones.
        for (int i = 0; i < presets; ++i)
            EXPECT_TRUE(FWindow->SpeedButtons.at(i)->isVisible()) << i;
        const QRect row = FWindow->pnlOprate->rect();
        for (int i = 0; i < shown.size(); ++i) {
            const QRect r(shown.at(i)->mapTo(FWindow->pnlOprate, QPoint(0, 0)), shown.at(i)->size());
            EXPECT_TRUE(row.contains(r)) << shown.at(i)->objectName().toStdString();
            for (int j = i + 1; j < shown.size(); ++j) {
                const QRect o(shown.at(j)->mapTo(FWindow->pnlOprate, QPoint(0, 0)), shown.at(j)->size());
                EXPECT_FALSE(r.intersects(o)) << shown.at(i)->objectName().toStdString() << " over "
                                              << shown.at(j)->objectName().toStdString();
            }
        }
    }
    // Back at 200 % every preset returns.
    ClickMenuItem(FWindow->menOpr, SizeMenu(), FWindow->N2001);
    ASSERT_TRUE(WaitFor([&] { return FWindow->pnlOprate->width() == 510; }, 3000));
    for (QToolButton* b : FWindow->SpeedButtons)
        EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
}

// The size bar over the video window: it comes when the pointer is over the picture, its
// buttons are the top window under the pointer (the video window does not cover them), and it
// goes when the pointer leaves the window.
TEST_F(PlayerTest, SizeBarIsReachableOverTheVideo) {
    const auto& clips = Clips();
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    if (!X11()) GTEST_SKIP() << "moves the pointer across the screen";
    LoopbackServer server;
    server.Serve("/bars.wmv", [&](const Request& r) { return FileReply(clips.Wmv, r); });
    // Without the ticker strip the bar stands on the video alone.
    FWindow->menCycleNews->trigger();
    ASSERT_FALSE(FWindow->pnlNews->isVisible());
    QCursor::setPos(FWindow->geometry().bottomRight() + QPoint(40, 40));
    PlayAndPauseBars(server);
    QWidget* video = Video(FWindow->WindowsMediaPlayer1);
    ASSERT_TRUE(WaitFor([&] { return Colourful(video); }, 5000));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QCursor::setPos(video->mapToGlobal(video->rect().center()));
        ASSERT_TRUE(WaitFor([&] { return FWindow->barPlayer->isVisible(); }, 5000));
        QWidget* button = FWindow->barPlayer->widgetForAction(FWindow->btn_size_100);
        const QRect onVideo = QRect(video->mapToGlobal(QPoint(0, 0)), video->size());
        const QPoint at = button->mapToGlobal(button->rect().center());
        ASSERT_TRUE(onVideo.contains(at));
        QCursor::setPos(at);
        EXPECT_TRUE(WaitFor([&] { return button->underMouse(); }, 5000))
            << "the video window covers the size bar";
        QCursor::setPos(FWindow->frameGeometry().bottomRight() + QPoint(40, 40));
        EXPECT_TRUE(WaitFor([&] { return !FWindow->barPlayer->isVisible(); }, 5000));
    }
    // On the start page it does not come.
    FWindow->StopPlayback();
    QCursor::setPos(FWindow->Notebook1->mapToGlobal(FWindow->Notebook1->rect().center()));
    ASSERT_TRUE(WaitFor([&] { return FWindow->Notebook1->underMouse(); }, 5000));
    EXPECT_FALSE(FWindow->barPlayer->isVisible());
}

// A playing clip's moving picture shows in the video rectangle of the window within 2 s of
// "正在播放", and again after each size change: maximised and back, 50 %, 100 %, 200 %, full
// screen and back.
TEST_F(PlayerTest, ThePictureMovesAtEverySize) {
    const std::string& clip = mediafixture::LongWmv(30, 160, 120);
    if (clip.empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    LoopbackServer server;
    server.Serve("/long.wmv", [&](const Request& r) { return FileReply(clip, r); });
    QTest::mouseClick(FWindow->TabSet1, Qt::LeftButton, {}, FWindow->TabSet1->tabRect(2).center());
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    QWidget* video = Video(wmp);
    FWindow->PlayAddress(server.Url("/long.wmv"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->StatusText().contains(U("正在播放")); }, 8000))
        << FWindow->StatusText().toStdString();
    EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture after the start";
    // Maximised (where a window manager or compositor does it) and back to 100 % while the
    // picture keeps the window busy: a compositor holds a maximised window at its own size until
    // it has answered, and a size of the program's own before that ends the program.
    FWindow->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return X11() || FWindow->width() > 1000; }, 5000));
    FWindow->btn_size_100->trigger();
    const int pad = FWindow->pnlChannelPad->width();
    const int news = FWindow->pnlNews->isVisible() ? FWindow->pnlNews->height() : 0;
    EXPECT_TRUE(WaitFor([&] { return Client() == QSize(320 + pad, 67 + news + 240); }, 5000))
        << Client().width() << "x" << Client().height();
    EXPECT_FALSE(FWindow->isMaximized());
    EXPECT_TRUE(WaitFor([&] { return video->size() == FWindow->shpWmp->size(); }, 3000));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const std::pair<const char*, QAction*> steps[] = {
        {"50 %", FWindow->btn_size_50}, {"100 %", FWindow->btn_size_100}, {"200 %", FWindow->btn_size_200}};
    for (const auto& [name, button] : steps) {
        SCOPED_TRACE(name);
        ClickSizeButton(button);
        EXPECT_TRUE(WaitFor([&] { return video->size() == FWindow->shpWmp->size(); }, 3000));
        EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture";
        ClickSizeButton(FWindow->btn_size_full);
        ASSERT_TRUE(WaitFor([&] { return wmp->fullScreen() && video->size() == screen.size(); }, 5000));
        EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture full screen";
        QTest::keyClick(FWindow->focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(WaitFor(
            [&] { return !FWindow->isFullScreen() && video->size() == FWindow->shpWmp->size(); }, 5000));
        EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture back from full screen";
    }
    EXPECT_EQ(wmp->playState(), 3);
}

// How long each thread on the way of the picture waited to run so far (ns, by thread id): the
// window's thread, the engine's threads and the picture's render thread. A thread waits while
// it is ready to run and the machine runs something else.
std::map<std::string, long long> PictureThreadWaits() {
    std::map<std::string, long long> waits;
    const std::string self = std::to_string(getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename().string();
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (tid != self && name.rfind("mpv/", 0) != 0 && name != "qolby/video") continue;
        std::ifstream in(task.path() / "schedstat");
        long long run = 0, wait = 0;
        if (in >> run >> wait) waits[tid] = wait;
    }
    return waits;
}

// A 640x360 25 fps clip plays 20 s in the window without frames dropped by the engine (at its
// output or in the decoder). mpv drops a frame when its output reaches it after the frame's
// time is over. While the machine holds the picture's threads back (they are ready to run and
// wait), frames come late without any fault of the player: a drop within a second after such
// waits (mpv catches up on a delay by dropping the late frames one by one), as many frames as
// the waits lasted frame times, is only counted aside.
TEST_F(PlayerTest, PlaysAClipWithoutDroppingFrames) {
    const std::string& clip = mediafixture::LongWmv(24, 640, 360);
    if (clip.empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    LoopbackServer server;
    server.Serve("/clip.wmv", [&](const Request& r) { return FileReply(clip, r); });
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    FWindow->PlayAddress(server.Url("/clip.wmv"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->StatusText().contains(U("正在播放")); }, 8000))
        << FWindow->StatusText().toStdString();
    ASSERT_TRUE(mediafixture::ShowsMovingPicture(Video(wmp), 2000));

    struct TSample {
        qint64 Ms;
        std::int64_t Dropped;
        std::map<std::string, long long> Waits;
    };
    std::vector<TSample> samples;
    QElapsedTimer clock;
    clock.start();
    const std::int64_t dropped0 = wmp->DroppedFrames();
    while (clock.elapsed() < 20000) {
        samples.push_back({clock.elapsed(), wmp->DroppedFrames() - dropped0, PictureThreadWaits()});
        WaitFor([] { return false; }, 50);
    }
    ASSERT_EQ(wmp->playState(), 3) << "the clip did not play 20 s";
    // The picture's threads' waits of each interval (together: a frame passes them one after the
    // other) count for as many frames as they lasted frame times (40 ms); a drop is taken out of
    // what the second before it counted, and what nothing covers is the player's own.
    std::deque<std::pair<qint64, double>> credit; // (when, frames)
    double ours = 0, heldBack = 0;
    std::string when;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        long long waited = 0;
        for (const auto& [tid, ns] : samples[i].Waits) {
            const auto before = samples[i - 1].Waits.find(tid);
            waited += ns - (before == samples[i - 1].Waits.end() ? 0 : before->second);
        }
        credit.emplace_back(samples[i].Ms, static_cast<double>(waited) / 40e6);
        while (credit.front().first < samples[i].Ms - 1000)
            credit.pop_front();
        const std::int64_t n = samples[i].Dropped - samples[i - 1].Dropped;
        if (n == 0) continue;
        double left = static_cast<double>(n);
        for (auto& [at, frames] : credit) {
            const double used = std::min(left, frames);
            frames -= used;
            left -= used;
        }
        ours += left;
        heldBack += static_cast<double>(n) - left;
        when += " " + std::to_string(n) + " at " + std::to_string(samples[i].Ms) + " ms";
    }
    EXPECT_LT(ours, 1.0) << wmp->VideoRenderer().toStdString() << " renderer: " << ours
                         << " frames dropped beyond the machine's delays; drops:" << when;
    if (heldBack > 0)
        std::printf("%.1f frames dropped while the machine held the player back:%s\n", heldBack,
                    when.c_str());
}

// At 50 % (a 160-pixel window) the size bar lies whole inside the window with all four
// buttons, so that the pointer reaches "全屏" without leaving the window.
TEST_F(PlayerTest, TheSizeBarFitsTheMiniWindow) {
    const std::string& clip = mediafixture::LongWmv(30, 160, 120);
    if (clip.empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    LoopbackServer server;
    server.Serve("/long.wmv", [&](const Request& r) { return FileReply(clip, r); });
    QTest::mouseClick(FWindow->TabSet1, Qt::LeftButton, {}, FWindow->TabSet1->tabRect(2).center());
    FWindow->PlayAddress(server.Url("/long.wmv"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->WindowsMediaPlayer1->playState() == 3; }, 8000));
    ClickSizeButton(FWindow->btn_size_50);
    ASSERT_TRUE(WaitFor([&] { return Client() == QSize(160, 120); }, 3000));
    QWidget* video = Video(FWindow->WindowsMediaPlayer1);
    PointTo(video, video->rect().center());
    ASSERT_TRUE(WaitFor([&] { return FWindow->barPlayer->isVisible(); }, 5000));
    const QRect inside = FWindow->pnlMain->rect();
    for (QAction* a :
         {FWindow->btn_size_50, FWindow->btn_size_100, FWindow->btn_size_200, FWindow->btn_size_full}) {
        QWidget* b = FWindow->barPlayer->widgetForAction(a);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->isVisible()) << a->text().toStdString() << " in a bar of "
                                    << FWindow->barPlayer->width() << " wanting "
                                    << FWindow->barPlayer->sizeHint().width();
        EXPECT_TRUE(inside.contains(QRect(b->mapTo(FWindow->pnlMain, QPoint(0, 0)), b->size())))
            << a->text().toStdString();
    }
    QWidget* full = FWindow->barPlayer->widgetForAction(FWindow->btn_size_full);
    PointTo(full, full->rect().center());
    EXPECT_TRUE(FWindow->barPlayer->isVisible()) << "the bar went on the way to its button";
    QTest::mouseClick(full, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return FWindow->WindowsMediaPlayer1->fullScreen(); }, 3000));
}

// Full screen from a maximised window returns to the maximised window, and the window keeps
// its normal geometry for when it is restored: un-maximised it comes back at its place, and a
// size button afterwards keeps that place.
TEST_F(PlayerTest, FullScreenKeepsTheNormalGeometryOfAMaximisedWindow) {
    const std::string& clip = mediafixture::LongWmv(30, 160, 120);
    if (clip.empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    LoopbackServer server;
    server.Serve("/long.wmv", [&](const Request& r) { return FileReply(clip, r); });
    QTest::mouseClick(FWindow->TabSet1, Qt::LeftButton, {}, FWindow->TabSet1->tabRect(2).center());
    FWindow->PlayAddress(server.Url("/long.wmv"));
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == 3; }, 8000));
    const QRect normal = FWindow->geometry();
    // Each step waits for the window system's answer, the window's new size (on Wayland the
    // state reads as asked for at once; on X11 without a window manager nothing maximises).
    FWindow->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return FWindow->isMaximized() && (X11() || FWindow->width() > 1000); }, 3000));
    const QSize maximised = FWindow->size();
    QCoreApplication::processEvents();

    ClickSizeButton(FWindow->btn_size_full);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    ASSERT_TRUE(WaitFor(
        [&] { return wmp->fullScreen() && FWindow->isFullScreen() && FWindow->size() == screen; }, 5000));
    QTest::keyClick(FWindow->focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor(
        [&] { return !FWindow->isFullScreen() && FWindow->isMaximized() && FWindow->size() == maximised; },
        5000));
    EXPECT_EQ(FWindow->normalGeometry().size(), normal.size());

    FWindow->showNormal();
    EXPECT_TRUE(
        WaitFor([&] { return !FWindow->isMaximized() && FWindow->geometry().size() == normal.size(); }, 5000))
        << FWindow->geometry().width() << "x" << FWindow->geometry().height();
    if (X11()) { // Wayland tells no places
        EXPECT_EQ(FWindow->geometry().topLeft(), normal.topLeft());
    }
    ClickSizeButton(FWindow->btn_size_200);
    const int pad = FWindow->pnlChannelPad->isVisible() ? FWindow->pnlChannelPad->width() : 0;
    EXPECT_TRUE(WaitFor([&] { return Client().width() == 510 + pad; }, 3000));
    if (X11()) {
        EXPECT_EQ(FWindow->geometry().topLeft(), normal.topLeft());
    }
}

// The programs' icon on the windows and in the tray.
TEST_F(PlayerTest, WindowsAndTrayCarryTheProgramIcon) {
    PrepareApplication();
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        const QImage image = FWindow->windowIcon().pixmap(size, size).toImage();
        ASSERT_FALSE(image.isNull());
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(opaque, image.width() * image.height() / 2);
        EXPECT_EQ(QApplication::windowIcon().pixmap(size, size).toImage(), image);
    }
    if (auto* tray = FWindow->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"))) {
        EXPECT_EQ(tray->icon().pixmap(32, 32).toImage(), FWindow->windowIcon().pixmap(32, 32).toImage());
    }
}

// The window titles are exactly their own texts, with nothing of the application appended.
TEST_F(PlayerTest, WindowTitlesAreTheirOwnTexts) {
    if (!X11()) GTEST_SKIP() << "reads the titles from the X server";
    PrepareApplication();
    const QString own = FWindow->windowTitle();
    ASSERT_TRUE(own.startsWith(U("Telvora·Zorvant [V")));
    FWindow->setWindowTitle(own); // once more, now with the program's settings
    EXPECT_TRUE(WaitFor([&] { return XTitle(FWindow.get()) == own; }, 3000))
        << XTitle(FWindow.get()).toStdString();

    TfrmPreset preset(FWindow.get());
    preset.show();
    EXPECT_TRUE(WaitFor([&] { return XTitle(&preset) == U("频道预设"); }, 3000))
        << XTitle(&preset).toStdString();
    preset.hide();
    TfrmSearch* finder = new TfrmSearch(FWindow.get());
    finder->show();
    EXPECT_TRUE(WaitFor([&] { return XTitle(finder) == U("频道搜索"); }, 3000))
        << XTitle(finder).toStdString();
    finder->close();
}

// The window starts centred, 50 px left of the middle, on the available area of the screen,
// wherever that area lies among the screens.
TEST(PlayerRules, WindowPlace) {
    struct Case {
        QRect available;
        QSize window;
        QPoint place;
    } cases[] = {
        {QRect(0, 0, 1280, 1024), QSize(761, 500), QPoint((1280 - 761) / 2 - 50, (1024 - 500) / 2)},
        {QRect(1280, 0, 1920, 1080), QSize(761, 500), QPoint(1280 + (1920 - 761) / 2 - 50, (1080 - 500) / 2)},
        {QRect(0, 28, 1280, 996), QSize(761, 500), QPoint((1280 - 761) / 2 - 50, 28 + (996 - 500) / 2)},
        {QRect(-1024, -200, 1024, 768), QSize(400, 300), QPoint(-1024 + 312 - 50, -200 + 234)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowPlace(c.available, c.window), c.place) << c.available.x();
}

TEST_F(PlayerTest, StartsAtItsPlaceOnTheScreen) {
    FWindow.reset();
    FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(FWindow->pos(), WindowPlace(available, FWindow->size()));
}
