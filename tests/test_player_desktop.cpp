// What the desktop hands the player to open (addresses, files, playlists), and the player
// window's keys, pressed on the focused widget as a user would: what each key does where it is
// the window's, and that the tree, the search box and the sliders keep theirs.
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/mediaplayer.h"
#include "player/openuri.h"
#include "player/lookfor.h"
#include "player/main.h"
#include "player_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using mediafixture::WaitFor;

namespace {

TEST(OpenRequests, AddressesFilesAndPlaylists) {
    testutil::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    testutil::WriteAll(dir.file("list.m3u"), "#EXTM3U\r\n#EXTINF:-1,One\r\nsong one.mp3\r\n\r\n#EXTINF:-1,Two\r\n"
                                             "http://h/2.mp3\r\n");
    // The entries are listed File2 first and the extension is upper case, yet File1's address is
    // expected first, so entries are taken by their number, not by their line, and the extension
    // matches whatever its case.
    testutil::WriteAll(dir.file("radio.PLS"), "[playlist]\nNumberOfEntries=2\nFile2=mms://h/b\nTitle2=b\n"
                                              "File1=http://h/a.asf\nTitle1=a\nVersion=2\n");
    // Written on a Chinese system: GBK, not UTF-8.
    testutil::WriteAll(dir.file("gbk.m3u"), codec::Utf8ToGbk("音乐.mp3\n"));
    // The target-duration tag marks a stream's own playlist; the case below expects the playlist
    // itself as the address, not its segment seg1.ts.
    testutil::WriteAll(dir.file("live.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n");
    // An entry count of zero leaves nothing to play: the case expects an empty address and an
    // error.
    testutil::WriteAll(dir.file("empty.pls"), "[playlist]\nNumberOfEntries=0\n");
    // address and further are what ReadRequest must return; error says only whether its Error text
    // is non-empty.
    struct Case {
        QString argument, address;
        QStringList further;
        bool error;
    };
    // A bare name resolves against the current directory, a file address loses its %20 to a blank,
    // and an empty argument yields nothing, without an error.
    const Case cases[] = {
        {QStringLiteral("mms://h/live"), QStringLiteral("mms://h/live"), {}, false},
        {QStringLiteral("rtsp://h/a.rm"), QStringLiteral("rtsp://h/a.rm"), {}, false},
        {QStringLiteral("file:///music/a%20b.mp3"), QStringLiteral("/music/a b.mp3"), {}, false},
        {QStringLiteral("clip.wmv"), QDir::currentPath() + QStringLiteral("/clip.wmv"), {}, false},
        // A playlist's first entry plays, the others follow in order; relative names are the
        // playlist's folder's, a blank in a name included.
        {folder + QStringLiteral("/list.m3u"), folder + QStringLiteral("/song one.mp3"), {QStringLiteral("http://h/2.mp3")}, false},
        {QStringLiteral("file://") + folder + QStringLiteral("/radio.PLS"), QStringLiteral("http://h/a.asf"),
         {QStringLiteral("mms://h/b")}, false},
        {folder + QStringLiteral("/gbk.m3u"), folder + QString::fromUtf8("/音乐.mp3"), {}, false},
        // A live stream's own playlist is the stream.
        {folder + QStringLiteral("/live.m3u8"), folder + QStringLiteral("/live.m3u8"), {}, false},
        {folder + QStringLiteral("/empty.pls"), QString(), {}, true},
        {folder + QStringLiteral("/missing.m3u"), QString(), {}, true},
        {QString(), QString(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        const openuri::TOpenRequest r = openuri::ReadRequest(c.argument);
        EXPECT_EQ(r.Address, c.address);
        EXPECT_EQ(r.Further, c.further);
        // Only the presence of an error is checked, never its wording.
        EXPECT_EQ(!r.Error.isEmpty(), c.error);
    }
    // Handed to another process, a local file is a file address.
    EXPECT_EQ(openuri::ArgumentAsUri(QStringLiteral("/music/a b.m3u")), QStringLiteral("file:///music/a%20b.m3u"));
    // An argument that already has a scheme is handed on unchanged.
    EXPECT_EQ(openuri::ArgumentAsUri(QStringLiteral("mms://h/x")), QStringLiteral("mms://h/x"));
}

// Each test gets a fresh player window over its own player folder, shown, active and with its
// channel tree loaded once.
class PlayerKeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }

    void SetUp() override {
        // The window reads its settings and channels from the fixture's folder.
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        // Connected before show() so that the first load, which may finish at once, is still
        // counted.
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++FTreeLoads; });
        FWindow->show();
        FWindow->activateWindow();
        // Key clicks reach only the focused widget of the active window, so focus changes made
        // before activation would not land.
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get(), 10000));
        // The tab strip is disabled while the tree loads.
        ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 10000));
    }
    // Closing before the reset lets the window run its own close handling while it still exists.
    void TearDown() override {
        if (FWindow) FWindow->close();
        FWindow.reset();
    }

    // Gives `w` the keyboard focus and presses the key on whatever has it then.
    void Press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        w->setFocus(Qt::TabFocusReason);
        // A widget with a focus proxy passes its focus on, so either the widget or its proxy
        // counts as focused.
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == w || (w->focusProxy() && QApplication::focusWidget() == w->focusProxy()); },
                            5000))
            << "no focus on " << w->objectName().toStdString();
        // The key goes to whatever holds the focus, so it meets that widget's own key handling
        // first, as a typed key would.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), mods);
    }

    playerfixture::PlayerFolder FFolder;
    std::unique_ptr<TfrmChannel> FWindow;
    // Raised by each ChannelTreeLoaded signal; a tab change loads the tree again.
    int FTreeLoads = 0;
};

