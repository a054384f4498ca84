// The media search tool's window driven as a user drives it, against a loopback search engine:
// searching, the result list's check rules, playing a result, the player's hand-over by
// command line and WM_SEARCHREQUEST, favourites to a running or absent player.
#include "catalogue/channel.h"
#include "loopback_server.h"
#include "media_fixture.h"
#include "mediasearch/Isearch.h"
#include "mediasearch/Options.h"
#include "mediasearch/download2.h"
#include "mediasearch/internetSearch2.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/flashplayer.h"
#include "platform/mediaplayer.h"
#include "platform/netstate.h"
#include "platform/shellexec.h"
#include "platform/webbrowser.h"
#include "platform/windowsize.h"
#include "platform/winmsg.h"
#include "testutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using testserver::LoopbackServer;
using testserver::Reply;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

namespace {

// Drives the search window the way a user does, with QTest clicks and keys, while a loopback
// server answers as the search engine and as the media hosts, because SetUp points every search
// host at it. Each test builds the window through Open, which swaps the frame's OpenWithSystem
// hook so that addresses meant for the system are recorded in Handed instead of starting programs.
// Search then waits until the two search buttons have swapped back. The config, keyword history,
// favourites and the player's request file all live in each test's temporary folder. Message boxes
// are answered by a polling timer object, and window messages travel through a private runtime
// folder.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// Turns a UTF-8 literal into GBK bytes, the form in which the request file is written;
// SearchRequestFromARunningPlayer converts the word back with GbkToUtf8 before comparing it.
std::string G(const char* utf8) {
    return codec::Utf8ToGbk(utf8);
}

// Window sockets of this run in a folder of its own: no other program's windows are found.
const bool kPrivateRuntime = [] {
    // The folder is static, so it outlives every test; the lambda runs once during static
    // initialisation, so the variable is set before any window is opened.
    static TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    return true;
}();

// Answers every message box that comes up with its first button and keeps "title|text".
class TBoxAnswerer : public QObject {
public:
    TBoxAnswerer() {
        // Every 5 ms the timer looks at the active modal widget; only a QMessageBox is recorded
        // and then has its first button clicked.
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Seen.push_back(box->windowTitle() + "|" + box->text());
                box->buttons().first()->click();
            }
        });
        FTimer.start(5);
    }
    // Entries are kept in the order the boxes were seen; tests wait on its size with QTRY because
    // the timer fills it asynchronously.
    std::vector<QString> Seen;

private:
    QTimer FTimer;
};

// Builds a page with one anchor per pair, href first and text second, separated by CRLF line ends;
// the header declares gb2312, and the tests' ASCII titles have the same bytes in either encoding.
Reply Html(const std::string& title, const std::vector<std::pair<std::string, std::string>>& links) {
    std::string s = "<html><head><title>" + title + "</title></head><body>\r\n";
    for (const auto& [href, text] : links)
        s += "<a href=\"" + href + "\">" + text + "</a><br>\r\n";
    Reply r = Reply::Text(s + "</body></html>");
    r.Headers.emplace_back("Content-Type", "text/html; charset=gb2312");
    return r;
}

