// The player's online update against a loopback update server: the channel-list window from
// the start-up check and from the menu, its failures, and the close refused while it works.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "player/main.h"
#include "player/update.h"
#include "player_fixture.h"
#include "testutil.h"
#include "zip_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using mediafixture::WaitFor;
using testserver::LoopbackServer;
using testserver::Reply;
using testutil::ReadAll;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

std::vector<TNetMediaRec> Records(const std::string& tag, int n) {
    std::vector<TNetMediaRec> recs;
    for (int i = 0; i < n; ++i) {
        TNetMediaRec r;
        r.No = i;
        r.ChanCaption = tag + std::to_string(i);
        r.Area = codec::Utf8ToGbk("华北");
        r.City = codec::Utf8ToGbk("北京");
        r.URL = "[webtv]http://127.0.0.1:9/" + tag;
        recs.push_back(r);
    }
    return recs;
}

class UpdateWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }

    void SetUp() override {
        netstate::SetConnectionProbe([] { return true; });
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = FServer.HostPort();
        endpoints::SetEndpointsForTesting(e);
        chanupdate::NewChannelVersion = false;
        chanupdate::SetRemoteChannelVersion({});

        TNetMediaClass().WriteAllRecords(Records("old", 2), FFolder.File("channel.tvc"));
        FOld = ReadAll(FFolder.File("channel.tvc"));
        TNetMediaClass().WriteAllRecords(Records("new", 3), FFolder.File(".new"));
        FNew = ReadAll(FFolder.File(".new"));
        zipfixture::MakeZip(FFolder.File(".good.zip"), {{"channel.dwn", FNew}});
        FGoodZip = ReadAll(FFolder.File(".good.zip"));
        progfiles::TProgramFiles files(FFolder.Folder());
        chanupdate::StoreChannelVersion(files, 14);

        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++FTreeLoads; });
        FWindow->show();
        ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 10000));
    }
    void TearDown() override {
        // No worker of this test may outlive it.
        EXPECT_TRUE(WaitFor([] { return !chanupdate::UpdateBusy; }, 10000));
        if (FWindow) FWindow->close();
        FWindow.reset();
        endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
        netstate::SetConnectionProbe({});
    }

    // Runs `start` (which shows the update window modally) and calls `tick` with the window
    // every 20 ms while it shows; returns when `start` has returned.
    void RunModal(const std::function<void()>& start, const std::function<void(TfrmUpdate*)>& tick) {
        bool returned = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* w = FWindow->findChild<TfrmUpdate*>(); w && w->isVisible()) tick(w);
        });
        poll.start(20);
        QTimer::singleShot(0, [&] {
            start();
            returned = true;
        });
        ASSERT_TRUE(WaitFor([&] { return returned; }, 60000));
    }
    int StoredVersion() const { return TIniFile(FFolder.File("channel.ini")).ReadInteger("Channel", "Channelversion", 0); }
    bool TreeShows(const std::string& name) const {
        const auto& l = FWindow->FChannelList;
        return std::any_of(l.begin(), l.end(), [&](const std::string& t) { return t.find(name) != std::string::npos; });
    }

    playerfixture::PlayerFolder FFolder;
    LoopbackServer FServer;
    std::unique_ptr<TfrmChannel> FWindow;
    std::string FOld, FNew, FGoodZip;
    int FTreeLoads = 0;
};

} // namespace

