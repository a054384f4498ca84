// The download frame of the media search tool driven as a user drives it: the intake, runs started
// and ended by its buttons, the plan's pop-up menu, and the save folder (picker, box, qolby.ini).
#include "loopback_server.h"
#include "mediasearch/Options.h"
#include "mediasearch/download2.h"
#include "mediasearch/openpath.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "testutil.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

using testserver::LoopbackServer;
using testserver::Reply;
using testutil::ReadAll;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

// Turns a UTF-8 literal into GBK bytes; the plan rows and downplan.lst hold GBK text, and the view
// shows it as Unicode again (see FromGbkForTest).
std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
QString FromGbkForTest(const std::string& gbk) {
    return QString::fromStdString(codec::GbkToUtf8(gbk));
}

// Gives 0 for a missing file instead of throwing, so the waits can poll a .part file before it
// exists.
std::uintmax_t SizeOf(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// Sorted because directory_iterator gives entries in no set order, and the tests compare whole
// lists.
std::vector<std::string> FolderFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Answers the next modal dialog with the given action.
class TModalAnswer : public QObject {
public:
    // Polls every 5 ms for a modal widget. A modal dialog runs its own event loop, and the timer
    // still fires inside it, so the action runs while the click that opened the dialog has not yet
    // returned. std::exchange clears FAction, so only the first visible modal widget is answered
    // and later ticks do nothing. Title and Seen are set before the action runs, so they hold even
    // if the action closes the widget.
    explicit TModalAnswer(std::function<void(QWidget*)> action) : FAction(std::move(action)) {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || !FAction) return;
            Title = w->windowTitle();
            Seen = true;
            std::exchange(FAction, nullptr)(w);
        });
        FTimer.start(5);
    }
    QString Title;
    bool Seen = false;

private:
    std::function<void(QWidget*)> FAction;
    QTimer FTimer;
};

// The seven fields fill the plan's seven columns in order: index "1", page, title, status "计划",
// progress "-", URL and file name. Titles reads column 2, and the tests read status from column 3
// and progress from column 4.
searchlib::TResultRow Result(const std::string& title, const std::string& url, const std::string& file) {
    return {"1", G("页面"), title, G("计划"), "-", url, file};
}

class MevixDownload : public ::testing::Test {
protected:
    // Proxy variables are cleared so requests to the loopback server go straight to it. The probe
    // reports a connection so runs are not held back.
    void SetUp() override {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        netstate::SetConnectionProbe([] { return true; });
    }
    // An empty probe undoes the one SetUp installed, so it does not leak into other suites.
    void TearDown() override { netstate::SetConnectionProbe({}); }

    // The frame shown, as on its page.
    std::unique_ptr<TfamDownload> Open() {
        // Waiting for exposure gives the widgets real geometry, so the clicks at visualItemRect
        // centres that follow land on rows.
        auto frame = std::make_unique<TfamDownload>(Files, Options.get());
        frame->resize(900, 600);
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        return frame;
    }
    // Between runs: Download can be clicked and Cancel cannot.
    static bool Idle(TfamDownload& f) { return f.btnDownload->isEnabled() && !f.btnCancel->isEnabled(); }
    static int Rows(TfamDownload& f) { return f.lvDownPlan->topLevelItemCount(); }
    static QStringList Titles(TfamDownload& f) {
        QStringList titles;
        for (int i = 0; i < Rows(f); ++i)
            titles << f.lvDownPlan->topLevelItem(i)->text(2);
        return titles;
    }
    // A command of the plan's pop-up menu, opened by a right click on the row.
    static void Menu(TfamDownload& f, int row, const char* command) {
        // Actions are looked up by object name, and the click goes to the centre of the action's
        // geometry in the open menu. Both waits allow 10 s, so a menu that never opens or never
        // closes fails the test instead of hanging it.
        const QRect r = f.lvDownPlan->visualItemRect(f.lvDownPlan->topLevelItem(row));
        // A right click: the press, then the context menu the window system sends with it.
        QTest::mousePress(f.lvDownPlan->viewport(), Qt::RightButton, {}, r.center());
        QContextMenuEvent event(QContextMenuEvent::Mouse, r.center(), f.lvDownPlan->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(f.lvDownPlan->viewport(), &event);
        QTest::mouseRelease(f.lvDownPlan->viewport(), Qt::RightButton, {}, r.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.pmPlan->isVisible(); }, 10000));
        QAction* a = f.pmPlan->findChild<QAction*>(QString::fromLatin1(command));
        ASSERT_NE(a, nullptr);
        QTest::mouseClick(f.pmPlan, Qt::LeftButton, {}, f.pmPlan->actionGeometry(a).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.pmPlan->isVisible(); }, 10000));
    }

    TempDir Dir;
    // Files and Options live in the temporary folder. Members start in declaration order, so Files
    // exists before Options is built from it.
    progfiles::TProgramFiles Files{Dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes};
    LoopbackServer Server;
    std::unique_ptr<TfrmOptions> Options = std::make_unique<TfrmOptions>(Files);
};

} // namespace

