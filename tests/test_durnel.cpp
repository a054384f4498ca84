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
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "platform/endpoints.h"

#include <sys/stat.h>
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
        expected.push_back(r.Name + "|" + r.SizeText + "|" + r.Folder);
    EXPECT_EQ(TableRows(), expected);
    EXPECT_EQ(expected.size(), 5u);
    const auto sizeOf = [&](const std::string& name) {
        for (const TDiskResult& r : Fam->Results())
            if (r.Name == name) return r.SizeText;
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
    Fam->tvDirectory->setCurrentItem(folderA);
    Fam->tvDirectoryClick();
    std::vector<std::string> rows = TableRows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"one.wma|0.00 MB|" + Disk + "/a/",
                                              "two.avi|0.00 MB|" + Disk + "/a/"}));
    Fam->tvDirectory->setCurrentItem(root);
    Fam->tvDirectoryClick();
    EXPECT_EQ(TableRows(), expected);
    // What the status bar shows is the last status set.
    EXPECT_EQ(Fam->findChild<TStatusPanel*>(QStringLiteral("StatusPanel0"))->text(), kFinished);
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

TEST_F(DurnelWalk, LinksToFoldersAreNotFollowed) {
    const fs::path d = Disk;
    MakeFile(d / "real/song.mp3");
    fs::create_directory_symlink(".", d / "real/self"); // a cycle
    fs::create_directory_symlink("..", d / "real/up");  // a cycle through the parent
    fs::create_directory_symlink(Dir.path() / "elsewhere", d / "away");
    MakeFile(Dir.path() / "elsewhere/far.mp3");
    fs::create_directory_symlink(d / "real", d / "loop.mp3"); // a link to a folder named like a file
    fs::create_symlink("real/song.mp3", d / "alias.wma");     // a link to a file is a file

    EXPECT_EQ(Walk(true, true, "*.*"), (Names{"real/song.mp3", "alias.wma"}));
    EXPECT_EQ(Found(Disk).size(), 2u);
}

TEST_F(DurnelWalk, StopEndsTheWalkAndTheNextSearchStartsAfresh) {
    for (int i = 0; i < 40; ++i)
        MakeFile(fs::path(Disk) / std::string("f").append(std::to_string(i)) / "X.MP3");

    // "停止搜索" is pressed as soon as the walk lets input through.
    bool stopEnabled = false;
    QString status;
    QTimer::singleShot(0, Fam, [&] {
        stopEnabled = Fam->btnSearchStop->isEnabled();
        status = Fam->StatusText();
        Fam->btnSearchStop->click();
    });
    EXPECT_LT(Walk(true, true, "*.*").size(), 40u);
    EXPECT_TRUE(stopEnabled);
    EXPECT_EQ(status, QStringLiteral("正在搜索:x.mp3")); // the file looked at, in lower case
    EXPECT_TRUE(Fam->StopRequested());
    EXPECT_EQ(Fam->StatusText(), kFinished);
    EXPECT_TRUE(Fam->btnSearchStart->isEnabled());
    EXPECT_FALSE(Fam->btnSearchStop->isEnabled());

    EXPECT_EQ(Walk(true, true, "*.*").size(), 40u);
    EXPECT_FALSE(Fam->StopRequested());
}

TEST_F(DurnelWalk, ClosingTheWindowEndsAWalk) {
    for (int i = 0; i < 40; ++i)
        MakeFile(fs::path(Disk) / std::string("f").append(std::to_string(i)) / "x.mp3");
    QTimer::singleShot(0, Form.get(), [&] { Form->close(); });
    EXPECT_LT(Walk(true, true, "*.*").size(), 40u);
    EXPECT_FALSE(Fam->Busy());
}

TEST_F(DurnelWalk, NoSecondSearchStartsInsideAWalk) {
    for (int i = 0; i < 20; ++i)
        MakeFile(fs::path(Disk) / std::string("f").append(std::to_string(i)) / "x.mp3");
    bool tried = false;
    QTimer::singleShot(0, Fam, [&] {
        tried = true;
        EXPECT_TRUE(Fam->Busy());
        EXPECT_FALSE(Fam->btnSearchStart->isEnabled());
        Fam->Search();
        Fam->btnSearchStart->click();
        Fam->btnOpenFolderClick(); // no folder picker either: the answerer sees none
        Fam->cbxFilename->lineEdit()->setText(QStringLiteral("*.*"));
        QTest::keyClick(Fam->cbxFilename->lineEdit(), Qt::Key_Return);
    });
    TModalAnswerer answerer;
    Walk(true, true, "*.*");
    const std::vector<std::string> found = Found(Disk);
    EXPECT_TRUE(tried);
    EXPECT_EQ(found.size(), 20u); // a nested search would have found some files twice
    EXPECT_EQ(answerer.Seen().size(), 0u);
}

TEST_F(DurnelWalk, ChoosingALocationStopsTheRunningSearchAndChoosingAgainStartsOne) {
    for (int i = 0; i < 30; ++i)
        MakeFile(fs::path(Disk) / std::string("f").append(std::to_string(i)) / "x.mp3");
    const int disk = Fam->cbxDrivers->findText(QString::fromStdString(Disk));
    QTimer::singleShot(0, Fam, [&] { emit Fam->cbxDrivers->activated(disk); });
    EXPECT_LT(Walk(true, true, "*.*").size(), 30u);

    emit Fam->cbxDrivers->activated(disk);
    EXPECT_EQ(FoundSet(Disk).size(), 30u);
    EXPECT_EQ(Fam->StatusText(), kFinished);
}

