// The player's channel pad: the tree loaded per category tab, hints and clicks, the write-back
// of the address order, next and previous, the hand-over of search words, presets, the
// channel finder and the browser window.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/webbrowser.h"
#include "platform/winmsg.h"
#include "player/brower.h"
#include "player/channeltree.h"
#include "player/lookfor.h"
#include "player/main.h"
#include "player/presetCh.h"
#include "platform/mediaplayer.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using mediafixture::WaitFor;
using playerfixture::PlayerFolder;

namespace {

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TNetMediaRec Rec(int no, const char* name, const char* area, const char* city, int kind, const std::string& url,
                 const std::string& alt = std::string()) {
    TNetMediaRec r;
    r.No = no;
    r.ChanCaption = G(name);
    r.Area = G(area);
    r.City = G(city);
    r.Kind = kind;
    r.URL = url;
    if (!alt.empty()) {
        r.URL0 = alt + "/0";
        r.URL1 = alt + "/1";
        r.URL2 = alt + "/2";
    }
    return r;
}

// Web page addresses to a closed loopback port: playing one shows the page "webtv" and costs
// nothing.
std::string Page(const std::string& name) { return "[webtv]http://127.0.0.1:9/" + name + ".htm"; }

class ChannelPadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }

    void SetUp() override {
        // Shipped catalogue: TV channels 0..12 in two areas, a song channel, three channels of
        // the category "教学" and one of "游戏".
        std::vector<TNetMediaRec> shipped;
        for (int i = 0; i <= 12; ++i) {
            const bool north = i % 2 == 0;
            std::string name = "台" + std::to_string(i);
            if (i == 4) name = "CCTV-12套";
            if (i == 12) name = "体育台";
            if (i == 7) name = "很长很长的频道名称一二三四五六七八九十";
            const std::string n = std::to_string(i);
            shipped.push_back(Rec(i, name.c_str(), north ? "华北" : "华东", north ? "北京" : "上海", 0, Page("m" + n),
                                  "[webtv]http://127.0.0.1:9/a" + n));
        }
        shipped.push_back(Rec(13, "音乐台", "华北", "北京", 3, Page("music")));
        for (int i = 14; i <= 16; ++i) shipped.push_back(Rec(i, "课堂", "华北", "北京", 5, Page("class")));
        shipped.push_back(Rec(17, "游戏台", "华北", "北京", 6, Page("game")));
        TNetMediaClass().WriteAllRecords(shipped, FFolder.File("channel.tvc"));

        TUserNetMedia user;
        user.WriteAllRecords({Rec(0, "用户台", "华北", "北京", 0, Page("user")), Rec(12, "本地台", "西部", "成都", 0, "")},
                             FFolder.File("user.tvc"));
        TUserFavMedia().WriteAllRecords({Rec(0, "好歌", "收藏", "歌曲", 3, Page("song"))}, FFolder.File("fav.tvc"));

        OpenWindow();
    }
    void TearDown() override {
        if (FWindow) FWindow->close();
        FWindow.reset();
    }

    void OpenWindow() {
        FWindow.reset();
        FTreeLoads = 0;
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++FTreeLoads; });
        FWindow->show();
        ASSERT_TRUE(WaitFor([&] { return FTreeLoads == 1; }, 5000));
    }
    void SelectTab(int tab) {
        const int loads = FTreeLoads;
        FWindow->TabSet1->setCurrentIndex(tab);
        ASSERT_TRUE(WaitFor([&] { return FTreeLoads == loads + 1; }, 5000));
    }

    QAbstractItemModel* Model() const { return FWindow->tvChannel->model(); }
    QString Text(const QModelIndex& i) const { return Model()->data(i).toString(); }
    QStringList Children(const QModelIndex& parent) const {
        QStringList texts;
        for (int r = 0; r < Model()->rowCount(parent); ++r) texts << Text(Model()->index(r, 0, parent));
        return texts;
    }
    // The node with the text, searched in tree order.
    QModelIndex Find(const QString& text, const QModelIndex& parent = QModelIndex()) const {
        for (int r = 0; r < Model()->rowCount(parent); ++r) {
            const QModelIndex i = Model()->index(r, 0, parent);
            if (Text(i) == text) return i;
            if (const QModelIndex inner = Find(text, i); inner.isValid()) return inner;
        }
        return {};
    }
    // Where a node's text starts, and its last pixel.
    QRect TextRect(const QModelIndex& i) const {
        FWindow->tvChannel->scrollTo(i);
        return TChannelDelegate::TextRect(FWindow->tvChannel->fontMetrics(), FWindow->tvChannel->visualRect(i), Text(i));
    }
    void Click(const QString& node, Qt::MouseButton button = Qt::LeftButton, int fromRight = -1) {
        FWindow->btnExpandClick();
        const QModelIndex i = Find(node);
        ASSERT_TRUE(i.isValid()) << node.toStdString();
        const QRect r = TextRect(i);
        const QPoint at(fromRight < 0 ? r.left() + 3 : r.right() - fromRight, r.center().y());
        QTest::mouseClick(FWindow->tvChannel->viewport(), button, {}, at);
    }
    QString ActivePage() const { return FWindow->Notebook1->ActivePage(); }

    // Answers the next modal preset dialog.
    void AnswerPreset(std::function<void(TfrmPreset*)> answer) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, answer] {
            auto* dialog = qobject_cast<TfrmPreset*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        });
        poll->start(10);
    }
    std::vector<TNetMediaRec> Presets() const { return presets::ReadAll(FFolder.File("preset.dat")); }

    PlayerFolder FFolder;
    std::unique_ptr<TfrmChannel> FWindow;
    int FTreeLoads = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Loading the tree