class Mevix : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe always reports a connection, and the proxy variables are removed so that
        // requests to localhost go straight to the loopback server.
        netstate::SetConnectionProbe([] { return true; });
        for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        // The music, film and media search hosts all become the loopback server's host:port.
        e.MusicSearchHost = e.FilmSiteHost = e.MediaSearchHost = Server.HostPort();
        endpoints::SetEndpointsForTesting(e);
        // A config without size checks unless a test turns them on.
        WriteAll(Dir.file("config.sys"), "[options]\r\nautoverify=0\r\n");
    }
    void TearDown() override {
        // The window is destroyed while the test's probe is still installed; only then is the
        // probe cleared, so it does not carry over into the next test.
        Window.reset();
        netstate::SetConnectionProbe({});
    }

    void Open(const QStringList& arguments = {}) {
        // The arguments act as the command line and Dir.folder() as the program folder. An ASSERT
        // failure here returns only from Open, leaving Frame unset.
        Window = std::make_unique<TfrmISearch>(arguments, Dir.folder());
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        Frame = Window->famInternetSearch2;
        // Records each address and reports success, so PlayURL tests can see what would have gone
        // to the system without starting anything.
        Frame->OpenWithSystem = [this](const QString& url) {
            Handed.push_back(url);
            return true;
        };
    }
    std::string Local(const std::string& path) const {
        return "http://localhost:" + std::to_string(Server.Port()) + path;
    }
    // Types the word and clicks the search button; waits for the search to end.
    void Search(const QString& word) {
        // Selecting first makes the typed word replace the previous one instead of being appended
        // to it.
        Frame->cbxSearchWord->lineEdit()->selectAll();
        QTest::keyClicks(Frame->cbxSearchWord->lineEdit(), word);
        QTest::mouseClick(Frame->btnSearch, Qt::LeftButton);
        // The search counts as finished once btnSearch is enabled and btnStopSearch is disabled
        // again; it may take up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(Frame->btnSearch->isEnabled() && !Frame->btnStopSearch->isEnabled(), 20000);
    }
    // A song search giving `n` results on the loopback engine.
    void ServeSongs(const std::string& word, int n) {
        // With n = 2 the page links /s/song1.mp3 as "song1" and /s/song2.mp3 as "song2". The word
        // is put into the query unencoded, so callers pass plain ASCII words.
        std::vector<std::pair<std::string, std::string>> links;
        for (int i = 1; i <= n; ++i)
            links.emplace_back(Local("/s/song" + std::to_string(i) + ".mp3"), "song" + std::to_string(i));
        Server.Serve("/searchmp3.php?word=" + word + "&ty=1", Html("songs", links));
    }
    std::vector<bool> CheckMarks() const {
        // One mark per result row, in list order.
        std::vector<bool> marks;
        for (int i = 0; i < Frame->Results()->Count(); ++i)
            marks.push_back(Frame->Results()->Checked(i));
        return marks;
    }

    LoopbackServer Server;
    TempDir Dir;
    std::unique_ptr<TfrmISearch> Window;
    // Not owned: it points into Window and is set by Open.
    TfamInternetSearch2* Frame = nullptr;
    // Addresses passed to the replaced OpenWithSystem hook, in call order.
    std::vector<QString> Handed;
};

TEST_F(Mevix, WindowComponentsAndStartUp) {
    Open();
    // Covers start-up: the title, creation of the media folder, two tabs whose clicks switch the
    // notebook page, widgets and actions found by object name, and the default kind, range and
    // columns.
    EXPECT_TRUE(Window->windowTitle().startsWith(U("Kelvane软件-Searvix[")));
    EXPECT_TRUE(Window->windowTitle().endsWith("]"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.file("media")));
    ASSERT_EQ(Window->TabSet1->count(), 2);
    EXPECT_EQ(Window->TabSet1->tabText(0), U("影音搜索"));
    EXPECT_EQ(Window->TabSet1->tabText(1), U("影音下载"));
    EXPECT_EQ(Window->Notebook1->currentWidget(), Window->pnlSearch);
    QTest::mouseClick(Window->TabSet1, Qt::LeftButton, {}, Window->TabSet1->tabRect(1).center());
    EXPECT_EQ(Window->Notebook1->currentWidget(), Window->pnlDownload);
    // ShowPage moves the tab bar as well, so the tab and the page agree.
    Window->ShowPage("search");
    EXPECT_EQ(Window->TabSet1->currentIndex(), 0);

    // Found by object name, so renaming any of these widgets makes the matching expectation fail.
    for (const char* name :
         {"cbxSearchWord", "rbtnS_mp3", "rbtnS_Film",    "rbtnS_flash",  "rbtnS_soft",  "rbtnS_web",
          "rbtn_sword",    "btnSearch", "btnStopSearch", "btnPlay",      "btnDownload", "btnConfig",
          "PageControl1",  "TabSheet1", "TabSheet2",     "lvSearchList", "WebBrowser1", "StatusBar2",
          "chkSelectAll",  "cbxFrom",   "cbxTo",         "pbVerity",     "pnlwmp",      "StatusBar1"})
        EXPECT_NE(Frame->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    for (const char* name : {"N1", "N2", "N9", "N4", "N5", "N7", "N10", "N11", "N13"})
        EXPECT_NE(Frame->findChild<QAction*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_TRUE(Frame->rbtnS_mp3->isChecked());
    EXPECT_EQ(Frame->cbxFrom->currentText(), "0");
    EXPECT_EQ(Frame->cbxTo->currentText(), "0");
    EXPECT_FALSE(Frame->btnStopSearch->isEnabled());
    EXPECT_TRUE(Frame->HasPlayer);
    const auto* model = Frame->lvSearchList->model();
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), U("名称(标题)"));
    // Columns 1, 3 and 5 are hidden, so clicks elsewhere in this file aim at column 2, the title.
    EXPECT_TRUE(Frame->lvSearchList->isColumnHidden(1) && Frame->lvSearchList->isColumnHidden(3) &&
                Frame->lvSearchList->isColumnHidden(5));
    EXPECT_FALSE(Window->frmOptions->isVisible());

    // The options open without a modal loop and stay beside the window.
    QTest::mouseClick(Frame->btnConfig, Qt::LeftButton);
    // QTRY is used because the dialog may become visible only after events are processed.
    QTRY_VERIFY(Window->frmOptions->isVisible());
    EXPECT_FALSE(Window->frmOptions->isModal());
}