TEST_F(PlayerKeysTest, KeysActWhereTheFocusedWidgetLeavesThem) {
    enum class Effect { PlayToggled, VolumeUp, VolumeDown, Nothing, TypedBlank, FinderOpen };
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        std::function<QWidget*(TfrmChannel&)> focus;
        Effect effect;
    };
    auto tabs = [](TfrmChannel& w) -> QWidget* { return w.TabSet1; };
    auto tree = [](TfrmChannel& w) -> QWidget* { return w.tvChannel; };
    auto search = [](TfrmChannel& w) -> QWidget* { return w.cbxSearchWord; };
    auto progress = [](TfrmChannel& w) -> QWidget* { return w.pgbPlay; };
    // Volume starts at 100 in every case; one Up or Down is expected to move it by 16.
    const Case cases[] = {
        {"Space on the tab strip", Qt::Key_Space, Qt::NoModifier, tabs, Effect::PlayToggled},
        {"Space in the search box", Qt::Key_Space, Qt::NoModifier, search, Effect::TypedBlank},
        {"Space in the tree", Qt::Key_Space, Qt::NoModifier, tree, Effect::Nothing},
        {"Up on the tab strip", Qt::Key_Up, Qt::NoModifier, tabs, Effect::VolumeUp},
        {"Down on the tab strip", Qt::Key_Down, Qt::NoModifier, tabs, Effect::VolumeDown},
        {"Up on the progress bar", Qt::Key_Up, Qt::NoModifier, progress, Effect::VolumeUp},
        {"Up in the search box", Qt::Key_Up, Qt::NoModifier, search, Effect::Nothing},
        {"Down in the tree", Qt::Key_Down, Qt::NoModifier, tree, Effect::Nothing},
        {"Ctrl+F in the tree", Qt::Key_F, Qt::ControlModifier, tree, Effect::FinderOpen},
        {"Ctrl+F in the search box", Qt::Key_F, Qt::ControlModifier, search, Effect::FinderOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmChannel& w = *FWindow;
        // A finder window left by an earlier case is closed and the main window made active again,
        // so that each case starts with no finder and with keys reaching the main window.
        if (w.frmSearch) {
            w.frmSearch->close();
            ASSERT_TRUE(WaitFor([&] { return !w.frmSearch; }, 5000));
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 5000));
        }
        // Search text, volume, play state, progress and the tree's current item are reset or
        // recorded so that every case can check that all but its own effect are left alone.
        w.cbxSearchWord->setEditText(QString());
        w.TrackBar1->setValue(100);
        const bool playing = w.PlayButtonPlaying();
        const int progressAt = w.pgbPlay->value();
        const QModelIndex current = w.tvChannel->currentIndex();

        Press(c.focus(w), c.key, c.mods);

        EXPECT_EQ(w.PlayButtonPlaying(), c.effect == Effect::PlayToggled ? !playing : playing);
        // Worked: Up gives 100 + 16 = 116, Down gives 100 - 16 = 84, any other key leaves 100.
        const int volume = c.effect == Effect::VolumeUp ? 116 : c.effect == Effect::VolumeDown ? 84 : 100;
        EXPECT_EQ(w.TrackBar1->value(), volume);
        // No key in the table moves the picture's position or the tree's current item, Up on the
        // progress bar included.
        EXPECT_EQ(w.pgbPlay->value(), progressAt);
        EXPECT_EQ(w.tvChannel->currentIndex(), current);
        EXPECT_EQ(w.cbxSearchWord->currentText(), c.effect == Effect::TypedBlank ? QStringLiteral(" ") : QString());
        // The finder opens asynchronously, so its case waits; every other case requires that none
        // exists.
        if (c.effect == Effect::FinderOpen)
            EXPECT_TRUE(WaitFor([&] { return w.frmSearch && w.frmSearch->isVisible(); }, 5000));
        else
            EXPECT_FALSE(w.frmSearch);
    }
}

