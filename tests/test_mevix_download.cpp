// The download frame of the media search tool: the intake from the search window, a run started
// and ended by its buttons, and the save folder kept in qolby.ini.
#include "loopback_server.h"
#include "mediasearch/Options.h"
#include "mediasearch/download2.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "testutil.h"

#include <QComboBox>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>

using testserver::LoopbackServer;
using testserver::Reply;
using testutil::TempDir;

namespace {

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

searchlib::TResultRow Result(const std::string& title, const std::string& url, const std::string& file) {
    return {"1", G("页面"), title, G("计划"), "-", url, file};
}

class MevixDownload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        netstate::SetConnectionProbe([] { return true; });
    }
    void TearDown() override { netstate::SetConnectionProbe({}); }

    TempDir Dir;
    progfiles::TProgramFiles Files{Dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes};
    LoopbackServer Server;
};

} // namespace

TEST_F(MevixDownload, IntakeRunAndSaveFolder) {
    Server.Serve("/a.mp3", Reply::Text(LoopbackServer::Pattern(0, 50000)));
    TfrmOptions options(Files);
    auto frame = std::make_unique<TfamDownload>(Files, &options);
    for (const char* name : {"btnDownload", "btnCancel", "lvDownPlan", "slDir", "cbxSaveDir", "btnSaveto", "pbDownload"})
        EXPECT_NE(frame->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(frame->lvDownPlan->columnCount(), 7);
    const std::string media = Dir.folder() + "media";
    EXPECT_EQ(frame->cbxSaveDir->currentText().toStdString(), media);

    DownloadIntake({Result("Song", Server.Url("/a.mp3"), "a.mp3"), Result("song", Server.Url("/b.mp3"), "b.mp3")});
    DownloadIntakeSelected(Result("Song", Server.Url("/a.mp3"), "a.mp3"));
    ASSERT_EQ(frame->lvDownPlan->topLevelItemCount(), 2);
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(0)->text(0), QStringLiteral("0"));
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(1)->text(0), QString());

    frame->btnDownloadClick();
    EXPECT_FALSE(frame->btnDownload->isEnabled());
    EXPECT_TRUE(frame->btnCancel->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->btnDownload->isEnabled(); }, 60000));
    EXPECT_FALSE(frame->btnCancel->isEnabled());
    EXPECT_EQ(frame->lvDownPlan->topLevelItemCount(), 0);
    EXPECT_EQ(frame->pbDownload->value(), 100);
    EXPECT_EQ(std::filesystem::file_size(media + "/Song.mp3"), 50000u);
    EXPECT_EQ(std::filesystem::file_size(media + "/Song1.mp3"), 50000u);
    EXPECT_EQ(TIniFile(Dir.file("qolby.ini")).ReadString("system", "savedir", ""), media);

    // The plan outlives the frame; a frame closed during a run does not wait for the transfers.
    Reply stall = Reply::Text(LoopbackServer::Pattern(0, 300000));
    stall.StallAt = 1000;
    stall.StallMs = 60000;
    Server.Serve("/slow.mp3", stall);
    DownloadIntake({Result("Slow", Server.Url("/slow.mp3"), "slow.mp3")});
    frame->btnDownloadClick();
    frame.reset();
    TfamDownload again(Files, &options);
    ASSERT_EQ(again.lvDownPlan->topLevelItemCount(), 1);
    EXPECT_EQ(again.lvDownPlan->topLevelItem(0)->text(3), QString::fromUtf8("计划"));
}
