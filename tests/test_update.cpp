// The player's online update against a loopback update server: the channel-list window from
// the start-up check and from the menu, its failures, and the close refused while it works.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "platform/progdir.h"
#include "player/main.h"
#include "player/update.h"
#include "player/ReadSiteNews.h"
#include "player/w_upgrade.h"
#include "player/channeltree.h"
#include "platform/aascrolltext.h"
#include "platform/appstart.h"
#include "sign_fixture.h"
#include "player_fixture.h"
#include "testutil.h"
#include "zip_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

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
        // Off line while the window starts (no start-up chain); on line for the test itself.
        netstate::SetConnectionProbe([] { return false; });
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = FServer.HostPort();
        // The news ticker's fetch stays on this machine (nothing listens there).
        e.NewsHosts.fill("127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()));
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
        netstate::SetConnectionProbe([] { return true; });
    }
    void TearDown() override {
        // No worker of this test may outlive it.
        EXPECT_TRUE(WaitFor([] { return !chanupdate::UpdateBusy(); }, 10000));
        if (FWindow) FWindow->close();
        FWindow.reset();
        endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
        netstate::SetConnectionProbe([] { return false; });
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
    // Clicks the channel of that name in the tree, as a user would; true when it was chosen.
    bool ClickChannel(const std::string& name) {
        return ClickNode(name) &&
               WaitFor([&] { return FWindow->pnlcaption->text() == QString::fromStdString(name); }, 5000);
    }
    // The click alone; false when the tree has no such channel.
    bool ClickNode(const std::string& name) {
        FWindow->btnExpandClick();
        QTreeView* tree = FWindow->tvChannel;
        QAbstractItemModel* model = tree->model();
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex i = model->index(r, 0, parent);
                if (i.data().toString().endsWith(QStringLiteral(")") + QString::fromStdString(name))) return i;
                if (const QModelIndex inner = find(i); inner.isValid()) return inner;
            }
            return {};
        };
        const QModelIndex i = find({});
        if (!i.isValid()) return false;
        tree->scrollTo(i);
        const QRect r = TChannelDelegate::TextRect(tree->fontMetrics(), tree->visualRect(i), i.data().toString());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 3, r.center().y()));
        return true;
    }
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

    // "手动更新": the same download again; the replaced list is shown at once.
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
    EXPECT_TRUE(WaitFor([&] { return FTreeLoads > loads; }, 10000));
    EXPECT_TRUE(TreeShows("third0"));
}

// A channel's tracked address order belongs to the file it was read from: after "手动更新" the
// tree reloads and the order is dropped, and a list replaced behind the window's back gets
// nothing of the old one written into it.
TEST_F(UpdateWindowTest, AddressOrderNeverGoesIntoAReplacedList) {
    ASSERT_TRUE(ClickChannel("old1"));
    ASSERT_EQ(FWindow->FOrderChannel, 1);
    FWindow->FAddressOrder.move(0, FWindow->FAddressOrder.size() - 1); // the main address failed
    FServer.Serve("/database/channel.zip", Reply::Text(FGoodZip));
    const int loads = FTreeLoads;
    RunModal([&] { FWindow->findChild<QAction*>(QStringLiteral("N6"))->trigger(); }, [](TfrmUpdate*) {});
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads > loads; }, 10000));
    EXPECT_EQ(FWindow->FOrderChannel, -1);
    ASSERT_TRUE(ClickChannel("new0"));
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), FNew);

    // Replaced by another program while this tree still shows the list before it: a click on
    // the old tree plays nothing of the new list and writes nothing into it; the tree reloads.
    ASSERT_TRUE(ClickChannel("new2"));
    FWindow->FAddressOrder.move(0, FWindow->FAddressOrder.size() - 1);
    TNetMediaClass().WriteAllRecords(Records("other", 3), FFolder.File(".other"));
    const std::string other = ReadAll(FFolder.File(".other"));
    std::filesystem::rename(FFolder.File(".other"), FFolder.File("channel.tvc"));
    const int before = FTreeLoads;
    ASSERT_TRUE(ClickNode("new1"));
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads > before; }, 10000));
    EXPECT_EQ(FWindow->pnlcaption->text(), QStringLiteral("new2"));
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), other);
    ASSERT_TRUE(ClickChannel("other1"));
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), other);
}