TEST_F(MevixDownload, IntakeRunAndSaveFolder) {
    // Only /a.mp3 is served here, 50000 bytes of the server's pattern.
    Server.Serve("/a.mp3", Reply::Text(LoopbackServer::Pattern(0, 50000)));
    auto frame = Open();
    for (const char* name : {"btnDownload", "btnCancel", "lvDownPlan", "slDir", "cbxSaveDir", "btnSaveto", "pbDownload"})
        EXPECT_NE(frame->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(frame->lvDownPlan->columnCount(), 7);
    const std::string media = Dir.folder() + "media";
    EXPECT_EQ(frame->cbxSaveDir->currentText().toStdString(), media);

    // The two titles differ only in case. The run saves them as Song.mp3 and Song1.mp3, so the
    // second does not overwrite the first.
    DownloadIntake({Result("Song", Server.Url("/a.mp3"), "a.mp3"), Result("song", Server.Url("/b.mp3"), "b.mp3")});
    DownloadIntakeSelected(Result("Song", Server.Url("/a.mp3"), "a.mp3"));
    ASSERT_EQ(frame->lvDownPlan->topLevelItemCount(), 2);
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(0)->text(0), QStringLiteral("0"));
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(1)->text(0), QString());

    // A folder made before the run, so the folder view can be checked for folders before files.
    std::filesystem::create_directory(media + "/sub");
    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    EXPECT_FALSE(frame->btnDownload->isEnabled());
    EXPECT_TRUE(frame->btnCancel->isEnabled());
    // Up to 60 s for the run to end; Download comes back once all rows are done and taken off the
    // plan.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->btnDownload->isEnabled(); }, 60000));
    EXPECT_FALSE(frame->btnCancel->isEnabled());
    EXPECT_EQ(frame->lvDownPlan->topLevelItemCount(), 0);
    EXPECT_EQ(frame->pbDownload->value(), 100);
    EXPECT_EQ(std::filesystem::file_size(media + "/Song.mp3"), 50000u);
    EXPECT_EQ(std::filesystem::file_size(media + "/Song1.mp3"), 50000u);
    // The folder's view shows them, folders first.
    QStringList shown;
    for (int i = 0; i < frame->slDir->model()->rowCount(); ++i)
        shown << frame->slDir->model()->index(i, 0).data().toString();
    EXPECT_EQ(shown, (QStringList{"sub", "Song.mp3", "Song1.mp3"}));
    // After the run the save folder is kept in qolby.ini with a trailing slash.
    EXPECT_EQ(TIniFile(Dir.file("qolby.ini")).ReadString("system", "savedir", ""), media + "/");

    // The plan outlives the frame; a frame closed during a run does not wait for the transfers.
    Reply stall = Reply::Text(LoopbackServer::Pattern(0, 300000));
    // The server sends the first 1000 bytes and then holds the connection for 60 s, so the run is
    // still going when the frame is destroyed.
    stall.StallAt = 1000;
    stall.StallMs = 60000;
    Server.Serve("/slow.mp3", stall);
    // The pid makes the file name unique to this process, so the check at the filesystem root
    // cannot see another test's file.
    const std::string slow = "Slow" + std::to_string(::getpid());
    DownloadIntake({Result(slow, Server.Url("/slow.mp3"), "slow.mp3")});
    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    // Destroying the frame mid-run must return at once, without the 60 s stall.
    frame.reset();
    // The workers that were waiting for their settings got none: their rows are planned as
    // they were, untried, and nothing was saved outside the save folder.
    EXPECT_FALSE(fs::exists("/" + slow + ".mp3.part"));
    // A new frame reads the plan back from Files: one row, status 计划 and progress "-", as if it
    // was never tried.
    TfamDownload again(Files, Options.get());
    ASSERT_EQ(again.lvDownPlan->topLevelItemCount(), 1);
    EXPECT_EQ(again.lvDownPlan->topLevelItem(0)->text(3), QString::fromUtf8("计划"));
    EXPECT_EQ(again.lvDownPlan->topLevelItem(0)->text(4), "-");
}