TEST_F(DurnelWalk, AFolderRemovedDuringTheWalkIsPassedOver) {
    for (int i = 0; i < 5; ++i)
        MakeFile(fs::path(Disk) / std::string("d").append(std::to_string(i)) / "x.mp3");
    // When the walk first lets input through it has listed the disk's top folder; the folders
    // it has not entered yet are gone when it gets to them.
    QTimer::singleShot(0, Fam, [&] {
        for (int i = 0; i < 5; ++i)
            fs::remove_all(fs::path(Disk) / std::string("d").append(std::to_string(i)));
    });
    EXPECT_LE(Walk(true, true, "*.*").size(), 1u);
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
    for (const std::string& point : {first, usb, second, proc, cd})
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

TEST_F(DurnelLocations, FolderSearchAddsToTheResultsAndClearsALeftoverStop) {
    const std::string disk = Drives.Mount("sdq1", "disk");
    MakeFile(fs::path(disk) / "d.mp3");
    const fs::path folder = Dir.path() / "music";
    MakeFile(folder / "f.mp3");
    MakeFile(folder / "sub/g.wav");
    CreateWindow();
    TModalAnswerer answerer;

    SearchAt(disk);
    ASSERT_EQ(Fam->Results().size(), 1u);
    Fam->btnSearchStopClick(); // a stop request left behind
    ASSERT_TRUE(Fam->StopRequested());

    // Cancelling the picker changes nothing.
    answerer.Expect(TModalAnswerer::CancelPicker());
    Fam->btnOpenFolder->click();
    EXPECT_EQ(Fam->cbxDrivers->count(), 2);
    EXPECT_EQ(Fam->Results().size(), 1u);

    answerer.Expect(TModalAnswerer::Pick(folder.string()));
    Fam->btnOpenFolder->click();
    const std::string location = folder.string() + "/";
    EXPECT_EQ(Fam->cbxDrivers->currentText().toStdString(), location);
    EXPECT_EQ(Fam->cbxDrivers->count(), 3);
    Names all;
    for (const TDiskResult& r : Fam->Results())
        all.insert(r.Folder + r.Name);
    EXPECT_EQ(all, (Names{disk + "/d.mp3", location + "f.mp3", location + "sub/g.wav"}));
    EXPECT_EQ(TableRows().size(), 3u); // the root stayed selected
    EXPECT_EQ(Fam->tvDirectory->topLevelItem(0)->childCount(), 3);
    // No final status: the last file looked at stays.
    EXPECT_TRUE(Fam->StatusText().startsWith(QStringLiteral("正在搜索:")));
    EXPECT_FALSE(Fam->StopRequested());

    // Choosing the same folder again keeps one entry in the list.
    answerer.Expect(TModalAnswerer::Pick(folder.string()));
    Fam->btnOpenFolder->click();
    EXPECT_EQ(Fam->cbxDrivers->count(), 3);

    // "开始搜索" only searches drives: the folder location yields nothing.
    SearchAt(location);
    EXPECT_TRUE(Fam->Results().empty());
    EXPECT_EQ(Fam->StatusText(), kFinished);
    EXPECT_EQ(answerer.Unexpected(), 0);
    EXPECT_EQ(answerer.Pending(), 0u);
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
    EXPECT_EQ(catcher.Opened, std::vector<std::string>{full0});
    QTest::mouseClick(Fam->lvDisk->viewport(), Qt::RightButton, {}, rowPoint(1, 2));
    EXPECT_EQ(catcher.Opened.size(), 1u);
    // A press on a row's check box checks it and opens nothing.
    const QRect first = Fam->lvDisk->visualRect(Fam->Rows()->index(1, 0));
    QPoint box;
    for (int x = first.left(); x < first.right() && box.isNull(); ++x)
        if (Fam->lvDisk->IsOnCheckBox(QPoint(x, first.center().y()))) box = QPoint(x + 2, first.center().y());
    ASSERT_FALSE(box.isNull());
    QTest::mouseClick(Fam->lvDisk->viewport(), Qt::LeftButton, {}, box);
    EXPECT_TRUE(Fam->Rows()->IsChecked(1));
    EXPECT_EQ(catcher.Opened.size(), 1u);

    // "播放" opens the selected row's file.
    Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(1, 0));
    Fam->N10->trigger();
    ASSERT_EQ(catcher.Opened.size(), 2u);
    EXPECT_EQ(catcher.Opened[1], Fam->Results()[1].Folder + Fam->Results()[1].Name);

    // "全选" and "全不选" check and uncheck every row.
    Fam->N7->trigger();
    EXPECT_TRUE(Fam->Rows()->IsChecked(0) && Fam->Rows()->IsChecked(1));
    Fam->N9->trigger();
    EXPECT_FALSE(Fam->Rows()->IsChecked(0) || Fam->Rows()->IsChecked(1));
}

TEST_F(DurnelWindow, EnterInTheFilterAddsItOnceAndSearches) {
    QLineEdit* edit = Fam->cbxFilename->lineEdit();
    Fam->cbxDrivers->setCurrentIndex(Fam->cbxDrivers->findText(QString::fromStdString(Disk)));
    const int before = Fam->cbxFilename->count();

    edit->setText(QStringLiteral("  One "));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Fam->cbxFilename->count(), before + 1);
    EXPECT_EQ(Fam->cbxFilename->itemText(before), QStringLiteral("One"));
    EXPECT_EQ(Fam->StatusText(), kFinished);
    EXPECT_TRUE(Fam->Results().empty()); // "One" as typed is not in any lower-cased name

    edit->setText(QStringLiteral("one"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Fam->cbxFilename->count(), before + 1); // already there, whatever the case
    EXPECT_EQ(Found(Disk), std::vector<std::string>{"a/one.mp3"});
}

} // namespace