// The start-up check ending while a manual transfer runs does not free the window: Escape is
// still refused until the transfer's own end.
TEST_F(UpdateWindowTest, CheckEndingMidTransferKeepsTheWindow) {
    Reply slowText = Reply::Text("14-same");
    slowText.StallAt = 1;
    slowText.StallMs = 600;
    FServer.Serve("/database/ver_chan.txt", slowText);
    Reply slowZip = Reply::Text(FGoodZip);
    slowZip.StallAt = 10;
    slowZip.StallMs = 2000;
    FServer.Serve("/database/channel.zip", slowZip);
    // A check that began before the transfer and ends in the middle of it.
    std::atomic<bool> checkEnded{false};
    std::thread check([&] {
        chanupdate::RunChannelCheck(progfiles::TProgramFiles(FFolder.Folder()));
        checkEnded = true;
    });
    ASSERT_TRUE(WaitFor([] { return chanupdate::CheckBusy.load(); }, 5000));
    bool escapedAfterCheck = false, closedEarly = false;
    RunModal([&] { FWindow->N6Click(); },
             [&](TfrmUpdate* w) {
                 if (!checkEnded || escapedAfterCheck || !chanupdate::TransferBusy) return;
                 escapedAfterCheck = true;
                 QTest::keyClick(w, Qt::Key_Escape);
                 QApplication::processEvents();
                 closedEarly = !w->isVisible();
             });
    check.join();
    EXPECT_TRUE(escapedAfterCheck);
    EXPECT_FALSE(closedEarly);
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), FNew);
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
                     if (w->Label1->text() != U("更新失败！") || chanupdate::UpdateBusy()) return;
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
                 if (!chanupdate::TransferBusy || refused >= 2) return;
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

// ---------------------------------------------------------------------------------------
// Site news

TEST(SiteNews, LinesOfTheMessageFile) {
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.HomePage = "http://home.example/";
    e.ContactNumber = "12345678";
    endpoints::SetEndpointsForTesting(e);
    const QString blanks(20, QLatin1Char(' '));
    const QString rule = blanks + QString(20, QChar(0xFF1D));
    const QStringList footer = {U("<left>"),
                                rule,
                                blanks + U("欢迎你试用Zorvant，欢迎你将使用的意见  "),
                                blanks + U("即时反馈给我们，以便我们更好地改进软件，"),
                                blanks + U("使它更好地为你服务。"),
                                QString(),
                                blanks + U("Kelvane软件主页：http://home.example/ "),
                                QString(),
                                blanks + U("咨询ＱＱ：１２３４５６７８"),
                                QString(),
                                rule};
    const QStringList heading = {U("<Title2> Kelvane软件-Telvora(Zorvant)"), U("<text3>")};
    struct Case {
        const char* what;
        std::string bytes;
        QStringList shown; // before the footer
    } cases[] = {
        {"marker line", codec::Utf8ToGbk("|||\r\n<Title1>新闻一\r\n\r\n第三行"), {U("<Title1>新闻一"), QString(), U("第三行")}},
        {"marker with more text", codec::Utf8ToGbk("|||版本 7\n一\r二"), {U("一"), U("二")}},
        {"other first line", "<html>404</html>\r\n|||\r\nsecret", heading},
        {"empty file", "", heading},
        {"marker alone", "|||", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TReadSiteNews::NewsLines(c.bytes), c.shown + footer) << c.what;
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

namespace {

// The player started on line against a loopback update server, with a driver that acts in the
// modal windows of the start-up chain as a user would.
class StartUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }
    void SetUp() override {
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = FServer.HostPort();
        // The news ticker's fetch stays on this machine (nothing listens there).
        e.NewsHosts.fill("127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()));
        endpoints::SetEndpointsForTesting(e);
        chanupdate::NewChannelVersion = false;
        upgrade::NewProgramVersion = false;
        upgrade::SetPublicKeyForTesting(FKey.PublicBase64());
        std::filesystem::remove(FFolder.File("tmp/tvMessage.txt"));
        TNetMediaClass().WriteAllRecords(Records("old", 2), FFolder.File("channel.tvc"));
        chanupdate::StoreChannelVersion(progfiles::TProgramFiles(FFolder.Folder()), 14);
    }
    void Start(bool online) {
        netstate::SetConnectionProbe([online] { return online; });
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++FTreeLoads; });
        FWindow->show();
    }
    void TearDown() override {
        FDriver.stop();
        EXPECT_TRUE(WaitFor([] { return !chanupdate::UpdateBusy() && !upgrade::UpgradeCheckBusy; }, 10000));
        if (FWindow) FWindow->close();
        FWindow.reset();
        endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
        netstate::SetConnectionProbe([] { return false; });
        upgrade::NewProgramVersion = false;
        chanupdate::NewChannelVersion = false;
        upgrade::SetPublicKeyForTesting("");
    }
    // `tick` runs every 20 ms, also inside modal windows.
    void Drive(std::function<void()> tick) {
        FDriver.disconnect();
        QObject::connect(&FDriver, &QTimer::timeout, std::move(tick));
        FDriver.start(20);
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> p;
        for (const auto& r : FServer.Requests()) p.push_back(r.Path);
        return p;
    }
    long Count(const std::string& path) const {
        const auto p = Paths();
        return std::count(p.begin(), p.end(), path);
    }
    QStringList NewsText() const { return FWindow->AAnews->Lines(); }
    int StoredVersion() const { return TIniFile(FFolder.File("channel.ini")).ReadInteger("Channel", "Channelversion", 0); }

    playerfixture::PlayerFolder FFolder;
    LoopbackServer FServer;
    signfixture::TestKey FKey;
    std::unique_ptr<TfrmChannel> FWindow;
    QTimer FDriver;
    int FTreeLoads = 0;
};

} // namespace