TEST_F(ChannelPadTest, LoadsTheTreeOfTheSelectedTab) {
    EXPECT_EQ(FWindow->sbarFav->currentMessage(), U("收藏夹已经读取完毕！"));
    EXPECT_TRUE(FWindow->TabSet1->isEnabled());
    ASSERT_EQ(Children(QModelIndex()), QStringList{U("我的收藏夹")});
    const QModelIndex root = Model()->index(0, 0);
    // Areas of the shipped catalogue, then those of the user's file, each sorted by text.
    const QStringList areas = Children(root);
    EXPECT_EQ(areas.size(), 4) << areas.join(',').toStdString();
    EXPECT_TRUE(std::is_sorted(areas.begin(), areas.end(), [](const QString& a, const QString& b) {
        return ChannelTextLess(codec::Utf8ToGbk(a.toStdString()), codec::Utf8ToGbk(b.toStdString()));
    }));
    // Channels ordered by their whole text: A10 before A12 before A2.
    const QModelIndex beijing = Find(U("北京"));
    EXPECT_EQ(Children(beijing).mid(0, 4),
              (QStringList{U("A0)台0"), U("A10)台10"), U("A12)体育台"), U("A2)台2")}));
    // Restored: root and areas open, cities closed.
    EXPECT_TRUE(FWindow->tvChannel->isExpanded(root));
    EXPECT_TRUE(FWindow->tvChannel->isExpanded(beijing.parent()));
    EXPECT_FALSE(FWindow->tvChannel->isExpanded(beijing));
    // The channel list in load order: the shipped file's, then the user's; no favourites.
    ASSERT_EQ(FWindow->FChannelList.size(), 15u);
    EXPECT_EQ(FWindow->FChannelList.front(), G("A0)台0"));
    EXPECT_EQ(FWindow->FChannelList[13], G("B0)用户台"));
    EXPECT_FALSE(Find(U("C0)好歌")).isValid());

    // The song tab adds the favourites; the tabs are disabled while the load runs.
    FWindow->TabSet1->setCurrentIndex(3);
    EXPECT_EQ(FWindow->Label1->text(), U("搜歌"));
    if (FWindow->ChannelTreeLoading()) {
        EXPECT_FALSE(FWindow->TabSet1->isEnabled());
        EXPECT_EQ(FWindow->sbarFav->currentMessage(), U("正在读取收藏夹内容..."));
    }
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads == 2; }, 5000));
    EXPECT_TRUE(Find(U("C0)好歌")).isValid());
    EXPECT_TRUE(Find(U("A13)音乐台")).isValid());
    EXPECT_FALSE(Find(U("A0)台0")).isValid());
    EXPECT_EQ(FWindow->FChannelList.back(), G("C0)好歌"));

    SelectTab(2);
    EXPECT_EQ(FWindow->Label1->text(), U("搜电影"));
    SelectTab(4);
    EXPECT_EQ(FWindow->Label1->text(), U("搜动画"));
    SelectTab(5);
    EXPECT_EQ(FWindow->Label1->text(), U("搜动画"));
    EXPECT_EQ(FWindow->FChannelList.size(), 3u);

    // Without the shipped catalogue the tree shown stays.
    std::filesystem::remove(FFolder.File("channel.tvc"));
    FWindow->btnOpenFile->click();
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads == 6; }, 5000));
    EXPECT_TRUE(Find(U("A14)课堂")).isValid());
    EXPECT_TRUE(FWindow->FChannelList.empty());
}

TEST_F(ChannelPadTest, ReloadsOnTheMessageOfAnotherProgram) {
    ASSERT_TRUE(winmsg::PostMessage(QStringLiteral("TfrmChannel"), winmsg::WM_RELOADCHANNELS));
    EXPECT_TRUE(WaitFor([&] { return FTreeLoads == 2; }, 5000));
}