TEST_F(Mevix, SearchFillsTheListAndTheRangeBoxesAndKeepsTheWord) {
    ServeSongs("abc", 3);
    Open();
    Search("abc");
    ASSERT_EQ(Frame->Results()->Count(), 3);
    EXPECT_EQ(Frame->Results()->Row(2).Title, "song3");
    // After three results the range boxes hold the first and last row numbers, 1 and 3.
    EXPECT_EQ(Frame->cbxFrom->currentText(), "1");
    EXPECT_EQ(Frame->cbxTo->currentText(), "3");
    EXPECT_EQ(Frame->StatusBar1Panel(0)->text(), U("搜索->音乐"));
    EXPECT_EQ(Frame->StatusBar1Panel(1)->text(), U("搜索完毕!双击任意版条目即可欣赏！"));
    EXPECT_EQ(Frame->cbxSearchWord->itemText(0), "abc");

    // Enter in the word box saves the history and searches again.
    Frame->cbxSearchWord->lineEdit()->selectAll();
    QTest::keyClicks(Frame->cbxSearchWord->lineEdit(), "xyz");
    QTest::keyClick(Frame->cbxSearchWord->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(Frame->btnSearch->isEnabled(), 20000);
    // History is newest first with CRLF line ends: "xyz" is put ahead of "abc".
    EXPECT_EQ(ReadAll(Dir.file("keyword.dat")), "xyz\r\nabc\r\n");
    EXPECT_EQ(Frame->Results()->Count(), 0); // the engine has nothing for "xyz"
    // With no results the upper range box falls back to "0".
    EXPECT_EQ(Frame->cbxTo->currentText(), "0");
}

TEST_F(Mevix, SizeChecksFollowTheOptionsDialog) {
    Server.Serve("/searchmp3.php?word=v&ty=1",
                 Html("v", {{Local("/v/small.mp3"), "small"}, {Local("/v/big.mp3"), "big"}}));
    Reply small, big;
    // 500 bytes for small and 2 * 1048576 = 2097152 bytes for big; 2097152 / 1048576 gives the
    // "2.00 MB" checked below.
    small.GeneratedBytes = 500;
    big.GeneratedBytes = 2 * 1048576;
    Server.Serve("/v/small.mp3", small);
    Server.Serve("/v/big.mp3", big);
    Open();
    // Turned on in the dialog without closing it: the next search checks sizes.
    QTest::mouseClick(Frame->btnConfig, Qt::LeftButton);
    QTRY_VERIFY(Window->frmOptions->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window->frmOptions));
    QCheckBox* autoverify = Window->frmOptions->chkAutoverify;
    QTest::mouseClick(autoverify, Qt::LeftButton, {}, QPoint(8, autoverify->height() / 2)); // on its box
    // The dialog's state is read while it is still open, which shows that the change takes effect
    // without closing it.
    ASSERT_TRUE(Window->frmOptions->CurrentSearchOptions().AutoVerify);
    Search("v");
    // A count of 2 means both addresses were checked; afterwards only the 2 MB row remains in the
    // list.
    QTRY_COMPARE_WITH_TIMEOUT(Frame->Runner().VerifyCount(), 2, 20000);
    ASSERT_EQ(Frame->Results()->Count(), 1);
    EXPECT_EQ(Frame->Results()->Row(0).Size, "2.00 MB");
    EXPECT_EQ(Frame->pbVerity->maximum(), 2); // the bar runs over the checks, not the rows left
    EXPECT_EQ(Frame->pbVerity->value(), 2);
}