// On line: the upgrade check, its window, then the channel-list check, its window, the tree
// reload; the site news once, while the start page shows.
// Calls `shown` with every widget as it is shown: a window that is up for less than a tick of a
// polling timer is still seen.
class TShowWatcher : public QObject {
public:
    explicit TShowWatcher(std::function<void(QObject*)> shown) : FShown(std::move(shown)) {
        qApp->installEventFilter(this);
    }
    ~TShowWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) FShown(watched);
        return false;
    }

private:
    std::function<void(QObject*)> FShown;
};

TEST_F(StartUpTest, ChainRunsInOrder) {
    TNetMediaClass().WriteAllRecords(Records("new", 3), FFolder.File(".new"));
    zipfixture::MakeZip(FFolder.File(".new.zip"), {{"channel.dwn", ReadAll(FFolder.File(".new"))}});
    FServer.Serve("/upgrade/ver_tv.txt", Reply::Text(codec::Utf8ToGbk("999.1-更快的启动|c2ln")));
    const std::string zip = ReadAll(FFolder.File(".new.zip"));
    FServer.Serve("/database/ver_chan.txt",
                  Reply::Text("15-new stations|" + FKey.SignRelease(upgrade::kChannelListKind, "15", zip)));
    FServer.Serve("/database/channel.zip", Reply::Text(zip));
    FServer.Serve("/database/tvMessage.txt", Reply::Text(codec::Utf8ToGbk("|||\r\n<Title1>站点新闻")));

    std::vector<std::string> seenAtUpgrade, seenAtUpdate;
    QString note;
    TShowWatcher watcher([&](QObject* shown) {
        if (qobject_cast<TfrmUpgrade*>(shown) && seenAtUpgrade.empty()) seenAtUpgrade = Paths();
        if (qobject_cast<TfrmUpdate*>(shown) && seenAtUpdate.empty()) seenAtUpdate = Paths();
    });
    bool upgradeClosed = false;
    Drive([&] {
        if (auto* up = FWindow->frmUpgrade.data(); up && up->isVisible() && !upgradeClosed) {
            upgradeClosed = true;
            note = up->Memo1->toPlainText();
            EXPECT_EQ(up->size(), QSize(353, 128));
            up->close(); // the close box: no upgrade this time
        }
    });
    Start(true);
    // The chain's end: the update window showed and the reloaded tree holds the new list.
    const auto newListShown = [&] {
        return std::any_of(FWindow->FChannelList.begin(), FWindow->FChannelList.end(),
                           [](const std::string& t) { return t.find("new2") != std::string::npos; });
    };
    ASSERT_TRUE(WaitFor([&] { return !seenAtUpdate.empty() && FTreeLoads >= 2 && newListShown(); }, 30000))
        << "tree loads " << FTreeLoads << ", upgrade window seen " << !seenAtUpgrade.empty();
    // The upgrade window showed before the channel-list check asked anything.
    ASSERT_FALSE(seenAtUpgrade.empty());
    EXPECT_EQ(std::count(seenAtUpgrade.begin(), seenAtUpgrade.end(), "/upgrade/ver_tv.txt"), 1);
    EXPECT_EQ(std::count(seenAtUpgrade.begin(), seenAtUpgrade.end(), "/database/ver_chan.txt"), 0);
    EXPECT_TRUE(note.contains(U("正在检测升级情况……")) && note.contains(U("更快的启动"))) << note.toStdString();
    ASSERT_FALSE(seenAtUpdate.empty());
    EXPECT_EQ(std::count(seenAtUpdate.begin(), seenAtUpdate.end(), "/database/ver_chan.txt"), 1);
    EXPECT_TRUE(WaitFor([&] { return NewsText().contains(U("<Title1>站点新闻")); }, 5000));
    EXPECT_EQ(Count("/database/tvMessage.txt"), 1);
    EXPECT_EQ(Count("/upgrade/ver_tv.txt"), 1);
}

