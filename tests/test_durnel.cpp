// The disk search tool: the walk and its rules, the location list, the folder tree and the table,
// stopping, the folder search and the window's components.
#include "test_durnel_support.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

#include "platform/endpoints.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace durneltest;
using Names = std::set<std::string>;

const QString kFinished = QStringLiteral("硬盘上所有的多媒体文档搜索完毕!");

class DurnelWalk : public TDurnelFixture {
protected:
    void SetUp() override {
        Disk = Drives.Mount("sdq1", "disk");
        CreateWindow();
    }
    // Runs "开始搜索" on the fixture's disk with the given boxes and filter.
    Names Walk(bool audio, bool video, const QString& filter, bool picture = false) {
        Fam->chkAudio->setChecked(audio);
        Fam->chkVideo->setChecked(video);
        Fam->chkPicture->setChecked(picture);
        Fam->cbxFilename->setEditText(filter);
        SearchAt(Disk);
        return FoundSet(Disk);
    }
    // Clicks a node of the folder tree.
    void ClickNode(QTreeWidgetItem* node) {
        Fam->tvDirectory->scrollToItem(node);
        QTest::mouseClick(Fam->tvDirectory->viewport(), Qt::LeftButton, {},
                          Fam->tvDirectory->visualItemRect(node).center());
    }
    std::string Disk;
};

TEST_F(DurnelWalk, ExtensionSetsAndFilterAsTyped) {
    const fs::path d = Disk;
    for (const char* name : {"Song.MP3", "a.rm", "b.mp3", "c.avi", "mymp3list.wav", ".hidden.mp3", ".h/x.wma",
                             "noext", "sub/deep/x.MPEG", "sub/y.asf", "中文歌.mp3", "ÄRGER.WAV", "readme.txt",
                             "pic.jpg", "mp3", "dir.mp3/z.mpg"})
        MakeFile(d / name);

    const Names all = {"Song.MP3",      "a.rm",        "b.mp3",     "c.avi",
                       "mymp3list.wav", ".hidden.mp3", ".h/x.wma",  "sub/deep/x.MPEG",
                       "sub/y.asf",     "中文歌.mp3",  "ÄRGER.WAV", "dir.mp3/z.mpg"};
    struct Case {
        bool audio, video;
        const char* filter;
        Names expected;
        bool picture = false;
    };
    const Case cases[] = {
        {true, true, "*.*", all},
        {true, true, "  *.*  ", all},
        {true, true, "*", all}, // nothing left of the filter: no filter
        {false, true, "*.*", {"a.rm", "c.avi", "sub/deep/x.MPEG", "sub/y.asf", "dir.mp3/z.mpg"}},
        {true,
         false,
         "*.*",
         {"Song.MP3", "a.rm", "b.mp3", "mymp3list.wav", ".hidden.mp3", ".h/x.wma", "中文歌.mp3",
          "ÄRGER.WAV"}},
        {false, false, "*.*", {}},
        {false, false, "*.*", {}, true}, // "搜索图片" adds no extensions
        {true, true, "song", {"Song.MP3"}},
        {true, true, "Song", {}}, // compared with the lower-cased name, as typed
        {true, true, "*.mp3", {"Song.MP3", "b.mp3", "mymp3list.wav", ".hidden.mp3", "中文歌.mp3"}},
        {true, true, "中文", {"中文歌.mp3"}},
        {true, true, "ärger", {"ÄRGER.WAV"}},
        {true, true, "ÄRGER", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + (c.audio ? " audio" : "") + (c.video ? " video" : ""));
        EXPECT_EQ(Walk(c.audio, c.video, QString::fromUtf8(c.filter), c.picture), c.expected);
        EXPECT_EQ(Fam->StatusText(), kFinished);
    }
}