TEST_F(Mevix, CheckRules) {
    ServeSongs("c", 5);
    Open();
    Search("c");
    ASSERT_EQ(Frame->Results()->Count(), 5);
    // The range, in either order.
    Frame->cbxFrom->setEditText("3");
    Frame->cbxTo->setEditText("1");
    QTest::mouseClick(Frame->chkSelectAll, Qt::LeftButton);
    EXPECT_EQ(CheckMarks(), (std::vector<bool>{true, true, true, false, false}));
    // chkSelectAll is clicked a second time here, so its own state toggles between the two clicks;
    // with "x" read as 0, no row ends up checked.
    Frame->cbxTo->setEditText("x"); // not a number: 0
    QTest::mouseClick(Frame->chkSelectAll, Qt::LeftButton);
    EXPECT_EQ(CheckMarks(), (std::vector<bool>{false, false, false, false, false}));
    // All and none.
    Frame->findChild<QAction*>("N1")->trigger();
    EXPECT_EQ(CheckMarks(), std::vector<bool>(5, true));
    Frame->findChild<QAction*>("N2")->trigger();
    EXPECT_EQ(CheckMarks(), std::vector<bool>(5, false));
    // Checks follow the selection.
    const QRect r2 = Frame->lvSearchList->visualRect(Frame->Results()->index(1, 2));
    const QRect r4 = Frame->lvSearchList->visualRect(Frame->Results()->index(3, 2));
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r2.center());
    // The Ctrl click extends the selection, so two rows are checked; the plain click that follows
    // narrows both the selection and the checks to one row.
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, Qt::ControlModifier, r4.center());
    EXPECT_EQ(CheckMarks(), (std::vector<bool>{false, true, false, true, false}));
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r4.center());
    EXPECT_EQ(CheckMarks(), (std::vector<bool>{false, false, false, true, false}));
}

// Rows checked by "选择项目" stay checked when another row is clicked, and "下载" takes them all
// into the plan while the search page stays in front.
TEST_F(Mevix, AClickKeepsTheOtherChecksAndDownloadStaysOnTheSearchPage) {
    ServeSongs("r", 6);
    Open();
    Search("r");
    ASSERT_EQ(Frame->Results()->Count(), 6);
    Frame->cbxFrom->setEditText("1");
    Frame->cbxTo->setEditText("3");
    // The range checks rows one to three; the later plain click on row six adds its check and
    // leaves these marks in place, unlike the selection-made marks in CheckRules.
    QTest::mouseClick(Frame->chkSelectAll, Qt::LeftButton);
    const QRect r6 = Frame->lvSearchList->visualRect(Frame->Results()->index(5, 2));
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r6.center());
    EXPECT_EQ(CheckMarks(), (std::vector<bool>{true, true, true, false, false, true}));

    QTest::mouseClick(Frame->btnDownload, Qt::LeftButton);
    auto* plan = Window->findChild<TfamDownload*>();
    ASSERT_NE(plan, nullptr);
    // Four entries: the three range rows plus the clicked sixth row.
    EXPECT_EQ(plan->lvDownPlan->topLevelItemCount(), 4);
    // The page and its tab agree: the search page, nothing of the download page over it.
    EXPECT_EQ(Window->Notebook1->currentWidget(), Window->pnlSearch);
    EXPECT_EQ(Window->TabSet1->currentIndex(), 0);
    EXPECT_FALSE(Window->pnlDownload->isVisible());
    EXPECT_TRUE(Frame->isVisible());
    // One click on the tab shows the download frame.
    QTest::mouseClick(Window->TabSet1, Qt::LeftButton, {}, Window->TabSet1->tabRect(1).center());
    EXPECT_EQ(Window->Notebook1->currentWidget(), Window->pnlDownload);
    EXPECT_TRUE(plan->isVisible());
    EXPECT_FALSE(Frame->isVisible());
}