// Off line: nothing is asked of the server and the start page keeps its own text.
TEST_F(StartUpTest, OfflineStartAsksNothing) {
    FServer.Serve("/database/tvMessage.txt", Reply::Text("|||\r\nnews"));
    Start(false);
    const QStringList builtIn = NewsText();
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 10000));
    EXPECT_TRUE(FWindow->FSiteNews->FetchPending);
    QTest::qWait(300); // time for a request that should not come
    EXPECT_EQ(FServer.RequestCount(), 0u);
    EXPECT_EQ(NewsText(), builtIn);
    EXPECT_TRUE(builtIn.contains(U("<Title1>欢迎您选用")));
}

// The message file a failed fetch leaves is shown again; no message file: the text stays.
TEST_F(StartUpTest, SiteNewsKeepsAnOlderMessage) {
    // In the program folder's "tmp": kept from one login to the next.
    std::filesystem::create_directories(FFolder.File("tmp"));
    testutil::WriteAll(FFolder.File("tmp/tvMessage.txt"), codec::Utf8ToGbk("|||\r\n旧消息"));
    FServer.Serve("/database/tvMessage.txt", Reply::Text("error page", 500));
    Start(true);
    EXPECT_TRUE(WaitFor([&] { return NewsText().contains(U("旧消息")); }, 10000));
    EXPECT_EQ(Count("/database/tvMessage.txt"), 1);

    std::filesystem::remove(FFolder.File("tmp/tvMessage.txt"));
    TReadSiteNews reader(FWindow->AAnews, FFolder.File("tmp/"));
    const QStringList before = NewsText();
    reader.ShowNews();
    EXPECT_EQ(NewsText(), before);
}

// ---------------------------------------------------------------------------------------
// Program upgrade

namespace {

// A stand-in installer: notes its arguments in the program folder it is given.
const std::string kInstaller = "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$1/installed.txt\"\n";

} // namespace

TEST_F(StartUpTest, SignedInstallerRunsAndThePlayerEnds) {
    Start(false);
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 10000));
    netstate::SetConnectionProbe([] { return true; });
    FServer.Serve("/upgrade/qolbyup.exe", Reply::Text(kInstaller));
    upgrade::NewProgramVersion = true;
    upgrade::SetRemote("999.1", "note", FKey.SignRelease(upgrade::kInstallerKind, "999.1", kInstaller));
    bool clicked = false;
    Drive([&] {
        TfrmUpgrade* up = FWindow->frmUpgrade.data();
        if (!up || !up->isVisible()) return;
        if (up->Notebook1->ActivePage() == QStringLiteral("check")) QTest::mouseClick(up->btnCheck, Qt::LeftButton);
        if (up->dxButton1->isEnabled() && !clicked) {
            clicked = true;
            QTest::mouseClick(up->dxButton1, Qt::LeftButton);
        }
    });
    QTimer::singleShot(0, FWindow.get(), [this] { FWindow->UpgradeCheckEnded(); });
    ASSERT_TRUE(WaitFor([&] { return FWindow->FClosing; }, 20000));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(FFolder.File("installed.txt")); }, 5000));
    EXPECT_EQ(ReadAll(FFolder.File("installed.txt")),
              FFolder.Folder() + "|" + std::to_string(QCoreApplication::applicationPid()));
    EXPECT_FALSE(FWindow->frmUpgrade);
    EXPECT_EQ(Count("/database/ver_chan.txt"), 0); // the player ended instead
}