TEST_F(DurnelWalk, FolderTreeAndTableFollowTheResults) {
    const fs::path d = Disk;
    MakeFile(d / "top.mp3", 3'500'000);
    MakeFile(d / "a/one.wma");
    MakeFile(d / "a/two.avi");
    MakeFile(d / "a/skip.txt");
    MakeFile(d / "b/c/three.asf");
    MakeFile(d / "empty/none.doc");
    // The whole 64-bit size counts (its low 32 bits read as a signed number would be negative).
    MakeFile(d / "big.mpg", 3'221'225'472);

    Walk(true, true, "*.*");
    QTreeWidgetItem* root = Fam->tvDirectory->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Fam->tvDirectory->topLevelItemCount(), 1);
    EXPECT_EQ(root->text(0), QStringLiteral("所有影音"));
    std::set<std::string> nodes;
    for (int i = 0; i < root->childCount(); ++i)
        nodes.insert(root->child(i)->text(0).toStdString());
    EXPECT_EQ(nodes, (std::set<std::string>{Disk + "/", Disk + "/a/", Disk + "/b/c/"}));

    // The root is selected: every result has its row, in the order found.
    std::vector<std::string> expected;
    for (const TDiskResult& r : Fam->Results())
        expected.push_back(r.Name + "|" + r.SizeText() + "|" + r.Folder);
    EXPECT_EQ(TableRows(), expected);
    EXPECT_EQ(expected.size(), 5u);
    const auto sizeOf = [&](const std::string& name) {
        for (const TDiskResult& r : Fam->Results())
            if (r.Name == name) return r.SizeText();
        return std::string("?");
    };
    EXPECT_EQ(sizeOf("top.mp3"), "3.50 MB");
    EXPECT_EQ(sizeOf("big.mpg"), "3221.23 MB");
    EXPECT_EQ(sizeOf("one.wma"), "0.00 MB");

    // A folder node shows that folder's results; the root shows all of them again.
    QTreeWidgetItem* folderA = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0).toStdString() == Disk + "/a/") folderA = root->child(i);
    ASSERT_NE(folderA, nullptr);
    // A node too long for the tree's width shows its whole text as a tip.
    Fam->tvDirectory->scrollToItem(folderA);
    const QRect rect = Fam->tvDirectory->visualItemRect(folderA);
    QHelpEvent help(QEvent::ToolTip, rect.center(), Fam->tvDirectory->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(Fam->tvDirectory->viewport(), &help);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::text().toStdString() == Disk + "/a/"; }, 5000))
        << QToolTip::text().toStdString();
    QToolTip::hideText();
    ClickNode(folderA);
    std::vector<std::string> rows = TableRows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"one.wma|0.00 MB|" + Disk + "/a/",
                                              "two.avi|0.00 MB|" + Disk + "/a/"}));
    ClickNode(root);
    EXPECT_EQ(TableRows(), expected);
    // What the status bar shows is the last status set.
    EXPECT_EQ(Fam->findChild<TStatusPanel*>(QStringLiteral("StatusPanel0"))->text(), kFinished);
}

TEST_F(DurnelWalk, NamesThatAreNotUtf8AreKeptAsBytesShownReadablyFilteredAndOpened) {
    const std::string gbkSong = "\xD6\xD0\xCE\xC4\xB8\xE8.mp3"; // 中文歌.mp3 in GBK
    const std::string gbkFolder = "\xD2\xF4\xC0\xD6";           // 音乐 in GBK
    const std::string broken = "bad\xFF\xFE\xE4\xB8\xAD.wav";   // bytes of no code, then 中 in UTF-8
    MakeFile(fs::path(Disk) / gbkFolder / gbkSong);
    MakeFile(fs::path(Disk) / broken);

    EXPECT_EQ(Walk(true, true, "*.*"), (Names{gbkFolder + "/" + gbkSong, broken}));
    std::vector<std::string> rows = TableRows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"bad\\xFF\\xFE中.wav|0.00 MB|" + Disk + "/",
                                              "中文歌.mp3|0.00 MB|" + Disk + "/音乐/"}));
    QTreeWidgetItem* root = Fam->tvDirectory->topLevelItem(0);
    std::set<std::string> nodes;
    for (int i = 0; i < root->childCount(); ++i)
        nodes.insert(root->child(i)->text(0).toStdString());
    EXPECT_EQ(nodes, (std::set<std::string>{Disk + "/", Disk + "/音乐/"}));

    // A Chinese filter finds the GBK name by its characters.
    EXPECT_EQ(Walk(true, true, "文歌"), (Names{gbkFolder + "/" + gbkSong}));
    EXPECT_EQ(Walk(true, true, "中"), (Names{gbkFolder + "/" + gbkSong, broken}));

    // "播放" hands the opener the name's own bytes.
    TOpenCatcher catcher;
    Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(0, 0));
    const TDiskResult& first = Fam->Results()[static_cast<std::size_t>(Fam->Rows()->ResultOf(0))];
    Fam->N10->trigger();
    EXPECT_EQ(catcher.Opened(1), std::vector<std::string>{first.Folder + first.Name});
}

TEST(DurnelDisplayName, Utf8ThenGbkThenEscapedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.mp3", "plain.mp3"},      {"中文.mp3", "中文.mp3"}, {"\xD6\xD0\xCE\xC4.mp3", "中文.mp3"},
        {"caf\xE9.mp3", "caf\\xE9.mp3"}, // Latin-1: neither UTF-8 nor GBK
        {"\xE4\xB8\xAD\xFF", "中\\xFF"}, // UTF-8 characters stay readable
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(DisplayName(bytes).toStdString(), shown) << shown;
}

