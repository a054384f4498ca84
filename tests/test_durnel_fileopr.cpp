// The disk search tool's file commands (delete, move, copy) and the folder picker.
#include "test_durnel_support.h"

#include <QAction>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace durneltest;
using testutil::ReadAll;
using testutil::WriteAll;

const QMessageBox::StandardButton kOk = QMessageBox::Ok;

// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return !fa && !fb;
}

// A folder on another file system than the fixture's: a tmpfs of its own where mounting is
// permitted, else a folder under /dev/shm; empty when there is neither.
class TOtherDisk {
public:
    explicit TOtherDisk(const fs::path& base) : FMount("", (base / "other").string(), false) {
        if (FMount.ok()) {
            FPath = (base / "other").string();
            return;
        }
        std::string tmpl = "/dev/shm/durneltest.XXXXXX";
        if (!::mkdtemp(tmpl.data())) return;
        FShm = tmpl;
        struct stat a {
        }, b{};
        if (::stat(tmpl.c_str(), &a) == 0 && ::stat(base.c_str(), &b) == 0 && a.st_dev != b.st_dev)
            FPath = tmpl;
    }
    ~TOtherDisk() {
        std::error_code ec;
        if (!FShm.empty()) fs::remove_all(FShm, ec);
    }
    TOtherDisk(const TOtherDisk&) = delete;
    TOtherDisk& operator=(const TOtherDisk&) = delete;
    const std::string& Path() const { return FPath; }

private:
    TRealMount FMount;
    std::string FShm, FPath;
};

class DurnelFileOpr : public TDurnelFixture {
protected:
    void SetUp() override {
        Disk = Drives.Mount("sdq1", "disk");
        Target = (Dir.path() / "target").string();
        fs::create_directories(Target);
        WriteAll(Disk + "/song.mp3", "song bytes");
        WriteAll(Disk + "/other.wma", "other");
        CreateWindow();
        SearchAt(Disk);
        ASSERT_EQ(Fam->Rows()->rowCount(), 2);
    }
    // Selects the row of the named file; returns its full name.
    std::string Select(const std::string& name) {
        for (int r = 0; r < Fam->Rows()->rowCount(); ++r) {
            const TDiskResult& res = Fam->Results()[static_cast<std::size_t>(Fam->Rows()->ResultOf(r))];
            if (res.Name == name) {
                Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(r, 0));
                return res.Folder + res.Name;
            }
        }
        ADD_FAILURE() << "no row for " << name;
        return {};
    }
    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (int r = 0; r < Fam->Rows()->rowCount(); ++r)
            names.push_back(Fam->Rows()->index(r, 0).data().toString().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }
    void ExpectAllAnswered() {
        EXPECT_EQ(Answerer.Unexpected(), 0);
        EXPECT_EQ(Answerer.Pending(), 0u);
    }

    std::string Disk, Target;
    TOtherDisk Other{Dir.path()};
    TModalAnswerer Answerer;
};

TEST_F(DurnelFileOpr, DeleteAsksAndRemovesTheRowOnlyOnOk) {
    const std::string song = Select("song.mp3");

    Answerer.Expect(TModalAnswerer::Press(QMessageBox::Cancel));
    Fam->N1->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_TRUE(fs::exists(song));
    EXPECT_EQ(RowNames().size(), 2u);

    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N1->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_FALSE(fs::exists(song));
    EXPECT_EQ(RowNames(), std::vector<std::string>{"other.wma"});
    ASSERT_EQ(Answerer.Seen().size(), 2u);
    EXPECT_EQ(Answerer.Seen()[1], "删除文件|你确认要删除以下文件:\n" + song);
    ExpectAllAnswered();

    // The file stays among the results: clicking "所有影音" brings its row back.
    Fam->tvDirectory->setCurrentItem(Fam->tvDirectory->topLevelItem(0));
    Fam->tvDirectoryClick();
    EXPECT_EQ(RowNames().size(), 2u);
}