// "结束下载" in the middle of a transfer: the row is planned again and keeps what came in; the
// next "开始下载" asks for the rest and ends with the very bytes of the file.
TEST_F(MevixDownload, CancelButtonKeepsThePartAndTheNextRunResumes) {
    const long long total = 400000;
    // Without a Range header the reply is the whole 400000 bytes, stalled after 150000, so the
    // cancel always finds exactly 150000 in the .part file. With a Range the reply is 206 from the
    // offset. For "bytes=150000-", skipping the six characters of "bytes=" gives from = 150000;
    // the reply then carries 250000 bytes with Content-Range "bytes 150000-399999/400000".
    Server.Serve("/big.bin", [total](const testserver::Request& r) {
        const std::string range = r.Header("Range");
        if (range.empty()) {
            Reply whole = Reply::Text(LoopbackServer::Pattern(0, total));
            // Last-Modified is the value the resumed request must send back as If-Range.
            whole.Headers.push_back({"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"});
            whole.StallAt = 150000;
            whole.StallMs = 60000;
            return whole;
        }
        const long long from = std::atoll(range.c_str() + 6);
        Reply rest = Reply::Text(LoopbackServer::Pattern(from, static_cast<std::size_t>(total - from)), 206);
        rest.Headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(total - 1) +
                                                     "/" + std::to_string(total)});
        return rest;
    });
    auto frame = Open();
    const fs::path media = Dir.folder() + "media";
    DownloadIntake({Result("", Server.Url("/big.bin"), "big.bin")});
    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    // Up to 30 s for the stall point to be reached on disk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SizeOf(media / "big.bin.part") == 150000; }, 30000));
    // 150000 of 400000 is 37.5 %, shown as "37 %"; 400000 / 1024 is about 390.6, shown as "390
    // KB".
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return frame->lvDownPlan->topLevelItem(0)->text(4) == QStringLiteral("37 %  [390 KB]"); }, 10000));
    QTest::mouseClick(frame->btnCancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(*frame); }, 30000));
    ASSERT_EQ(Rows(*frame), 1);
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(0)->text(3), U("计划"));
    // Cancel leaves only the partial file; no finished file is made from it.
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"big.bin.part"});
    EXPECT_EQ(SizeOf(media / "big.bin.part"), 150000u);
    // The bar is reset to 0 after a cancelled run, where a finished run leaves it at 100.
    EXPECT_EQ(frame->pbDownload->value(), 0);

    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(*frame) && Rows(*frame) == 0; }, 30000));
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"big.bin"});
    // The resumed file has the same bytes as the pattern, so the 150000 kept bytes joined cleanly
    // to the 250000 fetched.
    EXPECT_EQ(ReadAll((media / "big.bin").string()), LoopbackServer::Pattern(0, total));
    EXPECT_EQ(Server.Requests().back().Header("Range"), "bytes=150000-");
    EXPECT_EQ(Server.Requests().back().Header("If-Range"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(frame->pbDownload->value(), 100);
}

// The plan as the window shows it: "状态" wide enough for its texts, and a deleted row's
// unfinished file gone from the folder's view at once.
TEST_F(MevixDownload, StatusTextsWholeAndDeletedPartLeavesTheFolderView) {
    const fs::path media = Dir.path() / "media";
    fs::create_directories(media);
    testutil::WriteAll((media / "Song.mp3.part").string(), "partial");
    const std::string failed = G("失败: 无法写入文件") + " (" + std::string(40, 'x') + ")";
    // One tab-separated plan line ended by CRLF. Its status text is over 40 characters long, and
    // one field names the existing .part file, so deleting the row must delete that file.
    testutil::WriteAll(Dir.file("downplan.lst"), "0\t" + G("页面") + "\tSong\t" + G("计划") + "\t" + failed +
                                                     "\thttp://127.0.0.1:1/a.mp3\ta.mp3\t\t" +
                                                     (media / "Song.mp3.part").string() + "\t\"v1\"\r\n");
    auto frame = Open();
    ASSERT_EQ(Rows(*frame), 1);
    QTreeWidgetItem* row = frame->lvDownPlan->topLevelItem(0);
    EXPECT_EQ(row->text(4), FromGbkForTest(failed));
    const int textWidth = frame->lvDownPlan->fontMetrics().horizontalAdvance(row->text(4));
    // The status column must be wider than the text's pixel width, so the text is not cut off.
    EXPECT_GT(frame->lvDownPlan->header()->sectionSize(4), textWidth);
    const auto shown = [&] {
        QStringList names;
        for (int i = 0; i < frame->slDir->model()->rowCount(); ++i)
            names << frame->slDir->model()->index(i, 0).data().toString();
        return names;
    };
    EXPECT_EQ(shown(), QStringList{"Song.mp3.part"});
    // The row is not downloading, so N1 takes it. Its part file leaves both the disk and the view
    // with no wait in between.
    Menu(*frame, 0, "N1");
    EXPECT_EQ(Rows(*frame), 0);
    EXPECT_FALSE(fs::exists(media / "Song.mp3.part"));
    EXPECT_EQ(shown(), QStringList{});
}

// A save folder that cannot be made is reported in the suite's language; no run starts.
TEST_F(MevixDownload, FolderThatCannotBeMadeIsReportedInChinese) {
    // A plain file named "file", so "file/sub" cannot be made as a folder.
    testutil::WriteAll(Dir.file("file"), "x");
    auto frame = Open();
    DownloadIntake({Result("Song", Server.Url("/a.mp3"), "a.mp3")});
    frame->cbxSaveDir->setEditText(QString::fromStdString(Dir.file("file") + "/sub"));
    QString text;
    // The message box opens inside the click, so the answer runs before mouseClick returns and
    // Seen can be checked at once.
    TModalAnswer answer([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
        w->close();
    });
    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    EXPECT_TRUE(answer.Seen);
    EXPECT_TRUE(text.startsWith(U("无法创建文件夹"))) << text.toStdString();
    EXPECT_TRUE(Idle(*frame));
    // The row stays planned because no run started.
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(0)->text(3), U("计划"));
}