TEST(DurnelSizeText, MegabytesWithTwoDecimalsAndSixDigits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.00 MB"},
        {4'999, "0.00 MB"},
        {5'000, "0.01 MB"},
        {3'500'000, "3.50 MB"},
        {3'221'225'472, "3221.23 MB"},
        {12'345'678'901, "12345.70 MB"},
        {123'456'789'012, "123457.00 MB"},
        {5'000'000'000'000, "5.00000E+06 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DiskSizeText(bytes), text) << bytes;
}

TEST_F(DurnelWalk, OnlyRegularFilesAreRowsAndLinksToFoldersAreNotFollowed) {
    const fs::path d = Disk;
    MakeFile(d / "real/song.mp3");
    fs::create_directory_symlink(".", d / "real/self"); // a cycle
    fs::create_directory_symlink("..", d / "real/up");  // a cycle through the parent
    fs::create_directory_symlink(Dir.path() / "elsewhere", d / "away");
    MakeFile(Dir.path() / "elsewhere/far.mp3");
    fs::create_directory_symlink(d / "real", d / "loop.mp3"); // a link to a folder named like a file
    fs::create_symlink("real/song.mp3", d / "alias.wma");     // a link to a file is a file
    fs::create_symlink("real/gone.mp3", d / "dangling.mp3");  // a link to nothing is not
    // A pipe, a socket and a device are never media files (and opening a pipe would block).
    ASSERT_EQ(::mkfifo((d / "pipe.mp3").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (d / "sock.wav").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const bool device = ::mknod((d / "dev.avi").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; // /dev/null

    EXPECT_EQ(Walk(true, true, "*.*"), (Names{"real/song.mp3", "alias.wma"}));
    EXPECT_EQ(Found(Disk).size(), 2u);
    for (const std::string& row : TableRows())
        EXPECT_EQ(row.find("pipe.mp3"), std::string::npos) << row;
    ::close(sock);
    if (!device) std::printf("(no device node made: the device case was not tried)\n");
}

TEST_F(DurnelWalk, StopEndsTheWalkAndTheNextSearchStartsAfresh) {
    for (int i = 0; i < 40; ++i)
        MakeFile(fs::path(Disk) / (std::string("f").append(std::to_string(i))) / "X.MP3");

    // The walk is held at its first file; the window goes on meanwhile and "停止搜索" is clicked.
    TGate gate = TGate::AtWalkEntry("X.MP3");
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_TRUE(Fam->Busy());
    EXPECT_FALSE(Fam->btnSearchStart->isEnabled());
    ASSERT_TRUE(Fam->btnSearchStop->isEnabled());
    QTest::mouseClick(Fam->btnSearchStop, Qt::LeftButton);
    gate.Release();
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_LT(Found(Disk).size(), 40u);
    EXPECT_TRUE(Fam->StopRequested());
    EXPECT_EQ(Fam->StatusText(), QStringLiteral("搜索已停止!")); // not "...完毕!": it did not finish
    EXPECT_TRUE(Fam->btnSearchStart->isEnabled());
    EXPECT_FALSE(Fam->btnSearchStop->isEnabled());

    EXPECT_EQ(Walk(true, true, "*.*").size(), 40u);
    EXPECT_FALSE(Fam->StopRequested());
    EXPECT_EQ(Fam->StatusText(), kFinished);
}

TEST_F(DurnelWalk, TheStatusNamesTheFileLookedAt) {
    for (const char* name : {"A.MP3", "B.Mp3", "C.mp3"})
        MakeFile(fs::path(Disk) / name);
    // Every entry's status is handed over; the walk is held at its second entry, so the window
    // shows the first one it looked at.
    TDiskWalker::SetBatchIntervalForTesting(0);
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        TDiskWalker::SetBatchIntervalForTesting(TDiskWalker::kDefaultBatchIntervalMs);
    });
    TGate gate = TGate::AtWalkEntry({}, 1);
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
    ASSERT_TRUE(gate.WaitHeld());
    const std::set<QString> shown = {QStringLiteral("正在搜索:a.mp3"), QStringLiteral("正在搜索:b.mp3"),
                                     QStringLiteral("正在搜索:c.mp3")}; // in lower case
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count(Fam->StatusText()) == 1; }, 20000))
        << Fam->StatusText().toStdString();
    gate.Release();
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_EQ(Found(Disk).size(), 3u);
    EXPECT_EQ(Fam->StatusText(), kFinished);
}

TEST_F(DurnelWalk, ClosingTheWindowEndsAWalk) {
    for (int i = 0; i < 40; ++i)
        MakeFile(fs::path(Disk) / (std::string("f").append(std::to_string(i))) / "x.mp3");
    TGate gate = TGate::AtWalkEntry("x.mp3");
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
    ASSERT_TRUE(gate.WaitHeld());
    Form->close();
    gate.Release();
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_LT(Found(Disk).size(), 40u);
}

TEST_F(DurnelWalk, NoSecondSearchStartsInsideAWalk) {
    for (int i = 0; i < 20; ++i)
        MakeFile(fs::path(Disk) / (std::string("f").append(std::to_string(i))) / "x.mp3");
    TModalAnswerer answerer;
    TGate gate = TGate::AtWalkEntry("x.mp3");
    QSignalSpy ends(Fam, &TfamSearchDisk::WalkFinished);
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
    ASSERT_TRUE(gate.WaitHeld());
    Fam->Search();
    QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
    EXPECT_FALSE(Fam->btnOpenFolder->isEnabled());         // it looks as it acts: no folder walk now
    QTest::mouseClick(Fam->btnOpenFolder, Qt::LeftButton); // no folder picker either
    Fam->cbxFilename->setFocus();
    QTest::keyClick(Fam->cbxFilename, Qt::Key_Return);
    gate.Release();
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_EQ(Found(Disk).size(), 20u); // a second walk would have found some files twice
    EXPECT_EQ(ends.count(), 1);
    EXPECT_TRUE(answerer.Seen().empty());
    EXPECT_TRUE(Fam->btnOpenFolder->isEnabled());
}

TEST_F(DurnelWalk, ChoosingALocationStopsTheRunningSearchAndChoosingAgainStartsOne) {
    for (int i = 0; i < 30; ++i)
        MakeFile(fs::path(Disk) / (std::string("f").append(std::to_string(i))) / "x.mp3");
    const int disk = Fam->cbxDrivers->findText(QString::fromStdString(Disk));
    {
        TGate gate = TGate::AtWalkEntry("x.mp3");
        Fam->cbxDrivers->setCurrentIndex(disk);
        QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
        ASSERT_TRUE(gate.WaitHeld());
        emit Fam->cbxDrivers->activated(disk);
        gate.Release();
        ASSERT_TRUE(WaitIdle(Fam));
        EXPECT_LT(Found(Disk).size(), 30u);
    }
    emit Fam->cbxDrivers->activated(disk);
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_EQ(FoundSet(Disk).size(), 30u);
    EXPECT_EQ(Fam->StatusText(), kFinished);
}

TEST_F(DurnelWalk, AFolderRemovedDuringTheWalkIsPassedOver) {
    for (int i = 0; i < 5; ++i)
        MakeFile(fs::path(Disk) / (std::string("d").append(std::to_string(i))) / "x.mp3");
    // Held at its first entry, the walk has listed the disk's top folder; the folders it has not
    // entered yet are gone when it gets to them.
    TGate gate = TGate::AtWalkEntry();
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
    ASSERT_TRUE(gate.WaitHeld());
    for (int i = 0; i < 5; ++i)
        fs::remove_all(fs::path(Disk) / (std::string("d").append(std::to_string(i))));
    gate.Release();
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_LE(Found(Disk).size(), 1u);
    EXPECT_EQ(Fam->StatusText(), kFinished);
    EXPECT_TRUE(Fam->btnSearchStart->isEnabled());
}

TEST_F(DurnelWalk, AFolderThatCannotBeListedIsPassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not keep root out; see the removed-folder case";
    MakeFile(fs::path(Disk) / "closed/x.mp3");
    MakeFile(fs::path(Disk) / "open/y.mp3");
    fs::permissions(fs::path(Disk) / "closed", fs::perms::none);
    EXPECT_EQ(Walk(true, true, "*.*"), (Names{"open/y.mp3"}));
    fs::permissions(fs::path(Disk) / "closed", fs::perms::owner_all);
}

// "所有硬盘" walks the fixed disks and the CD-ROM drives of the mount table; the location list
// offers them after "所有硬盘".
class DurnelLocations : public TDurnelFixture {};

TEST_F(DurnelLocations, ListAndAllDisks) {
    const std::string first = Drives.Mount("sdq1", "disk1");
    const std::string usb = Drives.Mount("sdr1", "usb", "vfat");
    const std::string second = Drives.Mount("sdq2", "disk2");
    const std::string proc = Drives.Mount("proc", "proc", "proc");
    const std::string cd = Drives.Mount("sdq3", "cd", "iso9660");
    // A folder of the first disk bound to a second place (what network namespaces and bind
    // mounts look like): that part of the disk is offered and walked once, with the disk.
    const std::string bound = Drives.Mount("sdq1", "bound", "ext4", "/music");
    for (const std::string& point : {first, usb, second, proc, cd, bound})
        MakeFile(fs::path(point) / "m.mp3");
    CreateWindow();

    std::vector<std::string> items;
    for (int i = 0; i < Fam->cbxDrivers->count(); ++i)
        items.push_back(Fam->cbxDrivers->itemText(i).toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"所有硬盘", cd, first, second}));
    EXPECT_EQ(Fam->cbxDrivers->currentIndex(), 0);

    SearchAt("所有硬盘");
    Names found;
    for (const TDiskResult& r : Fam->Results())
        found.insert(r.Folder + r.Name);
    EXPECT_EQ(found, (Names{cd + "/m.mp3", first + "/m.mp3", second + "/m.mp3"}));
    EXPECT_EQ(Fam->StatusText(), kFinished);
}

// "指定文件夹": the folder picker's choice is walked into the results already collected.
class DurnelFolder : public TDurnelFixture {
protected:
    // Clicks "指定文件夹", chooses the folder in the picker and waits for the walk's end.
    void ChooseFolder(const std::string& folder) {
        Answerer.Expect(TModalAnswerer::Pick(folder));
        QTest::mouseClick(Fam->btnOpenFolder, Qt::LeftButton);
        ASSERT_TRUE(WaitIdle(Fam));
    }
    Names AllFound() const {
        Names all;
        for (const TDiskResult& r : Fam->Results())
            all.insert(r.Folder + r.Name);
        return all;
    }
    TModalAnswerer Answerer;
};

TEST_F(DurnelFolder, FirstChoiceAfterStartFillsTheTreeAndTheTable) {
    // Straight after start, before the tree was ever painted: every file found gets its row.
    const fs::path folder = Dir.path() / "music";
    MakeFile(folder / "a.mp3");
    MakeFile(folder / "b.wav");
    for (int i = 0; i < 1500; ++i)
        MakeFile(folder / "many" / (std::string("t").append(std::to_string(i)).append(".mp3")));
    Form = std::make_unique<TfrmSDisk>();
    Form->show();
    Fam = Form->famSearchDisk;
    ChooseFolder(folder.string());

    EXPECT_EQ(Fam->Results().size(), 1502u);
    EXPECT_EQ(TableRows().size(), 1502u);
    QTreeWidgetItem* root = Fam->tvDirectory->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), QStringLiteral("所有影音"));
    EXPECT_EQ(Fam->tvDirectory->currentItem(), root);
    EXPECT_EQ(root->childCount(), 2);
    EXPECT_EQ(Fam->StatusText().toStdString(), "文件夹" + folder.string() + "/中的多媒体文档搜索完毕!");
    EXPECT_EQ(Answerer.Unexpected(), 0);
}