// Every command that cannot do its work says why in a message box, and the row stays.
TEST_F(DurnelFileOpr, EveryFailureIsToldAndTheRowStays) {
    const std::string song = Select("song.mp3");
    const std::string title = kApplicationTitle.toStdString() + "|";
    struct Case {
        const char* what;
        QAction* command;
        std::function<void()> prepare; // makes the failure
        std::string folder;            // chosen in the picker ("": the command asks for none)
        std::string text;              // what the message says
    };
    const Case cases[] = {
        {"move onto a file of that name", Fam->N2, [&] { WriteAll(Target + "/song.mp3", "already here"); },
         Target, "目标文件夹里已经有同名的文件，文件没有移送:\n" + Target + "/song.mp3"},
        {"copy onto a file of that name", Fam->N3, [] {}, Target,
         "目标文件夹里已经有同名的文件，文件没有复制:\n" + Target + "/song.mp3"},
        {"move into its own folder", Fam->N2, [] {}, Disk,
         "文件已经在这个文件夹里，不能移送到它自己所在的文件夹:\n" + Disk + "/"},
        {"copy into its own folder", Fam->N3, [] {}, Disk,
         "文件已经在这个文件夹里，不能复制到它自己所在的文件夹:\n" + Disk + "/"},
        // A pipe took the file's name since the search: it is never opened (the window would
        // wait for a writer that never comes).
        {"copy of a pipe", Fam->N3,
         [&] {
             fs::rename(song, Disk + "/song.keep");
             ASSERT_EQ(::mkfifo(song.c_str(), 0644), 0);
         },
         Dir.path().string(), "这不是一个普通文件，不能复制:\n" + song},
        {"move of a pipe to another disk", Fam->N2, [] {}, Other.Path(),
         "这不是一个普通文件，不能移送:\n" + song},
        {"delete of a vanished file", Fam->N1, [&] { fs::remove(song); }, "",
         "找不到这个文件，它可能已被删除或移走:\n" + song},
        {"move of a vanished file", Fam->N2, [] {}, Target, "找不到这个文件，它可能已被删除或移走:\n" + song},
        {"copy of a vanished file", Fam->N3, [] {}, Target, "找不到这个文件，它可能已被删除或移走:\n" + song},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder.empty() && c.command != Fam->N1) continue; // no other disk here
        c.prepare();
        if (!c.folder.empty()) Answerer.Expect(TModalAnswerer::Pick(c.folder));
        Answerer.Expect(TModalAnswerer::Press(kOk));
        c.command->trigger();
        ASSERT_TRUE(WaitCommandDone());
        ASSERT_FALSE(Answerer.Seen().empty());
        EXPECT_EQ(Answerer.Seen().back(), title + c.text);
        EXPECT_EQ(RowNames().size(), 2u);
        ExpectAllAnswered();
    }
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "already here");
    EXPECT_EQ(ReadAll(Disk + "/song.keep"), "song bytes");
    EXPECT_FALSE(fs::exists(Other.Path() + "/song.mp3"));
}

TEST_F(DurnelFileOpr, MoveToAFolder) {
    const std::string song = Select("song.mp3");

    // Cancelling the picker leaves the file where it is.
    Answerer.Expect(TModalAnswerer::CancelPicker());
    Fam->N2->trigger();
    EXPECT_FALSE(Fam->FileCommandRunning());
    EXPECT_TRUE(fs::exists(song));

    Answerer.Expect(TModalAnswerer::Pick(Target));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N2->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_FALSE(fs::exists(song));
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "song bytes");
    EXPECT_EQ(RowNames(), std::vector<std::string>{"other.wma"});
    EXPECT_EQ(Answerer.Seen().back(), kApplicationTitle.toStdString() + "|文件已经成功移送");

    // To another file system: copied, then the original removed.
    const std::string other = Select("other.wma");
    if (Other.Path().empty()) GTEST_SKIP() << "no second file system here";
    Answerer.Expect(TModalAnswerer::Pick(Other.Path()));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N2->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(ReadAll(Other.Path() + "/other.wma"), "other");
    EXPECT_TRUE(RowNames().empty());
    ExpectAllAnswered();
}