TEST_F(Mevix, SaveToFavouritesGetsTheRowAndTheKindsCategory) {
    ServeSongs("k", 2);
    Open();
    Search("k");
    std::vector<std::tuple<std::string, std::string, int>> asked;
    // Replaces the dialog with a recorder of the name, address and category that would have been
    // offered.
    Frame->ShowSaveToFav = [&](const std::string& name, const std::string& url, int kind) {
        asked.emplace_back(name, url, kind);
    };
    QAction* n5 = Frame->findChild<QAction*>("N5");
    n5->trigger(); // nothing selected: nothing happens
    EXPECT_TRUE(asked.empty());
    const QRect r2 = Frame->lvSearchList->visualRect(Frame->Results()->index(1, 2));
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r2.center());
    // The category depends on the chosen kind: music 3, film 2, flash and software both 4, web 5,
    // and the word kind 0.
    const std::vector<std::pair<QRadioButton * TfamInternetSearch2::*, int>> kinds = {
        {&TfamInternetSearch2::rbtnS_mp3, 3},   {&TfamInternetSearch2::rbtnS_Film, 2},
        {&TfamInternetSearch2::rbtnS_flash, 4}, {&TfamInternetSearch2::rbtnS_soft, 4},
        {&TfamInternetSearch2::rbtnS_web, 5},   {&TfamInternetSearch2::rbtn_sword, 0}};
    for (const auto& [button, kind] : kinds) {
        (Frame->*button)->setChecked(true);
        n5->trigger();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), std::make_tuple(std::string("song2"), Local("/s/song2.mp3"), kind));
    }
}

TEST_F(Mevix, PlayURLSendsEachAddressWhereItBelongs) {
    Open();
    ASSERT_TRUE(Frame->HasPlayer);
    enum TWhere { Embedded, Browser, System };
    // Routing follows scheme and extension. mms with .asf and http with .exe play in the embedded
    // player. mms without an extension, http .swf and http .htm go to the browser tab. rtsp, pnm
    // and ftp go to the system.
    const std::vector<std::pair<QString, TWhere>> cases = {
        {"mms://media.example/live.asf", Embedded}, {"rtsp://media.example/a.rm", System},
        {"http://media.example/a.swf", Browser},    {"http://media.example/x.exe", Embedded},
        {"mms://media.example/live", Browser},      {"pnm://media.example/b.ra", System},
        {"http://media.example/page.htm", Browser}, {"ftp://media.example/a.zip", System},
    };
    for (const auto& [url, where] : cases) {
        // Each case starts from an empty player URL, the first tab and no handed addresses, so
        // each check sees only that case's own effect.
        Handed.clear();
        Frame->MediaPlayer->setURL(QString());
        Frame->PageControl1->setCurrentWidget(Frame->TabSheet1);
        Frame->PlayURL(url);
        // Each of the three checks must be true only for the expected target, so an address sent
        // to two places fails as well.
        EXPECT_EQ(Frame->MediaPlayer->URL() == url, where == Embedded) << url.toStdString();
        EXPECT_EQ(Frame->PageControl1->currentWidget() == Frame->TabSheet2, where == Browser)
            << url.toStdString();
        EXPECT_EQ(Handed == std::vector<QString>{url}, where == System) << url.toStdString();
    }
    // Only allowed schemes reach the system; anything else is refused with a message.
    Frame->OpenWithSystem = [](const QString& url) { return shellexec::IsAllowedAddress(url); };
    TBoxAnswerer boxes;
    // The hook now defers to IsAllowedAddress, so this file address is refused, and the box that
    // follows must name it.
    Frame->PlayURL("file:///etc/passwd");
    QTRY_COMPARE(boxes.Seen.size(), 1u);
    EXPECT_TRUE(boxes.Seen[0].contains("file:///etc/passwd"));
}

// A Flash result, double-clicked, plays on the browser tab in the suite's Flash engine; a page
// afterwards brings the browser back.
TEST_F(Mevix, AFlashResultPlaysOnTheBrowserTab) {
    // Links the suite's Flash engine directory into the program folder.
    std::filesystem::create_directory_symlink(QOLBY_RUFFLE_DIR, Dir.file("ruffle"));
    Reply movie;
    // The 30 given here is the frame count that TotalFrames must report once the movie is loaded.
    movie.Body = mediafixture::MakeSwf(30, 12);
    movie.Headers.emplace_back("Content-Type", "application/x-shockwave-flash");
    Server.Serve("/f/clip.swf", movie);
    // The Flash kind queries a different path from the music search, so this exact query is
    // served.
    Server.Serve("/m?rn=&tn=baidump3&ct=134217728&word=f&lm=6",
                 Html("flash", {{Local("/f/clip.swf"), "clip"}}));
    Open();
    Frame->rbtnS_flash->setChecked(true);
    Search("f");
    ASSERT_EQ(Frame->Results()->Count(), 1);
    const QRect r1 = Frame->lvSearchList->visualRect(Frame->Results()->index(0, 2));
    // A double click as the system delivers it: a click, then the second press as a double click.
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r1.center());
    QTest::mouseDClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r1.center());
    EXPECT_EQ(Frame->PageControl1->currentWidget(), Frame->TabSheet2);
    ASSERT_NE(Frame->ShockwaveFlash1, nullptr);
    // The player may take up to 30 seconds to reach ready state 4 before its frame count is read.
    QTRY_COMPARE_WITH_TIMEOUT(Frame->ShockwaveFlash1->ReadyState(), 4, 30000);
    EXPECT_EQ(Frame->ShockwaveFlash1->TotalFrames(), 30);
    EXPECT_TRUE(Frame->ShockwaveFlash1->isVisible());
    EXPECT_FALSE(Frame->WebBrowser1->isVisible());

    // A page address brings the web browser back in front and hides the Flash widget.
    Frame->PlayURL(QString::fromStdString(Local("/page.htm")));
    EXPECT_TRUE(Frame->WebBrowser1->isVisible());
    EXPECT_FALSE(Frame->ShockwaveFlash1->isVisible());
}