TEST_F(DurnelFolder, AddsToTheResultsOnceAndCanBeSearchedAgain) {
    const std::string disk = Drives.Mount("sdq1", "disk");
    MakeFile(fs::path(disk) / "d.mp3");
    // A name ending in a blank is a folder of its own.
    const fs::path folder = Dir.path() / "music ";
    MakeFile(folder / "f.mp3");
    MakeFile(folder / "sub/g.wav");
    MakeFile(Dir.path() / "music/not-this.mp3");
    CreateWindow();

    SearchAt(disk);
    ASSERT_EQ(Fam->Results().size(), 1u);
    QTest::mouseClick(Fam->btnSearchStop, Qt::LeftButton); // disabled: nothing happens
    Fam->btnSearchStopClick();                             // a stop request left behind
    ASSERT_TRUE(Fam->StopRequested());

    // Cancelling the picker changes nothing.
    Answerer.Expect(TModalAnswerer::CancelPicker());
    QTest::mouseClick(Fam->btnOpenFolder, Qt::LeftButton);
    EXPECT_EQ(Fam->cbxDrivers->count(), 2);
    EXPECT_EQ(Fam->Results().size(), 1u);

    ChooseFolder(folder.string());
    const std::string location = folder.string() + "/";
    EXPECT_EQ(Fam->cbxDrivers->currentText().toStdString(), location);
    EXPECT_EQ(Fam->cbxDrivers->count(), 3);
    const Names all = {disk + "/d.mp3", location + "f.mp3", location + "sub/g.wav"};
    EXPECT_EQ(AllFound(), all);
    EXPECT_EQ(TableRows().size(), 3u); // the root stayed selected
    EXPECT_EQ(Fam->tvDirectory->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(Fam->StatusText().toStdString(), "文件夹" + location + "中的多媒体文档搜索完毕!");
    EXPECT_FALSE(Fam->StopRequested());

    // Choosing the same folder again: one entry in the list, one node, each file once.
    ChooseFolder(folder.string());
    EXPECT_EQ(Fam->cbxDrivers->count(), 3);
    EXPECT_EQ(Fam->tvDirectory->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(Fam->Results().size(), 3u);
    EXPECT_EQ(TableRows().size(), 3u);

    // "开始搜索" with the folder chosen in the list searches that folder afresh.
    SearchAt(location);
    EXPECT_EQ(AllFound(), (Names{location + "f.mp3", location + "sub/g.wav"}));
    EXPECT_EQ(Fam->StatusText().toStdString(), "文件夹" + location + "中的多媒体文档搜索完毕!");
    EXPECT_EQ(Answerer.Unexpected(), 0);
    EXPECT_EQ(Answerer.Pending(), 0u);
}

TEST_F(DurnelFolder, AFolderWalkCanBeStopped) {
    const fs::path folder = Dir.path() / "music";
    for (int i = 0; i < 30; ++i)
        MakeFile(folder / (std::string("f").append(std::to_string(i))) / "x.mp3");
    CreateWindow();
    TGate gate = TGate::AtWalkEntry("x.mp3");
    Answerer.Expect(TModalAnswerer::Pick(folder.string()));
    QTest::mouseClick(Fam->btnOpenFolder, Qt::LeftButton);
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_FALSE(Fam->btnSearchStart->isEnabled());
    ASSERT_TRUE(Fam->btnSearchStop->isEnabled());
    QTest::mouseClick(Fam->btnSearchStop, Qt::LeftButton);
    gate.Release();
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_LT(Fam->Results().size(), 30u);
    EXPECT_EQ(Fam->StatusText(), QStringLiteral("搜索已停止!"));
    EXPECT_TRUE(Fam->btnSearchStart->isEnabled());
    EXPECT_FALSE(Fam->btnSearchStop->isEnabled());
}

// Folders named in GBK (old discs and archives) or with bytes of no code can be chosen: the
// picker shows them as the table does and the walk gets the folder's own bytes.
TEST_F(DurnelFolder, AFolderNamedInGbkIsShownChosenByTheUserAndWalked) {
    const fs::path base = Dir.path() / "names";
    const std::string gbkFolder = "\xD2\xF4\xC0\xD6";           // 音乐 in GBK
    const std::string gbkSong = "\xD6\xD0\xCE\xC4\xB8\xE8.mp3"; // 中文歌.mp3 in GBK
    MakeFile(base / gbkFolder / gbkSong);
    MakeFile(base / "bad\xFF" / "other.mp3");
    MakeFile(base / "视频" / "film.avi");
    CreateWindow();

    std::vector<std::string> shown;
    Answerer.Expect([&](QWidget* w) {
        auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
        ASSERT_NE(picker, nullptr);
        QTreeView* tree = picker->ShellTreeView1;
        ASSERT_TRUE(picker->SelectPathBytes(base.string()));
        // The user opens the folder with the arrow key and clicks the GBK-named one, then "确定".
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Right);
        const QModelIndex parent = tree->currentIndex();
        ASSERT_TRUE(tree->isExpanded(parent));
        QModelIndex gbk;
        for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
            const QModelIndex child = tree->model()->index(row, 0, parent);
            shown.push_back(child.data().toString().toStdString());
            if (shown.back() == "音乐") gbk = child;
        }
        ASSERT_TRUE(gbk.isValid());
        tree->scrollTo(gbk);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(gbk).center());
        ASSERT_EQ(tree->currentIndex(), gbk);
        QTest::mouseClick(picker->FlatButton1, Qt::LeftButton);
    });
    QTest::mouseClick(Fam->btnOpenFolder, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(Fam));
    EXPECT_EQ(Answerer.Unexpected(), 0);

    EXPECT_EQ(shown, (std::vector<std::string>{"bad\\xFF", "视频", "音乐"}));
    const std::string chosen = (base / gbkFolder).string() + "/";
    EXPECT_EQ(AllFound(), Names{chosen + gbkSong});
    EXPECT_EQ(Fam->cbxDrivers->currentText().toStdString(), base.string() + "/音乐/");
    EXPECT_EQ(Fam->StatusText().toStdString(), "文件夹" + base.string() + "/音乐/中的多媒体文档搜索完毕!");
    // "开始搜索" with that location walks the same folder again.
    SearchAt(base.string() + "/音乐/");
    EXPECT_EQ(AllFound(), Names{chosen + gbkSong});
}