TEST_F(StartUpTest, UnsignedOrFailedInstallerIsNotOffered) {
    Start(false);
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 10000));
    netstate::SetConnectionProbe([] { return true; });
    signfixture::TestKey other;
    Reply slow = Reply::Text(kInstaller + std::string(20000, '#'));
    slow.StallAt = 3000;
    slow.StallMs = 5000;
    const auto sign = [&](const char* version) { return FKey.SignRelease(upgrade::kInstallerKind, version, kInstaller); };
    const QString wrong = U("升级程序的签名不正确，可能已被篡改，不能安装。");
    Reply cut = Reply::Text(kInstaller + std::string(600000, '#'));
    cut.CloseAfter = 500000;
    struct Case {
        const char* what;
        Reply reply;
        std::string version, signature;
        QString message; // empty: Label1 keeps its text
        bool cancel;
    } cases[] = {
        {"missing signature", Reply::Text(kInstaller), "999.1", "", U("升级程序没有签名，不能安装。请稍后再试，或到主页下载新版本。"), false},
        {"wrong signature", Reply::Text(kInstaller), "999.1", other.SignRelease(upgrade::kInstallerKind, "999.1", kInstaller), wrong, false},
        {"the bytes alone signed", Reply::Text(kInstaller), "999.1", FKey.Sign(kInstaller), wrong, false},
        // An older installer's signature under a newer version text.
        {"replayed under another version", Reply::Text(kInstaller), "9.9", sign("0.5"), wrong, false},
        {"signed, but not newer", Reply::Text(kInstaller), "0.5", sign("0.5"), U("升级程序的版本不比正在运行的版本新，不能安装。"), false},
        {"HTTP error", Reply::Text("gone", 500), "999.1", sign("999.1"), U("下载升级版失败！请稍后再试。"), false},
        {"body cut", cut, "999.1", sign("999.1"), U("下载升级版失败！请稍后再试。"), false},
        {"cancel mid-download", slow, "999.1", sign("999.1"), QString(), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FServer.Serve("/upgrade/qolbyup.exe", c.reply);
        FServer.ClearRequests();
        upgrade::NewProgramVersion = true;
        upgrade::SetRemote(c.version, "note", c.signature);
        bool ended = false, everEnabled = false;
        QString label;
        Drive([&] {
            TfrmUpgrade* up = FWindow->frmUpgrade.data();
            if (!up || !up->isVisible()) return;
            everEnabled = everEnabled || up->dxButton1->isEnabled();
            if (up->Notebook1->ActivePage() == QStringLiteral("check")) {
                QTest::mouseClick(up->btnCheck, Qt::LeftButton);
                return;
            }
            const bool downloading = Count("/upgrade/qolbyup.exe") == 1 && up->ProgressBar1->value() < 100;
            if (c.cancel && downloading && up->ProgressBar1->value() > 0) {
                QTest::mouseClick(up->dxButton2, Qt::LeftButton);
                return;
            }
            if (!c.cancel && up->FDownloadEnded) {
                label = up->Label1->text();
                QTest::mouseClick(up->dxButton2, Qt::LeftButton);
            }
        });
        QTimer::singleShot(0, FWindow.get(), [&] {
            FWindow->UpgradeCheckEnded();
            ended = true;
        });
        ASSERT_TRUE(WaitFor([&] { return ended; }, 20000));
        EXPECT_FALSE(everEnabled);
        EXPECT_FALSE(FWindow->frmUpgrade);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(label, c.message);
        }
        EXPECT_FALSE(std::filesystem::exists(FFolder.File("upgrade/qolbyup.exe")));
        EXPECT_TRUE(std::filesystem::is_directory(FFolder.File("upgrade")));
        // The channel-list check follows in every case.
        EXPECT_TRUE(WaitFor([&] { return Count("/database/ver_chan.txt") == 1; }, 5000));
        EXPECT_TRUE(WaitFor([] { return !chanupdate::UpdateBusy(); }, 5000));
        FDriver.stop();
    }
}

// ---------------------------------------------------------------------------------------
// The server kit