// A played clip's moving picture shows inside the player panel, also after the window is
// maximised and resized: the picture is part of the panel, wherever the panel goes.
TEST_F(Mevix, ThePictureStaysInThePlayerPanel) {
    const std::string& clip = mediafixture::LongWmv(30, 160, 120);
    // The test is skipped, not failed, when the clip file could not be made.
    if (clip.empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    Server.Serve("/film.wmv",
                 [&clip](const testserver::Request& r) { return mediafixture::FileReply(clip, r); });
    Open();
    ASSERT_TRUE(Frame->HasPlayer);
    Frame->PlayURL(QString::fromStdString(Local("/film.wmv")));
    auto* status = Frame->findChild<QLabel*>(QStringLiteral("lblWmpStatus"));
    ASSERT_NE(status, nullptr);
    // Playback is waited on through the status label text for up to 8 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(status->text() == QString::fromUtf8("正在播放"), 8000);
    QWidget* video = Frame->MediaPlayer->findChild<QWidget*>(QStringLiteral("video"));
    ASSERT_NE(video, nullptr);
    // Maps both the panel's and the picture's origins into window coordinates; a picture counts
    // only if it is non-empty and lies fully inside the panel.
    const auto inPanel = [&] {
        const QRect panel(Frame->pnlwmp->mapTo(Window.get(), QPoint(0, 0)), Frame->pnlwmp->size());
        const QRect picture(video->mapTo(Window.get(), QPoint(0, 0)), video->size());
        return !picture.isEmpty() && panel.contains(picture);
    };
    EXPECT_TRUE(inPanel());
    EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture after the start";

    const QSize before = Window->size();
    Window->showMaximized();
    QTRY_VERIFY_WITH_TIMEOUT(Window->isMaximized(), 3000);
    EXPECT_TRUE(inPanel());
    EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture maximised";
    // Back and to a size of the program's own, once the window manager or compositor has let
    // the window go.
    windowsize::ToNormal(Window.get(), [&] { Window->resize(before + QSize(120, 90)); });
    // The target is the old size plus 120 by 90; for example 800 by 600 becomes 920 by 690, which
    // must hold once the window is no longer maximised.
    QTRY_VERIFY_WITH_TIMEOUT(!Window->isMaximized() && Window->size() == before + QSize(120, 90), 3000);
    EXPECT_TRUE(inPanel());
    EXPECT_TRUE(mediafixture::ShowsMovingPicture(video, 2000)) << "no picture after a resize";
}

TEST_F(Mevix, CommandLineWordAndKind) {
    // The first argument becomes the search word and the second the kind: "3" selects music.
    Open({"a b", "3"});
    EXPECT_EQ(Frame->cbxSearchWord->currentText(), "a b");
    EXPECT_TRUE(Frame->rbtnS_mp3->isChecked());
    Window.reset();
    // " 4 " still selects Flash, so spaces around the kind are ignored.
    Open({QString::fromUtf8("月亮"), " 4 "});
    EXPECT_EQ(Frame->cbxSearchWord->currentText(), U("月亮"));
    EXPECT_TRUE(Frame->rbtnS_flash->isChecked());
    EXPECT_TRUE(Frame->btnSearch->isEnabled()); // nothing starts by itself
}

TEST_F(Mevix, SearchRequestFromARunningPlayer) {
    Open();
    // The window is found by class name through the private runtime folder.
    ASSERT_TRUE(winmsg::FindWindow("TfrmISearch"));
    struct TCase {
        int Kind;
        QRadioButton* TfamInternetSearch2::*Chosen;
    };
    // Software is checked first, so the first case's switch to Flash is visible.
    Frame->rbtnS_soft->setChecked(true);
    const std::vector<TCase> cases = {
        {4, &TfamInternetSearch2::rbtnS_flash}, {0, &TfamInternetSearch2::rbtnS_flash},
        {2, &TfamInternetSearch2::rbtnS_Film},  {5, &TfamInternetSearch2::rbtnS_Film},
        {6, &TfamInternetSearch2::rbtnS_Film},  {1, &TfamInternetSearch2::rbtnS_Film},
        {3, &TfamInternetSearch2::rbtnS_mp3}};
    int n = 0;
    for (const TCase& c : cases) {
        // Each word is different ("歌" in GBK followed by 1, 2, …), so every wait below sees a
        // fresh change.
        const std::string word = G("歌") + std::to_string(++n);
        // Written as the player writes it.
        WriteAll(Dir.file("~search.ini"),
                 "[searchword]\r\nkey=" + word + "\r\nkind=" + std::to_string(c.Kind) + "\r\n");
        ASSERT_TRUE(winmsg::PostMessage("TfrmISearch", winmsg::WM_SEARCHREQUEST));
        QTRY_COMPARE(Frame->cbxSearchWord->currentText(), QString::fromStdString(codec::GbkToUtf8(word)));
        EXPECT_TRUE((Frame->*c.Chosen)->isChecked()) << c.Kind;
        // A request only fills in the word and kind; no search runs and the engine receives no
        // request.
        EXPECT_FALSE(Frame->Runner().Searching());
        EXPECT_TRUE(Server.Requests().empty());
    }
    // Without the file: an empty word and the film kind.
    std::filesystem::remove(Dir.file("~search.ini"));
    // Music is checked so that the switch to film on a missing file can be seen.
    Frame->rbtnS_mp3->setChecked(true);
    ASSERT_TRUE(winmsg::PostMessage("TfrmISearch", winmsg::WM_SEARCHREQUEST));
    QTRY_VERIFY(Frame->rbtnS_Film->isChecked());
    EXPECT_EQ(Frame->cbxSearchWord->currentText(), "");
}

TEST_F(Mevix, FavouritesReachARunningPlayerOrStartIt) {
    ServeSongs("fav", 3);
    Open();
    Search("fav");
    // A running player is told to reload.
    {
        // Listens under the player's class name for WM_RELOADCHANNELS only; the player is
        // destroyed at the end of the block, so afterwards no player window exists.
        winmsg::TWindowClassServer player(QStringLiteral("TfrmChannel"), {winmsg::WM_RELOADCHANNELS});
        ASSERT_TRUE(player.Listen());
        QSignalSpy reloads(&player, &winmsg::TWindowClassServer::MessageReceived);
        Frame->findChild<QAction*>("N10")->trigger(); // "全部收藏"
        QTRY_COMPARE(reloads.size(), 1);
        EXPECT_EQ(reloads.at(0).at(0).toInt(), winmsg::WM_RELOADCHANNELS);
    }
    TUserFavMedia fav;
    fav.Path = Dir.folder();
    TMemRows rows;
    // The favourites written by N10 are read back from the program folder: three rows, the first
    // titled "song1".
    fav.LoadItems(rows);
    ASSERT_EQ(rows.Rows.size(), 3u);
    EXPECT_EQ(rows.Rows[0].SubItem(0), "song1");

    // No player: qolby of the program folder starts (a stand-in that leaves a mark).
    WriteAll(Dir.file("qolby"), "#!/bin/sh\necho started >> \"" + Dir.file("started.txt") + "\"\n");
    ::chmod(Dir.file("qolby").c_str(), 0755);
    // With the list cleared, N11 still starts the program.
    Frame->Results()->Clear(); // also with nothing to add
    Frame->findChild<QAction*>("N11")->trigger();
    QTRY_VERIFY(std::filesystem::exists(Dir.file("started.txt")));

    // Clearing the favourites: success, then failure when there is no file.
    TBoxAnswerer boxes;
    std::filesystem::remove(Dir.file("started.txt"));
    Frame->findChild<QAction*>("N13")->trigger();
    // The first clear removes fav.tvc and succeeds; the second finds no file and fails.
    Frame->findChild<QAction*>("N13")->trigger();
    QTRY_COMPARE(boxes.Seen.size(), 2u);
    EXPECT_TRUE(boxes.Seen[0].startsWith(U("清除操作成功!|")));
    EXPECT_EQ(boxes.Seen[1], U("清除操作失败!|未能清除Telvora内的搜索结果"));
    EXPECT_FALSE(std::filesystem::exists(Dir.file("fav.tvc")));
    // started.txt appears again after it was removed, so clearing also starts the program while no
    // player is listening.
    QTRY_VERIFY(std::filesystem::exists(Dir.file("started.txt")));
}

TEST_F(Mevix, ClosingDuringASearchEndsItsWorkers) {
    Reply stalled;
    // Headers are held back for 30 seconds, so the search stays in flight.
    stalled.StallBeforeHeadersMs = 30000;
    Server.Serve("/searchmp3.php?word=slow&ty=1", stalled);
    Open();
    Frame->cbxSearchWord->setEditText("slow");
    QTest::mouseClick(Frame->btnSearch, Qt::LeftButton);
    // One request received and the stop button enabled show that the search is under way when the
    // window closes.
    QTRY_COMPARE(Server.RequestCount(), 1u);
    EXPECT_TRUE(Frame->btnStopSearch->isEnabled());
    QElapsedTimer t;
    t.start();
    Window->close();
    Window.reset();
    // Closing and destroying must finish within 5 seconds, well before the stalled reply would
    // end.
    EXPECT_LT(t.elapsed(), 5000);
}

} // namespace