// The start-up check finds 15 above 14: the window downloads, installs, closes itself, and the
// tree shows the new list; a second update keeps the first one's list as the backup.
TEST_F(UpdateWindowTest, CheckOffersTheListAndTheTreeShowsIt) {
    FServer.Serve("/database/ver_chan.txt", Reply::Text("15-new stations|x"));
    FServer.Serve("/database/channel.zip", Reply::Text(FGoodZip));
    progfiles::TProgramFiles files(FFolder.Folder());
    chanupdate::RunChannelCheck(files);
    ASSERT_TRUE(chanupdate::NewChannelVersion);
    EXPECT_TRUE(TreeShows("old0"));

    const int loadsBefore = FTreeLoads;
    RunModal([&] { FWindow->ChannelListCheckEnded(); },
             [&](TfrmUpdate* w) {
                 EXPECT_EQ(w->size(), QSize(221, 56));
                 EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
                 EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
             });
    EXPECT_TRUE(WaitFor([&] { return FTreeLoads > loadsBefore; }, 10000));
    EXPECT_TRUE(TreeShows("new2"));
    EXPECT_FALSE(TreeShows("old0"));
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), FNew);
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvk")), FOld);
    EXPECT_EQ(ReadAll(FFolder.File("channel.dwn")), FNew);
    EXPECT_EQ(StoredVersion(), 15);
    EXPECT_FALSE(FWindow->findChild<TfrmUpdate*>()); // freed

    // "手动更新": the same download again, no reload of the tree afterwards.
    TNetMediaClass().WriteAllRecords(Records("third", 1), FFolder.File(".third"));
    const std::string third = ReadAll(FFolder.File(".third"));
    zipfixture::MakeZip(FFolder.File(".third.zip"), {{"channel.dwn", third}});
    FServer.Serve("/database/channel.zip", Reply::Text(ReadAll(FFolder.File(".third.zip"))));
    QAction* n6 = FWindow->findChild<QAction*>(QStringLiteral("N6"));
    ASSERT_TRUE(n6);
    const int loads = FTreeLoads;
    RunModal([&] { n6->trigger(); }, [](TfrmUpdate*) {});
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), third);
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvk")), FNew);
    QTest::qWait(300);
    EXPECT_EQ(FTreeLoads, loads);
}

// Failed downloads and archives that do not install: "更新失败！", nothing replaced, no version
// stored; the window stays until the user closes it.
TEST_F(UpdateWindowTest, FailuresReportAndStoreNoVersion) {
    chanupdate::SetRemoteChannelVersion("15");
    zipfixture::MakeZip(FFolder.File(".nodwn.zip"), {{"readme.txt", "x"}});
    zipfixture::MakeZip(FFolder.File(".slip.zip"), {{"channel.dwn", FNew}, {"../escaped.txt", "x"}});
    struct Case {
        const char* what;
        Reply reply;
    } cases[] = {
        {"HTTP error", Reply::Text(FGoodZip, 404)},
        {"cut body", [&] {
             Reply r = Reply::Text(FGoodZip);
             r.CloseAfter = static_cast<long long>(FGoodZip.size() / 2);
             return r;
         }()},
        {"damaged archive", Reply::Text("<html>not an archive</html>")},
        {"no channel.dwn", Reply::Text(ReadAll(FFolder.File(".nodwn.zip")))},
        {"zip-slip entry", Reply::Text(ReadAll(FFolder.File(".slip.zip")))},
    };
    QAction* n6 = FWindow->findChild<QAction*>(QStringLiteral("N6"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FServer.Serve("/database/channel.zip", c.reply);
        bool failedShown = false;
        RunModal([&] { n6->trigger(); },
                 [&](TfrmUpdate* w) {
                     if (w->Label1->text() != U("更新失败！") || chanupdate::UpdateBusy) return;
                     failedShown = true;
                     QTest::keyClick(w, Qt::Key_Escape); // the window has no buttons
                 });
        EXPECT_TRUE(failedShown);
        EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), FOld);
        EXPECT_EQ(StoredVersion(), 14);
        EXPECT_FALSE(std::filesystem::exists(FFolder.File("channel.dwn")));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(FFolder.Folder()).parent_path().parent_path() /
                                             "escaped.txt"));
    }
}

// While the archive downloads, neither the close box nor Escape closes the window.
TEST_F(UpdateWindowTest, CloseRefusedWhileBusy) {
    chanupdate::SetRemoteChannelVersion("16");
    Reply slow = Reply::Text(FGoodZip);
    slow.StallAt = 10;
    slow.StallMs = 1500;
    FServer.Serve("/database/channel.zip", slow);
    int refused = 0;
    int progressSeen = -1;
    RunModal([&] { FWindow->N6Click(); },
             [&](TfrmUpdate* w) {
                 progressSeen = std::max(progressSeen, w->ProgressBar1->value());
                 if (!chanupdate::UpdateBusy || refused >= 2) return;
                 EXPECT_EQ(w->Label1->text(), U("开始更新内容！"));
                 if (refused == 0)
                     w->close();
                 else
                     QTest::keyClick(w, Qt::Key_Escape);
                 QApplication::processEvents();
                 if (w->isVisible()) ++refused;
             });
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), FNew);
    EXPECT_EQ(StoredVersion(), 16);
    EXPECT_GE(progressSeen, 0);
}