namespace {

// Runs a program with an argument list; its standard output, or nothing when it failed.
std::optional<QString> RunProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

void WriteFile(const std::string& name, const std::string& bytes, std::filesystem::perms mode = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    testutil::WriteAll(name, bytes);
    std::filesystem::permissions(name, mode);
}

} // namespace

// A tree made by the kit from a build, served as it lies: the player started on line finds the
// upgrade (signature good: "开始安装" offered), the new signed channel list and the news; the
// installer the kit made then waits for the player's process and puts the files the build
// installs into the player's folder, touching no other file.
TEST_F(StartUpTest, KitTreeServesEveryCheck) {
    testutil::TempDir kit;
    const std::string src = kit.file("program") + "/", tree = kit.file("tree") + "/", build = kit.file("build") + "/";
    WriteFile(src + "qolby", "#!/bin/sh\necho new player\n", std::filesystem::perms(0755));
    WriteFile(src + "mevix", "new search tool", std::filesystem::perms(0755));
    WriteFile(src + "help/index.htm", "<html>new help</html>");
    TNetMediaClass().WriteAllRecords(Records("kit", 4), src + "channel.tvc");
    // What the maker's own runs left in the build's program folder: never shipped.
    WriteFile(src + "config.sys", "[Channel]\nvisible=0\n");
    WriteFile(src + "downplan.lst", "the maker's downloads");
    WriteFile(src + "channel.tv", "the maker's backup");
    // A build whose installation is those four files (what `cmake --install` runs).
    std::string rules;
    for (const char* f : {"qolby", "mevix", "channel.tvc"})
        rules += std::string("file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/lib/qolby\" TYPE PROGRAM FILES \"") + src + f +
                 "\")\n";
    rules += "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/lib/qolby/help\" TYPE FILE FILES \"" + src + "help/index.htm\")\n";
    WriteFile(build + "cmake_install.cmake", rules);
    WriteFile(build + "CMakeCache.txt", "QOLBY_INSTALL_PROGRAM_DIR:STRING=lib/qolby\n");
    WriteFile(kit.file("news.txt"), "<Title1>新版本发布\n欢迎\n");

    const std::optional<QString> pub = RunProgram(QStringLiteral(QOLBY_KIT), {QStringLiteral("keygen"), QString::fromStdString(kit.file("key.pem"))});
    ASSERT_TRUE(pub);
    upgrade::SetPublicKeyForTesting(pub->trimmed().toStdString());
    ASSERT_TRUE(RunProgram(QStringLiteral(QOLBY_KIT),
                    QStringList{"publish", "--build", QString::fromStdString(build), "--channel-version", "15",
                                "--channel-note", U("新频道"), "--program-version", "999.5", "--program-note",
                                U("更快的启动"), "--news", QString::fromStdString(kit.file("news.txt")), "--key",
                                QString::fromStdString(kit.file("key.pem")), QString::fromStdString(tree)}));
    for (const char* path : {"/database/ver_chan.txt", "/database/channel.zip", "/database/tvMessage.txt",
                             "/upgrade/ver_tv.txt", "/upgrade/qolbyup.exe"})
        FServer.Serve(path, [file = tree + (path + 1)](const testserver::Request&) { return Reply::Text(ReadAll(file)); });

    // The player's folder: an older installation with the user's files.
    WriteFile(FFolder.File("qolby"), "old player", std::filesystem::perms(0755));
    WriteFile(FFolder.File("user.tvc"), "my channels");
    WriteFile(FFolder.File("preset.dat"), "my presets");
    WriteFile(FFolder.File("downplan.lst"), "my downloads");
    WriteFile(FFolder.File("channel.tv"), "my backup");
    WriteFile(FFolder.File("notes.txt"), "my notes");

    bool offered = false;
    QString note;
    Drive([&] {
        TfrmUpgrade* up = FWindow->frmUpgrade.data();
        if (!up || !up->isVisible()) return;
        if (up->Notebook1->ActivePage() == QStringLiteral("check")) {
            note = up->Memo1->toPlainText();
            QTest::mouseClick(up->btnCheck, Qt::LeftButton);
        } else if (up->dxButton1->isEnabled()) {
            offered = true;
            QTest::mouseClick(up->dxButton2, Qt::LeftButton); // installed by hand below
        }
    });
    Start(true);
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 2; }, 60000));
    EXPECT_TRUE(offered);
    EXPECT_TRUE(note.contains(U("更快的启动")));
    EXPECT_TRUE(std::any_of(FWindow->FChannelList.begin(), FWindow->FChannelList.end(),
                            [](const std::string& t) { return t.find("kit3") != std::string::npos; }));
    EXPECT_EQ(StoredVersion(), 15);
    EXPECT_TRUE(WaitFor([&] { return NewsText().contains(U("<Title1>新版本发布")); }, 5000));

    // The installer waits for the player's process (here a stand-in that ends soon).
    const std::string installer = FFolder.File("upgrade/qolbyup.exe");
    ASSERT_TRUE(std::filesystem::exists(installer));
    const std::string tvc = ReadAll(FFolder.File("channel.tvc"));
    QProcess player;
    player.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(player.waitForStarted());
    const std::string pid = std::to_string(player.processId());
    ::chmod(installer.c_str(), 0700);
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(RunProgram(QString::fromStdString(installer), {QString::fromStdString(FFolder.Folder()), QString::fromStdString(pid)}));
    EXPECT_GE(took.elapsed(), 500);
    player.waitForFinished();
    EXPECT_EQ(ReadAll(FFolder.File("qolby")), "#!/bin/sh\necho new player\n");
    EXPECT_EQ(ReadAll(FFolder.File("mevix")), "new search tool");
    EXPECT_EQ(ReadAll(FFolder.File("help/index.htm")), "<html>new help</html>");
    EXPECT_EQ(ReadAll(FFolder.File("user.tvc")), "my channels");
    EXPECT_EQ(ReadAll(FFolder.File("preset.dat")), "my presets");
    EXPECT_EQ(ReadAll(FFolder.File("channel.tvc")), tvc); // the list the update installed
    EXPECT_NE(ReadAll(FFolder.File("config.sys")), "[Channel]\nvisible=0\n");
    EXPECT_EQ(ReadAll(FFolder.File("downplan.lst")), "my downloads");
    EXPECT_EQ(ReadAll(FFolder.File("channel.tv")), "my backup");
    EXPECT_EQ(ReadAll(FFolder.File("notes.txt")), "my notes");

    // A build's program folder is refused as the source of an installer.
    WriteFile(kit.file("CMakeCache.txt"), "");
    QProcess refused;
    refused.start(QStringLiteral(QOLBY_KIT), {"publish", "--program-folder", QString::fromStdString(src), "--channel-version",
                                              "16", "--program-version", "999.6", "--key",
                                              QString::fromStdString(kit.file("key.pem")), QString::fromStdString(tree)});
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_NE(refused.exitCode(), 0);
    EXPECT_TRUE(refused.readAllStandardError().contains("--build"));
}