// "下载" hands the checked results to the download plan, leaving out titles and addresses it
// holds (case ignored) and numbering on from its row count; "加入到下载任务中" hands the
// selected result over every time.
TEST_F(Mevix, ResultsToTheDownloadPlan) {
    // "same" repeats "Same" apart from case, so it is left out of the plan.
    Server.Serve("/searchmp3.php?word=d&ty=1", Html("songs", {{Local("/s/1.mp3"), "Same"},
                                                              {Local("/s/2.mp3"), "same"},
                                                              {Local("/s/3.mp3"), "Third"}}));
    // /S/1.MP3 matches /s/1.mp3 apart from case, so "Other" is left out; "Fourth" is numbered 2,
    // the plan's row count at that point.
    Server.Serve("/searchmp3.php?word=e&ty=1",
                 Html("songs", {{Local("/S/1.MP3"), "Other"}, {Local("/s/4.mp3"), "Fourth"}}));
    Open();
    Search("d");
    ASSERT_EQ(Frame->Results()->Count(), 3);
    auto* plan = Window->findChild<TfamDownload*>();
    ASSERT_NE(plan, nullptr);
    // Each entry is "number:title", taken from plan columns 0 and 2.
    const auto rows = [plan] {
        QStringList r;
        for (int i = 0; i < plan->lvDownPlan->topLevelItemCount(); ++i)
            r << plan->lvDownPlan->topLevelItem(i)->text(0) + ":" +
                     plan->lvDownPlan->topLevelItem(i)->text(2);
        return r;
    };
    Frame->findChild<QAction*>("N1")->trigger(); // all checked
    QTest::mouseClick(Frame->btnDownload, Qt::LeftButton);
    EXPECT_EQ(rows(), (QStringList{"0:Same", "1:Third"}));
    Search("e");
    ASSERT_EQ(Frame->Results()->Count(), 2);
    Frame->findChild<QAction*>("N1")->trigger();
    QTest::mouseClick(Frame->btnDownload, Qt::LeftButton);
    EXPECT_EQ(rows(), (QStringList{"0:Same", "1:Third", "2:Fourth"}));

    const QRect r2 = Frame->lvSearchList->visualRect(Frame->Results()->index(1, 2));
    QTest::mouseClick(Frame->lvSearchList->viewport(), Qt::LeftButton, {}, r2.center());
    QAction* n4 = Frame->findChild<QAction*>("N4");
    // Each trigger adds the selected second row, "Fourth", again with an empty number column, so
    // two triggers add two entries.
    n4->trigger();
    n4->trigger();
    EXPECT_EQ(rows(), (QStringList{"0:Same", "1:Third", "2:Fourth", ":Fourth", ":Fourth"}));
    // Entries added this way carry the status "计划" in column 3.
    EXPECT_EQ(plan->lvDownPlan->topLevelItem(4)->text(3), U("计划"));
}