// The pop-up menu during a run of one worker: "删除此任务" leaves a row that is downloading,
// "删除选中的任务" and "删除全部任务" take any, and a row taken while downloading leaves no
// unfinished file behind.
TEST_F(MevixDownload, PopupMenuDeletesRows) {
    // downNumber=1 limits the run to one worker. Options is rebuilt so it reads this config before
    // the frame opens.
    testutil::WriteAll(Dir.file("config.sys"), "[options]\r\ndownNumber=1\r\n");
    Options = std::make_unique<TfrmOptions>(Files);
    Reply stall = Reply::Text(LoopbackServer::Pattern(0, 300000));
    stall.StallAt = 1000;
    stall.StallMs = 60000;
    // Busy and C stall after 1000 bytes; a.bin and b.bin are not served.
    for (const char* path : {"/busy.bin", "/c.bin"})
        Server.Serve(path, stall);
    auto frame = Open();
    const fs::path media = Dir.folder() + "media";
    DownloadIntake({Result("Busy", Server.Url("/busy.bin"), "busy.bin"), Result("A", Server.Url("/a.bin"), "a.bin"),
                    Result("B", Server.Url("/b.bin"), "b.bin"), Result("C", Server.Url("/c.bin"), "c.bin")});
    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SizeOf(media / "Busy.bin.part") == 1000; }, 30000));
    // The worker is busy with row 0; the rows after it wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->lvDownPlan->topLevelItem(0)->text(3) == U("下载中"); }, 30000));

    // N1 on the downloading row leaves the plan as it was.
    Menu(*frame, 0, "N1");
    EXPECT_EQ(Titles(*frame), (QStringList{"Busy", "A", "B", "C"}));
    // N1 on a waiting row removes it: A is gone.
    Menu(*frame, 1, "N1");
    EXPECT_EQ(Titles(*frame), (QStringList{"Busy", "B", "C"}));
    // Busy and B selected; the worker moves on to C.
    QTest::mouseClick(frame->lvDownPlan->viewport(), Qt::LeftButton, {},
                      frame->lvDownPlan->visualItemRect(frame->lvDownPlan->topLevelItem(0)).center());
    QTest::mouseClick(frame->lvDownPlan->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      frame->lvDownPlan->visualItemRect(frame->lvDownPlan->topLevelItem(1)).center());
    // N4 takes both selected rows, including the busy one. The worker then starts on C, as the
    // wait for C.bin.part shows.
    Menu(*frame, 1, "N4");
    EXPECT_EQ(Titles(*frame), QStringList{"C"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return SizeOf(media / "C.bin.part") == 1000; }, 30000));
    // The part file of the busy row that was taken is removed.
    EXPECT_FALSE(fs::exists(media / "Busy.bin.part"));
    // N3 clears the plan while C is downloading. C's part file goes as well, leaving the folder
    // empty.
    Menu(*frame, 0, "N3");
    EXPECT_EQ(Rows(*frame), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(*frame); }, 30000));
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{});
}