TEST_F(PlayerKeysTest, F11AndEscapeTakeThePictureFullScreenAndBack) {
    // Full screen is exercised only under the X platform plugin.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
    const mediafixture::TClips& clips = mediafixture::Clips();
    // The fixture reports why no clip could be made; the test is skipped with that reason.
    if (!clips.Problem.empty()) GTEST_SKIP() << clips.Problem;
    testserver::LoopbackServer server;
    const std::string wmv = clips.Wmv;
    // The path is captured by value so the handler keeps it for as long as the server serves.
    server.Serve("/bars.wmv", [wmv](const testserver::Request& r) { return mediafixture::FileReply(wmv, r); });
    // On the tab "电影" the play button pauses: the clip stays open for the whole test.
    QTest::mouseClick(FWindow->TabSet1, Qt::LeftButton, {}, FWindow->TabSet1->tabRect(2).center());
    // Switching tabs loads the tree a second time; the tab strip is disabled until that load ends.
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 2 && FWindow->TabSet1->isEnabled(); }, 10000));
    FWindow->PlayAddress(server.Url("/bars.wmv"));
    TWindowsMediaPlayer* wmp = FWindow->WindowsMediaPlayer1;
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == TWindowsMediaPlayer::psPlaying; }, 8000));
    Press(FWindow->TabSet1, Qt::Key_Space);
    // Space on the tab strip toggles play, here from playing to paused, so the clip stays open
    // without running on.
    ASSERT_TRUE(WaitFor([&] { return wmp->playState() == TWindowsMediaPlayer::psPaused; }, 5000));

    Press(FWindow->TabSet1, Qt::Key_F11);
    ASSERT_TRUE(WaitFor([&] { return wmp->IsVideoFullScreen() && FWindow->isFullScreen(); }, 5000));
    // Full screen the picture has the keyboard; Escape returns.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : FWindow.get(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !wmp->IsVideoFullScreen() && !FWindow->isFullScreen(); }, 5000));

    // F11 goes full screen and comes back.
    Press(FWindow->TabSet1, Qt::Key_F11);
    ASSERT_TRUE(WaitFor([&] { return wmp->IsVideoFullScreen(); }, 5000));
    // A second F11, sent wherever the focus then is, leaves full screen.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : FWindow.get(), Qt::Key_F11);
    EXPECT_TRUE(WaitFor([&] { return !wmp->IsVideoFullScreen() && !FWindow->isFullScreen(); }, 5000));
    // Escape out of full screen does nothing else.
    Press(FWindow->TabSet1, Qt::Key_Escape);
    // Escape outside full screen must neither start closing the window nor hide it.
    EXPECT_FALSE(FWindow->FClosing);
    EXPECT_TRUE(FWindow->isVisible());
}

TEST_F(PlayerKeysTest, CtrlQClosesThePlayerAsItsExitDoes) {
    // Ctrl+Q is pressed on the tree, a widget with keys of its own, and still closes the window.
    Press(FWindow->tvChannel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return FWindow->FClosing && !FWindow->isVisible(); }, 5000));
    // The close saved the settings.
    EXPECT_TRUE(std::filesystem::exists(FFolder.File("config.sys")));
}

} // namespace
