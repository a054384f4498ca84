// The programme guide in the player's window: now and next in the status strip and the tree's
// tool tips, the "节目单" window, and the dialog of the guide's addresses, with a kept guide in
// the program folder (the machine counts as off line, so nothing is fetched).
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "player/channeltree.h"
#include "player/guide.h"
#include "player/guideui.h"
#include "player/main.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using mediafixture::WaitFor;
using playerfixture::BeijingChannel;
using playerfixture::PlayerFolder;

namespace {

// Turns a UTF-8 literal into a QString, since the channel names and titles here are Chinese.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// XMLTV time of `t` in the zone +0800 (the guide's own zone, not the user's).
std::string Xmltv(std::int64_t t) {
    // Moves the time forward 8 hours and formats it as UTC, so the fields read as +0800; for
    // example 00:00 UTC is written as 08:00 +0800.
    const std::time_t shifted = t + 8 * 3600;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0800", &tm);
    return buf;
}

// "HH:MM" of `t` in the user's zone of this test (UTC+9).
QString Tokyo(std::int64_t t) {
    // The same trick with 9 hours matches the TZ of Asia/Tokyo set for the suite. So each label is
    // one hour later than the guide's own zone, which shows that times are turned into the user's
    // zone.
    const std::time_t shifted = t + 9 * 3600;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char buf[8];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return QString::fromLatin1(buf);
}

std::string Programme(const char* channel, std::int64_t start, std::int64_t stop, const char* title) {
    return std::string("<programme channel=\"") + channel + "\" start=\"" + Xmltv(start) + "\" stop=\"" +
           Xmltv(stop) + "\"><title>" + title + "</title></programme>\n";
}

class GuideWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // TZ is set and tzset is called before any window exists, so the C library uses the Tokyo
        // zone for every test.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        playerfixture::PrepareSession();
    }

    // There are four channels. The first matches by name once blanks and case are folded, the
    // second by its traditional form, and the third only through the tvg-id in the side file,
    // keyed by its address. The fourth has a guide channel but no programmes. The guide is written
    // straight into the kept file for the one source.
    void SetUp() override {
        // The current programme began 10 minutes ago (rounded to the minute).
        FNow = std::time(nullptr) / 60 * 60;
        TNetMediaClass().WriteAllRecords(
            {BeijingChannel(0, "CCTV-1 综合", "[webtv]http://127.0.0.1:9/c1.htm"),
             BeijingChannel(1, "鳳凰衛視", "[webtv]http://127.0.0.1:9/ph.htm"),
             BeijingChannel(2, "本地台", "[webtv]http://127.0.0.1:9/local.htm"),
             BeijingChannel(3, "无节目台", "[webtv]http://127.0.0.1:9/none.htm")},
            FFolder.File("channel.tvc"));
        const std::string source = "http://127.0.0.1:9/guide.xml.gz";
        testutil::WriteAll(FFolder.File("config.sys"), "[guide]\r\nsource1=" + source + "\r\n");
        testutil::WriteAll(FFolder.File("tvgid.txt"), "[webtv]http://127.0.0.1:9/local.htm\tlocal.id\n");
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
            "<channel id=\"cctv1\"><display-name>cctv-1综合</display-name></channel>\n"
            "<channel id=\"ph\"><display-name>凤凰卫视</display-name></channel>\n"
            "<channel id=\"local.id\"><display-name>Local Station</display-name></channel>\n"
            "<channel id=\"none\"><display-name>无节目台</display-name></channel>\n" +
            Programme("cctv1", FNow - 600, FNow + 1200, "新闻联播") +
            Programme("cctv1", FNow + 1200, FNow + 3000, "焦点访谈") +
            Programme("cctv1", FNow + 86400, FNow + 90000, "明日节目") +
            Programme("ph", FNow - 60, FNow + 60, "凤凰早班车") +
            Programme("local.id", FNow - 60, FNow + 60, "本地新闻") + "</tv>\n";
        std::filesystem::create_directories(FFolder.File("guide"));
        testutil::WriteAll(FFolder.File(guide::SourceFileName(source)), xml);

        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        int loads = 0;
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [&loads] { ++loads; });
        FWindow->show();
        // The tree must have loaded once and the panel must hold all four guide channels before
        // any row is clicked.
        ASSERT_TRUE(WaitFor([&] { return loads == 1; }, 5000));
        ASSERT_TRUE(WaitFor([&] { return Panel()->Guide() && Panel()->Guide()->ChannelCount() == 4; }, 5000));
        // The tree is expanded so that the channel rows can be scrolled to and hit.
        FWindow->btnExpandClick();
    }
    void TearDown() override {
        if (FWindow) FWindow->close();
        FWindow.reset();
    }

    TGuidePanel* Panel() const { return FWindow->GuidePanel(); }
    QAbstractItemModel* Model() const { return FWindow->tvChannel->model(); }
    QModelIndex Find(const QString& text) const { return playerfixture::FindInTree(Model(), text); }
    // The row is scrolled into view first so that visualRect gives its place on screen; then the
    // delegate's text area for that rect and name is returned.
    QRect TextRect(const QModelIndex& i) const {
        FWindow->tvChannel->scrollTo(i);
        return TChannelDelegate::TextRect(FWindow->tvChannel->fontMetrics(),
                                          FWindow->tvChannel->visualRect(i), Model()->data(i).toString());
    }
    void Click(const QString& name) {
        const QModelIndex i = Find(name);
        ASSERT_TRUE(i.isValid()) << name.toStdString();
        const QRect r = TextRect(i);
        QTest::mouseClick(FWindow->tvChannel->viewport(), Qt::LeftButton, {},
                          QPoint(r.left() + 3, r.center().y()));
    }
    // Sends a tool tip help event straight to the viewport at the start of the name instead of
    // hovering, and returns an empty string if no tip is shown.
    QString ToolTipOf(const QString& name) {
        const QModelIndex i = Find(name);
        const QRect r = TextRect(i);
        QWidget* vp = FWindow->tvChannel->viewport();
        const QPoint at(r.left() + 3, r.center().y());
        QHelpEvent help(QEvent::ToolTip, at, vp->mapToGlobal(at));
        QApplication::sendEvent(vp, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    PlayerFolder FFolder;
    std::unique_ptr<TfrmChannel> FWindow;
    std::int64_t FNow = 0;
};

} // namespace