TEST_F(DurnelFolder, AChosenFolderWalkEntersTheDisksMountedBelowItADriveWalkDoesNot) {
    // Real mounts under the chosen folder; the mount table says what they are.
    const std::string disk = Drives.Mount("sdq1", "disk");
    const fs::path chosen = fs::path(disk) / "chosen";
    MakeFile(chosen / "a.mp3");
    MakeFile(chosen / "sub/d.mp3");
    MakeFile(Dir.path() / "outside/c.mp3");
    MakeFile(Dir.path() / "linked/e.mp3");
    fs::create_directory_symlink(Dir.path() / "linked", chosen / "link"); // never followed

    TRealMount usb("", (chosen / "usb").string(), false);
    if (!usb.ok()) GTEST_SKIP() << "mounting is not permitted here";
    Drives.Mount("sdr1", "disk/chosen/usb", "vfat"); // a USB stick
    MakeFile(chosen / "usb/b.mp3");
    TRealMount pseudo("", (chosen / "pseudo").string(), false);
    ASSERT_TRUE(pseudo.ok());
    Drives.Mount("proc", "disk/chosen/pseudo", "proc"); // a pseudo file system: not entered
    MakeFile(chosen / "pseudo/p.mp3");
    TRealMount bound((Dir.path() / "outside").string(), (chosen / "bound").string(), true);
    ASSERT_TRUE(bound.ok());
    Drives.Mount("sdq2", "disk/chosen/bound", "ext4", "/outside"); // another disk's folder
    TRealMount again((chosen / "sub").string(), (chosen / "again").string(), true);
    ASSERT_TRUE(again.ok());
    Drives.Mount("sdq1", "disk/chosen/again", "ext4", "/chosen/sub"); // a folder shown twice
    CreateWindow();

    ChooseFolder(chosen.string());
    Names found;
    for (const TDiskResult& r : Fam->Results())
        found.insert(fs::relative(r.Folder + r.Name, chosen).string());
    const bool subOnce = found.erase("sub/d.mp3") + found.erase("again/d.mp3") == 1;
    EXPECT_TRUE(subOnce);
    EXPECT_EQ(found, (Names{"a.mp3", "usb/b.mp3", "bound/c.mp3"}));

    // The drive's own walk stays on the drive: the other mounts are locations of their own.
    SearchAt(disk);
    EXPECT_EQ(FoundSet(disk), (Names{"chosen/a.mp3", "chosen/sub/d.mp3"}));
}