TEST_F(ChannelPadTest, LoadsOffTheWindowThreadOneAtATime) {
    // A large catalogue.
    std::vector<TNetMediaRec> many;
    for (int i = 0; i < 60000; ++i)
        many.push_back(Rec(i, ("台" + std::to_string(i)).c_str(), ("区" + std::to_string(i % 7)).c_str(),
                           ("市" + std::to_string(i % 40)).c_str(), 0, Page("x")));
    TNetMediaClass().WriteAllRecords(many, FFolder.File("channel.tvc"));
    FWindow->LoadChannelTree();
    // The files are read off the user-interface thread: the call returns at once, the old tree
    // still shows, and the result arrives through the event loop.
    EXPECT_TRUE(FWindow->ChannelTreeLoading());
    EXPECT_FALSE(FWindow->TabSet1->isEnabled());
    EXPECT_EQ(FWindow->FChannelList.size(), 15u);
    FWindow->LoadChannelTree(); // one load at a time
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads == 2; }, 20000));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(FTreeLoads, 2);
    EXPECT_EQ(FWindow->FChannelList.size(), 60002u);
    EXPECT_TRUE(FWindow->TabSet1->isEnabled());
}

// ---------------------------------------------------------------------------------------
// Hints and clicks

TEST_F(ChannelPadTest, HintsOverTheTree) {
    FWindow->btnExpandClick();
    const QModelIndex channel = Find(U("A4)CCTV-12套"));
    FWindow->tvChannelMouseMove(TextRect(channel).center());
    EXPECT_EQ(FWindow->sbarFav->currentMessage(), U("频道: CCTV-12套,点击右键可将频道预设快捷通道"));
    FWindow->tvChannelMouseMove(TextRect(Find(U("华北"))).center());
    EXPECT_EQ(FWindow->sbarFav->currentMessage(), U("频道: 华北,点击右键可将频道预设快捷通道"));
    FWindow->btnRestoreClick(); // areas and cities only: room below the last row
    FWindow->tvChannelMouseMove(QPoint(5, FWindow->tvChannel->viewport()->height() - 2));
    EXPECT_EQ(FWindow->sbarFav->currentMessage(), U("点击右键可将频道预设为快捷观看"));
}

TEST_F(ChannelPadTest, ClickRules) {
    // Dead zone at the right, group nodes: nothing.
    Click(U("A4)CCTV-12套"), Qt::LeftButton, 10);
    Click(U("北京"));
    EXPECT_EQ(ActivePage(), QStringLiteral("start"));
    EXPECT_EQ(FWindow->FListPos, -1);

    // A left click plays the main address; the channel becomes the current one with its
    // addresses in failover order.
    Click(U("A7)很长很长的频道名称一二三四五六七八九十"));
    EXPECT_EQ(ActivePage(), QStringLiteral("webtv"));
    EXPECT_EQ(FWindow->pnlcaption->text(), U("很长很长的频道名称一二三四五六七...")) << FWindow->pnlcaption->text().toStdString();
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("7"));
    EXPECT_EQ(FWindow->FChannelNo, 7);
    EXPECT_EQ(FWindow->FListPos, 7);
    const TNetMediaRec& cur = FWindow->FCurrentChannel;
    EXPECT_EQ(cur.No, 7);
    EXPECT_EQ(cur.ChanCaption.str(), G("很长很长的频道名称一二三四五六七八九十"));
    EXPECT_EQ(cur.URL.str(), "[webtv]http://127.0.0.1:9/a7/0");
    EXPECT_EQ(cur.URL2.str(), Page("m7"));
    EXPECT_EQ(FWindow->FOrderChannel, 7);
    EXPECT_EQ(FWindow->FAddressOrder.first(), QString::fromStdString(Page("m7")));

    // A right click takes the channel's captions and addresses, leaves playback alone and
    // opens the preset dialog.
    FWindow->StopPlayback();
    FWindow->Notebook1->SetActivePage(QStringLiteral("start"));
    AnswerPreset([](TfrmPreset* d) { d->Button1->click(); });
    Click(U("B0)用户台"), Qt::RightButton);
    EXPECT_EQ(ActivePage(), QStringLiteral("start"));
    EXPECT_EQ(FWindow->pnlcaption->text(), U("用户台"));
    EXPECT_EQ(FWindow->FAltAddresses.last(), QString::fromStdString(Page("user")));
    EXPECT_EQ(FWindow->FOrderChannel, 7); // the user's channels keep no address order
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("preset.dat")) && !Presets().empty());

    // Keys do nothing in the tree.
    QTest::keyClick(FWindow->tvChannel, Qt::Key_Down);
    EXPECT_EQ(ActivePage(), QStringLiteral("start"));
}