// A target folder whose name is GBK (not UTF-8) is chosen in the picker and used by its bytes.
TEST_F(DurnelFileOpr, CopyAndMoveIntoAFolderNamedInGbk) {
    const std::string backup = (Dir.path() / "\xB1\xB8\xB7\xDD").string(); // 备份 in GBK
    fs::create_directories(backup);
    Select("song.mp3");
    Answerer.Expect(TModalAnswerer::Pick(backup));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N3->trigger();
    ASSERT_TRUE(WaitCommandDone());
    const std::string other = Select("other.wma");
    Answerer.Expect(TModalAnswerer::Pick(backup));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N2->trigger();
    ASSERT_TRUE(WaitCommandDone());

    EXPECT_EQ(ReadAll(backup + "/song.mp3"), "song bytes");
    EXPECT_EQ(ReadAll(backup + "/other.wma"), "other");
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(Answerer.Seen()[1], kApplicationTitle.toStdString() + "|文件已经成功复制");
    EXPECT_EQ(Answerer.Seen()[3], kApplicationTitle.toStdString() + "|文件已经成功移送");
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, CopyToAFolderKeepsTheHolesOfASparseFile) {
    // 64 MB with 4 KB of data at the start and at 32 MB: the copy has the same holes.
    const std::string big = Disk + "/big.avi";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), 4096);
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 32 << 20), 4096);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    SearchAt(Disk);
    const std::string song = Select("song.mp3");

    Answerer.Expect(TModalAnswerer::CancelPicker());
    Fam->N3->trigger();
    EXPECT_TRUE(fs::is_empty(Target));

    Answerer.Expect(TModalAnswerer::Pick(Target));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N3->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_EQ(ReadAll(song), "song bytes");
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "song bytes");
    EXPECT_EQ(RowNames().size(), 3u); // copying keeps the row
    EXPECT_EQ(Answerer.Seen().back(), kApplicationTitle.toStdString() + "|文件已经成功复制");

    Select("big.avi");
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N3->trigger();
    ASSERT_TRUE(WaitCommandDone());
    const std::string copy = Target + "/big.avi";
    EXPECT_TRUE(SameBytes(copy, big));
    struct stat original {
    }, copied{};
    ASSERT_EQ(::stat(big.c_str(), &original), 0);
    ASSERT_EQ(::stat(copy.c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, 64 << 20);
    EXPECT_LE(copied.st_blocks, original.st_blocks + 64); // 512-byte blocks: no filled holes
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, ACopyOntoAFullDiskIsToldAndLeavesNothingBehind) {
    const std::string small = (Dir.path() / "small").string();
    TRealMount disk("", small, false, "size=64k");
    if (!disk.ok()) GTEST_SKIP() << "mounting is not permitted here";
    WriteAll(Disk + "/large.wav", std::string(512 * 1024, 'w'));
    SearchAt(Disk);
    const std::string large = Select("large.wav");
    Answerer.Expect(TModalAnswerer::Pick(small));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N3->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_EQ(Answerer.Seen().back(),
              kApplicationTitle.toStdString() + "|文件复制失败(磁盘空间不足):\n" + large);
    EXPECT_TRUE(fs::is_empty(small));
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, ACopyShowsItsProgressAndASecondCommandIsToldToWait) {
    WriteAll(Disk + "/huge.mpg", std::string(16 << 20, 'h'));
    SearchAt(Disk);
    Select("huge.mpg");
    Answerer.Expect(TModalAnswerer::Pick(Target));
    TGate gate = TGate::AfterCopyChunk();
    Fam->N3->trigger();
    // The command hands the copy over and returns to the window at once.
    EXPECT_TRUE(Fam->FileCommandRunning());
    ASSERT_TRUE(gate.WaitHeld());
    // Held after its first chunk: the status panel tells how far it has come, and the copy has
    // no file under the target's name yet.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Fam->StatusText().startsWith(QStringLiteral("正在复制 huge.mpg: ")); }, 5000))
        << Fam->StatusText().toStdString();
    EXPECT_TRUE(Fam->StatusText().endsWith(QStringLiteral(" / 16.78 MB)")))
        << Fam->StatusText().toStdString();
    EXPECT_FALSE(Fam->StatusText().contains(QStringLiteral(": 0%")));
    EXPECT_FALSE(fs::exists(Target + "/huge.mpg"));

    // A second command is not dropped silently: the user is told to wait, and nothing else runs.
    Select("song.mp3");
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N1->trigger();
    ASSERT_FALSE(Answerer.Seen().empty());
    EXPECT_NE(Answerer.Seen().back().find("上一个文件操作还没有完成"), std::string::npos)
        << Answerer.Seen().back();
    EXPECT_TRUE(fs::exists(Disk + "/song.mp3"));

    bool told = false;
    Answerer.Expect([&](QWidget* w) {
        told = true;
        TModalAnswerer::Press(kOk)(w);
    });
    gate.Release();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_TRUE(told);
    EXPECT_EQ(Fam->StatusText(), QStringLiteral("文件复制完毕: huge.mpg"));
    EXPECT_TRUE(SameBytes(Target + "/huge.mpg", Disk + "/huge.mpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Target), fs::directory_iterator()),
              1); // no temporary left
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, ACopyKilledMidwayLeavesNoFileUnderItsNameAndTheNextCopyWorks) {
    const std::string source = Disk + "/long.mpg";
    WriteAll(source, std::string(24 << 20, 'k'));
    // Another process of the tool dies after the first chunk of its copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fileopr::SetChunkHookForTesting([] { ::raise(SIGKILL); });
        std::atomic<bool> cancel{false};
        fileopr::CopyFile(source, Target + "/", cancel);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not killed midway";
    EXPECT_FALSE(fs::exists(Target + "/long.mpg"));

    SearchAt(Disk);
    Select("long.mpg");
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N3->trigger();
    ASSERT_TRUE(WaitCommandDone());
    EXPECT_EQ(Answerer.Seen().back(), kApplicationTitle.toStdString() + "|文件已经成功复制");
    EXPECT_TRUE(SameBytes(Target + "/long.mpg", source));
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, ClosingTheWindowDuringACopyLeavesNoPartialFile) {
    WriteAll(Disk + "/long.mpg", std::string(96 << 20, 'l'));
    SearchAt(Disk);
    Select("long.mpg");
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Fam->N3->trigger();
    ASSERT_TRUE(Fam->FileCommandRunning());
    // The window goes while the copy runs: the copy is broken off (or it had just finished).
    Form.reset();
    const std::string copy = Target + "/long.mpg";
    EXPECT_TRUE(!fs::exists(copy) || fs::file_size(copy) == 96u << 20);
    EXPECT_EQ(Answerer.Unexpected(), 0);
}

TEST_F(DurnelFileOpr, NoSelectedRowNoCommand) {
    Fam->lvDisk->clearSelection();
    for (QAction* a : {Fam->N1, Fam->N2, Fam->N3})
        a->trigger();
    EXPECT_TRUE(Answerer.Seen().empty());
    EXPECT_EQ(RowNames().size(), 2u);
}

// --- the folder picker ---------------------------------------------------------------------

TEST(DurnelFolderPicker, ResultEndsInOneSeparator) {
    const std::pair<const char*, const char*> cases[] = {{"/music", "/music/"},
                                                         {"/music/", "/music/"},
                                                         {"/music ", "/music /"},
                                                         {"/ music", "/ music/"},
                                                         {"/", "/"},
                                                         {"", ""}};
    for (const auto& [raw, result] : cases)
        EXPECT_EQ(openpath::FolderWithSeparator(QString::fromUtf8(raw)).toStdString(), result) << raw;

    testutil::TempDir dir;
    const std::string music = (dir.path() / "My Music").string();
    fs::create_directories(music);
    TModalAnswerer answerer;
    answerer.Expect(TModalAnswerer::Pick(music));
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")).toStdString(), music + "/");
    answerer.Expect(TModalAnswerer::Pick("/"));
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")).toStdString(), "/");
    answerer.Expect(TModalAnswerer::CancelPicker());
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")), QString());
    // "确定" with no folder selected chooses nothing.
    answerer.Expect([](QWidget* w) {
        auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
        ASSERT_NE(picker, nullptr);
        picker->ShellTreeView1->setCurrentIndex({});
        picker->FlatButton1->click();
    });
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")), QString());
    // Closing the window is a cancel too, even after an earlier choice.
    answerer.Expect([](QWidget* w) { w->close(); });
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")), QString());

    EXPECT_EQ(answerer.Seen(), std::vector<std::string>(5, "picker|请选择"));
    EXPECT_EQ(answerer.Unexpected(), 0);
}

// The subfolders the picker shows under a folder, as shown, in order.
std::vector<std::string> ShownSubfolders(TfrmOpenDirectory& picker, const std::string& folder) {
    std::vector<std::string> shown;
    if (!picker.SelectPathBytes(folder)) return {"not shown: " + folder};
    picker.ShellTreeView1->expand(picker.ShellTreeView1->currentIndex());
    const QAbstractItemModel* model = picker.ShellTreeView1->model();
    const QModelIndex parent = picker.ShellTreeView1->currentIndex();
    for (int row = 0; row < model->rowCount(parent); ++row)
        shown.push_back(model->index(row, 0, parent).data().toString().toStdString());
    return shown;
}

// Folders only (links to folders among them), hidden ones left out, numbers by value and letters
// without regard to case (in Chinese, Chinese names come first); names that are not UTF-8 are
// shown as the result table shows them.
TEST(DurnelFolderPicker, ShowsFoldersOnlySortedAsReadWithoutHiddenOnes) {
    testutil::TempDir dir;
    const fs::path d = dir.path();
    for (const char* folder : {"b", "A", "10", "9", ".hidden", "caf\xE9", "\xD6\xD0\xCE\xC4"})
        fs::create_directories(d / folder / "inside");
    MakeFile(d / "song.mp3");
    fs::create_directory_symlink(d / "b", d / "linked");
    fs::create_symlink(d / "song.mp3", d / "file-link");
    fs::create_symlink(d / "gone", d / "dangling");

    // Sorted by the user's language (in the C locale the system's dialogs compare plain
    // characters, digits included).
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    TfrmOpenDirectory picker;
    QLocale::setDefault(locale);
    EXPECT_EQ(ShownSubfolders(picker, d.string()),
              (std::vector<std::string>{"9", "10", "中文", "A", "b", "caf\\xE9", "linked"}));
    // A folder is found by its bytes, also below a link and through "." and "..".
    const std::string base = d.string();
    const std::pair<std::string, std::string> found[] = {
        {base + "/\xD6\xD0\xCE\xC4/inside", base + "/\xD6\xD0\xCE\xC4/inside"},
        {base + "/linked/inside", base + "/linked/inside"},
        {base + "/./b/../caf\xE9/inside/", base + "/caf\xE9/inside"}};
    for (const auto& [path, selected] : found) {
        EXPECT_TRUE(picker.SelectPathBytes(path)) << path;
        EXPECT_EQ(picker.SelectedPathBytes(), selected);
    }
    for (const std::string& missing :
         {d.string() + "/.hidden", d.string() + "/song.mp3", d.string() + "/none"})
        EXPECT_FALSE(picker.SelectPathBytes(missing)) << missing;
    EXPECT_TRUE(picker.SelectPathBytes("/"));
    EXPECT_EQ(picker.SelectedPathBytes(), "/");
}

// The tree follows the folders it shows: made, removed and renamed while the picker is open.
TEST(DurnelFolderPicker, FollowsFoldersMadeRemovedAndRenamed) {
    testutil::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "keep");
    fs::create_directories(d / "old");
    TfrmOpenDirectory picker;
    ASSERT_EQ(ShownSubfolders(picker, d.string()), (std::vector<std::string>{"keep", "old"}));
    ASSERT_TRUE(picker.SelectPathBytes((d / "keep").string()));

    fs::create_directories(d / "\xD0\xC2"); // 新 in GBK
    fs::rename(d / "old", d / "aged");
    MakeFile(d / "a-file.mp3"); // not a folder: not shown
    const QAbstractItemModel* model = picker.ShellTreeView1->model();
    const QModelIndex parent = picker.ShellTreeView1->currentIndex().parent();
    const auto children = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < model->rowCount(parent); ++row)
            shown.push_back(model->index(row, 0, parent).data().toString().toStdString());
        return shown;
    };
    const std::vector<std::string> expected = {"aged", "keep", "新"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == expected; }, 10000)) << children().size();
    // The selection stays on its folder.
    EXPECT_EQ(picker.SelectedPathBytes(), (d / "keep").string());

    fs::remove(d / "keep");
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == std::vector<std::string>{"aged", "新"}; }, 10000));
}

// The test machine runs in the C locale: the captions are Chinese there as well.
TEST(DurnelFolderPicker, CaptionsAreChineseWhateverTheSystemLanguage) {
    TfrmOpenDirectory picker;
    EXPECT_EQ(picker.windowTitle().toStdString(), "打开文件夹");
    EXPECT_EQ(picker.FlatButton1->text().toStdString(), "确定");
    EXPECT_EQ(picker.FlatButton2->text().toStdString(), "取消");
    EXPECT_EQ(picker.ShellTreeView1->objectName(), QStringLiteral("ShellTreeView1"));
}

} // namespace