// An installer that cannot be started (here: its interpreter is missing, as on a noexec mount):
// the window says so and the player keeps running.
TEST_F(StartUpTest, InstallerThatCannotStartKeepsThePlayer) {
    Start(false);
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads >= 1; }, 10000));
    netstate::SetConnectionProbe([] { return true; });
    const std::string installer = "#!/nonexistent/interpreter\n";
    FServer.Serve("/upgrade/qolbyup.exe", Reply::Text(installer));
    upgrade::NewProgramVersion = true;
    upgrade::SetRemote("999.1", "note", FKey.SignRelease(upgrade::kInstallerKind, "999.1", installer));
    bool clicked = false, started = false;
    QString label;
    Drive([&] {
        TfrmUpgrade* up = FWindow->frmUpgrade.data();
        if (!up || !up->isVisible()) return;
        if (up->Notebook1->ActivePage() == QStringLiteral("check")) QTest::mouseClick(up->btnCheck, Qt::LeftButton);
        if (up->dxButton1->isEnabled() && !clicked) {
            clicked = true;
            QObject::connect(up, &TfrmUpgrade::InstallerStarted, [&] { started = true; });
            QTest::mouseClick(up->dxButton1, Qt::LeftButton);
            label = up->Label1->text();
            QTest::mouseClick(up->dxButton2, Qt::LeftButton);
        }
    });
    bool ended = false;
    QTimer::singleShot(0, FWindow.get(), [&] {
        FWindow->UpgradeCheckEnded();
        ended = true;
    });
    ASSERT_TRUE(WaitFor([&] { return ended; }, 20000));
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(started); // nothing ends the player
    EXPECT_EQ(label, U("无法启动安装程序，升级未能进行。请检查升级文件夹所在的磁盘是否允许运行程序。"));
    EXPECT_FALSE(FWindow->FClosing);
}