TEST_F(ChannelPadTest, FailedAddressGoesLastInTheShippedCatalogue) {
    // Channel 5's main address fails over Windows Media; clicking channel 9 writes channel
    // 5's addresses back with the failed one last.
    const std::string dead = "http://127.0.0.1:" + std::to_string(testserver::LoopbackServer::UnusedPort()) + "/live5";
    {
        TNetMediaClass shipped;
        shipped.Path = FFolder.Folder();
        shipped.WriteURLs(5, {dead, "http://127.0.0.1:9/a5/0", "http://127.0.0.1:9/a5/1", "http://127.0.0.1:9/a5/2"});
    }
    Click(U("A5)台5"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->Timer2->isActive(); }, 15000)) << FWindow->StatusText().toStdString();
    FWindow->Timer2->stop();
    Click(U("A9)台9"));
    TNetMediaClass shipped;
    shipped.Path = FFolder.Folder();
    std::string name, url;
    std::vector<std::string> urls;
    shipped.ReadRecord(5, name, urls, url);
    EXPECT_EQ(url, "http://127.0.0.1:9/a5/0");
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:9/a5/1", "http://127.0.0.1:9/a5/2", dead, url}));
    EXPECT_EQ(FWindow->FOrderChannel, 9);
}

// A channel the user picks while a failover switch or a continuous-play step waits: the
// waiting switch is void.
TEST_F(ChannelPadTest, TheUsersChoiceCancelsWaitingSwitches) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(testserver::LoopbackServer::UnusedPort()) + "/live";
    {
        TNetMediaClass shipped;
        shipped.Path = FFolder.Folder();
        shipped.WriteURLs(5, {dead + "5", "http://127.0.0.1:9/a5/0", "", ""});
        shipped.WriteURLs(6, {dead + "6", "", "", ""});
    }
    Click(U("A5)台5"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->Timer2->isActive(); }, 15000)) << FWindow->StatusText().toStdString();
    Click(U("A9)台9"));
    EXPECT_FALSE(FWindow->Timer2->isActive());
    EXPECT_EQ(FWindow->FAltAddresses.first(), QStringLiteral("[webtv]http://127.0.0.1:9/a9/0"));

    // A lost channel with continuous play on: the step to the next channel waits 3 s.
    FWindow->btnRepeat->setChecked(true);
    Click(U("A6)台6"));
    ASSERT_TRUE(WaitFor([&] { return FWindow->timerCircle->isActive(); }, 15000)) << FWindow->StatusText().toStdString();
    Click(U("A9)台9"));
    EXPECT_FALSE(FWindow->timerCircle->isActive());
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("9"));
}

// The address order tracked for the write-back belongs to the file it was read from.
TEST_F(ChannelPadTest, AReloadForgetsTheTrackedAddressOrder) {
    Click(U("A5)台5"));
    ASSERT_EQ(FWindow->FOrderChannel, 5);
    // The catalogue is replaced (an update): record 5 is another channel now.
    std::vector<TNetMediaRec> replaced;
    for (int i = 0; i <= 12; ++i)
        replaced.push_back(Rec(i, ("新台" + std::to_string(i)).c_str(), "华北", "北京", 0, Page("n" + std::to_string(i))));
    TNetMediaClass().WriteAllRecords(replaced, FFolder.File("channel.tvc"));
    FWindow->btnOpenFile->click();
    ASSERT_TRUE(WaitFor([&] { return FTreeLoads == 2; }, 5000));
    Click(U("A9)新台9"));
    TNetMediaClass shipped;
    shipped.Path = FFolder.Folder();
    std::string name, url;
    std::vector<std::string> urls;
    shipped.ReadRecord(5, name, urls, url);
    EXPECT_EQ(name, G("新台5"));
    EXPECT_EQ(url, Page("n5"));
    EXPECT_EQ(FWindow->FOrderChannel, 9);

    // A step to an entry past the end of a file that shrank since: nothing to play and
    // nothing to fail over to, as with a click.
    TNetMediaClass().WriteAllRecords({Rec(0, "唯一", "华北", "北京", 0, Page("only"))}, FFolder.File("channel.tvc"));
    ASSERT_FALSE(FWindow->FAltAddresses.isEmpty());
    FWindow->btnDoNext->click();
    EXPECT_TRUE(FWindow->FAltAddresses.isEmpty());
}