// The folder button chooses with the picker; the folder box takes a typed folder when its edit
// ends, keeps it in qolby.ini and among its entries once; the next start shows it.
TEST_F(MevixDownload, SaveFolderPickerAndBox) {
    const fs::path picked = Dir.path() / "picked";
    fs::create_directories(picked);
    auto frame = Open();
    {
        TModalAnswer answer([&](QWidget* w) {
            auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
            ASSERT_NE(picker, nullptr);
            // SelectPath must accept the folder before FlatButton1 confirms the choice.
            ASSERT_TRUE(picker->SelectPath(QString::fromStdString(picked.string())));
            QTest::mouseClick(picker->FlatButton1, Qt::LeftButton);
        });
        QTest::mouseClick(frame->btnSaveto, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.Seen; }, 10000));
        EXPECT_EQ(answer.Title, U("请指定存放文件夹"));
    }
    // A folder picked with the picker ends with a slash, in the box and in the folder view.
    EXPECT_EQ(frame->cbxSaveDir->currentText().toStdString(), picked.string() + "/");
    EXPECT_EQ(frame->ShownFolder().toStdString(), picked.string() + "/");

    // Typed, ended by Enter or by dropping the list down; blanks around it do not count.
    const std::string typed = (Dir.path() / "typed" / "sub").string(), other = (Dir.path() / "other").string();
    // Each edit ends by Return or by F4 on the combo, which drops the list down. The blanks around
    // " other " and after typed must be trimmed. typed is entered twice so the box must list it
    // only once.
    const std::pair<std::string, Qt::Key> edits[] = {
        {typed, Qt::Key_Return}, {" " + other + " ", Qt::Key_F4}, {typed + " ", Qt::Key_Return}};
    QLineEdit* box = frame->cbxSaveDir->lineEdit();
    for (const auto& [text, key] : edits) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QString::fromStdString(text));
        QTest::keyClick(key == Qt::Key_F4 ? static_cast<QWidget*>(frame->cbxSaveDir) : box, key);
        // Opening the list commits the trimmed text to qolby.ini before the popup is closed.
        if (key == Qt::Key_F4) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return frame->cbxSaveDir->view()->isVisible(); }, 10000));
            EXPECT_EQ(TIniFile(Dir.file("qolby.ini")).ReadString("system", "savedir", ""), other);
            frame->cbxSaveDir->hidePopup();
            // The box gets the same text back after hidePopup, so the next edit starts from it.
            frame->cbxSaveDir->setEditText(QString::fromStdString(text));
        }
    }
    // A folder taken from the box is created, nested parts included.
    EXPECT_TRUE(fs::is_directory(typed));
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_EQ(TIniFile(Dir.file("qolby.ini")).ReadString("system", "savedir", ""), typed);
    QStringList entries;
    for (int i = 0; i < frame->cbxSaveDir->count(); ++i)
        entries << frame->cbxSaveDir->itemText(i);
    // The most recent folder comes first, and typed appears once even though it was entered twice.
    EXPECT_EQ(entries, (QStringList{QString::fromStdString(typed), QString::fromStdString(other)}));
    frame.reset();
    frame = Open();
    // A fresh frame starts from the folder kept in qolby.ini.
    EXPECT_EQ(frame->cbxSaveDir->currentText().toStdString(), typed);

    // A folder that cannot be made: the reason is shown and no run starts.
    testutil::WriteAll(Dir.file("plain"), "x");
    // "plain" is a file, so "plain/in" cannot be made as a folder.
    frame->cbxSaveDir->setEditText(QString::fromStdString(Dir.file("plain") + "/in"));
    DownloadIntake({Result("Song", Server.Url("/a.mp3"), "a.mp3")});
    TModalAnswer answer([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // The message names the path, so it must contain "plain".
        EXPECT_TRUE(box->text().contains(QStringLiteral("plain")));
        box->accept();
    });
    QTest::mouseClick(frame->btnDownload, Qt::LeftButton);
    EXPECT_TRUE(answer.Seen);
    EXPECT_TRUE(Idle(*frame));
    EXPECT_EQ(frame->lvDownPlan->topLevelItem(0)->text(3), U("计划"));
}