// The window, its components and the table's handlers.
class DurnelWindow : public TDurnelFixture {
protected:
    void SetUp() override {
        Disk = Drives.Mount("sdq1", "disk");
        MakeFile(fs::path(Disk) / "a/one.mp3");
        MakeFile(fs::path(Disk) / "b/two.avi");
        CreateWindow();
    }
    std::string Disk;
};

TEST_F(DurnelWindow, ComponentsAndCaptions) {
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("电脑影音文档自动搜索工具"));
    EXPECT_EQ(Form->size(), QSize(696, 480));
    EXPECT_NE(Form->findChild<QObject*>(QStringLiteral("SkinData1")), nullptr);
    EXPECT_EQ(Fam->parentWidget(), Form->Panel1);

    const std::pair<const char*, const char*> captions[] = {
        {"Label1", "位 置"},           {"Label2", "文件名"},           {"chkAudio", "搜索音频文档"},
        {"chkVideo", "搜索视频文档"},  {"chkPicture", "搜索图片"},     {"btnSearchStart", "开始搜索"},
        {"btnSearchStop", "停止搜索"}, {"btnOpenFolder", "指定文件夹"}};
    for (const auto& [name, caption] : captions) {
        const QWidget* w = Fam->findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(w, nullptr) << name;
        const QString text = w->property("text").toString();
        EXPECT_EQ(text.toStdString(), caption) << name;
    }
    EXPECT_TRUE(Fam->chkAudio->isChecked());
    EXPECT_TRUE(Fam->chkVideo->isChecked());
    EXPECT_FALSE(Fam->chkPicture->isChecked());
    EXPECT_EQ(Fam->cbxFilename->currentText(), QStringLiteral("*.*"));
    EXPECT_TRUE(Fam->cbxFilename->isEditable());
    EXPECT_FALSE(Fam->cbxDrivers->isEditable());

    std::vector<std::string> menu;
    for (QAction* a : Fam->PopupMenu1->actions())
        menu.push_back(a->isSeparator() ? "-"
                                        : a->objectName().toStdString() + ":" + a->text().toStdString());
    EXPECT_EQ(menu, (std::vector<std::string>{"N1:删除", "N2:移送到...", "N3:复制到...", "-", "N9:全不选",
                                              "N7:全选", "-", "N10:播放", "-", "N8:取消操作"}));

    const QAbstractItemModel* m = Fam->lvDisk->model();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文档名"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("文档大小"));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("路径"));
    EXPECT_EQ(Fam->lvDisk->columnWidth(0), 160);
    EXPECT_EQ(Fam->lvDisk->columnWidth(1), 100);
    EXPECT_EQ(Fam->StatusText(1).toStdString(), "Kelvane软件工作室(" + endpoints::Endpoints().HomePage + ")");

    SearchAt(Disk);
    EXPECT_GE(Fam->lvDisk->columnWidth(2), 100);
    EXPECT_LE(Fam->lvDisk->columnWidth(2), 330);
}