TEST_F(ChannelPadTest, NextAndPreviousFollowTheLoadOrder) {
    SelectTab(6);
    ASSERT_EQ(FWindow->FChannelList.size(), 1u);
    SelectTab(5); // three channels, 14..16; nothing selected
    const char* const steps[][2] = {{"next", "15"}, {"next", "16"}, {"next", "16"}, {"prev", "15"},
                                    {"prev", "14"}, {"prev", "14"}, {"next", "15"}, {"next", "16"}};
    for (const auto& step : steps) {
        if (std::string(step[0]) == "next")
            FWindow->btnDoNext->click();
        else
            FWindow->btnDoPrev->click();
        EXPECT_EQ(FWindow->pnlChannel->text(), QString::fromLatin1(step[1])) << step[0];
    }
    // The position survives a reload; a shorter list plays its last entry.
    SelectTab(6);
    FWindow->btnDoNext->click();
    EXPECT_EQ(FWindow->FListPos, 0);
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("17"));
}

TEST_F(ChannelPadTest, PadToggle) {
    const int video = FWindow->pnlMain->width(); // every engine control fills the video column
    const int pad = FWindow->pnlChannelPad->width();
    auto width = [&] { return FWindow->centralWidget()->width(); };
    FWindow->btnChannel->click();
    EXPECT_FALSE(FWindow->pnlChannelPad->isVisible());
    EXPECT_EQ(FWindow->btnChannel->text(), QStringLiteral(">>"));
    EXPECT_EQ(FWindow->btnChannel->toolTip(), U("显示收藏夹"));
    EXPECT_TRUE(WaitFor([&] { return width() == video; }, 3000)) << width() << " " << video;
    FWindow->btnChannel->click();
    EXPECT_TRUE(FWindow->pnlChannelPad->isVisible());
    EXPECT_EQ(FWindow->btnChannel->text(), QStringLiteral("<<"));
    EXPECT_EQ(FWindow->btnChannel->toolTip(), U("隐藏收藏夹"));
    EXPECT_TRUE(WaitFor([&] { return width() == video + pad; }, 3000)) << width() << " " << video + pad;
}

TEST(ChannelPadRules, KindOfEntry) {
    const struct {
        const char* entry;
        int kind;
        const char* rest;
    } cases[] = {{"A12", 0, "12"}, {"B3", 1, "3"}, {"C0", 2, "0"}, {"X7", 0, "7"}, {"b1", 0, "1"}, {"", 0, ""}};
    for (const auto& c : cases) {
        std::string text = c.entry;
        EXPECT_EQ(TfrmChannel::KindOfEntry(text), c.kind) << c.entry;
        EXPECT_EQ(text, c.rest) << c.entry;
    }
}

// ---------------------------------------------------------------------------------------
// Search words

