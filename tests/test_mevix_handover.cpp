// The player and the media search tool together, each window as the programs make it, in one
// program folder: the player's search box reaches a running mevix through WM_SEARCHREQUEST or
// starts the real mevix with the word and the kind; favourites from mevix reload the player's
// tree.
#include "loopback_server.h"
#include "mediasearch/Isearch.h"
#include "mediasearch/internetSearch2.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"
#include "platform/winmsg.h"
#include "player/main.h"
#include "player_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/types.h>

using testserver::LoopbackServer;
using testserver::Reply;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class Handover : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }

    void SetUp() override {
        netstate::SetConnectionProbe([] { return true; });
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.MusicSearchHost = Server.HostPort();
        // The player's news ticker fetches while on line: from this machine, where nothing listens.
        e.NewsHosts.fill("127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()));
        endpoints::SetEndpointsForTesting(e);
        testutil::WriteAll(Folder.File("config.sys"), "[options]\r\nautoverify=0\r\n");
        Player = std::make_unique<TfrmChannel>(std::string(), Folder.Folder());
        QObject::connect(Player.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++TreeLoads; });
        Player->show();
        QTRY_COMPARE_WITH_TIMEOUT(TreeLoads, 1, 10000);
    }
    void TearDown() override {
        Search.reset();
        Player.reset();
        netstate::SetConnectionProbe({});
    }
    void OpenSearch() {
        Search = std::make_unique<TfrmISearch>(QStringList(), Folder.Folder());
        Search->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Search.get()));
    }
    void PlayerSearches(const QString& word, int tab) {
        Player->TabSet1->setCurrentIndex(tab);
        Player->cbxSearchWord->setEditText(word);
        Player->sbtnSearch->click();
    }
    TfamInternetSearch2* Frame() const { return Search->famInternetSearch2; }

    LoopbackServer Server;
    playerfixture::PlayerFolder Folder;
    std::unique_ptr<TfrmChannel> Player;
    std::unique_ptr<TfrmISearch> Search;
    int TreeLoads = 0;
};

TEST_F(Handover, ThePlayersSearchBoxReachesARunningSearchTool) {
    OpenSearch();
    Frame()->rbtnS_soft->setChecked(true);
    // The entertainment tab (4) chooses Flash and starts nothing.
    PlayerSearches(U("月亮 河"), 4);
    QTRY_COMPARE(Frame()->cbxSearchWord->currentText(), U("月亮 河"));
    EXPECT_TRUE(Frame()->rbtnS_flash->isChecked());
    EXPECT_FALSE(Frame()->Runner().Searching());
    EXPECT_EQ(Server.RequestCount(), 0u);
    // Tabs 0, 1, 5 and 6 leave the kind as it was; 2 and 3 choose films and songs.
    for (const int tab : {0, 1, 5, 6}) {
        PlayerSearches("w" + QString::number(tab), tab);
        QTRY_COMPARE(Frame()->cbxSearchWord->currentText(), "w" + QString::number(tab));
        EXPECT_TRUE(Frame()->rbtnS_flash->isChecked()) << tab;
    }
    PlayerSearches("film", 2);
    QTRY_VERIFY(Frame()->rbtnS_Film->isChecked());
    PlayerSearches("song", 3);
    QTRY_VERIFY(Frame()->rbtnS_mp3->isChecked());
}

TEST_F(Handover, FavouritesReloadTheRunningPlayersTree) {
    Reply page = Reply::Text("<html><head><title>t</title></head><body><a href=\"http://localhost/a.mp3\">a</a>"
                             "<a href=\"http://localhost/b.mp3\">b</a></body></html>");
    Server.Serve("/searchmp3.php?word=fav&ty=1", page);
    OpenSearch();
    Frame()->cbxSearchWord->setEditText("fav");
    QTest::mouseClick(Frame()->btnSearch, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Frame()->btnSearch->isEnabled() && Frame()->Results()->Count() == 2, 20000);
    const int loads = TreeLoads;
    QTest::mouseClick(Frame()->btnPlay, Qt::LeftButton); // "收藏": all rows
    QTRY_COMPARE_WITH_TIMEOUT(TreeLoads, loads + 1, 10000);
    TUserFavMedia fav;
    fav.Path = Folder.Folder();
    EXPECT_EQ(fav.RecordCount(), 2);
}

// The real program, started by the player when no search tool runs.
TEST_F(Handover, ThePlayerStartsMevixWithTheWordAndTheKind) {
    std::filesystem::copy_file(QOLBY_MEVIX_PATH, Folder.File("mevix"));
    ASSERT_FALSE(winmsg::FindWindow("TfrmISearch"));
    PlayerSearches(U("a b"), 3);
    QTRY_VERIFY_WITH_TIMEOUT(winmsg::FindWindow("TfrmISearch"), 30000);
    // The process of our copy, and the arguments it was given.
    pid_t pid = 0;
    QStringList arguments;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (ec || exe != std::filesystem::path(Folder.File("mevix"))) continue;
        pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        for (std::string arg; std::getline(in, arg, '\0');)
            arguments << QString::fromStdString(arg);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(arguments.mid(1), (QStringList{"a b", "3"}));
    ::kill(pid, SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!winmsg::FindWindow("TfrmISearch"), 10000);
}

// A second start of the real program hands its word and kind to the running tool and ends:
// there is one window, whose plan no other window overwrites.
TEST_F(Handover, ASecondStartHandsItsWordToTheRunningTool) {
    std::filesystem::copy_file(QOLBY_MEVIX_PATH, Folder.File("mevix"));
    OpenSearch();
    Frame()->cbxSearchWord->setEditText("old");
    Frame()->rbtnS_soft->setChecked(true);
    const auto start = [this](const QStringList& arguments) {
        QProcess second;
        second.start(QString::fromStdString(Folder.File("mevix")), arguments);
        EXPECT_TRUE(second.waitForStarted(10000));
        // The window's thread must run to answer the hand-over while the process ends.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    };
    start({U("月亮/AC"), "4"});
    QTRY_COMPARE(Frame()->cbxSearchWord->currentText(), U("月亮/AC"));
    EXPECT_TRUE(Frame()->rbtnS_flash->isChecked());
    EXPECT_FALSE(Frame()->Runner().Searching());
    // Without arguments the running tool only comes to the front.
    auto* server = Search->findChild<winmsg::TWindowClassServer*>();
    ASSERT_NE(server, nullptr);
    QSignalSpy requests(server, &winmsg::TWindowClassServer::MessageReceived);
    Frame()->cbxSearchWord->setEditText("kept");
    start({});
    QTRY_COMPARE(requests.size(), 1);
    EXPECT_EQ(Frame()->cbxSearchWord->currentText(), "kept");
    EXPECT_TRUE(Frame()->rbtnS_flash->isChecked());
}

} // namespace