TEST_F(DurnelWindow, HelpLinesAreDrawnOnTheEmptyTable) {
    // Dark pixels where the help lines stand (20 pixels in, 40 to 95 pixels down).
    const auto inkInHelpArea = [&] {
        QApplication::processEvents();
        const QImage image = Fam->lvDisk->grab().toImage();
        int ink = 0;
        for (int y = 40; y < 95 && y < image.height(); ++y)
            for (int x = 20; x < 200 && x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) ++ink;
        return ink;
    };
    EXPECT_GT(inkInHelpArea(), 0);
    Fam->cbxFilename->setEditText(QStringLiteral("nothing-is-called-so"));
    SearchAt(Disk);
    EXPECT_GT(inkInHelpArea(), 0);
}

TEST_F(DurnelWindow, RowsOpenCheckAndShowTheirFolder) {
    TOpenCatcher catcher;
    SearchAt(Disk);
    ASSERT_EQ(Fam->Rows()->rowCount(), 2);
    QTest::qWait(1);
    const auto rowPoint = [&](int row, int column) {
        return Fam->lvDisk->visualRect(Fam->Rows()->index(row, column)).center();
    };
    const std::string full0 = Fam->Results()[0].Folder + Fam->Results()[0].Name;

    // Hovering shows the row's folder and underlines the row.
    QMouseEvent move(QEvent::MouseMove, rowPoint(0, 2), Fam->lvDisk->viewport()->mapToGlobal(rowPoint(0, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Fam->lvDisk->viewport(), &move);
    EXPECT_EQ(Fam->StatusText().toStdString(), "文件夹：" + Fam->Results()[0].Folder);
    EXPECT_EQ(Fam->Rows()->HotRow(), 0);

    // A left press on a row opens its file; a right press does not.
    QTest::mouseClick(Fam->lvDisk->viewport(), Qt::LeftButton, {}, rowPoint(0, 2));
    EXPECT_EQ(catcher.Opened(1), std::vector<std::string>{full0});
    QTest::mouseClick(Fam->lvDisk->viewport(), Qt::RightButton, {}, rowPoint(1, 2));
    EXPECT_EQ(catcher.Opened().size(), 1u);
    // A press on a row's check box checks it and opens nothing.
    const QRect first = Fam->lvDisk->visualRect(Fam->Rows()->index(1, 0));
    QPoint box;
    for (int x = first.left(); x < first.right() && box.isNull(); ++x)
        if (Fam->lvDisk->IsOnCheckBox(QPoint(x, first.center().y()))) box = QPoint(x + 2, first.center().y());
    ASSERT_FALSE(box.isNull());
    QTest::mouseClick(Fam->lvDisk->viewport(), Qt::LeftButton, {}, box);
    EXPECT_TRUE(Fam->Rows()->IsChecked(1));
    EXPECT_EQ(catcher.Opened().size(), 1u);

    // "播放" opens the selected row's file.
    Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(1, 0));
    Fam->N10->trigger();
    const std::vector<std::string> opened = catcher.Opened(2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], Fam->Results()[1].Folder + Fam->Results()[1].Name);

    // "全选" and "全不选" check and uncheck every row.
    Fam->N7->trigger();
    EXPECT_TRUE(Fam->Rows()->IsChecked(0) && Fam->Rows()->IsChecked(1));
    Fam->N9->trigger();
    EXPECT_FALSE(Fam->Rows()->IsChecked(0) || Fam->Rows()->IsChecked(1));
}