TEST_F(ChannelPadTest, SearchWordsGoToTheMediaSearchProgram) {
    // A stand-in for the media search program that notes the arguments of every start.
    const std::string program = FFolder.File("mevix");
    testutil::WriteAll(program, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$(dirname \"$0\")/args.txt\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string args = FFolder.File("args.txt");
    auto starts = [&] {
        return QString::fromStdString(testutil::ReadAll(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    auto enter = [&](const QString& text) {
        const auto before = starts().size();
        FWindow->cbxSearchWord->setEditText(text);
        QTest::keyClick(FWindow->cbxSearchWord->lineEdit(), Qt::Key_Return);
        return WaitFor([&] { return starts().size() > before; }, 5000);
    };

    ASSERT_TRUE(enter(U("  晴天  ")));
    EXPECT_EQ(starts().last(), U("晴天|0"));
    EXPECT_EQ(testutil::ReadAll(FFolder.File("keyword.dat")), G("晴天\r\n"));
    ASSERT_TRUE(enter(U("晴天")));
    ASSERT_TRUE(enter(QStringLiteral("Blue Sky")));
    {
        // Enter arriving at the box itself, as with the keyboard focus on it.
        const auto before = starts().size();
        FWindow->cbxSearchWord->setEditText(QStringLiteral("blue sky"));
        QTest::keyClick(FWindow->cbxSearchWord, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return starts().size() > before; }, 5000));
    }
    EXPECT_EQ(testutil::ReadAll(FFolder.File("keyword.dat")), G("Blue Sky\r\n晴天\r\n"));

    // On the film tab a text with a blank is one argument, and the tab index the second.
    SelectTab(2);
    FWindow->cbxSearchWord->setEditText(QStringLiteral(" a b "));
    FWindow->sbtnSearch->click();
    ASSERT_TRUE(WaitFor([&] { return starts().size() == 5; }, 5000)) << starts().join(',').toStdString();
    WaitFor([] { return false; }, 300); // no second start of any of them
    const QStringList all = starts();
    ASSERT_EQ(all.size(), 5) << all.join(',').toStdString();
    EXPECT_EQ(all[0], U("晴天|0"));
    EXPECT_EQ(all[1], U("晴天|0"));
    EXPECT_EQ(all[2], QStringLiteral("Blue Sky|0"));
    EXPECT_EQ(all[3].compare(QStringLiteral("blue sky|0"), Qt::CaseInsensitive), 0) << all[3].toStdString();
    EXPECT_EQ(all[4], QStringLiteral("a b|2"));

    // With the program running, the word goes through ~search.ini and a message.
    winmsg::TWindowClassServer receiver(QStringLiteral("TfrmISearch"), {winmsg::WM_SEARCHREQUEST});
    ASSERT_TRUE(receiver.Listen());
    int message = 0;
    QObject::connect(&receiver, &winmsg::TWindowClassServer::MessageReceived, [&](int msg, qint64, qint64) { message = msg; });
    FWindow->cbxSearchWord->setEditText(U(" 晴天 "));
    FWindow->sbtnSearch->click();
    ASSERT_TRUE(WaitFor([&] { return message != 0; }, 5000));
    EXPECT_EQ(message, 1127);
    TIniFile ini(FFolder.File("~search.ini"));
    EXPECT_EQ(ini.ReadString("searchword", "key", ""), G("晴天"));
    EXPECT_EQ(ini.ReadInteger("searchword", "kind", -1), 2);
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(starts().size(), 5); // the program was not started
}

// ---------------------------------------------------------------------------------------
// Presets

TEST_F(ChannelPadTest, StoresPresetsUnderTheProposedOrTypedNumber) {
    EXPECT_EQ(FWindow->SpeedButtons[0]->toolTip(), U("按钮 1 未预设频道"));
    FWindow->SpeedButtons[0]->click(); // nothing stored: nothing happens
    EXPECT_EQ(ActivePage(), QStringLiteral("start"));

    // Into an empty file: button 1 proposed; the stored record is the current channel.
    Click(U("A7)很长很长的频道名称一二三四五六七八九十"));
    QString proposed, shownName;
    AnswerPreset([&](TfrmPreset* d) {
        proposed = d->edtNum->text();
        shownName = d->edtChName->text();
        d->btnOK->click();
    });
    FWindow->sbtnPreset->click();
    EXPECT_EQ(proposed, QStringLiteral("1"));
    EXPECT_EQ(shownName, U("很长很长的频道名称一二三四五六七八九十"));
    ASSERT_EQ(Presets().size(), 1u);
    EXPECT_EQ(Presets()[0].ChanCaption.str(), G("很长很长的频道名称一二三四五六七八九十"));
    EXPECT_EQ(Presets()[0].URL.str(), "[webtv]http://127.0.0.1:9/a7/0"); // plain text on disk
    EXPECT_EQ(FWindow->SpeedButtons[0]->toolTip(), U("很长很长的频道名称一二三四五六七八九十"));
    EXPECT_EQ(FWindow->SpeedButtons[1]->toolTip(), U("按钮 2 未预设频道"));
    EXPECT_EQ(frmPreset, nullptr); // freed after storing

    // Proposals and typed numbers.
    const struct {
        int stored;
        const char* typed; // nullptr: keep the proposal; "" cancels
        const char* proposal;
        int expectedCount;
        int written; // record that holds the channel afterwards, -1 none
    } cases[] = {
        {3, nullptr, "4", 4, 3}, {3, "7", "4", 4, 3}, {3, "2", "4", 3, 1},
        {3, "0", "4", 3, 0},     {10, nullptr, "2", 10, 1}, {3, "", "4", 3, -1},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(FFolder.File("preset.dat"));
        for (int i = 0; i < c.stored; ++i)
            presets::Store(FFolder.File("preset.dat"), i, Rec(i, ("预设" + std::to_string(i)).c_str(), "", "", 0, Page("p")));
        FWindow->FCurrentChannel = Rec(99, "新台", "", "", 0, Page("new"));
        proposed.clear();
        AnswerPreset([&](TfrmPreset* d) {
            proposed = d->edtNum->text();
            if (c.typed && !*c.typed) {
                d->Button1->click();
                return;
            }
            if (c.typed) {
                d->edtNum->selectAll();
                QTest::keyClicks(d->edtNum, QString::fromLatin1(c.typed));
            }
            d->btnOK->click();
        });
        FWindow->EditPreset();
        const std::vector<TNetMediaRec> stored = Presets();
        EXPECT_EQ(proposed, QString::fromLatin1(c.proposal)) << c.stored << " " << (c.typed ? c.typed : "-");
        EXPECT_EQ(static_cast<int>(stored.size()), c.expectedCount) << c.stored << " " << (c.typed ? c.typed : "-");
        for (int i = 0; i < static_cast<int>(stored.size()); ++i)
            EXPECT_EQ(stored[static_cast<std::size_t>(i)].ChanCaption.str() == G("新台"), i == c.written)
                << c.stored << " " << (c.typed ? c.typed : "-") << " record " << i;
    }
}

TEST_F(ChannelPadTest, NumberEditTakesDigitsOnly) {
    TfrmPreset dialog;
    dialog.edtNum->clear();
    QTest::keyClicks(dialog.edtNum, QStringLiteral("a1-b2 "));
    EXPECT_EQ(dialog.edtNum->text(), QStringLiteral("12"));
    QTest::keyClick(dialog.edtNum, Qt::Key_Backspace);
    EXPECT_EQ(dialog.edtNum->text(), QStringLiteral("12"));
    QTest::keyClick(dialog.edtNum, Qt::Key_Home);
    QTest::keyClick(dialog.edtNum, Qt::Key_Delete);
    EXPECT_EQ(dialog.edtNum->text(), QStringLiteral("2"));
}

TEST_F(ChannelPadTest, PlaysPresetsAndProposesTheLastOneRead) {
    // Preset 1 taken from a tree channel plays that channel's first further address, with the
    // channel's other addresses as its failover list.
    Click(U("A4)CCTV-12套"));
    AnswerPreset([](TfrmPreset* d) { d->btnOK->click(); });
    FWindow->sbtnPreset->click();
    presets::Store(FFolder.File("preset.dat"), 1, Rec(3, "第二个预设", "", "", 0, Page("second")));

    FWindow->StopPlayback();
    FWindow->Notebook1->SetActivePage(QStringLiteral("start"));
    FWindow->SpeedButtons[0]->click();
    EXPECT_EQ(ActivePage(), QStringLiteral("webtv"));
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("0"));
    EXPECT_EQ(FWindow->pnlcaption->text(), U("CCTV-12套"));
    EXPECT_EQ(FWindow->FAltAddresses, (QStringList{QStringLiteral("[webtv]http://127.0.0.1:9/a4/1"),
                                                    QStringLiteral("[webtv]http://127.0.0.1:9/a4/2"),
                                                    QString::fromStdString(Page("m4"))}));
    EXPECT_EQ(FWindow->FOrderChannel, -1);
    FWindow->SpeedButtons[2]->click(); // nothing stored for button 3
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("0"));

    // A new start: the hints name the presets, and storing proposes the last preset read.
    FWindow->close();
    OpenWindow();
    EXPECT_EQ(FWindow->SpeedButtons[1]->toolTip(), U("第二个预设"));
    QString shownName;
    AnswerPreset([&](TfrmPreset* d) {
        shownName = d->edtChName->text();
        d->Button1->click();
    });
    FWindow->sbtnPreset->click();
    EXPECT_EQ(shownName, U("第二个预设"));
}

// A channel without alternates keeps a blank first address in its preset: the preset plays
// its first address that is not blank.
TEST_F(ChannelPadTest, APresetOfAChannelWithoutAlternatesPlays) {
    Click(U("B0)用户台"));
    AnswerPreset([](TfrmPreset* d) { d->btnOK->click(); });
    FWindow->sbtnPreset->click();
    ASSERT_EQ(Presets().size(), 1u);
    EXPECT_EQ(Presets()[0].URL.str(), "");
    FWindow->StopPlayback();
    QTest::mouseClick(FWindow->SpeedButtons[0], Qt::LeftButton);
    EXPECT_EQ(ActivePage(), QStringLiteral("webtv"));
    EXPECT_TRUE(FWindow->PlayButtonPlaying());
    EXPECT_EQ(FWindow->pnlcaption->text(), U("用户台"));
    EXPECT_TRUE(FWindow->FAltAddresses.isEmpty());
}

// ---------------------------------------------------------------------------------------
// Channel finder and browser window

TEST_F(ChannelPadTest, FinderListsAndPlaysChannels) {
    FWindow->btnSearch->click();
    QPointer<TfrmSearch> finder = FWindow->frmSearch;
    ASSERT_TRUE(finder);
    EXPECT_TRUE(finder->isVisible());
    EXPECT_EQ(finder->windowTitle(), U("频道搜索"));
    FWindow->btnSearch->click();
    EXPECT_EQ(FWindow->frmSearch, finder); // one finder

    auto rows = [&] {
        QStringList out;
        for (int i = 0; i < finder->lvSearch->topLevelItemCount(); ++i)
            out << finder->lvSearch->topLevelItem(i)->text(1) + QLatin1Char(' ') + finder->lvSearch->topLevelItem(i)->text(0);
        return out;
    };
    finder->edtSearch->setText(QStringLiteral("12"));
    EXPECT_EQ(rows(), (QStringList{U("A12 体育台"), U("A4 CCTV-12套"), U("B12 本地台")}));
    finder->edtSearch->setText(U(" 体 "));
    EXPECT_EQ(rows(), QStringList{U("A12 体育台")});
    finder->edtSearch->setText(U("华北")); // group nodes are never listed
    EXPECT_TRUE(rows().isEmpty());
    finder->edtSearch->setText(QStringLiteral("  "));
    EXPECT_TRUE(rows().isEmpty());

    // Playing a row closes the finder.
    finder->edtSearch->setText(U("体育"));
    finder->lvSearch->setCurrentItem(finder->lvSearch->topLevelItem(0));
    finder->btnWatch->click();
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("12"));
    EXPECT_EQ(ActivePage(), QStringLiteral("webtv"));
    EXPECT_TRUE(WaitFor([&] { return finder.isNull(); }, 2000));
    EXPECT_TRUE(FWindow->frmSearch.isNull());

    // A double click on the empty part of the table closes it without playing.
    FWindow->btnSearch->click();
    finder = FWindow->frmSearch;
    finder->edtSearch->setText(U("台3"));
    finder->lvSearch->setCurrentItem(finder->lvSearch->topLevelItem(0));
    FWindow->pnlChannel->setText(QStringLiteral("-"));
    const QPoint empty(5, finder->lvSearch->viewport()->height() - 3);
    QTest::mouseDClick(finder->lvSearch->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_TRUE(WaitFor([&] { return finder.isNull(); }, 2000));
    EXPECT_EQ(FWindow->pnlChannel->text(), QStringLiteral("-"));
}

TEST_F(ChannelPadTest, BrowserWindowKeepsItselfOpenAgainstPageScripts) {
    testutil::WriteAll(FFolder.File("news.htm"),
                       "<html><head><title>Headline</title></head>"
                       "<body onload=\"setTimeout(function(){window.close();},50)\">text</body></html>");
    QPointer<TfrmBrowser> browser = FWindow->Browser();
    EXPECT_EQ(browser->windowTitle(), U("新闻"));
    EXPECT_EQ(browser->size(), QSize(666, 469));
    EXPECT_EQ(FWindow->Browser(), browser.data());
    bool closingAsked = false;
    QObject::connect(browser->wb, &TWebBrowser::OnWindowClosing, [&](bool, bool&) { closingAsked = true; });
    browser->show();
    browser->wb->Navigate(QString::fromStdString(FFolder.File("news.htm")));
    EXPECT_TRUE(WaitFor([&] { return browser->windowTitle() == QStringLiteral("Headline"); }, 20000))
        << browser->windowTitle().toStdString();
    EXPECT_TRUE(WaitFor([&] { return closingAsked; }, 5000));
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(browser->isVisible());
    EXPECT_TRUE(browser->wb->isVisible());

    // Closed by the user: freed and forgotten; the next caller gets a new window.
    browser->close();
    EXPECT_TRUE(WaitFor([&] { return browser.isNull(); }, 2000));
    EXPECT_TRUE(FWindow->frmBrowser.isNull());
    // The player frees an open one as it closes.
    browser = FWindow->Browser();
    FWindow->close();
    EXPECT_TRUE(browser.isNull());
}

// The channel just clicked shows its highlight on its name; the row's indent keeps the tree's
// colour (no selection bar beside the name).
TEST_F(ChannelPadTest, ClickedChannelIsHighlightedOnItsName) {
    Click(U("A2)台2"));
    const QModelIndex i = Find(U("A2)台2"));
    ASSERT_TRUE(FWindow->tvChannel->selectionModel()->isSelected(i));
    const QRect box = TextRect(i);
    const QRect cell = FWindow->tvChannel->visualRect(i);
    ASSERT_GE(cell.left(), 10);
    const QColor base = FWindow->tvChannel->palette().color(QPalette::Base);
    const auto colour = [](int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    const QColor selected = colour(10184960), selectedHot = colour(4259584);
    QImage shot;
    const auto painted = [&] {
        shot = FWindow->tvChannel->viewport()->grab().toImage();
        const QColor name = shot.pixelColor(box.left() + 1, box.center().y());
        return name == selected || name == selectedHot;
    };
    EXPECT_TRUE(WaitFor(painted, 3000)) << "no highlight on the name: "
                                         << shot.pixelColor(box.left() + 1, box.center().y()).name().toStdString() << " at "
                                         << box.left() + 1 << "," << box.center().y() << " cell " << cell.left();
    for (int x = 2; x < cell.left() - 2; x += 4)
        EXPECT_EQ(shot.pixelColor(x, cell.center().y()), base) << "indent at x " << x;
}