// ---------------------------------------------------------------------------------------
// Hostile channel archives and what the programs load at start

// An archive that carries code or Qt's configuration beside the list, through the real update:
// only the list goes in. The programs, started again from a folder where such files lie all
// the same (left by an older version), neither read its qt.conf nor look there for plugins.
TEST(HostileArchive, NothingOfItIsLoadedAtTheNextStart) {
    playerfixture::PrepareSession();
    LoopbackServer server;
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    netstate::SetConnectionProbe([] { return true; });
    testutil::TempDir folder;
    TNetMediaClass().WriteAllRecords(Records("new", 2), folder.file(".new"));
    const std::string planted = "\x7f" "ELF planted";
    // A qt.conf that sends Qt to a folder without plugins: read, it ends every program at start.
    const std::string qtconf = "[Paths]\nPlugins=" + folder.file("nowhere") + "\n";
    zipfixture::MakeZip(folder.file(".hostile.zip"), {{"channel.dwn", ReadAll(folder.file(".new"))},
                                                      {"imageformats/libqplanted.so", planted},
                                                      {"platforms/libqoffscreen.so", planted},
                                                      {"qt.conf", qtconf}});
    server.Serve("/database/channel.zip", Reply::Text(ReadAll(folder.file(".hostile.zip"))));
    chanupdate::SetRemoteChannelVersion("16");
    const progfiles::TProgramFiles files(folder.folder(), {}, progfiles::TProgramFiles::TWritable::Yes);
    upgrade::SetPublicKeyForTesting(""); // an unsigned list, as a build without a key takes it
    std::string why;
    ASSERT_TRUE(chanupdate::RunChannelTransfer(files, [](int) {}, &why)) << why;
    EXPECT_EQ(ReadAll(folder.file("channel.tvc")), ReadAll(folder.file(".new")));
    for (const char* name : {"qt.conf", "imageformats", "platforms"})
        EXPECT_FALSE(std::filesystem::exists(folder.file(name))) << name;
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
    netstate::SetConnectionProbe([] { return false; });

    // The same files in the program folder of a copy of durnel.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"imageformats/libqplanted.so", planted}, {"platforms/libqoffscreen.so", planted}, {"qt.conf", qtconf}}) {
        std::filesystem::create_directories(std::filesystem::path(folder.file(name)).parent_path());
        testutil::WriteAll(folder.file(name), bytes);
    }
    std::filesystem::copy_file(QOLBY_DURNEL_PATH, folder.file("durnel"));
    QProcess durnel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QString::fromStdString(folder.folder()));
    durnel.setProcessEnvironment(env);
    durnel.setProcessChannelMode(QProcess::MergedChannels);
    durnel.start(QString::fromStdString(folder.file("durnel")), {});
    ASSERT_TRUE(durnel.waitForStarted());
    QByteArray output;
    const auto anyLine = [&](const std::function<bool(const QByteArray&)>& match) {
        for (const QByteArray& line : output.split('\n'))
            if (match(line)) return true;
        return false;
    };
    // Until its platform plugin is in (or it ended).
    const bool up = WaitFor([&] {
        output += durnel.readAll();
        return anyLine([](const QByteArray& l) { return l.contains("libqoffscreen.so") && l.contains("loaded library"); });
    }, 30000);
    durnel.kill();
    durnel.waitForFinished();
    output += durnel.readAll();
    EXPECT_TRUE(up) << output.toStdString();
    EXPECT_FALSE(output.contains("Could not find the Qt platform plugin")) << output.toStdString();
    // No plugin looked for, or loaded, in the program folder.
    const QByteArray programFolder = QByteArray::fromStdString(folder.path().string());
    EXPECT_FALSE(anyLine([&](const QByteArray& l) { return l.contains("qt.core.") && l.contains(programFolder); }))
        << output.toStdString();
}

// Qt's own texts speak Chinese whatever the locale; plugins come from Qt's folder only.
TEST(StartUpHelper, QtSpeaksChineseAndLoadsOnlyItsOwnPlugins) {
    ASSERT_TRUE(appstart::AfterApplication());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), U("取消"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), U("取消"));
    EXPECT_EQ(QCoreApplication::libraryPaths(), appstart::QtLibraryPaths());
}