TEST_F(DurnelWindow, EnterTypedIntoTheFilterBoxAddsTheTextOnceAndSearchesOnce) {
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    const int before = Fam->cbxFilename->count();
    QSignalSpy ends(Fam, &TfamSearchDisk::WalkFinished);
    // The user clicks into the box and types: the keys go to the box, which has the focus, or
    // to its edit; each Enter adds the text (once, whatever its case) and starts one search.
    struct Case {
        bool toEdit;
        const char* typed;
        int items;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {false, "  One ", before + 1, {}}, // "One" as typed is in no lower-cased name
        {false, "one", before + 1, {"a/one.mp3"}},
        {true, "two", before + 2, {"b/two.avi"}},
    };
    int searches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QWidget* target = c.toEdit ? static_cast<QWidget*>(Fam->cbxFilename->lineEdit()) : Fam->cbxFilename;
        QTest::mouseClick(Fam->cbxFilename->lineEdit(), Qt::LeftButton);
        Fam->cbxFilename->lineEdit()->selectAll();
        QTest::keyClicks(target, QString::fromUtf8(c.typed));
        QTest::keyClick(target, Qt::Key_Return);
        ++searches;
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count() >= searches; }, 20000));
        ASSERT_TRUE(WaitIdle(Fam));
        EXPECT_EQ(Fam->cbxFilename->count(), c.items);
        EXPECT_EQ(Found(Disk), c.found);
        EXPECT_EQ(Fam->StatusText(), kFinished);
    }
    EXPECT_EQ(Fam->cbxFilename->itemText(before), QStringLiteral("One"));
    EXPECT_EQ(ends.count(), searches); // one search per Enter
}

TEST_F(DurnelWindow, AnOpenerThatFailsIsReported) {
    SearchAt(Disk);
    ASSERT_EQ(Fam->Rows()->rowCount(), 2);
    Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(0, 0));
    TModalAnswerer answerer;
    for (const int code : {0, 3}) {
        SCOPED_TRACE(code);
        // The opener is there, but (with 3) finds no program for the file.
        TOpenCatcher catcher(code);
        QSignalSpy ended(Fam, &TfamSearchDisk::FileOpened);
        if (code != 0) answerer.Expect(TModalAnswerer::Press(QMessageBox::Ok));
        Fam->N10->trigger();
        ASSERT_TRUE(ended.wait(20000));
        EXPECT_EQ(catcher.Opened().size(), 1u);
    }
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_NE(answerer.Seen()[0].find("退出码是 3"), std::string::npos) << answerer.Seen()[0];
    EXPECT_NE(answerer.Seen()[0].find(Fam->Results()[0].Name), std::string::npos);
    EXPECT_EQ(answerer.Unexpected(), 0);
}

TEST_F(DurnelWindow, PlayingWithoutAProgramForTheFileTellsTheUser) {
    SearchAt(Disk);
    ASSERT_EQ(Fam->Rows()->rowCount(), 2);
    Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(0, 0));
    TModalAnswerer answerer;
    answerer.Expect(TModalAnswerer::Press(QMessageBox::Ok));
    {
        // No program takes file addresses: the system's opener is not there.
        TNoOpener noOpener;
        Fam->N10->trigger();
    }
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_NE(answerer.Seen()[0].find("没有可以打开这个文件的程序"), std::string::npos) << answerer.Seen()[0];
    EXPECT_NE(answerer.Seen()[0].find(Fam->Results()[0].Name), std::string::npos);

    // A file gone since the search: the user is told so.
    fs::remove(Fam->Results()[0].Folder + Fam->Results()[0].Name);
    answerer.Expect(TModalAnswerer::Press(QMessageBox::Ok));
    TOpenCatcher catcher;
    Fam->N10->trigger();
    EXPECT_TRUE(catcher.Opened().empty());
    ASSERT_EQ(answerer.Seen().size(), 2u);
    EXPECT_NE(answerer.Seen()[1].find("找不到这个文件"), std::string::npos) << answerer.Seen()[1];
    EXPECT_EQ(answerer.Unexpected(), 0);
}

} // namespace