TEST_F(GuideWindowTest, StatusStripAndToolTipShowNowAndNextInTheUsersZone) {
    QLabel* status = Panel()->StatusLabel();
    // The strip stays hidden until a channel is chosen.
    EXPECT_FALSE(status->isVisible()); // no channel chosen yet

    Click(U("CCTV-1 综合"));
    ASSERT_TRUE(WaitFor([&] { return status->isVisible(); }, 3000));
    // Now and next are each shown with their start and end in the user's zone, with the title of
    // the programme on air first.
    EXPECT_EQ(status->text(), U("正在播出 ") + Tokyo(FNow - 600) + "-" + Tokyo(FNow + 1200) +
                                  U(" 新闻联播  下一个 ") + Tokyo(FNow + 1200) + "-" + Tokyo(FNow + 3000) +
                                  U(" 焦点访谈"));

    // Matched by traditional name, by the tvg-id of the side file; a channel the guide lacks.
    EXPECT_TRUE(ToolTipOf(U("鳳凰衛視")).contains(U("凤凰早班车")));
    // The side file's tvg-id links this channel to local.id, whose display name shares nothing
    // with the tree's name.
    EXPECT_TRUE(ToolTipOf(U("本地台")).contains(U("正在播出 ") + Tokyo(FNow - 60)));
    EXPECT_TRUE(ToolTipOf(U("本地台")).contains(U("本地新闻")));

    // The channel's guide entry has no programmes, so the strip is hidden again.
    Click(U("无节目台"));
    ASSERT_TRUE(WaitFor([&] { return !status->isVisible(); }, 3000));
}

TEST_F(GuideWindowTest, GuideWindowListsTheDaysAndMarksTheCurrentProgramme) {
    Click(U("CCTV-1 综合"));
    FWindow->menGuide->trigger();
    TfrmGuide* w = Panel()->GuideWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->isVisible(); }, 3000));
    EXPECT_EQ(w->windowTitle(), U("节目单 - CCTV-1 综合"));
    QTreeWidget* list = w->tvProgrammes;
    QStringList titles;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        titles << list->topLevelItem(i)->text(1);
    // Both the current programme and the one a day later are listed.
    EXPECT_TRUE(titles.contains(U("新闻联播")));
    EXPECT_TRUE(titles.contains(U("明日节目"))); // the next day's list follows
    ASSERT_NE(list->currentItem(), nullptr);
    // The programme on air is the current item and is marked with "▶ " in its first column.
    EXPECT_EQ(list->currentItem()->text(1), U("新闻联播"));
    EXPECT_TRUE(list->currentItem()->text(0).startsWith(U("▶ ")));

    // The window follows the channel chosen next; a channel without programmes says so.
    Click(U("无节目台"));
    FWindow->menGuide->trigger();
    w = Panel()->GuideWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->tvProgrammes->topLevelItemCount(), 1);
    EXPECT_EQ(w->tvProgrammes->topLevelItem(0)->text(0), U("没有这个频道的节目单"));
}

TEST_F(GuideWindowTest, SourcesDialogAddsAndRemovesAddresses) {
    bool answered = false;
    // The dialog is modal, so trigger does not return until the dialog closes; the timer runs this
    // script inside the dialog's loop, waiting for the dialog if it is not active yet.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfrmGuideSources*>(QApplication::activeModalWidget());
        if (!dialog) {
            WaitFor([&] { return qobject_cast<TfrmGuideSources*>(QApplication::activeModalWidget()); }, 3000);
            dialog = qobject_cast<TfrmGuideSources*>(QApplication::activeModalWidget());
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->lstSources->count(), 1);
        dialog->edtSource->setFocus();
        QTest::keyClicks(dialog->edtSource, QStringLiteral("http://epg.example/new.xml"));
        // Return in the edit adds the address. The same address in upper case, added with the
        // button, is refused.
        QTest::keyClick(dialog->edtSource, Qt::Key_Return);
        QTest::keyClicks(dialog->edtSource, QStringLiteral("HTTP://EPG.EXAMPLE/NEW.XML"));
        QTest::mouseClick(dialog->btnAdd, Qt::LeftButton);
        EXPECT_EQ(dialog->lstSources->count(), 2); // the same address only once
        // Deleting the first row removes the address from SetUp, which leaves only the new one.
        dialog->lstSources->setCurrentRow(0);
        QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
        answered = true;
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    FWindow->menGuideSources->trigger();
    // This holds only if the script reached the OK click before trigger returned.
    ASSERT_TRUE(answered);
    const TIniFile ini(FFolder.File("config.sys"));
    // The guide section is rewritten with source1 alone, holding the new address.
    EXPECT_EQ(ini.ReadSection("guide"), std::vector<std::string>{"source1"});
    EXPECT_EQ(ini.ReadString("guide", "source1", ""), "http://epg.example/new.xml");
    // The old guide goes with its address: nothing is kept yet for the new one.
    ASSERT_TRUE(WaitFor([&] { return Panel()->Guide()->ChannelCount() == 0; }, 5000));
}
